#pragma once

// The preview window: an OpenGL window made through GLUT that shows the
// source picture pixel for pixel at its lower left corner (scaled down, on
// the screen only, when it is larger than the screen), and the load action
// of the panel's button "元画像読込".

#include "app/preview_geometry.h"
#include "image/raster_image.h"

namespace vastrel {

struct PreviewWindow {
  int window_id = 0;  // what glutCreateWindow returned; 0 before
};

// Draws `image` into the preview's window at the current raster position (the
// window's lower left corner), one pixel per pixel, or at source_view_fit's
// zoom when it does not fit on the screen, and flushes.
void draw_raster_image(const RasterImage& image, const PreviewWindow& preview);

// The window size and zoom the source view shows `image` at.
DisplayFit source_view_fit(const RasterImage& image);

// Gives the current GLUT window (the preview) an inside of `width` x
// `height`, and moves it back onto the screen when at that size it would
// reach past the screen's right or bottom edge where it stands.
void reshape_preview_window(int width, int height);

// GLUT callbacks.
void on_preview_display();
void on_preview_reshape(int width, int height);

// Lets the user choose a picture, loads it into source_image, fits the window
// to it and draws it.
void load_source_picture();

}  // namespace vastrel
