#pragma once
// Double-precision references for the keyer engine's tests, written from the geometric meaning of
// the key rather than from the engine's arithmetic: a direction's triangle is found by solving for
// its cone among all 128 triangles, a shape's ratio as the distance from the centre to the shape's
// surface along the ray through the colour over the distance to the colour.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale::ref {

using Vec = std::array<double, 3>;

inline Vec axis(int a) { return {g_axtable[a][0], g_axtable[a][1], g_axtable[a][2]}; }
inline double det3(Vec a, Vec b, Vec c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// Coefficients of d over the three axes of triangle t (Cramer's rule).
inline Vec coneWeights(int t, Vec d) {
    Vec A0 = axis(g_segtable[t][0]), A1 = axis(g_segtable[t][1]), A2 = axis(g_segtable[t][2]);
    double D = det3(A0, A1, A2);
    return {det3(d, A1, A2) / D, det3(A0, d, A2) / D, det3(A0, A1, d) / D};
}

// Whether the direction d lies in the cone of triangle t, with `slack` on the weights of the
// unit direction.
inline bool inCone(int t, Vec d, double slack = 1e-9) {
    double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    Vec w = coneWeights(t, {d[0] / l, d[1] / l, d[2] / l});
    return w[0] >= -slack && w[1] >= -slack && w[2] >= -slack;
}

// Some triangle whose cone holds d, found by search; -1 when none (the zero direction).
inline int coneTriangle(Vec d) {
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) return -1;
    for (int t = 0; t < kSegmentCount; ++t)
        if (inCone(t, d)) return t;
    return -1;
}

// Distance from the centre to the shape's surface along d, over |d|: the ray meets the plane
// through the triangle's three shape points at centre + ratio x d.
inline double shapeRatio(float const* radii, Vec centre, Vec x) {
    Vec d = {x[0] - centre[0], x[1] - centre[1], x[2] - centre[2]};
    int t = coneTriangle(d);
    if (t < 0) return 0;
    Vec P[3];
    for (int j = 0; j < 3; ++j) {
        Vec a = axis(g_segtable[t][j]);
        for (int i = 0; i < 3; ++i) P[j][i] = centre[i] + radii[g_segtable[t][j]] * a[i];
    }
    Vec u = {P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2]};
    Vec v = {P[2][0] - P[0][0], P[2][1] - P[0][1], P[2][2] - P[0][2]};
    Vec n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    double den = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    if (den == 0) return 0;
    return (n[0] * (P[0][0] - centre[0]) + n[1] * (P[0][1] - centre[1]) + n[2] * (P[0][2] - centre[2])) / den;
}

struct Ratios {
    double in, mid, out;
};
inline Ratios ratios(fixcoef const& k, Vec centre, Vec x) {
    return {shapeRatio(k.shape_in, centre, x), shapeRatio(k.shape_mid, centre, x), shapeRatio(k.shape_out, centre, x)};
}

// The classic key of one colour keyed against itself, by its definition: backing inside the inner
// shape, the colour as it is outside the outer shape, between them the colour pushed out onto the
// outer shape along its ray, mixed towards the replacement by the spill weight, and the matte
// rising from the inner to the middle shape.
struct Keyed {
    double r, g, b, a;
    bool nearBoundary;  // a ratio within `margin` of 1, where float and double may decide differently
};
// The float key (`floatKey`) pushes and mixes without the floor at 0, the clamp and truncation.
inline Keyed classicKey(fixcoef const& k, Vec x, Vec repl, bool noBackground, bool floatKey = false,
                        double margin = 2e-3) {
    Vec c = {std::trunc(k.center[0]), std::trunc(k.center[1]), std::trunc(k.center[2])};
    if (x[0] == c[0] && x[1] == c[1] && x[2] == c[2]) return {0, 0, 0, 0, false};
    Vec centre = {k.center[0], k.center[1], k.center[2]};
    Ratios q = ratios(k, centre, x);
    auto near1 = [margin](double v) { return std::fabs(v - 1) < margin; };
    bool boundary = near1(q.in) || near1(q.mid) || near1(q.out);
    if (q.in >= 1) return {0, 0, 0, 0, boundary};
    if (q.out <= 1) return {x[0], x[1], x[2], 65535, boundary};
    double s = (1 - q.in) / (q.out - q.in);
    double m = q.mid > 1 ? (1 - q.in) / (q.mid - q.in) : 1;
    if (floatKey) {
        Vec out;
        for (int i = 0; i < 3; ++i) {
            double P = (x[i] - centre[i]) * q.out + centre[i];
            out[i] = noBackground ? P : repl[i] + s * (P - repl[i]);
        }
        return {out[0], out[1], out[2], q.mid > 1 ? m * 65535 : 65535, boundary};
    }
    double a = q.mid > 1 ? std::trunc(std::clamp(m * 65535, 0.0, 65535.0)) : 65535;
    Vec out;
    for (int i = 0; i < 3; ++i) {
        double P = (x[i] - centre[i]) * q.out + centre[i];
        out[i] = noBackground ? P : (std::max(P, 0.0) - repl[i]) * s + repl[i];
        out[i] = std::trunc(std::clamp(out[i], 0.0, 65535.0));
    }
    return {out[0], out[1], out[2], a, boundary};
}

// A record with the given centre and shapes of random radii in order inner <= middle <= outer.
inline fixcoef randomRecord(std::mt19937& rng, Vec centre, uint32_t flags) {
    fixcoef k{};
    initialize_data(&k);
    for (int i = 0; i < 3; ++i) k.center[i] = float(centre[i]);
    k.flags = flags;
    std::uniform_real_distribution<float> inner(2000, 9000), widen(500, 9000);
    for (int a = 0; a < kAxisCount; ++a) {
        k.shape_in[a] = inner(rng);
        k.shape_mid[a] = k.shape_in[a] + widen(rng);
        k.shape_out[a] = k.shape_mid[a] + widen(rng);
    }
    return k;
}

inline pixeli randomPixel(std::mt19937& rng, Vec centre, int spread) {
    std::uniform_int_distribution<int> offset(-spread, spread);
    auto channel = [&](double c) { return uint16_t(std::clamp(int(c) + offset(rng), 0, 65535)); };
    return {channel(centre[0]), channel(centre[1]), channel(centre[2]), 65535};
}

}  // namespace fxx::corvale::ref
