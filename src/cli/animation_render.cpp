#include "cli/animation_render.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/interruption.h"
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

// ": No space left on device", or nothing when the writer has no reason.
std::string reason_of(const AviWriter& writer) {
  const int reason = writer.failure_reason();
  return reason != 0 ? std::string(": ") + std::strerror(reason) : std::string();
}

// The tallest output whose movie players still read (the width follows
// from the height).
std::int32_t tallest_readable_height(std::int32_t height) {
  std::int32_t low = 1, high = height;  // low is readable, high is not
  while (high - low > 1) {
    const std::int32_t middle = low + (high - low) / 2;
    (avifile::frame_size_readable(output_width_for(middle), middle) ? low : high) = middle;
  }
  return low;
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
  // Refused before anything is made: such a file would play nowhere.
  if (!avifile::frame_size_readable(width, height)) {
    std::fprintf(stderr,
                 "vastrel-render: a movie of %d x %d pixels is larger than players read; "
                 "--height %d is the most\n",
                 width, height, tallest_readable_height(height));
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
    std::fprintf(stderr, "vastrel-render: could not start the movie %s%s\n",
                 options.output.c_str(), reason_of(writer).c_str());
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
  // A signal now ends the program after the frame under way, once the movie
  // is finished (a new one) or abandoned (one that would replace a file).
  DeferredInterruption defer;
  const AnimationEnd end =
      run_animation_frames(source, lens, writer.frames_per_second, frame_count,
                           buffers.accumulation(), output,
                           {start_frame, before_row, finish_frame}, renderer);
  const std::int32_t written = writer.frame_index;
  const bool finished = writer.close();
  // What reached the file: an encoder may still have held some of the
  // frames handed to it when the file failed.
  const long long in_file = writer.frames_in_file();
  const char* line_start = show_bar ? "\n" : "";
  if (end == AnimationEnd::Interrupted) {
    if (replaces) {
      std::fprintf(stderr, "%svastrel-render: interrupted; %s is unchanged\n", line_start,
                   options.output.c_str());
    } else {
      std::fprintf(stderr, "%svastrel-render: interrupted; %s holds %lld frames\n", line_start,
                   options.output.c_str(), in_file);
    }
    end_after_interruption();
  }
  if (end == AnimationEnd::OutOfMemory) {
    std::fprintf(stderr, "%svastrel-render: not enough memory for frame %d of %d; %s %s\n",
                 line_start, current, frame_count, options.output.c_str(),
                 replaces ? "is unchanged" : "holds the frames before it");
    return 1;
  }
  if (end == AnimationEnd::Stopped) {
    const std::string reason = reason_of(writer);
    if (replaces) {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written%s; %s is unchanged\n",
                   line_start, current, frame_count, reason.c_str(), options.output.c_str());
    } else if (in_file == written) {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written%s; %s holds the %lld "
                   "before it\n",
                   line_start, current, frame_count, reason.c_str(), options.output.c_str(),
                   in_file);
    } else {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written%s; %s holds %lld "
                   "whole frames (the encoder still held the others)\n",
                   line_start, current, frame_count, reason.c_str(), options.output.c_str(),
                   in_file);
    }
    return 1;
  }
  if (!finished) {
    std::fprintf(stderr, "%svastrel-render: the end of the movie could not be written%s; %s %s\n",
                 line_start, reason_of(writer).c_str(), options.output.c_str(),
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
