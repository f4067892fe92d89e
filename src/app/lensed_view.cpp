#include "app/lensed_view.h"

#include <GL/freeglut.h>
#include <GL/glx.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/control_panel.h"
#include "app/job_frame_pacer.h"
#include "app/preview_geometry.h"
#include "app/program_state.h"
#include "app/render_command.h"
#include "app/render_job.h"
#include "lens/deflection.h"

namespace vastrel {
namespace {

struct LineColour {
  GLubyte red, green, blue;
};
// The ring's colour: a warm yellow, clear on the dark skies lensed most.
constexpr LineColour kRingColour{255, 200, 40};
// The shadow's edge: a pale blue, told apart from the ring, clear on the
// black of the shadow.
constexpr LineColour kShadowEdgeColour{120, 200, 255};
// Segments of the ring: about one per this many window pixels of its length.
constexpr double kRingPixelsPerSegment = 3.0;
constexpr int kFewestRingSegments = 48, kMostRingSegments = 4096;

// A running job's newest frame, while the job runs. The picture is the job's
// own buffer; the lens is what the frame was computed with (alpha holding
// the frame's strength and centre), for its ring.
struct JobFrame {
  const RasterImage* picture = nullptr;
  bool blue_first = false;
  LensParameters lens;
};

bool job_running = false;
JobFrame job_frame;
JobFramePacer job_frame_pacer;
bool placing_lens = false;  // the left button went down in the lensed view
bool input_dropped = false;
int fitted_width = 0, fitted_height = 0;  // what the view last asked the window for

DisplayFit fit_for(int width, int height) {
  return fit_on_screen(width, height, glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT));
}

DisplayFit fit_for_output() {
  const std::int32_t height = lens_parameters.output_height;
  return fit_for(output_width_for(height), height);
}

void select_preview() { glutSetWindow(preview_window.window_id); }

// Asks for the output's fitted size, unless the view asked for it last: a
// window the user resized keeps its size until the output's size changes.
void fit_window_to_output() {
  const DisplayFit fit = fit_for_output();
  if (fit.width <= 0 || fit.height <= 0) return;
  if (fit.width == fitted_width && fit.height == fitted_height) return;
  fitted_width = fit.width;
  fitted_height = fit.height;
  select_preview();
  reshape_preview_window(fit.width, fit.height);
  show_preview_title();
}

// A thin circle over the picture, in the viewport's coordinates (which are
// the window's pixels: the matrices are never changed).
void draw_ring(const Circle& ring, double zoom, LineColour colour) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[2] <= 0 || viewport[3] <= 0 || !(ring.radius > 0)) return;
  // Output pixel (k, i) covers window pixels k × zoom to (k + 1) × zoom.
  const double centre_x = (ring.centre_x + 0.5) * zoom;
  const double centre_y = (ring.centre_y + 0.5) * zoom;
  const double radius = ring.radius * zoom;
  const double length = 2.0 * M_PI * radius;
  const int segments = std::clamp(static_cast<int>(length / kRingPixelsPerSegment),
                                  kFewestRingSegments, kMostRingSegments);
  glColor3ub(colour.red, colour.green, colour.blue);
  glBegin(GL_LINE_LOOP);
  for (int n = 0; n < segments; ++n) {
    const double angle = 2.0 * M_PI * n / segments;
    const double x = centre_x + radius * std::cos(angle) - viewport[0];
    const double y = centre_y + radius * std::sin(angle) - viewport[1];
    glVertex2d(2.0 * x / viewport[2] - 1.0, 2.0 * y / viewport[3] - 1.0);
  }
  glEnd();
}

