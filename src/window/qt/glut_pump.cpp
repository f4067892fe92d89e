#include "window/qt/glut_pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "window/qt/qt_window_system.h"
#include "window/qt/x11_desktop.h"

// Xlib's macros (None, KeyPress, ...) clash with Qt's names: included last.
#include <GL/freeglut.h>
#include <GL/glx.h>

namespace vastrel {
namespace {

Display* glut_display = nullptr;
bool pumping = false;

struct AdoptedWindow {
  int glut_id = 0;
  Display* display = nullptr;
  Window x_window = 0;
  void (*redraw)() = nullptr;
};
AdoptedWindow adopted;

// The pump is held off while the thread computes, so nothing reads GLUT's
// events then. Expose events alone are taken out of the queue and answered;
// input stays queued for the pump.
void redraw_exposed_window() {
  if (pumping || !adopted.redraw) return;
  XEvent event;
  bool exposed = false;
  while (XCheckTypedWindowEvent(adopted.display, adopted.x_window, Expose, &event)) exposed = true;
  if (!exposed) return;
  glutSetWindow(adopted.glut_id);
  adopted.redraw();
}

}  // namespace

void pump_glut_events() {
  // A GLUT callback that opened a nested loop must not be re-entered, and
  // while the layer flushes paint events no input may be handled.
  if (pumping || !glut_display || ws::qt::painting_only()) return;
  pumping = true;
  glutMainLoopEvent();
  pumping = false;
  // Events that Xlib read into its queue meanwhile would not wake the socket
  // notifier: handle them on the next turn of the loop.
  if (XEventsQueued(glut_display, QueuedAlready) > 0) {
    QTimer::singleShot(0, qApp, [] { pump_glut_events(); });
  }
}

void pump_glut_events_after_round_trip() {
  if (!glut_display) return;
  XSync(glut_display, False);
  pump_glut_events();
}

void adopt_glut_window(int window_id, void (*redraw_on_expose)()) {
  if (window_id == 0) return;
  glutSetWindow(window_id);
  adopted = {window_id, glXGetCurrentDisplay(), glXGetCurrentDrawable(), redraw_on_expose};
  if (!adopted.display || adopted.x_window == 0) return;
  ws::qt::adopt_foreign_window(adopted.x_window);
  ws::qt::set_paint_flush_hook(redraw_exposed_window);
}

void drop_focusing_clicks(int window_id) {
  if (window_id == 0) return;
  glutSetWindow(window_id);
  ws::x11::drop_focusing_clicks(glXGetCurrentDisplay(), glXGetCurrentDrawable());
}

void serve_glut_from_qt() {
  if (glut_display) return;
  glut_display = glXGetCurrentDisplay();
  if (!glut_display) return;
  auto* notifier = new QSocketNotifier(ConnectionNumber(glut_display), QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { pump_glut_events(); });
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   qApp, [] { pump_glut_events(); });
}

}  // namespace vastrel
