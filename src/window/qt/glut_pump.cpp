#include "window/qt/glut_pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "window/qt/qt_window_system.h"

// Xlib's macros (None, KeyPress, ...) clash with Qt's names: included last.
#include <GL/freeglut.h>
#include <GL/glx.h>

namespace vastrel {
namespace {

Display* glut_display = nullptr;
bool pumping = false;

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
