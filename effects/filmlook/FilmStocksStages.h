#pragma once
// The pixel pass of "filmStocks" (effects/filmlook/filmStocks.cpp): up to four stages applied to
// every pixel of straight colour, always in this order, alpha never changed:
//
//   0x1 black and white   v = (r bw.x + g bw.y + b bw.z) / bw.w on all three channels
//   0x2 film response     each channel through its 64-entry table (sampleLUT)
//   0x4 colour correction hue-band saturation (rgb2hls, bandWeight, hls2rgb), the matrix, the gammas
//   0x8 filter            the gel colour multiplied in at its opacity, bright pixels protected
//
// The record is filled once per render from the first four groups of controls (colourStages): up
// to eight curves and four exponents fold into the three tables, brightness, temperature,
// cyan/magenta, the gains and the master saturation into one matrix. On the OpenCL engine the
// kernel "filmStocks.filmStocks" (kernels/filmStocks.cl) runs the same steps; where the engines
// meet values the stages do not usually produce they differ, each keeping its own rule:
//   - gamma: the kernel always raises max(v, 0); the CPU skips the clamp and the power while the
//     gammas are all 1 (negative components pass through);
//   - rgb2hls: for l >= 0.5 and 2 - max - min = 0 (components outside 0..1) the CPU takes the
//     saturation as 0, the kernel divides;
//   - filter: from luminance 1 on the CPU protects fully (w = highlights), the kernel lets the
//     protection fall off again towards luminance 2.06656.
// A NaN component reads its table's entry 0 (the response of black), never outside the table.
#include <array>
#include <cmath>
#include <cstdint>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Matrix.h"
#include "effects/filmlook/filmStocks.h"
#include "imaging/ColorTint.h"

namespace fxx {
class Image;
}  // namespace fxx

namespace fxx::filmstocks {

enum Stage : std::int32_t { kBlackAndWhite = 0x1, kResponse = 0x2, kColourCorrection = 0x4, kFilter = 0x8 };

inline constexpr int kLutSize = 64;
// The smallest gamma exponent: 0, the flat curve, where the controls would ask for less (black
// raised to a negative power is infinite).
inline constexpr float kMinGamma = 0.0f;

struct StageParams {
    std::int32_t stages = 0;  // the Stage bits to run
    Pixel bw{0, 0, 0, 0};     // weights of red, green and blue, and their sum as the divisor
    // red at 0..63, green at 64..127, blue at 128..191; entry i is the output for i / 63
    std::array<float, 3 * kLutSize> luts{};
    std::int32_t lutSize = kLutSize;
    Matrix matrix;             // element 4 j + i is row i of column j; 12, 13, 14 the offsets
    Pixel saturation{0, 0, 0, 0};  // of the red, green and blue hue bands
    Pixel gamma{1, 1, 1, 1};       // exponents of red, green and blue
    Pixel gelColor{0, 0, 0, 0};    // the filter colour, its opacity as the fourth
    float gelHighlights = 0;       // highlight protection of the filter, 0..1
    bool matrixOnly = true;        // CPU: saturation all 0 and gammas all 1
};

// The stage record of the output "output" from the colour controls (a text frData is parsed,
// its errors thrown as fxx::Exception "Curves: ..."). Bit 0x4 is always set.
FXX_EXPORT StageParams colourStages(ops::FilmStocks::Params const& p);

// The CPU pass from src into dst over the box (float RGBA host images holding it); each value of
// the stage bits has its own row body.
FXX_EXPORT void runCpu(char const* op, StageParams const& s, Image const& src, Image& dst, Box const& box);

// ---- the steps, shared by the row bodies and the tests ----

// Table lookup with linear interpolation; outside 0..1 the line through the end entries goes on
// with the slope of their difference per unit of t. A NaN reads entry 0 (no index is made of it).
inline float sampleLUT(float const* values, int n, float t) {
    if (std::isnan(t)) return values[0];
    if (t < 0.0f) return values[0] - (values[0] - values[1]) * t;
    if (t > 1.0f) return values[n - 2] + (values[n - 1] - values[n - 2]) * t;
    float const f = t * float(n - 1);
    int const i = int(std::fmin(f, float(n - 1)));
    if (i == n - 1) return values[n - 1];
    float const u = f - float(i);
    return values[i] + (values[i + 1] - values[i]) * u;
}

// u^2 (3 - 2u), u = (x - e0) / (e1 - e0) clamped to 0..1, taken as the kernels' prelude takes it.
inline float smoothStep(float e0, float e1, float x) {
    float const d = e1 - e0;
    float const u = d != 0.0f ? std::fmin(std::fmax((x - e0) * (1.0f / d), 0.0f), 1.0f) : (x > e0 ? 1.0f : 0.0f);
    return u * u * (3.0f - 2.0f * u);
}

// A band of width `range` about `position`, rising from position - 0.6666 range and falling to
// position + 0.6666 range; x is not clamped (the filter reads it past 1).
inline float bandWeight(float position, float range, float x) {
    if (x < position) return smoothStep(position - range * 0.6666f, position, x);
    return 1.0f - smoothStep(position, position + range * 0.6666f, x);
}

// Hue (0..1), lightness and saturation and back, as the tints convert them (imaging/ColorTint.h);
// grey gives hue and saturation 0, and a divisor 2 - max - min of 0 gives saturation 0 (the CPU's
// rule).
inline void rgb2hls(float r, float g, float b, float& h, float& l, float& s) { rgbToHls(r, g, b, h, l, s); }
inline void hls2rgb(float h, float l, float s, float& r, float& g, float& b) { hslToRgb(h, l, s, r, g, b); }

// The weights of the red, green and blue hue bands at hue h (red covers both ends of the circle).
inline Pixel hueBands(float h) {
    return Pixel{bandWeight(0.0f, 0.5f, h) + bandWeight(1.0f, 0.5f, h), bandWeight(0.3333f, 0.5f, h),
                 bandWeight(0.6666f, 0.5f, h), 0.0f};
}

// The hue-band saturation step: grey is left alone.
inline Pixel saturate(Pixel p, Pixel const& sat) {
    float h, l, s;
    rgb2hls(p.r, p.g, p.b, h, l, s);
    if (s == 0.0f) return p;
    Pixel const w = hueBands(h);
    s = std::fmin(std::fmax(s + s * (w.r * sat.r + w.g * sat.g + w.b * sat.b), 0.0f), 1.0f);
    hls2rgb(h, l, s, p.r, p.g, p.b);
    return p;
}

inline Pixel transform(Matrix const& m, Pixel const& p) {
    float const* e = m.m;
    return Pixel{e[0] * p.r + e[4] * p.g + e[8] * p.b + e[12], e[1] * p.r + e[5] * p.g + e[9] * p.b + e[13],
                 e[2] * p.r + e[6] * p.g + e[10] * p.b + e[14], p.a};
}

// The filter: q = p f at opacity f.w, then p w + q (1 - w) with w the highlight protection at the
// luminance of p (the CPU form: full protection from luminance 1 on).
inline Pixel gel(Pixel const& p, Pixel const& f, float k) {
    float const lum = (0.299f * p.r + 0.587f * p.g) + 0.114f * p.b;
    float const w = lum < 1.0f ? bandWeight(1.0f, 1.6f, lum) * k : k;
    auto channel = [&](float x, float c) {
        float const q = x * c * f.a + x * (1.0f - f.a);
        return x * w + q * (1.0f - w);
    };
    return Pixel{channel(p.r, f.r), channel(p.g, f.g), channel(p.b, f.b), p.a};
}

}  // namespace fxx::filmstocks
