#pragma once

// The Python module's keywords are vastrel-render's options: bh_x is --bh-x.
// Their values are turned into the command line's text and parsed by its
// own parser, so that every range, default and message is the command
// line's.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/render_options.h"

namespace vastrel::python {

// A keyword's option: "bh_x" -> "--bh-x".
std::string option_of_keyword(const std::string& keyword);

// Keyword values, each already as command-line text; a keyword left out
// (nullopt) keeps the table's default.
using KeywordValues = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Parses the keywords as vastrel-render's options of a still (`movie`
// false) or of a movie written to `output` (the container follows from its
// name). False with the command line's message in `error`.
bool parse_keywords(const KeywordValues& keywords, bool movie, const std::string& output,
                    cli::RenderOptions& options, std::string& error);

// The default of an option as the module shows it: a Real's as the shortest
// decimal of its single-precision value (0.66, not 0.6600000262260437).
enum class DefaultKind { None, Real, Whole, Text };
struct OptionDefault {
  DefaultKind kind = DefaultKind::None;
  double real = 0.0;
  long long whole = 0;
  std::string text;
};
OptionDefault option_default(const std::string& keyword);

// "  alpha: lens strength, Einstein radius in picture heights (0.2)", a
// line for each keyword, from the option rows' help.
std::string keyword_help(const std::vector<std::string>& keywords);

}  // namespace vastrel::python

namespace vastrel::python {

// While alive, this thread reads and writes numbers with a decimal point,
// as the command line does, whatever locale the Python program has set.
class ClassicNumbers {
 public:
  ClassicNumbers();
  ~ClassicNumbers();
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

 private:
  void* previous_;
};

}  // namespace vastrel::python