// Draws `picture` from the window's lower left corner at its fitted zoom,
// with the ring of `lens` over it when the ring is on (and the shadow's
// edge, for a model with a shadow), and flushes.
void draw_picture(const RasterImage& picture, bool blue_first, const LensParameters& lens) {
  select_preview();
  double zoom = 1.0;
  if (!picture.empty()) {
    zoom = fit_for(picture.width(), picture.height()).zoom;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The raster position is never set: it stays at window (0, 0).
    glPixelZoom(static_cast<GLfloat>(zoom), static_cast<GLfloat>(zoom));
    glDrawPixels(picture.width(), picture.height(), blue_first ? GL_BGR : GL_RGB, GL_UNSIGNED_BYTE,
                 picture.buffer());
    glPixelZoom(1.0f, 1.0f);
  }
  if (preview_choices.ring) {
    draw_ring(einstein_ring_in_picture(lens, lens.alpha), zoom, kRingColour);
    Circle shadow_edge{};
    if (shadow_edge_in_picture(lens, lens.alpha, &shadow_edge)) {
      draw_ring(shadow_edge, zoom, kShadowEdgeColour);
    }
  }
  glFlush();
}

void show_chosen_view() {
  if (preview_window.window_id == 0) return;
  select_preview();
  if (preview_choices.lensed) {
    fitted_width = fitted_height = 0;  // the source view may have changed the size
    fit_window_to_output();
  } else if (!source_image.empty()) {
    const DisplayFit fit = source_view_fit(source_image);
    reshape_preview_window(fit.width, fit.height);
  }
  show_preview_title();
  glutPostRedisplay();
}

void apply_choice(const PreviewChoices& before) {
  if (preview_choices.lensed != before.lensed) {
    show_chosen_view();
  } else if (preview_choices.ring != before.ring && preview_choices.lensed) {
    select_preview();
    glutPostRedisplay();
  }
}

void on_parameters_changed();

// The command that makes the still of the settings, to the clipboard.
void copy_render_command() {
  if (source_image.empty() || loaded_source_path.empty()) {
    ws::message_box(ws::kNoWindow, "元画像を読み込んでからどうぞ", "コマンドをコピー", ws::MB_OK);
    return;
  }
  ws::set_clipboard_text(still_render_command(lens_parameters, loaded_source_path.c_str()));
}

void on_menu_entry(int id) {
  // A menu opened before a job and picked during it changes nothing.
  if (input_dropped) return;
  if (id == kCopyCommandEntry) {
    copy_render_command();
    return;
  }
  if (apply_lens_menu_entry(lens_parameters, id)) {
    on_parameters_changed();
    show_preview_title();
    return;
  }
  const PreviewChoices before = preview_choices;
  if (apply_preview_menu_entry(preview_choices, id)) apply_choice(before);
}

void on_key(unsigned char key, int, int) {
  if (input_dropped) return;
  const PreviewChoices before = preview_choices;
  if (apply_preview_key(preview_choices, key)) apply_choice(before);
}

// The lens centre under the pointer, through the panel's BH X and BH Y bars.
void place_lens_at(int x, int y, int scroll_code) {
  if (control_panel_window == ws::kNoWindow) return;
  const DisplayFit fit = fit_for_output();
  const PlanePoint point =
      plane_point_under_pointer(x, y, glutGet(GLUT_WINDOW_HEIGHT), fit.zoom,
                                lens_parameters.output_height, lens_parameters.magnification);
  place_lens_centre(control_panel_window, point.x, point.y, scroll_code);
}

void on_mouse(int button, int state, int x, int y) {
  if (input_dropped) {
    placing_lens = false;
    return;
  }
  if (button == GLUT_RIGHT_BUTTON && state == GLUT_UP) {
    // On release: the menu's pointer grab would fail while the button is
    // still held for the preview.
    ws::show_popup_menu(preview_menu_entries(preview_choices, lens_parameters),
                        glutGet(GLUT_WINDOW_X) + x, glutGet(GLUT_WINDOW_Y) + y, on_menu_entry);
    return;
  }
  if (button != GLUT_LEFT_BUTTON) return;
  if (state == GLUT_DOWN) {
    placing_lens = preview_choices.lensed;
    if (placing_lens) place_lens_at(x, y, ws::SB_THUMBTRACK);
  } else if (placing_lens) {
    placing_lens = false;
    place_lens_at(x, y, ws::SB_THUMBPOSITION);
  }
}

void on_drag(int x, int y) {
  if (placing_lens && !input_dropped) place_lens_at(x, y, ws::SB_THUMBTRACK);
}

