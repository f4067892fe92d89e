/*
 * Lets Python keywords stand for command-line options by turning each name into its option and
 * using the command line's own parser and option rows. Values are passed on as text for that
 * parser to judge, while defaults and help are read from the rows, so both interfaces share one
 * description. The last part switches a thread to the "C" locale for the lifetime of an object.
 */
#include "python/keyword_options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "cli/option_rows.h"

namespace vastrel::python {
namespace {

// The shortest "%.*g" text that reads back to the single-precision `value`;
// nine digits always do.
std::string shortest_text(float value) {
  char text[40];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    // The comparison is in single precision, so 0.1f already stops at one digit with "0.1".
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text; ++text) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

}  // namespace

// Every underscore becomes a hyphen: frame_rate gives --frame-rate.
std::string option_of_keyword(const std::string& keyword) {
  std::string option = "--" + keyword;
  for (char& c : option) {
    if (c == '_') c = '-';
  }
  return option;
}

bool parse_keywords(const KeywordValues& keywords, bool movie, const std::string& output,
                    cli::RenderOptions& options, std::string& error) {
  std::vector<std::string> arguments{"vastrel"};
  if (movie) arguments.push_back("--animation");
  for (const auto& [keyword, value] : keywords) {
    // --name=value: a value may begin with '-' and still be the value.
    if (value) arguments.push_back(option_of_keyword(keyword) + "=" + *value);
  }
  arguments.push_back("--");
  arguments.push_back("SOURCE.png");  // a picture's name: no clip
  arguments.push_back(output);
  std::vector<char*> argv;
  // The pointers are taken only once the list is complete; another push_back could move the
  // strings and leave them dangling. The closing null is not part of the count passed on.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Any outcome but Run counts as failure here.
  return cli::parse_render_options(static_cast<int>(arguments.size()), argv.data(), options,
                                   error) == cli::ParseOutcome::Run;
}

OptionDefault option_default(const std::string& keyword) {
  const cli::OptionRow* row = cli::find_option_row(option_of_keyword(keyword));
  OptionDefault shown;
  // An unknown keyword gets the empty default, not an error.
  if (!row) return shown;
  // A choice's default is one of its choices (--ease: the first).
  if (row->kind == cli::ValueKind::Choice) {
    const std::vector<cli::OptionChoice> choices = row->choices();
    const char* text = choices.front().text;
    if (row->get) {
      // Freshly made options hold the defaults. If no choice has that value, the first one stays.
      const double value = row->get(cli::RenderOptions{});
      for (const cli::OptionChoice& choice : choices) {
        if (choice.value == value) text = choice.text;
      }
    }
    // --fps 15|30 takes numbers.
    if (all_digits(text)) {
      shown.kind = DefaultKind::Whole;
      shown.whole = std::atoll(text);
    } else {
      shown.kind = DefaultKind::Text;
      shown.text = text;
    }
    return shown;
  }
  // A default shown as words ("all hardware threads") is None here; one
  // that starts with its number ("480; a clip's own height") is the number.
  const bool in_words =
      row->default_text && !std::isdigit(static_cast<unsigned char>(row->default_text[0]));
  // Without a getter or a number to show, the kind stays as OptionDefault sets it.
  if (!row->get || in_words) return shown;
  const double value = row->get(cli::RenderOptions{});
  if (row->kind == cli::ValueKind::Real) {
    shown.kind = DefaultKind::Real;
    // Widening 0.1f directly would show 0.10000000149011612; going through the shortest text gives
    // 0.1.
    shown.real = std::strtod(shortest_text(static_cast<float>(value)).c_str(), nullptr);
  } else if (row->kind == cli::ValueKind::Whole) {
    shown.kind = DefaultKind::Whole;
    shown.whole = static_cast<long long>(value);
  }
  return shown;
}

std::string keyword_help(const std::vector<std::string>& keywords) {
  std::string text;
  for (const std::string& keyword : keywords) {
    const cli::OptionRow* row = cli::find_option_row(option_of_keyword(keyword));
    if (!row) continue;
    const std::vector<std::string> lines = cli::option_help_lines(*row);
    text += "    " + keyword + ": " + lines[0] + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // The first line puts four spaces, the keyword and ": " before its text, which makes
      // keyword.size() + 6 columns; later lines are indented to match.
      text += std::string(keyword.size() + 6, ' ') + lines[i] + "\n";
    }
  }
  return text;
}

}  // namespace vastrel::python

namespace vastrel::python {

namespace {

locale_t classic_locale() {
  // Made once, at first use, and kept for the whole process, since threads may still be using it.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

}  // namespace

// uselocale changes the calling thread alone and returns what it had before. Number functions such
// as strtod then use a decimal point on this thread.
ClassicNumbers::ClassicNumbers() : previous_(uselocale(classic_locale())) {}

// Must run on the thread that made the object, and nested objects must end in reverse order, or
// the wrong locale is put back.
ClassicNumbers::~ClassicNumbers() { uselocale(static_cast<locale_t>(previous_)); }

}  // namespace vastrel::python
