#pragma once
// The colour engine's pixel transform, shared by "colorEngine" (ops/colour/colorEngine.cpp), by
// "extract" (its band weight) and by the benchmark, and the names under which operators that wrap
// the engine address its parameters.
//
// Four range transforms, master, shadows, midtones and highlights, each a colour curve (gamma)
// then a colour matrix. The master transform acts on every pixel; each enabled band is then
// blended in by its weight (smhCurve) of the luminance taken once after the master transform.
// Pixels are straight RGBA and never clamped; alpha always leaves as it came. The OpenCL kernel
// colorEngine (kernels/colorEngine.cl, with luminance and smhCurve from the kernel prelude) computes
// the same functions with the same constants.
#include <memory>

#include <algorithm>
#include <cmath>

#include "core/Export.h"
#include "core/Matrix.h"
#include "core/String.h"
#include "framework/PixelRows.h"
#include "image/Image.h"

namespace fxx::ops {

// "colorEngine" as its parents set it: each range's values as the user sets them (percentages,
// degrees), in Group order; the bands' positions and widths default to where the bands sit.
struct ColorEngine {
    static constexpr char kName[] = "colorEngine";
    enum Group { Master, Shadows, Midtones, Highlights };
    struct Grade {
        float pos = 0, range = 0;  // the bands only ("<band>.pos", "<band>.range")
        float hue = 0, saturation = 0, brightness = 0, contrast = 0, gamma = 0, temperature = 0, cyanMagenta = 0;
        float redGain = 0, greenGain = 0, blueGain = 0, redBias = 0, greenBias = 0, blueBias = 0;
    };
    struct Params {
        Grade grades[4] = {Grade{}, Grade{.pos = 0, .range = 80}, Grade{.pos = 50, .range = 40},
                           Grade{.pos = 100, .range = 80}};
    };
};

}  // namespace fxx::ops

