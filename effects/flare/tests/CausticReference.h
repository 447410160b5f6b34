/*
 * circle() builds a closed curve of eight Bezier knots, and meshOf() bends it into an outer, a
 * middle and an inner curve that deform as the position moves away from the frame centre.
 * curveAt() samples the three at the same parameters, and the samples are placed in frame pixels
 * and joined into two rings of triangles. onAnEdge() scans the finished mesh for a side close to a
 * pixel.
 */
#pragma once
// The caustic's triangles built again from their definition in double precision (the base circle
// split by de Casteljau, the three curves, the 64 steps of four triangles), for the tests of the
// caustic on both engines.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/Geometry.h"
#include "effects/flare/tests/MeshReference.h"

namespace fxx::test {

struct CausticSpec {
    double x = 0, y = 0, brightness = 50, scale = 25, aspect = 1;
    Pixel colour{1, 1, 1, 1};
};

struct P2 {
    double x, y;
};
struct Knot {
    P2 pos, in, out;
};
using Curve = std::array<Knot, 8>;

inline Curve circle(double h) {
    Curve c;
    // Quarter arcs from (1, 0) turning towards +y, split at their middles (de Casteljau at 1/2).
    P2 const corners[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int q = 0; q < 4; ++q) {
        P2 const a = corners[q], d = corners[(q + 1) % 4];
        P2 const b{a.x - h * a.y, a.y + h * a.x}, cc{d.x + h * d.y, d.y - h * d.x};
        P2 const ab{(a.x + b.x) / 2, (a.y + b.y) / 2}, bc{(b.x + cc.x) / 2, (b.y + cc.y) / 2}, cd{(cc.x + d.x) / 2, (cc.y + d.y) / 2};
        P2 const abc{(ab.x + bc.x) / 2, (ab.y + bc.y) / 2}, bcd{(bc.x + cd.x) / 2, (bc.y + cd.y) / 2};
        P2 const mid{(abc.x + bcd.x) / 2, (abc.y + bcd.y) / 2};
        c[2 * q].out = ab;
        c[2 * q].pos = a;
        c[2 * q + 1] = Knot{mid, abc, bcd};
        // Knot 0 gets its incoming handle on the last turn, where q = 3 wraps index 8 to 0.
        c[(2 * q + 2) % 8].in = cd;
    }
    return c;
}

inline P2 curveAt(Curve const& c, double t) {
    // The clamp keeps t = 1 on the last segment, where u becomes 1 and the curve closes on knot 0.
    // For t = 0.3, 8t = 2.4 gives segment 2 with u = 0.4.
    int const s = std::min(int(std::floor(8 * t)), 7);
    double const u = 8 * t - s, v = 1 - u;
    P2 const p0 = c[s].pos, p1 = c[s].out, p2 = c[(s + 1) % 8].in, p3 = c[(s + 1) % 8].pos;
    return P2{v * v * v * p0.x + 3 * v * v * u * p1.x + 3 * v * u * u * p2.x + u * u * u * p3.x,
              v * v * v * p0.y + 3 * v * v * u * p1.y + 3 * v * u * u * p2.y + u * u * u * p3.y};
}

// us[i] belongs to tris[i] corner by corner, so both must grow together: 1 on the middle curve, 0
// on the outer and inner ones.
struct Reference {
    std::vector<MeshTriangle> tris;
    std::vector<std::array<double, 3>> us;
};

inline Reference meshOf(CausticSpec const& s, Size frame) {
    double const W = frame.width, H = frame.height, d = std::hypot(s.x, s.y), theta = std::atan2(-s.y, s.x), k = s.scale / 200;
    double const cx = (s.x + 0.5) * W, cy = (s.y + 0.5) * H, sx = s.aspect * H, sy = H;
    Curve const base = circle(0.5522 * (1 - 0.5 * d));
    auto shifted = [](Knot k, double dx, double dy) {
        for (P2* p : {&k.pos, &k.in, &k.out}) p->x += dx, p->y += dy;
        return k;
    };
    Curve outer = base;
    outer[0] = shifted(outer[0], 2.5 * d, 0);
    outer[2] = shifted(outer[2], 0, 1.5 * d);
    outer[6] = shifted(outer[6], 0, -1.5 * d);
    auto inward = [&](double f) {
        Curve c = base;
        for (Knot& n : c) {
            for (P2* p : {&n.pos, &n.in, &n.out}) p->x *= f, p->y *= f;
            // The shift comes from the already scaled knot and carries its handles along: with f =
            // 0.6 and d = 0.2, a knot at y = 1 goes to 0.6, then 0.54.
            n = shifted(n, 0, n.pos.y * (1 - 0.5 * d) - n.pos.y);
        }
        return c;
    };
    Curve const middle = inward(0.6), inner = inward(0.15);
    // At aspect 1 the curve's +x axis ends up pointing from the frame centre towards the position,
    // and the shape's own centre is drawn back by d / 20 of that way.
    auto place = [&](P2 m) {
        double const x = m.x * std::cos(theta) + m.y * std::sin(theta), y = -m.x * std::sin(theta) + m.y * std::cos(theta);
        return MeshCorner{cx + (W / 2 - cx) * d / 20 + 0.3 * k * sx * x, cy + (H / 2 - cy) * d / 20 + 0.3 * k * sy * y};
    };
    Reference r;
    for (int i = 0; i < 64; ++i) {
        // The last step wraps to t = 0, so the rings close on exactly the vertices they began
        // with.
        double const t = i / 64.0, t1 = ((i + 1) % 64) / 64.0;
        auto const o0 = place(curveAt(outer, t)), o1 = place(curveAt(outer, t1));
        auto const m0 = place(curveAt(middle, t)), m1 = place(curveAt(middle, t1));
        auto const i0 = place(curveAt(inner, t)), i1 = place(curveAt(inner, t1));
        r.tris.push_back({m1, m0, o0}), r.us.push_back({1, 1, 0});
        r.tris.push_back({o0, o1, m1}), r.us.push_back({0, 0, 1});
        r.tris.push_back({m0, m1, i1}), r.us.push_back({1, 1, 0});
        r.tris.push_back({i1, i0, m0}), r.us.push_back({0, 0, 1});
    }
    return r;
}


// Whether (x, y) lies within 0.01 pixel of a triangle's edge (where the engines part ways).
inline bool onAnEdge(Reference const& mesh, int x, int y) {
    for (MeshTriangle const& t : mesh.tris)
        if (edgeDistance(t, x, y) < 0.01) return true;
    return false;
}

}  // namespace fxx::test
