#pragma once
// The smear's turned tiles (Smear.cpp): under a step that turns rows (turnedOf), the columns of
// eight whose taps lie in one stretch of the edge rule side by side in memory, and the rest through
// the edge rule's eight lanes, every sum fused as fusedValue and addFused take it. Included by
// Smear.cpp alone, after SmearCells.h.
#include "imaging/Smear.h"
#include <immintrin.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/SmearCells.h"
#include "imaging/SmearSampling.h"

namespace fxx {
namespace {

// A row of turnedColumnOf: its tap weights and offsets.
struct TurnedRow {
    __m256 w00, w10, w01, w11;
    __m256i o;
};

template <bool Back>
__attribute__((target("avx2"))) inline TurnedRow turnedRow(__m256 ym4, __m256 ym5, __m256 xm0, __m256 xm1,
                                                           __m256 m8, __m256 m12, __m256 m9, __m256 m13,
                                                           __m256i base, __m256i row) {
    __m256 const sx = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(xm0, ym4), m8), m12);
    __m256 const sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(xm1, ym5), m9), m13);
    __m256 const flx = _mm256_floor_ps(sx), fly = _mm256_floor_ps(sy);
    __m256 const ax = _mm256_sub_ps(sx, flx), ay = _mm256_sub_ps(sy, fly);
    __m256i const i = _mm256_cvttps_epi32(flx), j = _mm256_cvttps_epi32(fly);
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
    __m256i const rows = _mm256_add_epi32(base, _mm256_mullo_epi32(j, row));
    __m256i const columns = _mm256_slli_epi32(i, 4);
    return TurnedRow{_mm256_mul_ps(bx, by), _mm256_mul_ps(ax, by), _mm256_mul_ps(bx, ay), _mm256_mul_ps(ax, ay),
                     Back ? _mm256_sub_epi32(rows, columns) : _mm256_add_epi32(rows, columns)};
}

// A row's weights as neighbourPairs regroups them (the even pixels' top and bottom pairs of
// weights, and the odd pixels'), and its pixels' offsets, laid out in memory for the row's taps.
struct TurnedWeights {
    __m256 tope, topo, bottome, bottomo;
    alignas(32) std::int32_t off[8];
};

// A pair of a row's pixels (2L and 2L + 1), their taps read as neighbourPair reads them, their
// values and sums as fusedValue and addFused take them: each half of a row's load holds one column's
// tap, so one product and one FMA give each pixel its two columns' pairs (w00 p00 + w01 p01 in one
// half, w10 p10 + w11 p11 in the other; swapped when mirrored, Back), and one exchange of halves and
// an addition the value. One: a run of one sample whose factor f is held in a register (read through
// the step, it is loaded again after every pair's store: the store through __m256 may alias it).
template <int L, bool Back, bool One>
FXX_SMEAR_FUSED __attribute__((always_inline)) inline void turnedPair(unsigned char const* data, TurnedWeights const& w,
                                                                      std::ptrdiff_t dy, __m256 f, Step const* steps,
                                                                      int count, float* a) {
    constexpr int kPick = L * 0x55;
    constexpr std::ptrdiff_t kLead = Back ? -16 : 0;  // the row's first tap in memory
    unsigned char const* const p = data + w.off[L] + kLead;
    unsigned char const* const q = data + w.off[L + 4] + kLead;
    auto at = [](unsigned char const* u, std::ptrdiff_t d) { return reinterpret_cast<float const*>(u + d); };
    __m256 const xe = _mm256_mul_ps(_mm256_permute_ps(w.tope, kPick), _mm256_loadu_ps(at(p, 0)));
    __m256 const xo = _mm256_mul_ps(_mm256_permute_ps(w.topo, kPick), _mm256_loadu_ps(at(q, 0)));
    __m256 const ye = _mm256_fmadd_ps(_mm256_permute_ps(w.bottome, kPick), _mm256_loadu_ps(at(p, dy)), xe);
    __m256 const yo = _mm256_fmadd_ps(_mm256_permute_ps(w.bottomo, kPick), _mm256_loadu_ps(at(q, dy)), xo);
    __m256 const r = _mm256_add_ps(_mm256_permute2f128_ps(ye, yo, 0x20), _mm256_permute2f128_ps(ye, yo, 0x31));
    if constexpr (One)
        _mm256_store_ps(a, _mm256_fmadd_ps(r, f, _mm256_load_ps(a)));
    else
        addFused(a, r, steps, count);
}

