#pragma once

// vastrel-render's options, one row each: the name, the form of the value,
// its range or its list of allowed values, the default and the help. The
// parser, its messages, the usage text and the manual page are all made from
// these rows, so an option is added, or its range changed, in one place.

#include <string>
#include <vector>

#include "cli/render_options.h"
#include "movie/movie_formats.h"

namespace vastrel::cli {

enum class ValueKind {
  Flag,    // no value: set(options, 1)
  Help,    // no value: print the usage and stop
  Real,    // a finite number, read as the nearest single-precision one
  Whole,   // a whole number from minimum to maximum
  Choice,  // one of choices()
  Text,    // checked and stored by apply_text
};

enum class OptionGroup {
  Picture,  // the usage's "options"
  Movie,    // "movie options": they need --animation
  Mode,     // --animation itself, shown in the usage's first lines instead
};

struct OptionChoice {
  const char* text;
  double value;
};

// One edge of a range; `set` false: no limit that way.
struct RangeEdge {
  bool set = false;
  double value = 0.0;
  bool included = true;
};

struct OptionRow {
  const char* name = nullptr;   // "--alpha"
  const char* alias = nullptr;  // "-h"
  ValueKind kind = ValueKind::Flag;
  OptionGroup group = OptionGroup::Picture;
  // The value's name in the usage ("A"); a choice's is its list, "15|30".
  const char* value_name = nullptr;
  // One line or several ('\n' between them); "{range}" stands for the range.
  const char* help = "";
  // What a value is, in messages: "--duration needs seconds above 0 ...".
  const char* noun = nullptr;
  RangeEdge minimum;
  RangeEdge maximum;
  // A further test a whole number must pass, and how messages name it.
  bool (*fits)(double value) = nullptr;
  const char* fits_text = "";
  std::vector<OptionChoice> (*choices)() = nullptr;
  void (*set)(RenderOptions& options, double value) = nullptr;
  double (*get)(const RenderOptions& options) = nullptr;
  // Text options: false, with the reason in `error`, when the value is not
  // acceptable.
  bool (*apply_text)(const char* value, RenderOptions& options, std::string& error) = nullptr;
  // The default as the usage shows it: null to show get() of the defaults,
  // "" to show none (the help says it).
  const char* default_text = nullptr;
  // Lines under the help, indented by two more: --codec's defaults.
  std::vector<std::string> (*more_lines)() = nullptr;
  // A movie setting that the codec must have, and its name in the message
  // when the codec lacks it.
  bool MovieCodec::*codec_setting = nullptr;
  const char* codec_setting_name = nullptr;
};

const std::vector<OptionRow>& render_option_rows();
// The row named `name` (or its alias); null when none is.
const OptionRow* find_option_row(const std::string& name);

// The usage's left column: "--alpha A", "--fps 15|30", "--quiet".
std::string option_label(const OptionRow& row);
// The help with its range and default filled in, one string a line, the
// lines of more_lines() last, indented by two.
std::vector<std::string> option_help_lines(const OptionRow& row);
// Checks `value` and stores it; false with the message in `error`.
bool apply_option(const OptionRow& row, const char* value, RenderOptions& options,
                  std::string& error);

}  // namespace vastrel::cli
