#pragma once
// The steps of the "gel" building block (ops/colour/gel.cpp), for the operators that tint with a
// gel's arithmetic in rows of their own (the tints of effects/gradient_tint): the tint at an
// opacity, the highlights handed back and the luma restored. With the source pixel p, its luma
// l0 = L(p) and the gel colour q (its opacity fraction in q.a):
//   m = (p q) q.a + p (1 - q.a)                   tint
//   m = p v + m (1 - v), v = h highlights(l0)     keepHighlights (when h is not 0)
//   m = m + (l0 - L(m)) x                         restoreLuma (when x is not 0)
// highlights(l) is the weight of the highlight band (position 1, range 1.6): the smooth ramp from
// 1 - 1.6 x 0.6666 (0.6666 as written, not 2/3) up to 1, and 1 above. Alpha is p's; nothing is
// clamped. The kernels take the same steps with the prelude's luminance and smoothRamp.
#include <algorithm>
#include <type_traits>

#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"

namespace fxx::geltint {

// The lower edge of the highlight band: position 1 less 0.6666 of its range 1.6.
inline constexpr float kBandStart = 1.0f - 1.6f * 0.6666f;

// t^2 (3 - 2t) of the position of l between the band's start and 1, clamped to [0, 1].
inline float highlights(float l) {
    float const t = std::clamp((l - kBandStart) / (1.0f - kBandStart), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// p multiplied by q's colour at the opacity q.a; alpha p's.
inline Pixel tint(Pixel const& p, Pixel const& q) {
    float const o = q.a;
    return Pixel{(p.r * q.r) * o + p.r * (1.0f - o), (p.g * q.g) * o + p.g * (1.0f - o),
                 (p.b * q.b) * o + p.b * (1.0f - o), p.a};
}

// m's colour pulled back to p's by v = h highlights(l0).
inline Pixel keepHighlights(Pixel const& p, Pixel const& m, float l0, float h) {
    float const v = highlights(l0) * h;
    return Pixel{p.r * v + m.r * (1.0f - v), p.g * v + m.g * (1.0f - v), p.b * v + m.b * (1.0f - v), m.a};
}

// m's colour moved by the fraction x of the luma it lost against l0.
inline Pixel restoreLuma(Pixel const& m, float l0, float x) {
    float const d = (l0 - kit::luminance(Pixel{m.r, m.g, m.b, 0.0f})) * x;
    return Pixel{m.r + d, m.g + d, m.b + d, m.a};
}

// The whole gel on one pixel; the two corrections compiled in or out.
template <bool Highlights, bool Exposure>
inline Pixel gel(Pixel const& p, Pixel const& q, float h, float x) {
    Pixel m = tint(p, q);
    float const l0 = kit::luminance(p);
    if constexpr (Highlights) m = keepHighlights(p, m, l0, h);
    if constexpr (Exposure) m = restoreLuma(m, l0, x);
    m.a = p.a;
    return m;
}

// The same steps on eight pixels (kit::lanes), operation for operation, so the same bits: for the
// CPU rows of the gel and the tints built on it.
namespace lanes {
using kit::lanes::Floats;
using kit::lanes::Quad;

// highlights(l) in lanes: std::clamp's comparisons, a NaN kept.
[[gnu::always_inline]] inline void highlights(Floats const& l, Floats& w) {
    Floats const zero{}, one = zero + 1.0f;
    Floats t = (l - kBandStart) / (1.0f - kBandStart);
    t = t < zero ? zero : t;
    t = one < t ? one : t;
    w = t * t * (3.0f - 2.0f * t);
}

[[gnu::always_inline]] inline void keepHighlights(Quad const& p, Quad& m, Floats const& l0, float h) {
    Floats w;
    highlights(l0, w);
    Floats const v = w * h;
    m.r = p.r * v + m.r * (1.0f - v);
    m.g = p.g * v + m.g * (1.0f - v);
    m.b = p.b * v + m.b * (1.0f - v);
}

[[gnu::always_inline]] inline void restoreLuma(Quad& m, Floats const& l0, float x) {
    Floats lm;
    kit::lanes::luminance(m, lm);
    Floats const d = (l0 - lm) * x;
    m.r = m.r + d;
    m.g = m.g + d;
    m.b = m.b + d;
}

// The gel colour q per lane (a gradient's blend of colours) or one for all (Pixel).
template <bool Highlights, bool Exposure, class Q>
[[gnu::always_inline]] inline void gel(Quad const& p, Q const& q, float h, float x, Quad& m) {
    auto const o = q.a;
    m.r = (p.r * q.r) * o + p.r * (1.0f - o);
    m.g = (p.g * q.g) * o + p.g * (1.0f - o);
    m.b = (p.b * q.b) * o + p.b * (1.0f - o);
    Floats l0;
    kit::lanes::luminance(p, l0);
    if constexpr (Highlights) keepHighlights(p, m, l0, h);
    if constexpr (Exposure) restoreLuma(m, l0, x);
    m.a = p.a;
}
}  // namespace lanes

// f(std::bool_constant<H>, std::bool_constant<E>) for the corrections that are not 0, so that a
// row body tests neither per pixel.
template <class F>
inline void withCorrections(float h, float x, F&& f) {
    if (h != 0.0f && x != 0.0f) f(std::true_type{}, std::true_type{});
    else if (h != 0.0f) f(std::true_type{}, std::false_type{});
    else if (x != 0.0f) f(std::false_type{}, std::true_type{});
    else f(std::false_type{}, std::false_type{});
}

}  // namespace fxx::geltint
