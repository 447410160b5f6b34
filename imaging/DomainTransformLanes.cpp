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

// Eight floats stored past the caches where they are aligned for it: the strips and frames a pass
// writes whole are read by a later pass, after the cache has let them go, so fetching their old
// contents into it first (as an ordinary store does) only costs the memory's time. The caller
// fences the stores before another thread reads them.
FXX_DT_LANES inline void store(float* to, __m256 v) {
    if ((reinterpret_cast<std::uintptr_t>(to) & 31) == 0)
        _mm256_stream_ps(to, v);
    else
        _mm256_storeu_ps(to, v);
}


// The cache lines of `bytes` bytes from p asked for.
inline void prefetchSpan(void const* p, std::size_t bytes) {
    std::uintptr_t const end = reinterpret_cast<std::uintptr_t>(p) + bytes;
    for (std::uintptr_t c = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(63); c < end; c += 64)
        _mm_prefetch(reinterpret_cast<char const*>(c), _MM_HINT_T0);
}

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

FXX_DT_LANES void rowsToStrips(float const* rows, std::size_t rowsApart, int m, int n, float* strips,
                               std::size_t strip) {
    int const whole = n / kLines, rest = n % kLines;
    for (int s = 0; s < whole; ++s) {
        float const* from = rows + std::size_t(s) * kLines;
        float* to = strips + std::size_t(s) * strip;
        for (int q = 0; q < m; ++q) store(to + std::size_t(q) * kLines, _mm256_loadu_ps(from + std::size_t(q) * rowsApart));
    }
    _mm_sfence();
    if (rest)
        for (int q = 0; q < m; ++q)
            std::copy_n(rows + std::size_t(q) * rowsApart + std::size_t(whole) * kLines, rest,
                        strips + std::size_t(whole) * strip + std::size_t(q) * kLines);
}

FXX_DT_LANES void gatherStrips(Image const& image, int x0, int n, int y0, int h, float* strips, std::size_t strip) {
    int const whole = n / kLines, rest = n % kLines;
    for (int i = 0; i < h; ++i) {
        if (i + kAhead < h) prefetchSpan(pixelAt(image, x0, y0 + i + kAhead), std::size_t(n) * sizeof(float));
        float const* row = pixelAt(image, x0, y0 + i);
        float* to = strips + std::size_t(i) * kLines;
        for (int s = 0; s < whole; ++s)
            _mm256_storeu_ps(to + std::size_t(s) * strip, _mm256_loadu_ps(row + std::size_t(s) * kLines));
        if (rest) std::copy_n(row + std::size_t(whole) * kLines, rest, to + std::size_t(whole) * strip);
    }
}

FXX_DT_LANES void scatterStrips(float const* strips, std::size_t strip, Image& image, int x0, int n, int y0, int h) {
    int const whole = n / kLines, rest = n % kLines;
    for (int i = 0; i < h; ++i) {
        // Aligned rows go past the cache (store): only the others' spans are fetched for writing.
        if (i + kAhead < h) {
            float const* const ahead = pixelAt(image, x0, y0 + i + kAhead);
            if (reinterpret_cast<std::uintptr_t>(ahead) & 31) prefetchSpan(ahead, std::size_t(n) * sizeof(float));
        }
        float* row = pixelAt(image, x0, y0 + i);
        float const* from = strips + std::size_t(i) * kLines;
        for (int s = 0; s < whole; ++s) store(row + std::size_t(s) * kLines, _mm256_loadu_ps(from + std::size_t(s) * strip));
        if (rest) std::copy_n(from + std::size_t(whole) * strip, rest, row + std::size_t(whole) * kLines);
    }
    _mm_sfence();
}

FXX_DT_LANES void stripToLines(float const* strip, int h, int m, float* lines, std::size_t line) {
    if (m == kLines) {
        float* rows[kLines];
        for (int k = 0; k < kLines; ++k) rows[k] = lines + std::size_t(k) * line;
        lanesToRows(strip, h, rows);
        return;
    }
    for (int i = 0; i < h; ++i)
        for (int k = 0; k < m; ++k) lines[std::size_t(k) * line + std::size_t(i)] = strip[std::size_t(i) * kLines + k];
}

FXX_DT_LANES void linesToStrip(float const* lines, std::size_t line, int h, int m, float* strip) {
    if (m == kLines) {
        float const* rows[kLines];
        for (int k = 0; k < kLines; ++k) rows[k] = lines + std::size_t(k) * line;
        rowsToLanes(rows, h, strip);
        return;
    }
    for (int i = 0; i < h; ++i)
        for (int k = 0; k < m; ++k) strip[std::size_t(i) * kLines + k] = lines[std::size_t(k) * line + std::size_t(i)];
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


namespace {

// The counts of a strip's columns 0 and 7 together. A function of its own rather than a lambda:
// a lambda does not take its enclosing function's target, and clang refuses AVX arguments there.
FXX_DT_LANES int endLanes(__m256i counts) {
    alignas(32) std::int32_t lanes[kLines];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), counts);
    return lanes[0] + lanes[kLines - 1];
}

}  // namespace

FXX_DT_LANES bool stripPays(float const* d, int n, float r) {
    if (n < 3) return false;
    // lanesPay's figures for the strip's columns 0 and 7 (its two lines, 7 floats apart), from
    // every column's at once: the same differences and comparisons, counted lane by lane.
    std::size_t const end = std::size_t(n - 1) * kLines;
    float total = 0.0f;
    total += d[end];
    total += d[end + kLines - 1];
    if (!(2.0f * r * float(n - 1) >= 4.0f * total)) return false;
    __m256 const sign = _mm256_set1_ps(-0.0f), quarter = _mm256_set1_ps(0.25f);
    int const enough = 2 * (n - 2);  // irregular steps at which the lanes pay
    __m256i counts = _mm256_setzero_si256();
    __m256 l2 = _mm256_loadu_ps(d), l1 = _mm256_loadu_ps(d + kLines);
    constexpr int kSettle = 256;  // positions between looks at whether the count has settled it
    for (int p = 2; p < n;) {
        int const stop = std::min(n, p + kSettle);
        for (; p < stop; ++p) {
            __m256 const l0 = _mm256_loadu_ps(d + std::size_t(p) * kLines);
            __m256 const a = _mm256_sub_ps(l1, l2), b = _mm256_sub_ps(l0, l1);
            __m256 const big = _mm256_cmp_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(b, a)), quarter, _CMP_GT_OQ);
            counts = _mm256_sub_epi32(counts, _mm256_castps_si256(big));
            l2 = l1, l1 = l0;
        }
        if (8 * endLanes(counts) >= enough) return true;
    }
    // Steps alike: the first column's step against the last's, each position.
    __m256i const lastLane = _mm256_set1_epi32(kLines - 1);
    __m256i alike = _mm256_setzero_si256();
    __m256 previous = _mm256_loadu_ps(d);
    for (int p = 1; p < n; ++p) {
        __m256 const here = _mm256_loadu_ps(d + std::size_t(p) * kLines);
        __m256 const step = _mm256_sub_ps(here, previous);
        __m256 const same = _mm256_cmp_ps(step, _mm256_permutevar8x32_ps(step, lastLane), _CMP_EQ_OQ);
        alike = _mm256_sub_epi32(alike, _mm256_castps_si256(same));
        previous = here;
    }
    alignas(32) std::int32_t lanes[kLines];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), alike);
    return 8 * lanes[0] >= 7 * (n - 1);
}

}  // namespace fxx::imaging::dt
