#include "imaging/RecursiveGaussianMatteSteps.h"
#include "imaging/FiniteLanes.h"
#include "imaging/LineBuffer.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace fxx::imaging::matte {

// matteCoefficients eight pixels at a time where the processor has AVX2: the same operations in
// the same order on each lane (no multiply-add is fused), so the same bits; a count that is a
// multiple of 4 but not of 8 ends with the four-lane form.
__attribute__((target("avx2"))) inline __m256 exp8(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.33f)), _mm256_set1_ps(88.37f));
    __m256 fx = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _mm256_set1_ps(0.5f)));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(0.693359375f)));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(-2.12194440e-4f)));
    __m256 z = _mm256_mul_ps(x, x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, z), x), _mm256_set1_ps(1.0f));
    __m256i n = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(n));
}

__attribute__((target("avx2"))) void matteCoefficientsAvx2(float const* matte, int count, float sigma,
                                                            PixelCoefs const& c) {
    __m256 const s = _mm256_set1_ps(sigma);
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const zero = _mm256_setzero_ps();
    // A run of pixels of one matte value (the held and the fully blurred areas of a spot, a
    // constant matte) takes the sets of the eight pixels before it: the same lanes, the same bits.
    __m256i last = _mm256_set1_epi32(-1);  // no clamped matte value has these bits
    __m256 sets[7] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 m = _mm256_loadu_ps(matte + i);
        m = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(m, zero), one), _mm256_cmp_ps(m, m, _CMP_ORD_Q));
        __m256i const bits = _mm256_castps_si256(m);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(bits, last)) == -1) {
            float* const out[7] = {c.a0, c.a1, c.a2, c.a3, c.nb1, c.nb2, c.amount};
            for (int q = 0; q < 7; ++q) _mm256_storeu_ps(out[q] + i, sets[q]);
            continue;
        }
        last = bits;
        __m256 amount = _mm256_mul_ps(s, m);
        __m256 blurs = _mm256_cmp_ps(amount, _mm256_set1_ps(1.1920929e-7f), _CMP_GT_OQ);
        __m256 alpha = _mm256_div_ps(_mm256_set1_ps(1.695f), _mm256_blendv_ps(one, amount, blurs));
        __m256 e = exp8(_mm256_sub_ps(zero, alpha));
        __m256 e2 = exp8(_mm256_mul_ps(_mm256_set1_ps(-2.0f), alpha));
        __m256 ome = _mm256_sub_ps(one, e);
        __m256 k = _mm256_div_ps(
            _mm256_mul_ps(ome, ome),
            _mm256_sub_ps(_mm256_add_ps(one, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), alpha), e)), e2));
        __m256 ke = _mm256_mul_ps(k, e);
        sets[0] = _mm256_blendv_ps(one, k, blurs);
        sets[1] = _mm256_and_ps(blurs, _mm256_mul_ps(ke, _mm256_sub_ps(alpha, one)));
        sets[2] = _mm256_and_ps(blurs, _mm256_mul_ps(ke, _mm256_add_ps(alpha, one)));
        sets[3] = _mm256_and_ps(blurs, _mm256_sub_ps(zero, _mm256_mul_ps(k, e2)));
        sets[4] = _mm256_and_ps(blurs, _mm256_mul_ps(_mm256_set1_ps(2.0f), e));
        sets[5] = _mm256_and_ps(blurs, _mm256_sub_ps(zero, e2));
        sets[6] = amount;
        float* const out[7] = {c.a0, c.a1, c.a2, c.a3, c.nb1, c.nb2, c.amount};
        for (int q = 0; q < 7; ++q) _mm256_storeu_ps(out[q] + i, sets[q]);
    }
    if (i < count) {
        matteCoefficients(matte + i, count - i, sigma, c.from(i));
    }
}

