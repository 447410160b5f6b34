// "alphaComposite": lays a foreground layer over a background layer by one of 24 blend modes, with
// an opacity (against the untouched background) and a blend mix (against the plain over). Effects
// everywhere run it as a child; the host also offers it as an effect, whose "background" layer
// parameter names the second input.
//
// Per pixel (F, B the layers in straight colour; a premultiplied or unknown-state layer is
// straightened first, and alpha below 0.00001 straightens to nothing):
//   1. the mode's blend result O from F and B, channel by channel (the table in blendResult);
//   2. premultiplied compositing (the default): the composite Q of O, pF = F premultiplied and
//      pB likewise, Q.rgb = pF (1 - B.a) + pB (1 - F.a) + F.a B.a O, Q.a = F.a + B.a (1 - F.a)
//      ("None": Q = pF; "Stencil": Q = pB F.a on all four channels, the background cut by the
//      foreground's alpha); the over V = pF + pB (1 - F.a); the result is
//      straighten(lerp(pB, lerp(V, Q, mix), opacity));
//   3. "RGB Compositing" (or a host that works in straight alpha): Q = lerp(B, (O, F.a), F.a)
//      ("None": Q = F; "Stencil": Q = (B.rgb, B.a F.a), the background's straight colour cut by
//      the foreground's alpha), V = lerp(B, F, F.a), the result lerp(B, lerp(V, Q, mix), opacity);
//   4. "Use Background Alpha": the result's alpha is B.a.
// lerp(x, y, t) = x + (y - x) t; nothing is clamped but where a mode says so. "Swap Fg & Bg" swaps
// the layers' roles. An opacity below 0.1 % hands on the background layer itself; a missing layer
// hands on the other. The output is straight float RGBA.
//
// "Lighter" and "Darker" compare the layers' lumas, and the HSV modes take the hue they keep, at
// half precision (ops/composite/HalfPrecision.h), so that both engines take the same layer where
// the lumas nearly tie and the same hue of a colour near grey.
// Engines: program "alphaComposite" and the CPU rows compute the same arithmetic (1e-5 apart): a
// layer of unknown alpha state counts as premultiplied in every mode on both; the CPU rows, in
// premultiplied compositing, let a premultiplied layer's pixel with alpha below 0.00001 enter as
// it is stored (values below 1e-5).
//
// Regions: the output covers both layers' data boxes united, within the request; a layer reads as
// transparent black outside its data box.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Parallel.h"
#include "framework/ByteRows.h"
#include "framework/Layers.h"
#include "framework/PixelLanes.h"
#include "framework/RowRuns.h"
#include "image/OclKernel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/HalfPrecision.h"
#include "ops/composite/alphaCompositeBytes.h"
#include "ops/composite/compositeRows.h"

