/*
 * Turns lens settings and two paths into one line of shell text. The still's entry point first
 * makes the loaded path absolute and derives the output name from that result, then hands both to
 * the builder, which appends the options and finally the paths. Floats go through the
 * shortest-text search and paths through the quoting; option and model names are appended as they
 * are.
 */
#include "app/render_command.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/float_bits.h"
#include "base/path_split.h"
#include "formats/picture_files.h"

namespace vastrel {
namespace {

// Characters that mean nothing to a shell in an unquoted word.
bool plain_in_a_shell_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' ||
         c == '%';
}

void add_option(std::string& command, const char* name, const std::string& value) {
  command += ' ';
  command += name;
  command += ' ';
  command += value;
}

}  // namespace

std::string shortest_float_text(float value) {
  // With a decimal point whatever the program's locale (de_DE would write
  // 0,2), as vastrel-render reads its numbers.
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // uselocale switches the calling thread only. Both snprintf and strtof below depend on it, so
  // the loop leaves by break, not return, to reach the restore.
  const locale_t previous = uselocale(c_numbers);
  char text[32];
  // Nine significant digits always read back to the same float; fewer often do.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    // Comparing bits keeps -0 distinct from 0, which == would not.
    if (bits_of(std::strtof(text, nullptr)) != bits_of(value)) continue;
    // 20 reads back from "2e+01" already; people write it "20", which a
    // digit more gives.
    const char* exponent = std::strchr(text, 'e');
    if (exponent && digits < 9) {
      // 100 goes "1e+02", "1e+02", "100". 1e9 stays "1e+09" because its power is 9, and 1e-05
      // stays because its power is negative.
      const int power = std::atoi(exponent + 1);
      if (power >= digits && power < 9) continue;
    }
    break;
  }
  uselocale(previous);
  return text;
}

std::string shell_quoted(const std::string& text) {
  // Empty text counts as not plain and becomes '', otherwise the argument would vanish from the
  // command.
  bool plain = !text.empty();
  for (const char c : text) plain = plain && plain_in_a_shell_word(c);
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string command_output_path(const std::string& source_path) {
  const PathSplit split = split_path(source_path.c_str());
  const std::string stem = source_path.substr(0, split.extension);
  const std::string proposed = stem + "_n" + source_path.substr(split.extension);
  return has_picture_writer(proposed.c_str()) ? proposed : stem + "_n.png";
}

std::string render_command(const LensParameters& lens, const std::string& source_path,
                           const std::string& output_path) {
  std::string command = "vastrel-render";
  add_option(command, "--alpha", shortest_float_text(lens.alpha));
  add_option(command, "--magnification", shortest_float_text(lens.magnification));
  add_option(command, "--bh-x", shortest_float_text(lens.bh_x));
  add_option(command, "--bh-y", shortest_float_text(lens.bh_y));
  add_option(command, "--height", std::to_string(lens.output_height));
  const LensModelRow& model = lens_model_row(lens.model);
  if (lens.model != LensParameters{}.model) add_option(command, "--lens", model.name);
  // Compared by bits, so the option is left out only when the default is exactly the same float.
  if (model.uses_distance && bits_of(lens.distance) != bits_of(kDefaultDistance)) {
    add_option(command, "--distance", shortest_float_text(lens.distance));
  }
  // One "--" covers both paths, so it must follow the last option.
  if (source_path.rfind('-', 0) == 0 || output_path.rfind('-', 0) == 0) command += " --";
  command += ' ' + shell_quoted(source_path);
  command += ' ' + shell_quoted(output_path);
  return command;
}

std::string still_render_command(const LensParameters& lens, const std::string& loaded_path) {
  std::string source = loaded_path;
  // An empty path stays empty, and if getcwd fails the path stays relative.
  if (!source.empty() && source[0] != '/') {
    char folder[4096];
    if (getcwd(folder, sizeof folder)) source = std::string(folder) + "/" + source;
  }
  return render_command(lens, source, command_output_path(source));
}

}  // namespace vastrel
