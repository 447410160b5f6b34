#pragma once
// Eight pixels at a time for the per-pixel rules of framework/PixelRows.h: a Quad holds eight
// pixels with one vector of eight floats per channel (GCC vector types), so a rule is written once
// with plain arithmetic, comparisons and `mask ? a : b` selections. The rows run on AVX2 where the
// machine has it and on two SSE registers per vector elsewhere, the choice made once per process.
//
//     kit::lanes::mapQuads(kName, *f.src, *f.out, f.box,
//                          [&](lanes::Quad const& q, lanes::Quad& out) LANES_INLINE { ... },  // 8 pixels
//                          [&](Pixel const& p) { return Pixel{...}; });                       // 1 pixel
//
// mapQuads runs a four-channel source into a four- or one-channel destination (the first channel
// of the Quad) eight pixels at a time and the last pixels of each row through the one-pixel rule;
// any other layout goes through kit::mapPixels with the one-pixel rule alone. Write the eight-pixel
// rule with the same operations in the same order as the one-pixel rule and both give the same
// bits. Vectors travel by reference only (in and out parameters), never by value: their calling
// convention differs between the two instruction sets.
#include <concepts>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/Clones.h"
#include "framework/PixelRows.h"

// An eight-pixel rule is inlined into each instruction set's rows.
#define LANES_INLINE __attribute__((always_inline))

