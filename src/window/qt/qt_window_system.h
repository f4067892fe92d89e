#pragma once

// The Qt side of the window system, for the program's start-up, the GLUT pump
// and the tests that drive the real widgets. The dialog procedures never see
// any of this: they talk to window_system.h only.

#include <functional>
#include <vector>

#include "window/window_system.h"

class QFont;
class QLocale;
class QWidget;

namespace vastrel::ws::qt {

// Makes this layer the program's: the raster guard's fatal notice is shown
// in its message box, Qt's own texts (the file dialogs') follow the user's
// locale, and scroll-bar thumbs stand out from their tracks. Call once,
// after QApplication is made.
void install();

// Loads Qt's translation of its own texts for `locale` in place of the one
// loaded before. False when Qt has none for it (English then).
bool load_qt_translation(const QLocale& locale);

// Shows a top-level window the way Windows shows a window it activates: in
// front and active while the program is in front; while another application
// is, behind it and without the focus, asking for attention.
void show_activated(QWidget* window);

// Shows a window that the program opens over its others and waits for (a
// message box, a file dialog, the codec dialog) as show_activated() does.
// An unowned one stays above every window of the program until it closes,
// without blocking any: it is transient for the program's window group.
void show_above_program(QWidget* window);

// True while a window of another application is the active one.
bool another_application_active();

// A window made outside Qt (the GLUT preview), given by its X window id,
// joins the program's windows: it takes their WM_CLASS, window group and
// icon, so that the desktop groups it with them, and counts as the
// program's own when the layer asks who is in front. Call once a Qt window
// has its X window (shown, or made with winId()).
void adopt_foreign_window(unsigned long x_window);

// The top left corners of the frames of the windows on the screen whose
// WM_CLASS is the program's ("vastrel"): called before the program shows a
// window, those of the other running instances. Empty without an X display.
struct WindowCorner {
  int x;
  int y;
};
std::vector<WindowCorner> program_class_windows();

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
// Runs at the end of every flush_paint_events(), still painting only: the
// GLUT side answers its own expose events from here. Empty removes it.
void set_paint_flush_hook(std::function<void()> hook);

// Delivers the window system's pending events now, after a round trip to
// the X server so that everything the user did so far has come. Input aimed
// at the template dialogs (the panel, the progress windows) is dropped,
// except input aimed at `kept` (a control, or kNoWindow for none); message
// boxes and file dialogs opened meanwhile take input as usual. A running job
// calls this between frames, so that nothing the user gave during the job
// is replayed once its buttons are enabled again.
void deliver_pending_events_dropping_input(Window kept);

// Called with every message box and file dialog right after it is shown and
// before its local loop starts waiting; tests answer the dialog from here.
// Pass an empty function to remove the hook.
void set_modal_shown_hook(std::function<void(QWidget*)> hook);

}  // namespace vastrel::ws::qt
