#include "imaging/Smear.h"

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Threads.h"

#include <immintrin.h>
#include <smmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fxx {

SmearPlan::SmearPlan(int steps, PrismParams const& p) : prism(p) {
    numSamples = steps >= 2 ? steps : 1;
    midStep = numSamples / 2;
    sampleScale = 1.0f / float(numSamples);
    // The ramp is laid out over at least three colours, also for one or two samples.
    int n = steps >= 4 ? steps : 3;
    int m = n / 2;
    float a = float(std::int64_t(m) * (m - 1)) / 2.0f;
    float b = float(std::int64_t(n - m) * (n - m - 1)) / 2.0f;
    auto channels = [](Pixel& out, auto&& f) {
        out.r = f(&Pixel::r);
        out.g = f(&Pixel::g);
        out.b = f(&Pixel::b);
        out.a = f(&Pixel::a);
    };
    channels(colorChange12, [&](float Pixel::*c) { return (p.color2.*c - p.color1.*c) / float(m); });
    channels(colorChange23, [&](float Pixel::*c) { return (p.color3.*c - p.color2.*c) / float(n - m - 1); });
    // The sum of the ramp's n colours: m of color1 plus the steps taken towards color2, n - m of
    // color2 plus the steps taken towards color3.
    channels(colorSum, [&](float Pixel::*c) {
        float sum = float(m) * p.color1.*c + a * colorChange12.*c + float(n - m) * p.color2.*c + b * colorChange23.*c;
        return 1.0f / sum;
    });
}

float SmearPlan::position(int i) const {
    return numSamples >= 2 ? float(i) / float(numSamples - 1) : 0.0f;
}

Pixel SmearPlan::tint(int i) const {
    Pixel c;
    if (i < midStep) {
        float k = float(i);
        c = {prism.color1.r + colorChange12.r * k, prism.color1.g + colorChange12.g * k,
             prism.color1.b + colorChange12.b * k, prism.color1.a + colorChange12.a * k};
    } else {
        float k = float(i - midStep);
        c = {prism.color2.r + colorChange23.r * k, prism.color2.g + colorChange23.g * k,
             prism.color2.b + colorChange23.b * k, prism.color2.a + colorChange23.a * k};
    }
    if (colorSum.r < 1.0f) c.r *= colorSum.r;
    if (colorSum.g < 1.0f) c.g *= colorSum.g;
    if (colorSum.b < 1.0f) c.b *= colorSum.b;
    return c;
}

Pixel SmearPlan::factor(int i, float weight) const {
    Pixel t = tint(i);
    float s = sampleScale, pw = prism.weight;
    return {weight * ((t.r - s) * pw + s), weight * ((t.g - s) * pw + s), weight * ((t.b - s) * pw + s),
            weight * s};
}

namespace {

// The source as the samplers see it. A source without pixels gets the box (0, 0, 0, 0) and reads
// zero under every edge mode.
struct Source {
    unsigned char const* data;
    std::ptrdiff_t rowBytes;
    int x0, y0, x1, y1;

