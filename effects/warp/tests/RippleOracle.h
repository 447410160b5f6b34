#pragma once
// Ripple's two passes written out in double precision from their definitions, for a 1920 x 1080
// frame whose input covers a small box inside the ring.
#include <algorithm>
#include <cmath>

#include "effects/warp/tests/WarpOracle.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::rippletest {

Size const kFrame{1920, 1080};
Box const kBox(1100, 500, 1160, 540);  // 140 to 200 pixels right of the centre, inside the ring
double const kPi = 3.14159265358979323846;

// Pinning as the group states it, in pixels: the mode, the fade width's fraction, and two points.
struct Pins {
    struct Point {
        double x, y, range = 0, strength = 1, center = 0.25;
    };
    int mode = 0;
    double width = 0.5;
    Box region = kBox;  // the whole frame's region: the frame within the input
    Point points[2] = {{480, 270}, {1440, 810}};
};

// The defaults' render values: R = 200 x 0.001 x 1920, l = 40 x 2.1, A = 35 x 0.00099 x 1080.
struct Wave {
    double cx = 960, cy = 540, R = 384, Rin = 0, lambda = 84, A = 37.422, P = 0, phase = kPi / 2, Wbox = 60;
    Pins pin;
};

inline double smoothstep(double e0, double e1, double x) {
    double t = (x - e0) / (e1 - e0);
    if (std::isnan(t)) t = x > e0 ? 1 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

inline double smooth01(double v) {
    double const u = std::clamp(v, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

// The factors pinning gives each axis of the wave's shift at the pixel centre of (x, y): the pin
// points' scale times the mode's fade, measured from the region's own edges.
inline std::array<double, 2> pinFactors(Pins const& g, int x, int y) {
    double const px = x + 0.5, py = y + 0.5;
    double s = 1;
    for (Pins::Point const& q : g.points) {
        double const dist = std::hypot(px - q.x, py - q.y), inner = q.range * q.center;
        if (dist < inner)
            s -= q.strength;
        else if (dist < q.range && q.range > inner)
            s -= q.strength * (1 - smooth01((dist - inner) / (q.range - inner)));
    }
    double const w = g.region.width(), h = g.region.height(), ew = w * g.width / 2, eh = h * g.width / 2;
    double const lx = px - g.region.x0, ty = py - g.region.y0;
    double kx = 1, ky = 1;
    switch (g.mode) {
    case 1:
        kx = lx < ew ? lx / ew : (lx >= w - ew ? (w - lx) / ew : 1);
        kx *= ty < eh ? ty / eh : (ty >= h - eh ? (h - ty) / eh : 1);
        ky = kx;
        break;
    case 2: kx = ky = smooth01(std::hypot(px - (g.region.x0 + g.region.x1) / 2.0, py - (g.region.y0 + g.region.y1) / 2.0) / std::hypot(ew, eh)); break;
    case 3: kx = smooth01(lx / ew); break;
    case 4: ky = smooth01(ty / eh); break;
    case 5: kx = smooth01((w - lx) / ew); break;
    case 6: ky = smooth01((h - ty) / eh); break;
    case 7: kx = smooth01((lx < w / 2 ? lx : w - lx) / ew); break;
    case 8: ky = smooth01((ty < h / 2 ? ty : h - ty) / eh); break;
    default: break;
    }
    return {s * kx, s * ky};
}

// The position pixel (x, y) samples, or false where it stays.
inline bool source(Wave const& w, double x, double y, double& qx, double& qy) {
    double const dx = x - w.cx, dy = y - w.cy, r = std::hypot(dx, dy);
    if (r <= w.Rin || r >= w.R) return false;
    double const fo = 1 - smoothstep(0.8 * w.R, w.R, r), fi = smoothstep(w.Rin, 1.4 * w.Rin, r);
    double const a = std::sin(2 * kPi * r / w.lambda + w.phase) * w.A * fo * fi;
    qx = x + dx / r * a, qy = y + dy / r * a;
    if (w.P > 0) {
        double const ex = qx - w.cx, ey = qy - w.cy, m = std::hypot(ex, ey) / w.Wbox, t = m * m * w.P * fo * fi;
        qx = w.cx + ex * std::cos(t) - ey * std::sin(t);
        qy = w.cy + ex * std::sin(t) + ey * std::cos(t);
    }
    auto const f = pinFactors(w.pin, int(x), int(y));
    qx = x + (qx - x) * f[0], qy = y + (qy - y) * f[1];
    return true;
}

// The bent pixel (both engines): bilinear at q itself (no half-pixel offset), edge pixels repeated.
inline warptest::Px bent(Image const& in, Wave const& w, int x, int y) {
    double qx, qy;
    if (!source(w, x, y, qx, qy)) return warptest::pixelAt(in, in.dod, x, y, 0);
    return warptest::bilinear(in, in.dod, qx + 0.5, qy + 0.5, 1);
}

// The light map's straight colour and alpha at (x, y) for the defaults' light (colour limited
// to 1 when `limit`).
struct Light {
    double r = 1, g = 1, b = 0.753, a = 1, level = 0.5, width = 0.4, focus = 30, angle = 90, elev = 0.75;
};
inline warptest::Px lightAt(Wave const& w, Light const& l, int x, int y, bool limit) {
    double const dx = x - w.cx, dy = y - w.cy, r = std::hypot(dx, dy);
    if (r < w.Rin || r >= w.R) return {0, 0, 0, 0};
    double const ux = r > 0 ? dx / r : 0, uy = r > 0 ? dy / r : 0;
    double const al = l.angle * kPi / 180, k = ux * std::sin(al) + uy * std::cos(al);
    double const a = std::acos(std::fabs(k)) / kPi, e0 = k >= 0 ? 1 - (0.43 * l.elev + 0.18) : 1 - 0.43 * l.elev;
    double const g = smoothstep(e0, 1, 1 - a);
    double const t = (r + w.phase / (2 * kPi) * w.lambda) / w.lambda, x0 = t - std::floor(t), c = x0 - 0.5;
    double const b = 1 - c * c / (l.width * 0.5);
    double const F = std::max((1 - l.focus * 0.01) * 0.5, 0.01);
    double const h = b > 0 ? std::pow(b / std::hypot(c, b), 1000 * F) : 0;
    double const fo = 1 - smoothstep(0.8 * w.R, w.R, r), fi = smoothstep(w.Rin, 1.4 * w.Rin, r);
    auto const f = pinFactors(w.pin, x, y);
    double const I = smoothstep(0, 1.5, (0.2 * h + b) * g * fo * fi * l.level * std::min(std::fabs(f[0]), std::fabs(f[1])));
    auto lim = [&](double v) { return limit ? std::min(v, 1.0) : v; };
    return {lim(l.r), lim(l.g), lim(l.b), std::min(l.a * I, 1.0)};
}

}  // namespace fxx::rippletest