namespace fxx::op_alphaComposite {
namespace {

using kit::BlendMode;
using namespace kit::pixelmath;

using Params = ops::AlphaComposite::Params;

constexpr float kThreshold = 0.00001f;

// ---- the per-pixel arithmetic, as the kernel writes it ----

inline Pixel straighten(Pixel const& p) {
    if (p.a < kThreshold) return Pixel{};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}
inline Pixel premultiply(Pixel const& p) { return Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a}; }
inline float clip(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
inline float modOne(float x) { return x - std::floor(x); }

struct Hsv {
    float h, s, v;
};

// A colour without a positive largest channel has no saturation.
inline Hsv rgb2hsv(Pixel const& p) {
    float const mx = std::max(p.r, std::max(p.g, p.b)), mn = std::min(p.r, std::min(p.g, p.b)), d = mx - mn;
    if (!(d >= kThreshold)) return Hsv{0.0f, 0.0f, mx};
    float const s = mx > 0.0f ? d / mx : 0.0f;
    float h;
    if (p.r == mx)
        h = (p.g - p.b) / d;
    else if (p.g == mx)
        h = 2.0f + (p.b - p.r) / d;
    else
        h = 4.0f + (p.r - p.g) / d;
    return Hsv{modOne(h * 0.166666667f), s, mx};
}

inline Pixel hsv2rgb(float h, float s, float v) {
    h = modOne(h) * 6.0f;
    float const sextant = std::floor(h), t = h - sextant;
    float const p = v * (1.0f - s), q = v * (1.0f - s * t), u = v * (1.0f - s * (1.0f - t));
    switch (int(sextant)) {
    case 0: return Pixel{v, u, p, 0.0f};
    case 1: return Pixel{q, v, p, 0.0f};
    case 2: return Pixel{p, v, u, 0.0f};
    case 3: return Pixel{p, q, v, 0.0f};
    case 4: return Pixel{u, p, v, 0.0f};
    default: return Pixel{v, p, q, 0.0f};
    }
}

inline float overlay(float f, float b) {
    float const cf = clip(f), cb = clip(b), k = (f - cf) + (b - cb);
    return cb < 0.5f ? k + 2.0f * cf * cb : k + 1.0f - 2.0f * (1.0f - cb) * (1.0f - cf);
}
inline float hardLight(float f, float b) {
    float const cf = clip(f), cb = clip(b), k = (f - cf) + (b - cb);
    float const s = 1.0f - (1.0f - cf) * (1.0f - cb), m = cf * cb;
    float const d = cb > 0.5f ? (s - cf) * (cf - 0.5f) : (m - cb) * (0.5f - cf);
    return 2.0f * d + cf + k;
}
inline float scaleScreen(float f, float b) {
    float const f1 = 1.0f - f, b1 = 1.0f - b;
    return 1.0f - 2.0f * clip(f1) * clip(b1) + (clip(f1) - f1) + (clip(b1) - b1);
}

// Each colour channel through fn(f, b).
template <class Fn>
inline Pixel channels(Pixel const& f, Pixel const& b, Fn fn) {
    return Pixel{fn(f.r, b.r), fn(f.g, b.g), fn(f.b, b.b), 0.0f};
}

// The mode's blend result from straight F and B (its alpha is never used).
template <BlendMode M>
inline Pixel blendResult(Pixel const& f, Pixel const& b) {
    using enum BlendMode;
    if constexpr (M == Normal) return f;
    else if constexpr (M == Lighten) return channels(f, b, [](float x, float y) { return std::max(x, y); });
    else if constexpr (M == Darken) return channels(f, b, [](float x, float y) { return std::min(x, y); });
    else if constexpr (M == Multiply) return channels(f, b, [](float x, float y) { return y * x; });
    else if constexpr (M == Screen)
        return channels(f, b, [](float x, float y) { return std::max(x, std::max(y, kit::screenTerm(x, y))); });
    else if constexpr (M == Difference) return channels(f, b, [](float x, float y) { return std::fabs(x - y); });
    else if constexpr (M == Lighter) return composite::halfLuma(f) >= composite::halfLuma(b) ? f : b;
    else if constexpr (M == Darker) return composite::halfLuma(f) <= composite::halfLuma(b) ? f : b;
    else if constexpr (M == ScaleMultiply) return channels(f, b, [](float x, float y) { return clip(2.0f * y * x); });
    else if constexpr (M == ScaleScreen) return channels(f, b, scaleScreen);
    else if constexpr (M == DifferenceX2)
        return channels(f, b, [](float x, float y) { return clip(2.0f * std::fabs(x - y)); });
    else if constexpr (M == DifferenceX4)
        return channels(f, b, [](float x, float y) { return clip(4.0f * std::fabs(x - y)); });
    else if constexpr (M == Add) return channels(f, b, [](float x, float y) { return y + x; });
    else if constexpr (M == Subtract) return channels(f, b, [](float x, float y) { return y - x; });
    else if constexpr (M == Overlay) return channels(f, b, overlay);
    else if constexpr (M == SoftLight)
        return channels(f, b, [](float x, float y) { return y + (x - 0.5f) * (1.0f - clip(y)) * clip(y) * 2.0f; });
    else if constexpr (M == HardLight) return channels(f, b, hardLight);
    else if constexpr (M == Hue || M == Saturation || M == Color || M == Lightness) {
        Hsv const hf = rgb2hsv(f), hb = rgb2hsv(b);
        // The hue kept taken from its colour at half precision (HalfPrecision.h).
        float const h = rgb2hsv(composite::halfColour(M == Hue || M == Color ? f : b)).h;
        if constexpr (M == Hue) return hsv2rgb(h, hb.s, hb.v);
        else if constexpr (M == Saturation) return hsv2rgb(h, hf.s, hb.v);
        else if constexpr (M == Color) return hsv2rgb(h, hf.s, hb.v);
        else return hsv2rgb(h, hb.s, hf.v);
    } else return b;  // None, Under, Stencil: no blend result of their own
}

// What every pixel of one call shares.
struct Call {
    float opacity, mix;
    bool useBgAlpha, preserveRGB, fgStraight, bgStraight;
    bool finite = false;  // opacity and mix are finite numbers
};

inline Call callOf(ops::NormalRow const& how) {
    return Call{how.opacity,   how.mix,        how.useBackgroundAlpha, how.preserveRGB, how.fgStraight, how.bgStraight,
                std::isfinite(how.opacity) && std::isfinite(how.mix)};
}

template <BlendMode M>
inline Pixel compositePixel(Pixel const& fs, Pixel const& bs, Call const& c) {
    Pixel const f = c.fgStraight ? fs : straighten(fs);
    Pixel const b = c.bgStraight ? bs : straighten(bs);
    Pixel const o = blendResult<M>(f, b);
    Pixel result;
    float ba = b.a;
    if (!c.preserveRGB) {
        // A stored pixel of (almost) no alpha enters as it is stored.
        Pixel const pf = !c.fgStraight && fs.a < kThreshold ? fs : premultiply(f);
        Pixel pb = premultiply(b);
        if (!c.bgStraight && bs.a < kThreshold) pb = bs, ba = bs.a;
        Pixel q;
        if constexpr (M == BlendMode::None) {
            q = pf;
        } else if constexpr (M == BlendMode::Stencil) {
            q = pb * f.a;
        } else {
            q = pf * (1.0f - b.a) + pb * (1.0f - f.a) + o * (f.a * b.a);
            q.a = f.a + b.a * (1.0f - f.a);
        }
        Pixel const v = pf + pb * (1.0f - pf.a);
        result = straighten(mix(pb, mix(v, q, c.mix), c.opacity));
    } else {
        Pixel q;
        if constexpr (M == BlendMode::None) {
            q = f;
        } else if constexpr (M == BlendMode::Stencil) {
            q = Pixel{b.r, b.g, b.b, b.a * f.a};
        } else {
            q = mix(b, Pixel{o.r, o.g, o.b, f.a}, f.a);
        }
        Pixel const v = mix(b, f, f.a);
        result = mix(b, mix(v, q, c.mix), c.opacity);
    }
    if (c.useBgAlpha) result.a = ba;
    return result;
}

// ---- the same arithmetic eight pixels at a time, every mode: the same operations in the same
// order as compositePixel and blendResult (std::min and std::max as lanes::min and lanes::max,
// the branches as selections), so the same bits ----

namespace lanes = kit::lanes;
using lanes::Floats;
using lanes::Quad;

// Whether all eight alphas are exactly one.
[[gnu::always_inline]] inline bool opaque(Floats const& a) {
    auto const one = a == Floats{} + 1.0f;  // all bits set where equal
    std::uint64_t lanes[sizeof one / sizeof(std::uint64_t)];
    std::memcpy(lanes, &one, sizeof one);
    std::uint64_t all = ~std::uint64_t(0);
    for (std::uint64_t const l : lanes) all &= l;
    return all == ~std::uint64_t(0);
}

[[gnu::always_inline]] inline void straighten(Quad const& p, Quad& s) {
    // Opaque pixels (most video) divide by one, which gives each channel back to the bit: the
    // divisions, most of a composite's time, are left out.
    if (opaque(p.a)) {
        s = p;
        return;
    }
    Floats const zero{};
    auto const none = p.a < kThreshold;
    s.r = none ? zero : p.r / p.a;
    s.g = none ? zero : p.g / p.a;
    s.b = none ? zero : p.b / p.a;
    s.a = none ? zero : p.a;
}
[[gnu::always_inline]] inline void premultiply(Quad const& p, Quad& q) {
    q.r = p.r * p.a, q.g = p.g * p.a, q.b = p.b * p.a, q.a = p.a;
}
// x + (y - x) t on every component.
[[gnu::always_inline]] inline void mix(Quad const& x, Quad const& y, Floats const& t, Quad& out) {
    out.r = x.r + (y.r - x.r) * t;
    out.g = x.g + (y.g - x.g) * t;
    out.b = x.b + (y.b - x.b) * t;
    out.a = x.a + (y.a - x.a) * t;
}
// cond ? x : y on every component.
template <class Mask>
[[gnu::always_inline]] inline void select(Mask const& cond, Quad const& x, Quad const& y, Quad& out) {
    out.r = cond ? x.r : y.r;
    out.g = cond ? x.g : y.g;
    out.b = cond ? x.b : y.b;
    out.a = cond ? x.a : y.a;
}

// composite::halfColour and halfLuma of eight pixels: each colour rounded to half precision lane
// by lane (alpha 0), then the lumas.
[[gnu::always_inline]] inline void halfColour(Quad const& p, Quad& h) {
    h = Quad{};
    for (int k = 0; k < lanes::kLanes; ++k) {
        h.r[k] = composite::halfPrecision(p.r[k]);
        h.g[k] = composite::halfPrecision(p.g[k]);
        h.b[k] = composite::halfPrecision(p.b[k]);
    }
}
[[gnu::always_inline]] inline void halfLuma(Quad const& p, Floats& l) {
    Quad h;
    halfColour(p, h);
    lanes::luminance(h, l);
}

// overlay, hardLight and scaleScreen of the one-pixel arithmetic.
[[gnu::always_inline]] inline void overlay(Floats const& f, Floats const& b, Floats& o) {
    Floats cf, cb;
    lanes::clip01(f, cf);
    lanes::clip01(b, cb);
    Floats const k = (f - cf) + (b - cb);
    o = cb < 0.5f ? k + 2.0f * cf * cb : k + 1.0f - 2.0f * (1.0f - cb) * (1.0f - cf);
}
[[gnu::always_inline]] inline void hardLight(Floats const& f, Floats const& b, Floats& o) {
    Floats cf, cb;
    lanes::clip01(f, cf);
    lanes::clip01(b, cb);
    Floats const k = (f - cf) + (b - cb);
    Floats const s = 1.0f - (1.0f - cf) * (1.0f - cb), m = cf * cb;
    Floats const d = cb > 0.5f ? (s - cf) * (cf - 0.5f) : (m - cb) * (0.5f - cf);
    o = 2.0f * d + cf + k;
}
[[gnu::always_inline]] inline void scaleScreen(Floats const& f, Floats const& b, Floats& o) {
    Floats const f1 = 1.0f - f, b1 = 1.0f - b;
    Floats cf1, cb1;
    lanes::clip01(f1, cf1);
    lanes::clip01(b1, cb1);
    o = 1.0f - 2.0f * cf1 * cb1 + (cf1 - f1) + (cb1 - b1);
}

template <BlendMode M>
[[gnu::always_inline]] inline void blendChannel(Floats const& x, Floats const& y, Floats& o) {
    using enum BlendMode;
    if constexpr (M == Lighten) lanes::max(x, y, o);
    else if constexpr (M == Darken) lanes::min(x, y, o);
    else if constexpr (M == Multiply) o = y * x;
    else if constexpr (M == Screen) {
        Floats t;
        lanes::screenTerm(x, y, t);
        Floats inner;
        lanes::max(y, t, inner);
        lanes::max(x, inner, o);
    } else if constexpr (M == Add) o = y + x;
    else if constexpr (M == Subtract) o = y - x;
    else if constexpr (M == Difference) lanes::abs(x - y, o);
    else if constexpr (M == ScaleMultiply) lanes::clip01(2.0f * y * x, o);
    else if constexpr (M == ScaleScreen) scaleScreen(x, y, o);
    else if constexpr (M == DifferenceX2 || M == DifferenceX4) {
        Floats d;
        lanes::abs(x - y, d);
        lanes::clip01((M == DifferenceX2 ? 2.0f : 4.0f) * d, o);
    } else if constexpr (M == Overlay) overlay(x, y, o);
    else if constexpr (M == SoftLight) {
        Floats cy;
        lanes::clip01(y, cy);
        o = y + (x - 0.5f) * (1.0f - cy) * cy * 2.0f;
    } else if constexpr (M == HardLight) hardLight(x, y, o);
}

// rgb2hsv of eight pixels: hue, saturation and value.
[[gnu::always_inline]] inline void rgb2hsv(Quad const& p, Floats& h, Floats& s, Floats& v) {
    Floats gb, mx, ngb, mn;
    lanes::max(p.g, p.b, gb);
    lanes::max(p.r, gb, mx);
    lanes::min(p.g, p.b, ngb);
    lanes::min(p.r, ngb, mn);
    Floats const zero{}, d = mx - mn;
    auto const grey = !(d >= kThreshold);
    Floats const sat = mx > zero ? d / mx : zero;
    Floats const hr = (p.g - p.b) / d, hg = 2.0f + (p.b - p.r) / d, hb = 4.0f + (p.r - p.g) / d;
    Floats const raw = (p.r == mx ? hr : p.g == mx ? hg : hb) * 0.166666667f;
    Floats whole;
    lanes::floor(raw, whole);
    h = grey ? zero : raw - whole;
    s = grey ? zero : sat;
    v = mx;
}

// hsv2rgb of eight pixels (alpha 0, unread).
[[gnu::always_inline]] inline void hsv2rgb(Floats const& hue, Floats const& s, Floats const& v, Quad& o) {
    Floats whole, sextant;
    lanes::floor(hue, whole);
    Floats const h = (hue - whole) * 6.0f;
    lanes::floor(h, sextant);
    Floats const t = h - sextant;
    Floats const p = v * (1.0f - s), q = v * (1.0f - s * t), u = v * (1.0f - s * (1.0f - t));
    auto const s0 = sextant == 0.0f, s1 = sextant == 1.0f, s2 = sextant == 2.0f, s3 = sextant == 3.0f,
               s4 = sextant == 4.0f;
    o.r = s0 ? v : s1 ? q : s2 ? p : s3 ? p : s4 ? u : v;
    o.g = s0 ? u : s1 ? v : s2 ? v : s3 ? q : s4 ? p : p;
    o.b = s0 ? p : s1 ? p : s2 ? u : s3 ? v : s4 ? v : q;
    o.a = Floats{};
}

template <BlendMode M>
[[gnu::always_inline]] inline void blendResult(Quad const& f, Quad const& b, Quad& o) {
    using enum BlendMode;
    if constexpr (M == Normal) {
        o = f;
    } else if constexpr (M == None || M == Stencil || M == Under) {
        o = b;  // no blend result of their own
    } else if constexpr (M == Lighter || M == Darker) {
        Floats lf, lb;
        halfLuma(f, lf);
        halfLuma(b, lb);
        select(M == Lighter ? lf >= lb : lf <= lb, f, b, o);
    } else if constexpr (M == Hue || M == Saturation || M == Color || M == Lightness) {
        Floats fh, fs, fv, bh, bs, bv, h, hs, hv;
        rgb2hsv(f, fh, fs, fv);
        rgb2hsv(b, bh, bs, bv);
        Quad kept;
        halfColour(M == Hue || M == Color ? f : b, kept);
        rgb2hsv(kept, h, hs, hv);
        if constexpr (M == Hue) hsv2rgb(h, bs, bv, o);
        else if constexpr (M == Saturation) hsv2rgb(h, fs, bv, o);
        else if constexpr (M == Color) hsv2rgb(h, fs, bv, o);
        else hsv2rgb(h, bs, fv, o);
    } else {
        blendChannel<M>(f.r, b.r, o.r);
        blendChannel<M>(f.g, b.g, o.g);
        blendChannel<M>(f.b, b.b, o.b);
        o.a = Floats{};
    }
}

// Whether every colour channel of the eight pixels is a finite number of positive sign (+0 and
// up): their bits read as unsigned integers lie below those of +infinity.
[[gnu::always_inline]] inline bool plainColour(Quad const& p) {
    using Bits = std::uint32_t __attribute__((vector_size(sizeof(Floats))));
    Bits r, g, b;
    std::memcpy(&r, &p.r, sizeof r);
    std::memcpy(&g, &p.g, sizeof g);
    std::memcpy(&b, &p.b, sizeof b);
    Bits const inf = Bits{} + 0x7F800000u;
    auto const in = (r < inf) & (g < inf) & (b < inf);  // all bits set where true
    std::uint64_t lanes[sizeof in / sizeof(std::uint64_t)];
    std::memcpy(lanes, &in, sizeof in);
    std::uint64_t all = ~std::uint64_t(0);
    for (std::uint64_t const l : lanes) all &= l;
    return all == ~std::uint64_t(0);
}

// Premultiplied compositing of two opaque layers whose colours are plain (plainColour), with a
// finite opacity and mix: the general arithmetic below reduces there, to the bit, to
// lerp(B, lerp(F, Q, mix), opacity) with Q the blend result O (F for None, B for Stencil) and an
// alpha of one. With both alphas exactly one every straightening and premultiplying is a
// division or product by one, which keeps each value; 1 - alpha is +0, so the products by it are
// +0 for colours of positive sign and their sums add +0 to O and F, which keeps them as well (O
// is never -0 for such colours: no mode's O of them is); the alphas of the over, the mix and the
// result stay 1 + 0 * t = 1 for finite t, and the result's straightening divides by that one.
template <BlendMode M>
[[gnu::always_inline]] inline void opaqueQuad(Quad const& f, Quad const& b, Call const& c, Quad& result) {
    Quad o;
    blendResult<M>(f, b, o);
    Quad const& q = M == BlendMode::None ? f : M == BlendMode::Stencil ? b : o;
    Floats const mixes = Floats{} + c.mix, opacity = Floats{} + c.opacity;
    Floats const r = f.r + (q.r - f.r) * mixes, g = f.g + (q.g - f.g) * mixes, bl = f.b + (q.b - f.b) * mixes;
    result.r = b.r + (r - b.r) * opacity;
    result.g = b.g + (g - b.g) * opacity;
    result.b = b.b + (bl - b.b) * opacity;
    result.a = Floats{} + 1.0f;
}

// kPlain: the caller's colours are plain (plainColour) wherever they are: widened bytes, v / 255.
template <BlendMode M, bool kPlain = false>
[[gnu::always_inline]] inline void compositeQuad(Quad const& fs, Quad const& bs, Call const& c, Quad& result) {
    if (c.finite && !c.preserveRGB && opaque(fs.a) && opaque(bs.a) && (kPlain || (plainColour(fs) && plainColour(bs)))) {
        opaqueQuad<M>(fs, bs, c, result);
        return;
    }
    Quad f = fs, b = bs;
    if (!c.fgStraight) straighten(fs, f);
    if (!c.bgStraight) straighten(bs, b);
    Quad o;
    blendResult<M>(f, b, o);
    Floats const one = Floats{} + 1.0f;
    Floats ba = b.a;
    if (!c.preserveRGB) {
        Quad pf, pb;
        premultiply(f, pf);
        if (!c.fgStraight) select(fs.a < kThreshold, fs, pf, pf);
        premultiply(b, pb);
        if (!c.bgStraight) {
            auto const stored = bs.a < kThreshold;
            select(stored, bs, pb, pb);
            ba = stored ? bs.a : ba;
        }
        Quad q;
        if constexpr (M == BlendMode::None) {
            q = pf;
        } else if constexpr (M == BlendMode::Stencil) {
            q = Quad{pb.r * f.a, pb.g * f.a, pb.b * f.a, pb.a * f.a};
        } else {
            Floats const fb = f.a * b.a, notB = one - b.a, notF = one - f.a;
            q.r = pf.r * notB + pb.r * notF + o.r * fb;
            q.g = pf.g * notB + pb.g * notF + o.g * fb;
            q.b = pf.b * notB + pb.b * notF + o.b * fb;
            q.a = f.a + b.a * notF;
        }
        Floats const notPf = one - pf.a;
        Quad v;
        v.r = pf.r + pb.r * notPf;
        v.g = pf.g + pb.g * notPf;
        v.b = pf.b + pb.b * notPf;
        v.a = pf.a + pb.a * notPf;
        Quad inner, outer;
        mix(v, q, Floats{} + c.mix, inner);
        mix(pb, inner, Floats{} + c.opacity, outer);
        straighten(outer, result);
    } else {
        Quad q, v, inner;
        if constexpr (M == BlendMode::None) {
            q = f;
        } else if constexpr (M == BlendMode::Stencil) {
            q = Quad{b.r, b.g, b.b, b.a * f.a};
        } else {
            Quad const of{o.r, o.g, o.b, f.a};
            mix(b, of, f.a, q);
        }
        mix(b, f, f.a, v);
        mix(v, q, Floats{} + c.mix, inner);
        mix(b, inner, Floats{} + c.opacity, result);
    }
    if (c.useBgAlpha) result.a = ba;
}

// ---- opaque groups of the modes that blend channel by channel, in the rows' own layout ----
//
// Where the eight pixels of both layers are opaque, every mode whose blend result takes each
// colour channel from that channel of both layers alone computes each colour channel by the same
// operations, whatever channel it is: the eight pixels are taken as the row holds them (four
// vectors of two pixels each), each lane through the operations its channel meets in
// compositeQuad, in the same order, so the same bits, with no interleaving shuffle on either side;
// the alphas, one there, are written as one.

template <BlendMode M>
constexpr bool kPerChannel = !(M == BlendMode::Lighter || M == BlendMode::Darker || M == BlendMode::Hue ||
                               M == BlendMode::Saturation || M == BlendMode::Color || M == BlendMode::Lightness);

using Bits = std::uint32_t __attribute__((vector_size(sizeof(Floats))));

// The alpha lanes of a vector of two RGBA pixels.
constexpr Bits kAlphaLanes{0u, 0u, 0u, ~0u, 0u, 0u, 0u, ~0u};

// Eight pixels in the row's layout: four vectors of two pixels each.
struct RowQuad {
    Floats v0, v1, v2, v3;
};
[[gnu::always_inline]] inline void loadRow(float const* p, RowQuad& q) {
    std::memcpy(&q.v0, p, sizeof q.v0);
    std::memcpy(&q.v1, p + 8, sizeof q.v1);
    std::memcpy(&q.v2, p + 16, sizeof q.v2);
    std::memcpy(&q.v3, p + 24, sizeof q.v3);
}
[[gnu::always_inline]] inline void storeRow(float* p, RowQuad const& q) {
    std::memcpy(p, &q.v0, sizeof q.v0);
    std::memcpy(p + 8, &q.v1, sizeof q.v1);
    std::memcpy(p + 16, &q.v2, sizeof q.v2);
    std::memcpy(p + 24, &q.v3, sizeof q.v3);
}

// ok cleared in the lanes of a vector where x is not exactly one. (Masks go by reference, as
// every vector here: a returned one would change the calling convention between instruction sets.)
[[gnu::always_inline]] inline void keepOnes(Bits& ok, Floats const& x) { ok &= Bits(x == Floats{} + 1.0f); }
// ok cleared where x's bits as an unsigned integer do not lie below those of +infinity
// (plainColour), which an alpha of one does.
[[gnu::always_inline]] inline void keepPlain(Bits& ok, Floats const& x) {
    Bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    ok &= Bits(bits < Bits{} + 0x7F800000u);
}

// Whether both layers' eight pixels are opaque (and of plain colours, unless kPlain).
template <bool kPlain>
[[gnu::always_inline]] inline bool opaqueRows(RowQuad const& f, RowQuad const& b) {
    Bits ok = ~Bits{};
    for (Floats const* v : {&f.v0, &f.v1, &f.v2, &f.v3, &b.v0, &b.v1, &b.v2, &b.v3}) keepOnes(ok, *v);
    ok |= ~kAlphaLanes;
    if constexpr (!kPlain)
        for (Floats const* v : {&f.v0, &f.v1, &f.v2, &f.v3, &b.v0, &b.v1, &b.v2, &b.v3}) keepPlain(ok, *v);
    std::uint64_t lanes[sizeof ok / sizeof(std::uint64_t)];
    std::memcpy(lanes, &ok, sizeof ok);
    std::uint64_t all = ~std::uint64_t(0);
    for (std::uint64_t const l : lanes) all &= l;
    return all == ~std::uint64_t(0);
}

// One vector of two opaque pixels of each layer (x the foreground's, y the background's): the
// colour lanes as compositeQuad makes them there, the alpha lanes one. kWhole: the byte road at
// full opacity and mix, where the result is the blend result itself (see compositeRun).
template <BlendMode M, bool kWhole>
[[gnu::always_inline]] inline void opaqueChannels(Floats const& x, Floats const& y, Call const& c, Floats& out) {
    using enum BlendMode;
    Floats o;
    if constexpr (M == Normal || M == None) o = x;
    else if constexpr (M == Stencil || M == Under) o = y;
    else blendChannel<M>(x, y, o);
    Floats const one = Floats{} + 1.0f;
    if constexpr (kWhole) {
        out = kAlphaLanes ? one : o;
        return;
    }
    Floats const mixes = Floats{} + c.mix, opacity = Floats{} + c.opacity;
    Floats r;
    if (!c.preserveRGB) {
        // opaqueQuad (whose Q is F for None and B for Stencil, as o here).
        Floats const inner = x + (o - x) * mixes;
        r = y + (inner - y) * opacity;
    } else {
        // The straight compositing of compositeQuad at alphas of one.
        Floats q;
        if constexpr (M == None) q = x;
        else if constexpr (M == Stencil) q = y;  // the background's colour as it is
        else q = y + (o - y) * one;
        Floats const v = y + (x - y) * one;
        Floats const inner = v + (q - v) * mixes;
        r = y + (inner - y) * opacity;
    }
    out = kAlphaLanes ? one : r;
}

// Returns whether every pixel of the result is opaque (its alpha exactly one).
template <BlendMode M, bool kBytes, bool kWhole>
[[gnu::always_inline]] inline bool compositeRunOf(float const* a, float const* b, float* out, int n, Call const& c) {
    bool opaque = true;
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes, a += 4 * lanes::kLanes, b += 4 * lanes::kLanes, out += 4 * lanes::kLanes) {
        if constexpr (kPerChannel<M>) {
            RowQuad fr, br;
            loadRow(a, fr);
            loadRow(b, br);
            // With RGB compositing the opaque arithmetic holds for any colour.
            if (c.finite && (kBytes || c.preserveRGB ? opaqueRows<true>(fr, br) : opaqueRows<false>(fr, br))) {
                RowQuad r;
                opaqueChannels<M, kWhole>(fr.v0, br.v0, c, r.v0);
                opaqueChannels<M, kWhole>(fr.v1, br.v1, c, r.v1);
                opaqueChannels<M, kWhole>(fr.v2, br.v2, c, r.v2);
                opaqueChannels<M, kWhole>(fr.v3, br.v3, c, r.v3);
                storeRow(out, r);
                continue;
            }
        }
        Quad qa, qb, o;
        lanes::load(a, qa);
        lanes::load(b, qb);
        compositeQuad<M, kBytes>(qa, qb, c, o);
        lanes::store(out, o);
        opaque = false;
    }
    for (; x < n; ++x, a += 4, b += 4, out += 4) {
        Pixel const p = compositePixel<M>(kit::pixels::load<4>(a), kit::pixels::load<4>(b), c);
        kit::pixels::store<4>(out, p);
        opaque = opaque && p.a == 1.0f;
    }
    return opaque;
}

// A run of n pixels of both layers into `out` as lanes::detail::quadRow2 runs compositeQuad and
// compositePixel over it (eight at a time from the run's first pixel, the rest one by one): the
// same bits, the opaque groups of the channel-by-channel modes in the row's layout.
//
// kBytes: the run is widened bytes (v / 255, plain colours) whose result is narrowed to bytes.
// There, at full opacity and mix, an opaque group's colour is narrowed from the blend result O (F
// for None, B for Stencil) itself: the lerps lerp(B, lerp(F, O, 1), 1) of premultiplied
// compositing, and lerp(B, lerp(lerp(B, F, 1), lerp(B, O, 1), 1), 1) of straight compositing, may
// move O by a unit in its last place but never across a byte's rounding boundary, for every pair
// of bytes in every mode (a test renders them all both ways); the alpha of one is the same.
// Returns whether every pixel of the result is opaque (a group of eight not in the opaque groups
// of the channel-by-channel modes counts as not).
template <BlendMode M, bool kBytes>
FXX_CLONES bool compositeRun(float const* a, float const* b, float* out, int n, Call const& call) {
    Call const c = call;  // kept in registers: the row's stores cannot change it
    if (kBytes && kPerChannel<M> && c.opacity == 1.0f && c.mix == 1.0f) return compositeRunOf<M, kBytes, true>(a, b, out, n, c);
    return compositeRunOf<M, kBytes, false>(a, b, out, n, c);
}

template <BlendMode M>
void rows(char const* op, kit::LayerFrame<Params> const& f, Call c) {
    // As lanes::mapLayerQuads runs the layers' rows (transparent black outside their data boxes).
    if (f.box.isEmpty()) return;
    int const channels = kit::pixels::channelsOf(op, *f.out, f.box);
    if (channels == 0) return;
    std::array<kit::detail::LayerRows, 2> const layers{kit::detail::LayerRows(op, kit::pixelsOf(f.fg), f.box),
                                                       kit::detail::LayerRows(op, kit::pixelsOf(f.bg), f.box)};
    kit::detail::mapLayerRows(
        *f.out, channels, f.box, -1, layers.data(), layers.size(),
        [](void const* call, float const* const* in, float* out, int n) {
            compositeRun<M, false>(in[0], in[1], out, n, *static_cast<Call const*>(call));
        },
        &c);
}

template <int... I>
void rowsOfMode(BlendMode mode, char const* op, kit::LayerFrame<Params> const& f, Call const& c,
                std::integer_sequence<int, I...>) {
    ((int(mode) == I ? rows<BlendMode(I)>(op, f, c) : void()), ...);
}

// A band's rows from the 8-bit rows of both layers, as rows() renders the band's widened pictures:
// runs of kit::kByteRun pixels from the box's first column as kit::mapByteLayers takes them
// (compositeRun's eight-pixel steps start where rows() starts them, so the same bits), each read
// once from either layer's bytes and its result written once. The output is straight, as the
// pictures' output; a run whose every pixel is opaque is written as premultiplied, the same bytes
// (its colour multiplied by an alpha of one) without the multiplication. Widened bytes are finite
// and of positive sign: the eight-pixel rule takes opaque groups without asking it of them. At
// full opacity and mix the opaque runs of the modes of alphaCompositeBytes.h go byte to byte.
template <BlendMode M>
void byteRows(kit::BandBytes const& fg, kit::BandBytes const& bg, Box const& box, Call const& c) {
    if (box.isEmpty()) return;
    int const n = std::min(kit::kByteRun, box.width());
    bool const whole = bytes::kByteLanes<M> && c.opacity == 1.0f && c.mix == 1.0f;
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        alignas(32) float runs[3][4 * kit::kByteRun];
        for (int y = first; y < end; ++y)
            for (int x = box.x0; x < box.x1; x += n) {
                int const width = std::min(n, box.x1 - x);
                if constexpr (bytes::kByteLanes<M>)
                    if (whole) {
                        std::uint8_t const* const from = fg.inputBytes(x, y);
                        std::uint8_t const* const under = from ? bg.inputBytes(x, y) : nullptr;
                        std::uint8_t* const to = under ? fg.outputBytes(x, y) : nullptr;
                        if (to && bytes::opaqueByteRun<M>(from, under, to, width)) continue;
                    }
                fg.readRow(x, y, width, runs[0]);
                bg.readRow(x, y, width, runs[1]);
                bool const opaque = compositeRun<M, true>(runs[0], runs[1], runs[2], width, c);
                fg.writeRow(x, y, width, runs[2], int(opaque ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT));
            }
    });
}

