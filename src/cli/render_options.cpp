/*
 * Turns the command line into a RenderOptions and builds the usage text, both driven by the rows
 * of render_option_rows(). parse_render_options walks the arguments once, storing values as it
 * goes and noting which options came with a value. Combinations are checked only after the walk,
 * since they depend on SOURCE and OUTPUT, wherever those stand. For a movie, check_movie_options
 * then settles the codec against the container and refuses settings that the codec lacks.
 */
#include "cli/render_options.h"

#include <algorithm>
#include <cstring>

#include "cli/option_rows.h"
#include "lens/animation_frames.h"
#include "movie/movie_formats.h"

namespace vastrel::cli {
namespace {

// The codec must fit the container of OUTPUT's name (the container's own
// codec when none is named), and the settings given must be ones it has.
bool check_movie_options(RenderOptions& options, const std::string& output,
                         const std::vector<const OptionRow*>& given, std::string& error) {
  const bool given_ease =
      std::find(given.begin(), given.end(), find_option_row("--ease")) != given.end();
  // An empty motion means that --animate set nothing to move, so there is no motion to shape.
  if (given_ease && options.movie.motion.empty()) {
    error = "--ease shapes the motion of --animate, and none is given";
    return false;
  }
  const MovieContainerInfo& container = movie_container_for(output);
  // An empty codec means none was named. The default is written into `options`, so the caller
  // finds there the codec to be used.
  if (options.movie.codec.empty()) {
    options.movie.codec = container.default_codec;
    if (!find_movie_codec(options.movie.codec)) {
      error = std::string(container.extension) + " movies are made with the codec '" +
              options.movie.codec + "', which is not here; " + why_no_codec();
      return false;
    }
  }
  if (!container_takes(container, options.movie.codec)) {
    error = "the codec '" + options.movie.codec + "' does not fit " + container.extension +
            " movies, which take " + offered_codecs_of(container);
    return false;
  }
  const MovieCodec* codec = find_movie_codec(options.movie.codec);
  // In the table's order, whatever the order on the command line.
  for (const OptionRow& row : render_option_rows()) {
    // Only settings that were given can fail, so a default never clashes with the codec. `&row` is
    // compared by address: find_option_row must point into the same vector that render_option_rows
    // returns.
    if (!row.codec_setting || codec->*row.codec_setting) continue;
    if (std::find(given.begin(), given.end(), &row) == given.end()) continue;
    error = std::string(row.name) + ": the codec '" + options.movie.codec + "' has no " +
            row.codec_setting_name;
    return false;
  }
  if (animation_frame_count(options.movie.frames_per_second, options.lens.duration_seconds) < 1) {
    error = "--duration gives no frame at " + std::to_string(options.movie.frames_per_second) +
            " frames a second";
    return false;
  }
  return true;
}

}  // namespace

std::string join_extensions(const std::vector<ExtensionRow>& rows, const char* separator,
                            const char* alternative_separator) {
  // With the rows a (alternative b) and c (none), the separators ", " and "/" give "a/b, c".
  std::string text;
  for (const ExtensionRow& row : rows) {
    if (!text.empty()) text += separator;
    text += row.extension;
    if (row.alternative && alternative_separator) {
      text += alternative_separator;
      text += row.alternative;
    }
  }
  return text;
}

std::string join_alternatives(const std::vector<ExtensionRow>& rows, const char* separator) {
  std::string text;
  for (const ExtensionRow& row : rows) {
    if (!row.alternative) continue;
    if (!text.empty()) text += separator;
    text += row.alternative;
  }
  return text;
}

// The last ", " stays because render_usage goes on with "or AVI for .avi", which is also why AVI
// is skipped here.
std::string movie_extensions() {
  std::string text;
  for (const MovieContainerInfo& container : movie_containers()) {
    if (container.container == MovieContainer::Avi) continue;
    text += std::string(container.extension) + ", ";
  }
  return text;
}

namespace {

// The options of `group`, a row each: the label, then the help from the
// column kHelpColumn (or two spaces after a longer label), its further lines
// indented to that column.
std::string option_lines(OptionGroup group) {
  constexpr std::size_t kHelpColumn = 21;
  const std::string indent(kHelpColumn, ' ');
  std::string text;
  for (const OptionRow& row : render_option_rows()) {
    if (row.group != group) continue;
    std::string label = "  " + option_label(row);
    // "  --alpha A" has 11 characters and is padded to 21. A label of 20 grows to 22, so its help
    // starts one column late but stays two spaces away. Reading help[0] relies on
    // option_help_lines returning at least one line.
    label.resize(std::max(label.size() + 2, kHelpColumn), ' ');
    const std::vector<std::string> help = option_help_lines(row);
    text += label + help[0] + "\n";
    for (std::size_t i = 1; i < help.size(); ++i) text += indent + help[i] + "\n";
  }
  return text;
}

}  // namespace

std::string render_usage(const char* program) {
  return std::string("usage: ") + program +
         " [options] SOURCE OUTPUT\n"
         "       " +
         program +
         " --animation [movie options] [options] SOURCE OUTPUT\n"
         "       " +
         program +
         " [movie options] [options] CLIP OUTPUT\n"
         "       " +
         program +
         " --codec list\n"
         "Renders SOURCE (" +
         join_extensions(reader_extensions(), ", ", "/") +
         ") through the black-hole lens as one\n"
         "still picture and writes OUTPUT (" +
         join_extensions(writer_extensions(), ", ", nullptr) +
         ", or their capital forms).\n"
         "With --animation it writes a movie instead, the lens growing in equal steps\n"
         "from frame to frame up to --alpha, or moving as --animate says. OUTPUT's\n"
         "extension gives the container: " +
         movie_extensions() +
         "or AVI for .avi\n"
         "and any other name.\n"
         "A CLIP (any other name: a movie FFmpeg reads, known by its content) makes\n"
         "a movie of its frames, each lensed as a still, with its times and its sound.\n"
         "The picture is 4 : 3, width = 4 x height / 3, unless --aspect source.\n"
         "\n"
         "options:\n" +
         option_lines(OptionGroup::Picture) +
         "Values may also be given as --option=value.\n"
         "\n"
         "movie options (with --animation or a CLIP):\n" +
         option_lines(OptionGroup::Movie);
}

// Values are stored while the arguments are read, so `options` may be partly changed when Usage is
// returned. Use it only after Run.
ParseOutcome parse_render_options(int argc, char** argv, RenderOptions& options,
                                  std::string& error) {
  std::string positional[2];
  int positional_count = 0;
  const char* first_movie_option = nullptr;
  std::vector<const OptionRow*> given;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!options_ended && std::strcmp(argument, "--") == 0) {
      options_ended = true;
      continue;
    }
    // An empty argument and a lone "-" count as names, as does everything after the first "--",
    // which lets a file name begin with a dash.
    if (options_ended || argument[0] != '-' || argument[1] == '\0') {
      if (positional_count == 2) {
        error = std::string("one SOURCE and one OUTPUT only; '") + argument + "' is extra";
        return ParseOutcome::Usage;
      }
      positional[positional_count++] = argument;
      continue;
    }
    // The whole argument is looked up first, so a flag must match exactly. "--quiet=1" finds no
    // row here, finds the flag by its split name below, and is refused as unknown. Help returns at
    // once and leaves later arguments unread.
    const OptionRow* flag = find_option_row(argument);
    if (flag && flag->kind == ValueKind::Help) return ParseOutcome::Help;
    if (flag && flag->kind == ValueKind::Flag) {
      flag->set(options, 1);
      continue;
    }
    // The first '=' splits, so "--codec=a=b" gives the name "--codec" and the value "a=b".
    const char* equals = std::strchr(argument, '=');
    const std::string name =
        equals ? std::string(argument, static_cast<std::size_t>(equals - argument)) : argument;
    const OptionRow* option = find_option_row(name);
    if (!option || option->kind == ValueKind::Flag || option->kind == ValueKind::Help) {
      error = std::string("unknown option '") + argument + "'";
      return ParseOutcome::Usage;
    }
    const char* value = nullptr;
    if (equals) {
      value = equals + 1;
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, so "-0.5" can be a value although it
      // starts with a dash.
      value = argv[++i];
    } else {
      error = name + " needs a value";
      return ParseOutcome::Usage;
    }
    if (!apply_option(*option, value, options, error)) return ParseOutcome::Usage;
    if (option->group == OptionGroup::Movie && !first_movie_option) {
      first_movie_option = option->name;
    }
    given.push_back(option);
  }
  // Listing codecs needs no files. Run is returned with source and output not filled in, so the
  // caller must look at list_codecs first.
  if (options.list_codecs) return ParseOutcome::Run;
  // A SOURCE without a picture's extension is a clip, known by its content
  // once it is opened; it makes a movie, and the movie options apply.
  options.clip = positional_count > 0 && !has_picture_reader(positional[0].c_str());
  // This has to wait for the end of the walk: --animation may follow the movie option, and `clip`
  // depends on SOURCE.
  if (first_movie_option && !options.animation && !options.clip) {
    error = std::string(first_movie_option) + " is a movie option; it needs --animation";
    return ParseOutcome::Usage;
  }
  if (options.clip && options.duration_given) {
    error = "--duration does not apply to a clip, whose movie lasts as the clip does";
    return ParseOutcome::Usage;
  }
  // Runs before the names are counted, so a movie error is reported ahead of a missing OUTPUT,
  // whose name is then empty here.
  if ((options.animation || options.clip) &&
      !check_movie_options(options, positional[1], given, error)) {
    return ParseOutcome::Usage;
  }
  if (positional_count != 2) {
    error = "SOURCE and OUTPUT are both needed";
    return ParseOutcome::Usage;
  }
  options.source = positional[0];
  options.output = positional[1];
  return ParseOutcome::Run;
}

}  // namespace vastrel::cli
