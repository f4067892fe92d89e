#pragma once

// The command line of vastrel-render: options first, then SOURCE and OUTPUT.

#include <cstdint>
#include <string>

#include "formats/picture_files.h"
#include "lens/lens_motion.h"
#include "lens/lens_parameters.h"

namespace vastrel::cli {

// What --animation renders into its movie, at the panel's defaults.
struct AnimationOptions {
  std::int32_t frames_per_second = 30;  // 15 or 30
  // A name of movie_codecs(); the container's default when not given
  // (full frames, "raw", for AVI).
  std::string codec;
  std::uint32_t quality = 7500;  // 0..10000 (the option gives percent)
  bool quality_given = false;
  std::uint32_t key_frame_every = 0;  // 0: the encoder's own choice
  std::uint32_t data_rate_kbps = 0;   // 0: no data rate asked
  // --animate: parameters that move from the first frame to the last. With
  // none the strength grows as the program's animation does.
  LensMotion motion;
};

struct RenderOptions {
  // alpha, magnification, bh_x, bh_y, output_height and duration_seconds, at
  // the panel's defaults.
  LensParameters lens;
  bool quiet = false;
  int threads = 0;                    // threads that compute a frame; 0: one per hardware thread
  std::int32_t samples_per_side = 1;  // --supersample: 1 to 8
  bool height_given = false;          // a clip's movie is the clip's height unless told
  // --aspect source: the output's width follows the source's own shape
  // instead of 4 : 3.
  bool aspect_source = false;
  bool animation = false;
  // SOURCE has no picture's extension: it is read as a clip, a movie known
  // by its content, and makes a movie without --animation.
  bool clip = false;
  bool no_audio = false;        // --no-audio: the clip's sound is left out
  bool fps_given = false;       // a clip's frames keep their times unless told
  bool duration_given = false;  // a clip lasts as it does: refused with one
  bool list_codecs = false;     // --codec list: print them and stop
  AnimationOptions movie;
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

// The extension table's texts for messages: each row's extension, joined by
// `separator`, with its alternative after `alternative_separator` (left out
// when that is null); or the alternatives alone.
std::string join_extensions(const std::vector<ExtensionRow>& rows, const char* separator,
                            const char* alternative_separator);
std::string join_alternatives(const std::vector<ExtensionRow>& rows, const char* separator);
// The containers' extensions but AVI's, each followed by ", ".
std::string movie_extensions();

}  // namespace vastrel::cli
