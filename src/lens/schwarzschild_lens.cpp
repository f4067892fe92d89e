#include "lens/schwarzschild_lens.h"

#include <cmath>
#include <limits>

#include "lens/lens_model_rules.h"

namespace vastrel::schwarzschild {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double closest_approach(double b) {
  // The trigonometric root of the depressed cubic, the largest of three.
  return 2.0 * b / std::sqrt(3.0) * std::cos(std::acos(-kCriticalImpact / b) / 3.0);
}

double bending_angle(double b) {
  const double p = closest_approach(b);
  const double q = std::sqrt((p - 1.0) * (p + 3.0));
  // Q - P without the cancellation of two large, nearly equal numbers.
  const double q_minus_p = (2.0 * p - 3.0) / (q + p);
  const double k = std::sqrt((q_minus_p + 3.0) / (2.0 * q));
  const double zeta = std::asin(std::sqrt((q_minus_p + 1.0) / (q_minus_p + 3.0)));
  return -kPi + 4.0 * std::sqrt(p / q) * (std::comp_ellint_1(k) - std::ellint_1(k, zeta));
}

double shadow_angle(double distance) { return std::asin(kCriticalImpact / distance); }

double einstein_angle(double distance) {
  // alpha(D sin theta) - 2 theta falls from +infinity at the shadow's edge
  // to below 0 at 90 degrees; halving the interval to the last bit.
  double low = shadow_angle(distance);
  double high = kPi / 2.0;
  for (int i = 0; i < 200; ++i) {
    const double middle = 0.5 * (low + high);
    if (middle <= low || middle >= high) break;
    const double b = distance * std::sin(middle);
    const bool beyond = !(b > kCriticalImpact) || bending_angle(b) > 2.0 * middle;
    (beyond ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

double source_angle(double theta, double distance) {
  if (!(theta < kPi / 2.0)) return kNaN;
  const double b = distance * std::sin(theta);
  if (!(b > kCriticalImpact)) return kNaN;
  const double past = bending_angle(b) - theta;
  if (!(std::cos(past) > 0.0)) return kNaN;
  // D_LS / D_S = 1 / 2.
  return std::atan(0.5 * (std::tan(theta) - std::tan(past)));
}

}  // namespace vastrel::schwarzschild

namespace vastrel {

bool schwarzschild_rule(const FrameLens& lens, LensTables& tables, RadialRule* rule) {
  *rule = RadialRule{};
  // A lens of no size (the first frames of some animations) moves nothing.
  if (!(lens.strength > 0.0f)) return true;
  bool fresh = false;
  RadialProfile& profile = tables.profile_for(LensModel::Schwarzschild, lens.distance, &fresh);
  if (fresh) {
    const double distance = lens.distance;
    const double theta_e = schwarzschild::einstein_angle(distance);
    // Points beyond 90 degrees look away from the hole.
    const double x_end = (3.14159265358979323846 / 2.0) / theta_e;
    const auto g = [&](double x) {
      return schwarzschild::source_angle(x * theta_e, distance) / theta_e;
    };
    if (!profile.build(x_end, g)) return false;
    tables.keep_profile(LensModel::Schwarzschild, lens.distance);
  }
  rule->profile = &profile;
  rule->strength = lens.strength;
  return true;
}

}  // namespace vastrel
