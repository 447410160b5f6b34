/*
 * Runs a recursive Gaussian in two sweeps: a forward recursion whose outputs are stored per
 * element, then a backward recursion whose value is added to the stored one to give the result.
 * The row pass does this along pairs of lines, the column pass down a strip whose rows are fetched
 * and delivered through the strip's row accessor. Both start each sweep from the edge sample
 * scaled by a boundary factor, and both read element 0 and the last one unconditionally, so a
 * length of at least 1 is required.
 */
#include "imaging/RecursiveGaussianSteps.h"
#include "imaging/FiniteLanes.h"

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

namespace fxx::imaging::gaussian {

// The same filters eight lanes at a time where the processor has AVX2: a vector holds one element
// of each of two lines (the row pass) or two neighbouring elements (the column pass), every lane
// with its four-lane coefficients, so every lane takes the operations of the four-lane steps in
// their order (no multiply-add: the target has none) and the results are the same bits.
bool hasAvx2() {
    // The initialisation has to run before the query, which the comma guarantees; the static keeps
    // the answer, so the processor is asked once.
    static bool const has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

struct Coef8 {
    __m256 a0, a1, a2, a3, nb1, nb2, cp, cn;
};

#define FXX_GAUSSIAN_LANES __attribute__((target("avx2")))

// Lanes k and k + 4 get the same coefficient, so a set that differs per lane still fits both
// four-float halves.
FXX_GAUSSIAN_LANES inline __m256 both(__m128 v) { return _mm256_set_m128(v, v); }

FXX_GAUSSIAN_LANES inline Coef8 wide(Coef const& c) {
    return Coef8{both(c.a0), both(c.a1), both(c.a2), both(c.a3), both(c.nb1), both(c.nb2), both(c.cp), both(c.cn)};
}

// The feedback coefficients arrive negated, so all four products are added. The y2 term goes in
// before the y1 term; regrouping the sums would change the rounding and so the bits.
FXX_GAUSSIAN_LANES inline __m256 forwardStep8(Coef8 const& c, __m256 x, __m256 xp, __m256 y1, __m256 y2) {
    __m256 t = _mm256_add_ps(_mm256_mul_ps(c.a0, x), _mm256_mul_ps(c.a1, xp));
    t = _mm256_add_ps(t, _mm256_mul_ps(c.nb2, y2));
    return _mm256_add_ps(t, _mm256_mul_ps(c.nb1, y1));
}

// Uses only the samples and outputs one and two places further on. The current sample is left out
// because the forward sweep already counted it through a0.
FXX_GAUSSIAN_LANES inline __m256 backwardStep8(Coef8 const& c, __m256 xa, __m256 xb, __m256 za, __m256 zb) {
    __m256 t = _mm256_add_ps(_mm256_mul_ps(c.a2, xa), _mm256_mul_ps(c.a3, xb));
    t = _mm256_add_ps(t, _mm256_mul_ps(c.nb2, zb));
    return _mm256_add_ps(t, _mm256_mul_ps(c.nb1, za));
}

// Element i of lines 2p (low half) and 2p + 1 (high half).
FXX_GAUSSIAN_LANES inline __m256 pairAt(float const* const in[], int p, int i) {
    return finite8(_mm256_loadu2_m128(in[2 * p + 1] + std::ptrdiff_t(i) * 4, in[2 * p] + std::ptrdiff_t(i) * 4));
}

// Four lines (two vectors) keep two
// chains in flight, as filterLines<2> does, with half the instructions; a 4K row pass measured
// 18 against 46 ms of one core's time.
template <int P>
FXX_GAUSSIAN_LANES void filterLinePairs(float const* const in[], float* const out[], float* const y[], int n,
                                        Coef const& c4) {
    Coef8 const c = wide(c4);
    __m256 xp[P], y1[P], y2[P];
    for (int p = 0; p < P; ++p) {
        __m256 x0 = pairAt(in, p, 0);
        xp[p] = x0;
        y1[p] = y2[p] = _mm256_mul_ps(c.cp, x0);
    }
    for (int i = 0; i < n; ++i) {
        for (int p = 0; p < P; ++p) {
            __m256 x = pairAt(in, p, i);
            __m256 v = forwardStep8(c, x, xp[p], y1[p], y2[p]);
            _mm256_store_ps(y[p] + std::ptrdiff_t(i) * 8, v);
            xp[p] = x;
            y2[p] = y1[p];
            y1[p] = v;
        }
    }
    __m256 xa[P], xb[P], za[P], zb[P];
    for (int p = 0; p < P; ++p) {
        __m256 xl = pairAt(in, p, n - 1);
        xa[p] = xb[p] = xl;
        za[p] = zb[p] = _mm256_mul_ps(c.cn, xl);
    }
    for (int j = n - 1; j >= 0; --j) {
        for (int p = 0; p < P; ++p) {
            __m256 z = backwardStep8(c, xa[p], xb[p], za[p], zb[p]);
            // Read before the store below, so a line may be filtered in place: later steps need
            // this sample only from xa and xb.
            __m256 xj = pairAt(in, p, j);
            __m256 v = _mm256_add_ps(_mm256_load_ps(y[p] + std::ptrdiff_t(j) * 8), z);
            _mm256_storeu2_m128(out[2 * p + 1] + std::ptrdiff_t(j) * 4, out[2 * p] + std::ptrdiff_t(j) * 4, v);
            xb[p] = xa[p];
            xa[p] = xj;
            zb[p] = za[p];
            za[p] = z;
        }
    }
}

// Needs vectors <= Strip / 8, the size of the state arrays (8 for 64, 16 for 128). Rows in fwd
// stay Strip floats apart even when fewer vectors are used.
template <int Strip>
FXX_GAUSSIAN_LANES void columnStrip8(StripRows const& rows, float* fwd, float* res, int y0, int h, int vectors,
                                     Coef const& c4) {
    constexpr int V = Strip / 8;
    Coef8 const c = wide(c4);
    __m256 xp[V], y1[V], y2[V];
    float const* x = rows.load(y0);
    for (int v = 0; v < vectors; ++v) {
        __m256 x0 = finite8(_mm256_loadu_ps(x + 8 * v));
        xp[v] = x0;
        y1[v] = y2[v] = _mm256_mul_ps(c.cp, x0);
    }
    for (int i = 0; i < h; ++i) {
        rows.prefetch(y0 + i + kPrefetchRows);
        // The pointer may be the shared padding buffer, which the next load overwrites, so samples
        // needed later are carried in xp.
        x = rows.load(y0 + i);
        float* yr = fwd + std::size_t(i) * Strip;
        for (int v = 0; v < vectors; ++v) {
            __m256 xv = finite8(_mm256_loadu_ps(x + 8 * v));
            __m256 yv = forwardStep8(c, xv, xp[v], y1[v], y2[v]);
            _mm256_store_ps(yr + 8 * v, yv);
            xp[v] = xv;
            y2[v] = y1[v];
            y1[v] = yv;
        }
    }
    // The forward state is finished with, so three of its arrays are reused; only xb needs new
    // room.
    __m256 xb[V];
    __m256* xa = xp;
    __m256* za = y1;
    __m256* zb = y2;
    x = rows.load(y0 + h - 1);
    for (int v = 0; v < vectors; ++v) {
        __m256 xl = finite8(_mm256_loadu_ps(x + 8 * v));
        xa[v] = xb[v] = xl;
        za[v] = zb[v] = _mm256_mul_ps(c.cn, xl);
    }
    for (int j = h - 1; j >= 0; --j) {
        rows.prefetch(y0 + j - kPrefetchRows);
        x = rows.load(y0 + j);
        float const* yr = fwd + std::size_t(j) * Strip;
        // Null also for rows outside the kept range: they still advance the recursion, but their
        // results land in res and store drops them.
        float* const direct = rows.direct(y0 + j);
        float* const out = direct ? direct : res;
        // Streaming stores fault off a 32-byte boundary. One test serves the row, since each
        // vector starts 32 bytes after the last.
        bool const past = direct && rows.streams && (reinterpret_cast<std::uintptr_t>(direct) & 31) == 0;
        for (int v = 0; v < vectors; ++v) {
            __m256 z = backwardStep8(c, xa[v], xb[v], za[v], zb[v]);
            __m256 xj = finite8(_mm256_loadu_ps(x + 8 * v));
            __m256 const value = _mm256_add_ps(_mm256_load_ps(yr + 8 * v), z);
            if (past)
                _mm256_stream_ps(out + 8 * v, value);
            else
                _mm256_storeu_ps(out + 8 * v, value);
            xb[v] = xa[v];
            xa[v] = xj;
            zb[v] = za[v];
            za[v] = z;
        }
        if (!direct) rows.store(y0 + j);
        // Must follow the store, because the finisher is handed the row in dst.
        rows.finished(y0 + j);
    }
}

// The template bodies are visible only here, so other sources can link just these sizes; another
// one needs its own line.
template void filterLinePairs<2>(float const* const[], float* const[], float* const[], int, Coef const&);
template void columnStrip8<64>(StripRows const&, float*, float*, int, int, int, Coef const&);
template void columnStrip8<128>(StripRows const&, float*, float*, int, int, int, Coef const&);

}  // namespace fxx::imaging::gaussian
