// Black and White's matrix rows on AVX2 and AVX-512, built for them function by function (the
// attributes, not the file's flags), chosen at run time by blackAndWhite.cpp. Built without fused
// multiply-adds (AVX-512 has them): every product rounds before its sum, as in the one-pixel rule.
#include "effects/color/blackAndWhite_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "framework/ByteLanes.h"

// g++ 12's AVX-512 header gives the lanes an intrinsic leaves alone a self-initialised "undefined"
// value; inlined into these functions, whose target attribute turns the instructions on, it is
// reported as read uninitialised, though every lane read here is set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace fxx::op_blackAndWhite {

#if defined(__x86_64__)
__attribute__((target("avx2"))) int matrixPairs(Matrix const& m, float const* in, float* out, int n) {
    // Each column of the matrix in both pixels' lanes (its fourth value lands in alpha's lane,
    // which the blend leaves out).
    __m256 const c0 = _mm256_broadcast_ps(reinterpret_cast<__m128 const*>(m.m + 0));
    __m256 const c1 = _mm256_broadcast_ps(reinterpret_cast<__m128 const*>(m.m + 4));
    __m256 const c2 = _mm256_broadcast_ps(reinterpret_cast<__m128 const*>(m.m + 8));
    __m256 const c3 = _mm256_broadcast_ps(reinterpret_cast<__m128 const*>(m.m + 12));
    int x = 0;
    for (; x + 2 <= n; x += 2, in += 8, out += 8) {
        __m256 const v = _mm256_loadu_ps(in);
        __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_permute_ps(v, 0x00), c0), _mm256_mul_ps(_mm256_permute_ps(v, 0x55), c1));
        t = _mm256_add_ps(_mm256_add_ps(t, _mm256_mul_ps(_mm256_permute_ps(v, 0xAA), c2)), c3);
        _mm256_storeu_ps(out, _mm256_blend_ps(t, v, 0x88));
    }
    return x;
}

__attribute__((target("avx512f"))) int matrixQuads(Matrix const& m, float const* in, float* out, int n) {
    // Each column of the matrix in every pixel's lanes, as matrixPairs has them.
    __m512 const c0 = _mm512_broadcast_f32x4(_mm_loadu_ps(m.m + 0));
    __m512 const c1 = _mm512_broadcast_f32x4(_mm_loadu_ps(m.m + 4));
    __m512 const c2 = _mm512_broadcast_f32x4(_mm_loadu_ps(m.m + 8));
    __m512 const c3 = _mm512_broadcast_f32x4(_mm_loadu_ps(m.m + 12));
    int x = 0;
    for (; x + 4 <= n; x += 4, in += 16, out += 16) {
        __m512 const v = _mm512_loadu_ps(in);
        __m512 t = _mm512_add_ps(_mm512_mul_ps(_mm512_permute_ps(v, 0x00), c0), _mm512_mul_ps(_mm512_permute_ps(v, 0x55), c1));
        t = _mm512_add_ps(_mm512_add_ps(t, _mm512_mul_ps(_mm512_permute_ps(v, 0xAA), c2)), c3);
        _mm512_storeu_ps(out, _mm512_mask_blend_ps(__mmask16(0x8888), t, v));
    }
    return x;
}
namespace {
// A byte of each of sixteen pixels (in the low byte of its 32-bit lane) as its value / 255 to the
// bit, as the host widens it (a quotient and its remainder's correction).
__attribute__((target("avx512f"), always_inline)) inline __m512 widened(__m512i byte) {
    __m512 const x = _mm512_cvtepi32_ps(byte);
    __m512 const k255 = _mm512_set1_ps(255.0f), inverse = _mm512_set1_ps(1.0f / 255.0f);
    __m512 const q = _mm512_mul_ps(x, inverse);
    return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, k255, x), inverse, q);
}

// Sixteen values narrowed as the host narrows, each a byte in the low byte of its lane.
__attribute__((target("avx512f"), always_inline)) inline __m512i narrowed(__m512 v) {
    v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));  // max gives 0 for a NaN
    return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f)));
}