    float const* at(int x, int y) const {
        return reinterpret_cast<float const*>(data + std::ptrdiff_t(y - y0) * rowBytes + std::ptrdiff_t(x - x0) * 16);
    }
};

constexpr int kOutside = INT32_MIN;

// Positions are pulled into +-2^30 (NaN to the low end) so that the indices fit in 32 bits;
// there the fraction is long gone and every edge rule still applies.
inline float pullIn(float v) {
    constexpr float kFar = 1073741824.0f;
    if (!(v >= -kFar)) return -kFar;
    return v > kFar ? kFar : v;
}

// The pixel index tap k reads along an axis covering [e0, e1), or kOutside for zero.
template <SmearEdgeMode M>
inline int edgeIndex(int k, int e0, int e1) {
    if (k >= e0 && k < e1) return k;
    if constexpr (M == SmearEdgeMode::Transparent) {
        return kOutside;
    } else if constexpr (M == SmearEdgeMode::Repeat) {
        return k < e0 ? e0 : e1 - 1;
    } else {
        std::int64_t w = std::int64_t(e1) - e0;
        std::int64_t r = (std::int64_t(k) - e0) % (2 * w);
        if (r < 0) r += 2 * w;
        return int(r < w ? e0 + r : e0 + 2 * w - 1 - r);
    }
}

inline __m128 tap(Source const& s, int x, int y) {
    if (x == kOutside || y == kOutside) return _mm_setzero_ps();
    return _mm_loadu_ps(s.at(x, y));
}

template <SmearEdgeMode M>
inline __m128 nearest(Source const& s, float sx, float sy) {
    int i = int(std::floor(pullIn(sx) + 0.5f)), j = int(std::floor(pullIn(sy) + 0.5f));
    return tap(s, edgeIndex<M>(i, s.x0, s.x1), edgeIndex<M>(j, s.y0, s.y1));
}

template <SmearEdgeMode M>
inline __m128 bilinear(Source const& s, float sx, float sy) {
    sx = pullIn(sx);
    sy = pullIn(sy);
    float fi = std::floor(sx), fj = std::floor(sy);
    float fx = sx - fi, fy = sy - fj;
    int i = int(fi), j = int(fj);
    __m128 p00, p10, p01, p11;
    if (i >= s.x0 && i < s.x1 - 1 && j >= s.y0 && j < s.y1 - 1) {  // all four taps inside
        float const* r0 = s.at(i, j);
        float const* r1 = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(r0) + s.rowBytes);
        p00 = _mm_loadu_ps(r0);
        p10 = _mm_loadu_ps(r0 + 4);
        p01 = _mm_loadu_ps(r1);
        p11 = _mm_loadu_ps(r1 + 4);
    } else {
        int c0 = edgeIndex<M>(i, s.x0, s.x1), c1 = edgeIndex<M>(i + 1, s.x0, s.x1);
        int r0 = edgeIndex<M>(j, s.y0, s.y1), r1 = edgeIndex<M>(j + 1, s.y0, s.y1);
        p00 = tap(s, c0, r0);
        p10 = tap(s, c1, r0);
        p01 = tap(s, c0, r1);
        p11 = tap(s, c1, r1);
    }
    __m128 r = _mm_mul_ps(_mm_set1_ps((1.0f - fx) * (1.0f - fy)), p00);
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(fx * (1.0f - fy)), p10));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps((1.0f - fx) * fy), p01));
    return _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(fx * fy), p11));
}

// One sample of a pass: its map and its per-channel multiplier.
struct Step {
    Matrix m;
    __m128 factor;
    bool affine;  // fourth column (0, 0, 0, 1): no division
};

// The source positions of one pixel under a step, in the order x m0 + y m4 + m8 + m12.
inline void mapScalar(Step const& st, float fx, float fy, float& sx, float& sy) {
    float const* m = st.m.m;
    sx = fx * m[0] + fy * m[4] + m[8] + m[12];
    sy = fx * m[1] + fy * m[5] + m[9] + m[13];
    if (!st.affine) {
        float q = fx * m[3] + fy * m[7] + m[11] + m[15];
        sx /= q;
        sy /= q;
    }
}

inline void accumulate(float* acc, __m128 p, __m128 factor) {
    _mm_store_ps(acc, _mm_add_ps(_mm_load_ps(acc), _mm_mul_ps(p, factor)));
}

