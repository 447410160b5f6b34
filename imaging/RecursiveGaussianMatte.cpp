// The matte-weighted recursive Gaussian (matteGaussian, RecursiveGaussian.h): each pixel's own
// coefficients from the matte, the lines filtered along x, then in strips along y (AVX2 where the
// processor has it). The plain filter is in RecursiveGaussian.cpp.
#include "imaging/RecursiveGaussian.h"
#include "imaging/FiniteLanes.h"

#include "core/Parallel.h"
#include "imaging/LineBuffer.h"
#include "imaging/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace fxx::imaging {
namespace {

// exp(x) for four floats (range reduction to |r| <= ln 2 / 2 and a degree-6 polynomial, within
// about one unit in the last place); results below the normal range flush to zero.
inline __m128 exp4(__m128 x) {
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-87.33f)), _mm_set1_ps(88.37f));
    __m128 fx = _mm_floor_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(0.693359375f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(-2.12194440e-4f)));
    __m128 z = _mm_mul_ps(x, x);
    __m128 y = _mm_set1_ps(1.9875691500e-4f);
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.3981999507e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(8.3334519073e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(4.1665795894e-2f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.6666665459e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(5.0000001201e-1f));
    y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, z), x), _mm_set1_ps(1.0f));
    __m128i n = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(fx), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(y, _mm_castsi128_ps(n));
}

// Per-pixel coefficient sets of a line segment, one float per pixel and quantity.
struct PixelCoefs {
    float* a0;
    float* a1;
    float* a2;
    float* a3;
    float* nb1;
    float* nb2;
    float* amount;  // sigma * clamp(matte): exactly 0 keeps the pixel

    static constexpr int kArrays = 7;
    PixelCoefs(float* memory, std::size_t stride)
        : a0(memory),
          a1(memory + stride),
          a2(memory + 2 * stride),
          a3(memory + 3 * stride),
          nb1(memory + 4 * stride),
          nb2(memory + 5 * stride),
          amount(memory + 6 * stride) {}
    // The forward pass's own two arrays (a0, a1) in `forward`, the five that the backward pass
    // reads as well in `backward`, each `stride` floats.
    static constexpr int kBackwardArrays = 5;
    PixelCoefs(float* forward, float* backward, std::size_t stride)
        : a0(forward),
          a1(forward + stride),
          a2(backward),
          a3(backward + stride),
          nb1(backward + 2 * stride),
          nb2(backward + 3 * stride),
          amount(backward + 4 * stride) {}
    // The sets from pixel i on.
    PixelCoefs from(int i) const {
        PixelCoefs c = *this;
        for (float** q : {&c.a0, &c.a1, &c.a2, &c.a3, &c.nb1, &c.nb2, &c.amount}) *q += i;
        return c;
    }
};

