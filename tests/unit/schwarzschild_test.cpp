// The Schwarzschild lens against the high-precision reference of
// tests/tools/schwarzschild_reference.py, and the point mass it tends to far
// from the hole.
#include "lens/schwarzschild_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "lens/radial_rule.h"
#include "schwarzschild_golden.h"

namespace vastrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The output height at which the radii are held to a tenth of a pixel, and
// the strength (the default) that sets the Einstein radius in it.
constexpr double kHeight = 1920.0;
constexpr float kAlpha = 0.2f;

// The fast path's radial rule: what every renderer and kernel applies.
struct Rule {
  LensTables tables;
  RadialRule rule;
  explicit Rule(float distance, float alpha = kAlpha) {
    const FrameLens lens{alpha, 1.0f, 0.66f, 0.5f, LensModel::Schwarzschild, distance};
    EXPECT_TRUE(tables.rule_for(lens, &rule));
  }
  double displacement(double r) const { return profile_displacement(rule, r); }
  bool dark(double r) const { return std::isnan(displacement(r)); }
  // The signed distance from the centre of the source point shown at r.
  double shown(double r) const { return r - displacement(r); }
};

double pixels(double r) { return r * kHeight; }

// The r in [low, high] where `flips` changes, to far below a pixel.
template <typename Flips>
double bisect(double low, double high, Flips flips) {
  const bool at_low = flips(low);
  for (int i = 0; i < 80; ++i) {
    const double middle = 0.5 * (low + high);
    (flips(middle) == at_low ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

TEST(Schwarzschild, BendingAngleMatchesTheIntegralFromThePhotonSphereToFarAway) {
  for (const golden::Bending& row : golden::kBending) {
    // The closed form loses a few digits only where it must: nearest the
    // photon sphere, where the angle's slope is 1 / (b - b_c).
    const double tolerance = row.b < 1.001 * schwarzschild::kCriticalImpact ? 1e-7 : 1e-11;
    EXPECT_NEAR(schwarzschild::bending_angle(row.b), row.alpha, tolerance) << "b = " << row.b;
  }
  // The weak field: 2 / b to first order, with its known next term
  // 15 pi / (16 b²) (r_s = 1).
  for (double b : {1e3, 1e4, 1e6}) {
    EXPECT_NEAR(schwarzschild::bending_angle(b), 2.0 / b + 15.0 * kPi / (16.0 * b * b),
                6.0 / (b * b * b) + 1e-14)
        << b;
  }
}

TEST(Schwarzschild, TheRadiiLieWhereTheReferenceSaysAtHeight1920) {
  for (const golden::Radii& row : golden::kRadii) {
    SCOPED_TRACE("distance " + std::to_string(row.distance));
    EXPECT_NEAR(schwarzschild::einstein_angle(row.distance), row.theta_e, 1e-12);
    const Rule lens(static_cast<float>(row.distance));
    const double alpha = kAlpha;

    // The shadow's edge: the first point outward from the centre that is
    // not dark, found by stepping a fiftieth of a pixel at a time.
    double r = 0.0;
    while (lens.dark(r)) r += 1.0 / (50.0 * kHeight);
    const double shadow =
        bisect(r - 1.0 / (50.0 * kHeight), r, [&](double x) { return lens.dark(x); });
    EXPECT_NEAR(pixels(shadow), pixels(row.shadow * alpha), 0.1);

    // The dark band's outer edge, coming in from the ring.
    r = alpha;
    while (!lens.dark(r)) r -= 1.0 / (50.0 * kHeight);
    const double band =
        bisect(r, r + 1.0 / (50.0 * kHeight), [&](double x) { return lens.dark(x); });
    EXPECT_NEAR(pixels(band), pixels(row.dark_band * alpha), 0.1);

    // The Einstein ring: where the point right behind the centre is shown.
    const double ring =
        bisect(0.9 * alpha, 1.1 * alpha, [&](double x) { return lens.shown(x) > 0.0; });
    EXPECT_NEAR(pixels(ring), pixels(alpha), 0.1);

    // The two images of a source point half an Einstein radius off the
    // centre: one outside the ring, one inside, on the other side.
    const double half = 0.5 * alpha;
    const double outer = bisect(alpha, 2.0 * alpha, [&](double x) { return lens.shown(x) > half; });
    const double inner =
        bisect(band + 1e-9, alpha, [&](double x) { return lens.shown(x) > -half; });
    std::printf("distance %g at height 1920, off by (pixels): shadow %.4f, band %.4f, ring %.4f, "
                "images %.4f and %.4f\n",
                row.distance, pixels(shadow - row.shadow * alpha),
                pixels(band - row.dark_band * alpha), pixels(ring - alpha),
                pixels(outer - row.outer_image * alpha), pixels(inner - row.inner_image * alpha));
    EXPECT_NEAR(pixels(outer), pixels(row.outer_image * alpha), 0.25);
    EXPECT_NEAR(pixels(inner), pixels(row.inner_image * alpha), 0.25);
  }
}

// The table's interpolation error, against g computed exactly at the same x,
// everywhere outside the dark band (the photon rings inside it are thinner
// than a thousandth of the Einstein radius), in Einstein radii: the README's
// bounds. The largest errors lie just below 90 degrees, where g steepens,
// and, far away, just outside the band, which lies ever nearer the centre.
TEST(Schwarzschild, TheProfileInterpolatesWithinItsStatedBound) {
  std::mt19937 random(1920);
  const struct {
    float distance;
    double bound;
  } bounds[] = {{kMinDistance, 1e-6},
                {kDefaultDistance, 3e-5},
                {100.0f, 5e-5},
                {kMaxDistance, 1e-3}};
  for (const auto [distance, bound] : bounds) {
    const Rule lens(distance, 1.0f);
    const RadialProfile& profile = *lens.rule.profile;
    const double theta_e = schwarzschild::einstein_angle(distance);
    const double band =
        bisect(schwarzschild::shadow_angle(distance) / theta_e * 1.0000001, 1.0, [&](double x) {
          const double past =
              schwarzschild::bending_angle(distance * std::sin(x * theta_e)) - x * theta_e;
          return std::cos(past) > 0.0;
        });
    std::uniform_real_distribution<double> x_of(band + 2.0 / RadialProfile::kFineSteps,
                                                profile.x_end() * (1.0 - 1e-9));
    double worst = 0.0, worst_x = 0.0;
    for (int n = 0; n < 20000; ++n) {
      const double x = x_of(random);
      const double exact = schwarzschild::source_angle(x * theta_e, distance) / theta_e;
      if (std::isnan(exact)) continue;  // the last step before 90 degrees
      if (std::fabs(profile.value(x) - exact) > worst) worst_x = x;
      worst = std::max(worst, std::fabs(profile.value(x) - exact));
    }
    std::printf("distance %g: largest interpolation error %.3g Einstein radii, at %g\n", distance,
                worst, worst_x);
    EXPECT_LT(worst, bound) << distance;
  }
}

// Far from the hole the lens is the point mass's: the largest difference of
// the shown radius R / alpha from x - 1 / x over 1.2 <= x <= 3 (the ring and
// the images of points up to 2.7 Einstein radii off the centre) falls as
// 1 / sqrt(D), the next order of the bending angle.
TEST(Schwarzschild, FarAwayItBecomesThePointMass) {
  double previous = std::numeric_limits<double>::infinity();
  for (float distance : {30.0f, 300.0f, 3000.0f}) {
    const Rule lens(distance, 1.0f);
    double worst = 0.0;
    for (double x = 1.2; x <= 3.0; x += 1.0 / 512.0) {
      worst = std::max(worst, std::fabs(lens.shown(x) - (x - 1.0 / x)));
    }
    std::printf("distance %g: largest difference from the point mass %.3g Einstein radii\n",
                distance, worst);
    EXPECT_LT(worst, 1.5 / std::sqrt(distance)) << distance;
    EXPECT_LT(worst, previous / 2.5) << distance;  // sqrt(10) = 3.16 for each tenfold distance
    previous = worst;
    EXPECT_TRUE(lens.dark(0.5 * schwarzschild::shadow_angle(distance) /
                          schwarzschild::einstein_angle(distance)));
  }
  EXPECT_LT(previous, 0.03);
}

TEST(Schwarzschild, LooksAwayFromTheHoleBeyondNinetyDegrees) {
  const Rule lens(kDefaultDistance, 1.0f);
  const double x_end = (kPi / 2.0) / schwarzschild::einstein_angle(kDefaultDistance);
  EXPECT_FALSE(lens.dark(0.99 * x_end));
  EXPECT_TRUE(lens.dark(x_end));
  EXPECT_TRUE(lens.dark(10.0 * x_end));
  EXPECT_TRUE(lens.dark(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
}  // namespace vastrel
