#include "imaging/DomainTransformLanes.h"

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include <immintrin.h>

#include "imaging/DomainTransformLines.h"

namespace fxx::imaging::dt {

bool linesInLanes() {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

namespace {

FXX_DT_LANES inline __m256 orMask(__m256i m) { return _mm256_castsi256_ps(m); }

// For the lanes of a move (`moved`), now at `position`: the distance and sample of the position
// after it, where there is one (position < last, the line's last), into dAhead and sAhead; the
// other lanes keep theirs. Where every lane is at one position (lines whose distances step
// alike: a flat stretch across neighbouring rows or columns), those lie side by side and one load
// each takes them; elsewhere they are gathered lane by lane.
FXX_DT_LANES inline __attribute__((always_inline)) void aheadOf(float const* in, float const* d, __m256i position,
                                                                __m256 moved, __m256i last, __m256& dAhead,
                                                                __m256& sAhead) {
    __m256i const first = _mm256_permutevar8x32_epi32(position, _mm256_setzero_si256());
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(position, first)) == -1) {
        int const p = _mm256_cvtsi256_si32(position);
        if (p < _mm256_cvtsi256_si32(last)) {
            std::size_t const at = std::size_t(p + 1) * kLines;
            dAhead = _mm256_blendv_ps(dAhead, _mm256_loadu_ps(d + at), moved);
            sAhead = _mm256_blendv_ps(sAhead, _mm256_loadu_ps(in + at), moved);
        }
        return;
    }
    __m256 const inside = _mm256_and_ps(moved, orMask(_mm256_cmpgt_epi32(last, position)));
    __m256i const index = _mm256_add_epi32(_mm256_slli_epi32(position, 3),
                                           _mm256_setr_epi32(kLines, kLines + 1, kLines + 2, kLines + 3, kLines + 4,
                                                             kLines + 5, kLines + 6, kLines + 7));
    dAhead = _mm256_mask_i32gather_ps(dAhead, d, index, inside, 4);
    sAhead = _mm256_mask_i32gather_ps(sAhead, in, index, inside, 4);
}

}  // namespace

FXX_DT_LANES void filterLines(float const* in, float const* d, float* out, int n, float r) {
    __m256 const radius = _mm256_set1_ps(r), zero = _mm256_setzero_ps();
    __m256i const size = _mm256_set1_epi32(n), last = _mm256_set1_epi32(n - 1);
    __m256 sum = zero;
    // The window of each lane holds its positions left .. next - 1. Each end keeps its position's
    // distance and sample (dLeft, sLeft; dNext, sNext: next's are stale, and unread, once next
    // reaches n) and the next position's as well (the "ahead" ones): a move takes the ahead pair
    // at once and asks for the one after, so the test of the next move waits on no gather; the
    // gathers run while the other end and the next positions are worked.
    __m256i left = _mm256_setzero_si256(), next = left;
    __m256 const d0 = _mm256_loadu_ps(d), s0 = _mm256_loadu_ps(in);
    __m256 const d1 = n > 1 ? _mm256_loadu_ps(d + kLines) : zero, s1 = n > 1 ? _mm256_loadu_ps(in + kLines) : zero;
    __m256 dLeft = d0, sLeft = s0, dLeftAhead = d1, sLeftAhead = s1;
    __m256 dNext = d0, sNext = s0, dNextAhead = d1, sNextAhead = s1;
    for (int i = 0; i < n; ++i) {
        __m256 const here = _mm256_loadu_ps(d + std::size_t(i) * kLines);
        // No lane's left end passes its own position: there here - dLeft is 0, not above r > 0.
        for (;;) {
            __m256 const m = _mm256_cmp_ps(_mm256_sub_ps(here, dLeft), radius, _CMP_GT_OQ);
            if (_mm256_testz_ps(m, m)) break;
            sum = _mm256_blendv_ps(sum, _mm256_sub_ps(sum, sLeft), m);
            left = _mm256_sub_epi32(left, _mm256_castps_si256(m));
            dLeft = _mm256_blendv_ps(dLeft, dLeftAhead, m);
            sLeft = _mm256_blendv_ps(sLeft, sLeftAhead, m);
            aheadOf(in, d, left, m, last, dLeftAhead, sLeftAhead);
        }
        for (;;) {
            __m256 const m = _mm256_and_ps(orMask(_mm256_cmpgt_epi32(size, next)),
                                           _mm256_cmp_ps(_mm256_sub_ps(dNext, here), radius, _CMP_LT_OQ));
            if (_mm256_testz_ps(m, m)) break;
            sum = _mm256_blendv_ps(sum, _mm256_add_ps(sum, sNext), m);
            next = _mm256_sub_epi32(next, _mm256_castps_si256(m));
            dNext = _mm256_blendv_ps(dNext, dNextAhead, m);
            sNext = _mm256_blendv_ps(sNext, sNextAhead, m);
            aheadOf(in, d, next, m, last, dNextAhead, sNextAhead);
        }
        // A window's count is its ends' difference.
        _mm256_storeu_ps(out + std::size_t(i) * kLines,
                         _mm256_div_ps(sum, _mm256_cvtepi32_ps(_mm256_sub_epi32(next, left))));
    }
}

