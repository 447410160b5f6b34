#pragma once
// The linear colour key's key value: how far a pixel's colour lies from the key colour, k = 0
// inside the tolerance (keyed out) to 1 beyond tolerance plus softness (kept), in each of the five
// matching modes, and the alpha it gives. Single precision on straight RGBA, as the kernel
// "linearColorKey.linearColor" (kernels/linearColorKey.cl) computes it: one rule on both engines
// (unweighted RGB ramps from T - S, the LCH distance is scaled by 0.85, the kernel's; the smaller
// threshold and factor once used on the CPU keyed holes into a subject the key colour is near).
// Everything that depends only on the parameters is prepared once (KeySetup).
#include <algorithm>
#include <cmath>

#include "core/Geometry.h"
#include "effects/keyer/KeyLanes.h"
#include "image/CubeRoot.h"

namespace fxx::keyer {

enum class Matching { RGB, HSL, Chroma, Hue, LCH };

struct Hsl {
    float h = 0, s = 0, l = 0, a = 0;  // hue in degrees
};
struct Lch {
    float l = 0, c = 0, h = 0;  // hue in radians, [0, 2 pi)
};

constexpr float kTwoPi = 6.28318530718f;
constexpr float kPi = 3.14159265359f;

// Hue, saturation and lightness; hue and saturation 0 for black, white and greys.
inline Hsl toHsl(float r, float g, float b, float a) {
    float const mx = std::max(std::max(r, b), g), mn = std::min(std::min(r, b), g);
    float const sum = mx + mn, diff = mx - mn, l = sum / 2.0f;
    Hsl o{0.0f, 0.0f, l, a};
    if (sum == 0.0f || sum == 2.0f || diff == 0.0f) return o;
    o.s = l <= 0.5f ? diff / sum : diff / (2.0f - sum);
    float h = r == mx ? (g - b) / diff : g == mx ? 2.0f + (b - r) / diff : 4.0f + (r - g) / diff;
    h *= 60.0f;
    if (l < 0.0f || l > 1.0f) {
        h += 180.0f;
        if (h > 360.0f) h -= 360.0f;
    }
    o.h = h;
    return o;
}

// The cube root from the exponent's bits and two Halley steps (a few ulps; the library's costs
// several times as much, and the key takes three a pixel).
inline float labF(float t) {
    return t > 0.0088564516790356308172f ? cuberoot::of(t) : 7.7870370370370370370f * t + 0.13793103448275862069f;
}

// The angle of (x, y) in [0, 2 pi): Cephes' single-precision arctangent of the smaller over the
// larger magnitude (reduced about tan(pi / 8), within 2e-7 of the true angle, relative), turned into
// its octant. The same steps for one value and for eight (T a float or kit::lanes::Floats), so both
// give the same bits; the key takes it for the LCH hue, where the library's atan2 one lane at a
// time cost more than the rest of the conversion. Within 1e-6 of std::atan2 (wrapped), tested;
// (0, 0) gives 0.
template <class T>
[[gnu::always_inline]] inline void hueAngle(T const& y, T const& x, T& h) {
    T const zero{};
    T ax, ay;
    absOf(x, ax);
    absOf(y, ay);
    auto const steep = ay > ax;
    T const most = steep ? ay : ax, least = steep ? ax : ay;
    T t = least / most;
    t = most == zero ? zero : t;
    auto const upper = t > zero + 0.414213562373095f;  // tan(pi / 8)
    T const u = upper ? (t - 1.0f) / (t + 1.0f) : t;
    T const z = u * u;
    T r = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * u + u;
    r = upper ? r + 0.785398163397448f : r;
    r = steep ? 1.57079632679490f - r : r;
    r = x < zero ? kPi - r : r;
    h = y < zero ? kTwoPi - r : r;
}

// CIE L*a*b* (D65 white, the values taken as linear) in polar form.
inline Lch toLch(float r, float g, float b) {
    float const x = (0.412453f * r + 0.357580f * g + 0.180423f * b) * 1.05211f;
    float const y = 0.212671f * r + 0.715160f * g + 0.072169f * b;
    float const z = (0.019334f * r + 0.119193f * g + 0.950227f * b) * 0.918417f;
    float const fx = labF(x), fy = labF(y), fz = labF(z);
    float const la = 500.0f * (fx - fy), lb = 200.0f * (fy - fz);
    float h;
    if (std::isfinite(la) && std::isfinite(lb))
        hueAngle(lb, la, h);
    else if ((h = std::atan2(lb, la)) < 0.0f)  // within -pi to pi: its remainder by 2 pi is itself
        h += kTwoPi;
    return {116.0f * fy - 16.0f, std::sqrt(la * la + lb * lb), h};
}

// std::fmod(x, y) for y > 0, by one exact subtraction where x lies below 2 y (the hues and angle
// differences of colours; x - y is exact there), which costs a fraction of the library's call.
inline float remainderOf(float x, float y) {
    if (x > -y && x < 2.0f * y) return x >= y ? x - y : x;
    return std::fmod(x, y);
}

// 0 below t0, a ramp of slope 1 / s up to t, 1 from t on.
inline float softThreshold(float d, float t0, float t, float s) {
    if (d < t0) return 0.0f;
    if (d < t) return std::clamp((d - t0) / s, 0.0f, 1.0f);
    return 1.0f;
}

// The values of a render, prepared once from the parameters.
struct KeySetup {
    Matching mode = Matching::HSL;
    float tolerance = 0;  // T
    float softness = 0;   // S
    Pixel key;
    Hsl keyHsl;
    Lch keyLch;
    Pixel scaledHsl;  // (s key saturation, s, key lightness, 0), s = 2 (0.5 - |key lightness - 0.5|)
    float w0 = 0, w1 = 0, w2 = 0;
    bool channelWeights = false;
    bool keepColor = false;