// The rows of one column of eight pixels (eight wide, the tile's height) under an affine step that
// turns rows (m1 nonzero: a spin, a turned zoom), its taps in one stretch of the edge rule whose
// columns lie side by side in memory (dx = 16, or -16 mirrored, Back): every row finds the
// positions, weights and taps sampleEightCells finds for it, lane for lane and operation by
// operation, with what depends only on the column and the step (x m0, x m1, the broadcast
// constants) taken once. i dx is i shifted by four places (negated when mirrored), the same 32-bit
// product. Under a turn the lanes of a row read eight different source rows, so each pixel's taps
// are read as neighbourPair reads them and summed by turnedPair. Every row's weights and offsets
// are found first, into memory, and the taps read after: the rows' arithmetic then overlaps freely, and the loop over
// the taps has nothing but the offsets' loads before its own (with the weights and offsets found
// a row ahead inside one loop, that chain and the row's arithmetic held back the taps of the next).
template <bool Back, bool One>
FXX_SMEAR_FUSED void turnedColumnOf(Source const& s, Step const* st, int count, Box const& t, int k,
                                    Cells const& cells, float* acc) {
    float const* m = st->m.m;
    __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(t.x0 + k)), _mm256_loadu_ps(kEvenOdd));
    __m256 const xm0 = _mm256_mul_ps(fx, _mm256_set1_ps(m[0])), xm1 = _mm256_mul_ps(fx, _mm256_set1_ps(m[1]));
    __m256 const m8 = _mm256_set1_ps(m[8]), m12 = _mm256_set1_ps(m[12]);
    __m256 const m9 = _mm256_set1_ps(m[9]), m13 = _mm256_set1_ps(m[13]);
    __m256i const base = _mm256_set1_epi32(cells.base), row = _mm256_set1_epi32(cells.row);
    std::ptrdiff_t const dy = cells.row;
    int const stride = strideOf(t), height = t.height();
    TurnedWeights rows[kTileRows];
    // The rows' numbers in lanes, each one more than the last: exact within 2^24 of 0, where
    // float(t.y0 + r) is the same float (beyond it, found row by row); y m4 and y m5 as products in
    // lanes, the same as the broadcast scalar products, without the broadcasts.
    bool const counted = t.y0 > -(1 << 24) && t.y1 < (1 << 24);
    __m256 const m4 = _mm256_set1_ps(m[4]), m5 = _mm256_set1_ps(m[5]), one = _mm256_set1_ps(1.0f);
    __m256 y = _mm256_set1_ps(float(t.y0));
    for (int r = 0; r < height; ++r, y = _mm256_add_ps(y, one)) {
        __m256 const fy = counted ? y : _mm256_set1_ps(float(t.y0 + r));
        TurnedRow const w =
            turnedRow<Back>(_mm256_mul_ps(fy, m4), _mm256_mul_ps(fy, m5), xm0, xm1, m8, m12, m9, m13, base, row);
        // The weights regrouped as neighbourPairs regroups them.
        __m256 const lead0 = Back ? w.w10 : w.w00, lead1 = Back ? w.w11 : w.w01;
        __m256 const trail0 = Back ? w.w00 : w.w10, trail1 = Back ? w.w01 : w.w11;
        rows[r].tope = _mm256_permute2f128_ps(lead0, trail0, 0x20);
        rows[r].topo = _mm256_permute2f128_ps(lead0, trail0, 0x31);
        rows[r].bottome = _mm256_permute2f128_ps(lead1, trail1, 0x20);
        rows[r].bottomo = _mm256_permute2f128_ps(lead1, trail1, 0x31);
        _mm256_store_si256(reinterpret_cast<__m256i*>(rows[r].off), w.o);
    }
    // An empty statement that may change the rows: the offsets are read back from memory, one load
    // each (taken out of a register instead, each costs an extraction and a widening).
    asm("" : "+m"(rows));
    unsigned char const* const data = s.data;
    float* a = acc + 4 * k;
    __m256 const f = _mm256_load_ps(st->factor);
    for (int r = 0; r < height; ++r, a += stride) {
        turnedPair<0, Back, One>(data, rows[r], dy, f, st, count, a);
        turnedPair<1, Back, One>(data, rows[r], dy, f, st, count, a + 8);
        turnedPair<2, Back, One>(data, rows[r], dy, f, st, count, a + 16);
        turnedPair<3, Back, One>(data, rows[r], dy, f, st, count, a + 24);
    }
}

