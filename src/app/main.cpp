// The desktop program: the preview window through GLUT, the control panel on
// Qt, and Qt's event loop serving both.

#include <QApplication>
#include <QIcon>
#include <clocale>
#include <vector>

#include "app/control_panel.h"
#include "app/job_input.h"
#include "app/lensed_view.h"
#include "app/preview_choices.h"
#include "app/preview_window.h"
#include "app/program_state.h"
#include "base/interruption.h"
#include "window/qt/glut_pump.h"
#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

#include <GL/freeglut.h>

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

}  // namespace

int main(int argc, char** argv) {
  using namespace vastrel;
  std::setlocale(LC_ALL, "");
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

  glutInit(&glut_argc, glut_argv.data());
  glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
  glutInitWindowSize(kFirstPreviewWidth, kFirstPreviewHeight);
  glutInitWindowPosition(0, 0);
  // Closing the preview leaves through exit(0): static objects are destroyed.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_EXIT);
  preview_window.window_id = glutCreateWindow("preview");
  glutDisplayFunc(on_preview_display);
  glutReshapeFunc(on_preview_reshape);
  glutCloseFunc(on_preview_close);

  set_load_action(load_source_picture);
  // The panel's WM_INITDIALOG handling runs inside the creation.
  control_panel_window = ws::create_dialog("mainctrl", ws::kNoWindow, control_panel_procedure, 0);
  ws::show_window(control_panel_window, ws::SW_SHOW);
  install_lensed_view(start_lensed);
  install_job_input_guard();

  // The preview joins the panel on the desktop (class, group, icon), and
  // while a job computes its expose events redraw the preview.
  adopt_glut_window(preview_window.window_id, on_preview_display);
  // A click that only brings the preview forward does not move the lens.
  drop_focusing_clicks(preview_window.window_id);
  serve_glut_from_qt();
  return application.exec();
}
