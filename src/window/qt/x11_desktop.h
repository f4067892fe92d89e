#pragma once

// What the Qt layer asks of the X desktop directly: which window is active,
// and the properties that make a window made outside Qt (the GLUT preview)
// one of the program's own. Plain Xlib; no Qt here, so that Xlib's macros
// stay out of the layer's Qt code.

#include <vector>

struct _XDisplay;

namespace vastrel::ws::x11 {

using XWindow = unsigned long;

// The window the desktop counts as active: _NET_ACTIVE_WINDOW when a window
// manager keeps it, otherwise the top-level window that holds the input
// focus. 0 when no window is active.
XWindow active_window(_XDisplay* display);

// Makes `window` transient for its whole window group (WM_TRANSIENT_FOR the
// root window, the form window managers read so), so that it stays above
// every window of the program that is not itself transient.
void make_group_transient(_XDisplay* display, XWindow window);

// Gives `window` the identity of `model`, a window of the program: its
// WM_CLASS, its window group and client leader, and its icon
// (_NET_WM_ICON). Properties the model lacks are left alone.
void copy_program_identity(_XDisplay* display, XWindow model, XWindow window);

// From now on the press that only activates `window` (FocusingClickFilter),
// and its release, never reach the queue of `display`: whoever reads it
// (freeglut) does not see them. For one window per process.
void drop_focusing_clicks(_XDisplay* display, XWindow window);

struct FrameCorner {
  int x;
  int y;
};

// The top left corners, in root coordinates, of the mapped top-level windows
// whose WM_CLASS (name or class) is `class_name`: under a reparenting window
// manager, the corners of their frames.
std::vector<FrameCorner> frames_of_class(_XDisplay* display, const char* class_name);

}  // namespace vastrel::ws::x11
