#include "cli/animation_render.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "cli/progress_bar.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "lens/frame_buffers.h"
#include "lens/frame_renderer.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"

namespace vastrel::cli {
namespace {

// The compression options the dialog would have left for these settings.
void choose_codec(const AnimationOptions& movie, AviWriter& writer) {
  const avifile::Compressor* codec = avifile::find_compressor_by_name(movie.codec);
  ws::CompressionDialogValues values;
  values.fourcc = codec ? codec->fourcc : 0;
  values.quality = movie.quality;
  values.key_frames_chosen = movie.key_frame_every > 0;
  values.key_frame_every = movie.key_frame_every;
  values.data_rate_chosen = movie.data_rate_kbps > 0;
  values.bytes_per_second = movie.data_rate_kbps * 1024u;
  avifile::options_from_dialog_values(values, true, &writer.compress_options);
  writer.options_chosen = true;
}

}  // namespace

void print_codecs(std::FILE* stream) {
  for (const avifile::Compressor& codec : avifile::available_compressors()) {
    std::string settings;
    const auto add = [&](bool has, const char* option) {
      if (has) settings += settings.empty() ? option : std::string(", ") + option;
    };
    add(codec.has_quality, "--quality");
    add(codec.has_key_frames, "--key-frame-every");
    add(codec.has_data_rate, "--data-rate");
    std::fprintf(stream, "%-8s %-30s %s%s\n", codec.short_name, codec.title,
                 codec.lossless ? "lossless" : "lossy",
                 settings.empty() ? "" : ("; " + settings).c_str());
  }
}

int render_animation(const RasterImage& source, const RenderOptions& options) {
  // Opening the movie empties its file: never the picture it is made from.
  std::error_code ignored;
  if (std::filesystem::equivalent(options.source, options.output, ignored)) {
    std::fprintf(stderr, "vastrel-render: %s is the source picture; the movie needs another name\n",
                 options.output.c_str());
    return 1;
  }
  LensParameters lens = options.lens;
  const std::int32_t height = lens.output_height;
  const std::int32_t width = output_width_for(height);
  std::int32_t samples = 0;
  if (!checked_sample_count(width, height, 3, &samples)) {
    std::fprintf(stderr, "vastrel-render: a picture %d pixels high does not fit\n", height);
    return 1;
  }
  // Cleared once for the whole animation: a pixel whose source point leaves
  // the picture keeps its colour from the frame before.
  FrameBuffers buffers;
  if (!buffers.allocate(width, height)) {
    std::fprintf(stderr, "vastrel-render: not enough memory for a picture %d pixels high\n",
                 height);
    return 1;
  }
  RasterImage& output = buffers.output();

  // A movie that fails keeps an existing file as it was; a new one keeps the
  // frames written before the failure.
  const bool replaces = std::filesystem::is_regular_file(options.output, ignored);
  AviWriter writer;
  writer.frames_per_second = options.movie.frames_per_second;
  choose_codec(options.movie, writer);
  if (!writer.open(options.output.c_str(), output)) {
    std::fprintf(stderr, "vastrel-render: could not start the movie %s\n", options.output.c_str());
    return 1;
  }

  const std::int32_t frame_count =
      animation_frame_count(writer.frames_per_second, lens.duration_seconds);
  const bool show_bar = !options.quiet && isatty(fileno(stderr));
  ProgressBar bar(stderr, show_bar);
  std::int32_t current = 0;
  const auto start_frame = [&](std::int32_t n, std::int32_t count) {
    current = n;
    bar.update(n - 1, count);
  };
  const auto before_row = [](std::int32_t) {};
  const auto finish_frame = [&writer](const RasterImage& frame) {
    return writer.write_frame(frame.buffer());
  };
  FrameRenderer renderer(options.threads);
  const AnimationEnd end =
      run_animation_frames(source, lens, writer.frames_per_second, frame_count,
                           buffers.accumulation(), output,
                           {start_frame, before_row, finish_frame}, renderer);
  const std::int32_t written = writer.frame_index;
  const bool finished = writer.close();
  if (end == AnimationEnd::OutOfMemory) {
    std::fprintf(stderr, "%svastrel-render: not enough memory for frame %d of %d; %s %s\n",
                 show_bar ? "\n" : "", current, frame_count, options.output.c_str(),
                 replaces ? "is unchanged" : "holds the frames before it");
    return 1;
  }
  if (end == AnimationEnd::Stopped) {
    if (replaces) {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written; %s is unchanged\n",
                   show_bar ? "\n" : "", current, frame_count, options.output.c_str());
    } else {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written; %s holds the %d "
                   "before it\n",
                   show_bar ? "\n" : "", current, frame_count, options.output.c_str(), written);
    }
    return 1;
  }
  if (!finished) {
    std::fprintf(stderr, "%svastrel-render: the end of the movie could not be written; %s %s\n",
                 show_bar ? "\n" : "", options.output.c_str(),
                 replaces ? "is unchanged" : "is incomplete");
    return 1;
  }
  bar.finish();
  if (!options.quiet) {
    std::fprintf(stderr, "vastrel-render: wrote %s (%d frames at %d a second, %d x %d, %s)\n",
                 options.output.c_str(), written, writer.frames_per_second, width, height,
                 options.movie.codec.c_str());
  }
  return 0;
}

}  // namespace vastrel::cli
