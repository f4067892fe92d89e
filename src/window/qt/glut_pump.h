#pragma once

// freeglut served from Qt's event loops. Qt's loop is the thread's only one:
// freeglut's X connection is watched with a socket notifier, and its events
// are also handled whenever Qt is about to wait, so that the preview's
// callbacks run from the main loop and from every nested loop (message boxes,
// file dialogs) as GLUT's own loop would run them.

namespace vastrel {

// Call once, after the GLUT window exists and after QApplication is made.
void serve_glut_from_qt();

// The GLUT window `window_id` joins the program's windows on the desktop
// (WM_CLASS, window group, icon, and who is in front: see
// ws::qt::adopt_foreign_window). While the thread computes and only paint
// events are handled, its expose events are answered by calling
// `redraw_on_expose` with the window current: it must need no input. Call
// once a Qt window has its X window (shown, or made with winId()).
void adopt_glut_window(int window_id, void (*redraw_on_expose)());

// A click that only activates the GLUT window `window_id` (the window
// manager's focusing click, passed on to the window) reaches none of its
// callbacks: a click that focuses the lensed view does not move the lens.
void drop_focusing_clicks(int window_id);

// Handles GLUT's pending events and work now (unless a pump is already
// running or only paint events may be handled).
void pump_glut_events();

// The same after a round trip on GLUT's X connection, so that every event
// the server has for the GLUT windows so far is handled.
void pump_glut_events_after_round_trip();

}  // namespace vastrel
