#pragma once

// The program-wide state that the panel sets and the render job, the preview
// and the load action read. Everything lives for the whole process and starts
// at its built-in default.

#include <cstdint>

#include "image/raster_image.h"

namespace vastrel {

struct LensParameters {
  float alpha = 0.2f;
  float magnification = 1.0f;
  float bh_x = 0.66f;
  float bh_y = 0.5f;
  std::int32_t output_height = 480;
  float duration_seconds = 3.0f;
};

enum class RenderMode : int { Still = 0, Animation = 1 };

extern RasterImage source_image;      // empty until a picture is loaded
extern LensParameters lens_parameters;
extern RenderMode render_mode;

}  // namespace vastrel
