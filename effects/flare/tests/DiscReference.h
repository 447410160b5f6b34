#pragma once
// The disc element written from its definition in double precision, for the tests of the disc and
// of the lens flare that draws discs: the radial profile, and one pixel alone or over a background
// by screen or add with the CPU rows' alpha (D.a + B.a (1 - D.a)).
#include <algorithm>
#include <cmath>

#include "core/Geometry.h"

namespace fxx::test {

struct DiscSpec {
    double x = 0, y = 0;  // normalised position
    double brightness = 120, scale = 100, aspect = 1, offset = 0, inside = 0, middle = 0, outside = 50, gamma = 100;
    Pixel colour{1, 194.0f / 255, 128.0f / 255, 1};
};

// The profile's factor at distance d (units of the scale), or -1 inside the hole.
inline double discProfile(DiscSpec const& d, double distance) {
    double const r0 = d.offset / 200, r1 = (d.offset + d.inside) / 200, r2 = r1 + d.middle / 200,
                 r3 = r2 + d.outside / 200;
    auto s = [](double u) {
        double const v = std::min(1.0, std::max(0.0, u));
        return v * v * (3 - 2 * v);
    };
    if (distance < r0) return -1;
    if (distance < r1) return std::pow(s((distance - r0) / (r1 - r0)), d.gamma / 100);
    if (distance < r2) return 1;
    if (distance < r3) return std::pow(1 - s((distance - r2) / (r3 - r2)), d.gamma / 100);
    return 0;
}

// The disc's pixel at (x, y) of a frame (pixel aspect 1, full resolution), alone (b null) or over b.
inline Pixel discPixel(DiscSpec const& d, Size frame, int x, int y, Pixel const* b, bool screen = true) {
    double const W = frame.width, H = frame.height;
    double const ux = d.aspect * d.scale / 100 * H, uy = d.scale / 100 * H;
    double const qx = ((d.x + 0.5) * W - x) / ux, qy = ((d.y + 0.5) * H - y) / uy;
    double const f = discProfile(d, std::sqrt(qx * qx + qy * qy));
    double const k = d.brightness / 100 * std::max(f, 0.0);
    double const D[4] = {d.colour.r * k, d.colour.g * k, d.colour.b * k, std::min(1.0, std::max(0.0, d.colour.a * k))};
    if (!b) return Pixel{float(D[0]), float(D[1]), float(D[2]), float(D[3])};
    if (f < 0) return *b;
    double const B[4] = {b->r, b->g, b->b, b->a};
    double o[4];
    for (int c = 0; c < 3; ++c) o[c] = screen ? std::max(std::max(D[c], B[c]), D[c] + B[c] - D[c] * B[c]) : D[c] + B[c];
    o[3] = D[3] + B[3] * (1 - D[3]);
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

}  // namespace fxx::test
