#pragma once

// The lens mapping's constants, as plain data: the SIMD kernels, compiled
// for other processors, include this and nothing with inline functions.

namespace vastrel {

// Horizontal centre of the magnification: 0.633, not the middle of a 4 : 3
// picture.
constexpr double kZoomCentreX = 0.633;
constexpr double kZoomCentreY = 0.5;
// Below this distance from the lens centre a point is not displaced.
constexpr float kMinRadius = 1e-10f;
// The largest sample value; interpolated values above it are clamped.
constexpr float kSampleCeiling = 255.0f;

}  // namespace vastrel
