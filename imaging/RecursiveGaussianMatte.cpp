// The matte-weighted recursive Gaussian (matteGaussian, RecursiveGaussian.h): each pixel's own
// coefficients from the matte, the lines filtered along x, then in strips along y (AVX2 where the
// processor has it, RecursiveGaussianMatte_avx2.cpp). The plain filter is in RecursiveGaussian.cpp.
#include "imaging/RecursiveGaussian.h"
#include "imaging/FiniteLanes.h"
#include "imaging/RecursiveGaussianMatteSteps.h"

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
    // The limits keep the exponent built below in the normal range. -87.33 gives n = -126 and a
    // biased exponent of 1, while 88.37 gives 127 and 254, the largest finite one. Widening either
    // would produce a wrong scale, and anything under -87.33 returns about 1.2e-38. The constant
    // is the second operand of max, so a NaN becomes -87.33.
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-87.33f)), _mm_set1_ps(88.37f));
    __m128 fx = _mm_floor_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f)));
    // ln 2 is subtracted in two parts. 0.693359375 has so few significant bits that its product
    // with fx is exact, and the second part then restores the rest of ln 2 (0.693359375 -
    // 0.000212194 = 0.693147181). A single multiply would lose low bits of the remainder.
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
    // Makes 2^n by putting n + 127 in the exponent bits; truncation is exact because fx is already
    // whole. For x = -1.695, fx is -2 and the remainder -0.3087, so the polynomial gives 0.7344
    // and the scale 0.25: 0.1836.
    __m128i n = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(fx), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(y, _mm_castsi128_ps(n));
}

}  // namespace

namespace matte {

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
        // For sigma 2 and matte 0.5 the amount is 1, alpha 1.695, e 0.1836, e2 0.0337 and k
        // 0.4195. That stores a0 = 0.4195, a1 = 0.0535, a2 = 0.2076, a3 = -0.0141, nb1 = 0.3672,
        // nb2 = -0.0337. The four a's add up to 0.6665, which equals 1 - nb1 - nb2, so the two
        // passes together have a gain of 1 and a flat area keeps its level.
        __m128 amount = _mm_mul_ps(s, m);
        __m128 blurs = _mm_cmpgt_ps(amount, _mm_set1_ps(1.1920929e-7f));
        // Lanes that do not blur divide by 1 instead of a zero or tiny amount, which keeps
        // infinities and NaNs out of the arithmetic; their results are masked off when stored.
        __m128 alpha = _mm_div_ps(_mm_set1_ps(1.695f), _mm_blendv_ps(one, amount, blurs));
        __m128 e = exp4(_mm_sub_ps(zero, alpha));
        // The eight-lane routine has to give the same bits, so the operations and their order
        // matter here: squaring e instead of this second exp4, or regrouping the sums, could
        // change the rounding.
        __m128 e2 = exp4(_mm_mul_ps(_mm_set1_ps(-2.0f), alpha));
        __m128 ome = _mm_sub_ps(one, e);
        __m128 k = _mm_div_ps(_mm_mul_ps(ome, ome),
                              _mm_sub_ps(_mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), alpha), e)), e2));
        __m128 ke = _mm_mul_ps(k, e);
        // Where the mask is clear a0 becomes 1 and all the others 0, so the forward pass returns
        // the pixel and the backward pass adds nothing. nb1 and nb2 hold the feedback with its
        // sign already turned, which lets the filter loops add every term.
        _mm_storeu_ps(c.a0 + i, _mm_blendv_ps(one, k, blurs));
        _mm_storeu_ps(c.a1 + i, _mm_and_ps(blurs, _mm_mul_ps(ke, _mm_sub_ps(alpha, one))));
        _mm_storeu_ps(c.a2 + i, _mm_and_ps(blurs, _mm_mul_ps(ke, _mm_add_ps(alpha, one))));
        _mm_storeu_ps(c.a3 + i, _mm_and_ps(blurs, _mm_sub_ps(zero, _mm_mul_ps(k, e2))));
        _mm_storeu_ps(c.nb1 + i, _mm_and_ps(blurs, _mm_mul_ps(_mm_set1_ps(2.0f), e)));
        _mm_storeu_ps(c.nb2 + i, _mm_and_ps(blurs, _mm_sub_ps(zero, e2)));
        // Stored unmasked, because the filters test it for exactly zero. An amount above zero but
        // within epsilon has the pass-through set yet still goes through the fourth-channel clamp;
        // only a true zero keeps the pixel's bits.
        _mm_storeu_ps(c.amount + i, amount);
    }
}

}  // namespace matte

