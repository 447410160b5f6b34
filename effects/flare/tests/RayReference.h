/*
 * Hands one set of parameters both to the operator, through raysWith, and to a double-precision
 * model of it. rayTriangles places two triangles a ray in the frame, and rayValue shades one of
 * them at a pixel. Finding the triangles that hold the pixel and screening their values together
 * is left to the caller.
 */
#pragma once
// The spiral rays for tests: parameters, and each ray's two triangles with their reference points
// in frame pixels, built from the layout and the placement written out in double precision, and
// the ray's value at a pixel from its definition.
#include <cmath>
#include <vector>

#include "effects/flare/Layouts.h"
#include "effects/flare/tests/MeshReference.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

struct Rays {
    double x = -0.05, y = 0.04, scale = 75, aspect = 1, angle = 0, brightness = 75;
    Pixel colour{127 / 255.0f, 191 / 255.0f, 1, 1};
    int count = 6;
    double randomize = 0;
};

inline Harness raysWith(Rays const& r, double blur = 0) {
    Harness h("flare_spiralRays");
    h.param("pos", Value(Point2D{float(r.x), float(r.y)}))
        .param("scale", Value(r.scale))
        .param("aspect", Value(r.aspect))
        .param("angle", Value(float(r.angle)))
        .param("brightness", Value(r.brightness))
        .param("color", Value(r.colour))
        .param("count", Value(std::int32_t(r.count)))
        .param("randomize", Value(r.randomize))
        .param("blur", Value(blur));
    return h;
}

struct RayTriangle {
    MeshTriangle corners;
    MeshCorner o, t, s;  // centre, tip, shoulder
};

inline std::vector<RayTriangle> rayTriangles(Rays const& r, Size frame) {
    double const h = frame.height, ky = r.scale / 100 * h, kx = r.aspect * ky;
    double const a = r.angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double const cx = (r.x + 0.5) * frame.width, cy = (r.y + 0.5) * h;
    // Aspect stretches along the frame's x after the turn, so it also changes the direction of
    // slanted rays.
    auto at = [&](double u, double v) { return MeshCorner{cx + kx * (u * c - v * s), cy + ky * (u * s + v * c)}; };
    std::vector<RayTriangle> out;
    // Lengths and angles come from the effect's own rayLayout, so the model checks placement and
    // shading, not the layout.
    for (auto const& ray : flare::rayLayout(r.count, float(r.randomize))) {
        double const l = ray.length, th = ray.theta, hs = ray.halfSpread;
        MeshCorner const o = at(0, 0), t = at(l * std::cos(th), l * std::sin(th));
        MeshCorner const pa = at(0.95 * l * std::cos(th - hs), 0.95 * l * std::sin(th - hs));
        MeshCorner const pb = at(0.95 * l * std::cos(th + hs), 0.95 * l * std::sin(th + hs));
        // The two halves share the edge from o to t, and each keeps its own shoulder as s, so
        // rayValue treats them alike.
        out.push_back({{o, pa, t}, o, t, pa});
        out.push_back({{o, t, pb}, o, t, pb});
    }
    return out;
}

inline double segmentDistance(double px, double py, MeshCorner a, MeshCorner b) {
    double const abx = b.x - a.x, aby = b.y - a.y, len2 = abx * abx + aby * aby;
    // A segment without length measures from its first end instead of dividing by zero.
    double const s = len2 > 0 ? std::fmin(std::fmax(((px - a.x) * abx + (py - a.y) * aby) / len2, 0.0), 1.0) : 0;
    return std::hypot(a.x + s * abx - px, a.y + s * aby - py);
}

// The value the triangle gives at (px, py), before screening.
inline void rayValue(RayTriangle const& t, Rays const& r, double px, double py, double (&v)[4]) {
    double const length = std::hypot(t.t.x - t.o.x, t.t.y - t.o.y), width = std::hypot(t.s.x - t.t.x, t.s.y - t.t.y);
    double const de = segmentDistance(px, py, t.o, t.s) / width, dc = std::hypot(px - t.o.x, py - t.o.y);
    // Falls from 2 at the centre through 1 at half length to 0 at the tip, then rises again beyond
    // it, so the point must lie inside the triangle.
    double const e = 1 - dc / length, d0 = 2 * (3 - 2 * e) * e * e;
    double core = 0;
    if (width / 20 > 1.1920929e-7) {
        // Fades to 0 at a twentieth of the width off the axis, or halfway to the tip; k = 0.5
        // gives a core of about 0.293.
        double k = (1 - std::fmin(std::fmax(segmentDistance(px, py, t.o, t.t) / (width / 20), 0.0), 1.0)) * (1 - dc / (length / 2));
        core = std::sin(std::fmin(std::fmax(k, 0.0), 1.0) * M_PI / 2 - M_PI / 2) + 1;
    }
    double const c[4] = {r.colour.r, r.colour.g, r.colour.b, r.colour.a};
    // The core is added untinted to all four channels, alpha included.
    for (int i = 0; i < 4; ++i) v[i] = (c[i] * de * d0 + core) * r.brightness / 100;
}

}  // namespace fxx::test
