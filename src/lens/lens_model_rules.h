#pragma once

// The rule of each lens model for one frame, one function a model, each in
// its model's own file; lens_models.cpp lists them. False when a table's
// memory is not there.

#include "lens/frame_lens.h"
#include "lens/radial_rule.h"

namespace vastrel {

bool sis_rule(const FrameLens& lens, LensTables& tables, RadialRule* rule);
bool point_mass_rule(const FrameLens& lens, LensTables& tables, RadialRule* rule);
bool schwarzschild_rule(const FrameLens& lens, LensTables& tables, RadialRule* rule);

}  // namespace vastrel