namespace fxx::kit::lanes {

// Vectors of N floats a channel for N = 4, 8 or 16 (one SSE, AVX2 or AVX-512 register): one
// template for every width, so that rows built for another width (colour engine's four and
// sixteen) use the same loads, stores and arithmetic as the eight-pixel rows of this file. The
// functions below are written once for each width; the eight-lane names are its instances.
template <int N>
struct Width {
    static_assert(N == 4 || N == 8 || N == 16, "lanes of 4, 8 or 16 floats");
    static constexpr int kLanes = N;
    typedef float Floats __attribute__((vector_size(4 * N)));
    typedef std::int32_t Ints __attribute__((vector_size(4 * N)));
};

template <int N>
struct QuadOf {
    typename Width<N>::Floats r, g, b, a;
};

template <class V>
concept LaneFloats = std::same_as<V, Width<4>::Floats> || std::same_as<V, Width<8>::Floats> ||
                     std::same_as<V, Width<16>::Floats>;

inline constexpr int kLanes = 8;
using Floats = Width<kLanes>::Floats;
using Quad = QuadOf<kLanes>;

// N RGBA pixels (4 N floats) into one vector per channel, and back: four pixels as one 4 x 4
// transposition, eight as below, sixteen as two eights joined.
[[gnu::always_inline]] inline void load(float const* p, QuadOf<4>& q) {
    using F = Width<4>::Floats;
    F p0, p1, p2, p3;
    std::memcpy(&p0, p, sizeof p0);
    std::memcpy(&p1, p + 4, sizeof p1);
    std::memcpy(&p2, p + 8, sizeof p2);
    std::memcpy(&p3, p + 12, sizeof p3);
    F const rg01 = __builtin_shufflevector(p0, p1, 0, 4, 1, 5);  // r0 r1 g0 g1
    F const ba01 = __builtin_shufflevector(p0, p1, 2, 6, 3, 7);
    F const rg23 = __builtin_shufflevector(p2, p3, 0, 4, 1, 5);
    F const ba23 = __builtin_shufflevector(p2, p3, 2, 6, 3, 7);
    q.r = __builtin_shufflevector(rg01, rg23, 0, 1, 4, 5);
    q.g = __builtin_shufflevector(rg01, rg23, 2, 3, 6, 7);
    q.b = __builtin_shufflevector(ba01, ba23, 0, 1, 4, 5);
    q.a = __builtin_shufflevector(ba01, ba23, 2, 3, 6, 7);
}
[[gnu::always_inline]] inline void store(float* p, QuadOf<4> const& q) {
    using F = Width<4>::Floats;
    F const rg01 = __builtin_shufflevector(q.r, q.g, 0, 4, 1, 5);  // r0 g0 r1 g1
    F const ba01 = __builtin_shufflevector(q.b, q.a, 0, 4, 1, 5);
    F const rg23 = __builtin_shufflevector(q.r, q.g, 2, 6, 3, 7);
    F const ba23 = __builtin_shufflevector(q.b, q.a, 2, 6, 3, 7);
    F const p0 = __builtin_shufflevector(rg01, ba01, 0, 1, 4, 5);
    F const p1 = __builtin_shufflevector(rg01, ba01, 2, 3, 6, 7);
    F const p2 = __builtin_shufflevector(rg23, ba23, 0, 1, 4, 5);
    F const p3 = __builtin_shufflevector(rg23, ba23, 2, 3, 6, 7);
    std::memcpy(p, &p0, sizeof p0);
    std::memcpy(p + 4, &p1, sizeof p1);
    std::memcpy(p + 8, &p2, sizeof p2);
    std::memcpy(p + 12, &p3, sizeof p3);
}
[[gnu::always_inline]] inline void load(float const* p, QuadOf<8>& q) {
    Floats p0, p1, p2, p3;
    std::memcpy(&p0, p, sizeof p0);
    std::memcpy(&p1, p + 8, sizeof p1);
    std::memcpy(&p2, p + 16, sizeof p2);
    std::memcpy(&p3, p + 24, sizeof p3);
    Floats const rg01 = __builtin_shufflevector(p0, p1, 0, 4, 8, 12, 1, 5, 9, 13);
    Floats const ba01 = __builtin_shufflevector(p0, p1, 2, 6, 10, 14, 3, 7, 11, 15);
    Floats const rg23 = __builtin_shufflevector(p2, p3, 0, 4, 8, 12, 1, 5, 9, 13);
    Floats const ba23 = __builtin_shufflevector(p2, p3, 2, 6, 10, 14, 3, 7, 11, 15);
    q.r = __builtin_shufflevector(rg01, rg23, 0, 1, 2, 3, 8, 9, 10, 11);
    q.g = __builtin_shufflevector(rg01, rg23, 4, 5, 6, 7, 12, 13, 14, 15);
    q.b = __builtin_shufflevector(ba01, ba23, 0, 1, 2, 3, 8, 9, 10, 11);
    q.a = __builtin_shufflevector(ba01, ba23, 4, 5, 6, 7, 12, 13, 14, 15);
}
[[gnu::always_inline]] inline void store(float* p, QuadOf<8> const& q) {
    Floats const rg01 = __builtin_shufflevector(q.r, q.g, 0, 1, 2, 3, 8, 9, 10, 11);
    Floats const ba01 = __builtin_shufflevector(q.b, q.a, 0, 1, 2, 3, 8, 9, 10, 11);
    Floats const rg23 = __builtin_shufflevector(q.r, q.g, 4, 5, 6, 7, 12, 13, 14, 15);
    Floats const ba23 = __builtin_shufflevector(q.b, q.a, 4, 5, 6, 7, 12, 13, 14, 15);
    Floats const p0 = __builtin_shufflevector(rg01, ba01, 0, 4, 8, 12, 1, 5, 9, 13);
    Floats const p1 = __builtin_shufflevector(rg01, ba01, 2, 6, 10, 14, 3, 7, 11, 15);
    Floats const p2 = __builtin_shufflevector(rg23, ba23, 0, 4, 8, 12, 1, 5, 9, 13);
    Floats const p3 = __builtin_shufflevector(rg23, ba23, 2, 6, 10, 14, 3, 7, 11, 15);
    std::memcpy(p, &p0, sizeof p0);
    std::memcpy(p + 8, &p1, sizeof p1);
    std::memcpy(p + 16, &p2, sizeof p2);
    std::memcpy(p + 24, &p3, sizeof p3);
}

[[gnu::always_inline]] inline void load(float const* p, QuadOf<16>& q) {
    QuadOf<8> a, b;
    load(p, a);
    load(p + 32, b);
    q.r = __builtin_shufflevector(a.r, b.r, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    q.g = __builtin_shufflevector(a.g, b.g, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    q.b = __builtin_shufflevector(a.b, b.b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    q.a = __builtin_shufflevector(a.a, b.a, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
[[gnu::always_inline]] inline void store(float* p, QuadOf<16> const& q) {
    QuadOf<8> const a{__builtin_shufflevector(q.r, q.r, 0, 1, 2, 3, 4, 5, 6, 7),
                      __builtin_shufflevector(q.g, q.g, 0, 1, 2, 3, 4, 5, 6, 7),
                      __builtin_shufflevector(q.b, q.b, 0, 1, 2, 3, 4, 5, 6, 7),
                      __builtin_shufflevector(q.a, q.a, 0, 1, 2, 3, 4, 5, 6, 7)};
    QuadOf<8> const b{__builtin_shufflevector(q.r, q.r, 8, 9, 10, 11, 12, 13, 14, 15),
                      __builtin_shufflevector(q.g, q.g, 8, 9, 10, 11, 12, 13, 14, 15),
                      __builtin_shufflevector(q.b, q.b, 8, 9, 10, 11, 12, 13, 14, 15),
                      __builtin_shufflevector(q.a, q.a, 8, 9, 10, 11, 12, 13, 14, 15)};
    store(p, a);
    store(p + 32, b);
}

// kit::straightened, kit::premultiplied and kit::readAs in lanes: the same operations, lanes whose
// alpha cannot divide all zero.
template <int N>
[[gnu::always_inline]] inline void straighten(QuadOf<N>& q) {
    typename Width<N>::Floats const zero{};
    auto const divides = q.a >= zero + 0.0001f;
    q.r = divides ? q.r / q.a : zero;
    q.g = divides ? q.g / q.a : zero;
    q.b = divides ? q.b / q.a : zero;
    q.a = divides ? q.a : zero;
}
template <int N>
[[gnu::always_inline]] inline void premultiply(QuadOf<N>& q) {
    q.r = q.r * q.a;
    q.g = q.g * q.a;
    q.b = q.b * q.a;
}
template <int N>
[[gnu::always_inline]] inline void readAs(QuadOf<N>& q, AlphaRead read) {
    if (read == AlphaRead::Straighten || read == AlphaRead::StraightenPremultiply) straighten(q);
    if (read == AlphaRead::Premultiply || read == AlphaRead::StraightenPremultiply) premultiply(q);
}

// Whether every lane holds 1 exactly: opaque pixels, whose straightening divides by 1 and changes
// no value, so that rows may skip it for them.
template <LaneFloats V>
[[gnu::always_inline]] inline bool allOne(V const& v) {
    V const one = V{} + 1.0f;
    return std::memcmp(&v, &one, sizeof v) == 0;
}

// kit::luminance in lanes.
template <int N>
[[gnu::always_inline]] inline void luminance(QuadOf<N> const& q, typename Width<N>::Floats& l) {
    l = (0.299f * q.r + 0.587f * q.g) + 0.114f * q.b;
}

// Clamped to [0, 1]; NaN gives 0, as OpenCL's clamp.
template <LaneFloats V>
[[gnu::always_inline]] inline void clamp01(V& v) {
    V const zero{}, one = zero + 1.0f;
    v = v > zero ? v : zero;
    v = v < one ? v : one;
}

// std::max(a, b) and std::min(a, b) in lanes, NaN and all: (a < b) ? b : a and (b < a) ? b : a.
template <LaneFloats V>
[[gnu::always_inline]] inline void max(V const& a, V const& b, V& out) {
    out = a < b ? b : a;
}
template <LaneFloats V>
[[gnu::always_inline]] inline void min(V const& a, V const& b, V& out) {
    out = b < a ? b : a;
}
// kit::screenTerm in lanes (into `out`, as max and min: a vector returned by value changes its
// calling convention between instruction sets).
template <LaneFloats V>
[[gnu::always_inline]] inline void screenTerm(V const& x, V const& y, V& out) {
    V const zero{};
    out = (x < zero) | (y < zero) ? x : x + y - x * y;
}
// std::min(std::max(v, 0), 1): clamped to [0, 1] with NaN kept (clamp01 makes it 0).
template <LaneFloats V>
[[gnu::always_inline]] inline void clip01(V const& v, V& out) {
    V const zero{}, one = zero + 1.0f;
    V const low = v < zero ? zero : v;
    out = one < low ? one : low;
}
// std::fabs: the sign bit cleared.
template <LaneFloats V>
[[gnu::always_inline]] inline void abs(V const& v, V& out) {
    typedef std::uint32_t Bits __attribute__((vector_size(sizeof(V))));
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= Bits{} + 0x7FFFFFFFu;
    std::memcpy(&out, &bits, sizeof out);
}
// std::floor, to the bit (-0 stays -0; NaN, infinities and values of 2^23 and beyond, all already
// whole, stay as they are).
template <LaneFloats V>
[[gnu::always_inline]] inline void floor(V const& v, V& out) {
    typedef std::int32_t Ints __attribute__((vector_size(sizeof(V))));
    V const zero{};
    V magnitude;
    abs(v, magnitude);
    auto const fraction = magnitude < zero + 8388608.0f;  // false for NaN
    Ints const whole = __builtin_convertvector(fraction ? v : zero, Ints);  // towards zero
    V t = __builtin_convertvector(whole, V);
    t = t > v ? t - 1.0f : t;
    out = (fraction & (v != zero)) ? t : v;
}

// The band window of a fixed position and width control (colorengine::smhCurve, the kernels'
// smhCurve): 1 at the position, falling smoothly to 0 at position -/+ 0.6666 width; a window of no
// width is 1 exactly at the position. The same operations as the one-pixel window.
template <int N>
class WindowOf {
public:
    using Floats = typename Width<N>::Floats;

    WindowOf(float position, float range)
        : position_(Floats{} + position), below_(position - range * 0.6666f, position),
          above_(position, position + range * 0.6666f) {}

    [[gnu::always_inline]] void operator()(Floats const& level, Floats& out) const {
        Floats l = level;
        clamp01(l);
        auto const lower = l < position_;
        Floats t;
        if (below_.step || above_.step) {
            Floats up, down;
            below_.along(l, up);
            above_.along(l, down);
            t = lower ? up : down;
        } else {
            // Each lane needs one side only: its ramp's ends chosen per lane, one ramp computed.
            t = (l - (lower ? below_.e0 : above_.e0)) * (lower ? below_.inverse : above_.inverse);
            clamp01(t);
        }
        Floats const s = t * t * (3.0f - 2.0f * t);
        out = lower ? s : 1.0f - s;
    }

private:
    // t = (x - e0) / (e1 - e0) clamped to [0, 1]; without width a step up after e0.
    struct Ramp {
        Ramp(float from, float to) : step(to - from == 0.0f), e0(Floats{} + from), inverse(Floats{} + 1.0f / (to - from)) {}
        [[gnu::always_inline]] void along(Floats const& x, Floats& t) const {
            if (step) {
                Floats const zero{};
                t = x > e0 ? zero + 1.0f : zero;
                return;
            }
            t = (x - e0) * inverse;
            clamp01(t);
        }
        bool step;
        Floats e0, inverse;
    };

    Floats position_;
    Ramp below_, above_;
};
using Window = WindowOf<kLanes>;

namespace detail {
// Rows are cloned for AVX2 and the SSE floor (FXX_CLONES).

// One row of n RGBA pixels: eight at a time, the rest one by one.
template <class Four, class One>
FXX_CLONES void quadRow(float const* in, float* out, int n, Four const& four, One const& one) {
    int x = 0;
    for (; x + kLanes <= n; x += kLanes, in += 4 * kLanes, out += 4 * kLanes) {
        Quad q, o;
        load(in, q);
        four(q, o);
        store(out, o);
    }
    for (; x < n; ++x, in += 4, out += 4) pixels::store<4>(out, one(pixels::load<4>(in)));
}

template <class Four, class One>
struct Rules {
    Four const& four;
    One const& one;
};

// One row of n pixels of two layers: eight at a time, the rest one by one.
template <class Four, class One>
FXX_CLONES void quadRow2(float const* a, float const* b, float* out, int n, Four const& four, One const& one) {
    int x = 0;
    for (; x + kLanes <= n; x += kLanes, a += 4 * kLanes, b += 4 * kLanes, out += 4 * kLanes) {
        Quad qa, qb, o;
        load(a, qa);
        load(b, qb);
        four(qa, qb, o);
        store(out, o);
    }
    for (; x < n; ++x, a += 4, b += 4, out += 4) pixels::store<4>(out, one(pixels::load<4>(a), pixels::load<4>(b)));
}
// quadRow2 with a value of the row's own, made afresh (value-initialised) at the row's start and
// handed to every eight pixels of it: a rule may keep there what it made for the pixels before
// (the powers of a flat stretch, say), since one row runs on one thread from left to right.
template <class Kept, class Four, class One>
FXX_CLONES void quadRow2Kept(float const* a, float const* b, float* out, int n, Four const& four, One const& one) {
    Kept kept{};
    int x = 0;
    for (; x + kLanes <= n; x += kLanes, a += 4 * kLanes, b += 4 * kLanes, out += 4 * kLanes) {
        Quad qa, qb, o;
        load(a, qa);
        load(b, qb);
        four(qa, qb, o, kept);
        store(out, o);
    }
    for (; x < n; ++x, a += 4, b += 4, out += 4) pixels::store<4>(out, one(pixels::load<4>(a), pixels::load<4>(b)));
}
// A layer's eight pixels in lanes: a whole-pixel layer as a Quad, one component as a vector.
template <class L>
using LaneOf = std::conditional_t<std::is_same_v<L, PixelsOf>, Quad, Floats>;

template <class L>
[[gnu::always_inline]] inline void loadLayer(float const* row, int x, LaneOf<L>& v) {
    if constexpr (std::is_same_v<L, PixelsOf>) load(row + std::ptrdiff_t(x) * 4, v);
    else std::memcpy(&v, row + x, sizeof v);
}

// One row of n pixels of the layers L (rows in[k]): eight at a time, the rest one by one.
template <class Four, class One, class... L, std::size_t... I>
FXX_CLONES void layerQuadRow(float const* const* in, float* out, int n, Four const& four, One const& one,
                             std::index_sequence<I...>) {
    int x = 0;
    for (; x + kLanes <= n; x += kLanes, out += 4 * kLanes) {
        std::tuple<LaneOf<L>...> v;
        (loadLayer<L>(in[I], x, std::get<I>(v)), ...);
        Quad o;
        four(std::get<I>(v)..., o);
        store(out, o);
    }
    for (; x < n; ++x, out += 4) pixels::store<4>(out, one(kit::detail::load<L>(in[I], x)...));
}
}  // namespace detail

// dst = rule(src) over the box: eight-pixel rule where it applies, one-pixel rule for the rest
// (see the top of the file). The rows are built for RGBA only; a one-channel destination takes the
// first channel of each result through kit::mapPixels' scratch rows.
// `read` converts each source pixel as it is read (kit::AlphaRead), for both rules.
template <class Four, class One>
void mapQuads(char const* op, Image const& src, Image& dst, Box const& box, Four const& four, One const& one,
              AlphaRead read = AlphaRead::AsStored) {
    if (box.isEmpty()) return;
    int const cs = pixels::channelsOf(op, src, box);
    int const cd = pixels::channelsOf(op, dst, box);
    if (cs != 4 || (cd != 4 && cd != 1)) return mapPixels(op, src, dst, box, one, read);
    detail::Rules<Four, One> const rules{four, one};
    kit::detail::mapImageRows(
        op, {&src}, dst, box,
        [](void const* rule, float const* const* in, float* out, int n) {
            auto const& r = *static_cast<detail::Rules<Four, One> const*>(rule);
            detail::quadRow(in[0], out, n, r.four, r.one);
        },
        &rules, read);
}

// dst = rule(a) over the box for one whole-pixel layer, as kit::mapLayers takes it (transparent
// black outside its data box): the eight-pixel rule four(qa, out) where it applies, the one-pixel
// rule one(a) for the rest of each row.
template <class Four, class One>
void mapLayerQuads(char const* op, Image& dst, Box const& box, Four const& four, One const& one, PixelsOf const& a) {
    if (box.isEmpty()) return;
    int const channels = pixels::channelsOf(op, dst, box);
    if (channels == 0) return;
    kit::detail::LayerRows const rows(op, a, box);
    detail::Rules<Four, One> const rules{four, one};
    kit::detail::mapLayerRows(
        dst, channels, box, -1, &rows, 1,
        [](void const* rule, float const* const* in, float* out, int n) {
            auto const& r = *static_cast<detail::Rules<Four, One> const*>(rule);
            detail::quadRow(in[0], out, n, r.four, r.one);
        },
        &rules);
}

namespace detail {
// mapLayerQuads and mapLayerQuadsKept: quadRow2 over each row, or quadRow2Kept<Kept> with a value
// of its own for each row.
template <class Kept, class Four, class One>
void mapTwoLayerQuads(char const* op, Image& dst, Box const& box, Four const& four, One const& one, PixelsOf const& a,
                      PixelsOf const& b) {
    if (box.isEmpty()) return;
    int const channels = pixels::channelsOf(op, dst, box);
    if (channels == 0) return;
    std::array<kit::detail::LayerRows, 2> const rows{kit::detail::LayerRows(op, a, box), kit::detail::LayerRows(op, b, box)};
    Rules<Four, One> const rules{four, one};
    kit::detail::mapLayerRows(
        dst, channels, box, -1, rows.data(), rows.size(),
        [](void const* rule, float const* const* in, float* out, int n) {
            auto const& r = *static_cast<Rules<Four, One> const*>(rule);
            if constexpr (std::is_void_v<Kept>) quadRow2(in[0], in[1], out, n, r.four, r.one);
            else quadRow2Kept<Kept>(in[0], in[1], out, n, r.four, r.one);
        },
        &rules);
}
}  // namespace detail

// dst = rule(a, b) over the box for two whole-pixel layers, as kit::mapLayers takes them (each
// reads as transparent black outside its data box): the eight-pixel rule four(qa, qb, out) where
// it applies, the one-pixel rule one(a, b) for the rest of each row.
template <class Four, class One>
void mapLayerQuads(char const* op, Image& dst, Box const& box, Four const& four, One const& one, PixelsOf const& a,
                   PixelsOf const& b) {
    detail::mapTwoLayerQuads<void>(op, dst, box, four, one, a, b);
}

// mapLayerQuads with a value of type Kept for each row, four(qa, qb, out, kept) (see quadRow2Kept).
template <class Kept, class Four, class One>
void mapLayerQuadsKept(char const* op, Image& dst, Box const& box, Four const& four, One const& one, PixelsOf const& a,
                       PixelsOf const& b) {
    detail::mapTwoLayerQuads<Kept>(op, dst, box, four, one, a, b);
}

// dst = rule(layers...) over the box for layers read as kit::mapLayers reads them (whole pixels,
// kit::pixelsOf, or one component, kit::channelOf / kit::alphaOf; transparent black outside their
// data boxes): the eight-pixel rule four(lanes..., out), a Quad for a whole-pixel layer and a vector
// for a component, where it applies, the one-pixel rule one(pixels or floats...) for the rest of
// each row.
template <class Four, class One, class... L>
void mapLayerLanes(char const* op, Image& dst, Box const& box, Four const& four, One const& one, L const&... layers) {
    if (box.isEmpty()) return;
    int const channels = pixels::channelsOf(op, dst, box);
    if (channels == 0) return;
    std::array<kit::detail::LayerRows, sizeof...(L)> const rows{kit::detail::LayerRows(op, layers, box)...};
    detail::Rules<Four, One> const rules{four, one};
    kit::detail::mapLayerRows(
        dst, channels, box, -1, rows.data(), rows.size(),
        [](void const* rule, float const* const* in, float* out, int n) {
            auto const& r = *static_cast<detail::Rules<Four, One> const*>(rule);
            detail::layerQuadRow<Four, One, L...>(in, out, n, r.four, r.one, std::index_sequence_for<L...>{});
        },
        &rules);
}

}  // namespace fxx::kit::lanes
