/*
 * Answers the Qt layer's questions about the X desktop and writes the window properties it needs,
 * all through the display the caller passes in and with no state kept between calls. Whole
 * properties are read through one owning wrapper, which serves both to find the active window and
 * to copy properties from one window to another. Window searches walk the X tree, upwards from the
 * focus or downwards from the root. The functions that change a window end with a flush, so their
 * requests leave Xlib's buffer at once.
 */
#include "window/qt/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace vastrel::ws::x11 {
namespace {

// A whole property as Xlib returns it; freed when it goes.
struct Property {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned char* data = nullptr;

  Property(Display* display, Window window, Atom name) {
    unsigned long remaining = 0;
    // The length counts 32-bit units, so one read takes up to 64 MiB, enough for a large icon. A
    // failed read is reset to look like a missing property.
    if (XGetWindowProperty(display, window, name, 0, 1L << 24, False, AnyPropertyType, &type,
                           &format, &items, &remaining, &data) != Success) {
      data = nullptr;
      items = 0;
    }
  }
  ~Property() {
    if (data) XFree(data);
  }
  // A copy would free the same Xlib buffer twice.
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  bool found() const { return data != nullptr && type != None; }
  // Format 32 comes back as longs, whatever the width of a long.
  Window first_window() const {
    return found() && format == 32 && items > 0 ? reinterpret_cast<const unsigned long*>(data)[0]
                                                : 0;
  }
  void copy_to(Display* display, Window window, Atom name) const {
    if (found()) {
      // Xlib counts items in units of the format for reading and writing alike, so the count and
      // the data pass through unconverted.
      XChangeProperty(display, window, name, type, format, PropModeReplace, data,
                      static_cast<int>(items));
    }
  }
};

// Climbs from parent to parent until the next one is the root. For a client inside a window
// manager's frame this gives the frame. Returns 0 for the root itself or when a query fails.
Window top_level_of(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  while (window != 0 && window != root) {
    Window window_root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &window_root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

bool has_class(Display* display, Window window, const char* class_name) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool matches = (hint.res_name && std::strcmp(hint.res_name, class_name) == 0) ||
                       (hint.res_class && std::strcmp(hint.res_class, class_name) == 0);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return matches;
}

// Whether `window` or a window below it, down to `depth` levels (a window
// manager's frame holds the client one or two levels down), has the class.
bool holds_class(Display* display, Window window, const char* class_name, int depth) {
  // Tested before the depth check, so the deepest level still counts: depth 2 covers the window,
  // its children and its grandchildren.
  if (has_class(display, window, class_name)) return true;
  if (depth == 0) return false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    found = holds_class(display, children[i], class_name, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::vector<FrameCorner> frames_of_class(Display* display, const char* class_name) {
  std::vector<FrameCorner> corners;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return corners;
  }
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    // Override-redirect windows, such as menus and tooltips, bypass the window manager and have no
    // frame.
    if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
    if (holds_class(display, children[i], class_name, 2)) {
      // These windows are children of the root, so their parent-relative position is already in
      // root coordinates.
      corners.push_back({attributes.x, attributes.y});
    }
  }
  if (children) XFree(children);
  return corners;
}

XWindow active_window(Display* display) {
  const Window root = DefaultRootWindow(display);
  // A window manager that keeps _NET_ACTIVE_WINDOW names the client window;
  // None when nothing is active.
  const Property active(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
  // A property that exists decides, even when it holds None; the input focus is asked only when
  // there is no such property.
  if (active.found()) return active.first_window();
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) return 0;
  return top_level_of(display, focus);
}

void make_group_transient(Display* display, XWindow window) {
  XSetTransientForHint(display, window, DefaultRootWindow(display));
  XFlush(display);
}

void copy_program_identity(Display* display, XWindow model, XWindow window) {
  Property(display, model, XA_WM_CLASS).copy_to(display, window, XA_WM_CLASS);
  const Atom leader = XInternAtom(display, "WM_CLIENT_LEADER", False);
  Property(display, model, leader).copy_to(display, window, leader);
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  Property(display, model, icon).copy_to(display, window, icon);

  // The group goes into the window's own hints, next to what its maker set.
  if (XWMHints* model_hints = XGetWMHints(display, model)) {
    if (model_hints->flags & WindowGroupHint) {
      // XSetWMHints replaces the whole property, so the existing hints are read first and only the
      // group is changed. Without any, a zeroed structure on the stack stands in, which must not
      // go to XFree.
      XWMHints* hints = XGetWMHints(display, window);
      XWMHints fresh{};
      XWMHints* target = hints ? hints : &fresh;
      target->flags |= WindowGroupHint;
      target->window_group = model_hints->window_group;
      XSetWMHints(display, window, target);
      if (hints) XFree(hints);
    }
    XFree(model_hints);
  }
  XFlush(display);
}

}  // namespace vastrel::ws::x11
