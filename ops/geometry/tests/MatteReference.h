#pragma once
// The one-channel mattes of "gradient" and "spotGrad" computed in double precision from their
// definitions, sharing no code with the operators: the gradient's corner pin as a square-to-quad
// homography (Heckbert), the spot's eased falloff as the cubic Bezier it is.
#include <algorithm>
#include <cmath>

#include "core/Geometry.h"
#include "ops/geometry/tests/Reference.h"

namespace fxx::test::matte {

struct GradientCase {
    int type = 0;  // position in the type menu
    double size = 100;
    double angle = 0;
    Point2D corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
};

// The value at pixel (x, y) of a W x H frame: the pixel taken back through the corner pin onto the
// square shrunk by "size", as a fraction of the frame, turned about the middle by the type's base
// angle less "angle", its second coordinate the ramp; the strips fold it about the middle.
inline double gradientAt(GradientCase const& c, double W, double H, double x, double y) {
    static double const base[6] = {180, 0, 270, 90, 0, 270};
    double const s = c.size / 100.0;
    double const unit[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    double src[4][2], dst[4][2];
    for (int i = 0; i < 4; ++i) {
        src[i][0] = (unit[i][0] / s + 0.5) * W, src[i][1] = (unit[i][1] / s + 0.5) * H;
        dst[i][0] = (double(c.corners[i].x) + 0.5) * W, dst[i][1] = (double(c.corners[i].y) + 0.5) * H;
    }
    geo::H const back = geo::H::squareToQuad(src) * geo::H::squareToQuad(dst).inverse();
    double sx = 0, sy = 0;
    back.apply(x, y, sx, sy);
    double const u = sx / W, v = sy / H;
    double const theta = (base[c.type] - c.angle) * M_PI / 180.0;
    double const r = (u - 0.5) * std::sin(theta) + (v - 0.5) * std::cos(theta) + 0.5;
    if (c.type >= 4) return std::min(std::fabs(2 * r - 1), 1.0);
    return std::clamp(r, 0.0, 1.0);
}

struct SpotCase {
    Point2D position;
    double aspect = 100, radius = 35, falloffRadius = 100, falloff = 0;
    bool invert = false;
};

// The value at render pixel (x, y) of a frame of W x H render pixels at render scale (rx, ry) and
// pixel aspect pa: 1 inside the inner ellipse, 0 beyond the outer one, and between them one minus
// the cubic Bezier with control values 0, f, f, 1 at the position across the band.
inline double spotAt(SpotCase const& c, double W, double H, double rx, double ry, double pa, double x, double y) {
    double const qx = (c.position.x + 0.5) * W, qy = (c.position.y + 0.5) * H;
    double const unit = 0.5 * std::min(W / rx, H / ry);
    double const k = pa / (c.aspect / 100.0);
    double const ox = (qx - x) * k / (unit * rx), oy = (qy - y) / (unit * ry);
    double const d = std::hypot(ox, oy), inner = c.radius / 100.0, outer = inner + c.falloffRadius / 100.0;
    double v = 0;
    if (d < inner) {
        v = 1;
    } else if (d < outer) {
        double const t = (d - inner) / (outer - inner), f = c.falloff / 100.0;
        double const bezier = 3 * (1 - t) * (1 - t) * t * f + 3 * (1 - t) * t * t * f + t * t * t;
        v = std::clamp(1 - bezier, 0.0, 1.0);
    }
    return c.invert ? 1 - v : v;
}

}  // namespace fxx::test::matte