// Coefficients of `count` pixels (a multiple of 4 readable from `matte`, padded by the caller) for
// the blur amounts sigma * clamp(matte); amounts up to the float epsilon pass the pixel through.
void matteCoefficients(float const* matte, int count, float sigma, PixelCoefs const& c) {
    __m128 const s = _mm_set1_ps(sigma);
    __m128 const one = _mm_set1_ps(1.0f);
    __m128 const zero = _mm_setzero_ps();
    for (int i = 0; i < count; i += 4) {
        __m128 m = _mm_loadu_ps(matte + i);
        // clamp to [0, 1]; NaN reads as 0
        m = _mm_and_ps(_mm_min_ps(_mm_max_ps(m, zero), one), _mm_cmpord_ps(m, m));
        __m128 amount = _mm_mul_ps(s, m);
        __m128 blurs = _mm_cmpgt_ps(amount, _mm_set1_ps(1.1920929e-7f));
        __m128 alpha = _mm_div_ps(_mm_set1_ps(1.695f), _mm_blendv_ps(one, amount, blurs));
        __m128 e = exp4(_mm_sub_ps(zero, alpha));
        __m128 e2 = exp4(_mm_mul_ps(_mm_set1_ps(-2.0f), alpha));
        __m128 ome = _mm_sub_ps(one, e);
        __m128 k = _mm_div_ps(_mm_mul_ps(ome, ome),
                              _mm_sub_ps(_mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), alpha), e)), e2));
        __m128 ke = _mm_mul_ps(k, e);
        _mm_storeu_ps(c.a0 + i, _mm_blendv_ps(one, k, blurs));
        _mm_storeu_ps(c.a1 + i, _mm_and_ps(blurs, _mm_mul_ps(ke, _mm_sub_ps(alpha, one))));
        _mm_storeu_ps(c.a2 + i, _mm_and_ps(blurs, _mm_mul_ps(ke, _mm_add_ps(alpha, one))));
        _mm_storeu_ps(c.a3 + i, _mm_and_ps(blurs, _mm_sub_ps(zero, _mm_mul_ps(k, e2))));
        _mm_storeu_ps(c.nb1 + i, _mm_and_ps(blurs, _mm_mul_ps(_mm_set1_ps(2.0f), e)));
        _mm_storeu_ps(c.nb2 + i, _mm_and_ps(blurs, _mm_sub_ps(zero, e2)));
        _mm_storeu_ps(c.amount + i, amount);
    }
}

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
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 m = _mm256_loadu_ps(matte + i);
        m = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(m, zero), one), _mm256_cmp_ps(m, m, _CMP_ORD_Q));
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
        _mm256_storeu_ps(c.a0 + i, _mm256_blendv_ps(one, k, blurs));
        _mm256_storeu_ps(c.a1 + i, _mm256_and_ps(blurs, _mm256_mul_ps(ke, _mm256_sub_ps(alpha, one))));
        _mm256_storeu_ps(c.a2 + i, _mm256_and_ps(blurs, _mm256_mul_ps(ke, _mm256_add_ps(alpha, one))));
        _mm256_storeu_ps(c.a3 + i, _mm256_and_ps(blurs, _mm256_sub_ps(zero, _mm256_mul_ps(k, e2))));
        _mm256_storeu_ps(c.nb1 + i, _mm256_and_ps(blurs, _mm256_mul_ps(_mm256_set1_ps(2.0f), e)));
        _mm256_storeu_ps(c.nb2 + i, _mm256_and_ps(blurs, _mm256_sub_ps(zero, e2)));
        _mm256_storeu_ps(c.amount + i, amount);
    }
    if (i < count) {
        matteCoefficients(matte + i, count - i, sigma, c.from(i));
    }
}

// The boundary factors of one pixel's set: (a0 + a1) / (1 + b1 + b2) and (a2 + a3) / (1 + b1 + b2).
inline float boundaryForward(PixelCoefs const& c, int i) {
    return (c.a0[i] + c.a1[i]) / (1.0f - c.nb1[i] - c.nb2[i]);
}
inline float boundaryBackward(PixelCoefs const& c, int i) {
    return (c.a2[i] + c.a3[i]) / (1.0f - c.nb1[i] - c.nb2[i]);
}

inline __m128 clampFourth(__m128 v) {
    __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm_blend_ps(v, clamped, 8);
}