namespace {

using matte::boundaryBackward;
using matte::boundaryForward;
using matte::kMatteStripAvx2;
using matte::matteCoefficients;
using matte::matteCoefficientsAvx2;
using matte::matteRowsAvx2;
using matte::matteStripsAvx2;
using matte::PixelCoefs;

// Mask 8 takes only the top lane from the clamped vector, so the three colour lanes may stay below
// 0 or above 1.
inline __m128 clampFourth(__m128 v) {
    __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm_blend_ps(v, clamped, 8);
}

// One line of n four-float pixels with per-pixel coefficients; in and out may be the same memory.
void filterMatteLine(float const* in, float* out, float* fwd, int n, PixelCoefs const& c) {
    // Both feedback terms start from the first pixel times its boundary factor, as if the line had
    // held that value before its start. n must be at least 1, since the first and last pixels are
    // read unconditionally. Every read of `in` goes through finite, in both passes: a NaN that
    // entered the recursion would be carried on to the pixels after it.
    __m128 x0 = finite(_mm_loadu_ps(in));
    __m128 xp = x0;
    __m128 y1 = _mm_mul_ps(_mm_set1_ps(boundaryForward(c, 0)), x0);
    __m128 y2 = y1;
    for (int i = 0; i < n; ++i) {
        __m128 x = finite(_mm_loadu_ps(in + std::ptrdiff_t(i) * 4));
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a0[i]), x), _mm_mul_ps(_mm_set1_ps(c.a1[i]), xp));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb2[i]), y2));
        // The term with y1 is added last because y1 is the value the previous step has just
        // produced; the other terms need not wait for it. filterMatteLines keeps the same order,
        // which its equal bits depend on.
        __m128 y = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb1[i]), y1));
        // An aligned store: fwd must lie on a 16-byte boundary, while in and out are accessed
        // unaligned.
        _mm_store_ps(fwd + std::ptrdiff_t(i) * 4, y);
        xp = x;
        y2 = y1;
        y1 = y;
    }
    __m128 xl = finite(_mm_loadu_ps(in + std::ptrdiff_t(n - 1) * 4));
    __m128 xa = xl, xb = xl;
    __m128 za = _mm_mul_ps(_mm_set1_ps(boundaryBackward(c, n - 1)), xl);
    __m128 zb = za;
    // The backward pass uses only the pixels after j, through xa and xb, so the pixel's own value
    // is counted once, by a0 in the forward pass.
    for (int j = n - 1; j >= 0; --j) {
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a2[j]), xa), _mm_mul_ps(_mm_set1_ps(c.a3[j]), xb));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb2[j]), zb));
        __m128 z = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb1[j]), za));
        // Read before out[j] is stored, and the later steps take it from xa and xb. This is what
        // lets in and out be the same memory.
        __m128 xj = finite(_mm_loadu_ps(in + std::ptrdiff_t(j) * 4));
        // A kept pixel still feeds its neighbours through xa and the stored history. With its
        // feedback at zero it also restarts the recursion, so two such pixels in a row stop any
        // blur from crossing them.
        __m128 r = c.amount[j] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(fwd + std::ptrdiff_t(j) * 4), z));
        _mm_storeu_ps(out + std::ptrdiff_t(j) * 4, r);
        xb = xa;
        xa = xj;
        zb = za;
        za = z;
    }
}

