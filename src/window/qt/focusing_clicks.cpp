// Dropping the click that only activates a window, on its X connection.
// The events are looked at as Xlib turns them from the wire into its queue
// (the wire-to-event hooks), so their order is the server's and nothing that
// reads the queue later can see a dropped press. freeglut takes the pointer
// through XInput 2 and the focus and keys through the core protocol. Plain
// Xlib, as x11_desktop.cpp.

#include "window/focusing_click.h"
#include "window/qt/x11_desktop.h"

// Xlibint.h defines min and max as macros: after the C++ headers.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XI2proto.h>

namespace vastrel::ws::x11 {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using WireToCookie = Bool (*)(Display*, XGenericEventCookie*, xEvent*);

struct Watched {
  Window window = 0;
  int input_extension = -1;
  WireToEvent core_focus_in = nullptr;
  WireToEvent core_focus_out = nullptr;
  WireToEvent core_key_press = nullptr;
  WireToCookie input_events = nullptr;
  FocusingClickFilter filter;
};
Watched watched;

// The focus came by the window manager or a program's request; not when a
// grab ended (a menu closed) nor by the pointer entering while the focus
// follows the pointer.
bool takes_focus(const XFocusChangeEvent& focus) {
  return (focus.mode == NotifyNormal || focus.mode == NotifyWhileGrabbed) &&
         focus.detail != NotifyPointer && focus.detail != NotifyInferior;
}

Bool on_focus_in(Display* display, XEvent* converted, xEvent* wire) {
  const Bool queued = watched.core_focus_in(display, converted, wire);
  if (queued && converted->xfocus.window == watched.window && takes_focus(converted->xfocus)) {
    watched.filter.focus_arrived(FocusingClickFilter::Clock::now());
  }
  return queued;
}

Bool on_focus_out(Display* display, XEvent* converted, xEvent* wire) {
  const Bool queued = watched.core_focus_out(display, converted, wire);
  if (queued && converted->xfocus.window == watched.window &&
      converted->xfocus.detail != NotifyInferior) {
    watched.filter.other_input();
  }
  return queued;
}

Bool on_key_press(Display* display, XEvent* converted, xEvent* wire) {
  const Bool queued = watched.core_key_press(display, converted, wire);
  if (queued && converted->xkey.window == watched.window) watched.filter.other_input();
  return queued;
}

// Decided on the wire event, before it is converted: a dropped one never
// has its data made.
Bool on_input_event(Display* display, XGenericEventCookie* converted, xEvent* wire) {
  const auto* event = reinterpret_cast<const xXIDeviceEvent*>(wire);
  if (event->extension == watched.input_extension && event->event == watched.window) {
    const int button = static_cast<int>(event->detail);
    switch (event->evtype) {
      case XI_ButtonPress:
        if (watched.filter.drops_press(button, FocusingClickFilter::Clock::now())) return False;
        break;
      case XI_ButtonRelease:
        if (watched.filter.drops_release(button)) return False;
        break;
      case XI_Motion:
      case XI_KeyPress: watched.filter.other_input(); break;
      default: break;
    }
  }
  // Without a converter of its own Xlib queues no such event either.
  return watched.input_events ? watched.input_events(display, converted, wire) : False;
}

}  // namespace

void drop_focusing_clicks(Display* display, XWindow window) {
  if (watched.window != 0 || !display || window == 0) return;
  int event_base = 0, error_base = 0;
  if (!XQueryExtension(display, "XInputExtension", &watched.input_extension, &event_base,
                       &error_base)) {
    return;  // no XInput: freeglut reads the pointer another way, left alone
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  watched.window = window;
  XSelectInput(display, window, attributes.your_event_mask | FocusChangeMask);
  watched.core_focus_in = XESetWireToEvent(display, FocusIn, on_focus_in);
  watched.core_focus_out = XESetWireToEvent(display, FocusOut, on_focus_out);
  watched.core_key_press = XESetWireToEvent(display, KeyPress, on_key_press);
  watched.input_events = XESetWireToEventCookie(display, watched.input_extension, on_input_event);
  XFlush(display);
}

}  // namespace vastrel::ws::x11