// One line of n four-float pixels with per-pixel coefficients; in and out may be the same memory.
void filterMatteLine(float const* in, float* out, float* fwd, int n, PixelCoefs const& c) {
    __m128 x0 = finite(_mm_loadu_ps(in));
    __m128 xp = x0;
    __m128 y1 = _mm_mul_ps(_mm_set1_ps(boundaryForward(c, 0)), x0);
    __m128 y2 = y1;
    for (int i = 0; i < n; ++i) {
        __m128 x = finite(_mm_loadu_ps(in + std::ptrdiff_t(i) * 4));
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a0[i]), x), _mm_mul_ps(_mm_set1_ps(c.a1[i]), xp));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb2[i]), y2));
        __m128 y = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb1[i]), y1));
        _mm_store_ps(fwd + std::ptrdiff_t(i) * 4, y);
        xp = x;
        y2 = y1;
        y1 = y;
    }
    __m128 xl = finite(_mm_loadu_ps(in + std::ptrdiff_t(n - 1) * 4));
    __m128 xa = xl, xb = xl;
    __m128 za = _mm_mul_ps(_mm_set1_ps(boundaryBackward(c, n - 1)), xl);
    __m128 zb = za;
    for (int j = n - 1; j >= 0; --j) {
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a2[j]), xa), _mm_mul_ps(_mm_set1_ps(c.a3[j]), xb));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb2[j]), zb));
        __m128 z = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb1[j]), za));
        __m128 xj = finite(_mm_loadu_ps(in + std::ptrdiff_t(j) * 4));
        __m128 r = c.amount[j] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(fwd + std::ptrdiff_t(j) * 4), z));
        _mm_storeu_ps(out + std::ptrdiff_t(j) * 4, r);
        xb = xa;
        xa = xj;
        zb = za;
        za = z;
    }
}

// filterMatteLine of two lines at once, their recursions interleaved so that one line's
// multiplies fill the other's waits; each line takes the same steps as alone.
void filterMatteLinePair(float const* const in[2], float* const out[2], float* const fwd[2], int n,
                         PixelCoefs const (&c)[2]) {
    __m128 xp[2], y1[2], y2[2];
    for (int k = 0; k < 2; ++k) {
        __m128 x0 = finite(_mm_loadu_ps(in[k]));
        xp[k] = x0;
        y1[k] = y2[k] = _mm_mul_ps(_mm_set1_ps(boundaryForward(c[k], 0)), x0);
    }
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            PixelCoefs const& q = c[k];
            __m128 x = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(i) * 4));
            __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(q.a0[i]), x), _mm_mul_ps(_mm_set1_ps(q.a1[i]), xp[k]));
            t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb2[i]), y2[k]));
            __m128 y = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb1[i]), y1[k]));
            _mm_store_ps(fwd[k] + std::ptrdiff_t(i) * 4, y);
            xp[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
        }
    }
    __m128 xa[2], xb[2], za[2], zb[2];
    for (int k = 0; k < 2; ++k) {
        __m128 xl = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(n - 1) * 4));
        xa[k] = xb[k] = xl;
        za[k] = zb[k] = _mm_mul_ps(_mm_set1_ps(boundaryBackward(c[k], n - 1)), xl);
    }
    for (int j = n - 1; j >= 0; --j) {
        for (int k = 0; k < 2; ++k) {
            PixelCoefs const& q = c[k];
            __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(q.a2[j]), xa[k]), _mm_mul_ps(_mm_set1_ps(q.a3[j]), xb[k]));
            t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb2[j]), zb[k]));
            __m128 z = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb1[j]), za[k]));
            __m128 xj = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(j) * 4));
            __m128 r = q.amount[j] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(fwd[k] + std::ptrdiff_t(j) * 4), z));
            _mm_storeu_ps(out[k] + std::ptrdiff_t(j) * 4, r);
            xb[k] = xa[k];
            xa[k] = xj;
            zb[k] = za[k];
            za[k] = z;
        }
    }
}

using CoefficientsFn = void (*)(float const*, int, float, PixelCoefs const&);

// The coefficients' routine: eight lanes where the processor has AVX2 unless told otherwise.
CoefficientsFn coefficientsFor(MatteLanes lanes) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2 && lanes == MatteLanes::Widest ? &matteCoefficientsAvx2 : &matteCoefficients;
}

// The matte-driven passes' bands: four to a thread unless the threads are limited, so that threads
// that finish first take the bands of one held up (a core shared with other work) rather than the
// whole pass waiting for it; rows and strips never depend on their band, so the bits stay the same.
int matteWorkers() {
    int const workers = parallelWorkers();
    return workers < 0 ? 4 * Parallel::hardwareThreads() - 1 : workers;
}

