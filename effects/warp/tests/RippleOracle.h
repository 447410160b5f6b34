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

// The defaults' render values: R = 200 x 0.001 x 1920, l = 40 x 2.1, A = 35 x 0.00099 x 1080.
struct Wave {
    double cx = 960, cy = 540, R = 384, Rin = 0, lambda = 84, A = 37.422, P = 0, phase = kPi / 2, Wbox = 60;
};

inline double smoothstep(double e0, double e1, double x) {
    double t = (x - e0) / (e1 - e0);
    if (std::isnan(t)) t = x > e0 ? 1 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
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
    return true;
}

// The CPU's bent pixel: bilinear at q itself (no half-pixel offset), edge pixels repeated.
inline warptest::Px bentCpu(Image const& in, Wave const& w, int x, int y) {
    double qx, qy;
    if (!source(w, x, y, qx, qy)) return warptest::pixelAt(in, in.dod, x, y, 0);
    return warptest::bilinear(in, in.dod, qx + 0.5, qy + 0.5, 1);
}

// OpenCL's bent pixel: the pixel at q truncated toward zero, transparent outside the input.
inline warptest::Px bentGpu(Image const& in, Wave const& w, int x, int y) {
    double qx, qy;
    if (!source(w, x, y, qx, qy)) return warptest::pixelAt(in, in.dod, x, y, 0);
    return warptest::pixelAt(in, in.dod, std::int64_t(std::trunc(qx)), std::int64_t(std::trunc(qy)), 0);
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
    double const I = smoothstep(0, 1.5, (0.2 * h + b) * g * fo * fi * l.level);
    auto lim = [&](double v) { return limit ? std::min(v, 1.0) : v; };
    return {lim(l.r), lim(l.g), lim(l.b), std::min(l.a * I, 1.0)};
}

}  // namespace fxx::rippletest
