#include "app/render_job.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/picture_dialogs.h"
#include "app/program_state.h"
#include "app/progress_window.h"
#include "base/interruption.h"
#include "base/paths.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "lens/frame_buffers.h"
#include "lens/frame_renderer.h"
#include "lens/lens_motion.h"
#include "movie/avi_writer.h"
#include "movie/clip_reader.h"
#include "window/window_system.h"

namespace vastrel {
namespace {

// Shown one per update, in this order, at each tenth of a frame's rows.
constexpr const char* kProgressTexts[PictureProgress::kUpdates] = {
    "10%",
    "20%",
    "30%",
    "40%",
    "50% 頑張れ、半分だ",
    "60%",
    "70%",
    "80%",
    "90% もーちょい",
    "完成画像を転送中",
};

constexpr const char* kTroubleCaption = "こまりましたわ";

RenderJobWatcher watcher;

void report_frame(const RasterImage& frame, bool blue_first, const FrameLens& lens) {
  if (watcher.frame_computed) watcher.frame_computed(frame, blue_first, lens);
}

void report_frame_finished() {
  if (watcher.frame_finished) watcher.frame_finished();
}

// Tells the watcher of the job's start, and of its end on every way out,
// after the buffers declared after it are gone.
struct JobReport {
  JobReport() {
    if (watcher.job_started) watcher.job_started();
  }
  JobReport(const JobReport&) = delete;
  JobReport& operator=(const JobReport&) = delete;
  ~JobReport() {
    if (watcher.job_ended) watcher.job_ended();
  }
};

void show_movie_trouble(const char* text) {
  ws::message_box(ws::kNoWindow, text, kTroubleCaption, ws::MB_OK);
}

void refuse_output_size(std::int32_t width, std::int32_t height) {
  char text[160];
  std::snprintf(text, sizeof text, "出力画像サイズ %d × %d の画像は作れませんわ", width, height);
  ws::message_box(ws::kNoWindow, text, kTroubleCaption, ws::MB_OK);
}

// Chooses the movie file next to the source picture and opens the writer on
// it. False when the user cancelled or the movie could not be opened.
bool open_movie(const RasterImage& output) {
  replace_extension(source_path, "avi");
  PathBuffer movie_path;
  if (!choose_save_file(ws::kNoWindow, kMovieFilter, movie_path, "ファイル名を指定", source_path)) {
    return false;
  }
  if (!avi_writer.open(movie_path.c_str(), output)) {
    show_movie_trouble("aviファイルを開くのに失敗しましたわ");
    return false;
  }
  return true;
}

// The progress window's state after each frame, on standard output.
void print_progress_state() {
  std::printf("%d\n", progress_window.state);
  std::fflush(stdout);
}

void set_up_progress_window(bool animation, std::int32_t frame_count) {
  if (animation) {
    progress_window.bar_count = 2;
    progress_window.set_main_message("アニメーション製作中");
    progress_window.frame_bar_min = 0;
    progress_window.frame_bar_max = frame_count;
    progress_window.frame_bar_step = 1;
  } else {
    progress_window.bar_count = 1;
    progress_window.set_main_message("画像の歪み計算中");
  }
  progress_window.open();
  progress_window.reset_picture_bar();
}

}  // namespace

const char* PictureProgress::text_before_row(std::int32_t row) {
  if (row < next_row_ - 1 || updates_ >= kUpdates) return nullptr;
  next_row_ += rows_per_update_;
  return kProgressTexts[updates_++];
}

std::int64_t render_job_buffer_bytes() { return FrameBuffers::bytes_held(); }

void set_render_job_watcher(const RenderJobWatcher& new_watcher) { watcher = new_watcher; }

const RenderJobWatcher& render_job_watcher() { return watcher; }

namespace {

// The still: one frame, red-green-blue, offered in the save dialog.
bool render_still(FrameRenderer& renderer, FrameBuffers& buffers, PictureProgress& progress) {
  RasterImage& output = buffers.output();
  progress_window.bring_to_front();
  progress.restart();
  const auto before_row = [&progress](std::int32_t row) {
    if (const char* text = progress.text_before_row(row)) progress_window.step_picture(text);
  };
  if (!renderer.render_frame(source_image, /*accumulation=*/nullptr, output,
                             still_lens(lens_parameters), false, before_row)) {
    progress_window.close();
    refuse_output_size(output.width(), output.height());
    return false;
  }
  report_frame(output, false, still_lens(lens_parameters));
  report_frame_finished();
  // The proposal goes into source_path itself: sun.bmp proposes sun_n.bmp.
  // Whatever the save's outcome, the job is done.
  insert_name_suffix(source_path, "_n");
  save_picture_with_dialog(output, ws::kNoWindow, still_output_path, &source_path);
  print_progress_state();
  progress_window.close();
  return true;
}

// The animation: the one animation loop, its frames blue-green-red into the
// program's movie writer. The rate and the lens are read at every frame.
bool render_animation(FrameRenderer& renderer, FrameBuffers& buffers, PictureProgress& progress,
                      std::int32_t frame_count) {
  std::int32_t frame_number = 0;
  const auto start_frame = [&progress, &frame_number](std::int32_t n, std::int32_t count) {
    frame_number = n;
    progress_window.bring_to_front();
    char text[64];
    std::snprintf(text, sizeof text, "フレーム%d/%d製作中", n, count);
    progress_window.step_frame(text);
    progress.restart();
  };
  const auto before_row = [&progress](std::int32_t row) {
    if (const char* text = progress.text_before_row(row)) progress_window.step_picture(text);
  };
  // ＢＨ通過: the lens at full strength, its centre crossing the picture
  // along BH Y, frame for frame as `vastrel-render --animate bh-x=FROM:TO`
  // with passing_motion's numbers makes it.
  LensMotion passing;
  if (animation_kind == AnimationKind::PassingLens) passing.add(passing_motion(lens_parameters));
  const auto lens_of_frame = [&passing, frame_count](std::int32_t n) {
    return passing.empty() ? growing_lens(n, lens_parameters, avi_writer.frames_per_second)
                           : passing.frame_lens(n, frame_count, lens_parameters);
  };
  const auto finish_frame = [&frame_number, &lens_of_frame](const RasterImage& frame) {
    if (watcher.frame_computed) report_frame(frame, true, lens_of_frame(frame_number));
    if (!avi_writer.write_frame(frame.buffer())) return false;
    print_progress_state();
    report_frame_finished();
    return true;
  };
  // A signal now ends the program after the frame under way, once the movie
  // is finished (a new one) or abandoned (one that would replace a file).
  DeferredInterruption defer;
  const AnimationEnd end =
      run_animation_frames(source_image, lens_parameters, avi_writer.frames_per_second, frame_count,
                           /*accumulation=*/nullptr, buffers.output(),
                           {start_frame, before_row, finish_frame}, renderer,
                           FrameSource{lens_of_frame, 1});
  switch (end) {
    case AnimationEnd::Complete:
      progress_window.close();
      if (avi_writer.is_open) avi_writer.close();
      return true;
    case AnimationEnd::Stopped:
      show_movie_trouble("writeAVIに失敗しましたわ");
      avi_writer.close();
      progress_window.close();
      return false;
    case AnimationEnd::OutOfMemory:
      avi_writer.close();
      progress_window.close();
      refuse_output_size(buffers.output().width(), buffers.output().height());
      return false;
    case AnimationEnd::Interrupted: avi_writer.close(); end_after_interruption();
  }
  return false;
}

// A loaded clip's movie: every frame of the clip lensed at the full
// strength, each from black as its still, at the clip's own rate.
bool render_clip_animation(ClipReader& clip, FrameRenderer& renderer, FrameBuffers& buffers,
                           PictureProgress& progress, std::int32_t frame_count) {
  RasterImage& output = buffers.output();
  RasterImage frame;
  std::int64_t pts = 0;
  const auto before_row = [&progress](std::int32_t row) {
    if (const char* text = progress.text_before_row(row)) progress_window.step_picture(text);
  };
  DeferredInterruption defer;
  std::int32_t n = 0;
  ClipReader::Next next;
  while ((next = clip.next_frame(frame, &pts)) == ClipReader::Next::Frame) {
    if (interruption_requested()) break;
    ++n;
    progress_window.bring_to_front();
    char text[64];
    std::snprintf(text, sizeof text, "フレーム%d/%d製作中", n, n > frame_count ? n : frame_count);
    progress_window.step_frame(text);
    progress.restart();
    std::memset(output.buffer(), 0, static_cast<std::size_t>(output.length()));
    renderer.source_samples_changed();
    const FrameLens lens = still_lens(lens_parameters);
    if (!renderer.render_frame(frame, /*accumulation=*/nullptr, output, lens,
                               /*reverse_channels=*/true, before_row)) {
      avi_writer.close();
      progress_window.close();
      refuse_output_size(output.width(), output.height());
      return false;
    }
    report_frame(output, true, lens);
    if (!avi_writer.write_frame(output.buffer())) {
      show_movie_trouble("writeAVIに失敗しましたわ");
      avi_writer.close();
      progress_window.close();
      return false;
    }
    print_progress_state();
    report_frame_finished();
  }
  if (interruption_requested()) {
    avi_writer.close();
    end_after_interruption();
  }
  progress_window.close();
  if (avi_writer.is_open) avi_writer.close();
  // A clip that breaks off mid-way still gives the frames before the break.
  if (next == ClipReader::Next::Failed || n == 0) {
    show_movie_trouble("動画が読めなくなりましたわ");
    return false;
  }
  return true;
}

// The panel's rate is the movie's, except for a clip's, which keeps its own;
// the panel's comes back after the job.
class ClipRate {
 public:
  explicit ClipRate(const ClipReader& clip)
      : frames_per_second_(avi_writer.frames_per_second), scale_(avi_writer.frame_rate_scale) {
    const AVRational rate = clip.frame_rate();
    if (rate.num > 0 && rate.den > 0) {
      avi_writer.frames_per_second = rate.num;
      avi_writer.frame_rate_scale = rate.den;
    }
  }
  ~ClipRate() {
    avi_writer.frames_per_second = frames_per_second_;
    avi_writer.frame_rate_scale = scale_;
  }
  ClipRate(const ClipRate&) = delete;
  ClipRate& operator=(const ClipRate&) = delete;

