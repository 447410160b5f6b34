#pragma once
// Internal to imaging/: the arithmetic of the spin's rings (imaging/SmearSpin.cpp) one value at a
// time and in the lanes of AVX2 registers, the same operations lane by lane (so the same bits):
// a pixel's angle and its weights across the rings, the rings a row's pixels lie on, and the
// means of a ring's places.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fxx::imaging::spin {

// atan2 in float to within a few 1e-7 radians (the polynomial of atan over [0, tan pi/8] after
// the octant's reduction): a pixel's angle picks its place on a ring of at most tens of thousands
// of samples, where that is a thousandth of a sample.
inline float fastAtan2(float y, float x) {
    float const ax = std::abs(x), ay = std::abs(y);
    float const big = std::max(ax, ay), small = std::min(ax, ay);
    if (big == 0) return 0;
    float t = small / big, offset = 0;
    if (t > 0.41421356f) {
        t = (t - 1) / (t + 1);
        offset = 0.78539816f;
    }
    float const z = t * t;
    float a =
        ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t) +
        offset;
    if (ay > ax) a = 1.57079633f - a;
    if (x < 0) a = 3.14159265f - a;
    return y < 0 ? -a : a;
}

// The Catmull-Rom weights of the four rings k - 1 .. k + 2 at the fraction t beyond ring k (found
// in double, kept in float).
inline void splineWeights(double t, float w[4]) {
    double const t2 = t * t, t3 = t2 * t;
    w[0] = float(0.5 * (-t3 + 2 * t2 - t));
    w[1] = float(0.5 * (3 * t3 - 5 * t2 + 2));
    w[2] = float(0.5 * (-3 * t3 + 4 * t2 + t));
    w[3] = float(0.5 * (t3 - t2));
}

// Up to kSpanRun pixels x0 .. x0 + n - 1 of a row (at uy2 = the square of its ring units across):
// each one's ring coordinate and its bucket within the stretch [ka, kb) (4 (k - ka) + quarter), -1
// where its ring k lies outside. The same operations in each lane of AVX2 registers as one
// pixel's own, so the same bits.
constexpr int kSpanRun = 64;

inline void spanRingsOne(int x0, int n, float cx, float rx, float uy2, int ka, int kb, int below, std::int32_t* bucket,
                         float* ring) {
    for (int i = 0; i < n; ++i) {
        float const x = float(x0 + i), ux = (x - cx) * rx;
        ring[i] = std::sqrt(ux * ux + uy2);
        int const k = int(ring[i]);
        bucket[i] = k < ka || k >= kb ? -1 : 4 * (k - ka) + below + (x >= cx ? 1 : 0);
    }
}

__attribute__((target("avx2"))) inline void spanRingsEight(int x0, int n, float cx, float rx, float uy2, int ka, int kb,
                                                    int below, std::int32_t* bucket, float* ring) {
    __m256i const iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256 const vcx = _mm256_set1_ps(cx), vrx = _mm256_set1_ps(rx), vuy2 = _mm256_set1_ps(uy2);
    __m256i const low = _mm256_set1_epi32(ka - 1), high = _mm256_set1_epi32(kb), first = _mm256_set1_epi32(ka);
    __m256i const quarter = _mm256_set1_epi32(below), one = _mm256_set1_epi32(1);
    for (int i = 0; i < n; i += 8) {
        __m256 const x = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0 + i), iota));
        __m256 const ux = _mm256_mul_ps(_mm256_sub_ps(x, vcx), vrx);
        __m256 const r = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ux, ux), vuy2));
        // Beyond 2^31 the truncation gives INT_MIN: outside.
        __m256i const k = _mm256_cvttps_epi32(r);
        __m256i const inside = _mm256_and_si256(_mm256_cmpgt_epi32(k, low), _mm256_cmpgt_epi32(high, k));
        __m256i const right = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(x, vcx, _CMP_GE_OQ)), one);
        __m256i const b =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(k, first), 2), quarter), right);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bucket + i), _mm256_blendv_epi8(_mm256_set1_epi32(-1), b, inside));
        _mm256_storeu_ps(ring + i, r);
    }
}

