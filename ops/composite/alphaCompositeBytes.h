#pragma once
// The Alpha Composite's opaque runs from byte to byte (ops/composite/alphaComposite.cpp): the
// modes whose opaque result the band's byte rows can take from the layers' bytes alone.
//
// At full opacity and mix an opaque pixel of both layers is narrowed from the blend result O
// itself (compositeRun, kWhole), and for the modes below O of two widened bytes f / 255, b / 255
// lies within a unit in its last place of the byte the same integer arithmetic gives (a maximum,
// a minimum, a sum or a difference of two bytes, clamped to [0, 255] as the narrowing clamps), so
// narrowing gives that byte: such runs go from the layers' bytes to the output's with no floats,
// every byte pair rendered both ways in a test. The bytes' order within a pixel does not matter
// to a rule of each channel alone but for the alpha, the first byte, written as 255.
//
// Multiply's f b / 255 is the byte round(f b / 255) too: f b / 255 is never a half (255 is odd),
// and lies at least 0.5 / 255 of a byte from one, far beyond the float product's rounding, which
// the narrowing's half then cannot cross. Screen's f + b - f b (its maxima with f and b only undo
// roundings) is 255 - (255 - f)(255 - b) / 255 exactly, so the byte 255 - round((255 - f)(255 - b)
// / 255) for the same reason. Overlay's 2 f b below a background of 0.5 (a byte below 128), else
// 1 - 2 (1 - f)(1 - b), takes round(2 f b / 255) and 255 - round(2 (255 - f)(255 - b) / 255) alike
// (2 f b / 255 is never a half either), one product of both bytes or of their complements.
// Normal and None give the foreground's byte, Under and Stencil the background's, as they are.

#include <cstdint>
#include <cstring>

#include "core/Clones.h"
#include "framework/Layers.h"

namespace fxx::op_alphaComposite::bytes {

using kit::BlendMode;

template <BlendMode M>
constexpr bool kByteLanes = M == BlendMode::Lighten || M == BlendMode::Darken || M == BlendMode::Difference ||
                            M == BlendMode::Add || M == BlendMode::Subtract || M == BlendMode::Multiply ||
                            M == BlendMode::Screen || M == BlendMode::Overlay || M == BlendMode::Normal ||
                            M == BlendMode::None || M == BlendMode::Under || M == BlendMode::Stencil;

using Bytes32 = std::uint8_t __attribute__((vector_size(32)));
using Shorts16 = std::uint16_t __attribute__((vector_size(32)));

// round(k x y / 255) of each pair of bytes (k x y at most 65025): the even bytes and the odd ones
// each in a 16-bit lane of their own, the product rounded by the division's exact integer form
// ((t + t / 256) / 256 for t = k x y + 128, at most 65407), so no byte leaves its place.
template <int K = 1>
[[gnu::always_inline]] inline void productBytes(Bytes32 const& x, Bytes32 const& y, Bytes32& out) {
    Shorts16 a, b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    Shorts16 const low = Shorts16{} + 0xff;
    std::uint16_t const k = K;
    Shorts16 even = k * (a & low) * (b & low) + 128, odd = k * (a >> 8) * (b >> 8) + 128;
    even = (even + (even >> 8)) >> 8;
    odd = (odd + (odd >> 8)) >> 8;
    Shorts16 const o = even | (odd << 8);
    std::memcpy(&out, &o, sizeof out);
}

// The mode's O of the byte vectors x (the foreground's) and y (the background's), the alpha bytes
// 255, into out.
template <BlendMode M>
[[gnu::always_inline]] inline void blendBytes(Bytes32 const& x, Bytes32 const& y, Bytes32& out) {
    using enum BlendMode;
    Bytes32 o;
    if constexpr (M == Normal || M == None) o = x;
    else if constexpr (M == Under || M == Stencil) o = y;
    else if constexpr (M == Lighten) o = x > y ? x : y;
    else if constexpr (M == Darken) o = x < y ? x : y;
    else if constexpr (M == Difference) o = x > y ? x - y : y - x;
    else if constexpr (M == Add) {
        Bytes32 const s = x + y;
        o = s < x ? Bytes32{} + 255 : s;
    } else if constexpr (M == Multiply) productBytes(x, y, o);
    else if constexpr (M == Screen) {
        productBytes(~x, ~y, o);  // 255 - a byte is its complement
        o = ~o;
    } else if constexpr (M == Overlay) {
        // The bytes as they are below 128 of the background, else their complements (each then at
        // most 127 of the background: 2 x y at most 64770), and the product complemented likewise.
        Bytes32 const flip = y < 128 ? Bytes32{} : Bytes32{} + 255;
        productBytes<2>(x ^ flip, y ^ flip, o);
        o ^= flip;
    } else o = y > x ? y - x : Bytes32{};  // Subtract: B - F
    Bytes32 alpha{};
    for (int i = 0; i < 32; i += 4) alpha[i] = 255;
    out = o | alpha;
}

// Whether every pixel of n at `p` has an alpha byte of 255.
[[gnu::always_inline]] inline bool opaqueBytes(std::uint8_t const* p, int n) {
    Bytes32 all = Bytes32{} + 255;
    int i = 0;
    for (; i + 8 <= n; i += 8, p += 32) {
        Bytes32 v;
        std::memcpy(&v, p, sizeof v);
        all &= v;
    }
    unsigned alpha = 255;
    for (int k = 0; k < 32; k += 4) alpha &= all[k];
    for (; i < n; ++i, p += 4) alpha &= p[0];
    return alpha == 255;
}

// A run of n pixels from both layers' bytes to the output's; false (nothing written) where a
// pixel of either layer has an alpha below 255.
template <BlendMode M>
FXX_CLONES bool opaqueByteRun(std::uint8_t const* f, std::uint8_t const* b, std::uint8_t* out, int n) {
    if (!opaqueBytes(f, n) || !opaqueBytes(b, n)) return false;
    int i = 0;
    for (; i + 8 <= n; i += 8, f += 32, b += 32, out += 32) {
        Bytes32 x, y;
        std::memcpy(&x, f, sizeof x);
        std::memcpy(&y, b, sizeof y);
        Bytes32 o;
        blendBytes<M>(x, y, o);
        std::memcpy(out, &o, sizeof o);
    }
    for (; i < n; ++i, f += 4, b += 4, out += 4) {
        Bytes32 x{}, y{};
        std::memcpy(&x, f, 4);
        std::memcpy(&y, b, 4);
        Bytes32 o;
        blendBytes<M>(x, y, o);
        std::memcpy(out, &o, 4);
    }
    return true;
}

}  // namespace fxx::op_alphaComposite::bytes
