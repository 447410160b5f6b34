#pragma once
// The keys' lane forms sixteen pixels at a time, built for AVX-512 (keyer::sixteen): the same
// operations in the same order as keyer::eight, so the same bits lane for lane. Only a function
// itself built for AVX-512 (and without contraction to fused multiply-adds, as its file must be
// built: -ffp-contract=off) may call them, and only where the processor has it (sixteenLanes).
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "effects/keyer/ColorMatching.h"

namespace fxx::keyer::sixteen {

#if defined(__x86_64__)
// Whether any lane of a sixteen-lane mask is set, in one test (keyer::anyOf ORs its words): found
// before keyer::anyOf by the forms below.
template <class Mask>
__attribute__((always_inline, target("avx512f"))) inline bool anyOf(Mask const& m) {
    static_assert(sizeof m == 64, "sixteen lanes");
    __m512i v;
    std::memcpy(&v, &m, sizeof v);
    return _mm512_test_epi32_mask(v, v) != 0;
}

#define FXX_KEY_LANES_INLINE __attribute__((always_inline, target("avx512f,avx512vl,avx512dq,avx512bw"))) inline
#include "effects/keyer/ColorMatchingLanes.inc"
#undef FXX_KEY_LANES_INLINE

// Whether this processor runs the sixteen-lane forms.
inline bool sixteenLanes() {
    static bool const has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    return has;
}
#else
inline bool sixteenLanes() { return false; }
#endif

}  // namespace fxx::keyer::sixteen
