/*
 * Turns the argument list into RenderOptions and builds the usage and message texts.
 * parse_render_options walks the arguments once; an option with a value is looked up in
 * kValueOptions, whose row checks the text and stores the result, or leaves the reason in `error`.
 * Checks that involve several options, such as codec against container, wait until the walk is
 * over, so that options may come in any order. After a Usage outcome the options may be partly
 * filled and must not be rendered from.
 */
#include "cli/render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/raster_image.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "movie/movie_formats.h"

namespace vastrel::cli {
namespace {

// Heights whose 4 : 3 picture, three channels, fits the data model.
bool output_height_fits(long height) {
  // The bound comes before the narrowing cast, so a height beyond it never reaches
  // output_width_for. The sample count itself is not needed, only whether it can be formed.
  if (height < 1 || height > kMaxSampleCount / 4) return false;
  std::int32_t samples = 0;
  return checked_sample_count(output_width_for(static_cast<std::int32_t>(height)), height, 3,
                              &samples);
}

// The nearest single-precision number to the whole text, finite.
bool parse_float(const char* text, float& value) {
  char* end = nullptr;
  errno = 0;
  const float parsed = std::strtof(text, &end);
  // `end == text` refuses text with no number in it, `*end` refuses a tail as in "0.5x", and
  // isfinite refuses "inf", "nan" and values too large for a float, such as "1e50". `value` is
  // written only on success, so a refused text leaves the default in place.
  if (end == text || *end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// Reads in base 10, so "010" is ten. ERANGE has to be tested because strtol clamps an overflowing
// number to the limit of long instead of failing; errno is cleared beforehand since strtol never
// resets it.
bool parse_height(const char* text, std::int32_t& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || !output_height_fits(parsed)) return false;
  value = static_cast<std::int32_t>(parsed);
  return true;
}

// A whole number from `minimum` to `maximum`.
bool parse_count(const char* text, long minimum, long maximum, long& value) {
  // Both bounds are inclusive, and `value` stays untouched on refusal. Callers narrow the result
  // to 32 bits or less in width, relying on the `maximum` they pass.
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || parsed < minimum || parsed > maximum) {
    return false;
  }
  value = parsed;
  return true;
}

// The longest animation the command line renders, in seconds.
constexpr float kMaxDuration = 3600.0f;
// The most threads --threads asks for.
constexpr long kMaxThreads = 1024;

// One row per option that takes a value. `apply` returns false, with the
// reason in `error`, when the value is not acceptable. Rows marked
// `movie_only` belong to --animation.
struct ValueOption {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
  // change has to be reached through `options` and `error`.
  bool (*apply)(const char* value, RenderOptions& options, std::string& error);
  bool movie_only;
};

// Shared by the rows that store a plain float. `name` is passed in only for the message, and
// `field` keeps its old value when the text is refused.
bool apply_float(const char* name, const char* value, float& field, std::string& error) {
  if (parse_float(value, field)) return true;
  error = std::string(name) + " needs a finite number, not '" + value + "'";
  return false;
}

// --animate NAME=FROM:TO. FROM may be negative: the value splits at the
// first ':' after the '='.
bool apply_animate(const char* value, RenderOptions& o, std::string& error) {
  // For "bh-x=-0.3:1.6" the name is "bh-x", FROM is "-0.3" and TO is "1.6". Without an '=' the
  // colon is null too, so the single test of `colon` covers both missing signs and guards the
  // pointer arithmetic after it.
  const char* equals = std::strchr(value, '=');
  const char* colon = equals ? std::strchr(equals + 1, ':') : nullptr;
  const auto refuse = [&](const std::string& why) {
    error = "--animate " + std::string(value) + ": " + why;
    return false;
  };
  if (!colon) return refuse("needs NAME=FROM:TO, e.g. bh-x=-0.3:1.6");
  const std::string name(value, static_cast<std::size_t>(equals - value));
  const std::string from_text(equals + 1, static_cast<std::size_t>(colon - equals - 1));
  QuantityMotion motion{};
  if (!find_lens_quantity(name.c_str(), &motion.quantity)) {
    return refuse("NAME is alpha, magnification, bh-x or bh-y");
  }
  // TO is everything after the first colon, so in "alpha=0:1:2" it is "1:2", which parse_float
  // refuses because of the tail.
  if (!parse_float(from_text.c_str(), motion.from) || !parse_float(colon + 1, motion.to)) {
    return refuse("FROM and TO need finite numbers");
  }
  // Requiring both ends above 0 keeps the same rule as --magnification. Other quantities may be
  // zero or negative at either end.
  if (motion.quantity == LensQuantity::Magnification && !(motion.from > 0.0f && motion.to > 0.0f)) {
    return refuse("a magnification must be above 0");
  }
  // The motion is added last, after every check, so a refused value adds nothing. add returns
  // false for a quantity that already has a motion; a repeated --animate therefore has to name a
  // different one.
  if (!o.movie.motion.add(motion)) return refuse(name + " moves already");
  return true;
}

// The parser compares whole names with this table, so abbreviations are unknown options. When an
// option that stores a single value is repeated, the later value replaces the earlier one. A new
// row also needs its line in render_usage, which is written by hand.
const ValueOption kValueOptions[] = {
    {"--alpha",
     [](const char* value, RenderOptions& o, std::string& error) {
       return apply_float("--alpha", value, o.lens.alpha, error);
     },
     false},
    {"--magnification",
     [](const char* value, RenderOptions& o, std::string& error) {
       // The number is already stored when the sign is tested. That does no harm, because a false
       // return ends the parse with Usage and main then renders nothing.
       if (!apply_float("--magnification", value, o.lens.magnification, error)) return false;
       if (o.lens.magnification > 0.0f) return true;
       error = std::string("--magnification must be above 0, not '") + value + "'";
       return false;
     },
     false},
    {"--bh-x",
     [](const char* value, RenderOptions& o, std::string& error) {
       return apply_float("--bh-x", value, o.lens.bh_x, error);
     },
     false},
    {"--bh-y",
     [](const char* value, RenderOptions& o, std::string& error) {
       return apply_float("--bh-y", value, o.lens.bh_y, error);
     },
     false},
    {"--height",
     [](const char* value, RenderOptions& o, std::string& error) {
       if (parse_height(value, o.lens.output_height)) return true;
       error = std::string("--height needs a whole number from 1 to ") +
               std::to_string(kMaxSampleCount / 4) + " whose picture fits, not '" + value + "'";
       return false;
     },
     false},
    {"--threads",
     [](const char* value, RenderOptions& o, std::string& error) {
       long threads = 0;
       // The upper bound of 1024 makes the cast to int lossless. The lower bound of 1 keeps out 0,
       // which in RenderOptions stands for one thread per hardware thread and is reached by
       // leaving the option out.
       if (parse_count(value, 1, kMaxThreads, threads)) {
         o.threads = static_cast<int>(threads);
         return true;
       }
       error = std::string("--threads needs a whole number from 1 to ") +
               std::to_string(kMaxThreads) + ", not '" + value + "'";
       return false;
     },
     false},
    {"--fps",
     [](const char* value, RenderOptions& o, std::string& error) {
       // Compared as text, so "030" and "+30" are refused although they are the same number; after
       // the match atoi can only yield 15 or 30.
       if (std::strcmp(value, "15") == 0 || std::strcmp(value, "30") == 0) {
         o.movie.frames_per_second = std::atoi(value);
         return true;
       }
       error = std::string("--fps is 15 or 30, not '") + value + "'";
       return false;
     },
     true},
    {"--duration",
     [](const char* value, RenderOptions& o, std::string& error) {
       float seconds = 0.0f;
       // Exactly 3600 passes. The message below and the usage text spell the limit out, so they
       // have to change along with kMaxDuration.
       if (parse_float(value, seconds) && seconds > 0.0f && seconds <= kMaxDuration) {
         o.lens.duration_seconds = seconds;
         return true;
       }
       error = std::string("--duration needs seconds above 0 and at most 3600, not '") + value +
               "'";
       return false;
     },
     true},
    {"--supersample",
     [](const char* value, RenderOptions& o, std::string& error) {
       long samples = 0;
       if (parse_count(value, 1, kMaxSamplesPerSide, samples)) {
         o.samples_per_side = static_cast<std::int32_t>(samples);
         return true;
       }
       error = std::string("--supersample needs a whole number from 1 to ") +
               std::to_string(kMaxSamplesPerSide) + ", not '" + value + "'";
       return false;
     },
     false},
    {"--animate", apply_animate, true},
    {"--ease",
     [](const char* value, RenderOptions& o, std::string& error) {
       if (std::strcmp(value, "even") == 0 || std::strcmp(value, "smooth") == 0) {
         // The test above leaves only two possible words, so the first letter is enough to tell
         // them apart.
         o.movie.motion.set_easing(value[0] == 's' ? Easing::Smooth : Easing::Even);
         return true;
       }
       error = std::string("--ease is even or smooth, not '") + value + "'";
       return false;
     },
     true},
    {"--codec",
     [](const char* value, RenderOptions& o, std::string& error) {
       // "list" is taken before the codec lookup, so a codec of that name could not be selected.
       // It only sets a flag: the walk goes on, and a later faulty argument still ends in Usage.
       if (std::strcmp(value, "list") == 0) {
         o.list_codecs = true;
         return true;
       }
       // Only tells that this machine has the codec. Whether it fits the container is left to
       // check_movie_options, since OUTPUT comes later in the arguments.
       if (find_movie_codec(value)) {
         o.movie.codec = value;
         return true;
       }
       error = std::string("no codec '") + value + "' here; --codec list shows those offered";
       return false;
     },
     true},
    {"--quality",
     [](const char* value, RenderOptions& o, std::string& error) {
       long percent = 0;
       if (parse_count(value, 0, 100, percent)) {
         // Percent becomes the 0 to 10000 scale of AnimationOptions: 75 is stored as 7500, the
         // same as the default. quality_given is what tells an explicit 75 from the default.
         o.movie.quality = static_cast<std::uint32_t>(percent * 100);
         o.movie.quality_given = true;
         return true;
       }
       error = std::string("--quality needs a whole number from 0 to 100, not '") + value + "'";
       return false;
     },
     true},
    {"--key-frame-every",
     [](const char* value, RenderOptions& o, std::string& error) {
       long frames = 0;
       // Starts at 1 because a stored 0 means that the encoder chooses for itself.
       if (parse_count(value, 1, 100000, frames)) {
         o.movie.key_frame_every = static_cast<std::uint32_t>(frames);
         return true;
       }
       error = std::string("--key-frame-every needs a whole number from 1 to 100000, not '") +
               value + "'";
       return false;
     },
     true},
    {"--data-rate",
     [](const char* value, RenderOptions& o, std::string& error) {
       long kbps = 0;
       // Starts at 1 because a stored 0 means that no data rate was asked for.
       if (parse_count(value, 1, 1000000, kbps)) {
         o.movie.data_rate_kbps = static_cast<std::uint32_t>(kbps);
         return true;
       }
       error = std::string("--data-rate needs KB/sec from 1 to 1000000, not '") + value + "'";
       return false;
     },
     true},
};

// The codec must fit the container of OUTPUT's name (the container's own
// codec when none is named), and the settings given must be ones it has.
bool check_movie_options(RenderOptions& options, const std::string& output,
                         const char* given_quality, const char* given_key_frames,
                         const char* given_data_rate, bool given_ease, std::string& error) {
  // The easing alone would change nothing visible, as it applies to the motions of --animate.
  // Tested after the walk, so --ease may stand before the --animate it shapes.
  if (given_ease && options.movie.motion.empty()) {
    error = "--ease shapes the motion of --animate, and none is given";
    return false;
  }
  const MovieContainerInfo& container = movie_container_for(output);
  // The default is filled in before the checks below, so they treat a default codec and a named
  // one alike, and the caller gets options whose codec is set.
  if (options.movie.codec.empty()) {
    options.movie.codec = container.default_codec;
    if (!find_movie_codec(options.movie.codec)) {
      error = std::string(container.extension) + " movies are made with the codec '" +
              options.movie.codec + "', which this machine's FFmpeg does not have";
      return false;
    }
  }
  if (!container_takes(container, options.movie.codec)) {
    error = "the codec '" + options.movie.codec + "' does not fit " + container.extension +
            " movies, which take " + offered_codecs_of(container);
    return false;
  }
  // Not null here: a named codec passed this lookup in its --codec row, and a default one passed
  // it a few lines above.
  const MovieCodec* codec = find_movie_codec(options.movie.codec);
  const auto refuse = [&](const char* option, const char* what) {
    error = std::string(option) + ": the codec '" + options.movie.codec + "' has no " + what;
    return false;
  };
  // The given_ pointers are null unless the option was used; otherwise they hold its name for the
  // message. Testing them rather than the stored values means that the default quality of 7500 is
  // no error for a codec without a quality setting.
  if (given_quality && !codec->has_quality) return refuse(given_quality, "quality setting");
  if (given_key_frames && !codec->has_key_frames) return refuse(given_key_frames, "key frames to set");
  if (given_data_rate && !codec->has_data_rate) return refuse(given_data_rate, "data rate setting");
  // Needs both the rate and the duration, so it cannot be done in either row: a very short
  // duration is above 0 and passes there, yet may not fill a single frame.
  if (animation_frame_count(options.movie.frames_per_second, options.lens.duration_seconds) < 1) {
    error = "--duration gives no frame at " + std::to_string(options.movie.frames_per_second) +
            " frames a second";
    return false;
  }
  return true;
}

}  // namespace

// With rows (".a", ".A") and (".b", null), separator ", " and alternative separator "/", the
// result is ".a/.A, .b". The separator goes in before each row except the first, so none trails,
// and an empty table gives an empty text.
std::string join_extensions(const std::vector<ExtensionRow>& rows, const char* separator,
                            const char* alternative_separator) {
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
    // Rows without an alternative are skipped before the separator is added; otherwise a gap in
    // the table would leave two separators in a row.
    if (!row.alternative) continue;
    if (!text.empty()) text += separator;
    text += row.alternative;
  }
  return text;
}

