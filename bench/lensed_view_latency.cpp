// The lensed view's whole path on an X server, with timestamps: from a click
// on a scroll-bar arrow of the real panel to the new picture on the server
// (rendered, uploaded with glDrawPixels, drawn, finished and synchronised),
// at output heights 480 and 1920. Three ways in:
//   in-process  the render and the upload alone, timed around each step;
//   Qt click    a mouse click given to the arrow through Qt (QTest), so the
//               panel, the change action, Qt's loop and the GLUT pump are in;
//   X click     the press and release sent to the panel's window through the
//               X server (XSendEvent on a connection of its own), so Qt reads
//               them from its X connection as it reads the user's.
// Then the cost of watching a job: a 90-frame animation at height 480, full
// frames, run by the render job with the source view and with the lensed
// view: the time spent showing its frames, and the jobs' wall times.
//
// Run under an X server: xvfb-run -a -s "-screen 0 1920x1200x24" lensed_view_latency
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/control_panel.h"
#include "app/lensed_view.h"
#include "app/preview_window.h"
#include "app/program_state.h"
#include "app/render_job.h"
#include "lens/deflection.h"
#include "window/qt/glut_pump.h"
#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

#include "bench_pictures.h"
#include "desktop_job.h"

#include <GL/freeglut.h>
#include <GL/glx.h>

namespace {

using namespace vastrel;
using Clock = std::chrono::steady_clock;

int displays = 0;
Clock::time_point last_display_end;

// The program's display callback, then everything needed for the pixels to
// be on the server: the program itself only flushes.
void timed_display() {
  on_preview_display();
  glFinish();
  XSync(glXGetCurrentDisplay(), False);
  last_display_end = Clock::now();
  ++displays;
}

bool wait_until(const std::function<bool()>& done, int milliseconds = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void settle() {
  wait_until([] { return false; }, 300);
}

using vastrel::bench::photo_like_source;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median, slowest;
};
Figures figures_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

QScrollBar* bar_of(int id) {
  return qobject_cast<QScrollBar*>(ws::qt::widget_of(ws::dialog_item(control_panel_window, id)));
}

void set_output_height(int height) {
  control_panel_procedure(control_panel_window, ws::WM_HSCROLL,
                          ws::make_wparam(ws::SB_THUMBPOSITION, static_cast<unsigned>(height)),
                          static_cast<ws::LParam>(ws::dialog_item(control_panel_window, 1005)));
  const int before = displays;
  wait_until([&] { return displays > before; });
  settle();
}

// The render and the upload, each timed on its own.
void in_process(int repetitions) {
  std::vector<double> render, upload;
  for (int i = 0; i < repetitions; ++i) {
    lens_parameters.alpha = i % 2 ? 0.2f : 0.22f;
    const Clock::time_point start = Clock::now();
    lensed_picture.refresh(source_image, lens_parameters);
    const Clock::time_point rendered = Clock::now();
    glutSetWindow(preview_window.window_id);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_lensed_view();  // current now: draws without rendering
    glFinish();
    XSync(glXGetCurrentDisplay(), False);
    const Clock::time_point shown = Clock::now();
    render.push_back(ms(rendered - start));
    upload.push_back(ms(shown - rendered));
  }
  const Figures r = figures_of(render), u = figures_of(upload);
  std::printf(
      "    in-process   render %6.2f ms (slowest %6.2f)   upload+draw %6.2f ms (slowest %6.2f)\n",
      r.median, r.slowest, u.median, u.slowest);
}

// A left click at `at` in `widget`, sent through the X server to the window
// that holds it.
void send_click(QWidget* widget, QPoint at) {
  static Display* display = XOpenDisplay(nullptr);
  QWidget* top = widget->window();
  const QPoint in_top = widget->mapTo(top, at);
  const QPoint on_screen = widget->mapToGlobal(at);
  XEvent event{};
  event.xbutton.display = display;
  event.xbutton.window = static_cast<Window>(top->winId());
  event.xbutton.root = DefaultRootWindow(display);
  event.xbutton.time = CurrentTime;
  event.xbutton.x = in_top.x();
  event.xbutton.y = in_top.y();
  event.xbutton.x_root = on_screen.x();
  event.xbutton.y_root = on_screen.y();
  event.xbutton.button = Button1;
  event.xbutton.same_screen = True;
  event.type = ButtonPress;
  XSendEvent(display, event.xbutton.window, True, ButtonPressMask, &event);
  event.type = ButtonRelease;
  event.xbutton.state = Button1Mask;
  XSendEvent(display, event.xbutton.window, True, ButtonReleaseMask, &event);
  XFlush(display);
}

// Clicks on the arrows of bar `id`, right and left in turn, and times each
// click to the end of the display that follows it.
void clicks(const char* what, int id, int repetitions, bool through_server) {
  QScrollBar* bar = bar_of(id);
  std::vector<double> latencies;
  for (int i = 0; i < repetitions; ++i) {
    const QPoint arrow(i % 2 ? 3 : bar->width() - 3, bar->height() / 2);
    const int before = displays;
    const Clock::time_point start = Clock::now();
    if (through_server) {
      send_click(bar, arrow);
    } else {
      QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, arrow);
    }
    if (!wait_until([&] { return displays > before; })) {
      std::printf("    no redisplay after a click on %s\n", what);
      return;
    }
    latencies.push_back(ms(last_display_end - start));
    settle();
  }
  const Figures f = figures_of(latencies);
  std::printf("    %-12s %-9s %6.2f ms (slowest %6.2f)\n", through_server ? "X click" : "Qt click",
              what, f.median, f.slowest);
}

