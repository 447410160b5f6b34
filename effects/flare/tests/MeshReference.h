#pragma once
// Per-pixel references for the mesh elements, written from the triangles' definition in double
// precision: a pixel is inside a triangle when its barycentric weights all lie in [0, 1]; pixels
// within `margin` of any triangle's edge are marked uncertain (the scan conversion's ceiling rule and
// the kernels' inclusive test part ways there).
#include <array>
#include <cmath>
#include <vector>

namespace fxx::test {

struct MeshCorner {
    double x, y;
};
using MeshTriangle = std::array<MeshCorner, 3>;

// The barycentric weights of the first two corners; false for a triangle without area.
inline bool barycentric(MeshTriangle const& t, double px, double py, double& a, double& b) {
    double const area = (t[1].y - t[2].y) * (t[0].x - t[2].x) + (t[2].x - t[1].x) * (t[0].y - t[2].y);
    if (area == 0) return false;
    a = ((t[1].y - t[2].y) * (px - t[2].x) + (t[2].x - t[1].x) * (py - t[2].y)) / area;
    b = ((t[2].y - t[0].y) * (px - t[2].x) + (t[0].x - t[2].x) * (py - t[2].y)) / area;
    return true;
}

// How far (in pixels) the point lies from the triangle's nearest edge line.
inline double edgeDistance(MeshTriangle const& t, double px, double py) {
    double d = INFINITY;
    for (int e = 0; e < 3; ++e) {
        MeshCorner const& p = t[e];
        MeshCorner const& q = t[(e + 1) % 3];
        double const len = std::hypot(q.x - p.x, q.y - p.y);
        if (len == 0) continue;
        // Distance to the segment.
        double s = ((px - p.x) * (q.x - p.x) + (py - p.y) * (q.y - p.y)) / (len * len);
        s = std::fmin(std::fmax(s, 0.0), 1.0);
        d = std::fmin(d, std::hypot(px - (p.x + s * (q.x - p.x)), py - (p.y + s * (q.y - p.y))));
    }
    return d;
}

}  // namespace fxx::test
