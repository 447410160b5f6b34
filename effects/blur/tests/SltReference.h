#pragma once
// SLT Blur under a matte written as its definition, in doubles, for the tests: at each pixel the
// two-dimensional window of the pixel's own radii, taken directly tap by tap and normalised. With
// R = r x m per axis (m the matte at the pixel, clamped to [0, 1]; below 0.05 pixels, or no number,
// the axis stays), K = floor(R), f = R - K, an axis weighs the offsets |d| <= K by (1 - f) / (2K + 1)
// and |d| <= K + 1 by f / (2K + 3) on top (the blend of the two box widths), and the window is
// the product of the axes' weights. Beyond the picture's box the taps read zeros ("Transparent")
// or the nearest edge pixel ("Repeat"). Without "Blur Alpha" the alpha is the pixel's own.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ops/filter/tests/BlurReference.h"

namespace fxx::test::slt {

// An axis's weights at the offsets -n .. n (n = K + 1, or 0 for an axis that stays).
inline std::vector<double> weightsOf(float R) {
    if (!(R >= 0.05f)) return {1.0};
    int const K = int(std::floor(R));
    double const f = double(R - float(K));
    std::vector<double> w(std::size_t(2 * K + 3), f / (2 * K + 3));
    for (int d = -K; d <= K; ++d) w[std::size_t(d + K + 1)] += (1 - f) / (2 * K + 1);
    return w;
}

// `iterations` times the window at every pixel of the source's box; matte(x, y) the matte there
// (0 where it has none), rx, ry the pass radii in pixels.
inline Picture underMatte(Picture src, std::function<double(int, int)> const& matte, float rx, float ry, int iterations,
                          bool repeat, bool blurAlpha) {
    Box const b = src.box;
    for (int it = 0; it < iterations; ++it) {
        Picture out(b, 4);
        auto tap = [&](int x, int y, int c) {
            if (repeat) return src.at(std::clamp(x, b.x0, b.x1 - 1), std::clamp(y, b.y0, b.y1 - 1), c);
            return src.read(x, y, c);
        };
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) {
                double const m = matte(x, y);
                float const mf = std::isnan(m) ? 0.0f : float(std::clamp(m, 0.0, 1.0));
                std::vector<double> const wx = weightsOf(rx * mf), wy = weightsOf(ry * mf);
                int const nx = int(wx.size()) / 2, ny = int(wy.size()) / 2;
                for (int c = 0; c < 4; ++c) {
                    double sum = 0;
                    for (int dy = -ny; dy <= ny; ++dy)
                        for (int dx = -nx; dx <= nx; ++dx)
                            sum += wy[std::size_t(dy + ny)] * wx[std::size_t(dx + nx)] * tap(x + dx, y + dy, c);
                    out.at(x, y, c) = !blurAlpha && c == 3 ? src.at(x, y, 3) : sum;
                }
            }
        src = out;
    }
    return src;
}

}  // namespace fxx::test::slt
