/*
 * Shifts pixels towards one colour by one of five rules and mixes the result with the original by
 * an opacity. tintVector has to run first with the same mode, since it puts the colour into the
 * form that mode's body reads. withBody then picks the body, once per image in tintImage's CPU
 * path and once per call in tintPixel. The plain arithmetic bodies exist twice, for one pixel and
 * for eight, so an edit to one must be made in the other or their bits stop agreeing.
 */
#include "imaging/ColorTint.h"

#include <algorithm>

#include "core/Exception.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/OclEngine.h"

namespace fxx {

namespace {

constexpr float kThird = 0.33333334f;
constexpr float kTwoThirds = 0.6666667f;

// One colour component at hue offset t, in turns. It wraps by one turn at most, so hslToRgb copes
// with hues from about -2/3 to 5/3. The value climbs from m1 to m2 over the first sixth, holds m2
// up to a half, falls back by two thirds and then stays at m1.
float channel(float m1, float m2, float t) {
    if (t < 0.0f)
        t += 1.0f;
    else if (t > 1.0f)
        t -= 1.0f;
    if (6.0f * t < 1.0f) return m1 + (m2 - m1) * 6.0f * t;
    if (2.0f * t < 1.0f) return m2;
    if (3.0f * t < 2.0f) return m1 + (m2 - m1) * (kTwoThirds - t) * 6.0f;
    return m1;
}

}  // namespace

// Takes lightness before saturation, the order in which rgbToHls returns them. Hue 0, lightness
// 0.25, saturation 1 give m2 = 0.5 and m1 = 0: red at t = 1/3 is 0.5, green at 0 is 0, and blue at
// -1/3 wraps to 2/3 and comes to about 0.
void hslToRgb(float h, float l, float s, float& red, float& green, float& blue) {
    if (s == 0.0f) {
        red = green = blue = l;
        return;
    }
    // Both formulas give the same m2 at l = 0.5, so there is no jump; m1 mirrors m2 about l.
    float const m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
    float const m1 = 2.0f * l - m2;
    red = channel(m1, m2, h + kThird);
    green = channel(m1, m2, h);
    blue = channel(m1, m2, h - kThird);
}

void rgbToHls(float r, float g, float b, float& h, float& l, float& s) {
    float const mx = std::max(std::max(r, g), b), mn = std::min(std::min(r, g), b);
    l = (mx + mn) / 2.0f;
    // Without this return a grey pixel would divide by d = 0 below.
    if (mx == mn) {
        h = s = 0.0f;
        return;
    }
    float const d = mx - mn;
    float const denominator = l < 0.5f ? mx + mn : 2.0f - mx - mn;
    // Components may lie outside [0, 1], so the denominator can be 0 while d is not: max 1.5 and
    // min 0.5 give 2 - 2.
    s = denominator != 0.0f ? d / denominator : 0.0f;
    if (r == mx)
        h = (g - b) / d;
    else if (g == mx)
        h = 2.0f + (b - r) / d;
    else
        h = 4.0f + (r - g) / d;
    h /= 6.0f;
    // Happens when red is largest and blue exceeds green: (1, 0, 0.5) gives -0.5 / 6, which
    // becomes about 0.917.
    if (h < 0.0f) h += 1.0f;
}

void rgbToYiq(float r, float g, float b, float& y, float& i, float& q) {
    y = 0.299f * r + 0.587f * g + 0.114f * b;
    i = 0.595716f * r - 0.274453f * g - 0.321263f * b;
    q = 0.211456f * r - 0.522591f * g + 0.311135f * b;
}

Pixel tintVector(int mode, Pixel const& c, float opacity) {
    // The opacity replaces the colour's own alpha, which no mode uses.
    Pixel v{c.r, c.g, c.b, opacity};
    if (mode == kTint_Normal)
        rgbToYiq(c.r, c.g, c.b, v.r, v.g, v.b);
    else if (mode == kTint_Tint || mode == kTint_Hue)
        rgbToHls(c.r, c.g, c.b, v.r, v.g, v.b);
    return v;
}

namespace {

// One mode's rule, chosen once per image: the result t in red, green and blue, blended with the
// pixel by the opacity in w. Grey is Normal with a colour of no chroma (I = Q = 0).
enum class Body { Grey, Normal, Tint, Hue, Lighten, Darken };

template <Body B>
Pixel tintAs(Pixel const& p, Pixel const& v) {
    float t[3];
    if constexpr (B == Body::Grey) {
        t[0] = t[1] = t[2] = 0.299f * p.r + 0.587f * p.g + 0.114f * p.b;
    } else if constexpr (B == Body::Normal) {
        float const y = 0.299f * p.r + 0.587f * p.g + 0.114f * p.b;
        t[0] = y + 0.9563f * v.g + 0.6210f * v.b;
        t[1] = y - 0.2721f * v.g - 0.6473f * v.b;
        t[2] = y - 1.1070f * v.g + 1.7046f * v.b;
    } else if constexpr (B == Body::Tint) {
        // Only the lightness comes from the pixel, so a grey pixel takes on colour here; under Hue
        // its saturation of 0 keeps it grey.
        float const l = (std::max(std::max(p.r, p.g), p.b) + std::min(std::min(p.r, p.g), p.b)) / 2.0f;
        hslToRgb(v.r, l, v.b, t[0], t[1], t[2]);
    } else if constexpr (B == Body::Hue) {
        float h, l, s;
        rgbToHls(p.r, p.g, p.b, h, l, s);
        hslToRgb(v.r, l, s, t[0], t[1], t[2]);
    } else if constexpr (B == Body::Lighten) {
        t[0] = std::max(p.r, v.r), t[1] = std::max(p.g, v.g), t[2] = std::max(p.b, v.b);
    } else {
        t[0] = std::min(p.r, v.r), t[1] = std::min(p.g, v.g), t[2] = std::min(p.b, v.b);
    }
    float const o = v.a;
    // With o = 0.25, a red of 0.8 and a t of 0.4 mix to 0.1 + 0.6 = 0.7.
    return Pixel{t[0] * o + p.r * (1.0f - o), t[1] * o + p.g * (1.0f - o), t[2] * o + p.b * (1.0f - o), p.a};
}

// tintAs eight pixels at a time for the modes of plain arithmetic (Grey, Normal, Lighten, Darken):
// every lane takes the one-pixel body's operations in its order, so both give the same bits.
template <Body B>
constexpr bool kInLanes = B != Body::Tint && B != Body::Hue;

template <Body B>
[[gnu::always_inline]] inline void tintLanes(kit::lanes::Quad const& p, Pixel const& v, kit::lanes::Quad& out) {
    using kit::lanes::Floats;
    Floats t[3];
    if constexpr (B == Body::Grey) {
        kit::lanes::luminance(p, t[0]);
        t[1] = t[2] = t[0];
    } else if constexpr (B == Body::Normal) {
        Floats y;
        kit::lanes::luminance(p, y);
        t[0] = y + 0.9563f * v.g + 0.6210f * v.b;
        t[1] = y - 0.2721f * v.g - 0.6473f * v.b;
        t[2] = y - 1.1070f * v.g + 1.7046f * v.b;
    } else if constexpr (B == Body::Lighten) {
        // Adding a scalar to the zero vector spreads it over all lanes.
        Floats const zero{};
        kit::lanes::max(p.r, zero + v.r, t[0]);
        kit::lanes::max(p.g, zero + v.g, t[1]);
        kit::lanes::max(p.b, zero + v.b, t[2]);
    } else {
        Floats const zero{};
        kit::lanes::min(p.r, zero + v.r, t[0]);
        kit::lanes::min(p.g, zero + v.g, t[1]);
        kit::lanes::min(p.b, zero + v.b, t[2]);
    }
    float const o = v.a;
    out = kit::lanes::Quad{t[0] * o + p.r * (1.0f - o), t[1] * o + p.g * (1.0f - o), t[2] * o + p.b * (1.0f - o), p.a};
}

// The body of a mode and colour vector; false for a mode outside the five.
template <class F>
bool withBody(int mode, Pixel const& v, F&& f) {
    // Hands the body over as a type, so f can use it as a template argument; for an unknown mode f
    // is not called.
    switch (mode) {
    case kTint_Normal:
        if (v.g == 0.0f && v.b == 0.0f)
            f(std::integral_constant<Body, Body::Grey>{});
        else
            f(std::integral_constant<Body, Body::Normal>{});
        return true;
    case kTint_Tint: f(std::integral_constant<Body, Body::Tint>{}); return true;
    case kTint_Hue: f(std::integral_constant<Body, Body::Hue>{}); return true;
    case kTint_Lighten: f(std::integral_constant<Body, Body::Lighten>{}); return true;
    case kTint_Darken: f(std::integral_constant<Body, Body::Darken>{}); return true;
    default: return false;
    }
}

}  // namespace

StringList const& tintModeItems() {
    static StringList const items{String("Normal"), String("Tint"), String("Hue"), String("Lighten"), String("Darken")};
    return items;
}

Pixel tintPixel(int mode, Pixel const& p, Pixel const& v) {
    Pixel out = p;
    withBody(mode, v, [&](auto body) { out = tintAs<decltype(body)::value>(p, v); });
    return out;
}

void tintImage(Engine& engine, Image const& source, Image& destination, Box const& box, int mode,
               Pixel const& vector, char const* who) {
    Box const b = box.intersect(source.dod).intersect(destination.dod);
    if (engine.type() == Engine::kType_OpenCL) {
        // Looked up before the empty test, so a missing kernel is reported even when there is
        // nothing to draw.
        OclEngine::KernelPtr kernel = OclEngine::requireKernel(engine, ID("color.tint"), who);
        if (b.isEmpty()) return;
        ocl::Kernel::Runner(kernel).arg(source).arg(destination).arg(mode).arg(vector).execute(b);
        return;
    }
    // One row body per mode; a mode outside the five copies the pixels.
    bool const known = withBody(mode, vector, [&](auto body) {
        constexpr Body B = decltype(body)::value;
        auto const one = [vector](Pixel p) { return tintAs<B>(p, vector); };
        if constexpr (kInLanes<B>) {
            // The eight-pixel path is kept for RGBA destinations; other layouts go pixel by pixel.
            if (destination.channelMask != Image::kChannelMask_RGBA) return kit::mapPixels(who, source, destination, b, one);
            kit::lanes::mapQuads(
                who, source, destination, b,
                [vector](kit::lanes::Quad const& p, kit::lanes::Quad& out) LANES_INLINE { tintLanes<B>(p, vector, out); },
                one);
        } else {
            kit::mapPixels(who, source, destination, b, one);
        }
    });
    if (!known) kit::mapPixels(who, source, destination, b, [](Pixel p) { return p; });
}

}  // namespace fxx
