#pragma once
// The byte road of "mosaic"'s opaque blocks (mosaic.cpp): a cell's mean of opaque 8-bit pixels
// summed in integers, and the byte the float road makes of it where its rounding cannot move it.
// Included by mosaic.cpp alone.
#include <smmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace fxx::op_mosaic {
namespace {

// The sums of each of the four bytes of n pixels from p, added to `sum` (32-bit lanes).
inline __m128i byteSums(std::uint8_t const* p, int n, __m128i sum) {
    int i = 0;
    // Four pixels at a time in 16-bit lanes (each lane at most 2 x 255 a pass), widened to the sum.
    __m128i pairs = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4, p += 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const zero = _mm_setzero_si128();
        __m128i const two = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero));
        __m128i const four = _mm_add_epi16(two, _mm_srli_si128(two, 8));
        pairs = _mm_add_epi32(pairs, _mm_cvtepu16_epi32(four));
    }
    sum = _mm_add_epi32(sum, pairs);
    for (; i < n; ++i, p += 4) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        sum = _mm_add_epi32(sum, _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
    }
    return sum;
}

// Whether every pixel of the n from p (four bytes, alpha first) has an alpha of 255.
inline bool opaqueBytes(std::uint8_t const* p, int n) {
    __m128i low = _mm_set1_epi8(-1);
    int i = 0;
    for (; i + 4 <= n; i += 4, p += 16) low = _mm_min_epu8(low, _mm_loadu_si128(reinterpret_cast<__m128i const*>(p)));
    bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_set1_epi8(-1))) & 0x1111) == 0x1111;
    for (; opaque && i < n; ++i, p += 4) opaque = p[0] == 255;
    return opaque;
}

// The byte the float road gives a channel of a cell of `rows` rows of n opaque pixels whose N
// bytes sum to S: its mean S / (255 N) to the float road's rounding, narrowed (times 255 plus a
// half, truncated), that is S / N rounded half up, where that rounding cannot reach the half.
// The float road's mean lies within (n + rows + 2) 2^-24 of the exact one, relative (each byte's
// quotient, each row's sum in order and its division, the cell's sum of rows and its division),
// and its narrowing (and the compositor's u + (t - u) where the cell's tile does not stand) moves
// it a few 2^-24 more: a fraction of S / N within 255 (n + rows + 16) 2^-23 of a half is left to
// the float road (-1).
inline int meanByte(std::uint32_t S, std::uint32_t N, int n, int rows) {
    double const fromHalf = std::fabs(2.0 * double(S % N) - double(N)) / (2.0 * double(N));
    if (fromHalf <= 255.0 * double(n + rows + 16) * 0x1p-23) return -1;
    return int((2 * std::uint64_t(S) + N) / (2 * std::uint64_t(N)));
}

}  // namespace
}  // namespace fxx::op_mosaic
