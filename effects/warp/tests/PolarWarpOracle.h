#pragma once
// Polar Warp written out plainly, one pixel at a time, for the tests: the render values from the
// parameters, then the mapping steps in single precision, then the separable filter with its
// weights from their formulas over every tap within the filter's reach of the place on both sides
// (found by a walk wider than any footprint, each tap tested), the source read per tap with the
// edge rules written afresh. One rule on both engines: "Bilinear" is the triangle one footprint
// wide. `gpu` selects only the sinc's pi (the device weighs in float).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "effects/warp/tests/WarpOracle.h"
#include "image/Image.h"

namespace fxx::polartest {

struct Values {
    float angleDeg = 0, repeats = 1, cx = 0, cy = 0, stretchX = 100, stretchY = 100, inner = 0, outer = 100, offsetDeg = 0;
    int wrapX = 1, wrapY = 1, filter = 4;
    float swirlDeg = 0, swirlR = 100;
};

inline double weightOf(int filter, double x, bool gpu) {
    double const ax = std::fabs(x);
    switch (filter) {
    case 0:  // "Bilinear": the triangle
    case 1: return ax < 1 ? 1 - ax : 0;
    case 2: return ax < 0.5 ? 0.75 - x * x : (ax < 1.5 ? 0.5 * (ax - 1.5) * (ax - 1.5) : 0);
    case 3: return std::clamp(ax < 1 ? (4 - 6 * x * x + 3 * ax * ax * ax) / 6 : (ax < 2 ? (2 - ax) * (2 - ax) * (2 - ax) / 6 : 0), 0.0, 1.0);
    case 4:
        return std::clamp(ax < 1 ? 0.5 * (2 - 5 * x * x + 3 * ax * ax * ax) : (ax < 2 ? 0.5 * (4 - 8 * ax + 5 * x * x - ax * ax * ax) : 0), 0.0,
                          1.0);
    case 5: return std::exp(-2 * x * x);
    case 6: {
        double const B = 1.0 / 3, C = 1.0 / 3;
        if (ax < 1) return ((12 - 9 * B - 6 * C) * ax * ax * ax + (-18 + 12 * B + 6 * C) * ax * ax + (6 - 2 * B)) / 6;
        if (ax < 2) return ((-B - 6 * C) * ax * ax * ax + (6 * B + 30 * C) * ax * ax + (-12 * B - 48 * C) * ax + (8 * B + 24 * C)) / 6;
        return 0;
    }
    default: {
        if (x == 0) return 1;
        double const pi = gpu ? 3.14159265 : 3.1415926535;
        return std::clamp(std::sin(pi * x) / (pi * x), 0.0, 1.0);
    }
    }
}

// The support of each filter's record ("Bilinear" the triangle's).
inline double support(int filter) { return std::array<double, 8>{1, 1, 1.5, 2, 2, 1.25, 2, 4}[filter]; }

// How far from the place, in footprints, a filter weighs: where its weight ends (the Catmull-Rom's
// and the sinc's held to [0, 1]: the former ends at 1), the Gaussian's and the sinc's supports.
inline double reach(int filter) { return std::array<double, 8>{1, 1, 1.5, 2, 1, 1.25, 2, 4}[filter]; }

// The output pixel (x, y) of a W x H frame rendered at scale 1, square pixels, time 0.
inline warptest::Px pixel(Image const& src, Values const& v, int W, int H, int x, int y, bool gpu) {
    float const w = float(W), h = float(H), U = h * 1.01f;
    float const a = -0.0174533f * v.angleDeg;
    float const inner = v.inner * 0.01f * U, outer = v.outer * 0.01f * U;
    float const lo = std::min(inner, outer), hi = std::max(inner, outer), e = v.offsetDeg / 360.0f * (hi - lo);
    float const Ri = lo + e, Ro = hi + e, ring = Ro - Ri;
    bool const reverse = inner > outer;
    float const n = v.repeats, D = 6.2831855f / n;
    float const S = float(support(v.filter));
    float const dx = (float(x) - w / 2 - v.cx * w) / (v.stretchX * 0.01f), dy = (float(y) - h / 2 - v.cy * h) / (v.stretchY * 0.01f);
    float const sa = std::sin(a), ca = std::cos(a);
    float const px = ca * dx - sa * dy, py = sa * dx + ca * dy, r = std::sqrt(px * px + py * py);
    float const Rs = U * v.swirlR * 0.01f, theta = (r / Rs) * (r / Rs) * (v.swirlDeg * 0.0174533f);
    float const c = 6.283184f * std::max(r, 1.0f) / n;
    float const s0x = std::min(std::ceil(w / c) * 0.5f, 256.0f), s0y = std::min(std::ceil(h / std::fabs(ring)) * 2.0f, 256.0f);
    float const sx = std::clamp(s0x, 1.0f, 30.0f), sy = std::clamp(s0y, 1.0f, 30.0f);
    float scaleX = sx, scaleY = sy;
    int nx = std::max(1, int(std::ceil(S * sx))) + 2, ny = std::max(1, int(std::ceil(S * sy))) + 2;
    warptest::Px const zero{0, 0, 0, 0};
    if (v.wrapY == 0 && !(r >= Ri && r <= Ro + std::sqrt(float(nx * nx + ny * ny)))) return zero;
    float tx, ty;
    int mode;  // 0 Transparent, 1 Repeat, 2 Reflect, 3 Wrap
    if (r == 0) {
        tx = 0, ty = h - 1;
        mode = v.wrapX && v.wrapY ? 2 : 0;
    } else {
        float ux = px / r, uy = py / r, rho;
        bool flip = false;
        if (v.wrapY == 0) rho = r - Ri;
        else if (r >= Ri) {
            rho = std::fmod(r - Ri, ring);
            flip = v.wrapY == 2 && int(std::trunc((r - Ri) / ring)) % 2 == 1;
        } else {
            float const start = Ri - std::ceil(Ri / ring) * ring;
            rho = std::fmod(r - start, ring);
            flip = v.wrapY == 2 && int(std::trunc((Ri - r) / ring)) % 2 == 0;
        }
        if (theta != 0) {
            float const cs = std::cos(theta), sn = std::sin(theta), ox = ux;
            ux = cs * ox - sn * uy, uy = sn * ox + cs * uy;
        }
        uy = std::clamp(uy, -1.0f, 1.0f);
        float const t = rho / ring;
        ty = reverse || flip ? h * t : h * (1 - t);
        if (ty >= h) ty = h - 1;
        float const phi = ux < 0 ? std::acos(uy) : 6.283184f - std::acos(uy);
        if (v.wrapX != 0) {
            int const k = int(std::trunc(phi / D));
            float const f = std::fmod(phi, D) / D;
            tx = v.wrapX == 2 && k % 2 == 1 ? w - f * w : f * w;
            if (ux >= 0 && tx >= w) tx = w - 1;
        } else if (phi < D) {
            tx = w * phi / D;
        } else {
            if (sx == 30) scaleX = s0x, nx = std::max(1, int(std::ceil(S * s0x))) + 2;
            if (sy == 30) scaleY = s0y, ny = std::max(1, int(std::ceil(S * s0y))) + 2;
            float const side = ux < 0 ? -sa * uy - ca * ux : ux * ca + uy * sa;
            if (side > 0) {
                if (phi - D >= D) return zero;
                tx = w * ((phi - D) / D + 1);
                if (tx > w + float(nx)) return zero;
            } else {
                tx = -w * std::acos(uy) / D;
                if (tx < -float(nx)) return zero;
            }
        }
        bool const nearEdge = tx <= float(nx) || tx >= w - float(nx);
        if (v.wrapX == 0 && n == 1 && nearEdge && ty >= 0 && ty < h) mode = 3;
        else if (v.wrapX == 0 && nearEdge) mode = 0;
        else if (v.wrapY == 0) mode = 0;
        else if (v.wrapY == 2) mode = 2;
        else mode = std::fabs(px) <= float(nx) && std::fabs(py) <= float(ny) ? 1 : 3;
    }
    Box const frame(0, 0, W, H);
    int const ix = int(std::trunc(tx)), iy = int(std::trunc(ty));
    warptest::Px sum{0, 0, 0, 0};
    double total = 0;
    // Every tap within the reach on both sides: a walk two pixels wider than the reach each way.
    float const R = float(reach(v.filter));
    int const hx = int(std::ceil(R * scaleX)) + 2, hy = int(std::ceil(R * scaleY)) + 2;
    int const fx = int(std::floor(tx)), fy = int(std::floor(ty));
    for (int j = fy - hy; j <= fy + hy; ++j) {
        float const dy = (float(j) - ty) / scaleY;
        if (std::fabs(dy) > R) continue;
        float const wy = float(weightOf(v.filter, double(dy), gpu));
        if (wy == 0) continue;
        for (int i = fx - hx; i <= fx + hx; ++i) {
            float const dx = (float(i) - tx) / scaleX;
            if (std::fabs(dx) > R) continue;
            float const wx = float(weightOf(v.filter, double(dx), gpu));
            if (wx == 0) continue;
            warptest::Px const p = warptest::pixelAt(src, frame, i, j, mode);
            for (int k = 0; k < 4; ++k) sum[k] += p[k] * wx * wy;
            total += double(wx * wy);
        }
    }
    if (total != 0) {
        for (double& s : sum) s /= total;
        return sum;
    }
    return warptest::pixelAt(src, frame, ix, iy, mode);
}

}  // namespace fxx::polartest