namespace {

// Eight rows of eight floats transposed in registers.
FXX_DT_LANES inline void transpose8(__m256 (&r)[8]) {
    __m256 t[8], s[8];
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
    }
#pragma GCC unroll 2
    for (int k = 0; k < 8; k += 4) {
        s[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        s[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        s[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        s[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x31);
    }
}

}  // namespace

FXX_DT_LANES void rowsToLanes(float const* const (&rows)[kLines], int n, float* lines) {
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(rows[k] + x);
        transpose8(r);
        for (int k = 0; k < 8; ++k) _mm256_storeu_ps(lines + std::size_t(x + k) * kLines, r[k]);
    }
    for (; x < n; ++x)
        for (int k = 0; k < kLines; ++k) lines[std::size_t(x) * kLines + k] = rows[k][x];
}

FXX_DT_LANES void lanesToRows(float const* lines, int n, float* const (&rows)[kLines]) {
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(lines + std::size_t(x + k) * kLines);
        transpose8(r);
        for (int k = 0; k < 8; ++k) _mm256_storeu_ps(rows[k] + x, r[k]);
    }
    for (; x < n; ++x)
        for (int k = 0; k < kLines; ++k) rows[k][x] = lines[std::size_t(x) * kLines + k];
}

FXX_DT_LANES void horizontalLanes(float const* const (&g)[kLines], int n, float ratio, float* const (&rows)[kLines],
                                  float* lanes) {
    __m256 const one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(ratio);
    __m256 const magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 l = _mm256_setzero_ps(), previous = _mm256_setzero_ps();
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256 c[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) c[k] = _mm256_loadu_ps(g[k] + x);
        transpose8(c);  // c[p]: the eight rows' guide at x + p
        int p = 0;
        if (x == 0) previous = c[0], c[0] = l, p = 1;  // position 0 is 0
#pragma GCC unroll 8
        for (; p < 8; ++p) {
            __m256 const step = _mm256_and_ps(_mm256_sub_ps(c[p], previous), magnitude);
            l = _mm256_add_ps(_mm256_add_ps(l, one), _mm256_mul_ps(scale, step));
            previous = c[p];
            c[p] = l;
        }
        if (lanes)
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) _mm256_storeu_ps(lanes + std::size_t(x + q) * kLines, c[q]);
        transpose8(c);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) _mm256_storeu_ps(rows[k] + x, c[k]);
    }
    // The rest one by one, each row's chain carried on from its lane.
    alignas(32) float last[8];
    _mm256_store_ps(last, l);
    for (int k = 0; k < kLines; ++k) {
        float v = last[k];
        for (int i = x; i < n; ++i) {
            if (i > 0) v = (v + 1.0f) + ratio * std::fabs(g[k][i] - g[k][i - 1]);
            rows[k][i] = v;
            if (lanes) lanes[std::size_t(i) * kLines + std::size_t(k)] = v;
        }
    }
}

FXX_DT_LANES void rowsToLines(float const* const* rows, int m, int n, float* lines, std::size_t line) {
    int x = 0;
    if (m == kLines)
        for (; x + 8 <= n; x += 8) {
            __m256 r[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(rows[k] + x);
            transpose8(r);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) _mm256_storeu_ps(lines + std::size_t(x + k) * line, r[k]);
        }
    for (; x < n; ++x)
        for (int k = 0; k < m; ++k) lines[std::size_t(x) * line + std::size_t(k)] = rows[k][x];
}

FXX_DT_LANES void gatherLines(Image const& image, int x0, int n, int y0, int h, float* lines, std::size_t line) {
    int const n8 = n & ~7;
    int i = 0;
    for (; i + 8 <= h; i += 8) {
        prefetchRows(image, x0, n, y0 + i + kAhead, y0 + h);
        prefetchRows(image, x0, n, y0 + i + 4 + kAhead, y0 + h);
        float const* row[8];
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) row[q] = pixelAt(image, x0, y0 + i + q);
        for (int k = 0; k < n8; k += 8) {
            __m256 r[8];
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) r[q] = _mm256_loadu_ps(row[q] + k);
            transpose8(r);
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) _mm256_storeu_ps(lines + std::size_t(k + q) * line + i, r[q]);
        }
        for (int k = n8; k < n; ++k)
            for (int q = 0; q < 8; ++q) lines[std::size_t(k) * line + std::size_t(i + q)] = row[q][k];
    }
    for (; i < h; ++i) {
        float const* row = pixelAt(image, x0, y0 + i);
        for (int k = 0; k < n; ++k) lines[std::size_t(k) * line + std::size_t(i)] = row[k];
    }
}