    // similarity and softness in percent; weights in percent, those of the mode.
    static KeySetup make(Matching mode, float similarity, float softness, Pixel key, float w0, float w1, float w2,
                         bool keepColor) {
        KeySetup k;
        k.mode = mode;
        k.tolerance = similarity / 100.0f * (mode == Matching::LCH ? 1.5f : 0.8125f);
        k.softness = softness / 100.0f;
        k.key = key;
        k.keyHsl = toHsl(key.r, key.g, key.b, key.a);
        k.keyLch = toLch(key.r, key.g, key.b);
        float const s = 2.0f * (0.5f - std::fabs(k.keyHsl.l - 0.5f));
        k.scaledHsl = Pixel{s * k.keyHsl.s, s, k.keyHsl.l, 0.0f};
        k.w0 = w0 / 100.0f, k.w1 = w1 / 100.0f, k.w2 = w2 / 100.0f;
        k.channelWeights = mode == Matching::RGB && (k.w0 > 0.0f || k.w1 > 0.0f || k.w2 > 0.0f);
        k.keepColor = keepColor;
        return k;
    }
    bool anyWeight() const { return w0 > 0.0f || w1 > 0.0f || w2 > 0.0f; }
};

// The HSL distance with factors (fh, fs, fl) and scale q, the weights taken off when `weighted`.
// The saturation difference is weighed by the smaller lightness factor, 2 (0.5 - |l - 0.5|), of
// pixel and key: near black or white a saturation is unsure. Noise and rounding there raise a
// saturation, never lower it, so a pixel short of the key's saturation is weighed by the key's
// factor alone. Weighed by its own, a neutral dark pixel (lightness 0.1: factor 0.2) counted a
// fifth of its saturation gap to a saturated key and keyed with it: a subject's darks went through
// with a green backing at similarity 30. A shade of the key colour keeps its saturation (a shadow on
// the backing still keys).
inline float hslDistance(KeySetup const& k, Pixel const& p, float fh, float fs, float fl, float q, bool weighted) {
    Hsl const v = toHsl(p.r, p.g, p.b, p.a);
    float hue = remainderOf(std::fabs(v.h - k.keyHsl.h), 360.0f);
    if (hue >= 180.0f) hue = 360.0f - hue;
    float const sat = std::fabs(v.s - k.keyHsl.s), light = std::fabs(v.l - k.keyHsl.l);
    float sf = 2.0f * (0.5f - std::fabs(v.l - 0.5f));
    float hf = sf * v.s;
    sf = v.s < k.keyHsl.s ? k.scaledHsl.g : std::min(sf, k.scaledHsl.g);
    hf = std::min(hf, k.scaledHsl.r);
    float const sd = sat * sf * 1.25f, hd = hue * hf * 1.25f;
    float d = q * (fh * hd + fs * sd + fl * light) * 0.33333f;
    if (weighted && k.anyWeight()) d -= q * (fh * hd * k.w0 + fs * sd * k.w1 + fl * light * k.w2) * 0.33333f;
    return d;
}

inline float lchDistance(KeySetup const& k, Pixel const& p) {
    float const m = 0.85f;
    Lch const v = toLch(p.r, p.g, p.b);
    float const dl = std::fabs(v.l - k.keyLch.l) * 0.01f;
    float const dc = std::fabs(v.c - k.keyLch.c) / 120.0f;
    float w = remainderOf(v.h - k.keyLch.h + kPi, kTwoPi);
    if (w < 0.0f) w += kTwoPi;
    float const dh = std::fabs(w - kPi) / kTwoPi;
    float d = (dl + dc + dh) * m;
    if (k.anyWeight()) d -= (dl * k.w0 + dc * k.w1 + dh * k.w2) * m;
    return d;
}

// The key value k of a pixel.
inline float keyValue(KeySetup const& k, Pixel const& p) {
    float const T = k.tolerance, S = k.softness;
    switch (k.mode) {
    case Matching::RGB: {
        float const dr = std::fabs(p.r - k.key.r), dg = std::fabs(p.g - k.key.g), db = std::fabs(p.b - k.key.b);
        if (k.channelWeights) {
            float r = (dr + dg + db) * 0.03125f - (k.w0 * dr + k.w1 * dg + k.w2 * db) * 0.1220703125f;
            r = r > 0.0f ? r * 10.8365808683f : 0.0f;
            return softThreshold(std::min(r, 1.0f), 1.22f * (T - S), T, S);
        }
        float const d = std::min((dr + dg + db) / 3.0f, 1.0f);
        return softThreshold(d, T - S, T, S);
    }
    case Matching::HSL:
        return softThreshold(hslDistance(k, p, 1.0f / 90.0f, 1.0f, 1.0f, 2.5f, true), 2.0f * T - 2.0f * S, 2.0f * T,
                             2.0f * S);
    case Matching::Chroma:
        return softThreshold(hslDistance(k, p, 1.5f / 180.0f, 1.5f, 0.05f, 2.5f, false), T - S, T, S);
    case Matching::Hue:
        return softThreshold(hslDistance(k, p, 2.0f / 180.0f, 2.0f / 180.0f, 0.05f, 1.75f, false), T - S, T, S);
    case Matching::LCH: return softThreshold(lchDistance(k, p), T - S, T, S);
    }
    return 1.0f;
}

// The keyed alpha: a k, or with "Keep Color" 1 - (1 - a) k (near the key colour opaque).
inline float keyedAlpha(KeySetup const& k, float a, float key) { return k.keepColor ? 1.0f - (1.0f - a) * key : a * key; }

// ---- eight pixels at a time (kit::lanes), the CPU's key: the same operations in the same order as
// the one-pixel forms above, each branch computed for every lane and chosen per lane, so the
// lanes give the one-pixel bits. Vectors travel by reference (framework/PixelLanes.h).
namespace eight {

using kit::lanes::Floats;
using kit::lanes::Quad;

#define FXX_KEY_LANES_INLINE [[gnu::always_inline]] inline
#include "effects/keyer/ColorMatchingLanes.inc"
#undef FXX_KEY_LANES_INLINE

// keyValueOf for the setup's own mode.
[[gnu::always_inline]] inline bool keyValue(KeySetup const& k, Quad const& q, Floats& key) {
    switch (k.mode) {
    case Matching::RGB: return keyValueOf<Matching::RGB, 8>(k, q, key);
    case Matching::HSL: return keyValueOf<Matching::HSL, 8>(k, q, key);
    case Matching::Chroma: return keyValueOf<Matching::Chroma, 8>(k, q, key);
    case Matching::Hue: return keyValueOf<Matching::Hue, 8>(k, q, key);
    case Matching::LCH: return keyValueOf<Matching::LCH, 8>(k, q, key);
    }
    return false;
}

}  // namespace eight

}  // namespace fxx::keyer
