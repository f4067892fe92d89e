// vastrel-render: renders one still picture, or with --animation a movie,
// through the lens from the command line, with the program's loading and
// saving rules but no dialogs.

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/interruption.h"
#include "cli/animation_render.h"
#include "cli/clip_render.h"
#include "cli/progress_bar.h"
#include "cli/render_options.h"
#include "cli/still_render.h"
#include "formats/picture_files.h"
#include "formats/png.h"
#include "window/headless/headless_window_system.h"

namespace {

constexpr int kFailure = 1;
constexpr int kWrongUsage = 2;
// The load action's channel count.
constexpr int kSourceChannels = 3;

// Prints one line on standard error and hands back the failure status, so that a caller can end
// with `return fail(...)`.
int fail(const std::string& message) {
  std::fflush(stdout);  // the readers' own lines come first
  std::fprintf(stderr, "vastrel-render: %s\n", message.c_str());
  return kFailure;
}

int run(const vastrel::cli::RenderOptions& options) {
  using vastrel::LoadOutcome;
  using vastrel::SaveOutcome;
  const char* source_name = options.source.c_str();
  const char* output_name = options.output.c_str();
  // A clip (known by its content once opened) makes a movie.
  if (options.clip) return vastrel::cli::render_clip(options);
  // Checked first, so that a long render is not thrown away at the end.
  if (!options.animation && !vastrel::has_picture_writer(output_name)) {
    const std::vector<vastrel::ExtensionRow> writers = vastrel::writer_extensions();
    return fail("no writer for the extension of " + options.output + " (" +
                vastrel::cli::join_extensions(writers, " ", nullptr) + ", or " +
                vastrel::cli::join_alternatives(writers, " ") + ")");
  }

  // --threads bounds the PNG reader and writer too.
  vastrel::set_png_threads(options.threads);
  vastrel::RasterImage source;
  switch (vastrel::read_picture_file(source, source_name, kSourceChannels)) {
    case LoadOutcome::Loaded: break;
    case LoadOutcome::NotOpened:
      return fail("cannot open " + options.source + ": " + std::strerror(errno));
    case LoadOutcome::NoReader:
      return fail("no reader for the extension of " + options.source + " (" +
                  vastrel::cli::join_extensions(vastrel::reader_extensions(), " ", " ") + ")");
    case LoadOutcome::ReaderFailed: return fail("could not read the picture in " + options.source);
  }

  if (options.animation) return vastrel::cli::render_animation(source, options);

  vastrel::cli::ProgressBar bar(stderr, !options.quiet && isatty(fileno(stderr)));
  vastrel::FrameBuffers buffers;
  const std::int32_t width = vastrel::cli::output_width_of(options, options.lens.output_height,
                                                           source.width(), source.height());
  if (!vastrel::cli::render_still(source, options.lens, width, options.threads,
                                  options.samples_per_side, buffers,
                                  [&](std::int32_t row, std::int32_t rows) {
                                    bar.update(row, rows);
                                  })) {
    return fail("not enough memory for a picture " + std::to_string(options.lens.output_height) +
                " pixels high");
  }
  bar.finish();

  const vastrel::RasterImage& output = buffers.output();
  switch (vastrel::write_picture_file(output, output_name)) {
    case SaveOutcome::Written: break;
    case SaveOutcome::NoWriter: return fail("no writer for the extension of " + options.output);
    case SaveOutcome::NotOpened:
      return fail("cannot write " + options.output + ": " + std::strerror(errno));
    case SaveOutcome::WriterFailed:
    case SaveOutcome::NotCommitted: {
      const std::string reason = errno != 0 ? std::string(": ") + std::strerror(errno) : "";
      return fail("writing " + options.output + " failed" + reason +
                  "; any file there is unchanged");
    }
  }
  if (!options.quiet) {
    std::fprintf(stderr, "vastrel-render: wrote %s (%d x %d)\n", output_name, output.width(),
                 output.height());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Paths are split in the locale's multibyte encoding. The option values
  // are written with a decimal point whatever the locale's own separator.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  vastrel::ws::headless::install();
  // The PSD reader's and the BMP writer's notices are the readers' and
  // writers' diagnostics here.
  vastrel::ws::headless::print_notices_on(stdout);
  vastrel::install_interruption_handlers();
  vastrel::cli::RenderOptions options;
  std::string error;
  switch (vastrel::cli::parse_render_options(argc, argv, options, error)) {
    case vastrel::cli::ParseOutcome::Help:
      std::fputs(vastrel::cli::render_usage(argv[0]).c_str(), stdout);
      return 0;
    case vastrel::cli::ParseOutcome::Usage:
      std::fprintf(stderr, "vastrel-render: %s\n%s", error.c_str(),
                   vastrel::cli::render_usage(argv[0]).c_str());
      return kWrongUsage;
    case vastrel::cli::ParseOutcome::Run: break;
  }
  if (options.list_codecs) {
    vastrel::cli::print_codecs(stdout);
    return 0;
  }
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  }
}
