#pragma once

// Helpers shared by the desktop tests: a dialog procedure that records what it
// receives, real pointer clicks through the X server, and waiting.

#include <QPoint>
#include <QWidget>
#include <functional>
#include <vector>

#include "window/window_system.h"

namespace vastrel::test_support {

struct Received {
  ws::Window dialog;
  unsigned message;
  ws::WParam wparam;
  ws::LParam lparam;
};

// The messages recording_procedure received, oldest first.
std::vector<Received>& received();
// Runs inside recording_procedure for every message, after it was recorded.
extern std::function<void(const Received&)> on_received;
std::intptr_t recording_procedure(ws::Window dialog, unsigned message, ws::WParam wparam,
                                  ws::LParam lparam);
// The WM_COMMAND ids received, in order.
std::vector<int> commands_received();

// A left click by the X server at the centre of `widget` (xdotool), so that
// it goes through Qt's window-system path, modality included.
void click_through_server(const QWidget* widget);

// Runs the Qt loop until `done` holds or `milliseconds` pass.
bool wait_until(const std::function<bool()>& done, int milliseconds = 5000);

// What the preview window last reported through the program's own reshape
// and display callbacks.
struct PreviewReports {
  int width = 0;
  int height = 0;
  int displays = 0;
};
PreviewReports& preview_reports();
// Makes the preview as start-up makes it (320 × 240 at the top left, the
// program's callbacks, counted in preview_reports()), without serving it
// yet. Once a process: false when it was already made.
bool make_reported_preview(const char* program_name);

}  // namespace vastrel::test_support
