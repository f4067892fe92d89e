#pragma once

// The progress window: a small modeless dialog that the render job shows while
// it computes. One bar and its message line for the picture, and for
// animations a second bar that counts the frames. OK hides the window for the
// rest of the run; Cancel dismisses it. Neither stops the render.

#include <cstddef>
#include <cstdint>

#include "window/window_system.h"

namespace vastrel {

class ProgressWindow {
 public:
  enum State : std::int32_t { Idle = 0, Running = 1 };

  static constexpr std::size_t kMessageBytes = 256;

  // Creates and shows the dialog for the current settings; does nothing while
  // a dialog is held or the state is Running.
  void open();
  // Puts the picture bar back to 0 and shows the dialog with show_command.
  void reset_picture_bar();
  // Gives the dialog the keyboard focus and shows it. With no dialog it only
  // takes the focus away.
  void bring_to_front();
  // One step of the picture bar, and its message line.
  void step_picture(const char* text);
  // One step of the frame bar, and its message line.
  void step_frame(const char* text);
  // Ends the dialog through its Cancel command and gives the focus back.
  void close();

  // Copies `text` into main_message, cut to fit its 256 bytes with the
  // terminator.
  void set_main_message(const char* text);

  ws::Window saved_focus = ws::kNoWindow;
  ws::Window dialog = ws::kNoWindow;
  std::int32_t state = Idle;
  std::int32_t show_command = ws::SW_SHOWNA;
  std::int32_t picture_bar_min = 0;
  std::int32_t picture_bar_max = 100;
  std::int32_t frame_bar_min = 0;
  std::int32_t frame_bar_max = 100;
  std::int32_t picture_bar_step = 10;
  std::int32_t frame_bar_step = 0;
  std::int32_t bar_count = 1;  // 2 selects the two-bar dialog
  char main_message[kMessageBytes] = {};
};

// The dialog procedure of both progress templates. It serves the one
// ProgressWindow whose open created the dialog most recently.
std::intptr_t progress_dialog_proc(ws::Window dialog, unsigned message, ws::WParam wparam,
                                   ws::LParam lparam);

}  // namespace vastrel