namespace {

// The containers' extensions and their default codecs, from the table.
std::string movie_extensions() {
  std::string text;
  for (const MovieContainerInfo& container : movie_containers()) {
    // AVI is left out because the usage sentence names it itself, right after this list. Each
    // entry ends in ", " so that the sentence can go on with "or AVI".
    if (container.container == MovieContainer::Avi) continue;
    text += std::string(container.extension) + ", ";
  }
  return text;
}

// One line a container, indented under the option.
std::string default_codecs() {
  std::string text;
  for (const MovieContainerInfo& container : movie_containers()) {
    // The leading blanks line up with the description column of the usage text. Every line ends in
    // a line feed, as the next option's literal starts directly after this text.
    text += std::string("                       ") + container.extension + ": " +
            container.default_codec + "\n";
  }
  return text;
}

}  // namespace

// The extensions and default codecs come from the tables, while the option lines, with their
// limits and the defaults in parentheses, are literal text. Changing a default in
// AnimationOptions, say 30 frames a second, or a limit such as kMaxSamplesPerSide means changing
// it here too.
std::string render_usage(const char* program) {
  return std::string("usage: ") + program +
         " [options] SOURCE OUTPUT\n"
         "       " + program + " --animation [movie options] [options] SOURCE OUTPUT\n"
         "       " + program + " --codec list\n"
         "Renders SOURCE (" + join_extensions(reader_extensions(), ", ", "/") +
         ") through the black-hole lens as one\n"
         "still picture and writes OUTPUT (" + join_extensions(writer_extensions(), ", ", nullptr) +
         ", or their capital forms).\n"
         "With --animation it writes a movie instead, the lens growing in equal steps\n"
         "from frame to frame up to --alpha, or moving as --animate says. OUTPUT's\n"
         "extension gives the container: " + movie_extensions() + "or AVI for .avi\n"
         "and any other name.\n"
         "The picture is 4 : 3, width = 4 x height / 3.\n"
         "\n"
         "options:\n"
         "  --alpha A          lens strength, Einstein radius in picture heights (0.2)\n"
         "  --magnification M  magnification, above 0 (1.0)\n"
         "  --bh-x X           lens centre, horizontal, in picture heights (0.66)\n"
         "  --bh-y Y           lens centre, vertical, from the bottom (0.5)\n"
         "  --height H         output height in pixels (480)\n"
         "  --threads N        threads that compute the picture (all hardware threads)\n"
         "  --supersample N    each pixel the mean of N x N samples, 1 to 8 (1)\n"
         "  --quiet            no progress bar and no summary line\n"
         "  --help             this text\n"
         "Values may also be given as --option=value.\n"         "\n"
         "movie options (with --animation):\n"
         "  --fps 15|30        frames a second (30)\n"
         "  --duration S       seconds, above 0, at most 3600 (3.0)\n"
         "  --codec NAME       a codec of --codec list that the container takes;\n"
         "                     by default\n" + default_codecs() +
         "  --quality Q        0 to 100, for codecs with a quality setting (75)\n"
         "  --key-frame-every N  a key frame every N frames, for codecs with key frames\n"
         "  --data-rate KBPS   aim at KBPS kilobytes a second, for codecs with a data rate\n"
         "  --animate NAME=FROM:TO  NAME (alpha, magnification, bh-x, bh-y) goes from FROM\n"
         "                     at the first frame to TO at the last; repeats; the others\n"
         "                     keep their option values, alpha too\n"
         "  --ease even|smooth  even steps (the default) or a smoothstep for --animate\n";
}