// Four neighbouring pixels of a row at once: the same arithmetic as mapScalar and the samplers,
// lane by lane, with the taps read directly when all of them lie inside the data box and through
// the edge rule otherwise.
template <SmearEdgeMode M, bool Draft>
inline void sampleFour(Source const& s, Step const& st, float x, float fy, float* acc) {
    float const* m = st.m.m;
    __m128 fx = _mm_add_ps(_mm_set1_ps(x), _mm_setr_ps(0, 1, 2, 3));
    __m128 vy = _mm_set1_ps(fy);
    __m128 sx = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(fx, _mm_set1_ps(m[0])), _mm_mul_ps(vy, _mm_set1_ps(m[4]))),
                                      _mm_set1_ps(m[8])),
                           _mm_set1_ps(m[12]));
    __m128 sy = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(fx, _mm_set1_ps(m[1])), _mm_mul_ps(vy, _mm_set1_ps(m[5]))),
                                      _mm_set1_ps(m[9])),
                           _mm_set1_ps(m[13]));
    if (!st.affine) {
        __m128 q = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(fx, _mm_set1_ps(m[3])), _mm_mul_ps(vy, _mm_set1_ps(m[7]))),
                                         _mm_set1_ps(m[11])),
                              _mm_set1_ps(m[15]));
        sx = _mm_div_ps(sx, q);
        sy = _mm_div_ps(sy, q);
    }
    // pullIn: NaN (max keeps its second operand) and far positions to +-2^30
    __m128 far = _mm_set1_ps(1073741824.0f), nearFar = _mm_set1_ps(-1073741824.0f);
    __m128 px = _mm_min_ps(_mm_max_ps(sx, nearFar), far), py = _mm_min_ps(_mm_max_ps(sy, nearFar), far);
    if constexpr (Draft) {
        __m128i i = _mm_cvttps_epi32(_mm_floor_ps(_mm_add_ps(px, _mm_set1_ps(0.5f))));
        __m128i j = _mm_cvttps_epi32(_mm_floor_ps(_mm_add_ps(py, _mm_set1_ps(0.5f))));
        __m128i in = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(s.x0 - 1)),
                                                 _mm_cmplt_epi32(i, _mm_set1_epi32(s.x1))),
                                   _mm_and_si128(_mm_cmpgt_epi32(j, _mm_set1_epi32(s.y0 - 1)),
                                                 _mm_cmplt_epi32(j, _mm_set1_epi32(s.y1))));
        alignas(16) int ii[4], jj[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ii), i);
        _mm_store_si128(reinterpret_cast<__m128i*>(jj), j);
        if (_mm_movemask_ps(_mm_castsi128_ps(in)) == 0xF) {
            for (int l = 0; l < 4; ++l) accumulate(acc + 4 * l, _mm_loadu_ps(s.at(ii[l], jj[l])), st.factor);
        } else {
            for (int l = 0; l < 4; ++l)
                accumulate(acc + 4 * l, tap(s, edgeIndex<M>(ii[l], s.x0, s.x1), edgeIndex<M>(jj[l], s.y0, s.y1)),
                           st.factor);
        }
    } else {
        __m128 flx = _mm_floor_ps(px), fly = _mm_floor_ps(py);
        __m128 ax = _mm_sub_ps(px, flx), ay = _mm_sub_ps(py, fly);
        __m128i i = _mm_cvttps_epi32(flx), j = _mm_cvttps_epi32(fly);
        __m128i in = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(i, _mm_set1_epi32(s.x0 - 1)),
                                                 _mm_cmplt_epi32(i, _mm_set1_epi32(s.x1 - 1))),
                                   _mm_and_si128(_mm_cmpgt_epi32(j, _mm_set1_epi32(s.y0 - 1)),
                                                 _mm_cmplt_epi32(j, _mm_set1_epi32(s.y1 - 1))));
        __m128 one = _mm_set1_ps(1.0f);
        __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
        alignas(16) float w00[4], w10[4], w01[4], w11[4];
        _mm_store_ps(w00, _mm_mul_ps(bx, by));
        _mm_store_ps(w10, _mm_mul_ps(ax, by));
        _mm_store_ps(w01, _mm_mul_ps(bx, ay));
        _mm_store_ps(w11, _mm_mul_ps(ax, ay));
        alignas(16) int ii[4], jj[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ii), i);
        _mm_store_si128(reinterpret_cast<__m128i*>(jj), j);
        bool inside = _mm_movemask_ps(_mm_castsi128_ps(in)) == 0xF;
        for (int l = 0; l < 4; ++l) {
            __m128 p00, p10, p01, p11;
            if (inside) {
                float const* r0 = s.at(ii[l], jj[l]);
                float const* r1 = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(r0) + s.rowBytes);
                p00 = _mm_loadu_ps(r0);
                p10 = _mm_loadu_ps(r0 + 4);
                p01 = _mm_loadu_ps(r1);
                p11 = _mm_loadu_ps(r1 + 4);
            } else {
                int c0 = edgeIndex<M>(ii[l], s.x0, s.x1), c1 = edgeIndex<M>(ii[l] + 1, s.x0, s.x1);
                int r0 = edgeIndex<M>(jj[l], s.y0, s.y1), r1 = edgeIndex<M>(jj[l] + 1, s.y0, s.y1);
                p00 = tap(s, c0, r0);
                p10 = tap(s, c1, r0);
                p01 = tap(s, c0, r1);
                p11 = tap(s, c1, r1);
            }
            __m128 r = _mm_mul_ps(_mm_load1_ps(w00 + l), p00);
            r = _mm_add_ps(r, _mm_mul_ps(_mm_load1_ps(w10 + l), p10));
            r = _mm_add_ps(r, _mm_mul_ps(_mm_load1_ps(w01 + l), p01));
            r = _mm_add_ps(r, _mm_mul_ps(_mm_load1_ps(w11 + l), p11));
            accumulate(acc + 4 * l, r, st.factor);
        }
    }
}