 private:
  std::int32_t frames_per_second_;
  std::int32_t scale_;
};

}  // namespace

bool run_render_job() {
  const JobReport report;
  const bool animation = render_mode == RenderMode::Animation;
  const std::int32_t height = lens_parameters.output_height;
  const std::int32_t width = output_width_for(height);
  FrameBuffers buffers;
  if (!buffers.allocate(width, height)) {
    refuse_output_size(width, height);
    return false;
  }
  // A loaded clip makes the movie of its frames.
  ClipReader clip;
  const bool from_clip = animation && !source_clip_path.empty();
  if (from_clip && !clip.open(source_clip_path.c_str())) {
    show_movie_trouble("動画が読めませんわ");
    return false;
  }
  std::unique_ptr<ClipRate> clip_rate;
  if (from_clip) clip_rate = std::make_unique<ClipRate>(clip);
  if (animation && !open_movie(buffers.output())) return false;

  // Counted after the movie's dialogs, in which the rate and duration may
  // still change.
  std::int32_t frame_count =
      animation_frame_count(avi_writer.frames_per_second, lens_parameters.duration_seconds);
  if (from_clip) {
    ClipReader counter;
    const std::int64_t counted =
        counter.open(source_clip_path.c_str(), 1) ? counter.count_remaining_frames() : 0;
    frame_count = static_cast<std::int32_t>(counted < 1 ? 1 : (counted > 65535 ? 65535 : counted));
  }
  set_up_progress_window(animation, frame_count);

  FrameRenderer renderer;
  PictureProgress progress(height);
  if (from_clip) return render_clip_animation(clip, renderer, buffers, progress, frame_count);
  return animation ? render_animation(renderer, buffers, progress, frame_count)
                   : render_still(renderer, buffers, progress);
}

}  // namespace vastrel
