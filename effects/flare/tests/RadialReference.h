/*
 * Works out what a burst should look like at one pixel, independently of the drawing code.
 * streaksOf turns the parameters into four triangles a streak for one frame size, and burstPixel
 * weighs a pixel against that list, so both need the same Burst. Both random sequences start
 * afresh at each layout.
 */
#pragma once
// The radial streaks laid out again from their two sequences and drawn as diamonds in double
// precision, for the tests of the element on both engines.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/Geometry.h"
#include "effects/flare/FlareRandom.h"
#include "effects/flare/tests/MeshReference.h"

namespace fxx::test {

struct Burst {
    double x = 0, y = 0, brightness = 75, scale = 75, aspect = 1, angle = 0, randomize = 0, jitter = 0;
    int count = 150;
    Pixel colour{1, 1, 1, 1};
};

struct Streak {
    std::array<MeshTriangle, 4> tris;
    std::array<std::array<double, 3>, 4> us;
    double k;  // (1 - r1) b
};

inline std::vector<Streak> streaksOf(Burst const& s, Size frame) {
    double const H = frame.height, b = s.brightness / 100, sc = s.scale / 100, th = s.angle * M_PI / 180;
    double const cx = (s.x + 0.5) * frame.width, cy = (s.y + 0.5) * H;
    auto place = [&](double x, double y) {
        return MeshCorner{cx + s.aspect * H * (x * std::cos(th) - y * std::sin(th)), cy + H * (x * std::sin(th) + y * std::cos(th))};
    };
    // Only the angle reads the jitter sequence, so another jitter seed leaves lengths and
    // brightnesses alone.
    FlareRandom main(float(s.randomize)), jitter(float(s.jitter));
    std::vector<Streak> out;
    for (int i = 0; i < s.count; ++i) {
        double const r1 = main.next(), r2 = main.next();
        // In frame heights: scale 75, r1 = 0.5 and r2 = 0 give l0 = 0.375 and l1 = 0.13125, a
        // streak from 0.24375 to 0.50625.
        double const l0 = r1 * sc, l1 = 0.5 * sc * (0.35 + 0.15 * r2), a = std::max(l0 - l1, 0.0), o = l0 + l1;
        // At scale 0 the ends coincide, and the division by len below would have no direction to
        // give.
        if (a == o) continue;
        double const r3 = main.next(), r4 = jitter.next();
        double const phi = 2 * M_PI * r3 + 5 * M_PI / 180 * (r4 - 0.5);
        auto const A = place(a * std::cos(phi), a * std::sin(phi)), B = place(o * std::cos(phi), o * std::sin(phi));
        double const dx = B.x - A.x, dy = B.y - A.y, len = std::hypot(dx, dy);
        MeshCorner const M{A.x + dx / 2, A.y + dy / 2}, n{dy / len * 4, -dx / len * 4};
        MeshCorner const S1{M.x + n.x, M.y + n.y}, S2{M.x - n.x, M.y - n.y};
        // The weights follow each triangle's corner order: u is 1 at M and 0 at the other corners.
        out.push_back(Streak{{{{A, S1, M}, {B, M, S1}, {A, M, S2}, {B, S2, M}}},
                             {{{0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}}},
                             (1 - r1) * b});
    }
    return out;
}

// The burst alone at (X, Y); `edge` set within 0.01 pixel of a triangle's edge.
inline Pixel burstPixel(Burst const& s, std::vector<Streak> const& streaks, int X, int Y, bool& edge) {
    double const b = s.brightness / 100;
    double const c[4] = {s.colour.r * b, s.colour.g * b, s.colour.b * b, s.colour.a * b};
    double v[4] = {0, 0, 0, 0};
    edge = false;
    for (Streak const& st : streaks)
        for (int t = 0; t < 4; ++t) {
            // Tested before the inside check, so pixels just outside are flagged too.
            if (edgeDistance(st.tris[t], X, Y) < 0.01) edge = true;
            double a, bb;
            if (!barycentric(st.tris[t], X, Y, a, bb) || a < 0 || bb < 0 || 1 - a - bb < 0) continue;
            double const u = st.us[t][0] * a + st.us[t][1] * bb + st.us[t][2] * (1 - a - bb);
            double const e = (3 - 2 * u) * u * u;
            for (int ch = 0; ch < 4; ++ch) {
                double const w = c[ch] * st.k * e;
                // The maxima keep bright overlaps from darkening: w = v = 2 screens to 0, but 2
                // stays.
                v[ch] = std::max(std::max(w, v[ch]), w + v[ch] - w * v[ch]);
            }
        }
    return Pixel{float(v[0]), float(v[1]), float(v[2]), float(v[3])};
}

}  // namespace fxx::test
