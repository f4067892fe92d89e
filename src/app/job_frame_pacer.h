#pragma once

// Which of a render job's frames the lensed view shows: at most one a display
// refresh, and only while showing them has cost less than a small share of
// the time the job has run, so that watching a job never slows it much. A
// job's first frame is always shown.

#include <chrono>

namespace vastrel {

class JobFramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // One refresh of a 60 Hz display.
  static constexpr Clock::duration kDisplayInterval = std::chrono::microseconds(16667);
  // Showing frames may take this share of the job's time.
  static constexpr double kCostShare = 0.03;

  JobFramePacer() = default;
  JobFramePacer(Clock::duration interval, double cost_share)
      : interval_(interval), cost_share_(cost_share) {}

  // Forgets the frames shown: the next frame starts a new job.
  void restart() { started_ = false; }
  // Whether a frame computed at `now` is to be shown.
  bool due(Clock::time_point now) const;
  // A frame was shown from `began` to `ended`.
  void shown(Clock::time_point began, Clock::time_point ended);

 private:
  Clock::duration interval_ = kDisplayInterval;
  double cost_share_ = kCostShare;
  bool started_ = false;
  Clock::time_point first_shown_{};
  Clock::time_point last_shown_{};
  Clock::duration cost_{};
};

}  // namespace vastrel
