#pragma once
// Reference computations for the glow family's tests, written from the definitions with plain
// loops over host pictures (read as kernels read them, test::pixelAt).
#include <algorithm>
#include <functional>

#include "framework/PixelRows.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

// max(max(p, b), p + b - p b).
inline float screenOf(float p, float b) { return std::max(std::max(p, b), p + b - p * b); }

// The glow blend of a glow pixel g onto a background pixel b (ops/generator/GlowBlend.h) as the
// CPU computes it: the channel mask 14 keeps b's alpha and leaves the under-source factor out.
inline Pixel glowBlend(Pixel const& b, Pixel const& g, bool add, Pixel const& tint, unsigned mask, float u) {
    using namespace kit::pixelmath;
    bool const keep = mask == 14;
    Pixel const p = g * tint * (keep ? 1.0f : 1.0f - b.a * u);
    auto colour = [&](float q, float c) { return add ? c + q : screenOf(q, c); };
    return Pixel{colour(p.r, b.r), colour(p.g, b.g), colour(p.b, b.b),
                 keep ? b.a : std::clamp(p.a + (1.0f - p.a) * b.a, 0.0f, 1.0f)};
}

// A float RGBA host picture over the box whose pixels are f(x, y).
inline ImagePtr pictureOf(Size frame, Box const& box, std::function<Pixel(int, int)> const& f,
                          Image::AlphaType alpha = Image::ALPHA_PREMULT) {
    ImagePtr image(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha, box}));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const p = f(x, y);
            float* o = reinterpret_cast<float*>(image->pixel(x, y));
            o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
        }
    return image;
}

// The largest difference between a result and f(x, y) over its data box (and whether the result
// covers exactly `box`).
inline double worstAgainst(Image const& got, Box const& box, std::function<Pixel(int, int)> const& f) {
    if (got.dod != box) return 1e30;
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const g = pixelAt(got, x, y), w = f(x, y);
            float const a[4] = {g.r, g.g, g.b, g.a}, b[4] = {w.r, w.g, w.b, w.a};
            for (int c = 0; c < 4; ++c) {
                double const d = std::fabs(double(a[c]) - double(b[c]));
                if (!(d <= worst)) worst = std::isnan(d) ? 1e30 : d;
            }
        }
    return worst;
}

}  // namespace fxx::test
