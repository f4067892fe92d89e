/*
 * Collects what dialogs and the preview window do, so that a test can trigger something, run the
 * Qt loop through wait_until and then inspect the result. Dialog messages gather in one list,
 * while wrappers around the preview's GLUT callbacks note its size and count its draws. Nothing
 * here clears either record, so earlier entries stay until a caller resets them.
 */
#include "qt_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <string>

#include <GL/freeglut.h>

#include "app/preview_window.h"
#include "app/program_state.h"

namespace vastrel::test_support {

std::vector<Received>& received() {
  static std::vector<Received> messages;
  return messages;
}

std::function<void(const Received&)> on_received;

std::intptr_t recording_procedure(ws::Window dialog, unsigned message, ws::WParam wparam,
                                  ws::LParam lparam) {
  received().push_back({dialog, message, wparam, lparam});
  if (on_received) on_received(received().back());
  return message == ws::WM_COMMAND || message == ws::WM_HSCROLL;
}

std::vector<int> commands_received() {
  std::vector<int> ids;
  for (const Received& r : received()) {
    if (r.message == ws::WM_COMMAND) ids.push_back(static_cast<int>(ws::low_word(r.wparam)));
  }
  return ids;
}

void click_through_server(const QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  // Returns once xdotool exits; the click itself is handled only when the Qt loop next runs.
  QProcess::execute("xdotool",
                    {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

bool wait_until(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    // A loop that may block, as the program's loops do: Qt then reports that
    // it is about to wait, which is when the GLUT pump runs.
    QEventLoop loop;
    // Wakes the loop after 10 ms even when no event arrives, so `done` is polled regularly.
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

PreviewReports& preview_reports() {
  static PreviewReports reports;
  return reports;
}

namespace {

void reported_reshape(int width, int height) {
  preview_reports().width = width;
  preview_reports().height = height;
  on_preview_reshape(width, height);
}

void reported_display() {
  on_preview_display();
  // Counted after drawing, so a higher count means that the callback has returned.
  ++preview_reports().displays;
}

}  // namespace

bool make_reported_preview(const char* program_name) {
  if (preview_window.window_id != 0) return false;
  static int argc = 1;
  static std::string name;
  name = program_name;
  static char* argv[] = {name.data(), nullptr};
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
  glutInitWindowSize(320, 240);
  glutInitWindowPosition(0, 0);
  // GLUT numbers windows from 1, so a nonzero id marks the preview as made. The new window becomes
  // current, and the callbacks below attach to it.
  preview_window.window_id = glutCreateWindow("preview");
  glutDisplayFunc(reported_display);
  glutReshapeFunc(reported_reshape);
  return true;
}

}  // namespace vastrel::test_support