template <int... I>
void byteRowsOfMode(BlendMode mode, kit::BandBytes const& fg, kit::BandBytes const& bg, Box const& box, Call const& c,
                    std::integer_sequence<int, I...>) {
    ((int(mode) == I ? byteRows<BlendMode(I)>(fg, bg, box, c) : void()), ...);
}

class AlphaCompositeOperator : public kit::Layers<AlphaCompositeOperator, Params>, public kit::LocalLayers {
public:
    using Base = kit::Layers<AlphaCompositeOperator, Params>;
    static constexpr auto& kName = ops::AlphaComposite::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // each layer straightened by its state
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::HandsOnTheOther;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("background", ParamDef::input(ID("background")).setLabel("Background")),
        kit::param("mode", kit::menu(BlendMode::Normal, kit::blendModeItems()).setLabel("Blend Mode"), &Params::mode),
        kit::param("opacity",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Opacity")
                       .setHint("percent of the composite over the untouched background; 0 gives the background back"),
                   &Params::opacity),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Blend Mix")
                       .setHint("percent of the blend mode's result against a plain Normal over; 0 is the plain over"),
                   &Params::mix),
        kit::param("useBackgroundAlpha", ParamDef::boolean(false).setLabel("Use Background Alpha"),
                   &Params::useBackgroundAlpha),
        kit::param("swapFgBg", ParamDef::boolean(false).setLabel("Swap Fg & Bg"), &Params::swap),
        kit::param("rgbCompositing", ParamDef::boolean(false).setLabel("RGB Compositing"), &Params::rgbCompositing),
    };

    // Every mode reads both layers at each pixel's place alone (and hands one on whole): a host may
    // render it in bands of rows, each band's layers those rows of each.
    bool pixelLocal(ID const& output, InputContext const&, OutputContext const&) const override {
        return output == kit::kOutputId;
    }
    bool layersLocal(ID const& output, InputContext const&, OutputContext const&) const override {
        return output == kit::kOutputId;
    }

    // In a band whose 8-bit rows of both layers the host hands (kit::bandBytes), on the CPU: each
    // run of the layers' rows widened, composited and narrowed while it is in the first-level
    // cache, one read of each layer's bytes and one write, no picture made. The layers' pixels
    // are premultiplied there, as the band's widened pictures are.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kit::kOutputId && fromBytes(in, ctx)) return true;
        return Base::eval(output, in, ctx);
    }

    // Below 0.1 % the background layer itself.
    kit::Hand handOn(Params const& p) const {
        if (!(p.opacity * 0.01f < 0.001f)) return kit::Hand::None;
        return p.swap ? kit::Hand::Foreground : kit::Hand::Background;
    }

    void adapt(Params const& p, kit::LayerFrame<Params>& f) const {
        if (p.swap) std::swap(f.fg, f.bg);
    }

    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        return Image::Descriptor{f.output().size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                                 f.box};
    }

    void render(kit::LayerFrame<Params> const& f) const {
        Call const c = callOf(ops::normalRowOf(f.p, f.output().straightAlpha(), kit::isStraight(*f.fg), kit::isStraight(*f.bg)));
        if (f.ocl()) {
            ocl::runKernel(kit::kernel(kName, f.engine, "alphaComposite.composite"), f.box, f.out, f.bg, f.fg,
                           int(f.p.mode), c.opacity, c.useBgAlpha, c.mix, c.preserveRGB, c.fgStraight, c.bgStraight);
            return;
        }
        rowsOfMode(f.p.mode, kName, f, c, std::make_integer_sequence<int, int(BlendMode::Stencil) + 1>{});
    }

