#pragma once
// Powers and exponentials of eight float lanes in double precision, rounded once to float by the
// caller: the logarithm from the mantissa's atanh series, the exponential from its Taylor series,
// 2^k through the exponent field. a^p is within 5e-9 of itself before that rounding, 2^y within
// 1e-10, well inside a float's half unit (3e-8 at least), so never more than a unit in the last
// place from the exact value rounded to float, nor from the platform's powf and exp2f. Four and
// eight doubles take the same operations lane by lane, so they give the same bits; a file using
// them is built without contracting a product and a sum into one fused multiply-add
// (-ffp-contract=off), which would change them.
#include <cstdint>

#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"

namespace fxx::lanePower {

using Halves = float __attribute__((vector_size(16)));
// Four doubles: a vector of eight is split badly on AVX2, so each half of the lanes goes alone.
using Doubles = double __attribute__((vector_size(32)));
using Words = std::uint64_t __attribute__((vector_size(32)));
// Eight doubles, one register where the processor has AVX-512.
using WideDoubles = double __attribute__((vector_size(64)));
using WideWords = std::uint64_t __attribute__((vector_size(64)));

// 2^y for four or eight y (not NaN), before the final rounding.
template <class D, class W>
[[gnu::always_inline]] inline void exp2Of(D const& in, D& power) {
    D y = in;
    // Beyond +/-200 the float is infinite or 0 either way.
    y = y < -200.0 ? D{} - 200.0 : y;
    y = y > 200.0 ? D{} + 200.0 : y;
    // 2^y = 2^k e^z, k the nearest whole number, z = (y - k) ln 2, |z| <= 0.3466, e^z to z^8 (what
    // it leaves out is below 1e-10 of it).
    D const shifter = D{} + 6755399441055744.0;  // 1.5 * 2^52: its last bits hold k
    D const t = y + shifter;
    D const z = (y - (t - shifter)) * 0.6931471805599453;
    D const z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    D const q = (((z + 1.0) + (z * (1.0 / 6.0) + 0.5) * z2) +
                 ((z * (1.0 / 120.0) + 1.0 / 24.0) + (z * (1.0 / 5040.0) + 1.0 / 720.0) * z2) * z4) +
                z8 * (1.0 / 40320.0);
    W const k = __builtin_bit_cast(W, t) - __builtin_bit_cast(W, shifter);
    power = q * __builtin_bit_cast(D, (k + 1023u) << 52);
}

// a^p for four or eight a >= 0 (or NaN), before the final rounding; p the frame's constant.
template <class D, class W>
[[gnu::always_inline]] inline void powerOf(D const& a, double p, D& power) {
    // a = 2^e m with m in [sqrt(1/2), sqrt(2)).
    W const bits = __builtin_bit_cast(W, a);
    D m = __builtin_bit_cast(D, (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    D e = __builtin_bit_cast(D, ((bits >> 52) & 0x7ffull) | 0x4330000000000000ull) - (4503599627370496.0 + 1023.0);
    auto const high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    e = high ? e + 1.0 : e;
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716, its series by Estrin's scheme to s^9
    // (what it leaves out is below 7e-10).
    D const s = (m - 1.0) / (m + 1.0), s2 = s * s;
    D const s4 = s2 * s2, s8 = s4 * s4;
    D const series = ((s2 * (1.0 / 3.0) + 1.0) + (s2 * (1.0 / 7.0) + 1.0 / 5.0) * s4) + s8 * (1.0 / 9.0);
    D const y = (e + (2.0 * s * series) * 1.4426950408889634) * p;
    exp2Of<D, W>(y, power);
}

// Eight float lanes through four doubles at a time: `f` maps (D const& in, D& out) in double, the
// result rounded once to float.
template <class F>
[[gnu::always_inline]] inline void inHalves(kit::lanes::Floats const& x, kit::lanes::Floats& out, F const& f) {
    Halves const low = __builtin_shufflevector(x, x, 0, 1, 2, 3), high = __builtin_shufflevector(x, x, 4, 5, 6, 7);
    Doubles const a0 = __builtin_convertvector(low, Doubles), a1 = __builtin_convertvector(high, Doubles);
    Doubles p0, p1;
    f(a0, p0);
    f(a1, p1);
    Halves const r0 = __builtin_convertvector(p0, Halves), r1 = __builtin_convertvector(p1, Halves);
    out = __builtin_shufflevector(r0, r1, 0, 1, 2, 3, 4, 5, 6, 7);
}

#if defined(__x86_64__)
// Where the processor has AVX-512, rows take each power on one register of eight doubles: half the
// instructions of two halves, the same operations lane by lane.
inline bool wideLanes() {
    static bool const wide =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return wide;
}

// A row of RGBA floats through a rule's eight wide lanes (`eight<true>`), the tail through its
// `one`; a row function for kit::detail::mapImageRows, the rule its argument.
template <class Rule>
__attribute__((target("avx512f,avx512vl,avx512dq"))) void wideRow(void const* rule, float const* const* in, float* out,
                                                                   int n) {
    Rule const& r = *static_cast<Rule const*>(rule);
    float const* s = in[0];
    int x = 0;
    for (; x + kit::lanes::kLanes <= n; x += kit::lanes::kLanes, s += 4 * kit::lanes::kLanes, out += 4 * kit::lanes::kLanes) {
        kit::lanes::Quad q, o;
        kit::lanes::load(s, q);
        r.template eight<true>(q, o);
        kit::lanes::store(out, o);
    }
    for (; x < n; ++x, s += 4, out += 4) kit::pixels::store<4>(out, r.one(kit::pixels::load<4>(s)));
}
#else
inline bool wideLanes() { return false; }
#endif

}  // namespace fxx::lanePower
