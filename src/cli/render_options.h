#pragma once

// The command line of vastrel-render: options first, then SOURCE and OUTPUT.

#include <string>

#include "lens/program_state.h"

namespace vastrel::cli {

struct RenderOptions {
  // alpha, magnification, bh_x, bh_y and output_height, at the panel's
  // defaults.
  LensParameters lens;
  bool quiet = false;
  std::string source;
  std::string output;
};

enum class ParseOutcome {
  Run,    // options complete and sound
  Help,   // --help: print the usage on standard output, status 0
  Usage,  // wrong usage: `error` says what, then the usage, status 2
};

ParseOutcome parse_render_options(int argc, char** argv, RenderOptions& options,
                                  std::string& error);

// The usage text, ending in a line feed.
std::string render_usage(const char* program);

}  // namespace vastrel::cli
