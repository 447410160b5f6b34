#pragma once
// Per-pixel references for the round elements that draw and lay themselves over a background in one
// pass (ellipse, ring, hot spot), written from their definitions in double precision.
#include <cmath>

#include "core/Geometry.h"

namespace fxx::test {

struct Placement {
    double x = 0, y = 0;  // normalised position
    Size frame{160, 90};
    double cx() const { return (x + 0.5) * frame.width; }
    double cy() const { return (y + 0.5) * frame.height; }
};

inline double smooth(double u) {
    double const v = std::fmin(std::fmax(u, 0.0), 1.0);
    return v * v * (3 - 2 * v);
}

// The warped radius of the ring and the ellipse at the unit offset (dx, dy).
inline double warpedRadius(bool warp, Placement const& p, double dx, double dy) {
    double const l = std::hypot(p.x, p.y);
    if (!warp || l == 0 || (p.cx() == p.frame.width * 0.5 && p.cy() == p.frame.height * 0.5)) return std::hypot(dx, dy);
    double const ux = p.x / l, uy = p.y / l, k = 1 + 0.8 * l / std::sqrt(2.0);
    return std::hypot(-uy * dx + ux * dy, (ux * dx + uy * dy) * k);
}

// The CPU's laying of an element pixel e over b (none: e with its alpha clamped).
inline Pixel laid(double const (&e)[4], Pixel const* b, bool screen) {
    double const a = std::fmin(std::fmax(e[3], 0.0), 1.0);
    if (!b) return Pixel{float(e[0]), float(e[1]), float(e[2]), float(a)};
    double const bb[4] = {b->r, b->g, b->b, b->a};
    double o[4];
    for (int c = 0; c < 3; ++c) o[c] = screen ? std::fmax(std::fmax(e[c], bb[c]), e[c] + bb[c] - e[c] * bb[c]) : e[c] + bb[c];
    o[3] = a + (1 - a) * bb[3];
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

}  // namespace fxx::test
