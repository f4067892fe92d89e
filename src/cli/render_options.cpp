#include "cli/render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/raster_image.h"
#include "lens/deflection.h"

namespace vastrel::cli {
namespace {

// Heights whose 4 : 3 picture, three channels, fits the data model.
bool output_height_fits(long height) {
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
  if (end == text || *end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool parse_height(const char* text, std::int32_t& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || !output_height_fits(parsed)) return false;
  value = static_cast<std::int32_t>(parsed);
  return true;
}

// One row per option that takes a value. `apply` returns false, with the
// reason in `error`, when the value is not acceptable.
struct ValueOption {
  const char* name;
  bool (*apply)(const char* value, RenderOptions& options, std::string& error);
};

bool apply_float(const char* name, const char* value, float& field, std::string& error) {
  if (parse_float(value, field)) return true;
  error = std::string(name) + " needs a finite number, not '" + value + "'";
  return false;
}

const ValueOption kValueOptions[] = {
    {"--alpha",
     [](const char* value, RenderOptions& o, std::string& error) {
       return apply_float("--alpha", value, o.lens.alpha, error);
     }},
    {"--magnification",
     [](const char* value, RenderOptions& o, std::string& error) {
       if (!apply_float("--magnification", value, o.lens.magnification, error)) return false;
       if (o.lens.magnification > 0.0f) return true;
       error = std::string("--magnification must be above 0, not '") + value + "'";
       return false;
     }},
    {"--bh-x",
     [](const char* value, RenderOptions& o, std::string& error) {
       return apply_float("--bh-x", value, o.lens.bh_x, error);
     }},
    {"--bh-y",
     [](const char* value, RenderOptions& o, std::string& error) {
       return apply_float("--bh-y", value, o.lens.bh_y, error);
     }},
    {"--height",
     [](const char* value, RenderOptions& o, std::string& error) {
       if (parse_height(value, o.lens.output_height)) return true;
       error = std::string("--height needs a whole number from 1 to ") +
               std::to_string(kMaxSampleCount / 4) + " whose picture fits, not '" + value + "'";
       return false;
     }},
};

}  // namespace

std::string render_usage(const char* program) {
  return std::string("usage: ") + program +
         " [options] SOURCE OUTPUT\n"
         "Renders SOURCE (.bmp, .psd, .jpg/.JPG, .png) through the black-hole lens as one\n"
         "still picture and writes OUTPUT (.bmp, .jpg, .png, or their capital forms).\n"
         "The picture is 4 : 3, width = 4 x height / 3.\n"
         "\n"
         "options:\n"
         "  --alpha A          lens strength, Einstein radius in picture heights (0.2)\n"
         "  --magnification M  magnification, above 0 (1.0)\n"
         "  --bh-x X           lens centre, horizontal, in picture heights (0.66)\n"
         "  --bh-y Y           lens centre, vertical, from the bottom (0.5)\n"
         "  --height H         output height in pixels (480)\n"
         "  --quiet            no progress bar and no summary line\n"
         "  --help             this text\n"
         "Values may also be given as --option=value.\n";
}

ParseOutcome parse_render_options(int argc, char** argv, RenderOptions& options,
                                  std::string& error) {
  std::string positional[2];
  int positional_count = 0;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!options_ended && std::strcmp(argument, "--") == 0) {
      options_ended = true;
      continue;
    }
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
      value = argv[++i];
    } else {
      error = name + " needs a value";
      return ParseOutcome::Usage;
    }
    if (!option->apply(value, options, error)) return ParseOutcome::Usage;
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