// matteVerticalFour with two pixels of a row to a vector where the processor has AVX2: each
// lane takes the steps it takes there (each pixel its own coefficients, the same order of sums),
// so the same bits in half the vector operations.
__attribute__((target("avx2"))) inline __m256 pairOf(float const* a, int p) {
    __m128 const two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<double const*>(a + p)));
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(two), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}
// Pixels p and p + 1 of a row (p + 1 only when it is one of the strip's `count`; zeros otherwise).
__attribute__((target("avx2"))) inline __m256 loadPair(float const* x, int p, int count) {
    if (p + 1 < count) return finite8(_mm256_loadu_ps(x + 4 * p));
    return _mm256_insertf128_ps(_mm256_setzero_ps(), finite(_mm_loadu_ps(x + 4 * p)), 0);
}
__attribute__((target("avx2"))) inline __m256 clampFourths(__m256 v) {
    __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_blend_ps(v, clamped, 0x88);
}

// The coefficients of a strip's row y (count pixels from x0, padded with zeros to the strip).
__attribute__((target("avx2"))) inline void stripCoefficients(Plane const& matte, int x0, int y, int count,
                                                               float sigma, float* m, PixelCoefs const& coefs) {
    std::memcpy(m, matte.row<float const>(x0, y), std::size_t(count) * 4);
    for (int i = count; i < kMatteStripAvx2; ++i) m[i] = 0.0f;
    matteCoefficientsAvx2(m, (count + 3) & ~3, sigma, coefs);
}

// Whether a strip's floats have the same bits.
__attribute__((target("avx2"))) static inline bool sameBits(float const* a, float const* b) {
    for (int i = 0; i < kMatteStripAvx2; i += 8) {
        __m256i const x = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(a + i));
        __m256i const y = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(b + i));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(x, y)) != -1) return false;
    }
    return true;
}

// Asks for the strip's pixels (and matte values) of row y ahead of their use, when y is in the
// box: a strip's rows lie a picture row apart, farther than the processor's own prefetch follows.
constexpr int kAheadRows = 16;
inline void prefetchRow(Plane const& src, Plane const* matte, Rect const& box, int x0, int y) {
    if (y < box.y0 || y >= box.y1) return;
    char const* p = reinterpret_cast<char const*>(src.row<float const>(x0, y));
    for (int line = 0; line < kMatteStripAvx2 * 16; line += 64) _mm_prefetch(p + line, _MM_HINT_T0);
    if (matte) _mm_prefetch(reinterpret_cast<char const*>(matte->row<float const>(x0, y)), _MM_HINT_T0);
}