// filterMatteLine of L lines at once, their recursions interleaved so that one line's
// multiplies fill the others' waits; each line takes the same steps as alone.
template <int L>
void filterMatteLines(float const* const (&in)[L], float* const (&out)[L], float* const (&fwd)[L], int n,
                      PixelCoefs const (&c)[L]) {
    // Each line has its own state and coefficient set, and nothing passes between lines. The inner
    // loops handle the same pixel of every line before moving on, so all L lines must have the
    // same length n.
    __m128 xp[L], y1[L], y2[L];
    for (int k = 0; k < L; ++k) {
        __m128 x0 = finite(_mm_loadu_ps(in[k]));
        xp[k] = x0;
        y1[k] = y2[k] = _mm_mul_ps(_mm_set1_ps(boundaryForward(c[k], 0)), x0);
    }
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < L; ++k) {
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
    // The backward seeds come from `in`, so they must be read before the loop below starts storing
    // to `out`, which may be the same memory.
    __m128 xa[L], xb[L], za[L], zb[L];
    for (int k = 0; k < L; ++k) {
        __m128 xl = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(n - 1) * 4));
        xa[k] = xb[k] = xl;
        za[k] = zb[k] = _mm_mul_ps(_mm_set1_ps(boundaryBackward(c[k], n - 1)), xl);
    }
    for (int j = n - 1; j >= 0; --j) {
        for (int k = 0; k < L; ++k) {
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
    // Checked once, on the first call, and kept for later ones.
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2 && lanes == MatteLanes::Widest ? &matteCoefficientsAvx2 : &matteCoefficients;
}

// The matte-driven passes' bands: four to a thread unless the threads are limited, so that threads
// that finish first take the bands of one held up (a core shared with other work) rather than the
// whole pass waiting for it; rows and strips never depend on their band, so the bits stay the same.
int matteWorkers() {
    // A negative count from parallelWorkers means no limit, and 8 hardware threads then give 31. A
    // limit, zero included, is passed on unchanged.
    int const workers = parallelWorkers();
    return workers < 0 ? 4 * Parallel::hardwareThreads() - 1 : workers;
}

// The widest form filters four rows together where the processor has AVX2 (matteRowsAvx2), else
// two; their sets and forward results (4 x 168 KB for 3840 pixels) stay in a core's L2 between
// the passes.
void matteHorizontal(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma,
                     MatteLanes lanes) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    int const w = box.width();
    // Rounds the width up to a multiple of 4, as the coefficient routines require: 1917 becomes
    // 1920.
    std::size_t const padded = (std::size_t(w) + 3) & ~std::size_t(3);
    CoefficientsFn const coefficients = coefficientsFor(lanes);
    bool const together = lanes == MatteLanes::Widest;
    constexpr int L = matte::kMatteRowsAvx2;
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int yb, int ye) {
            // Each of the L line areas holds the coefficient arrays, then one padded matte row,
            // then w four-float forward results. The parts before the forward results are
            // multiples of 4 floats long, which keeps fwd as aligned as the area's start.
            std::size_t const lineFloats = padded * (PixelCoefs::kArrays + 1) + std::size_t(w) * 4;
            FloatBuffer buffer(L * lineFloats);
            auto setsOf = [&](int k) { return PixelCoefs(buffer.get() + std::size_t(k) * lineFloats, padded); };
            // The four sets are written out, so this list has to follow any change of
            // kMatteRowsAvx2.
            PixelCoefs const coefs[L] = {setsOf(0), setsOf(1), setsOf(2), setsOf(3)};
            float* m[L];
            float* fwd[L];
            for (int k = 0; k < L; ++k) {
                m[k] = buffer.get() + std::size_t(k) * lineFloats + padded * PixelCoefs::kArrays;
                fwd[k] = m[k] + padded;
            }
            auto coefficientsOf = [&](int k, int y) {
                // The matte row is copied so that its padding can be zeroed without reading past
                // the box. Zeros give pass-through sets, which the filters never use because they
                // stop at w.
                std::memcpy(m[k], matte.row<float const>(box.x0, y), std::size_t(w) * 4);
                for (std::size_t i = std::size_t(w); i < padded; ++i) m[k][i] = 0.0f;
                coefficients(m[k], int(padded), sigma, coefs[k]);
            };
            // Rows y to y + count of the source and destination.
            float const* in[L];
            float* out[L];
            auto rows = [&](int y, int count) {
                for (int k = 0; k < count; ++k) {
                    coefficientsOf(k, y + k);
                    in[k] = src.row<float const>(box.x0, y + k);
                    out[k] = dst.row<float>(box.x0, y + k);
                }
            };
            int y = yb;
            // Each loop takes up where the one before stopped. With AVX2 a band of 11 rows goes as
            // 4, 4, 2 and 1; without it the widest form takes pairs and a last single row, and
            // MatteLanes::Four takes single rows only.
            if (together && avx2)
                for (; y + L <= ye; y += L) {
                    rows(y, L);
                    matteRowsAvx2(in, out, fwd, w, coefs);
                }
            if (together)
                for (; y + 2 <= ye; y += 2) {
                    rows(y, 2);
                    // filterMatteLines takes references to arrays of exactly two, so the first two
                    // entries are copied out of the longer ones.
                    float const* const in2[2] = {in[0], in[1]};
                    float* const out2[2] = {out[0], out[1]};
                    float* const fwd2[2] = {fwd[0], fwd[1]};
                    PixelCoefs const coefs2[2] = {coefs[0], coefs[1]};
                    filterMatteLines<2>(in2, out2, fwd2, w, coefs2);
                }
            for (; y < ye; ++y) {
                rows(y, 1);
                filterMatteLine(in[0], out[0], fwd[0], w, coefs[0]);
            }
        },
        matteWorkers());
}

