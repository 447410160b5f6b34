#pragma once
// Four-lane forms of the resampling kernels (imaging/ResampleKernels.h) for the AVX2 paths that
// weigh the taps of several pixels at once. Each lane makes the kernel's own operations in double,
// in its order and without fused multiply-adds, so a lane's weight is the kernel's to the bit.
#include <immintrin.h>

// GCC would fuse a lane's products and sums into multiply-adds, which the one-value kernels do not
// take; Clang fuses only within one source expression, which the intrinsics' calls never form.
#if defined(__clang__)
#define FXX_KERNEL_LANES __attribute__((target("avx2"), always_inline))
#else
#define FXX_KERNEL_LANES __attribute__((target("avx2"), optimize("fp-contract=off"), always_inline))
#endif

namespace fxx::resample {

// catromKernel of four distances: each branch's polynomial, the branch each lane takes, held to
// [0, 1]. Zero below -2, from 2 on and for NaN, as the kernel's comparisons give.
FXX_KERNEL_LANES inline __m256d catromLanes(__m256d x) {
    __m256d const half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    __m256d const two = _mm256_set1_pd(2.0), five = _mm256_set1_pd(5.0), eight = _mm256_set1_pd(8.0);
    __m256d const four = _mm256_set1_pd(4.0), three = _mm256_set1_pd(3.0), minusThree = _mm256_set1_pd(-3.0);
    __m256d const xx = _mm256_mul_pd(x, x);
    // x < -1: 0.5 (((5 + x) x + 8) x + 4); x < 0: 0.5 (x x (-3 x - 5) + 2); x < 1: 0.5 (x x (3 x - 5) + 2);
    // x < 2: 0.5 (((5 - x) x - 8) x + 4); else 0.
    __m256d const a = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(five, x), x), eight), x), four));
    __m256d const b = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(minusThree, x), five)), two));
    __m256d const c = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(three, x), five)), two));
    __m256d const e = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(five, x), x), eight), x), four));
    __m256d v = zero;
    v = _mm256_blendv_pd(v, e, _mm256_cmp_pd(x, two, _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, c, _mm256_cmp_pd(x, one, _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, b, _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, a, _mm256_cmp_pd(x, _mm256_set1_pd(-1.0), _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(x, _mm256_set1_pd(-2.0), _CMP_LT_OQ));
    // clamp01: above 1 reads 1, below 0 reads 0.
    v = _mm256_blendv_pd(v, one, _mm256_cmp_pd(v, one, _CMP_GT_OQ));
    return _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
}

}  // namespace fxx::resample
