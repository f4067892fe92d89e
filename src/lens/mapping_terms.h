#pragma once

// The lens mapping's per-column and per-row terms, as the renderer's tables
// hold them: computed in double precision and rounded exactly where
// deflect_frame (and deflect_frame_supersampled, at a sample's offset within
// the pixel) rounds them. The plain frame is the offset 0.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "lens/deflection.h"

namespace vastrel::mapping_terms {

// Columns 0 to width - 1 at column + offset: u, dx rounded to float, and dx²
// into u[k], dxs[k] and dx2[k]. The padding up to `stride` gets values that
// no kernel uses: u and dx² not a number, dx 0.
inline void fill_columns(std::int32_t width, std::int32_t stride, double offset, double step,
                         double magnification, float bh_x, double* u, double* dxs, double* dx2) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::fill(u + width, u + stride, nan);
  std::fill(dxs + width, dxs + stride, 0.0);
  std::fill(dx2 + width, dx2 + stride, nan);
  for (std::int32_t k = 0; k < width; ++k) {
    const double column_u = ((k + offset) * step - kZoomCentreX) / magnification + kZoomCentreX;
    const double dx = column_u - static_cast<double>(bh_x);
    u[k] = column_u;
    dxs[k] = static_cast<float>(dx);
    dx2[k] = dx * dx;
  }
}

// One row at row + offset: v and dy rounded to float, and dy².
inline void row_terms(std::int32_t row, double offset, double step, double magnification,
                      float bh_y, double* vs, double* dys, double* dy2) {
  const double t = (row + offset) * step - 0.5;
  const double v = t / magnification + 0.5;
  const double dy = v - static_cast<double>(bh_y);
  *vs = static_cast<float>(v);
  *dys = static_cast<float>(dy);
  *dy2 = dy * dy;
}

}  // namespace vastrel::mapping_terms
