/*
 * Traces one output pixel back to the input and blends the input pixels found there. A ray runs
 * from the plan's eye through the pixel to the picture plane, and the hit, mapped by the plan's
 * matrix, gives a source position. A window of taps around that position is then read through the
 * edge rule, weighted per axis and divided by the weight sum. The functions keep no state, and a
 * pixel whose ray misses the plane stays zero.
 */
#pragma once
// The renderer's per-pixel rule written out plainly in double precision, for the engines to be
// checked against: the camera ray normalised, the window, the filter shapes from their formulas,
// the edge box by mode. `kernelBox` picks the kernel's "Bilinear" (two pixels wide) over the CPU's
// (one pixel), `cpuFallback` the CPU's answer to a zero weight sum (the tap at trunc(p)).
#include <cmath>
#include <cstdint>

#include "ops/geometry/DveRenderer.h"
#include "image/Image.h"

namespace fxx::dve_oracle {

// x is the tap's position minus the sample's, already divided by the filter scale. Results need
// not sum to 1 over a window, because the caller normalises.
inline double weight(int filter, double x, bool kernelBox) {
    double const a = std::fabs(x), x2 = x * x;
    auto clamp01 = [](double v) { return v < 0 ? 0.0 : (v > 1 ? 1.0 : v); };
    switch (filter) {
    // The half-open range settles ties: at scale 1 and position 2.5, pixel 2 (x = -0.5) weighs 1
    // and pixel 3 (x = 0.5) weighs 0.
    case 0: return kernelBox ? (x >= -1 && x <= 1 ? 1.0 : 0.0) : (x >= -0.5 && x < 0.5 ? 1.0 : 0.0);
    case 1: return a < 1 ? 1 - a : 0.0;
    case 2: return a < 0.5 ? 0.75 - x2 : (a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0.0);
    case 3: return a < 1 ? clamp01((4 - 6 * x2 + 3 * a * x2) / 6) : (a < 2 ? clamp01((2 - a) * (2 - a) * (2 - a) / 6) : 0.0);
    case 4:
        // The clamp removes the negative lobe: at a = 1.5 the formula gives -0.0625, so the weight
        // is 0. Case 6 keeps its negative values.
        return a < 1 ? clamp01(0.5 * (2 - 5 * x2 + 3 * a * x2)) : (a < 2 ? clamp01(0.5 * (4 - 8 * a + 5 * x2 - a * x2)) : 0.0);
    case 5: return a < 1.25 ? std::exp(-2 * x2) : 0.0;
    case 6:
        return a < 1 ? (7 * a * x2 - 12 * x2 + 16.0 / 3) / 6 : (a < 2 ? (-7.0 / 3 * a * x2 + 12 * x2 - 20 * a + 32.0 / 3) / 6 : 0.0);
    default: {
        if (x == 0) return 1.0;
        if (a >= 4) return 0.0;
        double const pi = 3.1415926535;
        return clamp01(std::sin(pi * x) / (pi * x));
    }
    }
}

// Pixel (i, j) by the edge rule: false when it reads zero.
inline bool edgePixel(Image const& in, Box const& b, EdgeMode mode, std::int64_t i, std::int64_t j, double v[4]) {
    for (int c = 0; c < 4; ++c) v[c] = 0;
    if (b.isEmpty()) return false;
    std::int64_t const w = b.width(), h = b.height();
    auto fold = [&](std::int64_t k, std::int64_t lo, std::int64_t n, std::int64_t& out) {
        if (k >= lo && k < lo + n) return out = k, true;
        switch (mode) {
        case EdgeMode::Transparent: return false;
        case EdgeMode::Repeat: out = k < lo ? lo : lo + n - 1; return true;
        case EdgeMode::Reflect: {
            // C++ remainders take the dividend's sign, hence the second modulo. The edge pixel is
            // repeated: with lo = 0 and n = 4, k = -1 gives m = 7 and pixel 0, k = 5 gives pixel
            // 2.
            std::int64_t m = ((k - lo) % (2 * n) + 2 * n) % (2 * n);
            out = lo + (m >= n ? 2 * n - 1 - m : m);
            return true;
        }
        default: out = lo + ((k - lo) % n + n) % n; return true;
        }
    };
    std::int64_t x, y;
    if (!fold(i, b.x0, w, x) || !fold(j, b.y0, h, y)) return false;
    // The edge box may reach beyond the stored data, where pixels read zero.
    if (!in.dod.contains(int(x), int(y))) return false;
    float const* p = reinterpret_cast<float const*>(in.pixel(int(x), int(y)));
    int const n = Image::channelCount(in.channelMask);
    for (int c = 0; c < 4; ++c) v[c] = n == 1 ? p[0] : p[c];
    if (in.channelMask == Image::kChannelMask_RGB) v[3] = 1;
    return true;
}

// The output pixel (x, y) into v (four values; one-channel inputs in all four).
inline void pixel(Image const& in, DVE::RenderPlan const& plan, int x, int y, bool kernelBox, double v[4]) {
    for (int c = 0; c < 4; ++c) v[c] = 0;
    DVE::View const& view = plan.view;
    double r[3] = {x - view.eye[0], y - view.eye[1], -view.eye[2]};
    double const len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (len != 0)
        for (double& c : r) c /= len;
    double const d = r[0] * view.normal[0] + r[1] * view.normal[1] + r[2] * view.normal[2];
    if (d == 0) return;
    double const s = ((view.plane[0] - view.eye[0]) * view.normal[0] + (view.plane[1] - view.eye[1]) * view.normal[1] +
                      (view.plane[2] - view.eye[2]) * view.normal[2]) /
                     d;
    // Written as a negation so that a NaN is rejected along with planes behind the eye.
    if (!(s > 0)) return;
    double const X[3] = {view.eye[0] + r[0] * s, view.eye[1] + r[1] * s, view.eye[2] + r[2] * s};
    Matrix const M = view.back.toMatrix();
    double q[4];
    for (int i = 0; i < 4; ++i) q[i] = M.at(i, 0) * X[0] + M.at(i, 1) * X[1] + M.at(i, 2) * X[2] + M.at(i, 3);
    double const px = q[0] / q[3], py = q[1] / q[3];
    int const sx = plan.sampling.taps[0], sy = plan.sampling.taps[1];
    // Floor keeps the window placed alike for negative positions: px = 5.3 with 4 taps covers 4 to
    // 7.
    std::int64_t const cx = std::int64_t(std::floor(px)) - sx / 2 + 1, cy = std::int64_t(std::floor(py)) - sy / 2 + 1;
    double sum[4] = {0, 0, 0, 0}, total = 0, t[4];
    for (std::int64_t j = cy; j < cy + sy; ++j) {
        double const wy = weight(plan.sampling.filter, (double(j) - py) / plan.sampling.scale[1], kernelBox);
        if (wy == 0) continue;
        for (std::int64_t i = cx; i < cx + sx; ++i) {
            double const wx = weight(plan.sampling.filter, (double(i) - px) / plan.sampling.scale[0], kernelBox);
            if (wx == 0) continue;
            // The result is ignored on purpose: a tap reading zero still adds its weight to the
            // total, so transparent edges fade instead of being renormalised.
            edgePixel(in, plan.edgeBox, plan.mode, i, j, t);
            for (int c = 0; c < 4; ++c) sum[c] += wx * wy * t[c];
            total += wx * wy;
        }
    }
    if (total != 0) {
        for (int c = 0; c < 4; ++c) v[c] = sum[c] / total;
    } else {
        edgePixel(in, plan.edgeBox, plan.mode, std::int64_t(std::trunc(px)), std::int64_t(std::trunc(py)), v);
    }
}

}  // namespace fxx::dve_oracle