// After every scroll message of the panel. Only the latest settings are ever
// rendered: this asks for one redisplay, however many messages come before
// GLUT's turn.
void on_parameters_changed() {
  if (!preview_choices.lensed || job_running || preview_window.window_id == 0) return;
  fit_window_to_output();
  if (!lensed_picture.is_current(source_image, lens_parameters)) {
    select_preview();
    glutPostRedisplay();
  }
}

}  // namespace

void install_lensed_view(bool start_lensed) {
  if (preview_window.window_id == 0) return;
  select_preview();
  glutKeyboardFunc(on_key);
  glutMouseFunc(on_mouse);
  glutMotionFunc(on_drag);
  set_parameter_change_action(on_parameters_changed);
  RenderJobWatcher watcher;
  watcher.job_started = start_job_frames;
  watcher.frame_computed = show_job_frame;
  watcher.job_ended = end_job_frames;
  set_render_job_watcher(watcher);
  if (start_lensed && !preview_choices.lensed) {
    preview_choices.lensed = true;
    show_chosen_view();
  }
  show_preview_title();
}

void start_job_frames() {
  job_running = true;
  job_frame = JobFrame{};
  job_frame_pacer.restart();
}

void show_job_frame(const RasterImage& frame, bool blue_first, const FrameLens& lens) {
  if (!preview_choices.lensed || preview_window.window_id == 0) return;
  job_frame.picture = &frame;
  job_frame.blue_first = blue_first;
  // The ring goes where the frame's lens is: a passing lens moves it.
  job_frame.lens = lens_parameters;
  job_frame.lens.alpha = lens.strength;
  job_frame.lens.bh_x = lens.bh_x;
  job_frame.lens.bh_y = lens.bh_y;
  const auto now = JobFramePacer::Clock::now();
  if (!job_frame_pacer.due(now)) return;
  select_preview();
  glClear(GL_COLOR_BUFFER_BIT);
  draw_picture(frame, blue_first, job_frame.lens);
  job_frame_pacer.shown(now, JobFramePacer::Clock::now());
}

void end_job_frames() {
  job_running = false;
  job_frame = JobFrame{};
  job_frame_pacer.restart();
  if (!preview_choices.lensed || preview_window.window_id == 0) return;
  // Back to the settings as they are now.
  fit_window_to_output();
  select_preview();
  glutPostRedisplay();
}

void show_preview_title() {
  if (preview_window.window_id == 0) return;
  const double zoom = preview_choices.lensed ? fit_for_output().zoom
                      : source_image.empty() ? 1.0
                                             : source_view_fit(source_image).zoom;
  select_preview();
  const std::string title =
      preview_title(preview_choices.lensed, zoom, lens_parameters.model, lens_parameters.distance);
  // GLUT names the window as Latin-1 text, which the title is not: the names
  // are set here in UTF-8, as Qt sets its windows' names.
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable window = glXGetCurrentDrawable();
  if (!display || window == 0) return;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  const int length = static_cast<int>(title.size());
  for (const char* name : {"WM_NAME", "WM_ICON_NAME", "_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
    XChangeProperty(display, window, XInternAtom(display, name, False), utf8, 8, PropModeReplace,
                    bytes, length);
  }
  XFlush(display);
}

void set_preview_input_dropped(bool dropped) { input_dropped = dropped; }

bool lensed_view_shown() { return preview_choices.lensed; }

void draw_lensed_view() {
  if (job_frame.picture) {
    draw_picture(*job_frame.picture, job_frame.blue_first, job_frame.lens);
    return;
  }
  // A redraw while a job computes must not compute a picture of its own.
  if (!job_running) lensed_picture.refresh(source_image, lens_parameters);
  draw_picture(lensed_picture.picture(), false, lens_parameters);
}

bool lensed_view_takes_loaded_picture() {
  lensed_picture.forget_source();
  if (!preview_choices.lensed || preview_window.window_id == 0) return false;
  fit_window_to_output();
  select_preview();
  glClear(GL_COLOR_BUFFER_BIT);
  draw_lensed_view();
  return true;
}

}  // namespace vastrel
