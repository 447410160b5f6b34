/*
 * Filters a strip of image columns with a recursive filter in two passes, sixteen floats per
 * vector. The first pass walks down the rows and keeps its results in fwd; the second walks up,
 * adds its own result to the kept one and writes the sum. Both carry their history from row to
 * row, so the rows must be taken in order. Callers need a true hasAvx512() before entering
 * columnStrip16, whose instructions fault on other processors.
 */
#include "imaging/RecursiveGaussianSteps.h"

#include <cstddef>
#include <limits>

#include <immintrin.h>

namespace fxx::imaging::gaussian {

// The column strips sixteen lanes at a time where the processor has AVX-512: every lane takes the
// four-lane steps' operations in their order, a product and a sum never fused into one
// multiply-add (this file is built with -ffp-contract=off), so the bits are those of the four and
// eight lanes. A row of a strip is then half the instructions, for the same memory.
bool hasAvx512() {
    static bool const has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
    return has;
}

#define FXX_GAUSSIAN_LANES16 __attribute__((target("avx512f")))

namespace {

struct Coef16 {
    __m512 a0, a1, a2, a3, nb1, nb2, cp, cn;
};

// All sixteen mask bits are set, so the zero operand never shows and v's four floats repeat four
// times.
FXX_GAUSSIAN_LANES16 inline __m512 all(__m128 v) { return _mm512_mask_broadcast_f32x4(_mm512_setzero_ps(), __mmask16(0xFFFF), v); }

FXX_GAUSSIAN_LANES16 inline Coef16 wide(Coef const& c) {
    return Coef16{all(c.a0), all(c.a1), all(c.a2), all(c.a3), all(c.nb1), all(c.nb2), all(c.cp), all(c.cn)};
}

// NaN and infinite lanes become 0: the ordered compare is false for NaN, and infinity is not below
// itself. Left in, such a value would stay in the recursion's history and spoil later rows of its
// column.
FXX_GAUSSIAN_LANES16 inline __m512 finite16(__m512 x) {
    __m512 const magnitude = _mm512_abs_ps(x);
    __mmask16 const ok = _mm512_cmp_ps_mask(magnitude, _mm512_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ);
    return _mm512_maskz_mov_ps(ok, x);
}

FXX_GAUSSIAN_LANES16 inline __m512 forwardStep16(Coef16 const& c, __m512 x, __m512 xp, __m512 y1, __m512 y2) {
    __m512 t = _mm512_add_ps(_mm512_mul_ps(c.a0, x), _mm512_mul_ps(c.a1, xp));
    t = _mm512_add_ps(t, _mm512_mul_ps(c.nb2, y2));
    return _mm512_add_ps(t, _mm512_mul_ps(c.nb1, y1));
}

FXX_GAUSSIAN_LANES16 inline __m512 backwardStep16(Coef16 const& c, __m512 xa, __m512 xb, __m512 za, __m512 zb) {
    __m512 t = _mm512_add_ps(_mm512_mul_ps(c.a2, xa), _mm512_mul_ps(c.a3, xb));
    t = _mm512_add_ps(t, _mm512_mul_ps(c.nb2, zb));
    return _mm512_add_ps(t, _mm512_mul_ps(c.nb1, za));
}

}  // namespace

template <int Strip>
FXX_GAUSSIAN_LANES16 void columnStrip16(StripRows const& rows, float* fwd, float* res, int y0, int h, int vectors,
                                        Coef const& c4) {
    // A Strip of 64 gives 4 vectors and 128 gives 8; the argument vectors may be smaller but not
    // larger, since it indexes these arrays.
    constexpr int V = Strip / 16;
    Coef16 const c = wide(c4);
    __m512 xp[V], y1[V], y2[V];
    float const* x = rows.load(y0);
    for (int v = 0; v < vectors; ++v) {
        __m512 x0 = finite16(_mm512_loadu_ps(x + 16 * v));
        xp[v] = x0;
        y1[v] = y2[v] = _mm512_mul_ps(c.cp, x0);
    }
    for (int i = 0; i < h; ++i) {
        rows.prefetch(y0 + i + kPrefetchRows);
        x = rows.load(y0 + i);
        // Rows of fwd lie Strip floats apart however few vectors are in use; the aligned stores
        // need fwd on a 64-byte boundary.
        float* yr = fwd + std::size_t(i) * Strip;
        for (int v = 0; v < vectors; ++v) {
            __m512 xv = finite16(_mm512_loadu_ps(x + 16 * v));
            __m512 yv = forwardStep16(c, xv, xp[v], y1[v], y2[v]);
            _mm512_store_ps(yr + 16 * v, yv);
            xp[v] = xv;
            y2[v] = y1[v];
            y1[v] = yv;
        }
    }
    __m512 xb[V];
    __m512* xa = xp;
    __m512* za = y1;
    __m512* zb = y2;
    x = rows.load(y0 + h - 1);
    for (int v = 0; v < vectors; ++v) {
        __m512 xl = finite16(_mm512_loadu_ps(x + 16 * v));
        xa[v] = xb[v] = xl;
        za[v] = zb[v] = _mm512_mul_ps(c.cn, xl);
    }
    for (int j = h - 1; j >= 0; --j) {
        rows.prefetch(y0 + j - kPrefetchRows);
        x = rows.load(y0 + j);
        float const* yr = fwd + std::size_t(j) * Strip;
        float* const direct = rows.direct(y0 + j);
        float* const out = direct ? direct : res;
        for (int v = 0; v < vectors; ++v) {
            // Row j's z depends only on inputs and results from below it, so xj enters the history
            // afterwards. It is loaded before the store, so out may be the row x points to.
            __m512 z = backwardStep16(c, xa[v], xb[v], za[v], zb[v]);
            __m512 xj = finite16(_mm512_loadu_ps(x + 16 * v));
            _mm512_storeu_ps(out + 16 * v, _mm512_add_ps(_mm512_load_ps(yr + 16 * v), z));
            xb[v] = xa[v];
            xa[v] = xj;
            zb[v] = za[v];
            za[v] = z;
        }
        if (!direct) rows.store(y0 + j);
        rows.finished(y0 + j);
    }
}

template void columnStrip16<64>(StripRows const&, float*, float*, int, int, int, Coef const&);
template void columnStrip16<128>(StripRows const&, float*, float*, int, int, int, Coef const&);

}  // namespace fxx::imaging::gaussian