void matteHorizontal(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma,
                     MatteLanes lanes) {
    int const w = box.width();
    std::size_t const padded = (std::size_t(w) + 3) & ~std::size_t(3);
    CoefficientsFn const coefficients = coefficientsFor(lanes);
    bool const pairs = lanes == MatteLanes::Widest;
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int yb, int ye) {
            std::size_t const lineFloats = padded * (PixelCoefs::kArrays + 1) + std::size_t(w) * 4;
            FloatBuffer buffer(2 * lineFloats);
            PixelCoefs const coefs[2] = {PixelCoefs(buffer.get(), padded), PixelCoefs(buffer.get() + lineFloats, padded)};
            float* m[2];
            float* fwd[2];
            for (int k = 0; k < 2; ++k) {
                m[k] = buffer.get() + std::size_t(k) * lineFloats + padded * PixelCoefs::kArrays;
                fwd[k] = m[k] + padded;
            }
            auto coefficientsOf = [&](int k, int y) {
                std::memcpy(m[k], matte.row<float const>(box.x0, y), std::size_t(w) * 4);
                for (std::size_t i = std::size_t(w); i < padded; ++i) m[k][i] = 0.0f;
                coefficients(m[k], int(padded), sigma, coefs[k]);
            };
            int y = yb;
            if (pairs)
                for (; y + 2 <= ye; y += 2) {
                    coefficientsOf(0, y);
                    coefficientsOf(1, y + 1);
                    float const* const in[2] = {src.row<float const>(box.x0, y), src.row<float const>(box.x0, y + 1)};
                    float* const out[2] = {dst.row<float>(box.x0, y), dst.row<float>(box.x0, y + 1)};
                    filterMatteLinePair(in, out, fwd, w, coefs);
                }
            for (; y < ye; ++y) {
                coefficientsOf(0, y);
                filterMatteLine(src.row<float const>(box.x0, y), dst.row<float>(box.x0, y), fwd[0], w, coefs[0]);
            }
        },
        matteWorkers());
}

// Columns: a strip of pixels at a time, each pixel of a row with its own coefficients.
constexpr int kMatteStrip = 16;  // pixels
// The strip of the AVX2 columns: eight pixels, one vector of coefficients a row, and four pixel
// pairs whose recursions still hide each other's waits. A strip keeps its forward results and the
// sets its backward pass reads for every row of the column (for 2160 rows 276 KB and 346 KB), so
// that far less of it than of a 16-pixel strip's (553 KB and 967 KB, all seven sets) leaves a
// core's 512 KB L2 before the backward pass, which reads it from the last row up, comes back to it.
constexpr int kMatteStripAvx2 = 8;  // pixels

