// Black and White's matrix rows on AVX2 and AVX-512, built for them function by function (the
// attributes, not the file's flags), chosen at run time by blackAndWhite.cpp. Built without fused
// multiply-adds (AVX-512 has them): every product rounds before its sum, as in the one-pixel rule.
#include "effects/color/blackAndWhite_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
#else
int matrixPairs(Matrix const&, float const*, float*, int) { return 0; }
int matrixQuads(Matrix const&, float const*, float*, int) { return 0; }
#endif

}  // namespace fxx::op_blackAndWhite
