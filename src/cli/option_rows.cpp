/*
 * Keeps the command line's options as one table of rows, and uses it to turn an argument's text
 * into a RenderOptions field and to write labels, help lines and error messages. make_rows builds
 * the table, and render_option_rows builds it once and hands it out. A row carries its name and
 * kind and, where it needs them, bounds and small functions that set and read its field.
 * apply_option parses by kind, checks, and stores only what passes. The help takes its ranges from
 * the same bounds, so a changed bound changes the check and the text together.
 */
#include "cli/option_rows.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/raster_image.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "lens/lens_models.h"

namespace vastrel::cli {
namespace {

// The longest animation the command line renders, in seconds.
constexpr float kMaxDuration = 3600.0f;
// The most threads --threads asks for.
constexpr long kMaxThreads = 1024;
// The longest key-frame interval, in frames, and the highest data rate, in
// kilobytes a second, that the encoders are given.
constexpr long kMaxKeyFrameInterval = 100000;
constexpr long kMaxDataRate = 1000000;

// Heights whose 4 : 3 picture, three channels, fits the data model.
bool output_height_fits(double height) {
  // Only the yes or no is used, not the count. For 480 rows the picture is 640 wide, which makes
  // 640 x 480 x 3 = 921600 samples. apply_option asks this after in_range, so the casts see a
  // height within the row's bounds.
  std::int32_t samples = 0;
  return checked_sample_count(output_width_for(static_cast<std::int32_t>(height)),
                              static_cast<std::int32_t>(height), 3, &samples);
}

// The nearest single-precision number to the whole text, finite.
bool parse_float(const char* text, float& value) {
  char* end = nullptr;
  errno = 0;
  const float parsed = std::strtof(text, &end);
  // end == text catches a value with no number in it, such as an empty one, and *end catches
  // anything left over, as in "1.5x". strtof also reads "inf" and "nan" and gives infinity for
  // "1e99"; isfinite refuses all three. value is written only on success.
  if (end == text || *end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool parse_whole(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed, so "010" is ten and "0x10" is refused at the x. For a number too large for
  // long, strtol returns the limit and reports it only in errno, which is why errno is cleared
  // first.
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  value = parsed;
  return true;
}

// --animate NAME=FROM:TO. FROM may be negative: the value splits at the
// first ':' after the '='.
bool apply_animate(const char* value, RenderOptions& o, std::string& error) {
  const char* equals = std::strchr(value, '=');
  // A null colon covers both a missing '=' and a missing ':'. In bh-x=-0.3:1.6 the name is bh-x,
  // FROM is -0.3 and TO is 1.6.
  const char* colon = equals ? std::strchr(equals + 1, ':') : nullptr;
  const auto refuse = [&](const std::string& why) {
    error = "--animate " + std::string(value) + ": " + why;
    return false;
  };
  if (!colon) return refuse("needs NAME=FROM:TO, e.g. bh-x=-0.3:1.6");
  const std::string name(value, static_cast<std::size_t>(equals - value));
  // FROM needs a copy because parse_float wants the number to end the text, and here a ':' follows
  // it. TO runs to the end of value and is parsed in place, so a second ':' makes it fail.
  const std::string from_text(equals + 1, static_cast<std::size_t>(colon - equals - 1));
  QuantityMotion motion{};
  if (!find_lens_quantity(name.c_str(), &motion.quantity)) {
    return refuse("NAME is " + lens_quantity_names(", ", " or "));
  }
  if (!parse_float(from_text.c_str(), motion.from) || !parse_float(colon + 1, motion.to)) {
    return refuse("FROM and TO need finite numbers");
  }
  // A motion does not pass through in_range, so the limits of --magnification and --distance are
  // tested again here, at both ends. If a row's limit changes, this test has to follow.
  if (motion.quantity == LensQuantity::Magnification && !(motion.from > 0.0f && motion.to > 0.0f)) {
    return refuse("a magnification must be above 0");
  }
  const auto distance_fits = [](float d) { return d >= kMinDistance && d <= kMaxDistance; };
  if (motion.quantity == LensQuantity::Distance &&
      !(distance_fits(motion.from) && distance_fits(motion.to))) {
    // The numbers are written out here, while the test uses kMinDistance and kMaxDistance; keep
    // the two in step.
    return refuse("a distance must lie from 3 to 10000");
  }
  // Added last, after the other checks, so that a refused value leaves the motions as they were. A
  // quantity that already moves is turned down, so repeating --animate is for different
  // quantities.
  if (!o.movie.motion.add(motion)) return refuse(name + " moves already");
  return true;
}

bool apply_codec(const char* value, RenderOptions& o, std::string& error) {
  // "list" is a request, not a codec: it sets list_codecs and leaves the chosen codec alone. main
  // then prints the codecs and ends before it renders anything.
  if (std::strcmp(value, "list") == 0) {
    o.list_codecs = true;
    return true;
  }
  if (find_movie_codec(value)) {
    o.movie.codec = value;
    return true;
  }
  error = std::string("no codec '") + value + "' here; " + why_no_codec();
  return false;
}

// Each container's default codec, a line each.
std::vector<std::string> default_codec_lines() {
  std::vector<std::string> lines;
  for (const MovieContainerInfo& container : movie_containers()) {
    lines.push_back(std::string(container.extension) + ": " + container.default_codec);
  }
  return lines;
}

// The leading true is the set mark, which in_range looks at before it uses the value.
RangeEdge edge(double value, bool included) { return {true, value, included}; }

// Each add appends a row and returns a reference to it, and the lines after it fill that row in
// through `row`. The pointer holds only until the next add, since push_back may move the rows, so
// finish one row before starting another. The order here is the order of the entries within a
// group in the manual page.
std::vector<OptionRow> make_rows() {
  std::vector<OptionRow> rows;
  const auto add = [&rows](const char* name, ValueKind kind, OptionGroup group,
                           const char* value_name, const char* help) -> OptionRow& {
    OptionRow row;
    row.name = name;
    row.kind = kind;
    row.group = group;
    row.value_name = value_name;
    row.help = help;
    rows.push_back(row);
    return rows.back();
  };
  using K = ValueKind;
  using G = OptionGroup;

  OptionRow* row = &add("--alpha", K::Real, G::Picture, "A",
                        "lens strength, Einstein radius in picture heights");
  row->set = [](RenderOptions& o, double v) { o.lens.alpha = static_cast<float>(v); };
  // default_of calls get on a fresh RenderOptions, so the default shown in the help is the
  // struct's own initial value and is not repeated in the table.
  row->get = [](const RenderOptions& o) -> double { return o.lens.alpha; };

  row = &add("--magnification", K::Real, G::Picture, "M", "magnification, {range}");
  // Not included: 0 itself is refused, and {range} in the help becomes "above 0".
  row->minimum = edge(0.0, false);
  row->set = [](RenderOptions& o, double v) { o.lens.magnification = static_cast<float>(v); };
  row->get = [](const RenderOptions& o) -> double { return o.lens.magnification; };

  row = &add("--bh-x", K::Real, G::Picture, "X", "lens centre, horizontal, in picture heights");
  row->set = [](RenderOptions& o, double v) { o.lens.bh_x = static_cast<float>(v); };
  row->get = [](const RenderOptions& o) -> double { return o.lens.bh_x; };

  row = &add("--bh-y", K::Real, G::Picture, "Y", "lens centre, vertical, from the bottom");
  row->set = [](RenderOptions& o, double v) { o.lens.bh_y = static_cast<float>(v); };
  row->get = [](const RenderOptions& o) -> double { return o.lens.bh_y; };

  row = &add("--lens", K::Choice, G::Picture, nullptr, "the lens model");
  // A choice's number is the model's index in lens_model_rows. set turns the index back into a
  // model and get searches for it, so a model added to those rows gets its option value and its
  // help line without a change here.
  row->choices = [] {
    std::vector<OptionChoice> choices;
    for (std::int32_t m = 0; m < lens_model_count(); ++m) {
      choices.push_back({lens_model_rows()[m].name, static_cast<double>(m)});
    }
    return choices;
  };
  row->more_lines = [] {
    std::vector<std::string> lines;
    for (std::int32_t m = 0; m < lens_model_count(); ++m) {
      lines.push_back(std::string(lens_model_rows()[m].name) + ": " + lens_model_rows()[m].summary);
    }
    return lines;
  };
  row->set = [](RenderOptions& o, double v) {
    o.lens.model = lens_model_rows()[static_cast<std::int32_t>(v)].model;
  };
  row->get = [](const RenderOptions& o) -> double {
    for (std::int32_t m = 0; m < lens_model_count(); ++m) {
      if (lens_model_rows()[m].model == o.lens.model) return m;
    }
    return 0;
  };

  row = &add("--distance", K::Real, G::Picture, "D",
             "schwarzschild: the observer's distance from the hole,\n"
             "in Schwarzschild radii, {range}");
  row->noun = "Schwarzschild radii";
  row->minimum = edge(kMinDistance, true);
  row->maximum = edge(kMaxDistance, true);
  row->set = [](RenderOptions& o, double v) { o.lens.distance = static_cast<float>(v); };
  row->get = [](const RenderOptions& o) -> double { return o.lens.distance; };

  row = &add("--height", K::Whole, G::Picture, "H", "output height in pixels");
  row->minimum = edge(1, true);
  // Being in this range is not enough: output_height_fits then tests the sample count itself and
  // can still refuse the height.
  row->maximum = edge(kMaxSampleCount / 4, true);
  row->fits = output_height_fits;
  row->fits_text = " whose picture fits";
  row->default_text = "480; a clip's own height";
  row->set = [](RenderOptions& o, double v) {
    o.lens.output_height = static_cast<std::int32_t>(v);
    // Tells a typed 480 from the default 480: a clip keeps its own height unless this is set.
    o.height_given = true;
  };
  row->get = [](const RenderOptions& o) -> double { return o.lens.output_height; };

  row = &add("--aspect", K::Choice, G::Picture, nullptr,
             "the output's shape: 4 : 3, or the source's own");
  row->choices = [] { return std::vector<OptionChoice>{{"source", 1}, {"4:3", 0}}; };
  row->set = [](RenderOptions& o, double v) { o.aspect_source = v != 0; };
  // Must give the same numbers as the choices above, because default_of finds the default's text
  // by comparing them.
  row->get = [](const RenderOptions& o) -> double { return o.aspect_source ? 1 : 0; };

  row = &add("--threads", K::Whole, G::Picture, "N", "threads that compute the picture");
  row->minimum = edge(1, true);
  row->maximum = edge(kMaxThreads, true);
  row->default_text = "all hardware threads";  // what 0 stands for
  row->set = [](RenderOptions& o, double v) { o.threads = static_cast<int>(v); };
  row->get = [](const RenderOptions& o) -> double { return o.threads; };

  row = &add("--supersample", K::Whole, G::Picture, "N",
             "each pixel the mean of N x N samples, {range}");
  row->minimum = edge(1, true);
  row->maximum = edge(kMaxSamplesPerSide, true);
  row->set = [](RenderOptions& o, double v) { o.samples_per_side = static_cast<std::int32_t>(v); };
  row->get = [](const RenderOptions& o) -> double { return o.samples_per_side; };

  row = &add("--quiet", K::Flag, G::Picture, nullptr, "no progress bar and no summary line");
  row->set = [](RenderOptions& o, double) { o.quiet = true; };

  row = &add("--help", K::Help, G::Picture, nullptr, "this text");
  row->alias = "-h";

  row = &add("--animation", K::Flag, G::Mode, nullptr,
             "write a movie instead of a still, with the movie options");
  row->set = [](RenderOptions& o, double) { o.animation = true; };

  row = &add("--fps", K::Choice, G::Movie, nullptr,
             "frames a second; a clip's frames keep their own\ntimes unless it is given");
  row->choices = [] { return std::vector<OptionChoice>{{"15", 15}, {"30", 30}}; };
  row->set = [](RenderOptions& o, double v) {
    o.movie.frames_per_second = static_cast<std::int32_t>(v);
    // Set even when the typed rate equals the default, since a clip's frames then give up their
    // own times.
    o.fps_given = true;
  };
  row->get = [](const RenderOptions& o) -> double { return o.movie.frames_per_second; };

  row = &add("--duration", K::Real, G::Movie, "S", "seconds, {range}");
  row->noun = "seconds";
  row->minimum = edge(0.0, false);
  row->maximum = edge(kMaxDuration, true);
  row->set = [](RenderOptions& o, double v) {
    o.lens.duration_seconds = static_cast<float>(v);
    o.duration_given = true;
  };
  row->get = [](const RenderOptions& o) -> double { return o.lens.duration_seconds; };

  row = &add("--codec", K::Text, G::Movie, "NAME",
             "a codec of --codec list that the container takes;\nby default");
  // A Text row has no set: apply_text checks the value, stores it and writes its own error.
  row->apply_text = apply_codec;
  // These lines complete the help, which breaks off at "by default", with one line for each
  // container.
  row->more_lines = default_codec_lines;

  row = &add("--quality", K::Whole, G::Movie, "Q", "{range}, for codecs with a quality setting");
  row->minimum = edge(0, true);
  row->maximum = edge(100, true);
  // Names the codec property that the option depends on. apply_option does not look at it, so the
  // value is accepted here whatever the codec.
  row->codec_setting = &MovieCodec::has_quality;
  row->codec_setting_name = "quality setting";
  // The option gives percent; the encoders take 0..10000.
  row->set = [](RenderOptions& o, double v) {
    // 75 is stored as 7500, and get divides by 100 so that the help shows percent again.
    o.movie.quality = static_cast<std::uint32_t>(v) * 100;
    o.movie.quality_given = true;
  };
  row->get = [](const RenderOptions& o) -> double { return o.movie.quality / 100; };

  row = &add("--key-frame-every", K::Whole, G::Movie, "N",
             "a key frame every N frames, for codecs with key frames");
  row->minimum = edge(1, true);
  row->maximum = edge(kMaxKeyFrameInterval, true);
  row->default_text = "";  // the encoder's own choice
  row->codec_setting = &MovieCodec::has_key_frames;
  row->codec_setting_name = "key frames to set";
  row->set = [](RenderOptions& o, double v) {
    o.movie.key_frame_every = static_cast<std::uint32_t>(v);
  };

  row = &add("--data-rate", K::Whole, G::Movie, "KBPS",
             "aim at KBPS kilobytes a second, for codecs with a data rate");
  row->noun = "KB/sec";
  row->minimum = edge(1, true);
  row->maximum = edge(kMaxDataRate, true);
  row->default_text = "";  // none asked
  row->codec_setting = &MovieCodec::has_data_rate;
  row->codec_setting_name = "data rate setting";
  row->set = [](RenderOptions& o, double v) {
    o.movie.data_rate_kbps = static_cast<std::uint32_t>(v);
  };

  // The text is put together at run time and handed to add as a pointer, so the string is static
  // to last as long as the rows do.
  static const std::string animate_help = "NAME (" + lens_quantity_names(", ", ", ") +
                                          ") goes from FROM\n"
                                          "at the first frame to TO at the last; repeats; the "
                                          "others\n"
                                          "keep their option values, alpha too";
  row = &add("--animate", K::Text, G::Movie, "NAME=FROM:TO", animate_help.c_str());
  row->apply_text = apply_animate;

  row = &add("--ease", K::Choice, G::Movie, nullptr,
             "even steps (the default) or a smoothstep for --animate");
  row->choices = [] {
    return std::vector<OptionChoice>{{"even", static_cast<double>(Easing::Even)},
                                     {"smooth", static_cast<double>(Easing::Smooth)}};
  };
  // The help names the default itself, so nothing is added in brackets.
  row->default_text = "";
  row->set = [](RenderOptions& o, double v) { o.movie.motion.set_easing(static_cast<Easing>(v)); };

  row = &add("--no-audio", K::Flag, G::Movie, nullptr, "a clip's movie without its sound");
  row->set = [](RenderOptions& o, double) { o.no_audio = true; };
  return rows;
}

// A bound as people write it: 0, 3600, 0.5.
std::string bound_text(double value) {
  char text[32];
  // Whole values are printed in full, since the loop below would write 10000 as 1e+04. Under 1e15
  // they have at most 15 digits, which fits the buffer.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Takes one more digit at a time until the text reads back as the same double; 0.5 stops at the
  // first. 17 significant digits are enough for any finite double.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// A single-precision default, with a decimal point: 0.66, 1.0, 3.0.
std::string real_text(float value) {
  char text[32];
  // For 0.66 one digit gives 0.7, which reads back as another float, and two digits give 0.66,
  // which matches. Nine digits are enough for any finite float, so the last pass is taken even
  // with an exponent.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    // 20, not 2e+01: exponents only where the digits run out.
    if (std::strtof(text, nullptr) == value && (std::strchr(text, 'e') == nullptr || digits == 9)) {
      break;
    }
  }
  std::string result = text;
  // Turns 1 into 1.0 and 20 into 20.0. Text with an exponent is left alone, as ".0" after it would
  // not make a number.
  if (result.find_first_of(".e") == std::string::npos) result += ".0";
  return result;
}

// "above 0" and "at most 3600", joined by `joint`; "1 to 8" for whole numbers.
std::string range_text(const OptionRow& row, const char* joint) {
  // Uses both values without looking at their set marks, so a Whole row must have a minimum and a
  // maximum, both included.
  if (row.kind == ValueKind::Whole) {
    return bound_text(row.minimum.value) + " to " + bound_text(row.maximum.value);
  }
  // Stays empty when no bound is set, as for --alpha, and joint appears only between two bounds.
  // --duration gives "above 0, at most 3600" in the help and "above 0 and at most 3600" in an
  // error.
  std::string text;
  if (row.minimum.set) {
    text += (row.minimum.included ? "at least " : "above ") + bound_text(row.minimum.value);
  }
  if (row.maximum.set) {
    if (!text.empty()) text += joint;
    text += (row.maximum.included ? "at most " : "below ") + bound_text(row.maximum.value);
  }
  return text;
}

bool in_range(const OptionRow& row, double value) {
  // A bound that is not set lets any value pass on its side. At 0, --quality passes because its
  // minimum is included, while --duration fails because its minimum is not.
  if (row.minimum.set &&
      !(row.minimum.included ? value >= row.minimum.value : value > row.minimum.value)) {
    return false;
  }
  if (row.maximum.set &&
      !(row.maximum.included ? value <= row.maximum.value : value < row.maximum.value)) {
    return false;
  }
  return true;
}

// last_separator stands before the final item, so two choices use it alone: "15 or 30".
// option_label passes "|" for both and gets an even list.
std::string choices_text(const std::vector<OptionChoice>& choices, const char* separator,
                         const char* last_separator) {
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) text += i + 1 == choices.size() ? last_separator : separator;
    text += choices[i].text;
  }
  return text;
}

std::string default_of(const OptionRow& row) {
  // A default_text wins even when it is empty, which is how a row such as --data-rate keeps a
  // default out of its help. It also serves where the stored number would mislead, as the 0 of
  // --threads would.
  if (row.default_text) return row.default_text;
  if (!row.get) return "";
  const double value = row.get(RenderOptions{});
  switch (row.kind) {
    case ValueKind::Real: return real_text(static_cast<float>(value));
    case ValueKind::Whole: return bound_text(value);
    case ValueKind::Choice:
      for (const OptionChoice& choice : row.choices()) {
        if (choice.value == value) return choice.text;
      }
      // A default that matches no choice shows nothing in the help, and is not an error.
      return "";
    default: return "";
  }
}

}  // namespace

const std::vector<OptionRow>& render_option_rows() {
  // Built on the first call and not changed afterwards, so a pointer to a row, such as
  // find_option_row returns, stays valid while the program runs.
  static const std::vector<OptionRow> rows = make_rows();
  return rows;
}

const OptionRow* find_option_row(const std::string& name) {
  // Compares whole names, so a shortened option is not found, and --option=value has to be split
  // before the call. An unknown name gives null, which the caller must test.
  for (const OptionRow& row : render_option_rows()) {
    if (name == row.name || (row.alias && name == row.alias)) return &row;
  }
  return nullptr;
}

std::string option_label(const OptionRow& row) {
  // Gives "--fps 15|30", "--duration S" or, for a flag, the name alone. An alias is left out,
  // unlike in the manual page's label.
  std::string label = row.name;
  if (row.kind == ValueKind::Choice) {
    label += " " + choices_text(row.choices(), "|", "|");
  } else if (row.value_name) {
    label += std::string(" ") + row.value_name;
  }
  return label;
}

std::vector<std::string> option_help_lines(const OptionRow& row) {
  std::string help = row.help;
  const std::size_t range_at = help.find("{range}");
  // 7 is the length of "{range}". Only the first one is replaced, so a help text can hold just
  // one.
  if (range_at != std::string::npos) help.replace(range_at, 7, range_text(row, ", "));
  const std::string shown_default = default_of(row);
  // Added before the text is split, so the default ends the last help line and stays ahead of the
  // more_lines.
  if (!shown_default.empty()) help += " (" + shown_default + ")";
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(help.substr(start, end - start));
  }
  // The rest after the last newline, or the whole help where it has none, so the result holds at
  // least one line.
  lines.push_back(help.substr(start));
  // These have to stay last, one line for each of more_lines: the manual page counts them from the
  // end to cut them off.
  if (row.more_lines) {
    for (const std::string& line : row.more_lines()) lines.push_back("  " + line);
  }
  return lines;
}