FXX_DT_LANES void scatterLines(float const* lines, std::size_t line, Image& image, int x0, int n, int y0, int h) {
    int const n8 = n & ~7;
    int i = 0;
    for (; i + 8 <= h; i += 8) {
        prefetchRows(image, x0, n, y0 + i + kAhead, y0 + h);
        prefetchRows(image, x0, n, y0 + i + 4 + kAhead, y0 + h);
        float* row[8];
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) row[q] = pixelAt(image, x0, y0 + i + q);
        for (int k = 0; k < n8; k += 8) {
            __m256 r[8];
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) r[q] = _mm256_loadu_ps(lines + std::size_t(k + q) * line + i);
            transpose8(r);
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) _mm256_storeu_ps(row[q] + k, r[q]);
        }
        for (int k = n8; k < n; ++k)
            for (int q = 0; q < 8; ++q) row[q][k] = lines[std::size_t(k) * line + std::size_t(i + q)];
    }
    for (; i < h; ++i) {
        float* row = pixelAt(image, x0, y0 + i);
        for (int k = 0; k < n; ++k) row[k] = lines[std::size_t(k) * line + std::size_t(i)];
    }
}

bool lanesPay(float const* d, std::ptrdiff_t stride, std::ptrdiff_t apart, int n, float r) {
    if (n < 3) return false;
    int irregular = 0;
    float total = 0.0f;
    for (float const* line : {d, d + apart}) {
        total += line[std::ptrdiff_t(n - 1) * stride];
        int p = 2;
        if (stride == 1) {
            // Four positions at a time: the same differences, each lane counting its own (a
            // comparison's all-ones lane is -1).
            __m128 const sign = _mm_set1_ps(-0.0f), quarter = _mm_set1_ps(0.25f);
            __m128i counts = _mm_setzero_si128();
            for (; p + 4 <= n; p += 4) {
                __m128 const l0 = _mm_loadu_ps(line + p), l1 = _mm_loadu_ps(line + p - 1), l2 = _mm_loadu_ps(line + p - 2);
                __m128 const a = _mm_sub_ps(l1, l2), b = _mm_sub_ps(l0, l1);
                __m128 const big = _mm_cmpgt_ps(_mm_andnot_ps(sign, _mm_sub_ps(b, a)), quarter);
                counts = _mm_sub_epi32(counts, _mm_castps_si128(big));
            }
            alignas(16) std::int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
            irregular += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        }
        for (; p < n; ++p) {
            float const a = line[std::ptrdiff_t(p - 1) * stride] - line[std::ptrdiff_t(p - 2) * stride];
            float const b = line[std::ptrdiff_t(p) * stride] - line[std::ptrdiff_t(p - 1) * stride];
            irregular += std::fabs(b - a) > 0.25f;
        }
    }
    // Windows of 8 pixels or more on average, and an increment that changes at an eighth of them.
    if (!(2.0f * r * float(n - 1) >= 4.0f * total)) return false;
    if (8 * irregular >= 2 * (n - 2)) return true;
    // Or regular lines that step alike at nearly every position (a flat or evenly graded stretch
    // across neighbouring rows or columns): their lanes' window ends move together, and the lanes
    // then load their samples where they lie instead of gathering them (filterLines).
    float const* const other = d + apart;
    int alike = 0;
    int p = 1;
    if (stride == 1) {
        __m128i counts = _mm_setzero_si128();
        for (; p + 4 <= n; p += 4) {
            __m128 const a = _mm_sub_ps(_mm_loadu_ps(d + p), _mm_loadu_ps(d + p - 1));
            __m128 const b = _mm_sub_ps(_mm_loadu_ps(other + p), _mm_loadu_ps(other + p - 1));
            counts = _mm_sub_epi32(counts, _mm_castps_si128(_mm_cmpeq_ps(a, b)));
        }
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
        alike += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
    for (; p < n; ++p)
        alike += d[std::ptrdiff_t(p) * stride] - d[std::ptrdiff_t(p - 1) * stride] ==
                 other[std::ptrdiff_t(p) * stride] - other[std::ptrdiff_t(p - 1) * stride];
    return 8 * alike >= 7 * (n - 1);
}

}  // namespace fxx::imaging::dt