// A band is worked in tiles: every sample of a pass visits the whole tile before the next sample,
// so the source pixels one sample reads are mostly still cached for the next, which reads close by.
constexpr int kTileWidth = 32;
constexpr int kTileHeight = 8;

template <SmearEdgeMode M, bool Draft>
void smearRows(Source const& s, Step const* steps, int count, bool first, Image& dst, Box const& box, int y0, int y1) {
    alignas(16) float acc[kTileWidth * kTileHeight * 4];
    for (int ty = y0; ty < y1; ty += kTileHeight) {
        int rows = std::min(kTileHeight, y1 - ty);
        for (int tx = box.x0; tx < box.x1; tx += kTileWidth) {
            int n = std::min(kTileWidth, box.x1 - tx);
            for (int r = 0; r < rows; ++r) {
                float const* out = reinterpret_cast<float const*>(dst.pixel(tx, ty + r));
                float* a = acc + r * kTileWidth * 4;
                for (int k = 0; k < n; ++k)
                    _mm_store_ps(a + 4 * k, first ? _mm_setzero_ps() : _mm_loadu_ps(out + 4 * k));
            }
            for (int i = 0; i < count; ++i) {
                Step const& st = steps[i];
                for (int r = 0; r < rows; ++r) {
                    float fy = float(ty + r);
                    float* a = acc + r * kTileWidth * 4;
                    int k = 0;
                    for (; k + 4 <= n; k += 4) sampleFour<M, Draft>(s, st, float(tx + k), fy, a + 4 * k);
                    for (; k < n; ++k) {
                        float sx, sy;
                        mapScalar(st, float(tx + k), fy, sx, sy);
                        accumulate(a + 4 * k, Draft ? nearest<M>(s, sx, sy) : bilinear<M>(s, sx, sy), st.factor);
                    }
                }
            }
            for (int r = 0; r < rows; ++r) {
                float* out = reinterpret_cast<float*>(dst.pixel(tx, ty + r));
                float const* a = acc + r * kTileWidth * 4;
                for (int k = 0; k < n; ++k) _mm_storeu_ps(out + 4 * k, _mm_load_ps(a + 4 * k));
            }
        }
    }
}