ParseOutcome parse_render_options(int argc, char** argv, RenderOptions& options,
                                  std::string& error) {
  std::string positional[2];
  int positional_count = 0;
  // This and the given_ pointers below take their names from kValueOptions, not from the loop's
  // temporary `name`, so they remain valid after the walk.
  const char* first_movie_option = nullptr;
  const char* given_quality = nullptr;
  const char* given_key_frames = nullptr;
  const char* given_data_rate = nullptr;
  bool given_ease = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!options_ended && std::strcmp(argument, "--") == 0) {
      options_ended = true;
      continue;
    }
    // A lone "-" counts as a file name, as does everything after "--", which is how a path that
    // begins with a dash can be given.
    if (options_ended || argument[0] != '-' || argument[1] == '\0') {
      if (positional_count == 2) {
        error = std::string("one SOURCE and one OUTPUT only; '") + argument + "' is extra";
        return ParseOutcome::Usage;
      }
      positional[positional_count++] = argument;
      continue;
    }
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      return ParseOutcome::Help;
    }
    if (std::strcmp(argument, "--quiet") == 0) {
      options.quiet = true;
      continue;
    }
    if (std::strcmp(argument, "--animation") == 0) {
      options.animation = true;
      continue;
    }
    // Splits at the first '=' only, so "--animate=alpha=0:1" gives the name "--animate" and the
    // value "alpha=0:1". The flags above are compared whole, so "--quiet=1" falls through to the
    // unknown-option error.
    const char* equals = std::strchr(argument, '=');
    const std::string name =
        equals ? std::string(argument, static_cast<std::size_t>(equals - argument)) : argument;
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : kValueOptions) {
      if (name == candidate.name) option = &candidate;
    }
    if (!option) {
      error = std::string("unknown option '") + argument + "'";
      return ParseOutcome::Usage;
    }
    const char* value = nullptr;
    if (equals) {
      value = equals + 1;
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, so "--bh-x -0.3" works. It also means
      // that "--alpha --quiet" tries "--quiet" as the number and is refused.
      value = argv[++i];
    } else {
      error = name + " needs a value";
      return ParseOutcome::Usage;
    }
    if (!option->apply(value, options, error)) return ParseOutcome::Usage;
    // Keeps the first movie option met, so the message names the one that stands earliest on the
    // command line.
    if (option->movie_only) first_movie_option = first_movie_option ? first_movie_option : option->name;
    if (name == "--quality") given_quality = option->name;
    if (name == "--key-frame-every") given_key_frames = option->name;
    if (name == "--data-rate") given_data_rate = option->name;
    if (name == "--ease") given_ease = true;
  }
  // Returns before the checks on --animation and on the file names, so that "--codec list" works
  // alone. source and output stay empty on this path.
  if (options.list_codecs) return ParseOutcome::Run;
  if (first_movie_option && !options.animation) {
    error = std::string(first_movie_option) + " is a movie option; it needs --animation";
    return ParseOutcome::Usage;
  }
  // Runs before the file names are counted, so positional[1] may still be empty here, and a codec
  // error is reported ahead of a missing OUTPUT.
  if (options.animation && !check_movie_options(options, positional[1], given_quality,
                                                 given_key_frames, given_data_rate, given_ease,
                                                 error)) {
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
