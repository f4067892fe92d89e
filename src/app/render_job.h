#pragma once

// The render job: one still picture offered for saving, or an animation
// written frame by frame into an AVI movie, with progress shown throughout.

#include <cstdint>

#include "lens/frame_lens.h"

namespace vastrel {

// Runs one job for the current render_mode. True when it reached its end
// (including a still whose save was abandoned), false when it gave up before
// the first frame or a frame write failed.
bool run_render_job();

class RasterImage;

// Told about a job's start, each frame it computes and its end, so that the
// preview's lensed view can show the frames as they are made. A null
// function is not called; none is set unless the program sets one.
struct RenderJobWatcher {
  // Before anything else the job does.
  void (*job_started)() = nullptr;
  // A frame just computed, before it is saved or written: red-green-blue for
  // a still, blue-green-red for an animation frame, computed with `lens`.
  // `frame` is the job's own buffer; it holds each later frame in turn and
  // is released before job_ended is called.
  void (*frame_computed)(const RasterImage& frame, bool blue_first,
                         const FrameLens& lens) = nullptr;
  // After each finished frame: an animation frame written to the movie, a
  // still computed and not yet offered for saving. The only point of a
  // computing job at which input may be taken.
  void (*frame_finished)() = nullptr;
  // On every way out of run_render_job, the buffers already released.
  void (*job_ended)() = nullptr;
};
void set_render_job_watcher(const RenderJobWatcher& watcher);
const RenderJobWatcher& render_job_watcher();

// The progress rule of one frame: ten texts, "10%" before row 0 and each
// later one H / 10 rows on (one row earlier than a plain tenth), at most ten
// a frame. Pictures under 20 rows get theirs on consecutive rows from row 0.
class PictureProgress {
 public:
  static constexpr int kUpdates = 10;

  explicit PictureProgress(std::int32_t height) : rows_per_update_(height / kUpdates) {}

  // Starts a new frame.
  void restart() {
    updates_ = 0;
    next_row_ = 0;
  }
  // The text to show before `row`, or null when none is due.
  const char* text_before_row(std::int32_t row);

 private:
  std::int32_t rows_per_update_;
  int updates_ = 0;
  std::int32_t next_row_ = 0;
};

// Bytes of the output picture and accumulation buffer that a running job
// holds; 0 between jobs.
std::int64_t render_job_buffer_bytes();

}  // namespace vastrel
