#pragma once

// How one frame's lens moves an output point, whatever its model. A point at
// distance r from the lens centre (in source picture heights, after the
// magnification) shows the source point on the same ray at the signed
// distance R(r) = r - d(r), d being the displacement toward the centre; or,
// where the model says so, nothing at all: the point is dark (black).
//
// The renderers apply d as the isothermal lens always has: the source point
// is (u - (q × dx) × d, v - (q × dy) × d), q = 1 / r rounded to single
// precision, dx and dy rounded to single precision, the products in double.
// A model gives d in one of two forms:
// - d = constant + per_q × q, computed by the kernels themselves (for the
//   isothermal lens constant = alpha and per_q = 0, which is alpha exactly;
//   for the point mass constant = 0 and per_q = alpha²);
// - d = r - alpha × g(r / alpha), g read from a RadialProfile, for the
//   models whose R has no closed form; a dark point has d not a number.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/function_ref.h"
#include "base/huge_pages.h"
#include "lens/frame_lens.h"

namespace vastrel {

// g(x) = R / alpha as a function of x = r / alpha, the distance from the
// centre in Einstein radii, tabulated at fixed steps and read with linear
// interpolation between neighbouring entries. Dark entries are not a
// number, so a point next to a dark entry is dark too: an edge between dark
// and bright lies at most one step from where g's own edge lies. The steps
// are fine near the centre, where the shadow, the photon rings and the
// Einstein ring lie, and coarse beyond, where g is smooth.
class RadialProfile {
 public:
  static constexpr double kFineEnd = 2.0;        // x where the fine steps end
  static constexpr double kFineSteps = 16384.0;  // entries per unit of x up to kFineEnd
  static constexpr double kCoarseSteps = 256.0;  // entries per unit of x beyond

  RadialProfile() = default;
  RadialProfile(const RadialProfile&) = delete;
  RadialProfile& operator=(const RadialProfile&) = delete;

  // Tabulates g for 0 <= x < x_end; every point at or beyond x_end is dark.
  // False when the memory is not there; the profile is then dark everywhere.
  // Reuses its memory when it is large enough.
  bool build(double x_end, FunctionRef<double(double x)> g);

  // g at x, by the table; not a number where dark.
  double value(double x) const {
    if (!(x < x_end_)) return std::numeric_limits<double>::quiet_NaN();
    const double t =
        x < kFineEnd ? x * kFineSteps : kFineEnd * kFineSteps + (x - kFineEnd) * kCoarseSteps;
    const std::int64_t i = static_cast<std::int64_t>(t);
    const double f = t - static_cast<double>(i);
    const double* values = values_.data();
    return values[i] + f * (values[i + 1] - values[i]);
  }

  double x_end() const { return x_end_; }
  // The x of entry `index`.
  static double grid_point(std::int64_t index);
  // How many entries a profile up to x_end holds.
  static std::int64_t entries_for(double x_end);

 private:
  TableStorage<double> values_;
  double x_end_ = 0.0;  // 0: every point dark
};

struct RadialRule {
  // d = constant + per_q × q, when profile is null.
  double constant = 0.0;
  double per_q = 0.0;
  // Otherwise d = r - strength × profile(r / strength).
  const RadialProfile* profile = nullptr;
  double strength = 0.0;
};

// d at distance r for a rule with a profile; not a number where dark.
inline double profile_displacement(const RadialRule& rule, double r) {
  return r - rule.strength * rule.profile->value(r / rule.strength);
}

// The profile's d for one row of points: r = sqrt(dx2[k] + dy2), exactly the
// r the kernels compute, for k below `width`; the rest up to `stride` not a
// number (padding, never shown).
void fill_displacement_row(const RadialRule& rule, const double* dx2, double dy2,
                           std::int32_t width, std::int32_t stride, double* displacements);

// Sets the values of the row's dark pixels (d not a number) to black.
void blacken_dark_pixels(const double* displacements, std::int32_t width, float* values);

// What the models keep between frames: the profile of the last model and
// distance asked for, built again only when they change. One per renderer.
class LensTables {
 public:
  // The rule of one frame's lens. False when a table's memory is not there.
  bool rule_for(const FrameLens& lens, RadialRule* rule);

  // For the models' rules: the profile kept for (model, distance); *fresh
  // says that it holds nothing yet and must be built.
  RadialProfile& profile_for(LensModel model, float distance, bool* fresh);
  // For the models' rules: the profile just built is for (model, distance).
  void keep_profile(LensModel model, float distance);

 private:
  RadialProfile profile_;
  bool kept_ = false;
  LensModel kept_model_ = LensModel::Sis;
  std::uint32_t kept_distance_bits_ = 0;
};

}  // namespace vastrel
