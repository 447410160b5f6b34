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

__attribute__((target("avx512f"))) int mixSixteens(ByteMix const& mix, std::uint8_t const* in, std::uint8_t* out, int n) {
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

// The same eight pixels a register where the processor has AVX2 only: each lane the operations
// above (max gives 0 for a NaN here too, the products round before their sums), so the same bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i narrowedEight(__m256 v) {
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2"), always_inline)) inline __m256 channelEight(ByteMix const& x, int c, __m256 r, __m256 g, __m256 b) {
    float const* const m = x.m;
    __m256 const t = _mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(m[c])), _mm256_mul_ps(g, _mm256_set1_ps(m[4 + c])));
    __m256 const v = _mm256_add_ps(_mm256_add_ps(t, _mm256_mul_ps(b, _mm256_set1_ps(m[8 + c]))), _mm256_set1_ps(m[12 + c]));
    if (!x.tinted) return v;
    return _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(x.keep)), _mm256_set1_ps(x.tint[c]));
}

__attribute__((target("avx2"))) int mixEights(ByteMix const& mix, std::uint8_t const* in, std::uint8_t* out, int n) {
    __m256i const low = _mm256_set1_epi32(0xff);
    int x = 0;
    for (; x + 8 <= n; x += 8, in += 32, out += 32) {
        __m256i const p = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(in));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(p, low), low)) != -1) break;
        __m256 const r = _mm256_i32gather_ps(mix.curve, _mm256_and_si256(_mm256_srli_epi32(p, 8), low), 4);
        __m256 const g = _mm256_i32gather_ps(mix.curve, _mm256_and_si256(_mm256_srli_epi32(p, 16), low), 4);
        __m256 const b = _mm256_i32gather_ps(mix.curve, _mm256_srli_epi32(p, 24), 4);
        __m256i const o =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(narrowedEight(channelEight(mix, 0, r, g, b)), 8),
                                            _mm256_slli_epi32(narrowedEight(channelEight(mix, 1, r, g, b)), 16)),
                            _mm256_or_si256(_mm256_slli_epi32(narrowedEight(channelEight(mix, 2, r, g, b)), 24), low));
        if (reinterpret_cast<std::uintptr_t>(out) % 32 == 0) _mm256_stream_si256(reinterpret_cast<__m256i*>(out), o);
        else _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), o);
    }
    _mm_sfence();
    return x;
}

}  // namespace

bool mixLanes() {
    static bool const has = __builtin_cpu_supports("avx512f") || __builtin_cpu_supports("avx2");
    return has;
}

int mixBytes(ByteMix const& mix, std::uint8_t const* in, std::uint8_t* out, int n) {
    static bool const sixteen = __builtin_cpu_supports("avx512f");
    static bool const eight = __builtin_cpu_supports("avx2");
    return sixteen ? mixSixteens(mix, in, out, n) : eight ? mixEights(mix, in, out, n) : 0;
}
#else
bool mixLanes() { return false; }
int mixBytes(ByteMix const&, std::uint8_t const*, std::uint8_t*, int) { return 0; }
#endif

}  // namespace fxx::op_colorCorrect
