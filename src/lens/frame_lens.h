#pragma once

#include "lens/lens_models.h"

namespace vastrel {

// The lens of one frame: its model, strength (the Einstein radius in picture
// heights), the view's magnification, the lens centre and, for the models
// that have one, the observer's distance.
struct FrameLens {
  float strength;
  float magnification;
  float bh_x;
  float bh_y;
  LensModel model = LensModel::Sis;
  float distance = kDefaultDistance;
};

}  // namespace vastrel
