#pragma once

// freeglut served from Qt's event loops. Qt's loop is the thread's only one:
// freeglut's X connection is watched with a socket notifier, and its events
// are also handled whenever Qt is about to wait, so that the preview's
// callbacks run from the main loop and from every nested loop (message boxes,
// file dialogs) as GLUT's own loop would run them.

namespace vastrel {

// Call once, after the GLUT window exists and after QApplication is made.
void serve_glut_from_qt();

// Handles GLUT's pending events and work now (unless a pump is already
// running or only paint events may be handled).
void pump_glut_events();

}  // namespace vastrel