void matteVerticalFour(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma) {
    int const h = box.height();
    int const strips = (box.width() + kMatteStrip - 1) / kMatteStrip;
    Parallel::forEachBand(
        0, strips,
        [&](int sb, int se) {
            constexpr int P = kMatteStrip;
            FloatBuffer buffer(std::size_t(h) * P * 4 + P * (PixelCoefs::kArrays + 1) + P * 4);
            float* fwd = buffer.get();
            PixelCoefs coefs(fwd + std::size_t(h) * P * 4, P);
            float* m = coefs.amount + P;
            float* res = m + P;
            for (int s = sb; s < se; ++s) {
                int const x0 = box.x0 + s * P;
                int const count = std::min(P, box.x1 - x0);
                auto coefficientsOf = [&](int y) {
                    std::memcpy(m, matte.row<float const>(x0, y), std::size_t(count) * 4);
                    for (int i = count; i < P; ++i) m[i] = 0.0f;
                    matteCoefficients(m, (count + 3) & ~3, sigma, coefs);
                };
                __m128 xp[P], y1[P], y2[P];
                coefficientsOf(box.y0);
                float const* x = src.row<float const>(x0, box.y0);
                for (int p = 0; p < count; ++p) {
                    __m128 v = finite(_mm_loadu_ps(x + 4 * p));
                    xp[p] = v;
                    y1[p] = y2[p] = _mm_mul_ps(_mm_set1_ps(boundaryForward(coefs, p)), v);
                }
                for (int i = 0; i < h; ++i) {
                    if (i > 0) coefficientsOf(box.y0 + i);
                    x = src.row<float const>(x0, box.y0 + i);
                    float* yr = fwd + std::size_t(i) * P * 4;
                    for (int p = 0; p < count; ++p) {
                        __m128 xv = finite(_mm_loadu_ps(x + 4 * p));
                        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(coefs.a0[p]), xv),
                                              _mm_mul_ps(_mm_set1_ps(coefs.a1[p]), xp[p]));
                        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb2[p]), y2[p]));
                        __m128 yv = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb1[p]), y1[p]));
                        _mm_store_ps(yr + 4 * p, yv);
                        xp[p] = xv;
                        y2[p] = y1[p];
                        y1[p] = yv;
                    }
                }
                __m128* xa = xp;
                __m128* za = y1;
                __m128* zb = y2;
                __m128 xb[P];
                coefficientsOf(box.y1 - 1);
                x = src.row<float const>(x0, box.y1 - 1);
                for (int p = 0; p < count; ++p) {
                    __m128 v = finite(_mm_loadu_ps(x + 4 * p));
                    xa[p] = xb[p] = v;
                    za[p] = zb[p] = _mm_mul_ps(_mm_set1_ps(boundaryBackward(coefs, p)), v);
                }
                for (int j = h - 1; j >= 0; --j) {
                    if (j < h - 1) coefficientsOf(box.y0 + j);
                    x = src.row<float const>(x0, box.y0 + j);
                    float const* yr = fwd + std::size_t(j) * P * 4;
                    for (int p = 0; p < count; ++p) {
                        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(coefs.a2[p]), xa[p]),
                                              _mm_mul_ps(_mm_set1_ps(coefs.a3[p]), xb[p]));
                        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb2[p]), zb[p]));
                        __m128 z = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb1[p]), za[p]));
                        __m128 xj = finite(_mm_loadu_ps(x + 4 * p));
                        __m128 r = coefs.amount[p] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(yr + 4 * p), z));
                        _mm_store_ps(res + 4 * p, r);
                        xb[p] = xa[p];
                        xa[p] = xj;
                        zb[p] = za[p];
                        za[p] = z;
                    }
                    std::memcpy(dst.row<float>(x0, box.y0 + j), res, std::size_t(count) * 16);
                }
            }
        },
        parallelWorkers());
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
            if (i > 0) stripCoefficients(matte, x0, box.y0 + i, count, sigma, m, coefs);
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

void matteVerticalAvx2(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma) {
    int const strips = (box.width() + kMatteStripAvx2 - 1) / kMatteStripAvx2;
    Parallel::forEachBand(
        0, strips, [&](int sb, int se) { matteStripsAvx2(src, matte, dst, box, sigma, sb, se); }, matteWorkers());
}

void matteVertical(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma,
                   MatteLanes lanes) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && lanes == MatteLanes::Widest) return matteVerticalAvx2(src, matte, dst, box, sigma);
    matteVerticalFour(src, matte, dst, box, sigma);
}

}  // namespace

void matteGaussian(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigmaX,
                   float sigmaY, MatteLanes lanes) {
    if (box.empty()) return;
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    if (sigmaX == 0.0f && sigmaY == 0.0f) {
        copyPixels(src, dst, box);
        return;
    }
    bool const fourFloats = src.sample == Sample::F32 && dst.sample == Sample::F32 && src.channels == 4 &&
                            dst.channels == 4;
    bool const matteFloat = matte.sample == Sample::F32 && matte.channels == 1;
    if (!fourFloats || !matteFloat) return;
    if (sigmaX > 0.0f) matteHorizontal(src, matte, dst, box, sigmaX, lanes);
    if (sigmaY > 0.0f) matteVertical(sigmaX > 0.0f ? dst : src, matte, dst, box, sigmaY, lanes);
}

}  // namespace fxx::imaging
