#pragma once

// Telling the click that only activates a window from the clicks meant for
// it. A window manager that focuses on click takes the press on an inactive
// window, gives the window the focus and then passes the same press on to
// it: the window sees its focus arrive and, right after it, a press with no
// other input between. That press (and the release of its button) only
// activated the window and is dropped; any later press is the user's.
// Plain logic, fed with the window's events in the order they arrive.

#include <chrono>

namespace vastrel::ws {

class FocusingClickFilter {
 public:
  using Clock = std::chrono::steady_clock;
  // A window manager passes its press on at once; a press this long after
  // the focus came (by the keyboard, say) is the user's own.
  static constexpr std::chrono::milliseconds kPassOnTime{500};

  // The window took the focus (not from a grab ending, nor from the pointer
  // merely entering it while the focus follows the pointer).
  void focus_arrived(Clock::time_point now) {
    focused_at_ = now;
    armed_ = true;
  }
  // The focus left, a key was typed or the pointer moved in the window.
  void other_input() { armed_ = false; }

  // A press of `button`: true when it only activated the window.
  bool drops_press(int button, Clock::time_point now) {
    const bool focusing = armed_ && now - focused_at_ <= kPassOnTime;
    armed_ = false;
    if (focusing) dropped_button_ = button;
    return focusing;
  }
  // A release of `button`: true for the release of a dropped press.
  bool drops_release(int button) {
    if (dropped_button_ == 0 || button != dropped_button_) return false;
    dropped_button_ = 0;
    return true;
  }

 private:
  Clock::time_point focused_at_{};
  bool armed_ = false;
  int dropped_button_ = 0;  // buttons count from 1
};

}  // namespace vastrel::ws
