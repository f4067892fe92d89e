#pragma once

// The values a lens render is made from, each at its built-in default.

#include <cstdint>

#include "lens/frame_lens.h"
#include "lens/lens_models.h"

namespace vastrel {

struct LensParameters {
  float alpha = 0.2f;  // strength: the Einstein radius in picture heights
  float magnification = 1.0f;
  float bh_x = 0.66f;  // lens centre
  float bh_y = 0.5f;
  std::int32_t output_height = 480;
  float duration_seconds = 3.0f;  // animations
  LensModel model = LensModel::Sis;
  float distance = kDefaultDistance;  // the observer's, for the models that have one
};

// The lens of a still: the full strength, and everything else as set.
inline FrameLens still_lens(const LensParameters& lens) {
  return {lens.alpha, lens.magnification, lens.bh_x, lens.bh_y, lens.model, lens.distance};
}

}  // namespace vastrel
