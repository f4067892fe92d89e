#include "app/progress_window.h"

#include <cstring>

#include "window/control_ids.h"

namespace vastrel {
namespace {

// Control ids of PROGRESSBAR and PROGRESSBAR2.
using namespace ws::ids::progress;

constexpr const char* kStartText = "作業開始";

// The window the dialog procedure serves, taken from the creation parameter.
ProgressWindow* served_window = nullptr;

// The job pumps no messages while it computes, so controls are painted
// straight away rather than when an event loop next runs.
void paint_now(ws::Window dialog, int control_id) {
  ws::send_dialog_item_message(dialog, control_id, ws::WM_PAINT, 0, 0);
}

// A bar's range goes to the control as two 16-bit words.
ws::LParam bar_range(std::int32_t minimum, std::int32_t maximum) {
  return ws::make_lparam(static_cast<unsigned>(minimum) & 0xFFFFu,
                         static_cast<unsigned>(maximum) & 0xFFFFu);
}

}  // namespace

void ProgressWindow::set_main_message(const char* text) {
  std::strncpy(main_message, text, kMessageBytes - 1);
  main_message[kMessageBytes - 1] = '\0';
}

void ProgressWindow::open() {
  if (dialog != ws::kNoWindow || state == Running) return;
  saved_focus = ws::get_focus();
  dialog = ws::create_dialog(bar_count == 2 ? "progressbar2" : "progressbar", ws::kNoWindow,
                             progress_dialog_proc, reinterpret_cast<ws::LParam>(this));
  // A dialog that could not be made leaves nothing to show; the state still
  // becomes Running, so later opens wait for a Cancel that never comes.
  if (dialog != ws::kNoWindow) {
    ws::show_window(dialog, show_command);
    paint_now(dialog, ws::IDOK);
    paint_now(dialog, ws::IDCANCEL);
    ws::set_dialog_item_text(dialog, kMainMessage, main_message);
    ws::set_dialog_item_text(dialog, kPictureMessage, kStartText);
    paint_now(dialog, kMainMessage);
    paint_now(dialog, kPictureMessage);
    ws::set_foreground_window(dialog);
  }
  state = Running;
  ws::flush_paint_events();
}

void ProgressWindow::reset_picture_bar() {
  if (dialog == ws::kNoWindow) return;
  ws::send_dialog_item_message(dialog, kPictureBar, ws::PBM_SETPOS, 0, 0);
  ws::show_window(dialog, show_command);
}

void ProgressWindow::bring_to_front() {
  ws::set_focus(dialog);
  if (dialog != ws::kNoWindow) ws::show_window(dialog, ws::SW_SHOW);
  ws::flush_paint_events();
}

void ProgressWindow::step_picture(const char* text) {
  if (dialog == ws::kNoWindow) return;
  ws::send_dialog_item_message(dialog, kPictureBar, ws::PBM_STEPIT, 0, 0);
  ws::set_dialog_item_text(dialog, kPictureMessage, text);
  ws::flush_paint_events();
}

void ProgressWindow::step_frame(const char* text) {
  if (dialog == ws::kNoWindow) return;
  ws::send_dialog_item_message(dialog, kFrameBar, ws::PBM_STEPIT, 0, 0);
  ws::set_dialog_item_text(dialog, kFrameMessage, text);
  ws::flush_paint_events();
}

void ProgressWindow::close() {
  if (dialog == ws::kNoWindow) return;
  // The dialog procedure forgets the dialog, makes the state Idle and ends
  // the dialog before this returns.
  ws::send_message(dialog, ws::WM_COMMAND, ws::make_wparam(ws::IDCANCEL, 0), 0);
  ws::set_focus(saved_focus);
  dialog = ws::kNoWindow;
}

std::intptr_t progress_dialog_proc(ws::Window dialog, unsigned message, ws::WParam wparam,
                                   ws::LParam lparam) {
  switch (message) {
    case ws::WM_INITDIALOG: {
      served_window = reinterpret_cast<ProgressWindow*>(lparam);
      if (served_window == nullptr) return 0;  // made without its window: nothing to serve
      const ProgressWindow& window = *served_window;
      ws::send_dialog_item_message(dialog, kPictureBar, ws::PBM_SETRANGE, 0,
                                   bar_range(window.picture_bar_min, window.picture_bar_max));
      ws::send_dialog_item_message(dialog, kPictureBar, ws::PBM_SETSTEP,
                                   static_cast<ws::WParam>(window.picture_bar_step), 0);
      if (window.bar_count == 2) {
        ws::send_dialog_item_message(dialog, kFrameBar, ws::PBM_SETRANGE, 0,
                                     bar_range(window.frame_bar_min, window.frame_bar_max));
        ws::send_dialog_item_message(dialog, kFrameBar, ws::PBM_SETSTEP,
                                     static_cast<ws::WParam>(window.frame_bar_step), 0);
        paint_now(dialog, ws::IDOK);
        paint_now(dialog, ws::IDCANCEL);
        ws::set_dialog_item_text(dialog, kFrameMessage, kStartText);
      }
      return 0;  // the focus is not placed by the system
    }
    case ws::WM_COMMAND:
      switch (ws::low_word(wparam)) {
        case ws::IDOK:
          // Hidden for the rest of the run; the job shows it again at every
          // frame.
          if (served_window == nullptr) return 1;
          served_window->show_command = ws::SW_HIDE;
          if (served_window->dialog != ws::kNoWindow) {
            ws::show_window(served_window->dialog, ws::SW_HIDE);
          }
          return 1;
        case ws::IDCANCEL:
          if (served_window != nullptr) {
            served_window->dialog = ws::kNoWindow;
            served_window->state = ProgressWindow::Idle;
          }
          ws::end_dialog(dialog, 1);
          return 1;
        default: return 1;
      }
    default: return 0;
  }
}

}  // namespace vastrel
