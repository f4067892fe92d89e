#!/usr/bin/env python3
"""An independent model of the lens mapping, for the golden table in
tests/unit/deflection_test.cpp. Python floats are IEEE doubles; f32() rounds
to single precision. Prints one line per case: the FNV-1a hash of the packed
output bytes."""
import math
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def source_sample(w, h, ch, x, y, c):
    # The test's synthetic source: a deterministic pattern.
    return (x * 37 + y * 91 + c * 53 + (x * y) % 29) % 256


def bilinear(src, w, h, ch, x, y, c):
    ix, iy = int(x), int(y)
    def cl(v, n):
        v = max(v, 0)
        return min(v, n - 1)
    x0, x1, y0, y1 = cl(ix, w), cl(ix + 1, w), cl(iy, h), cl(iy + 1, h)
    a = src[(x0 + w * y0) * ch + c]
    b = src[(x1 + w * y0) * ch + c]
    cc = src[(x0 + w * y1) * ch + c]
    d = src[(x1 + w * y1) * ch + c]
    fx = x - ix
    gx = (ix + 1) - x
    fy = y - iy
    gy = (iy + 1) - y
    return int((a * gx + b * fx) * gy + (cc * gx + d * fx) * fy)


def render(ws, hs, ch, H, mag, bx, by, strengths, reverse):
    src = [source_sample(ws, hs, ch, (i // ch) % ws, (i // ch) // ws, i % ch) for i in range(ws * hs * ch)]
    W = (4 * H) // 3
    mag, bx, by = f32(mag), f32(bx), f32(by)
    s = f32(1.0 / f32(H))
    acc = [0.0] * (W * H * 3)
    zx = 0.633
    minr = f32(1e-10)
    for a in strengths:
        a = f32(a)
        for i in range(H):
            for k in range(W):
                t = i * s - 0.5
                v = t / mag + 0.5
                u = (k * s - zx) / mag + zx
                vs = f32(v)
                dx = u - bx
                dy = v - by
                dxs, dys = f32(dx), f32(dy)
                r = math.sqrt(dx * dx + dy * dy)
                if r < minr:
                    up, vp = u, vs
                else:
                    q = f32(1.0 / r)
                    up = u - (q * dxs) * a
                    vp = vs - (q * dys) * a
                X = f32(hs * up)
                Y = f32(hs * vp)
                if 0 < X < ws and 0 < Y < hs:
                    for c in range(3):
                        sc = c if ch >= 3 else 0
                        acc[(i * W + k) * 3 + c] = float(bilinear(src, ws, hs, ch, X, Y, sc))
    out = bytearray(W * H * 3)
    for j in range(H):
        for k in range(W):
            for c in range(3):
                bc = 2 - c if reverse else c
                val = min(acc[(j * W + k) * 3 + bc], 255.0)
                out[(j * W + k) * 3 + c] = int(val)
    return out


def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


CASES = [
    # source w, h, channels, H, magnification, bh_x, bh_y, strengths, reverse
    (64, 48, 3, 48, 1.0, 0.66, 0.5, [0.2], False),
    (64, 48, 3, 48, 1.0, 0.66, 0.5, [0.0], False),
    (50, 61, 4, 37, 0.37, 0.21, 0.83, [0.55], False),
    (40, 30, 1, 41, 2.5, 1.1, 0.1, [0.9], False),
    (33, 20, 3, 30, 0.8, 0.5, 0.5, [0.05, 0.1, 0.15], True),
    (2, 1, 3, 25, 0.02, 0.66, 0.5, [1.0], False),
]

if __name__ == '__main__':
    for case in CASES:
        print('0x%016xull' % fnv1a(render(*case)))
