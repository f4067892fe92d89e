#pragma once

// The Schwarzschild black hole as a lens, exact in the strong field. Lengths
// are in Schwarzschild radii (r_s = 1). The observer is at distance D from
// the hole and the picture lies as far behind it (D_L = D_LS = D, D_S = 2D).
// A pixel seen at the angle theta from the hole sends its ray past the hole
// at the impact parameter b = D sin(theta); the ray is bent by the exact
// angle alpha(b), or captured when b is at most b_c = 3 √3 / 2, and meets the
// picture's plane at the source angle beta of the lens equation
//   tan(beta) = tan(theta) - (D_LS / D_S) (tan(theta) + tan(alpha - theta)).
// In the picture, theta is scaled so that the Einstein ring lies at the
// strength: a pixel at r from the centre is seen at theta = (r / strength)
// theta_E and shows the source point at R = (strength / theta_E) beta.

namespace vastrel::schwarzschild {

// The largest impact parameter of a captured ray.
constexpr double kCriticalImpact = 2.5980762113533159402911695122588;  // 3 √3 / 2

// The closest approach r0 of a ray of impact parameter b > b_c: the largest
// root of r0³ - b² r0 + b² = 0 (b = r0 / sqrt(1 - 1 / r0)).
double closest_approach(double b);

// The bending angle of a ray of impact parameter b > b_c,
//   alpha(b) = 2 ∫₀^u0 du / sqrt(1 / b² - u² + u³) - π,  u0 = 1 / r0,
// in its closed form through the elliptic integrals of the first kind
// (Darwin's): -π + 4 sqrt(P / Q) (K(k) - F(zeta, k)) with P = r0,
// Q² = (P - 1)(P + 3), k² = (Q - P + 3) / (2Q), sin² zeta = (Q - P + 1) /
// (Q - P + 3). It grows without bound as b comes down to b_c: rays that wind
// once or more round the hole.
double bending_angle(double b);

// The angle at which the observer sees the shadow's edge: sin = b_c / D.
double shadow_angle(double distance);

// The exact Einstein angle: the theta at which alpha(D sin theta) = 2 theta,
// where a point right behind the hole is seen.
double einstein_angle(double distance);

// The source angle beta of a pixel seen at theta, or not a number where the
// pixel is dark: captured (b <= b_c, the shadow), looking away from the hole
// (theta >= 90°), or bent so far that the ray heads back past the observer
// and never meets the picture's plane (cos(alpha - theta) <= 0).
double source_angle(double theta, double distance);

}  // namespace vastrel::schwarzschild