// Stores through row.set or apply_text only once the value has passed, and otherwise returns false
// with the message in error. value must not be null, even for a flag, because it goes into `given`
// before the kind is looked at.
bool apply_option(const OptionRow& row, const char* value, RenderOptions& options,
                  std::string& error) {
  const std::string given = std::string(", not '") + value + "'";
  switch (row.kind) {
    // Nothing is stored for these two kinds; true does not mean that a flag's set has run.
    case ValueKind::Flag:
    case ValueKind::Help: return true;
    case ValueKind::Text: return row.apply_text(value, options, error);
    case ValueKind::Real: {
      float number = 0.0f;
      // The range is tested on the parsed float, so the number checked is the number stored.
      if (parse_float(value, number) && in_range(row, number)) {
        row.set(options, number);
        return true;
      }
      const std::string range = range_text(row, " and ");
      // "--duration 0" gives "--duration needs seconds above 0 and at most 3600, not '0'". For
      // --alpha, which has no bounds, the range and its leading space drop out.
      error = std::string(row.name) + " needs " + (row.noun ? row.noun : "a finite number") +
              (range.empty() ? "" : " " + range) + given;
      return false;
    }
    case ValueKind::Whole: {
      long number = 0;
      // The order matters: fits casts to 32 bits, so it is asked only about a number already in
      // range.
      if (parse_whole(value, number) && in_range(row, static_cast<double>(number)) &&
          (!row.fits || row.fits(static_cast<double>(number)))) {
        row.set(options, static_cast<double>(number));
        return true;
      }
      // A noun takes the place of "a whole number": for --data-rate the message begins
      // "--data-rate needs KB/sec from 1 to 1000000".
      error = std::string(row.name) + " needs " + (row.noun ? row.noun : "a whole number") +
              " from " + range_text(row, "") + row.fits_text + given;
      return false;
    }
    case ValueKind::Choice: {
      const std::vector<OptionChoice> choices = row.choices();
      for (const OptionChoice& choice : choices) {
        // The text must match exactly, capitals included. For --fps "030" is refused, although it
        // is the same number as 30.
        if (std::strcmp(value, choice.text) == 0) {
          row.set(options, choice.value);
          return true;
        }
      }
      error = std::string(row.name) + " is " + choices_text(choices, ", ", " or ") + given;
      return false;
    }
  }
  // Reached only by a kind that has no case above.
  return false;
}

}  // namespace vastrel::cli