// The bilinear smear eight pixels of a row at a time where the processor has AVX2: positions,
// fractions and tap weights for eight lanes at once, then two pixels per register (one in each
// half) for the taps and the sum. Every lane computes exactly what sampleFour computes, operation
// by operation, and the sum of a pixel takes its samples in the same order, so the result is the
// same to the bit; the gain is fewer instructions per sample (broadcast-free weights, paired taps).
template <SmearEdgeMode M>
__attribute__((target("avx2"))) inline void sampleEightAvx2(Source const& s, Step const& st, float x, float fy,
                                                             float* acc, bool offsets32) {
    float const* m = st.m.m;
    __m256 const fx = _mm256_add_ps(_mm256_set1_ps(x), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    __m256 const vy = _mm256_set1_ps(fy);
    __m256 sx = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, _mm256_set1_ps(m[0])), _mm256_mul_ps(vy, _mm256_set1_ps(m[4]))),
                      _mm256_set1_ps(m[8])),
        _mm256_set1_ps(m[12]));
    __m256 sy = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, _mm256_set1_ps(m[1])), _mm256_mul_ps(vy, _mm256_set1_ps(m[5]))),
                      _mm256_set1_ps(m[9])),
        _mm256_set1_ps(m[13]));
    if (!st.affine) {
        __m256 const q = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, _mm256_set1_ps(m[3])), _mm256_mul_ps(vy, _mm256_set1_ps(m[7]))),
                          _mm256_set1_ps(m[11])),
            _mm256_set1_ps(m[15]));
        sx = _mm256_div_ps(sx, q);
        sy = _mm256_div_ps(sy, q);
    }
    __m256 const far = _mm256_set1_ps(1073741824.0f), nearFar = _mm256_set1_ps(-1073741824.0f);
    __m256 const px = _mm256_min_ps(_mm256_max_ps(sx, nearFar), far), py = _mm256_min_ps(_mm256_max_ps(sy, nearFar), far);
    __m256 const flx = _mm256_floor_ps(px), fly = _mm256_floor_ps(py);
    __m256 const ax = _mm256_sub_ps(px, flx), ay = _mm256_sub_ps(py, fly);
    __m256i const i = _mm256_cvttps_epi32(flx), j = _mm256_cvttps_epi32(fly);
    __m256i const in = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(s.x0 - 1)),
                                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(s.x1 - 1), i)),
                                        _mm256_and_si256(_mm256_cmpgt_epi32(j, _mm256_set1_epi32(s.y0 - 1)),
                                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(s.y1 - 1), j)));
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
    __m256 const w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by);
    __m256 const w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);
    __m256 const factor = _mm256_set_m128(st.factor, st.factor);
    bool const inside = _mm256_movemask_ps(_mm256_castsi256_ps(in)) == 0xFF;
    alignas(32) int ii[8], jj[8];
    alignas(32) std::int32_t off[8];
    if (inside && offsets32) {
        // (j - y0) rowBytes + (i - x0) 16 fits in 32 bits for this source.
        __m256i const o = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_sub_epi32(j, _mm256_set1_epi32(s.y0)), _mm256_set1_epi32(std::int32_t(s.rowBytes))),
            _mm256_slli_epi32(_mm256_sub_epi32(i, _mm256_set1_epi32(s.x0)), 4));
        _mm256_store_si256(reinterpret_cast<__m256i*>(off), o);
    } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(ii), i);
        _mm256_store_si256(reinterpret_cast<__m256i*>(jj), j);
    }
    for (int l = 0; l < 8; l += 2) {
        __m256 p00, p10, p01, p11;
        if (inside) {
            float const* a0;
            float const* b0;
            if (offsets32) {
                a0 = reinterpret_cast<float const*>(s.data + off[l]);
                b0 = reinterpret_cast<float const*>(s.data + off[l + 1]);
            } else {
                a0 = s.at(ii[l], jj[l]);
                b0 = s.at(ii[l + 1], jj[l + 1]);
            }
            float const* a1 = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(a0) + s.rowBytes);
            float const* b1 = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(b0) + s.rowBytes);
            p00 = _mm256_loadu2_m128(b0, a0);
            p10 = _mm256_loadu2_m128(b0 + 4, a0 + 4);
            p01 = _mm256_loadu2_m128(b1, a1);
            p11 = _mm256_loadu2_m128(b1 + 4, a1 + 4);
        } else {
            __m128 t[2][4];
            for (int h = 0; h < 2; ++h) {
                int const c0 = edgeIndex<M>(ii[l + h], s.x0, s.x1), c1 = edgeIndex<M>(ii[l + h] + 1, s.x0, s.x1);
                int const r0 = edgeIndex<M>(jj[l + h], s.y0, s.y1), r1 = edgeIndex<M>(jj[l + h] + 1, s.y0, s.y1);
                t[h][0] = tap(s, c0, r0);
                t[h][1] = tap(s, c1, r0);
                t[h][2] = tap(s, c0, r1);
                t[h][3] = tap(s, c1, r1);
            }
            p00 = _mm256_set_m128(t[1][0], t[0][0]);
            p10 = _mm256_set_m128(t[1][1], t[0][1]);
            p01 = _mm256_set_m128(t[1][2], t[0][2]);
            p11 = _mm256_set_m128(t[1][3], t[0][3]);
        }
        // Lane l's weight in the low half, lane l + 1's in the high half.
        __m256i const pick = _mm256_setr_epi32(l, l, l, l, l + 1, l + 1, l + 1, l + 1);
        __m256 r = _mm256_mul_ps(_mm256_permutevar8x32_ps(w00, pick), p00);
        r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w10, pick), p10));
        r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w01, pick), p01));
        r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_permutevar8x32_ps(w11, pick), p11));
        float* a = acc + 4 * l;
        _mm256_store_ps(a, _mm256_add_ps(_mm256_load_ps(a), _mm256_mul_ps(r, factor)));
    }
}