namespace fxx::colorengine {

struct RangeTransform {
    Matrix matrix;        // applied to (r, g, b, 1), core/Matrix.h; alpha is not transformed
    float position = 0;   // bands: centre on the 0..1 luminance scale
    float range = 0;      // bands: width control
    float gamma = 0;      // strength of the curve; 0: no curve
    bool enabled = false;
};

// t^2 (3 - 2t) with t = (x - e0) / (e1 - e0) clamped to [0, 1]. An edge of no width is a step that
// is still 0 at the edge itself, so a band of range 0 weighs 1 exactly at its position and 0
// elsewhere, with no 0/0.
inline float smoothRamp(float e0, float e1, float x) {
    float const d = e1 - e0;
    float const t = d != 0.0f ? std::fmin(std::fmax((x - e0) * (1.0f / d), 0.0f), 1.0f) : (x > e0 ? 1.0f : 0.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The weight of a band at luminance l (clamped to [0, 1]; NaN counts as 0): 1 at the position,
// falling smoothly to 0 at position -/+ 0.6666 range (0.6666 as written, not 2/3).
inline float smhCurve(float position, float range, float l) {
    l = std::fmin(std::fmax(l, 0.0f), 1.0f);
    if (l < position) return smoothRamp(position - range * 0.6666f, position, l);
    return 1.0f - smoothRamp(position, position + range * 0.6666f, l);
}

// The colour curve of strength g. Pixels up to luminance 1 take the quadratic curve
// -(1 - g + g x - sqrt((1 - g)^2 + 4 g x)) / g, which keeps 0 and 1 and lifts (g > 0) or lowers
// (g < 0) what lies between; negative values pass unchanged. Brighter pixels take the power
// x^(1 / (0.25 + 1.75 (g + 1))) of their non-negative values, channels above 1 along its tangent
// where it steepens (kit::beyondWhite; g below -3/7).
inline Pixel computeGamma(Pixel p, float g) {
    if (g == 0.0f) return p;
    if (kit::luminance(p) > 1.0f) {
        float const e = 1.0f / (0.25f + (g + 1.0f) * 1.75f);
        auto const power = [e](float v) {
            float const x = std::fmax(v, 0.0f);
            return kit::beyondWhite(x, e, std::pow(x, e));
        };
        return Pixel{power(p.r), power(p.g), power(p.b), p.a};
    }
    float const omg = 1.0f - g, omgSquared = omg * omg, fourG = 4.0f * g, inverse = -(1.0f / g);
    auto curve = [&](float x) {
        if (x < 0.0f) return x;
        float const d = omgSquared + fourG * x;
        float const s = d > 0.0f ? std::sqrt(d) : 0.0f;
        return (omg + g * x - s) * inverse;
    };
    return Pixel{curve(p.r), curve(p.g), curve(p.b), p.a};
}

inline Pixel xformMatrix(Matrix const& m, Pixel const& p) {
    return Pixel{p.r * m.m[0] + p.g * m.m[4] + p.b * m.m[8] + m.m[12],
                 p.r * m.m[1] + p.g * m.m[5] + p.b * m.m[9] + m.m[13],
                 p.r * m.m[2] + p.g * m.m[6] + p.b * m.m[10] + m.m[14], p.a};
}

// The transform blended in with weight v.
inline Pixel colorTransform(Pixel const& p, Matrix const& m, float g, float v) {
    Pixel const t = xformMatrix(m, computeGamma(p, g));
    float const w = 1.0f - v;
    return Pixel{t.r * v + p.r * w, t.g * v + p.g * w, t.b * v + p.b * w, t.a * v + p.a * w};
}

// One pixel through the master transform and the enabled bands.
inline Pixel transformPixel(Pixel p, RangeTransform const& master, RangeTransform const (&bands)[3]) {
    float const a = p.a;
    p = xformMatrix(master.matrix, computeGamma(p, master.gamma));
    float const l = kit::luminance(p);
    for (RangeTransform const& band : bands)
        if (band.enabled) p = colorTransform(p, band.matrix, band.gamma, smhCurve(band.position, band.range, l));
    p.a = a;
    return p;
}

// What the rows do besides the transform, in the same pass: straighten each source pixel as
// they read it (kit::straightened, the arithmetic of Engine::straighten), and mix a tint in after
// it, out = q (1 - tint.a) + tint (its alpha the share, the pixel's alpha kept).
struct RowSteps {
    bool straighten = false;
    bool tinted = false;
    Pixel tint{};
};

// The tint of RowSteps on one pixel.
inline Pixel tinted(Pixel const& q, Pixel const& tint) {
    float const w = 1.0f - tint.a;
    return Pixel{q.r * w + tint.r, q.g * w + tint.g, q.b * w + tint.b, q.a};
}

// The rows of the box of dst from src (float host images whose data boxes hold the box): the
// master transform alone, or the master transform and the enabled bands.
FXX_EXPORT void masterRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                           RowSteps const& steps = {});
FXX_EXPORT void rangeRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                          RangeTransform const (&bands)[3], RowSteps const& steps = {});

// Runs of a frame's rows, made once for the frame's transforms and taken run by run (an 8-bit
// band's runs): n float RGBA pixels from `in` into `out` (never the same memory) through the master
// transform alone (`bands` null) or with the enabled bands, the same bits as the rows, the widest
// vectors the processor has.
class RowRunner {
public:
    virtual ~RowRunner() = default;
    virtual void operator()(float const* in, float* out, int n) const = 0;
};
FXX_EXPORT std::unique_ptr<RowRunner> runner(RangeTransform const& master, RangeTransform const (*bands)[3],
                                             RowSteps const& steps = {});

// "master", "shadows", "midtones", "highlights": the groups, whose parameters are "<group>.<id>".
StringList const& groupIds();
// "Master", "Shadows", "Midtones", "Highlights".
StringList const& groupLabels();
// The parameters every group has ("pos" and "range" belong to the bands only).
FXX_EXPORT StringList const& coreParams();

}  // namespace fxx::colorengine
