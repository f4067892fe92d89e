// The desktop program: the preview window through GLUT, the control panel on
// Qt, and Qt's event loop serving both.

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <vector>

#include "app/command_line.h"
#include "app/control_panel.h"
#include "app/job_input.h"
#include "app/lensed_view.h"
#include "app/preview_choices.h"
#include "app/preview_window.h"
#include "app/program_state.h"
#include "app/window_placement.h"
#include "base/interruption.h"
#include "window/qt/glut_pump.h"
#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

#include <GL/freeglut.h>
#include <GL/glx.h>

namespace {

// The preview has no size of its own until a picture is loaded, and GLUT
// cannot make a 0 x 0 window: a small black one stands in.
constexpr int kFirstPreviewWidth = 320;
constexpr int kFirstPreviewHeight = 240;

// The icon's sizes, compiled in from src/desktop (the installed icon).
QIcon program_icon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1x%1/vastrel.png").arg(size), QSize(size, size));
  }
  return icon;
}

// The panel at the work area's top left and the preview beside it, both a
// step further in for each instance already on the screen.
vastrel::StartPlacement start_placement(const QWidget* panel) {
  vastrel::ScreenRect work_area;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    work_area = {available.x(), available.y(), available.width(), available.height()};
  }
  std::vector<vastrel::ScreenPoint> taken;
  for (const vastrel::ws::qt::WindowCorner& corner : vastrel::ws::qt::program_class_windows()) {
    taken.push_back({corner.x, corner.y});
  }
  return vastrel::place_start_windows(work_area, panel ? panel->width() : 0, taken);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vastrel;
  std::setlocale(LC_ALL, "");
  // Answered before anything opens a window or needs a display.
  switch (start_request(argc, argv)) {
    case StartRequest::Help: print_help(stdout); return 0;
    case StartRequest::Version: print_version(stdout); return 0;
    case StartRequest::Run: break;
  }
  const bool start_lensed = take_lensed_option(argc, argv);

  // Qt takes its own options out of the arguments it is given; GLUT gets the
  // command line unchanged.
  static int glut_argc = argc;
  static std::vector<char*> glut_argv(argv, argv + argc + 1);
  static int qt_argc = argc;
  QApplication application(qt_argc, argv);
  // Only the exits of the program end it, never the last Qt window closing.
  application.setQuitOnLastWindowClosed(false);
  // The installed desktop entry, and the icon every window carries.
  QGuiApplication::setDesktopFileName(QStringLiteral("vastrel"));
  QApplication::setWindowIcon(program_icon());
  ws::qt::install();
  install_interruption_handlers();

  // The panel is made first, so that both windows can be placed before
  // either is shown. Its WM_INITDIALOG handling runs inside the creation.
  set_load_action(load_source_picture);
  control_panel_window = ws::create_dialog("mainctrl", ws::kNoWindow, control_panel_procedure, 0);
  QWidget* panel = ws::qt::widget_of(control_panel_window);
  const StartPlacement placement = start_placement(panel);
  if (panel) panel->move(placement.panel.x, placement.panel.y);

  glutInit(&glut_argc, glut_argv.data());
  glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
  glutInitWindowSize(kFirstPreviewWidth, kFirstPreviewHeight);
  glutInitWindowPosition(placement.preview.x, placement.preview.y);
  // Closing the preview leaves through exit(0): static objects are destroyed.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_EXIT);
  preview_window.window_id = glutCreateWindow("preview");
  glutDisplayFunc(on_preview_display);
  glutReshapeFunc(on_preview_reshape);
  glutCloseFunc(on_preview_close);

  // The preview joins the panel on the desktop (class, group, icon), and
  // while a job computes its expose events redraw the preview. It counts as
  // the program's own before the panel is shown, so that the panel, shown
  // after it, takes the focus from it (while the program is in front).
  if (panel) panel->winId();
  adopt_glut_window(preview_window.window_id, on_preview_display);
  // A click that only brings the preview forward does not move the lens.
  drop_focusing_clicks(preview_window.window_id);
  // The preview's map request reaches the X server (and the window
  // manager) before the panel's: the panel is the one mapped last.
  if (Display* glut_display = glXGetCurrentDisplay()) XSync(glut_display, False);
  ws::show_window(control_panel_window, ws::SW_SHOW);
  install_lensed_view(start_lensed);
  install_job_input_guard();
  serve_glut_from_qt();
  return application.exec();
}