// fastAtan2 in the lanes of AVX2 registers: the same operations lane by lane.
__attribute__((target("avx2"))) inline __m256 fastAtan2Eight(__m256 y, __m256 x) {
    __m256 const sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
    __m256 const ax = _mm256_andnot_ps(sign, x), ay = _mm256_andnot_ps(sign, y);
    __m256 const big = _mm256_max_ps(ax, ay), small = _mm256_min_ps(ax, ay);
    __m256 t = _mm256_div_ps(small, big);
    __m256 const folded = _mm256_cmp_ps(t, _mm256_set1_ps(0.41421356f), _CMP_GT_OQ);
    __m256 const one = _mm256_set1_ps(1.0f);
    t = _mm256_blendv_ps(t, _mm256_div_ps(_mm256_sub_ps(t, one), _mm256_add_ps(t, one)), folded);
    __m256 const offset = _mm256_and_ps(folded, _mm256_set1_ps(0.78539816f));
    __m256 const z = _mm256_mul_ps(t, t);
    __m256 p = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(8.05374449538e-2f), z), _mm256_set1_ps(1.38776856032e-1f));
    p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(1.99777106478e-1f));
    p = _mm256_sub_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(3.33329491539e-1f));
    p = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, z), t), t);
    __m256 a = _mm256_add_ps(p, offset);
    a = _mm256_blendv_ps(a, _mm256_sub_ps(_mm256_set1_ps(1.57079633f), a), _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
    a = _mm256_blendv_ps(a, _mm256_sub_ps(_mm256_set1_ps(3.14159265f), a), _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
    a = _mm256_blendv_ps(a, _mm256_xor_ps(a, sign), _mm256_cmp_ps(y, zero, _CMP_LT_OQ));
    return _mm256_andnot_ps(_mm256_cmp_ps(big, zero, _CMP_EQ_OQ), a);
}

// splineWeights of four ring coordinates less k, in the lanes of AVX registers (double, as it),
// into w[m] + at.
__attribute__((target("avx2"))) inline void splineWeightsFour(__m128 ring, int k, float* const w[4], int at) {
    __m256d const t = _mm256_sub_pd(_mm256_cvtps_pd(ring), _mm256_set1_pd(double(k)));
    __m256d const t2 = _mm256_mul_pd(t, t), t3 = _mm256_mul_pd(t2, t);
    __m256d const half = _mm256_set1_pd(0.5);
    __m256d const two = _mm256_set1_pd(2), three = _mm256_set1_pd(3), four = _mm256_set1_pd(4);
    __m256d const w0 = _mm256_sub_pd(_mm256_add_pd(_mm256_xor_pd(t3, _mm256_set1_pd(-0.0)), _mm256_mul_pd(two, t2)), t);
    __m256d const w1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(three, t3), _mm256_mul_pd(_mm256_set1_pd(5), t2)), two);
    __m256d const w2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(-3), t3), _mm256_mul_pd(four, t2)), t);
    __m256d const w3 = _mm256_sub_pd(t3, t2);
    _mm_storeu_ps(w[0] + at, _mm256_cvtpd_ps(_mm256_mul_pd(half, w0)));
    _mm_storeu_ps(w[1] + at, _mm256_cvtpd_ps(_mm256_mul_pd(half, w1)));
    _mm_storeu_ps(w[2] + at, _mm256_cvtpd_ps(_mm256_mul_pd(half, w2)));
    _mm_storeu_ps(w[3] + at, _mm256_cvtpd_ps(_mm256_mul_pd(half, w3)));
}

// A place within a ring of n samples and the whole turns before it (a floor's quotient and
// remainder), carried on from place to place rather than divided out at each.
struct Place {
    long i, turns;
};

inline Place placeOf(long m, long n) {
    long const turns = m >= 0 ? m / n : -((-m + n - 1) / n);
    return Place{m - turns * n, turns};
}

inline void advance(Place& p, long n, long step) {
    for (p.i += step; p.i >= n; p.i -= n) ++p.turns;
}

// The means of a ring's places two at a time where the processor has AVX2, the places' own sums
// in the two halves of each register and, half by half, the operations of one place's own (in
// readGroup below), so the same bits: out[j] = factor (I(end + j step) - I(start + j step)) with
// I(p) = w[0] S_p + w[1] S_p+1 + w[2] S_p+2 and the ring's total once a turn. Returns the places
// done (an even number), end and start moved on past them.
__attribute__((target("avx2"))) inline __m256 twice(__m128 v) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1);
}

__attribute__((target("avx2"))) inline __m256 integralTwo(float const* sums, Place const& a, Place const& b,
                                                          __m256 const w[3], __m256 total) {
    float const* const sa = sums + 4 * a.i;
    float const* const sb = sums + 4 * b.i;
    __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w[0], _mm256_loadu2_m128(sb, sa)),
                                           _mm256_mul_ps(w[1], _mm256_loadu2_m128(sb + 4, sa + 4))),
                             _mm256_mul_ps(w[2], _mm256_loadu2_m128(sb + 8, sa + 8)));
    if (a.turns || b.turns) {
        __m256 const turns =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(float(a.turns))), _mm_set1_ps(float(b.turns)), 1);
        __m256 const more = _mm256_add_ps(v, _mm256_mul_ps(turns, total));
        v = !a.turns ? _mm256_blend_ps(v, more, 0xF0) : !b.turns ? _mm256_blend_ps(v, more, 0x0F) : more;
    }
    return v;
}

__attribute__((target("avx2"))) inline long meansTwo(float const* sums, long n, long step, __m128 const wEnd[3],
                                              __m128 const wStart[3], __m128 whole, __m128 factor, long places,
                                              Place& end, Place& start, float* out) {
    __m256 const we[3] = {twice(wEnd[0]), twice(wEnd[1]), twice(wEnd[2])};
    __m256 const ws[3] = {twice(wStart[0]), twice(wStart[1]), twice(wStart[2])};
    __m256 const total = twice(whole), f = twice(factor);
    long j = 0;
    for (; j + 2 <= places; j += 2) {
        Place endB = end, startB = start;
        advance(endB, n, step);
        advance(startB, n, step);
        _mm256_storeu_ps(out + 4 * j, _mm256_mul_ps(f, _mm256_sub_ps(integralTwo(sums, end, endB, we, total),
                                                                     integralTwo(sums, start, startB, ws, total))));
        end = endB, start = startB;
        advance(end, n, step);
        advance(start, n, step);
    }
    return j;
}

}  // namespace fxx::imaging::spin
