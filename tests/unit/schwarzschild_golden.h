// Made by tests/tools/schwarzschild_reference.py (mpmath, 40 digits); do not edit.
#pragma once

namespace vastrel::golden {

struct Bending {
  double b;
  double alpha;
};

// The bending angle from its integral.
constexpr Bending kBending[] = {
    {2.5980788094295272936, 13.415285557794178382},
    {2.5981021921154294735, 11.112739424843950274},
    {2.5983360189744512719, 8.8104863549956068302},
    {2.6006742875646692562, 6.5106448266014707212},
    {2.6240569734668490997, 4.2296618118375594197},
    {2.7279800219209818527, 2.6954736339059358673},
    {3.117691453623979013, 1.5191855114900232792},
    {3.0, 1.719388310230168613},
    {4.0, 0.85873001807909526024},
    {5.0, 0.59039578760582732122},
    {7.5, 0.33636572602948459361},
    {10.0, 0.23613599538846990438},
    {20.0, 0.10810407654092045084},
    {50.0, 0.041222539749273651709},
    {100.0, 0.020299966239543313026},
    {1000.0, 0.002002950587099009679},
    {10000.0, 0.00020002945776552401038},
    {100000.0, 0.000020000294529644713684},
    {1000000.0, 2.0000029452484460844e-6},
};

// Radii in Einstein radii (x = r / alpha) for a distance: the shadow's
// edge, the outer edge of the dark band outside it (alpha - theta = pi / 2),
// and the outer and inner image of a source point at half the Einstein
// radius (beta = theta_E / 2).
struct Radii {
  double distance;
  double theta_e;
  double shadow;
  double dark_band;
  double outer_image;
  double inner_image;
};

constexpr Radii kRadii[] = {
    {20.0, 0.26908451661684799966, 0.4841302995627452553, 0.55937556441132959301, 1.232036141776868137, 0.84693775760065462613},
    {100.0, 0.10803096178452690974, 0.24052073042971612299, 0.28375083657148703898, 1.2625845555482339596, 0.80510494016910215603},
};

}  // namespace vastrel::golden