template <SmearEdgeMode M>
__attribute__((target("avx2"))) void smearRowsAvx2(Source const& s, Step const* steps, int count, bool first, Image& dst,
                                                   Box const& box, int y0, int y1) {
    alignas(32) float acc[kTileWidth * kTileHeight * 4];
    // Byte offsets into the source fit in 32 bits: the common case, computed eight at a time.
    bool const offsets32 = std::int64_t(s.y1 - s.y0) * s.rowBytes < (std::int64_t(1) << 31) - 64;
    for (int ty = y0; ty < y1; ty += kTileHeight) {
        int rows = std::min(kTileHeight, y1 - ty);
        for (int tx = box.x0; tx < box.x1; tx += kTileWidth) {
            int n = std::min(kTileWidth, box.x1 - tx);
            for (int r = 0; r < rows; ++r) {
                float const* out = reinterpret_cast<float const*>(dst.pixel(tx, ty + r));
                float* a = acc + r * kTileWidth * 4;
                for (int k = 0; k < n; ++k)
                    _mm_store_ps(a + 4 * k, first ? _mm_setzero_ps() : _mm_loadu_ps(out + 4 * k));
            }
            for (int i = 0; i < count; ++i) {
                Step const& st = steps[i];
                for (int r = 0; r < rows; ++r) {
                    float fy = float(ty + r);
                    float* a = acc + r * kTileWidth * 4;
                    int k = 0;
                    for (; k + 8 <= n; k += 8) sampleEightAvx2<M>(s, st, float(tx + k), fy, a + 4 * k, offsets32);
                    for (; k + 4 <= n; k += 4) sampleFour<M, false>(s, st, float(tx + k), fy, a + 4 * k);
                    for (; k < n; ++k) {
                        float sx, sy;
                        mapScalar(st, float(tx + k), fy, sx, sy);
                        accumulate(a + 4 * k, bilinear<M>(s, sx, sy), st.factor);
                    }
                }
            }
            for (int r = 0; r < rows; ++r) {
                float* out = reinterpret_cast<float*>(dst.pixel(tx, ty + r));
                float const* a = acc + r * kTileWidth * 4;
                for (int k = 0; k < n; ++k) _mm_storeu_ps(out + 4 * k, _mm_load_ps(a + 4 * k));
            }
        }
    }
}

