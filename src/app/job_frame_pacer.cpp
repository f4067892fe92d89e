/*
 * Limits how often, and at what total cost, a running job's frames are shown.
 */
#include "app/job_frame_pacer.h"

namespace vastrel {

bool JobFramePacer::due(Clock::time_point now) const {
  if (!started_) return true;
  if (now - last_shown_ < interval_) return false;
  const std::chrono::duration<double> running = now - first_shown_;
  const std::chrono::duration<double> cost = cost_;
  // With a share of 0.03, 30 ms of showing needs 1 s of running.
  return cost.count() <= cost_share_ * running.count();
}

void JobFramePacer::shown(Clock::time_point began, Clock::time_point ended) {
  if (!started_) {
    started_ = true;
    first_shown_ = began;
    cost_ = {};
  }
  last_shown_ = began;
  cost_ += ended - began;
}

}  // namespace vastrel