// Columns: a strip of pixels at a time, each pixel of a row with its own coefficients.
constexpr int kMatteStrip = 16;  // pixels
void matteVerticalFour(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma) {
    int const h = box.height();
    // Rounded up, so the last strip may be narrower: a width of 100 gives 7 strips, the last with
    // 4 pixels.
    int const strips = (box.width() + kMatteStrip - 1) / kMatteStrip;
    Parallel::forEachBand(
        0, strips,
        [&](int sb, int se) {
            constexpr int P = kMatteStrip;
            // Room for the forward results of a whole strip (h rows of 16 pixels), one row of
            // coefficients, one matte row and one result row. The band reuses it for each of its
            // strips.
            FloatBuffer buffer(std::size_t(h) * P * 4 + P * (PixelCoefs::kArrays + 1) + P * 4);
            float* fwd = buffer.get();
            PixelCoefs coefs(fwd + std::size_t(h) * P * 4, P);
            // Holds only while `amount` is the last of the arrays in PixelCoefs; otherwise the
            // matte row would overwrite coefficients.
            float* m = coefs.amount + P;
            float* res = m + P;
            for (int s = sb; s < se; ++s) {
                int const x0 = box.x0 + s * P;
                int const count = std::min(P, box.x1 - x0);
                auto coefficientsOf = [&](int y) {
                    std::memcpy(m, matte.row<float const>(x0, y), std::size_t(count) * 4);
                    for (int i = count; i < P; ++i) m[i] = 0.0f;
                    // Only whole groups of four are computed: 6 pixels need 8 lanes, the last two
                    // from the zeros above.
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
                    // coefs holds a single row's set, so it is recomputed for each row in both
                    // directions. The first row's set is still there from the seeding.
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
                // The forward state is finished, so its arrays serve the backward pass under new
                // names; the loop below sets all of them again before use.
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
                        // The source row is read before the memcpy below overwrites it, and rows
                        // above j are still untouched. In-place filtering depends on this, as
                        // matteGaussian passes dst as the source after a horizontal pass.
                        __m128 xj = finite(_mm_loadu_ps(x + 4 * p));
                        __m128 r = coefs.amount[p] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(yr + 4 * p), z));
                        _mm_store_ps(res + 4 * p, r);
                        xb[p] = xa[p];
                        xa[p] = xj;
                        zb[p] = za[p];
                        za[p] = z;
                    }
                    // Copies 16 bytes for each of the count pixels, so a narrow last strip writes
                    // nothing to the right of the box.
                    std::memcpy(dst.row<float>(x0, box.y0 + j), res, std::size_t(count) * 16);
                }
            }
        },
        parallelWorkers());
}

void matteVerticalAvx2(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma) {
    // Strips are numbered from the box's left edge and cover separate columns, so bands can run at
    // the same time without sharing destination pixels.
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

// Both passes read the matte, the second after dst has been written, so the matte must not share
// memory with dst.
void matteGaussian(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigmaX,
                   float sigmaY, MatteLanes lanes) {
    if (box.empty()) return;
    // Written as a negated comparison so that NaN as well as negative sigmas become 0, meaning no
    // pass along that axis.
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    // This comes before the format check, so planes of other formats are still handed to
    // copyPixels when there is nothing to blur; with a sigma above 0 they are left untouched.
    if (sigmaX == 0.0f && sigmaY == 0.0f) {
        copyPixels(src, dst, box);
        return;
    }
    bool const fourFloats = src.sample == Sample::F32 && dst.sample == Sample::F32 && src.channels == 4 &&
                            dst.channels == 4;
    bool const matteFloat = matte.sample == Sample::F32 && matte.channels == 1;
    if (!fourFloats || !matteFloat) return;
    if (sigmaX > 0.0f) matteHorizontal(src, matte, dst, box, sigmaX, lanes);
    // The vertical pass continues from the horizontal result when there is one. Reading src here
    // in every case would discard the first pass, unless src and dst were the same memory.
    if (sigmaY > 0.0f) matteVertical(sigmaX > 0.0f ? dst : src, matte, dst, box, sigmaY, lanes);
}

}  // namespace fxx::imaging
