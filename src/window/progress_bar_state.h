#pragma once

// A Windows progress bar ("msctls_progress32") as state: both window-system
// layers keep their bars' range, step and position here, so that the
// progress-bar messages mean the same on the desktop and in the tests.

#include <cstdint>

#include "window/window_system.h"

namespace vastrel::ws {

bool is_progress_message(unsigned message);

class ProgressBarState {
 public:
  // Acts on PBM_SETRANGE (lparam: low word minimum, high word maximum; both
  // 16-bit), PBM_SETPOS, PBM_SETSTEP and PBM_STEPIT. The position is always
  // kept within the range, and a step past the maximum restarts at the
  // minimum. Returns what the Windows bar returns: the previous range packed
  // like the lparam, the previous position, or the previous step; 0 for any
  // other message.
  std::intptr_t handle(unsigned message, WParam wparam, LParam lparam);

  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  int position() const { return position_; }
  int step() const { return step_; }

 private:
  int clamp(int position) const;

  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
  int step_ = 10;
};

}  // namespace vastrel::ws