// Strips sb to se of the box. Each row's coefficient sets are made once, on the way down; the five
// that the way back up reads are kept for it, a0 and a1 only for the row.
__attribute__((target("avx2"))) void matteStripsAvx2(Plane const& src, Plane const& matte, Plane const& dst,
                                                      Rect const& box, float sigma, int sb, int se) {
    int const h = box.height();
    constexpr int P = kMatteStripAvx2, Q = P / 2;
    constexpr std::size_t kRowSets = std::size_t(P) * PixelCoefs::kBackwardArrays;
    FloatBuffer buffer(std::size_t(h) * P * 4 + std::size_t(h) * kRowSets + 2 * P + P + P * 4);
    float* fwd = buffer.get();
    float* kept = fwd + std::size_t(h) * P * 4;
    float* forwardSets = kept + std::size_t(h) * kRowSets;
    float* m = forwardSets + 2 * P;
    float* res = m + P;
    for (int s = sb; s < se; ++s) {
        int const x0 = box.x0 + s * P;
        int const count = std::min(P, box.x1 - x0);
        int const pairs = (count + 1) / 2;
        __m256 xp[Q], y1[Q], y2[Q];
        PixelCoefs coefs(forwardSets, kept, P);
        stripCoefficients(matte, x0, box.y0, count, sigma, m, coefs);
        float const* x = src.row<float const>(x0, box.y0);
        for (int q = 0; q < pairs; ++q) {
            __m256 v = loadPair(x, 2 * q, count);
            float const f[2] = {boundaryForward(coefs, 2 * q), boundaryForward(coefs, 2 * q + 1)};
            xp[q] = v;
            y1[q] = y2[q] = _mm256_mul_ps(pairOf(f, 0), v);
        }
        for (int i = 0; i < h; ++i) {
            coefs = PixelCoefs(forwardSets, kept + std::size_t(i) * kRowSets, P);
            prefetchRow(src, &matte, box, x0, box.y0 + i + kAheadRows);
            // A row whose matte values are those of the row above (bit for bit) has its sets.
            if (i > 0) {
                float const* const row = matte.row<float const>(x0, box.y0 + i);
                if (count == P && sameBits(row, m)) {
                    for (std::size_t k = 0; k < kRowSets; k += 8)
                        _mm256_store_ps(coefs.a2 + k, _mm256_load_ps(coefs.a2 - kRowSets + k));
                } else {
                    stripCoefficients(matte, x0, box.y0 + i, count, sigma, m, coefs);
                }
            }
            x = src.row<float const>(x0, box.y0 + i);
            float* yr = fwd + std::size_t(i) * P * 4;
            for (int q = 0; q < pairs; ++q) {
                __m256 xv = loadPair(x, 2 * q, count);
                __m256 t = _mm256_add_ps(_mm256_mul_ps(pairOf(coefs.a0, 2 * q), xv),
                                         _mm256_mul_ps(pairOf(coefs.a1, 2 * q), xp[q]));
                t = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb2, 2 * q), y2[q]));
                __m256 yv = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb1, 2 * q), y1[q]));
                _mm256_store_ps(yr + 8 * q, yv);
                xp[q] = xv;
                y2[q] = y1[q];
                y1[q] = yv;
            }
        }
        __m256* xa = xp;
        __m256* za = y1;
        __m256* zb = y2;
        __m256 xb[Q];
        coefs = PixelCoefs(forwardSets, kept + std::size_t(h - 1) * kRowSets, P);
        x = src.row<float const>(x0, box.y1 - 1);
        for (int q = 0; q < pairs; ++q) {
            __m256 v = loadPair(x, 2 * q, count);
            float const b[2] = {boundaryBackward(coefs, 2 * q), boundaryBackward(coefs, 2 * q + 1)};
            xa[q] = xb[q] = v;
            za[q] = zb[q] = _mm256_mul_ps(pairOf(b, 0), v);
        }
        for (int j = h - 1; j >= 0; --j) {
            coefs = PixelCoefs(forwardSets, kept + std::size_t(j) * kRowSets, P);
            prefetchRow(src, nullptr, box, x0, box.y0 + j - kAheadRows);
            x = src.row<float const>(x0, box.y0 + j);
            float const* yr = fwd + std::size_t(j) * P * 4;
            // A whole strip's row goes straight to its place (each pair after its own pixels were
            // read, so in place too); a narrower one through `res`, to write only its pixels.
            bool const whole = count == P;
            float* const out = whole ? dst.row<float>(x0, box.y0 + j) : res;
            for (int q = 0; q < pairs; ++q) {
                __m256 t = _mm256_add_ps(_mm256_mul_ps(pairOf(coefs.a2, 2 * q), xa[q]),
                                         _mm256_mul_ps(pairOf(coefs.a3, 2 * q), xb[q]));
                t = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb2, 2 * q), zb[q]));
                __m256 z = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb1, 2 * q), za[q]));
                __m256 xj = loadPair(x, 2 * q, count);
                __m256 keep = _mm256_cmp_ps(pairOf(coefs.amount, 2 * q), _mm256_setzero_ps(), _CMP_EQ_OQ);
                __m256 r = _mm256_blendv_ps(clampFourths(_mm256_add_ps(_mm256_load_ps(yr + 8 * q), z)), xj, keep);
                _mm256_storeu_ps(out + 8 * q, r);
                xb[q] = xa[q];
                xa[q] = xj;
                zb[q] = za[q];
                za[q] = z;
            }
            if (!whole) std::memcpy(dst.row<float>(x0, box.y0 + j), res, std::size_t(count) * 16);
        }
    }
}

