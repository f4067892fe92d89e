#pragma once

// The preview window "preview": an OpenGL window made through GLUT that shows
// the source picture pixel for pixel at its lower left corner, and the load
// action of the panel's button "元画像読込".

#include "image/raster_image.h"

namespace vastrel {

struct PreviewWindow {
  int window_id = 0;  // what glutCreateWindow returned; 0 before
};

// Draws `image` into the preview's window at the current raster position (the
// window's lower left corner), one pixel per pixel, and flushes.
void draw_raster_image(const RasterImage& image, const PreviewWindow& preview);

// GLUT callbacks.
void on_preview_display();
void on_preview_reshape(int width, int height);

// Lets the user choose a picture, loads it into source_image, fits the window
// to it and draws it.
void load_source_picture();

}  // namespace vastrel