// What the job's watcher costs: the view's handling of each frame, timed.
// A frame passed over returns in a few microseconds, a frame drawn takes a
// good part of a millisecond: the calls above this are counted as shown.
constexpr auto kDrawnAtLeast = std::chrono::microseconds(100);
Clock::duration watching_time{};
int frames_shown = 0;
void timed_job_frame(const RasterImage& frame, bool blue_first, const FrameLens& lens) {
  const Clock::time_point start = Clock::now();
  show_job_frame(frame, blue_first, lens);
  const Clock::duration spent = Clock::now() - start;
  watching_time += spent;
  if (spent >= kDrawnAtLeast) ++frames_shown;
}

// One 90-frame animation by the render job, full frames; the job's wall
// time.
double animation_job_seconds(const QString& movie) {
  render_mode = RenderMode::Animation;
  return vastrel::bench::timed_movie_job(movie);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  ws::qt::install();
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
  glutInitWindowSize(320, 240);
  glutInitWindowPosition(0, 0);
  preview_window.window_id = glutCreateWindow("preview");
  glutDisplayFunc(timed_display);
  glutReshapeFunc(on_preview_reshape);
  control_panel_window = ws::create_dialog("mainctrl", ws::kNoWindow, control_panel_procedure, 0);
  ws::show_window(control_panel_window, ws::SW_SHOW);
  install_lensed_view(true);
  serve_glut_from_qt();
  source_image = photo_like_source(1600, 1200);
  lensed_picture.forget_source();
  settle();

  std::printf("lensed view, 1600 x 1200 source, screen %d x %d (median, slowest)\n",
              glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT));
  for (const int height : {480, 1920}) {
    set_output_height(height);
    std::printf("  height %d (%d x %d shown in a %d x %d window)\n", height,
                output_width_for(height), height, glutGet(GLUT_WINDOW_WIDTH),
                glutGet(GLUT_WINDOW_HEIGHT));
    in_process(height > 1000 ? 21 : 61);
    clicks("strength", 1004, height > 1000 ? 21 : 41, false);
    clicks("BH X", 1006, height > 1000 ? 21 : 41, false);
    clicks("strength", 1004, height > 1000 ? 21 : 41, true);
  }

  set_output_height(480);
  // The movies go to memory where the system has it, away from the disk.
  QTemporaryDir folder(QDir("/dev/shm").exists() ? "/dev/shm/vastrel-bench-XXXXXX"
                                                 : QDir::tempPath() + "/vastrel-bench-XXXXXX");
  const QString movie = folder.filePath("watched.avi");
  avi_writer.compress_options = {};  // full frames, and no codec dialog
  avi_writer.options_chosen = true;
  RenderJobWatcher watcher;
  watcher.job_started = start_job_frames;
  watcher.frame_computed = timed_job_frame;
  watcher.job_ended = end_job_frames;
  set_render_job_watcher(watcher);
  // Each round runs both jobs back to back, so that both meet the same load
  // on a shared machine, and the rounds take turns at which goes first: the
  // second of two jobs pays for the first one's movie being written out.
  // The geometric mean of the rounds' ratios is the figure.
  constexpr int kRounds = 16;
  std::vector<double> ratios, shares;
  int most_frames_shown = 0;
  for (int round = 0; round < kRounds; ++round) {
    double seconds[2] = {0, 0};  // source view, lensed view
    for (int turn = 0; turn < 2; ++turn) {
      const bool lensed = (turn == 0) == (round % 2 == 0);
      preview_choices.lensed = lensed;
      watching_time = {};
      frames_shown = 0;
      seconds[lensed] = animation_job_seconds(movie);
      if (lensed) {
        shares.push_back(std::chrono::duration<double>(watching_time).count() / seconds[1]);
        most_frames_shown = std::max(most_frames_shown, frames_shown);
      }
      settle();
    }
    ratios.push_back(seconds[1] / seconds[0]);
  }
  double log_ratios = 0;
  for (const double ratio : ratios) log_ratios += std::log(ratio);
  std::printf("animation job, 90 frames at 480, full frames, %d rounds:\n", kRounds);
  std::printf("  time spent showing its frames: %.2f %% of the job (median; at most %d frames "
              "shown)\n",
              figures_of(shares).median * 100.0, most_frames_shown);
  std::printf("  job's wall time in the lensed view against the source view: %+.1f %%\n",
              (std::exp(log_ratios / kRounds) - 1.0) * 100.0);
  return 0;
}
