#pragma once
// The two powers of the sRGB curves, x^2.4f (decoding) and x^0.41666666f (encoding), eight floats
// at a time with the bits of the maths library's powf (std::pow(float, float)); the same for any
// exponent in (0, 10] (powersOf).
//
// The library's powf is the nearest float to the exact power except where that power lies very
// near a midpoint between two floats: over every float of [2^-9, 2^16) on this machine its result
// differs from the correctly rounded one only where the exact power lies within 0.0021 of a unit in
// the last place of a midpoint. Each lane here takes the power in double (a table logarithm and an
// exponential series, within about 2^-40 of the exact power) and rounds it once to float; a lane
// whose double lies within 2^-8 of a unit of a midpoint (about one in 128), a base outside
// [2^-9, 2^16) but +0 (whose power is +0), NaN or infinite, and every lane where the processor
// lacks AVX2 and FMA, is given to the library. Where it has AVX-512 the eight lanes' doubles are
// taken in one register by the same steps, so they give the same floats. tests/SrgbPowers_test.cpp holds the lanes to std::pow for every float of the range
// and for the values around and outside it.
#include "core/Export.h"

namespace fxx::srgb {

enum class Power {
    Decode,  // x^2.4f
    Encode,  // x^0.41666666f
};

// The exponent of a power as the one-pixel curves write it.
constexpr float exponentOf(Power p) { return p == Power::Decode ? 2.4f : 0.41666666f; }

// Whether the eight-lane powers run on this processor (AVX2 and FMA); without them powers() calls
// the library for every value.
FXX_EXPORT bool powerLanesOn();

// Whether the lanes may take eight doubles a register where the processor has AVX-512 (they do
// unless set off); gives the setting before. Tests hold the four-lane halves to the library too.
FXX_EXPORT bool setWideLanes(bool on);

// out[i] = std::pow(x[i], exponentOf(p)) for i < n, to the bit; x and out do not overlap.
FXX_EXPORT void powers(Power p, float const* x, float* out, int n);

// out[i] = std::pow(x[i], y) for i < n, to the bit, the same lanes for any exponent y in (0, 10]
// (the library for any other); x and out do not overlap.
FXX_EXPORT void powersOf(float y, float const* x, float* out, int n);

// out[i] = x[i]^y for i < n within (1 + |y log2 x[i]|) 2^-21 of std::pow(x[i], y), relative (below
// 2^-14 over every base and exponent the lanes take): for work that needs the power, not its last
// bits, at about a fifth of powersOf's cost. Eight lanes at a time where the processor has AVX2 and
// FMA, in float: log2 from the exponent and the series of atanh of the mantissa's (m - 1) / (m + 1),
// 2^t from its whole part and the series of 2^f, |f| <= 1/2. A lane whose base is not a positive
// normal float, whose power would leave the normal floats (|y log2 x| >= 125) or whose exponent lies
// outside (0, 10], and every lane without AVX2 and FMA, is given to the library; +0 gives +0.
FXX_EXPORT void nearPowersOf(float y, float const* x, float* out, int n);

}  // namespace fxx::srgb