template <bool Back>
FXX_SMEAR_FUSED inline void turnedColumn(Source const& s, Step const* st, int count, Box const& t, int k,
                                         Cells const& cells, float* acc) {
    if (count == 1)
        turnedColumnOf<Back, true>(s, st, count, t, k, cells, acc);
    else
        turnedColumnOf<Back, false>(s, st, count, t, k, cells, acc);
}

// The columns of a tile from `done` on under a step that turns (turnedOf), row by row through the
// edge rule's eight lanes with their sums fused; a row's last pixels (fewer than eight) are taken as
// eight too, their sums copied to a block of eight and back: every lane's value is its own pixel's
// whatever its neighbours, so they need no form of their own.
template <SmearEdgeMode M>
FXX_SMEAR_FUSED void turnedColumnsFrom(Source const& s, Step const* st, int count, Box const& t, int done,
                                       float* acc, Lanes const& lanes) {
    int const n = t.width(), stride = strideOf(t);
    for (int r = 0; r < t.height(); ++r) {
        float const fy = float(t.y0 + r);
        float* a = acc + r * stride;
        int k = done;
        for (; k + 8 <= n; k += 8)
            sampleEightAvx2<M, false, true>(s, st, count, float(t.x0 + k), fy, a + 4 * k, lanes);
        if (k < n) {
            alignas(32) float last[32] = {};
            std::memcpy(last, a + 4 * k, sizeof(float) * 4 * std::size_t(n - k));
            sampleEightAvx2<M, false, true>(s, st, count, float(t.x0 + k), fy, last, lanes);
            std::memcpy(a + 4 * k, last, sizeof(float) * 4 * std::size_t(n - k));
        }
    }
}

// One run of samples that turns (turnedOf) over one tile: where the tile's taps lie in one stretch
// of the edge rule whose columns lie side by side in memory, each row's pair of taps in one load
// (turnedColumn); the rest through the edge rule's eight lanes.
template <SmearEdgeMode M>
FXX_SMEAR_FUSED void turnedTile(Source const& s, Step const* st, int count, Box const& t, float* acc,
                                Lanes const& lanes) {
    int const eights = t.width() / 8 * 8;
    int k = 0;
    Cells cells;
    if (lanes.offsets32 && eights > 0 && tileCells<M>(s, *st, t, cells)) {
        if (cells.column == 16)
            for (; k < eights; k += 8) turnedColumn<false>(s, st, count, t, k, cells, acc);
        if (cells.column == -16)
            for (; k < eights; k += 8) turnedColumn<true>(s, st, count, t, k, cells, acc);
    }
    if (k < t.width()) turnedColumnsFrom<M>(s, st, count, t, k, acc, lanes);
}

}  // namespace
}  // namespace fxx
