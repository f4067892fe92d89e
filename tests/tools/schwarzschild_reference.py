#!/usr/bin/env python3
"""An independent high-precision model of the Schwarzschild lens, for the
golden table in tests/unit/schwarzschild_golden.h. It works from the
definitions, not from the closed forms the renderer uses: the bending angle
is the integral itself, taken by mpmath's tanh-sinh quadrature at 40 digits,
the closest approach a root of the cubic found by mpmath, and every angle
the root of its own equation. Lengths are in Schwarzschild radii.

Run it to print the header; the test `schwarzschild_reference` runs it and
compares its output with the header in the tree."""
import sys
from mpmath import mp, mpf, sqrt, asin, sin, cos, tan, atan, pi, quad, findroot, polyroots

mp.dps = 40
B_C = 3 * sqrt(3) / 2


def closest_approach(b):
    # b² = r0³ / (r0 - 1): the largest real root of r0³ - b² r0 + b² = 0.
    roots = polyroots([1, 0, -b * b, b * b], maxsteps=200, extraprec=200)
    return max(mpf(r.real) for r in roots if abs(r.imag) < mpf(10) ** -30)


def bending_angle(b):
    u0 = 1 / closest_approach(b)
    # 1/b² - u² + u³ = (u0 - u) h(u) with h(u) = u + u0 - u² - u u0 - u0², and
    # u = u0 (1 - t²) takes the inverse square root at u0 into the smooth
    # 2 sqrt(u0) / sqrt(h(u)); h(u0) = u0 (2 - 3 u0) vanishes at the photon
    # sphere, where the angle grows without bound.
    def integrand(t):
        u = u0 * (1 - t * t)
        return 2 * sqrt(u0) / sqrt(u + u0 - u * u - u * u0 - u0 * u0)
    return 2 * quad(integrand, [0, mpf(1) / 2, mpf(9) / 10, 1]) - pi


def einstein_angle(d):
    lo = asin(B_C / d) * (1 + mpf(10) ** -12)
    hi = pi / 2
    for _ in range(140):
        mid = (lo + hi) / 2
        if bending_angle(d * sin(mid)) > 2 * mid:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def source_angle(theta, d):
    return atan((tan(theta) - tan(bending_angle(d * sin(theta)) - theta)) / 2)


def bisect(f, lo, hi, steps=120):
    flo = f(lo)
    for _ in range(steps):
        mid = (lo + hi) / 2
        if (f(mid) > 0) == (flo > 0):
            lo, flo = mid, f(mid)
        else:
            hi = mid
    return (lo + hi) / 2


def main():
    out = sys.stdout
    out.write("// Made by tests/tools/schwarzschild_reference.py (mpmath, 40 digits); do not edit.\n")
    out.write("#pragma once\n\nnamespace vastrel::golden {\n\n")
    out.write("struct Bending {\n  double b;\n  double alpha;\n};\n\n")
    out.write("// The bending angle from its integral.\nconstexpr Bending kBending[] = {\n")
    bs = [B_C * (1 + mpf(10) ** -e) for e in (6, 5, 4, 3, 2)] + \
         [B_C * mpf(1.05), B_C * mpf(1.2), mpf(3), mpf(4), mpf(5), mpf(7.5), mpf(10), mpf(20),
          mpf(50), mpf(100), mpf(1000), mpf(10) ** 4, mpf(10) ** 5, mpf(10) ** 6]
    for b in bs:
        out.write("    {%s, %s},\n" % (mp.nstr(b, 20), mp.nstr(bending_angle(b), 20)))
    out.write("};\n\n")
    out.write("// Radii in Einstein radii (x = r / alpha) for a distance: the shadow's\n"
              "// edge, the outer edge of the dark band outside it (alpha - theta = pi / 2),\n"
              "// and the outer and inner image of a source point at half the Einstein\n"
              "// radius (beta = theta_E / 2).\n")
    out.write("struct Radii {\n  double distance;\n  double theta_e;\n  double shadow;\n"
              "  double dark_band;\n  double outer_image;\n  double inner_image;\n};\n\n")
    out.write("constexpr Radii kRadii[] = {\n")
    for d in (mpf(20), mpf(100)):
        te = einstein_angle(d)
        shadow = asin(B_C / d)
        # alpha - theta falls from infinity at the shadow's edge; the band is
        # where it lies in (pi / 2, 3 pi / 2), its outer edge at pi / 2.
        band = bisect(lambda t: bending_angle(d * sin(t)) - t - pi / 2,
                      shadow * (1 + mpf(10) ** -9), te)
        half = te / 2
        outer = bisect(lambda t: source_angle(t, d) - half, te, pi / 2 * mpf(0.999))
        inner = bisect(lambda t: source_angle(t, d) + half, band * (1 + mpf(10) ** -12), te)
        out.write("    {%s, %s, %s, %s, %s, %s},\n" % (
            mp.nstr(d, 10), mp.nstr(te, 20), mp.nstr(shadow / te, 20), mp.nstr(band / te, 20),
            mp.nstr(outer / te, 20), mp.nstr(inner / te, 20)))
    out.write("};\n\n}  // namespace vastrel::golden\n")


if __name__ == "__main__":
    main()
