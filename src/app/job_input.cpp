#include "app/job_input.h"

#include "app/job_frame_pacer.h"
#include "app/lensed_view.h"
#include "app/program_state.h"
#include "app/render_job.h"
#include "base/interruption.h"
#include "window/control_ids.h"
#include "window/qt/glut_pump.h"
#include "window/qt/qt_window_system.h"

#include <GL/freeglut.h>

#include <chrono>

namespace vastrel {
namespace {

RenderJobWatcher wrapped;
bool job_running = false;
std::chrono::steady_clock::time_point last_input_taken{};

void take_input_given_during_job() {
  set_preview_input_dropped(true);
  ws::qt::deliver_pending_events_dropping_input(
      ws::dialog_item(control_panel_window, ws::ids::panel::kExitButton));
  pump_glut_events_after_round_trip();
  set_preview_input_dropped(false);
}

void on_job_started() {
  job_running = true;
  // The close box must not end the program behind the job's back: GLUT
  // only destroys the window, and on_preview_close() ends the program.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  if (wrapped.job_started) wrapped.job_started();
}

void on_frame_finished() {
  if (wrapped.frame_finished) wrapped.frame_finished();
  // Each take is a round trip to the X server and one to GLUT's connection,
  // which the job waits for: at most one a display refresh, so that a fast
  // movie does not wait at every frame. Input given meanwhile waits for the
  // next take (or the job's end) to be dropped or handled.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_input_taken < JobFramePacer::kDisplayInterval) return;
  last_input_taken = now;
  take_input_given_during_job();
}

void on_job_ended() {
  if (wrapped.job_ended) wrapped.job_ended();
  take_input_given_during_job();
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_EXIT);
  job_running = false;
}

}  // namespace

void install_job_input_guard() {
  wrapped = render_job_watcher();
  RenderJobWatcher watcher = wrapped;
  watcher.job_started = on_job_started;
  watcher.frame_finished = on_frame_finished;
  watcher.job_ended = on_job_ended;
  set_render_job_watcher(watcher);
}

void on_preview_close() {
  // Outside a job GLUT ends the program itself once this returns.
  if (!job_running) return;
  // GLUT destroys the window once this returns.
  preview_window.window_id = 0;
  end_program_after_frame();
}

}  // namespace vastrel