// One output channel of sixteen pixels: colorengine::xformMatrix's products and sums in its order.
__attribute__((target("avx512f"), always_inline)) inline __m512 channel(float const* m, int c, __m512 r, __m512 g, __m512 b) {
    __m512 const t = _mm512_add_ps(_mm512_mul_ps(r, _mm512_set1_ps(m[c])), _mm512_mul_ps(g, _mm512_set1_ps(m[4 + c])));
    return _mm512_add_ps(_mm512_add_ps(t, _mm512_mul_ps(b, _mm512_set1_ps(m[8 + c]))), _mm512_set1_ps(m[12 + c]));
}

// matrixBytes for a matrix whose rows are alike: one grey for the three channels.
__attribute__((target("avx512f"))) int greyBytes(float const* m, std::uint8_t const* in, std::uint8_t* out, int n) {
    __m512i const low = _mm512_set1_epi32(0xff);
    int x = 0;
    // Sixteen pixels a register, each pixel's four bytes one 32-bit lane (alpha the lowest).
    for (; x + 16 <= n; x += 16, in += 64, out += 64) {
        __m512i const p = _mm512_loadu_si512(in);
        if (_mm512_cmpneq_epi32_mask(_mm512_and_si512(p, low), low) != 0) break;
        __m512 const r = widened(_mm512_and_si512(_mm512_srli_epi32(p, 8), low));
        __m512 const g = widened(_mm512_and_si512(_mm512_srli_epi32(p, 16), low));
        __m512 const b = widened(_mm512_srli_epi32(p, 24));
        __m512i const v = narrowed(channel(m, 0, r, g, b));
        __m512i const o = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(v, 8), _mm512_slli_epi32(v, 16)),
                                          _mm512_or_si512(_mm512_slli_epi32(v, 24), low));
        // Aligned lines past the cache: the output is not read again while it is there.
        if (reinterpret_cast<std::uintptr_t>(out) % 64 == 0) _mm512_stream_si512(reinterpret_cast<__m512i*>(out), o);
        else _mm512_storeu_si512(out, o);
    }
    _mm_sfence();  // the streamed lines are seen by whoever reads the tile next
    return x;
}

// greyBytes eight pixels a register on AVX2: the same operations lane for lane.
__attribute__((target("avx2,fma"))) int greyBytes8(float const* m, std::uint8_t const* in, std::uint8_t* out, int n) {
    namespace bl = kit::bytelanes;
    __m256 const m0 = _mm256_set1_ps(m[0]), m4 = _mm256_set1_ps(m[4]), m8 = _mm256_set1_ps(m[8]), m12 = _mm256_set1_ps(m[12]);
    __m256i const low = _mm256_set1_epi32(0xff);
    int x = 0;
    for (; x + 8 <= n; x += 8, in += 32, out += 32) {
        __m256i const p = bl::load8(in);
        if (!bl::opaque8(p)) break;
        __m256 const r = bl::widened8(bl::byteOf8(p, 0)), g = bl::widened8(bl::byteOf8(p, 1)), b = bl::widened8(bl::byteOf8(p, 2));
        __m256 const t = _mm256_add_ps(_mm256_mul_ps(r, m0), _mm256_mul_ps(g, m4));
        __m256i const v = bl::narrowed8(_mm256_add_ps(_mm256_add_ps(t, _mm256_mul_ps(b, m8)), m12));
        __m256i const o = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(v, 8), _mm256_slli_epi32(v, 16)),
                                          _mm256_or_si256(_mm256_slli_epi32(v, 24), low));
        bl::store8(out, o);
    }
    _mm_sfence();  // the streamed lines are seen by whoever reads the tile next
    return x;
}
}  // namespace

int matrixBytes(Matrix const& m, std::uint8_t const* in, std::uint8_t* out, int n) {
    float const* const k = m.m;
    bool const grey = k[0] == k[1] && k[1] == k[2] && k[4] == k[5] && k[5] == k[6] && k[8] == k[9] && k[9] == k[10] &&
                      k[12] == k[13] && k[13] == k[14];
    if (!grey) return 0;
    static bool const sixteen = __builtin_cpu_supports("avx512f");
    if (sixteen) return greyBytes(k, in, out, n);
    return kit::bytelanes::avx2() ? greyBytes8(k, in, out, n) : 0;
}
#else
int matrixPairs(Matrix const&, float const*, float*, int) { return 0; }
int matrixQuads(Matrix const&, float const*, float*, int) { return 0; }
int matrixBytes(Matrix const&, std::uint8_t const*, std::uint8_t*, int) { return 0; }
#endif

}  // namespace fxx::op_blackAndWhite

#pragma GCC diagnostic pop
