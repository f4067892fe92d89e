// The desktop program's movie job against vastrel-render for the same movie:
// the program set up as main.cpp sets it up (panel, preview, the job's input
// guard, the lensed view or the source view), the job run with its progress
// window and its file dialog answered, then the command line in its own
// process, in turns. Each job's wall time; the figure is the medians' ratio.
// Beside them, the command line's own loop (the animation loop into an AVI
// writer of its own, no window calls) run in this process, which tells the
// job's window calls from what the desktop process itself costs.
//
// Run under an X server:
//   xvfb-run -a -s "-screen 0 1920x1200x24" desktop_movie_bench RENDER SOURCE
//            [HEIGHT] [SECONDS] [RUNS] [lensed]
// (bench/desktop_movie.sh runs it so.)
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/job_input.h"
#include "app/lensed_view.h"
#include "app/preview_window.h"
#include "app/program_state.h"
#include "app/render_job.h"
#include "formats/picture_files.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "lens/frame_buffers.h"
#include "lens/frame_renderer.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"
#include "window/qt/glut_pump.h"
#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

#include "desktop_job.h"

#include <GL/freeglut.h>

namespace {

using namespace vastrel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The preview's redraws during the jobs, and their time.
int displays = 0;
double display_seconds = 0;
void counted_display() {
  const Clock::time_point start = Clock::now();
  on_preview_display();
  display_seconds += seconds_since(start);
  ++displays;
}

void settle() {
  QEventLoop loop;
  QTimer::singleShot(300, &loop, &QEventLoop::quit);
  loop.exec();
}

// Each frame's two phases in the job, from the watcher's calls: from the
// frame before being finished to this one computed (taking the input given
// meanwhile, the progress window's frame step, the render with its row
// steps), and from computed to finished (the movie writer, the progress
// state printed).
RenderJobWatcher inner;
bool have_finished = false;
Clock::time_point computed_at, finished_at;
double computing_seconds = 0, writing_seconds = 0;
void on_job_started() {
  have_finished = false;
  if (inner.job_started) inner.job_started();
}
void on_frame_computed(const RasterImage& frame, bool blue_first, const FrameLens& lens) {
  computed_at = Clock::now();
  if (have_finished)
    computing_seconds += std::chrono::duration<double>(computed_at - finished_at).count();
  if (inner.frame_computed) inner.frame_computed(frame, blue_first, lens);
}
void on_frame_finished() {
  if (inner.frame_finished) inner.frame_finished();
  finished_at = Clock::now();
  writing_seconds += std::chrono::duration<double>(finished_at - computed_at).count();
  have_finished = true;
}
void watch_phases() {
  inner = render_job_watcher();
  RenderJobWatcher watcher = inner;
  watcher.job_started = on_job_started;
  watcher.frame_computed = on_frame_computed;
  watcher.frame_finished = on_frame_finished;
  set_render_job_watcher(watcher);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// MJPEG at quality 75, as vastrel-render --codec mjpeg chooses it.
ws::CompressionDialogValues mjpeg_values() {
  ws::CompressionDialogValues values;
  values.fourcc = avifile::find_compressor_by_name("mjpeg")->fourcc;
  values.quality = 7500;
  return values;
}

// The movie as vastrel-render makes it, in this process: the same loop and
// writer, without the job's progress window and input taking.
double loop_seconds(const std::string& path) {
  const Clock::time_point start = Clock::now();
  FrameBuffers buffers;
  const std::int32_t height = lens_parameters.output_height;
  if (!buffers.allocate(output_width_for(height), height)) return -1.0;
  AviWriter writer;
  avifile::options_from_dialog_values(mjpeg_values(), true, &writer.compress_options);
  writer.options_chosen = true;
  if (!writer.open(path.c_str(), buffers.output())) return -1.0;
  FrameRenderer renderer;
  const auto start_frame = [](std::int32_t, std::int32_t) {};
  const auto before_row = [](std::int32_t) {};
  const auto finish_frame = [&writer](const RasterImage& frame) {
    return writer.write_frame(frame.buffer());
  };
  const std::int32_t count =
      animation_frame_count(writer.frames_per_second, lens_parameters.duration_seconds);
  run_animation_frames(source_image, lens_parameters, writer.frames_per_second, count,
                       /*accumulation=*/nullptr, buffers.output(),
                       {start_frame, before_row, finish_frame}, renderer);
  writer.close();
  return seconds_since(start);
}

double command_seconds(const std::string& command) {
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1.0;
  return seconds_since(start);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RENDER SOURCE [HEIGHT] [SECONDS] [RUNS] [lensed]\n", argv[0]);
    return 2;
  }
  const std::string render = argv[1];
  const std::string source = argv[2];
  const int height = argc > 3 ? std::atoi(argv[3]) : 1920;
  const float duration = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 10.0f;
  const int runs = argc > 5 ? std::atoi(argv[5]) : 5;
  const bool lensed = argc > 6 && std::string(argv[6]) == "lensed";

  static int glut_argc = 1;
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  ws::qt::install();
  glutInit(&glut_argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
  glutInitWindowSize(320, 240);
  glutInitWindowPosition(0, 0);
  preview_window.window_id = glutCreateWindow("preview");
  glutDisplayFunc(counted_display);
  glutReshapeFunc(on_preview_reshape);
  control_panel_window = ws::create_dialog("mainctrl", ws::kNoWindow, control_panel_procedure, 0);
  ws::show_window(control_panel_window, ws::SW_SHOW);
  install_lensed_view(lensed);
  watch_phases();
  install_job_input_guard();
  adopt_glut_window(preview_window.window_id, counted_display);
  serve_glut_from_qt();
  if (read_picture_file(source_image, source.c_str(), 3) != LoadOutcome::Loaded) {
    std::fprintf(stderr, "%s: not read\n", source.c_str());
    return 1;
  }
  settle();

  lens_parameters.output_height = height;
  lens_parameters.duration_seconds = duration;
  render_mode = RenderMode::Animation;
  avifile::options_from_dialog_values(mjpeg_values(), true, &avi_writer.compress_options);
  avi_writer.options_chosen = true;

  // The movies go to memory where the system has it, away from the disk.
  QTemporaryDir folder(QDir("/dev/shm").exists() ? "/dev/shm/vastrel-bench-XXXXXX"
                                                 : QDir::tempPath() + "/vastrel-bench-XXXXXX");
  const QString movie = folder.filePath("job.avi");
  const std::string command = quoted(render) + " --quiet --animation --codec mjpeg --height " +
                              std::to_string(height) + " --duration " + std::to_string(duration) +
                              " " + quoted(source) + " " +
                              quoted(folder.filePath("command.avi").toStdString());

  displays = 0;
  display_seconds = 0;
  std::vector<double> job, line, loop;
  for (int run = 0; run < runs; ++run) {
    // The turns alternate at which goes first.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (run % 2 == 0)) {
        job.push_back(bench::timed_movie_job(movie));
        settle();
        loop.push_back(loop_seconds(folder.filePath("loop.avi").toStdString()));
      } else {
        const double seconds = command_seconds(command);
        if (seconds < 0) {
          std::fprintf(stderr, "%s failed\n", command.c_str());
          return 1;
        }
        line.push_back(seconds);
      }
    }
  }
  std::printf("movie job, %d frames at height %d, MJPEG, %s view, median of %d in turns:\n",
              static_cast<int>(30 * duration), height, lensed ? "lensed" : "source", runs);
  std::printf("  desktop job %.3f s, vastrel-render %.3f s: %+.1f %%\n", median(job), median(line),
              (median(job) / median(line) - 1.0) * 100.0);
  std::printf("  the command line's loop in this process %.3f s\n", median(loop));
  std::printf("  a job: frames 2 on computed %.3f s, written %.3f s; the preview redrawn "
              "%.1f times, %.3f s\n",
              computing_seconds / runs, writing_seconds / runs,
              static_cast<double>(displays) / runs, display_seconds / runs);
  return 0;
}
