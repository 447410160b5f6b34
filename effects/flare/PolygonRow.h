#pragma once
// The CPU sums of "flare_polygons" (effects/flare/flare_polygons.cpp): its records, the reach of
// each polygon's soft edge, the sum of every polygon at one pixel (sumAt, the definition) and the
// same sums a row at a time (rowValues), which give sumAt's bits: each pixel adds the same
// polygons in the same order with the same operations, and leaves out only terms that are exactly
// +0 or -0 (a finite colour times a coverage of 0, which leaves the sum's bits as they are) and
// takes the colour itself where the coverage is exactly 1.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"
#include "effects/flare/FlareElement.h"

namespace fxx::flare {

// One polygon as the kernel reads it (the layout of the device buffer).
struct PolyInfo {
    float pos[2];
    float size[2];
    float color[4];
    float softness;
    float dummy[3];
};
static_assert(sizeof(PolyInfo) == 48);

struct PolygonRow {
    std::vector<PolyInfo> polys;
    // Per polygon, how far its soft edge reaches from its centre in pixels along x and y (beyond, its
    // coverage is exactly 0, so the CPU rows skip it); infinite where no such bound holds.
    std::vector<Point2D> reach;
    float b = 0, angle = 0, edgeFade = 0;
    Point2D centre;
    float bounds[4] = {float(INT_MAX), float(INT_MIN), float(INT_MAX), float(INT_MIN)};  // x0, x1, y0, y1
};

// How far a polygon's soft edge reaches, in units of its size: e >= |g| cos(b / 2) and the
// coverage is 0 from e = softness on, so nothing lies beyond softness / cos(b / 2) units (a hair
// more, for rounding); infinite where no such bound holds.
inline float reachUnits(PolyInfo const& poly, float b) {
    float const corner = std::cos(b * 0.5f);
    return poly.softness > 0.5f && corner > 0.0f ? poly.softness / corner * 1.001f + 1e-3f : INFINITY;
}
// The reach in pixels along x and y.
inline Point2D reachOf(PolyInfo const& poly, float b) {
    float const units = reachUnits(poly, b);
    return Point2D{units * std::fabs(poly.size[0]) + 1.0f, units * std::fabs(poly.size[1]) + 1.0f};
}

// Whether a polygon is as wide as it is tall: its angle and length at a pixel are then those of the
// pixel's offset itself, the length divided by the size (the same angle as of the offset in units
// of the size, without the quotients' rounding), so that polygons about one centre share them.
inline bool isRound(PolyInfo const& poly) { return poly.size[0] == poly.size[1]; }

// The coverage of one polygon at the pixel offset (dx, dy) from its centre: from the offset in
// units of its size (gx, gy) = (dx / width, dy / height), or where it is as wide as tall from the
// offset itself (isRound).
inline float polygonCoverage(PolygonRow const& row, PolyInfo const& poly, float dx, float dy) {
    float phi, length;
    if (isRound(poly)) {
        phi = std::atan2(dx, dy) + row.angle;
        length = std::hypot(dx, dy) / poly.size[0];
    } else {
        float const gx = dx / poly.size[0], gy = dy / poly.size[1];
        phi = std::atan2(gx, gy) + row.angle;
        length = std::hypot(gx, gy);
    }
    float const e = std::cos(std::floor(phi / row.b + 0.5f) * row.b - phi) * length;
    float const t = minOf(maxOf((e - 0.5f) / (poly.softness - 0.5f), 0.0f), 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

// The sum of the polygons at (x, y), before the edge fade.
inline void sumAt(PolygonRow const& row, float x, float y, float (&sum)[4]) {
    for (float& s : sum) s = 0.0f;
    for (std::size_t j = 0; j < row.polys.size(); ++j) {
        PolyInfo const& poly = row.polys[j];
        if (!(poly.size[0] > 0.0f) || !(poly.size[1] > 0.0f)) continue;
        if (std::fabs(poly.pos[1] - y) > row.reach[j].y || std::fabs(poly.pos[0] - x) > row.reach[j].x) continue;
        float const m = polygonCoverage(row, poly, poly.pos[0] - x, poly.pos[1] - y);
        for (int c = 0; c < 4; ++c) sum[c] += poly.color[c] * m;
    }
}

// The edge fade at (x, y): 1 - 2 edgeFade |(x, y) - centre| / centre per axis, clamped to [0, 1].
inline float edgeFadeAt(PolygonRow const& row, float x, float y) {
    float const fx = (x - row.centre.x) / row.centre.x, fy = (y - row.centre.y) / row.centre.y;
    return minOf(maxOf(1.0f - std::hypot(fx, fy) * row.edgeFade * 2.0f, 0.0f), 1.0f);
}

// Per polygon of a row, what a pixel needs of it.
struct ActivePolygon {
    PolyInfo const* poly;
    // How far from the centre along x a pixel may be and still be computed: the reach, or on rows
    // with bounds, where |g|^2 can still be below outer2.
    float reachX;
    // |g|^2 beyond which the coverage is exactly 0, and below which it is exactly 1 (infinite and -1
    // when no such bound is known: every pixel is computed).
    float outer2, inner2;
    float dy, gy, gy2;  // the row's offset in pixels and in units of the size, and the latter's square
};

// The polygons row y reaches, in their order, with what a pixel needs of each, into `active`.
inline void activeOf(PolygonRow const& row, int y, std::vector<ActivePolygon>& active) {
    float const fy = float(y);
    active.clear();
    // Bounds on the coverage hold where the angle sum is exact enough that the distance from the
    // nearest side's normal stays within cos(b / 2) of |g| to far better than the 0.1 % margin.
    bool const bounded = std::isfinite(row.angle) && std::fabs(row.angle) <= 64.0f && std::isfinite(row.b) &&
                         row.b > 0.0f && row.b <= 2.1f;
    for (std::size_t j = 0; j < row.polys.size(); ++j) {
        PolyInfo const& poly = row.polys[j];
        if (!(poly.size[0] > 0.0f) || !(poly.size[1] > 0.0f)) continue;
        if (std::fabs(poly.pos[1] - fy) > row.reach[j].y) continue;
        float const dy = poly.pos[1] - fy, gy = dy / poly.size[1];
        ActivePolygon a{&poly, row.reach[j].x, 0.0f, -1.0f, dy, gy, gy * gy};
        bool const finite = std::isfinite(poly.color[0]) && std::isfinite(poly.color[1]) &&
                            std::isfinite(poly.color[2]) && std::isfinite(poly.color[3]);
        if (bounded && finite && poly.softness > 0.5f && std::isfinite(poly.softness)) {
            // e <= |g| < 0.5 gives t = 0 (m = 1); |g| past the reach gives e >= softness (t = 1, m = 0).
            // A round polygon's length (hypot(dx, dy) / size) lies within a few roundings of |g|,
            // far inside the margins.
            float const units = reachUnits(poly, row.b);
            a.outer2 = units * units * 1.0001f;
            a.inner2 = 0.25f * 0.999f;
            // Past this many pixels along x, gx^2 exceeds outer2 (1 + 1e-4) - gy^2, so |g|^2 exceeds
            // outer2 whatever the rounding (a pixel more, for the quotient's).
            float const room = a.outer2 * 1.0001f - a.gy2;
            float const span = room > 0.0f ? std::sqrt(room) * 1.0001f * poly.size[0] + 1.0f : 0.0f;
            if (std::isfinite(span) && span < a.reachX) a.reachX = span;
            if (room <= 0.0f) continue;  // no pixel of the row within outer2
        } else {
            a.outer2 = INFINITY;
        }
        active.push_back(a);
    }
}

// Whether a row's values take the edge fade: without one (and with a frame centre off the origin,
// so the distance is finite) the factor is exactly 1 and the sum stays as it is.
inline bool fadesOf(PolygonRow const& row) {
    return row.edgeFade != 0.0f || !(row.centre.x > 0.0f && row.centre.y > 0.0f);
}

// The value of one pixel (x, y) of a row from its active polygons, four floats into out.
inline void pixelValues(PolygonRow const& row, std::vector<ActivePolygon> const& active, bool fade, int x, int y,
                        float* out) {
    float const fx = float(x);
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (ActivePolygon const& a : active) {
        PolyInfo const& poly = *a.poly;
        if (std::fabs(poly.pos[0] - fx) > a.reachX) continue;
        float const dx = poly.pos[0] - fx, gx = dx / poly.size[0];
        float const g2 = gx * gx + a.gy2;
        if (g2 > a.outer2) continue;
        if (g2 < a.inner2) {
            for (int c = 0; c < 4; ++c) sum[c] += poly.color[c];
            continue;
        }
        float const m = polygonCoverage(row, poly, dx, a.dy);
        for (int c = 0; c < 4; ++c) sum[c] += poly.color[c] * m;
    }
    float const l = fade ? edgeFadeAt(row, fx, float(y)) : 1.0f;
    for (int c = 0; c < 4; ++c) out[c] = sum[c] * l;
}

// The same values eight pixels at a time (PolygonRow.cpp) where flare::lanesOn (Lanes.h); false
// where not, and nothing is written.
FXX_EXPORT bool rowValuesLanes(PolygonRow const& row, std::vector<ActivePolygon> const& active, bool fade, int y,
                               int x0, int x1, float* out);
// What the eight-pixel sums take for cosf(d[i]) and hypotf(gx[i], gy), eight of each; false
// without AVX2 (for tests).
FXX_EXPORT bool softEdgeLanes(float const* d, float const* gx, float gy, float* cosines, float* lengths);
// What they take for polygonCoverage's cos(floor(phi / b + 0.5) b - phi), phi = atan2f(gx[i], gy) +
// angle, eight of them; false without AVX2 (for tests).
FXX_EXPORT bool softEdgeCosLanes(float const* gx, float gy, float angle, float b, float* cosines);

// The values sumAt and the edge fade give (the sum times the fade) at (x, y) for x in [x0, x1),
// four floats a pixel into out; `active` is the caller's scratch.
inline void rowValues(PolygonRow const& row, int y, int x0, int x1, float* out, std::vector<ActivePolygon>& active) {
    activeOf(row, y, active);
    bool const fade = fadesOf(row);
    if (active.empty()) {
        // Every sum stays +0, and +0 times a fade in [0, 1] (never -0 or NaN) is +0.
        std::fill(out, out + std::ptrdiff_t(x1 - x0) * 4, 0.0f);
        return;
    }
    if (rowValuesLanes(row, active, fade, y, x0, x1, out)) return;
    for (int x = x0; x < x1; ++x, out += 4) pixelValues(row, active, fade, x, y, out);
}

}  // namespace fxx::flare
