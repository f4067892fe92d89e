#pragma once

// The values a lens render is made from, each at its built-in default.

#include <cstdint>

namespace vastrel {

struct LensParameters {
  float alpha = 0.2f;  // strength: the Einstein radius in picture heights
  float magnification = 1.0f;
  float bh_x = 0.66f;  // lens centre
  float bh_y = 0.5f;
  std::int32_t output_height = 480;
  float duration_seconds = 3.0f;  // animations
};

}  // namespace vastrel
