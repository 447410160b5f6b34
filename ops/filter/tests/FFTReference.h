#pragma once
// The FFT convolution written from its definition: a direct spatial sum over the kernel's taps
// with the input extended by its edge pixels, in double precision. Shared by the CPU and OpenCL
// tests of "fft".
#include <algorithm>
#include <cstdint>
#include <random>

#include "image/Image.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

// An 8-bit one-channel kernel of w x h random bytes (its data box the whole kernel).
inline ImagePtr byteKernel(int w, int h, std::uint32_t seed) {
    ImagePtr k(new Image(Image::Descriptor{Size{w, h}, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE,
                                           Box(0, 0, w, h)}));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) *k->pixel(x, y) = std::uint8_t(rng() % 256);
    return k;
}

// Channel c of out(p) = sum in_c(p - (dx, dy)) w(dx, dy) / (S scale), the taps dx, dy from
// -floor(w / 2) to floor(w / 2) (0 past the kernel), the input clamped to its data box.
inline double directConvolution(Image const& input, Image const& kernel, double scale, int x, int y, int c) {
    int const w = kernel.size.width, h = kernel.size.height, hw = w / 2, hh = h / 2;
    Box const d = input.dod;
    double sum = 0, weights = 0;
    for (int dy = -hh; dy <= hh; ++dy)
        for (int dx = -hw; dx <= hw; ++dx) {
            int const kx = hw + dx, ky = hh + dy;
            if (kx >= w || ky >= h) continue;
            double const wt = *kernel.pixel(kx, ky) / 255.0;
            weights += wt;
            int const sx = std::clamp(x - dx, d.x0, d.x1 - 1), sy = std::clamp(y - dy, d.y0, d.y1 - 1);
            sum += wt * reinterpret_cast<float const*>(input.pixel(sx, sy))[c];
        }
    return sum / (weights * scale);
}

}  // namespace fxx::test
