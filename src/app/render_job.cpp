#include "app/render_job.h"

#include <cstdio>
#include <memory>
#include <new>

#include "app/picture_dialogs.h"
#include "app/program_state.h"
#include "app/progress_window.h"
#include "base/paths.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "lens/frame_renderer.h"
#include "movie/avi_writer.h"
#include "window/window_system.h"

namespace vastrel {
namespace {

// Shown one per update, in this order, at each tenth of a frame's rows.
constexpr const char* kProgressTexts[PictureProgress::kUpdates] = {
    "10%", "20%", "30%", "40%", "50% 頑張れ、半分だ",
    "60%", "70%", "80%", "90% もーちょい", "完成画像を転送中",
};

constexpr const char* kTroubleCaption = "こまりましたわ";

std::int64_t held_buffer_bytes = 0;

// The job's output picture and accumulation buffer, made once per job and
// released on every way out of it.
class JobBuffers {
 public:
  // False, with nothing allocated, when W × H × 3 is beyond what a picture may
  // hold or the memory is not there.
  bool allocate(std::int32_t width, std::int32_t height) {
    std::int32_t samples = 0;
    if (!checked_sample_count(width, height, 3, &samples)) return false;
    accumulation_.reset(new (std::nothrow) float[static_cast<std::size_t>(samples)]());
    if (!accumulation_) return false;
    output_ = RasterImage(width, height, 3);
    bytes_ = static_cast<std::int64_t>(samples) * (sizeof(float) + 1);
    held_buffer_bytes += bytes_;
    return true;
  }
  ~JobBuffers() { held_buffer_bytes -= bytes_; }

  RasterImage& output() { return output_; }
  float* accumulation() { return accumulation_.get(); }

 private:
  RasterImage output_;
  std::unique_ptr<float[]> accumulation_;
  std::int64_t bytes_ = 0;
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
  if (!choose_save_file(ws::kNoWindow, kMovieFilter, movie_path, "ファイル名を指定",
                        source_path)) {
    return false;
  }
  if (!avi_writer.open(movie_path.c_str(), output)) {
    show_movie_trouble("aviファイルを開くのに失敗しましたわ");
    return false;
  }
  return true;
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

std::int64_t render_job_buffer_bytes() { return held_buffer_bytes; }

bool run_render_job() {
  const bool animation = render_mode == RenderMode::Animation;
  const std::int32_t height = lens_parameters.output_height;
  const std::int32_t width = output_width_for(height);
  JobBuffers buffers;
  if (!buffers.allocate(width, height)) {
    refuse_output_size(width, height);
    return false;
  }
  RasterImage& output = buffers.output();
  float* const accumulation = buffers.accumulation();

  if (animation && !open_movie(output)) return false;

  // Counted after the movie's dialogs, in which the rate and duration may
  // still change.
  const std::int32_t frame_count =
      animation_frame_count(avi_writer.frames_per_second, lens_parameters.duration_seconds);
  set_up_progress_window(animation, frame_count);

  FrameRenderer renderer;
  PictureProgress progress(height);
  const auto before_row = [&progress](std::int32_t row) {
    if (const char* text = progress.text_before_row(row)) progress_window.step_picture(text);
  };

  for (std::int32_t n = 1;; ++n) {
    if (animation && !animation_has_frame(n, avi_writer.frames_per_second,
                                         lens_parameters.duration_seconds)) {
      break;
    }
    progress_window.bring_to_front();
    float strength = lens_parameters.alpha;
    if (animation) {
      char text[64];
      std::snprintf(text, sizeof text, "フレーム%d/%d製作中", n, frame_count);
      progress_window.step_frame(text);
      strength = animation_strength(n, lens_parameters.alpha, avi_writer.frames_per_second,
                                    lens_parameters.duration_seconds);
    }

    // Deflection and packing in one pass, each row packed while it is still
    // in the cache; an animation frame is blue, green, red.
    progress.restart();
    renderer.render_frame(source_image, accumulation, output, lens_parameters.magnification,
                          lens_parameters.bh_x, lens_parameters.bh_y, strength, animation,
                          before_row);

    if (animation) {
      if (!avi_writer.write_frame(output.buffer())) {
        show_movie_trouble("writeAVIに失敗しましたわ");
        avi_writer.close();
        progress_window.close();
        return false;
      }
    } else {
      // The proposal goes into source_path itself: sun.bmp proposes
      // sun_n.bmp. Whatever the save's outcome, the job is done.
      insert_name_suffix(source_path, "_n");
      save_picture_with_dialog(output, ws::kNoWindow, still_output_path, &source_path);
    }

    std::printf("%d\n", progress_window.state);
    std::fflush(stdout);
    if (!animation) break;
  }

  progress_window.close();
  if (avi_writer.is_open) avi_writer.close();
  return true;
}

}  // namespace vastrel