using SmearRowsFn = void (*)(Source const&, Step const*, int, bool, Image&, Box const&, int, int);

template <bool Draft>
SmearRowsFn rowsFor(SmearEdgeMode mode) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (!Draft && avx2) {
        switch (mode) {
        case SmearEdgeMode::Transparent: return &smearRowsAvx2<SmearEdgeMode::Transparent>;
        case SmearEdgeMode::Repeat: return &smearRowsAvx2<SmearEdgeMode::Repeat>;
        case SmearEdgeMode::Reflect: return &smearRowsAvx2<SmearEdgeMode::Reflect>;
        }
        return nullptr;
    }
    switch (mode) {
    case SmearEdgeMode::Transparent: return &smearRows<SmearEdgeMode::Transparent, Draft>;
    case SmearEdgeMode::Repeat: return &smearRows<SmearEdgeMode::Repeat, Draft>;
    case SmearEdgeMode::Reflect: return &smearRows<SmearEdgeMode::Reflect, Draft>;
    }
    return nullptr;
}

// Four float channels in host memory; a source without pixels needs no memory.
bool isFloatRgba(Image const& image) {
    return (image.data || image.dod.isEmpty()) && image.format == Image::kFormat_Float &&
           Image::channelCount(image.channelMask) == 4;
}

// Samples per parallel pass: at most 256, and fewer for boxes above 2^23 pixels, which bounds the
// time between two looks at the abort flag (about a second of work on a loaded machine) while a 4K
// frame takes the smears of the effects' usual sample counts in one pass: its threads started once,
// the destination read and written once.
constexpr std::int64_t kPassBudget = std::int64_t(1) << 31;  // pixel-samples
constexpr std::int64_t kMaxGroup = 256;

}  // namespace

void cpuSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism) {
    SmearRowsFn rows = draft ? rowsFor<true>(edgeMode) : rowsFor<false>(edgeMode);
    if (!rows || !isFloatRgba(source) || !isFloatRgba(destination) || !destination.data) return;
    SmearPlan plan(steps, prism);
    Box b = box.intersect(destination.dod);
    Source src{source.data, source.rowBytes, source.dod.x0, source.dod.y0, source.dod.x1, source.dod.y1};
    if (source.dod.isEmpty()) {
        src.x0 = src.y0 = src.x1 = src.y1 = 0;
        rows = draft ? rowsFor<true>(SmearEdgeMode::Transparent) : rowsFor<false>(SmearEdgeMode::Transparent);
    }

    std::int64_t pixels = b.isEmpty() ? 1 : std::int64_t(b.width()) * b.height();
    int group = int(std::clamp<std::int64_t>(kPassBudget / pixels, 1, std::min<std::int64_t>(kMaxGroup, plan.numSamples)));
    std::vector<Step> pass;
    pass.reserve(std::size_t(group));
    bool first = true;
    auto run = [&] {
        if (!b.isEmpty() && !pass.empty()) {
            Step const* st = pass.data();
            int count = int(pass.size());
            Parallel::forEachBand(
                b.y0, b.y1, [&](int y0, int y1) { rows(src, st, count, first, destination, b, y0, y1); },
                imaging::parallelWorkers());
        }
        first = false;
        pass.clear();
    };
    for (int i = 0; i < plan.numSamples; ++i) {
        if (context.aborted()) break;
        float t = plan.position(i);
        Matrix m = transform(t);
        float w = weight(t);
        Pixel f = plan.factor(i, w);
        bool affine = m.m[3] == 0.0f && m.m[7] == 0.0f && m.m[11] == 0.0f && m.m[15] == 1.0f;
        pass.push_back(Step{m, _mm_setr_ps(f.r, f.g, f.b, f.a), affine});
        if (int(pass.size()) == group) run();
    }
    run();  // the samples taken before an abort are still added
}

}  // namespace fxx
