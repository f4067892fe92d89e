#include "app/preview_window.h"

#include <GL/freeglut.h>

#include "app/lensed_view.h"
#include "app/picture_dialogs.h"
#include "app/preview_geometry.h"
#include "app/program_state.h"
#include "app/window_placement.h"
#include "base/paths.h"

namespace vastrel {


namespace {

// Rows are bottom-up and unpadded, channels red, green, blue (alpha); grey
// pictures are drawn as grey, with their alpha when they have one.
GLenum pixel_format_of(int channels) {
  switch (channels) {
    case 1: return GL_LUMINANCE;
    case 2: return GL_LUMINANCE_ALPHA;
    case 3: return GL_RGB;
    default: return GL_RGBA;
  }
}

}  // namespace

DisplayFit source_view_fit(const RasterImage& image) {
  return fit_on_screen(image.width(), image.height(), glutGet(GLUT_SCREEN_WIDTH),
                       glutGet(GLUT_SCREEN_HEIGHT));
}

void reshape_preview_window(int width, int height) {
  glutReshapeWindow(width, height);
  const ScreenPoint at{glutGet(GLUT_WINDOW_X), glutGet(GLUT_WINDOW_Y)};
  const ScreenPoint kept =
      keep_on_screen(at, width, height, glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT));
  if (kept.x != at.x || kept.y != at.y) glutPositionWindow(kept.x, kept.y);
}

void draw_raster_image(const RasterImage& image, const PreviewWindow& preview) {
  if (preview.window_id == 0) return;
  // The call may come from the panel rather than from a GLUT callback.
  glutSetWindow(preview.window_id);
  if (!image.empty() && image.channels() >= 1 && image.channels() <= 4) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A picture larger than the screen is shown smaller, on the screen only.
    const double zoom = source_view_fit(image).zoom;
    if (zoom < 1.0) glPixelZoom(static_cast<GLfloat>(zoom), static_cast<GLfloat>(zoom));
    // The raster position is never set: it stays at window (0, 0).
    glDrawPixels(image.width(), image.height(), pixel_format_of(image.channels()), GL_UNSIGNED_BYTE,
                 image.buffer());
    if (zoom < 1.0) glPixelZoom(1.0f, 1.0f);
  }
  glFlush();
}

void on_preview_display() {
  glClear(GL_COLOR_BUFFER_BIT);
  if (lensed_view_shown()) {
    draw_lensed_view();
    return;
  }
  draw_raster_image(source_image, preview_window);
}

void on_preview_reshape(int width, int height) { glViewport(0, 0, width, height); }

void load_source_picture() {
  program_folder(load_start_folder);
  load_start_folder.assign(load_start_folder_for(load_start_folder.c_str()).c_str());
  // Three wanted channels: what the BMP and PSD readers give a new picture.
  load_picture_with_dialog(source_image, ws::kNoWindow, source_path, &load_start_folder, 3,
                           &loaded_source_path);
  if (lensed_view_takes_loaded_picture()) return;
  if (preview_window.window_id == 0) return;
  glutSetWindow(preview_window.window_id);
  // Fitted whatever the outcome: after a cancelled load the window takes the
  // size of the picture it still shows. GLUT has no 0 x 0 window.
  if (!source_image.empty()) {
    const DisplayFit fit = source_view_fit(source_image);
    reshape_preview_window(fit.width, fit.height);
  }
  show_preview_title();
  draw_raster_image(source_image, preview_window);
}

}  // namespace vastrel