// The rows' recursions of the widest form, kMatteRowsAvx2 lines at once with a pixel to a
// four-lane vector, as the four-lane form takes them (the same products and sums in the same
// order, a zero amount keeping the pixel), so the same bits. Enough lines run together that each
// one's multiplies fill the others' waits, and the lines' states stay in registers.
__attribute__((target("avx2"))) static inline __m128 clampFourthLane(__m128 v) {
    __m128 const clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm_blend_ps(v, clamped, 8);
}

__attribute__((target("avx2"))) void matteRowsAvx2(float const* const (&in)[kMatteRowsAvx2],
                                                    float* const (&out)[kMatteRowsAvx2],
                                                    float* const (&fwd)[kMatteRowsAvx2], int n,
                                                    PixelCoefs const (&c)[kMatteRowsAvx2]) {
    constexpr int L = kMatteRowsAvx2;
    __m128 xp[L], y1[L], y2[L];
#pragma GCC unroll 8
    for (int k = 0; k < L; ++k) {
        __m128 const x0 = finite(_mm_loadu_ps(in[k]));
        xp[k] = x0;
        y1[k] = y2[k] = _mm_mul_ps(_mm_set1_ps(boundaryForward(c[k], 0)), x0);
    }
    for (int i = 0; i < n; ++i) {
        std::ptrdiff_t const o = std::ptrdiff_t(i) * 4;
#pragma GCC unroll 8
        for (int k = 0; k < L; ++k) {
            PixelCoefs const& q = c[k];
            __m128 const x = finite(_mm_loadu_ps(in[k] + o));
            __m128 t = _mm_add_ps(_mm_mul_ps(_mm_broadcast_ss(q.a0 + i), x), _mm_mul_ps(_mm_broadcast_ss(q.a1 + i), xp[k]));
            t = _mm_add_ps(t, _mm_mul_ps(_mm_broadcast_ss(q.nb2 + i), y2[k]));
            __m128 const y = _mm_add_ps(t, _mm_mul_ps(_mm_broadcast_ss(q.nb1 + i), y1[k]));
            _mm_store_ps(fwd[k] + o, y);
            xp[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
        }
    }
    __m128 xa[L], xb[L], za[L], zb[L];
#pragma GCC unroll 8
    for (int k = 0; k < L; ++k) {
        __m128 const xl = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(n - 1) * 4));
        xa[k] = xb[k] = xl;
        za[k] = zb[k] = _mm_mul_ps(_mm_set1_ps(boundaryBackward(c[k], n - 1)), xl);
    }
    for (int j = n - 1; j >= 0; --j) {
        std::ptrdiff_t const o = std::ptrdiff_t(j) * 4;
#pragma GCC unroll 8
        for (int k = 0; k < L; ++k) {
            PixelCoefs const& q = c[k];
            __m128 t = _mm_add_ps(_mm_mul_ps(_mm_broadcast_ss(q.a2 + j), xa[k]), _mm_mul_ps(_mm_broadcast_ss(q.a3 + j), xb[k]));
            t = _mm_add_ps(t, _mm_mul_ps(_mm_broadcast_ss(q.nb2 + j), zb[k]));
            __m128 const z = _mm_add_ps(t, _mm_mul_ps(_mm_broadcast_ss(q.nb1 + j), za[k]));
            __m128 const xj = finite(_mm_loadu_ps(in[k] + o));
            __m128 const keep = _mm_cmpeq_ps(_mm_broadcast_ss(q.amount + j), _mm_setzero_ps());
            __m128 const r = _mm_blendv_ps(clampFourthLane(_mm_add_ps(_mm_load_ps(fwd[k] + o), z)), xj, keep);
            _mm_storeu_ps(out[k] + o, r);
            xb[k] = xa[k];
            xa[k] = xj;
            zb[k] = za[k];
            za[k] = z;
        }
    }
}

}  // namespace fxx::imaging::matte
