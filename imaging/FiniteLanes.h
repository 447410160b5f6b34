#pragma once
// Samples as the recursive filters read them: an infinity or a NaN reads as 0, as the transparent
// black outside a picture's data box does. A recursion carries whatever it reads along the whole
// rest of its line (and, through the other axis, the whole frame), so one bad pixel of a render
// would otherwise blank every value a blur gives.
#include <limits>

#include <immintrin.h>

namespace fxx::imaging {

inline __m128 finite(__m128 x) {
    __m128 const magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    return _mm_and_ps(x, _mm_cmplt_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::infinity())));
}

__attribute__((target("avx2"))) inline __m256 finite8(__m256 x) {
    __m256 const magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_and_ps(x, _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
}

}  // namespace fxx::imaging
