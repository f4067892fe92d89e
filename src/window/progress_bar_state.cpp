/*
 * Applies the four progress-bar messages to a stored range, position and step. A new range or
 * position goes through clamp before the old value is returned.
 */
#include "window/progress_bar_state.h"

namespace vastrel::ws {

bool is_progress_message(unsigned message) {
  return message == PBM_SETRANGE || message == PBM_SETPOS || message == PBM_SETSTEP ||
         message == PBM_STEPIT;
}

int ProgressBarState::clamp(int position) const {
  // The minimum is tested last, so it wins when the range is reversed: with minimum 50 and maximum
  // 20, a position of 70 ends at 50.
  if (position > maximum_) position = maximum_;
  if (position < minimum_) position = minimum_;
  return position;
}

std::intptr_t ProgressBarState::handle(unsigned message, WParam wparam, LParam lparam) {
  const int previous_position = position_;
  switch (message) {
    case PBM_SETRANGE: {
      const std::intptr_t previous_range = make_lparam(minimum_, maximum_);
      minimum_ = static_cast<int>(lparam & 0xFFFF);
      maximum_ = static_cast<int>((lparam >> 16) & 0xFFFF);
      position_ = clamp(position_);
      return previous_range;
    }
    case PBM_SETPOS: position_ = clamp(static_cast<int>(wparam)); return previous_position;
    case PBM_SETSTEP: {
      const int previous_step = step_;
      step_ = static_cast<int>(wparam);
      return previous_step;
    }
    case PBM_STEPIT: {
      const int next = position_ + step_;
      // With range 0 to 100 and step 30, position 90 goes to 0, not to 20; clamp then matters for
      // a negative step.
      position_ = clamp(next > maximum_ ? minimum_ : next);
      return previous_position;
    }
    default: return 0;
  }
}

}  // namespace vastrel::ws
