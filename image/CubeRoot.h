#pragma once
// Cube roots of positive normal floats, one at a time or several at a time in the lanes of a GCC
// vector of floats (an SSE register, an AVX one), every form taking the same steps and so giving
// the same bits: a first guess from the exponent's bits, then two Halley steps (within a few units
// in the last place). The kernels that must agree with the host (ops/matte/kernels/lchKeyer.cl)
// take the same steps.
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <type_traits>

namespace fxx::cuberoot {

using F4 = __m128;

// The bits of t divided by three (in float, which is close enough for a first guess) plus the
// bias that brings the exponent back.
inline constexpr std::int32_t kBias = 709958130;

// Vectors travel by reference: their calling convention differs between instruction sets.
template <class T>
[[gnu::always_inline]] inline void guess(T const& t, T& y) {
    if constexpr (std::is_same_v<T, float>) {
        y = std::bit_cast<float>(std::int32_t(float(std::bit_cast<std::int32_t>(t)) * (1.0f / 3.0f)) + kBias);
    } else {
        using I = decltype(t < t);  // the integer vector of the same lanes
        T const third = __builtin_convertvector((I)t, T) * (1.0f / 3.0f);
        y = (T)(__builtin_convertvector(third, I) + kBias);
    }
}

// y = t^(1/3) for t > 0 (positive normal values).
template <class T>
[[gnu::always_inline]] inline void of(T const& t, T& y) {
    guess(t, y);
    for (int i = 0; i < 2; ++i) {
        T const y3 = y * y * y;
        y = y * (y3 + 2.0f * t) / (2.0f * y3 + t);
    }
}

// The scalar form.
inline float of(float t) {
    float y;
    of(t, y);
    return y;
}

}  // namespace fxx::cuberoot
