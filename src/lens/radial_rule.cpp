/*
 * Tabulates a model's g once and turns it into displacements a row at a time, not a number marking
 * dark pixels until blacken_dark_pixels writes them. LensTables carries one profile from frame to
 * frame: a rule calls profile_for, builds the profile if it is fresh, and then calls keep_profile.
 */
#include "lens/radial_rule.h"

#include <cstring>

#include "base/float_bits.h"

namespace vastrel {

std::int64_t RadialProfile::entries_for(double x_end) {
  const double fine = kFineEnd * kFineSteps;
  // For x_end = 3, t is 32768 + 256 = 33024 and the table gets 33026 entries.
  const double t = x_end < kFineEnd ? x_end * kFineSteps : fine + (x_end - kFineEnd) * kCoarseSteps;
  // The entry at or after x_end, and one more for the interpolation of a
  // point just below it.
  return static_cast<std::int64_t>(std::ceil(t)) + 2;
}

double RadialProfile::grid_point(std::int64_t index) {
  const std::int64_t fine = static_cast<std::int64_t>(kFineEnd * kFineSteps);
  // Must stay the inverse of the index computed in value(): entry 32768 is x = 2 and entry 33024
  // is x = 3.
  if (index <= fine) return static_cast<double>(index) / kFineSteps;
  return kFineEnd + static_cast<double>(index - fine) / kCoarseSteps;
}

bool RadialProfile::build(double x_end, FunctionRef<double(double x)> g) {
  // Stays 0 until the table is filled, so a refused resize leaves every point dark.
  x_end_ = 0.0;
  if (!(x_end > 0.0)) return true;
  const std::int64_t entries = entries_for(x_end);
  if (!values_.resize(static_cast<std::size_t>(entries))) return false;
  double* values = values_.data();
  for (std::int64_t i = 0; i < entries; ++i) values[i] = g(grid_point(i));
  x_end_ = x_end;
  return true;
}

void fill_displacement_row(const RadialRule& rule, const double* dx2, double dy2,
                           std::int32_t width, std::int32_t stride, double* displacements) {
  for (std::int32_t k = 0; k < width; ++k) {
    displacements[k] = profile_displacement(rule, std::sqrt(dx2[k] + dy2));
  }
  for (std::int32_t k = width; k < stride; ++k) {
    displacements[k] = std::numeric_limits<double>::quiet_NaN();
  }
}

void blacken_dark_pixels(const double* displacements, std::int32_t width, float* values) {
  for (std::int32_t k = 0; k < width; ++k) {
    if (std::isnan(displacements[k])) std::memset(values + 3 * k, 0, 3 * sizeof(float));
  }
}

bool LensTables::rule_for(const FrameLens& lens, RadialRule* rule) {
  return lens_model_row(lens.model).make_rule(lens, *this, rule);
}

RadialProfile& LensTables::profile_for(LensModel model, float distance, bool* fresh) {
  *fresh = !(kept_ && kept_model_ == model && kept_distance_bits_ == bits_of(distance));
  // Forgotten before the rebuild, so that a failed build is not taken for a kept profile by the
  // next frame.
  if (*fresh) kept_ = false;
  return profile_;
}

void LensTables::keep_profile(LensModel model, float distance) {
  kept_ = true;
  kept_model_ = model;
  kept_distance_bits_ = bits_of(distance);
}

}  // namespace vastrel
