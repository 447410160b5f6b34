#pragma once
// Eight opaque pixels of a band's 8-bit rows a register for the byte roads of kit::mapByteLanes
// (framework/ByteRows.h) on AVX2, one pixel a 32-bit lane as the host lends the rows (alpha the
// lowest byte, then red, green, blue): a byte widened to floats exactly as the host widens it,
// floats narrowed exactly as the host narrows them, so that a rule's operations between the two,
// in the order of its float rows, give the bytes the band's float road gives.
//
// For files built for no particular instruction set: each function carries its own target and is
// inlined into a caller of the same target. Their includer builds without contraction
// (-ffp-contract=off) unless it wants products fused into sums: the narrowing's product and sum
// must round apart, as the host's do.
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>

namespace fxx::kit::bytelanes {

// Whether the processor runs these lanes (AVX2 with fused multiply-adds, as the host's widening).
inline bool avx2() {
    static bool const on = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return on;
}

// Eight pixels' bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i load8(std::uint8_t const* from) {
    return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(from));
}

// Whether the eight pixels are opaque (alpha 255 each).
__attribute__((target("avx2"), always_inline)) inline bool opaque8(__m256i p) {
    __m256i const low = _mm256_set1_epi32(0xff);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(p, low), low)) == -1;
}

// Colour channel c's byte (0 red, 1 green, 2 blue) of each pixel, in the low byte of its lane.
__attribute__((target("avx2"), always_inline)) inline __m256i byteOf8(__m256i p, int c) {
    return _mm256_and_si256(_mm256_srl_epi32(p, _mm_cvtsi32_si128(8 * (c + 1))), _mm256_set1_epi32(0xff));
}

// byteOf8 of a channel known where it is built: a shift by a constant, and no mask for blue, the
// highest byte.
template <int C>
__attribute__((target("avx2"), always_inline)) inline __m256i byteOf8(__m256i p) {
    static_assert(C >= 0 && C <= 2, "a colour channel");
    if constexpr (C == 2) return _mm256_srli_epi32(p, 24);
    else return _mm256_and_si256(_mm256_srli_epi32(p, 8 * (C + 1)), _mm256_set1_epi32(0xff));
}

// A byte a lane (0 to 255) as its value / 255 to the bit, as the host widens it: the product by
// the reciprocal, then one fused step on its remainder.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 widened8(__m256i byte) {
    __m256 const x = _mm256_cvtepi32_ps(byte);
    __m256 const k255 = _mm256_set1_ps(255.0f), inverse = _mm256_set1_ps(1.0f / 255.0f);
    __m256 const q = _mm256_mul_ps(x, inverse);
    return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, k255, x), inverse, q);
}

// Eight values narrowed as the host narrows (clamped to [0, 1], a NaN to 0, times 255 plus a
// half, truncated), each a byte in the low byte of its lane.
__attribute__((target("avx2"), always_inline)) inline __m256i narrowed8(__m256 v) {
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));  // max gives 0 for a NaN
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// Eight pixels' bytes written, past the cache where the place is aligned for it (the output is
// not read again while it would be there); a caller that streamed fences before it returns.
__attribute__((target("avx2"), always_inline)) inline void store8(std::uint8_t* to, __m256i o) {
    if (reinterpret_cast<std::uintptr_t>(to) % 32 == 0) _mm256_stream_si256(reinterpret_cast<__m256i*>(to), o);
    else _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), o);
}

}  // namespace fxx::kit::bytelanes
#endif