private:
    bool fromBytes(InputContext const& in, EvalContext& ctx) const {
        kit::BandBytes const* fg = kit::bandBytes(in, kit::kForegroundId);
        kit::BandBytes const* bg = kit::bandBytes(in, kit::kBackgroundId);
        Engine const* engine = ctx.output.engine;
        Box const box = ctx.output.roi;
        if (!fg || !bg || !engine || engine->type() != Engine::kType_CPU || box.isInfinite() || box.isEmpty() ||
            !fg->bytesInput().contains(box) || !bg->bytesInput().contains(box))
            return false;
        Params const p = params(in);
        if (handOn(p) != kit::Hand::None || int(p.mode) < 0 || int(p.mode) > int(BlendMode::Stencil)) return false;
        if (p.swap) std::swap(fg, bg);
        Call const c = callOf(ops::normalRowOf(p, ctx.output.straightAlpha(), false, false));
        ctx.image = nullptr;
        byteRowsOfMode(p.mode, *fg, *bg, box, c, std::make_integer_sequence<int, int(BlendMode::Stencil) + 1>{});
        return true;
    }
};

kit::Registration<AlphaCompositeOperator> const registration("Alpha Composite", caps::kBlock);

}  // namespace
}  // namespace fxx::op_alphaComposite

namespace fxx::ops {

NormalRow normalRowOf(AlphaComposite::Params const& p, bool straightOutput, bool fgStraight, bool bgStraight) {
    return NormalRow{.opacity = p.opacity * 0.01f,
                     .mix = p.mix * 0.01f,
                     .useBackgroundAlpha = p.useBackgroundAlpha,
                     .preserveRGB = p.rgbCompositing || straightOutput,
                     .fgStraight = fgStraight,
                     .bgStraight = bgStraight};
}

void alphaCompositeNormalRow(float const* fg, float const* bg, float* out, int n, NormalRow const& how) {
    using namespace op_alphaComposite;
    Call const c = callOf(how);
    compositeRun<BlendMode::Normal, false>(fg, bg, out, n, c);
}

namespace {
template <int... I>
void rowOfMode(kit::BlendMode mode, float const* fg, float const* bg, float* out, int n, op_alphaComposite::Call const& c,
               std::integer_sequence<int, I...>) {
    using namespace op_alphaComposite;
    auto const row = [&]<kit::BlendMode M>() { compositeRun<M, false>(fg, bg, out, n, c); };
    ((int(mode) == I ? row.template operator()<kit::BlendMode(I)>() : void()), ...);
}
}  // namespace

void alphaCompositeRow(kit::BlendMode mode, float const* fg, float const* bg, float* out, int n, NormalRow const& how) {
    op_alphaComposite::Call const c = op_alphaComposite::callOf(how);
    rowOfMode(mode, fg, bg, out, n, c, std::make_integer_sequence<int, int(kit::BlendMode::Stencil) + 1>{});
}

}  // namespace fxx::ops
