#pragma once
// What the keys' eight-pixel forms (kit::lanes) share: std::fabs, std::min, std::max and
// std::clamp as their one-value forms choose, so that a lane takes the bits a pixel takes one at a
// time. Vectors travel by reference (framework/PixelLanes.h).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/PixelLanes.h"

namespace fxx::keyer {

using kit::lanes::Floats;

// |v| for one float or eight.
[[gnu::always_inline]] inline void absOf(float v, float& o) { o = std::fabs(v); }
[[gnu::always_inline]] inline void absOf(Floats const& v, Floats& o) {
    using Bits = decltype(v < v);
    o = (Floats)((Bits)v & 0x7fffffff);
}

// std::max(a, b), std::min(a, b), std::clamp(v, lo, hi).
[[gnu::always_inline]] inline void maxOf(Floats const& a, Floats const& b, Floats& o) { o = a < b ? b : a; }
[[gnu::always_inline]] inline void minOf(Floats const& a, Floats const& b, Floats& o) { o = b < a ? b : a; }
[[gnu::always_inline]] inline void clampOf(Floats const& v, float lo, float hi, Floats& o) {
    Floats const l = Floats{} + lo, h = Floats{} + hi;
    o = v < l ? l : (h < v ? h : v);
}

// Whether any lane of a comparison's mask is set (a mask lane is all ones or all zeros).
template <class Mask>
[[gnu::always_inline]] inline bool anyOf(Mask const& m) {
    std::uint64_t w[sizeof m / 8];
    std::memcpy(w, &m, sizeof m);
    std::uint64_t any = 0;
    for (std::uint64_t v : w) any |= v;
    return any != 0;
}

}  // namespace fxx::keyer
