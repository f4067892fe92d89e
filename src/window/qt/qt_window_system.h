#pragma once

// The Qt side of the window system, for the program's start-up, the GLUT pump
// and the tests that drive the real widgets. The dialog procedures never see
// any of this: they talk to window_system.h only.

#include <functional>

#include "window/window_system.h"

class QFont;
class QWidget;

namespace vastrel::ws::qt {

// Makes this layer the program's: the raster guard's fatal notice is shown
// in its message box. Call once, after QApplication is made.
void install();

// The widget behind a window handle: a dialog, one of its controls, or null
// when the handle names nothing (or a dialog that has been ended and freed).
QWidget* widget_of(Window window);
// The handle of one of the layer's widgets, or kNoWindow.
Window window_of(const QWidget* widget);

// The dialog font: a family with Japanese glyphs, at 9 points. Chosen on first
// use and also made the application font, so that message boxes and file
// dialogs show Japanese texts too.
const QFont& ui_font();
// Dialog base units of the UI font: cx, the average width of the Latin
// letters the way Windows measures it, and cy, the line height. A dialog unit
// is cx / 4 pixels across and cy / 8 pixels down.
int base_unit_x();
int base_unit_y();

// True while flush_paint_events() runs: the GLUT pump must stay idle then,
// because only paint and expose events may be handled.
bool painting_only();

// Called with every message box and file dialog right after it is shown and
// before its local loop starts waiting; tests answer the dialog from here.
// Pass an empty function to remove the hook.
void set_modal_shown_hook(std::function<void(QWidget*)> hook);

}  // namespace vastrel::ws::qt
