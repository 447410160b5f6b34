// The colour corrector's master stage from opaque bytes in lanes (colorCorrectBytes.h). Built
// without fused multiply-adds, as the colour engine's rows: every product rounds before its sum.
#include "ops/colour/colorCorrectBytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fxx::op_colorCorrect {

#if defined(__x86_64__)
namespace {

// Sixteen values narrowed as the host narrows (clamped to [0, 1], a NaN to 0, times 255 plus a
// half, truncated), each a byte in the low byte of its lane.
__attribute__((target("avx512f"), always_inline)) inline __m512i narrowed(__m512 v) {
    v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));  // max gives 0 for a NaN
    return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f)));
}

// One output channel: the matrix's products and sums in xformMatrix's order, then the tint.
__attribute__((target("avx512f"), always_inline)) inline __m512 channel(ByteMix const& x, int c, __m512 r, __m512 g, __m512 b) {
    float const* const m = x.m;
    __m512 const t = _mm512_add_ps(_mm512_mul_ps(r, _mm512_set1_ps(m[c])), _mm512_mul_ps(g, _mm512_set1_ps(m[4 + c])));
    __m512 const v = _mm512_add_ps(_mm512_add_ps(t, _mm512_mul_ps(b, _mm512_set1_ps(m[8 + c]))), _mm512_set1_ps(m[12 + c]));
    if (!x.tinted) return v;
    return _mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(x.keep)), _mm512_set1_ps(x.tint[c]));
}

}  // namespace

__attribute__((target("avx512f"))) int mixBytes(ByteMix const& mix, std::uint8_t const* in, std::uint8_t* out, int n) {
    if (!__builtin_cpu_supports("avx512f")) return 0;
    __m512i const low = _mm512_set1_epi32(0xff);
    int x = 0;
    // Sixteen pixels a register, each pixel's four bytes one 32-bit lane (alpha the lowest); each
    // channel's values through the curve by their bytes.
    for (; x + 16 <= n; x += 16, in += 64, out += 64) {
        __m512i const p = _mm512_loadu_si512(in);
        if (_mm512_cmpneq_epi32_mask(_mm512_and_si512(p, low), low) != 0) break;
        __m512 const r = _mm512_i32gather_ps(_mm512_and_si512(_mm512_srli_epi32(p, 8), low), mix.curve, 4);
        __m512 const g = _mm512_i32gather_ps(_mm512_and_si512(_mm512_srli_epi32(p, 16), low), mix.curve, 4);
        __m512 const b = _mm512_i32gather_ps(_mm512_srli_epi32(p, 24), mix.curve, 4);
        __m512i const o = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(narrowed(channel(mix, 0, r, g, b)), 8),
                                                          _mm512_slli_epi32(narrowed(channel(mix, 1, r, g, b)), 16)),
                                          _mm512_or_si512(_mm512_slli_epi32(narrowed(channel(mix, 2, r, g, b)), 24), low));
        // Aligned lines past the cache: the output is not read again while it is there.
        if (reinterpret_cast<std::uintptr_t>(out) % 64 == 0) _mm512_stream_si512(reinterpret_cast<__m512i*>(out), o);
        else _mm512_storeu_si512(out, o);
    }
    _mm_sfence();  // the streamed lines are seen by whoever reads the tile next
    return x;
}
#else
int mixBytes(ByteMix const&, std::uint8_t const*, std::uint8_t*, int) { return 0; }
#endif

}  // namespace fxx::op_colorCorrect
