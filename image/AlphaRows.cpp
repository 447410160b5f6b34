#include "image/AlphaRows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace fxx::alpharows {

namespace {

enum class Op { Premultiply, Straighten, StraightenPremultiply, Opacify };

// One pixel at a time: the floor, and the tails of the lane forms.
template <Op O>
void pixels(float const* in, float* out, int n) {
    for (int i = 0; i < n; ++i, in += 4, out += 4) {
        float p[4];
        std::memcpy(p, in, sizeof p);
        float const a = p[3];
        if constexpr (O == Op::Opacify) {
            p[3] = 1.0f;
        } else {
            if constexpr (O != Op::Premultiply) {
                if (!(a >= kLeastAlpha)) {
                    std::memset(out, 0, sizeof p);
                    continue;
                }
                for (int c = 0; c < 3; ++c) p[c] /= a;
            }
            if constexpr (O != Op::Straighten) {
                for (int c = 0; c < 3; ++c) p[c] *= a;
            }
        }
        std::memcpy(out, p, sizeof p);
    }
}

// Four pixels a register. Every lane takes the operations the one-pixel loop takes, in its order,
// so the results are the same to the bit; the alpha lanes are put back from the input.
template <Op O>
__attribute__((target("avx512f"))) void lanes16(float const* in, float* out, int n) {
    __mmask16 const alphaLanes = 0x8888;
    __m512 const least = _mm512_set1_ps(kLeastAlpha);
    __m512 const one = _mm512_set1_ps(1.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m512 const p = _mm512_loadu_ps(in + 4 * i);
        __m512 q;
        if constexpr (O == Op::Opacify) {
            q = _mm512_mask_mov_ps(p, alphaLanes, one);
        } else {
            __m512 const a = _mm512_shuffle_ps(p, p, 0xff);  // each pixel's alpha over its four lanes
            q = p;
            if constexpr (O != Op::Premultiply) q = _mm512_div_ps(q, a);
            if constexpr (O != Op::Straighten) q = _mm512_mul_ps(q, a);
            q = _mm512_mask_mov_ps(q, alphaLanes, p);
            if constexpr (O != Op::Premultiply) q = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a, least, _CMP_GE_OQ), q);
        }
        _mm512_storeu_ps(out + 4 * i, q);
    }
    pixels<O>(in + 4 * i, out + 4 * i, n - i);
}

// Two pixels a register.
template <Op O>
__attribute__((target("avx2"))) void lanes8(float const* in, float* out, int n) {
    __m256 const least = _mm256_set1_ps(kLeastAlpha);
    __m256 const one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        __m256 const p = _mm256_loadu_ps(in + 4 * i);
        __m256 q;
        if constexpr (O == Op::Opacify) {
            q = _mm256_blend_ps(p, one, 0x88);
        } else {
            __m256 const a = _mm256_permute_ps(p, 0xff);
            q = p;
            if constexpr (O != Op::Premultiply) q = _mm256_div_ps(q, a);
            if constexpr (O != Op::Straighten) q = _mm256_mul_ps(q, a);
            q = _mm256_blend_ps(q, p, 0x88);
            if constexpr (O != Op::Premultiply) q = _mm256_and_ps(q, _mm256_cmp_ps(a, least, _CMP_GE_OQ));
        }
        _mm256_storeu_ps(out + 4 * i, q);
    }
    pixels<O>(in + 4 * i, out + 4 * i, n - i);
}

template <Op O>
void row(float const* in, float* out, int n, Lanes lanes) {
    static int const widest = __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 4;
    int const width = lanes == Lanes::OnePixel ? 4 : lanes == Lanes::Avx2 ? std::min(widest, 8) : widest;
    if (width == 16)
        lanes16<O>(in, out, n);
    else if (width == 8)
        lanes8<O>(in, out, n);
    else
        pixels<O>(in, out, n);
}

}  // namespace

void premultiply(float const* in, float* out, int n, Lanes lanes) { row<Op::Premultiply>(in, out, n, lanes); }
void straighten(float const* in, float* out, int n, Lanes lanes) { row<Op::Straighten>(in, out, n, lanes); }
void straightenPremultiply(float const* in, float* out, int n, Lanes lanes) {
    row<Op::StraightenPremultiply>(in, out, n, lanes);
}
void opacify(float const* in, float* out, int n, Lanes lanes) { row<Op::Opacify>(in, out, n, lanes); }

}  // namespace fxx::alpharows
