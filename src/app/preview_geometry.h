#pragma once

// Where things are in the preview's lensed view: how large the picture is
// shown, which plane point lies under the pointer, and where the Einstein
// ring and a black hole's shadow lie in the picture. Positions in the picture are in output pixels,
// continuous, with the centre of column k, row i at (k, i): the pixel that
// shows the plane point the lens mapping computes for it. Row 0 is at the
// bottom, where the preview draws it.

#include <cstdint>

#include "lens/lens_parameters.h"

namespace vastrel {

// Room left on the screen for a window's frame and the desktop's panels:
// a picture fits when it is at most this much smaller than the screen.
constexpr int kScreenMarginX = 32;
constexpr int kScreenMarginY = 96;

struct DisplayFit {
  int width = 0;  // the window's client size
  int height = 0;
  double zoom = 1.0;  // window pixels per picture pixel, at most 1
};

// 1:1 when a width × height picture fits on the screen, else the largest
// zoom that makes it fit, both sides scaled alike. A screen of unknown size
// (0) fits everything.
DisplayFit fit_on_screen(int width, int height, int screen_width, int screen_height);

struct PlanePoint {
  double x;
  double y;
};

// The plane point shown under the pointer at window pixel (x, y), counted
// from the top left as pointers are, in a window `window_height` high that
// shows the lensed picture of an output `output_height` high at `zoom`: the
// inverse of the lens mapping's zoom step, so that a lens centre put there
// appears under the pointer.
PlanePoint plane_point_under_pointer(int x, int y, int window_height, double zoom,
                                     std::int32_t output_height, float magnification);

struct Circle {
  double centre_x;  // output pixels
  double centre_y;
  double radius;
};

// The Einstein ring of `strength` in the output picture of `lens`: the
// points that lie `strength` from the lens centre in the plane, which the
// magnification brings closer together (by the factor magnification) about
// the zoom centre. Those points show the source point at the lens centre.
Circle einstein_ring_in_picture(const LensParameters& lens, float strength);

// The edge of the black hole's shadow in the output picture of `lens`, for
// the models that have one (schwarzschild): the pixels seen at the shadow's
// angle asin(b_c / D), which lie strength × asin(b_c / D) / θ_E from the lens
// centre in the plane, brought together by the magnification as the ring's
// points are. False, and `edge` untouched, for the models without a shadow.
bool shadow_edge_in_picture(const LensParameters& lens, float strength, Circle* edge);

}  // namespace vastrel
