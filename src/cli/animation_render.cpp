#include "cli/animation_render.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/interruption.h"
#include "cli/clip_render.h"
#include "cli/progress_bar.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "lens/frame_buffers.h"
#include "lens/frame_renderer.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"
#include "movie/encoder_settings.h"
#include "movie/movie_formats.h"
#include "movie/movie_writer.h"

namespace vastrel::cli {

void choose_avi_codec(const AnimationOptions& movie, AviWriter& writer) {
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

MovieSettings movie_settings_for(const AnimationOptions& movie,
                                 const MovieContainerInfo& container) {
  MovieSettings settings;
  settings.container = &container;
  settings.codec = find_movie_codec(movie.codec);
  settings.frames_per_second = movie.frames_per_second;
  settings.quality = movie.quality;
  settings.quality_given = movie.quality_given;
  settings.key_frame_every = movie.key_frame_every;
  settings.data_rate_kbps = movie.data_rate_kbps;
  return settings;
}

std::string left_after_failure(bool replaces, const MovieWriter& writer,
                               const MovieContainerInfo& container) {
  if (replaces) return "is unchanged";
  if (!writer.removed()) {
    return "holds " + std::to_string(writer.frames_in_file()) + " whole frames";
  }
  if (writer.frames_written() > 0 && !container.plays_cut_short) {
    return std::string("was removed: a ") + container.extension + " movie cut short plays nowhere";
  }
  return "was removed: no frame reached it";
}

std::int32_t tallest_readable_height(std::int32_t height) {
  std::int32_t low = 1, high = height;  // low is readable, high is not
  while (high - low > 1) {
    const std::int32_t middle = low + (high - low) / 2;
    (avifile::frame_size_readable(output_width_for(middle), middle) ? low : high) = middle;
  }
  return low;
}

std::string reason_of(const AviWriter& writer) {
  const int reason = writer.failure_reason();
  return reason != 0 ? std::string(": ") + std::strerror(reason) : std::string();
}

namespace {

// What both kinds of movie share: the buffers, the renderer, the frame
// count, the lens of each frame and the progress bar.
class AnimationRun {
 public:
  AnimationRun(const RasterImage& source, const RenderOptions& options)
      : source_(source),
        options_(options),
        lens_(options.lens),
        renderer_(options.threads),
        show_bar_(!options.quiet && isatty(fileno(stderr))),
        bar_(stderr, show_bar_) {}

  // Clears the buffers: every pass starts from a black accumulation.
  bool allocate() {
    return buffers_.allocate(output_width_of(options_, lens_.output_height, source_.width(),
                                             source_.height()),
                             lens_.output_height);
  }
  RasterImage& output() { return buffers_.output(); }
  std::int32_t frame_count() const {
    return animation_frame_count(frames_per_second_, lens_.duration_seconds);
  }
  bool show_bar() const { return show_bar_; }
  std::int32_t current() const { return current_; }
  void finish_bar() { bar_.finish(); }
  void set_frames_per_second(std::int32_t fps) { frames_per_second_ = fps; }

  // One pass over the frames. The progress bar counts `passes` passes;
  // this is pass `pass` (0 first).
  AnimationEnd run(FunctionRef<bool(const RasterImage&)> finish_frame, int pass = 0,
                   int passes = 1) {
    const std::int32_t count = frame_count();
    const auto start_frame = [&](std::int32_t n, std::int32_t frames) {
      current_ = n;
      bar_.update(pass * frames + n - 1, passes * frames);
    };
    const auto before_row = [](std::int32_t) {};
    const LensMotion& motion = options_.movie.motion;
    const auto lens_of_frame = [&](std::int32_t n) {
      return motion.empty() ? growing_lens(n, lens_, frames_per_second_)
                            : motion.frame_lens(n, count, lens_);
    };
    return run_animation_frames(source_, lens_, frames_per_second_, count,
                                /*accumulation=*/nullptr, buffers_.output(),
                                {start_frame, before_row, finish_frame}, renderer_,
                                FrameSource{lens_of_frame, options_.samples_per_side});
  }

 private:
  const RasterImage& source_;
  const RenderOptions& options_;
  LensParameters lens_;
  std::int32_t frames_per_second_ = 30;
  // Cleared once for each pass: a pixel whose source point leaves the
  // picture keeps its colour from the frame before.
  FrameBuffers buffers_;
  FrameRenderer renderer_;
  bool show_bar_;
  ProgressBar bar_;
  std::int32_t current_ = 0;
};

int report_memory(const AnimationRun& run, const RenderOptions& options, bool replaces) {
  std::fprintf(stderr, "%svastrel-render: not enough memory for frame %d of %d; %s %s\n",
               run.show_bar() ? "\n" : "", run.current(), run.frame_count(), options.output.c_str(),
               replaces ? "is unchanged" : "holds the frames before it");
  return 1;
}

// AVI: through the movie writer, as the program's own movies.
int render_avi(AnimationRun& run, const RenderOptions& options, bool replaces) {
  AviWriter writer;
  writer.frames_per_second = options.movie.frames_per_second;
  run.set_frames_per_second(writer.frames_per_second);
  choose_avi_codec(options.movie, writer);
  // From before the file is made, a signal ends the program after the frame
  // under way, once the movie is finished (a new one) or abandoned (one that
  // would replace a file): a movie made just before the signal would stay
  // behind empty.
  DeferredInterruption defer;
  if (!writer.open(options.output.c_str(), run.output())) {
    if (interruption_requested()) end_after_interruption();
    std::fprintf(stderr, "vastrel-render: could not start the movie %s%s\n", options.output.c_str(),
                 reason_of(writer).c_str());
    return 1;
  }
  const std::int32_t frame_count = run.frame_count();
  const AnimationEnd end =
      run.run([&writer](const RasterImage& frame) { return writer.write_frame(frame.buffer()); });
  const std::int32_t written = writer.frame_index;
  const bool finished = writer.close();
  // What reached the file: an encoder may still have held some of the
  // frames handed to it when the file failed.
  const long long in_file = writer.frames_in_file();
  const char* line_start = run.show_bar() ? "\n" : "";
  // Interrupted before or during the last frame, or while the movie was
  // closed: the AVI service then gave up a replacement.
  if (interruption_requested()) {
    if (replaces) {
      std::fprintf(stderr, "%svastrel-render: interrupted; %s is unchanged\n", line_start,
                   options.output.c_str());
    } else {
      std::fprintf(stderr, "%svastrel-render: interrupted; %s holds %lld frames\n", line_start,
                   options.output.c_str(), in_file);
    }
    end_after_interruption();
  }
  if (end == AnimationEnd::OutOfMemory) return report_memory(run, options, replaces);
  if (end == AnimationEnd::Stopped) {
    const std::string reason = reason_of(writer);
    if (replaces) {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written%s; %s is unchanged\n",
                   line_start, run.current(), frame_count, reason.c_str(), options.output.c_str());
    } else if (in_file == 0) {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written%s; no frame reached %s, "
                   "which was removed\n",
                   line_start, run.current(), frame_count, reason.c_str(), options.output.c_str());
    } else if (in_file == written) {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written%s; %s holds the %lld "
                   "before it\n",
                   line_start, run.current(), frame_count, reason.c_str(), options.output.c_str(),
                   in_file);
    } else {
      std::fprintf(stderr,
                   "%svastrel-render: frame %d of %d could not be written%s; %s holds %lld "
                   "whole frames (the encoder still held the others)\n",
                   line_start, run.current(), frame_count, reason.c_str(), options.output.c_str(),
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
  run.finish_bar();
  if (!options.quiet) {
    std::fprintf(stderr, "vastrel-render: wrote %s (%d frames at %d a second, %d x %d, %s)\n",
                 options.output.c_str(), written, writer.frames_per_second, run.output().width(),
                 run.output().height(), options.movie.codec.c_str());
  }
  return 0;
}

// The other containers: through MovieWriter. GIF renders its frames twice,
// once to make the palette and once to write them.
int render_shareable(AnimationRun& run, const RenderOptions& options, bool replaces) {
  const MovieContainerInfo& container = movie_container_for(options.output);
  const MovieSettings settings = movie_settings_for(options.movie, container);
  run.set_frames_per_second(settings.frames_per_second);
  const RasterImage& output = run.output();
  MovieWriter writer;
  // From before the file is made, a signal ends the program after the frame
  // under way: a new movie is finished with the frames it has, one that
  // would replace a file is abandoned.
  DeferredInterruption defer;
  if (!writer.open(options.output.c_str(), settings, output.width(), output.height())) {
    if (interruption_requested()) end_after_interruption();
    std::fprintf(stderr, "vastrel-render: could not start the movie %s: %s\n",
                 options.output.c_str(), writer.error().c_str());
    return 1;
  }
  const std::int32_t frame_count = run.frame_count();
  const bool show_bar = run.show_bar();
  // What a failed movie left at OUTPUT, once it is closed.
  const auto left = [&] { return left_after_failure(replaces, writer, container); };
  const int passes = writer.needs_analysis() ? 2 : 1;
  const auto report_interruption = [&](bool kept) {
    std::fprintf(stderr, "%svastrel-render: interrupted; %s %s\n", show_bar ? "\n" : "",
                 options.output.c_str(), kept ? "holds the frames before it" : left().c_str());
    end_after_interruption();
  };
  const auto interrupted = [&]() {
    const bool kept = !replaces && writer.close();
    if (replaces) writer.abandon();
    report_interruption(kept);
  };
  if (passes == 2) {
    const AnimationEnd end = run.run(
        [&writer](const RasterImage& frame) { return writer.analyse_frame(frame.buffer()); }, 0, 2);
    if (end == AnimationEnd::Interrupted) interrupted();
    if (end == AnimationEnd::OutOfMemory) return report_memory(run, options, replaces);
    if (end == AnimationEnd::Stopped || !writer.end_analysis()) {
      writer.close();
      std::fprintf(stderr, "%svastrel-render: %s; %s %s\n", show_bar ? "\n" : "",
                   writer.error().c_str(), options.output.c_str(), left().c_str());
      return 1;
    }
    if (!run.allocate()) return report_memory(run, options, replaces);
  }
  const AnimationEnd end =
      run.run([&writer](const RasterImage& frame) { return writer.write_frame(frame.buffer()); },
              passes - 1, passes);
  if (end == AnimationEnd::Interrupted) interrupted();
  if (end == AnimationEnd::OutOfMemory) {
    writer.close();
    return report_memory(run, options, replaces);
  }
  if (end == AnimationEnd::Stopped) {
    const std::string reason = writer.error();
    writer.close();
    std::fprintf(stderr, "%svastrel-render: frame %d of %d could not be written (%s); %s %s\n",
                 show_bar ? "\n" : "", run.current(), frame_count, reason.c_str(),
                 options.output.c_str(), left().c_str());
    return 1;
  }
  const std::int32_t written = writer.frames_written();
  const bool closed = writer.close();
  // A signal while the movie was closed: the writer gave up a replacement.
  if (interruption_requested()) report_interruption(!replaces && closed);
  if (!closed) {
    std::fprintf(stderr, "%svastrel-render: %s; %s %s\n", show_bar ? "\n" : "",
                 writer.error().c_str(), options.output.c_str(), left().c_str());
    return 1;
  }
  run.finish_bar();
  if (!options.quiet) {
    const bool padded =
        writer.movie_width() != output.width() || writer.movie_height() != output.height();
    std::fprintf(stderr, "vastrel-render: wrote %s (%d frames at %d a second, %d x %d%s, %s)\n",
                 options.output.c_str(), written, settings.frames_per_second, writer.movie_width(),
                 writer.movie_height(),
                 padded ? ", the last column or row repeated to an even size" : "",
                 options.movie.codec.c_str());
  }
  return 0;
}

}  // namespace

void print_codecs(std::FILE* stream) {
  for (const MovieCodec& codec : movie_codecs()) {
    std::string settings;
    const auto add = [&](bool has, const char* option) {
      if (has) settings += settings.empty() ? option : std::string(", ") + option;
    };
    add(codec.has_quality, "--quality");
    add(codec.has_key_frames, "--key-frame-every");
    add(codec.has_data_rate, "--data-rate");
    std::string containers;
    for (const MovieContainerInfo& container : movie_containers()) {
      if (!container_takes(container, codec.name)) continue;
      containers += containers.empty() ? "" : " ";
      containers += container.extension;
    }
    std::fprintf(stream, "%-8s %-42s %s; in %s%s\n", codec.name, codec.title,
                 codec.lossless ? "lossless" : "lossy", containers.c_str(),
                 settings.empty() ? "" : ("; " + settings).c_str());
  }
  std::fputs("Each container's default: ", stream);
  bool first = true;
  for (const MovieContainerInfo& container : movie_containers()) {
    std::fprintf(stream, "%s%s %s", first ? "" : ", ", container.extension,
                 container.default_codec);
    first = false;
  }
  std::fputs(" (AVI also for any other name).\n", stream);
}

int render_animation(const RasterImage& source, const RenderOptions& options) {
  // Opening the movie empties its file: never the picture it is made from.
  std::error_code ignored;
  if (std::filesystem::equivalent(options.source, options.output, ignored)) {
    std::fprintf(stderr, "vastrel-render: %s is the source picture; the movie needs another name\n",
                 options.output.c_str());
    return 1;
  }
  // --threads counts every thread of the job: the colour conversion uses
  // them too, the encoder at most four of them.
  movie_encoding::set_movie_threads(options.threads);
  const std::int32_t height = options.lens.output_height;
  const std::int32_t width = output_width_of(options, height, source.width(), source.height());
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
  AnimationRun run(source, options);
  if (!run.allocate()) {
    std::fprintf(stderr,
                 "vastrel-render: memory ran out: a picture %d pixels high asked for %.1f MiB\n",
                 height, static_cast<double>(samples) / (1 << 20));
    return 1;
  }
  // A movie that fails keeps an existing file as it was; a new one keeps the
  // frames written before the failure.
  const bool replaces = std::filesystem::is_regular_file(options.output, ignored);
  if (movie_container_for(options.output).container == MovieContainer::Avi) {
    return render_avi(run, options, replaces);
  }
  return render_shareable(run, options, replaces);
}

}  // namespace vastrel::cli
