#pragma once
// Slow, plainly written references for the displacement family and Ripple, in double precision:
// pixels read by an edge mode, the bilinear read with pixel centres at half pixels, and the
// resampler's rule (both engines': n x n box taps a pixel apart centred on the pixel's own entry).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "image/Image.h"

namespace fxx::warptest {

using Px = std::array<double, 4>;

inline std::int64_t posMod(std::int64_t v, std::int64_t n) { return ((v % n) + n) % n; }

// Pixel (x, y) of a float RGBA host image, resolved within the box by the mode (0 Transparent,
// 1 Repeat, 2 Reflect, 3 Wrap); zero outside the image's data.
inline Px pixelAt(Image const& im, Box const& box, std::int64_t x, std::int64_t y, int mode) {
    std::int64_t const w = std::int64_t(box.x1) - box.x0, h = std::int64_t(box.y1) - box.y0;
    auto resolve = [&](std::int64_t v, std::int64_t lo, std::int64_t n, bool& ok) {
        if (v >= lo && v < lo + n) return v;
        switch (mode) {
        case 1: return v < lo ? lo : lo + n - 1;
        case 2: {
            std::int64_t const q = posMod(v - lo, 2 * n);
            return lo + (q >= n ? 2 * n - 1 - q : q);
        }
        case 3: return lo + posMod(v - lo, n);
        default: ok = false; return v;
        }
    };
    bool ok = w > 0 && h > 0;
    if (!ok) return {0, 0, 0, 0};
    x = resolve(x, box.x0, w, ok);
    y = resolve(y, box.y0, h, ok);
    if (!ok || !im.dod.contains(int(x), int(y))) return {0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(im.pixel(int(x), int(y)));
    return {p[0], p[1], p[2], p[3]};
}

// The bilinear read at (qx, qy), pixel centres at half pixels.
inline Px bilinear(Image const& im, Box const& box, double qx, double qy, int mode) {
    double const cx = qx - 0.5, cy = qy - 0.5;
    double const fx0 = std::floor(cx), fy0 = std::floor(cy);
    double const fx = cx - fx0, fy = cy - fy0;
    auto const x0 = std::int64_t(fx0), y0 = std::int64_t(fy0);
    Px const a = pixelAt(im, box, x0, y0, mode), b = pixelAt(im, box, x0 + 1, y0, mode);
    Px const c = pixelAt(im, box, x0, y0 + 1, mode), d = pixelAt(im, box, x0 + 1, y0 + 1, mode);
    Px r;
    for (int k = 0; k < 4; ++k) r[k] = (1 - fy) * ((1 - fx) * a[k] + fx * b[k]) + fy * ((1 - fx) * c[k] + fx * d[k]);
    return r;
}

// One output pixel of the resampler from the 2 x 2 block of field positions (x, y pairs, the
// pixel's own first): the pixel samples at its own entry, n x n taps a pixel apart centred there,
// n the block's spread rounded per axis (at most 100); 0 or 1 is the one bilinear read.
inline Px resampled(Image const& im, Box const& box, std::array<std::array<double, 2>, 4> const& P, int mode, bool = false) {
    double lox = 1e300, hix = -1e300, loy = 1e300, hiy = -1e300;
    for (auto const& q : P) lox = std::min(lox, q[0]), hix = std::max(hix, q[0]), loy = std::min(loy, q[1]), hiy = std::max(hiy, q[1]);
    double const mx = P[0][0], my = P[0][1];
    int const nx = int(std::min(std::floor(hix - lox + 0.5), 100.0)), ny = int(std::min(std::floor(hiy - loy + 0.5), 100.0));
    Px sum{0, 0, 0, 0};
    double total = 0;
    if (nx > 0 && ny > 0)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                double const tx = mx + (i - (nx - 1) / 2.0), ty = my + (j - (ny - 1) / 2.0);
                Px const v = bilinear(im, box, tx, ty, mode);
                for (int k = 0; k < 4; ++k) sum[k] += v[k];
                total += 1;
            }
    if (total == 0) return bilinear(im, box, mx, my, mode);
    for (double& v : sum) v /= total;
    return sum;
}

}  // namespace fxx::warptest

#include <functional>
#include <optional>

namespace fxx::warptest {

// The picture the family renders over `region` for a field given as a function of the pixel
// (nullopt: the pixel passes), its 2 x 2 blocks cut at the work region `whole`, edges resolved
// within it; the largest difference from `out` over the region.
inline double displacedDifference(Image const& input, Image const& out, Box const& whole, Box const& region,
                                  std::function<std::optional<std::array<double, 2>>(int, int)> const& field, int mode, bool gpu) {
    double worst = 0;
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            Px want{0, 0, 0, 0};
            auto const own = field(x, y);
            if (!own) {
                if (input.dod.contains(x, y)) {
                    float const* s = reinterpret_cast<float const*>(input.pixel(x, y));
                    want = {s[0], s[1], s[2], s[3]};
                }
            } else {
                int const xr = x + 1 < whole.x1 ? x + 1 : x, yb = y + 1 < whole.y1 ? y + 1 : y;
                std::array<std::array<double, 2>, 4> P;
                int k = 0;
                for (auto [fx, fy] : {std::pair{x, y}, std::pair{xr, y}, std::pair{x, yb}, std::pair{xr, yb}}) {
                    auto const q = field(fx, fy);
                    P[k++] = q ? *q : std::array<double, 2>{0, 0};
                }
                want = resampled(input, whole, P, mode, gpu);
            }
            float const* o = out.dod.contains(x, y) ? reinterpret_cast<float const*>(out.pixel(x, y)) : nullptr;
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs((o ? o[c] : 0.0) - want[c]));
        }
    return worst;
}

}  // namespace fxx::warptest
