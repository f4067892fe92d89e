#include "app/preview_geometry.h"

#include <algorithm>
#include <cstdint>

#include "lens/deflection.h"
#include "lens/schwarzschild_lens.h"

namespace vastrel {
DisplayFit fit_on_screen(int width, int height, int screen_width, int screen_height) {
  DisplayFit fit{width, height, 1.0};
  if (width <= 0 || height <= 0 || screen_width <= 0 || screen_height <= 0) return fit;
  const int room_x = std::max(1, screen_width - kScreenMarginX);
  const int room_y = std::max(1, screen_height - kScreenMarginY);
  if (width <= room_x && height <= room_y) return fit;
  // The side that meets the screen's room takes all of it; the other is
  // scaled alike, truncated (in integers, so that no rounding of the zoom
  // loses a pixel).
  const std::int64_t w = width, h = height;
  if (w * room_y <= h * room_x) {
    fit.zoom = static_cast<double>(room_y) / height;
    fit.height = room_y;
    fit.width = static_cast<int>(std::max<std::int64_t>(1, w * room_y / h));
  } else {
    fit.zoom = static_cast<double>(room_x) / width;
    fit.width = room_x;
    fit.height = static_cast<int>(std::max<std::int64_t>(1, h * room_x / w));
  }
  return fit;
}

PlanePoint plane_point_under_pointer(int x, int y, int window_height, double zoom,
                                     std::int32_t output_height, float magnification) {
  // The centre of the window pixel, in output pixels; at zoom 1 the pixel's
  // own column and row, whose plane point the mapping computes.
  const double column = (x + 0.5) / zoom - 0.5;
  const double row = (window_height - 1 - y + 0.5) / zoom - 0.5;
  const double s = pixel_step_of(output_height);
  const double m = magnification;
  return {(column * s - kZoomCentreX) / m + kZoomCentreX,
          (row * s - kZoomCentreY) / m + kZoomCentreY};
}

Circle einstein_ring_in_picture(const LensParameters& lens, float strength) {
  const double s = pixel_step_of(lens.output_height);
  const double m = lens.magnification;
  // A plane point u is shown at output column k where k × s − zoom centre =
  // (u − zoom centre) × magnification.
  return {((lens.bh_x - kZoomCentreX) * m + kZoomCentreX) / s,
          ((lens.bh_y - kZoomCentreY) * m + kZoomCentreY) / s,
          static_cast<double>(strength) * m / s};
}

bool shadow_edge_in_picture(const LensParameters& lens, float strength, Circle* edge) {
  if (lens.model != LensModel::Schwarzschild) return false;
  const double distance = lens.distance;
  // In the plane, a pixel seen at theta lies theta / theta_E Einstein radii
  // from the centre; the shadow's edge is seen at the shadow's angle.
  const double edge_in_einstein_radii =
      schwarzschild::shadow_angle(distance) / schwarzschild::einstein_angle(distance);
  *edge = einstein_ring_in_picture(lens, strength);
  edge->radius *= edge_in_einstein_radii;
  return true;
}

}  // namespace vastrel
