#pragma once
// Polar Warp's CPU steps (effects/warp/polarWarp.cpp): the filtered sample where each output pixel
// samples the frame (pixelMapping, effects/warp/PolarMapping.h), walked over a box in blocks. In a
// header so that the sampler can be held to the bit against the per-tap loop it replaced.
//
// The sample weighs each footprint column and row with the filter table's own kernel, in double,
// at the float distance; the kernels are the inline functions the table points at
// (imaging/ResampleKernels.h), called in place, and a tap farther than the kernel's reach (its
// support, 1 for the clamped Catmull-Rom, whose outer lobes read 0 at every float distance) is
// known to weigh 0 without a call. The kept taps add weight x pixel in the same order as before
// (rows down, columns across), so the sums are the same bits. Where eight neighbouring pixels of a
// row share one small footprint (most of the frame) and the kernel has a four-lane form (the box,
// the triangle and the Catmull-Rom), their weights are made together with AVX2, a pixel a lane,
// each lane making the one-pixel steps; where the eight also keep the same taps of their footprints
// and read them inside the source, their taps are summed together too, two pixels a register, each
// pixel's sum in its own order (the same bits), so that the pixels' chains of dependent additions
// overlap instead of following one another.
//
// The output is walked in strips of rows, each strip in blocks of columns, so that neighbouring
// outputs, which read neighbouring places around the rings, share the source's cache lines; the
// strips are tasks the pool's threads take in turn, since the footprints (and so the costs) grow
// towards the centre. The samples wait mostly on the source's lines: a row of a block is mapped
// (and its lines asked for) before the samples that read them. With AVX2 eight pixels of a row are
// mapped together (where both axes wrap and nothing swirls), and since that takes less time the
// walk maps two rows ahead of the one it samples, so the lines have as long to arrive.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "effects/warp/EdgeTaps.h"
#include "effects/warp/PolarMapping.h"
#include "effects/warp/polarWarp.h"
#include "image/Image.h"
#include "imaging/EdgeSampling.h"
#include "imaging/ResampleFilter.h"
#include "imaging/ResampleKernels.h"
#include "imaging/ResampleKernelLanes.h"

namespace fxx::polarwarp {

// The kernels as the sampler calls them: the function the filter table's row points at, the
// distance beyond which the sampler weighs nothing (kReach: where the kernel ends, or its support
// where it never does, the Gaussian's and the sinc's), and for some a form that weighs four
// distances at once (lanes, the same values as at), and one that gives them within the reach
// (near: the same values as at for distances from -kReach to kReach, anything elsewhere).
// "Bilinear" is the triangle one pixel wide, a bilinear read where the footprint is one pixel
// (makeSetup gives it the triangle's filter).
struct TriangleKernel {
    static constexpr bool kLanes = true;
    static constexpr float kReach = 1.0f;
    static double at(double x) { return resample::triangleKernel(x, nullptr); }
    FXX_POLAR_LANES static __m256d lanes(__m256d x) {
        __m256d const one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
        __m256d v = zero;
        v = _mm256_blendv_pd(v, _mm256_sub_pd(one, x), _mm256_cmp_pd(x, one, _CMP_LT_OQ));
        v = _mm256_blendv_pd(v, _mm256_add_pd(one, x), _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
        return _mm256_blendv_pd(v, zero, _mm256_cmp_pd(x, _mm256_set1_pd(-1.0), _CMP_LT_OQ));
    }
    FXX_POLAR_LANES static __m256d near(__m256d x) { return lanes(x); }
};
struct QuadraticKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = 1.5f;
    static double at(double x) { return resample::quadraticKernel(x, nullptr); }
};
struct CubicKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = 2.0f;
    static double at(double x) { return resample::cubicKernel(x, nullptr); }
};
// Clamped to [0, 1], the Catmull-Rom's lobes between 1 and 2 read 0 (tested at every float there).
struct CatromKernel {
    static constexpr float kReach = 1.0f;
    static constexpr bool kLanes = true;
    static double at(double x) { return resample::catromKernel(x, nullptr); }
    FXX_POLAR_LANES static __m256d lanes(__m256d x) { return resample::catromLanes(x); }
    // From -1 to 1 the kernel takes its two inner branches alone (at 1 the outer one, whose 0 the
    // inner one gives there too), held to [0, 1]; and the branch below 0 at x makes the operations
    // of the one above it at -x to the bit (x x and 3 x change sign exactly), so it is the one
    // above 0 at |x|: catromLanes's operations for that branch.
    FXX_POLAR_LANES static __m256d near(__m256d x) {
        __m256d const zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
        __m256d const a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
        __m256d const cubic = _mm256_mul_pd(_mm256_mul_pd(a, a), _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), a), _mm256_set1_pd(5.0)));
        __m256d const c = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_add_pd(cubic, _mm256_set1_pd(2.0)));
        __m256d const v = _mm256_blendv_pd(c, one, _mm256_cmp_pd(c, one, _CMP_GT_OQ));
        return _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
    }
};
struct GaussianKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = 1.25f;  // the filter's support
    static double at(double x) { return resample::gaussianKernel(x, nullptr); }
};
struct MitchellKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = 2.0f;
    static double at(double x) { return resample::mitchellKernel(x, &resample::kMitchell); }
};
struct SincKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = 4.0f;  // the filter's support
    static double at(double x) { return resample::sincKernel(x, nullptr); }
};

// The most taps an axis of a footprint keeps.
inline constexpr int kMaxTaps = 2 * int(kMaxFootprint) * 4 + 8;

// The sampler's window on an axis: every tap within the kernel's reach of the place on both sides,
// |tap - place| <= kReach x scale, and no other. Its 2 H + 1 candidates, H = ceil(kReach x scale),
// start at floor(place) - H, or one further up where that first one lies beyond the reach below
// (windowStart): at most 2 H + 1 taps lie within the reach, and these hold them all wherever the
// place lies between two pixels.
template <class K>
inline int windowHalf(float scale) {
    float const h = std::ceil(K::kReach * scale);
    return h < float(kMaxTaps / 2 - 1) ? int(h) : kMaxTaps / 2 - 1;
}

// The part of the source where every edge mode reads a tap's own place: inside the edge rule's box
// and the image's data box. A tap there is addressed directly; the rule resolves the others.
struct Direct {
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;

    explicit Direct(EdgeSampler const& es) {
        if (es.box.isEmpty() || !es.image) return;
        Box const d = es.box.intersect(es.image->dod);
        if (d.isEmpty()) return;
        x0 = d.x0, x1 = d.x1, y0 = d.y0, y1 = d.y1;
    }
    bool hasColumn(int x) const { return std::uint64_t(x - x0) < std::uint64_t(x1 - x0); }
    bool hasRow(int y) const { return std::uint64_t(y - y0) < std::uint64_t(y1 - y0); }
};

inline std::ptrdiff_t tapColumn(EdgeSampler const& es, Direct const& d, int x, EdgeMode mode) {
    Image const& i = *es.image;
    return d.hasColumn(x) ? std::ptrdiff_t(x - i.dod.x0) * i.pixelBytes : edgetaps::column(es, x, mode);
}

inline std::uint8_t const* tapRow(EdgeSampler const& es, Direct const& d, int y, EdgeMode mode) {
    Image const& i = *es.image;
    return d.hasRow(y) ? i.data + std::ptrdiff_t(y - i.dod.y0) * i.rowBytes : edgetaps::row(es, y, mode);
}

// A footprint's scale, by which the taps' distances are divided. Where it is a power of two its
// reciprocal is exact, and a product by an exact reciprocal rounds the same exact value as the
// quotient: the same bits without a division.
struct Scale {
    float f, inverse;
    bool exact;

    explicit Scale(float scale) : f(scale) {
        std::uint32_t bits;
        std::memcpy(&bits, &scale, sizeof bits);
        std::uint32_t const exponent = bits >> 23;
        // A positive normal number whose mantissa is 0, with a normal reciprocal (its exponent
        // mirrored about 1).
        exact = (bits & 0x007FFFFFu) == 0 && exponent >= 1 && exponent <= 253;
        std::uint32_t const mirrored = (254u - exponent) << 23;
        std::memcpy(&inverse, &mirrored, sizeof inverse);
    }
    float over(float v) const { return exact ? v * inverse : v / f; }
};

// The first candidate of a window (windowHalf): floor(place) - half, or the next one where that
// lies beyond the kernel's reach below the place.
template <class K>
inline int windowStart(float place, int half, Scale const& scale) {
    int const first = int(std::floor(place)) - half;
    return scale.over(float(first) - place) < -K::kReach ? first + 1 : first;
}

// Whether every one of the N floats is a number and finite.
template <int N>
inline bool finite(float const* v) {
    bool ok = true;
    for (int c = 0; c < N; ++c) ok = ok && std::isfinite(v[c]);
    return ok;
}

// The kept taps of a footprint summed rows down, columns across, weight x pixel, over their total
// weight; the pixel at the place when the weights sum to 0. A tap that reads a bad sample (a NaN or
// an infinity in any channel) is left out with its weight: a wide footprint (towards the centre and
// across the angular gap, or a long filter) over one bad pixel averages the others, and the bad
// pixel stays where the edge rule reads it. Summed first as if every tap were good, and again
// without the bad ones only where that sum is not finite, so a picture of numbers keeps its bits.
template <int N>
__attribute__((always_inline)) inline void sumTaps(EdgeSampler const& es, bool rgb, Mapped const& m, float const* wx, std::ptrdiff_t const* columns,
                                                   int kept, float const* wy, std::uint8_t const* const* rows, int keptRows, float* out) {
    if constexpr (N == 4) {
        // An RGB image's alpha reads 1 wherever a pixel is read.
        __m128 const colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)), opaque = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
        // v - v is 0 for a number and NaN for a NaN or an infinity.
        auto bad = [](__m128 v) {
            __m128 const d = _mm_sub_ps(v, v);
            return _mm_movemask_ps(_mm_cmpunord_ps(d, d)) != 0;
        };
        auto sumOf = [&](bool skipBad, __m128& sum, float& wsum) {
            sum = _mm_setzero_ps();
            wsum = 0.0f;
            for (int j = 0; j < keptRows; ++j) {
                std::uint8_t const* const row = rows[j];
                for (int i = 0; i < kept; ++i) {
                    __m128 v = _mm_setzero_ps();
                    if (row && columns[i] >= 0) {
                        v = _mm_loadu_ps(reinterpret_cast<float const*>(row + columns[i]));
                        if (rgb) v = _mm_or_ps(_mm_and_ps(v, colour), opaque);
                    }
                    if (skipBad && bad(v)) continue;
                    float const k = wx[i] * wy[j];
                    sum = _mm_add_ps(sum, _mm_mul_ps(v, _mm_set1_ps(k)));
                    wsum += k;
                }
            }
        };
        __m128 sum;
        float wsum;
        sumOf(false, sum, wsum);
        if (bad(sum)) sumOf(true, sum, wsum);
        if (wsum != 0.0f) {
            _mm_storeu_ps(out, _mm_div_ps(sum, _mm_set1_ps(wsum)));
            return;
        }
    } else {
        float sum[N];
        float wsum;
        auto sumOf = [&](bool skipBad) {
            for (int c = 0; c < N; ++c) sum[c] = 0.0f;
            wsum = 0.0f;
            for (int j = 0; j < keptRows; ++j) {
                std::uint8_t const* const row = rows[j];
                for (int i = 0; i < kept; ++i) {
                    float v[N];
                    edgetaps::fetch<N>(es, row, columns[i], v);
                    if (skipBad && !finite<N>(v)) continue;
                    float const k = wx[i] * wy[j];
                    for (int c = 0; c < N; ++c) sum[c] += v[c] * k;
                    wsum += k;
                }
            }
        };
        sumOf(false);
        if (!finite<N>(sum)) sumOf(true);
        if (wsum != 0.0f) {
            for (int c = 0; c < N; ++c) out[c] = sum[c] / wsum;
            return;
        }
    }
    edgesampling::fetch<N>(es, int(std::trunc(m.tpx)), int(std::trunc(m.tpy)), m.mode, out);
}

// The filtered sample of N floats per pixel at the mapped place: the columns' and rows' weights
// first, then the kept taps summed.
template <int N, class K>
__attribute__((always_inline)) inline void sample(EdgeSampler const& es, Direct const& direct, bool rgb, Mapped const& m, float* out) {
    int const hx = windowHalf<K>(m.fscaleX), hy = windowHalf<K>(m.fscaleY);
    Scale const sx(m.fscaleX), sy(m.fscaleY);
    int const left = windowStart<K>(m.tpx, hx, sx), top = windowStart<K>(m.tpy, hy, sy);
    float wx[kMaxTaps], wy[kMaxTaps];
    std::ptrdiff_t columns[kMaxTaps];
    std::uint8_t const* rows[kMaxTaps];
    int kept = 0, keptRows = 0;
    int const nx = 2 * hx + 1, ny = 2 * hy + 1;
    for (int i = 0; i < nx; ++i) {
        float const d = sx.over(float(left + i) - m.tpx);
        if (d < -K::kReach || d > K::kReach) continue;
        float const w = float(K::at(double(d)));
        if (w == 0.0f) continue;
        wx[kept] = w;
        columns[kept] = tapColumn(es, direct, left + i, m.mode);
        ++kept;
    }
    for (int j = top; j < top + ny; ++j) {
        float const d = sy.over(float(j) - m.tpy);
        if (d < -K::kReach || d > K::kReach) continue;
        float const w = float(K::at(double(d)));
        if (w == 0.0f) continue;
        wy[keptRows] = w;
        rows[keptRows] = tapRow(es, direct, j, m.mode);
        ++keptRows;
    }
    sumTaps<N>(es, rgb, m, wx, columns, kept, wy, rows, keptRows, out);
}

// The most columns or rows a footprint may have for eight pixels to be weighed together.
inline constexpr int kLaneTaps = 8;

// Whether eight mapped pixels can be weighed together: all inside, with one footprint (sizes and
// scales) of at most kLaneTaps columns and rows.
template <class K>
inline bool sameFootprint(Mapped const* m, bool const* inside) {
    if (!inside[0] || 2 * windowHalf<K>(m[0].fscaleX) + 1 > kLaneTaps || 2 * windowHalf<K>(m[0].fscaleY) + 1 > kLaneTaps) return false;
    for (int l = 1; l < 8; ++l)
        if (!inside[l] || m[l].fscaleX != m[0].fscaleX || m[l].fscaleY != m[0].fscaleY) return false;
    return true;
}

// The weights of one candidate column (or row) of eight footprints, a pixel a lane: each lane
// makes sample's distance, its test of the reach and its weight; the bits of the lanes that keep
// the tap (within the reach and not of weight 0) are given, the weights of those lanes stored to w
// (the others' are anything, and none is weighed where no lane is within the reach). A distance
// that is not a number is outside the reach here, where sample finds the kernel's 0 for it.
template <class K>
FXX_POLAR_LANES inline unsigned weighEight(__m256i first, __m256 place, Scale const& scale, float* w) {
    __m256 const at = _mm256_sub_ps(_mm256_cvtepi32_ps(first), place);
    __m256 const d = scale.exact ? _mm256_mul_ps(at, _mm256_set1_ps(scale.inverse)) : _mm256_div_ps(at, _mm256_set1_ps(scale.f));
    __m256 const within =
        _mm256_and_ps(_mm256_cmp_ps(d, _mm256_set1_ps(-K::kReach), _CMP_GE_OQ), _mm256_cmp_ps(d, _mm256_set1_ps(K::kReach), _CMP_LE_OQ));
    unsigned const reached = unsigned(_mm256_movemask_ps(within));
    if (reached == 0u) return 0u;
    __m128 const lo = _mm256_cvtpd_ps(K::near(_mm256_cvtps_pd(_mm256_castps256_ps128(d))));
    __m128 const hi = _mm256_cvtpd_ps(K::near(_mm256_cvtps_pd(_mm256_extractf128_ps(d, 1))));
    __m256 const weight = _mm256_set_m128(hi, lo);
    _mm256_store_ps(w, weight);
    return reached & ~unsigned(_mm256_movemask_ps(_mm256_cmp_ps(weight, _mm256_setzero_ps(), _CMP_EQ_OQ))) & 0xFFu;
}

// windowStart of eight places, a place a lane: the first candidates, each one further up where it
// lies beyond the reach below its place (the distance made as weighEight makes it).
template <class K>
FXX_POLAR_LANES inline __m256i windowStarts(__m256 place, int half, Scale const& scale) {
    __m256i const first = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(place)), _mm256_set1_epi32(half));
    __m256 const at = _mm256_sub_ps(_mm256_cvtepi32_ps(first), place);
    __m256 const d = scale.exact ? _mm256_mul_ps(at, _mm256_set1_ps(scale.inverse)) : _mm256_div_ps(at, _mm256_set1_ps(scale.f));
    // All bits set (-1) where beyond: subtracting it moves that lane up by one.
    return _mm256_sub_epi32(first, _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_set1_ps(-K::kReach), _CMP_LT_OQ)));
}

// sumTaps for eight RGBA pixels that keep the same candidates (columns `columns`, rows `rows` of
// their footprints, WX and WY the candidates' weights a pixel a lane), every tap inside the source
// (Direct) and addressed from a pixel's first kept tap at[l]: two pixels a register, each pixel's taps
// summed in sumTaps's order with its operations, so each sum has its bits, while the eight chains
// of dependent additions run side by side instead of one after another.
// Columns and Rows, where not 0, are the kept counts known when compiled (the common footprint).
template <int Columns = 0, int Rows = 0>
FXX_POLAR_LANES inline void sumEightInside(EdgeSampler const& es, bool rgb, Mapped const* m, std::uint8_t const* const* at, float const (*WX)[8],
                                           int const* columns, int kept, float const (*WY)[8], int const* rows, int keptRows, float* out) {
    if constexpr (Columns != 0) kept = Columns;
    if constexpr (Rows != 0) keptRows = Rows;
    Image const& image = *es.image;
    __m256 const colour = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    __m256 const opaque = _mm256_setr_ps(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    // The pair p's register holds pixel 2p in its low half and 2p + 1 in its high half.
    __m256i const pair[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                             _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    __m256 sum[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    __m256 wsum = _mm256_setzero_ps();
    for (int j = 0; j < keptRows; ++j) {
        __m256 const wy = _mm256_load_ps(WY[rows[j]]);
        std::ptrdiff_t const down = std::ptrdiff_t(rows[j] - rows[0]) * image.rowBytes;
        for (int i = 0; i < kept; ++i) {
            // Each lane's wx x wy and its running total of weights, as sumTaps makes them.
            __m256 const k = _mm256_mul_ps(_mm256_load_ps(WX[columns[i]]), wy);
            wsum = _mm256_add_ps(wsum, k);
            std::ptrdiff_t const tap = down + std::ptrdiff_t(columns[i] - columns[0]) * image.pixelBytes;
            for (int p = 0; p < 4; ++p) {
                __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<float const*>(at[2 * p] + tap))),
                                                _mm_loadu_ps(reinterpret_cast<float const*>(at[2 * p + 1] + tap)), 1);
                if (rgb) v = _mm256_or_ps(_mm256_and_ps(v, colour), opaque);
                sum[p] = _mm256_add_ps(sum[p], _mm256_mul_ps(v, _mm256_permutevar8x32_ps(k, pair[p])));
            }
        }
    }
    for (int p = 0; p < 4; ++p) _mm256_storeu_ps(out + 8 * p, _mm256_div_ps(sum[p], _mm256_permutevar8x32_ps(wsum, pair[p])));
    // Where the weights sum to 0, the pixel at the place, as sumTaps gives it.
    unsigned const none = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(wsum, _mm256_setzero_ps(), _CMP_EQ_OQ)));
    for (int l = 0; l < 8; ++l)
        if (none >> l & 1u) edgesampling::fetch<4>(es, int(std::trunc(m[l].tpx)), int(std::trunc(m[l].tpy)), m[l].mode, out + 4 * l);
}

// sample for eight pixels of one footprint (sameFootprint): the candidates' weights eight pixels
// at a time; then, where the eight keep the same candidates inside the source (most of a frame),
// their taps summed together (sumEightInside), else each pixel's kept taps addressed and summed as
// sample sums them. True where the taps were summed together.
// Four lanes' first taps in 64 bits: the start plus each row's and column's offsets. A function of
// its own rather than a lambda, which would not take the lanes' target with every compiler.
FXX_POLAR_LANES inline __m256i laneCorners(__m256i start, __m256i rowBytes, __m256i pixelBytes, __m128i across, __m128i down) {
    return _mm256_add_epi64(start, _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(down), rowBytes),
                                                    _mm256_mul_epi32(_mm256_cvtepi32_epi64(across), pixelBytes)));
}

template <int N, class K>
FXX_POLAR_LANES inline bool sampleEight(EdgeSampler const& es, Direct const& direct, bool rgb, Mapped const* m, float* out) {
    int const hx = windowHalf<K>(m[0].fscaleX), hy = windowHalf<K>(m[0].fscaleY);
    int const nx = 2 * hx + 1, ny = 2 * hy + 1;
    Scale const sx(m[0].fscaleX), sy(m[0].fscaleY);
    __m256 const tpx = _mm256_setr_ps(m[0].tpx, m[1].tpx, m[2].tpx, m[3].tpx, m[4].tpx, m[5].tpx, m[6].tpx, m[7].tpx);
    __m256 const tpy = _mm256_setr_ps(m[0].tpy, m[1].tpy, m[2].tpy, m[3].tpy, m[4].tpy, m[5].tpy, m[6].tpy, m[7].tpy);
    __m256i const left = windowStarts<K>(tpx, hx, sx), top = windowStarts<K>(tpy, hy, sy);
    alignas(32) float WX[kLaneTaps][8], WY[kLaneTaps][8];
    alignas(32) int lefts[8], tops[8];
    unsigned keepX[kLaneTaps], keepY[kLaneTaps];
    for (int i = 0; i < nx; ++i) keepX[i] = weighEight<K>(_mm256_add_epi32(left, _mm256_set1_epi32(i)), tpx, sx, WX[i]);
    for (int j = 0; j < ny; ++j) keepY[j] = weighEight<K>(_mm256_add_epi32(top, _mm256_set1_epi32(j)), tpy, sy, WY[j]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lefts), left);
    _mm256_store_si256(reinterpret_cast<__m256i*>(tops), top);
    if constexpr (N == 4) {
        // The candidates every lane keeps, or none if a lane keeps one the others do not.
        int columns[kLaneTaps], rows[kLaneTaps], kept = 0, keptRows = 0;
        bool same = true;
        for (int i = 0; i < nx; ++i) {
            same = same && (keepX[i] == 0u || keepX[i] == 0xFFu);
            if (keepX[i]) columns[kept++] = i;
        }
        for (int j = 0; j < ny; ++j) {
            same = same && (keepY[j] == 0u || keepY[j] == 0xFFu);
            if (keepY[j]) rows[keptRows++] = j;
        }
        if (same && kept > 0 && keptRows > 0) {
            // Every lane's first and last kept column and row inside the source (a lane's corner
            // far out of range wraps to far below the source, outside it all the same).
            __m256i const x = _mm256_add_epi32(left, _mm256_set1_epi32(columns[0])), y = _mm256_add_epi32(top, _mm256_set1_epi32(rows[0]));
            __m256i const xEnd = _mm256_add_epi32(left, _mm256_set1_epi32(columns[kept - 1]));
            __m256i const yEnd = _mm256_add_epi32(top, _mm256_set1_epi32(rows[keptRows - 1]));
            __m256i const before =
                _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(int(direct.x0)), x), _mm256_cmpgt_epi32(_mm256_set1_epi32(int(direct.y0)), y));
            __m256i const beforeEnd =
                _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(int(direct.x1)), xEnd), _mm256_cmpgt_epi32(_mm256_set1_epi32(int(direct.y1)), yEnd));
            __m256i const within = _mm256_andnot_si256(before, beforeEnd);
            if (_mm256_movemask_epi8(within) == -1) {
                // Each lane's first kept tap, in 64 bits: the start plus its row's and column's
                // offsets.
                Image const& image = *es.image;
                __m256i const dx = _mm256_sub_epi32(x, _mm256_set1_epi32(image.dod.x0)), dy = _mm256_sub_epi32(y, _mm256_set1_epi32(image.dod.y0));
                __m256i const start = _mm256_set1_epi64x(std::int64_t(reinterpret_cast<std::intptr_t>(image.data)));
                __m256i const rowBytes = _mm256_set1_epi64x(image.rowBytes), pixelBytes = _mm256_set1_epi64x(image.pixelBytes);
                alignas(32) std::uint8_t const* at[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                                   laneCorners(start, rowBytes, pixelBytes, _mm256_castsi256_si128(dx), _mm256_castsi256_si128(dy)));
                _mm256_store_si256(reinterpret_cast<__m256i*>(at + 4), laneCorners(start, rowBytes, pixelBytes, _mm256_extracti128_si256(dx, 1),
                                                                                    _mm256_extracti128_si256(dy, 1)));
                // Most of a frame keeps 2 columns by 4 rows of the Catmull-Rom's footprint.
                if (kept == 2 && keptRows == 4)
                    sumEightInside<2, 4>(es, rgb, m, at, WX, columns, kept, WY, rows, keptRows, out);
                else
                    sumEightInside(es, rgb, m, at, WX, columns, kept, WY, rows, keptRows, out);
                // A sum over a bad tap is made again by the one-pixel sample, which leaves it out.
                for (int l = 0; l < 8; ++l)
                    if (!finite<4>(out + 4 * l)) sample<N, K>(es, direct, rgb, m[l], out + 4 * l);
                return true;
            }
        }
    }
    for (int l = 0; l < 8; ++l) {
        float wx[kLaneTaps], wy[kLaneTaps];
        std::ptrdiff_t columns[kLaneTaps];
        std::uint8_t const* rows[kLaneTaps];
        int kept = 0, keptRows = 0;
        for (int i = 0; i < nx; ++i) {
            if (!(keepX[i] >> l & 1u)) continue;
            wx[kept] = WX[i][l];
            columns[kept] = tapColumn(es, direct, lefts[l] + i, m[l].mode);
            ++kept;
        }
        for (int j = 0; j < ny; ++j) {
            if (!(keepY[j] >> l & 1u)) continue;
            wy[keptRows] = WY[j][l];
            rows[keptRows] = tapRow(es, direct, tops[l] + j, m[l].mode);
            ++keptRows;
        }
        sumTaps<N>(es, rgb, m[l], wx, columns, kept, wy, rows, keptRows, out + l * N);
    }
    return false;
}

// Rows of a strip and columns of a block of the walk.
inline constexpr int kStripRows = 16;
inline constexpr int kBlockColumns = 64;

// Asks for the cache lines of the rows a small footprint weighs (its first columns, inside the
// image's data): a hint only, read nowhere.
template <class K>
inline void prefetch(Image const& src, Mapped const& m) {
    float const reachY = std::min(K::kReach, 2.0f) * m.fscaleY, reachX = std::min(K::kReach, 2.0f) * m.fscaleX;
    if (!(reachY <= 4.0f && reachX <= 4.0f)) return;
    Box const& d = src.dod;
    if (d.isEmpty()) return;
    int const cx = std::clamp(int(m.tpx - reachX), d.x0, d.x1 - 1), cx1 = std::clamp(int(m.tpx + reachX), d.x0, d.x1 - 1);
    int const ya = std::clamp(int(m.tpy - reachY), d.y0, d.y1 - 1), yb = std::clamp(int(m.tpy + reachY), d.y0, d.y1 - 1);
    for (int y = ya; y <= yb; ++y) {
        _mm_prefetch(reinterpret_cast<char const*>(src.pixel(cx, y)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<char const*>(src.pixel(cx1, y)), _MM_HINT_T0);
    }
}

// A row of a block mapped: its pixels' places, the source lines they read asked for as they are
// found.
template <class K, bool Lanes>
__attribute__((always_inline)) inline void mapRow(Setup const& s, Frame const& frame, Image const& src, float const* dx, int n, float dy, Mapped* m,
                                                  bool* inside) {
    int i = 0;
    if constexpr (Lanes) {
        if (mapsEight(s, frame))
            for (; i + 8 <= n; i += 8) {
                mapEight(s, frame, dx + i, dy, m + i, inside + i);
                // Neighbours read mostly the same lines: every fourth one's asked for bring nearly
                // all of them, for a quarter of the instructions.
                for (int l = i; l < i + 8; l += 4)
                    if (inside[l]) prefetch<K>(src, m[l]);
            }
    }
    for (; i < n; ++i) {
        inside[i] = mapPlace(s, frame, dx[i], dy, m[i]);
        if (inside[i]) prefetch<K>(src, m[i]);
    }
}

// A mapped row of a block sampled into the output from o on.
template <int N, class K, bool Lanes>
__attribute__((always_inline)) inline void sampleRow(EdgeSampler const& es, Direct const& direct, bool rgb, Mapped const* m, bool const* inside, int n,
                                                     float* o) {
    for (int i = 0; i < n; ++i, o += N) {
        if constexpr (Lanes && K::kLanes) {
            if (i + 8 <= n && sameFootprint<K>(m + i, inside + i)) {
                sampleEight<N, K>(es, direct, rgb, m + i, o);
                i += 7, o += 7 * N;
                continue;
            }
        }
        if (!inside[i]) {
            for (int c = 0; c < N; ++c) o[c] = 0.0f;
            continue;
        }
        sample<N, K>(es, direct, rgb, m[i], o);
    }
}

// How many rows of blocks ahead of the samples the eight-lane walk maps (and asks for their lines).
inline constexpr int kRowsAhead = 2;

// One strip of rows of the walk, in blocks of columns, a row of a block at a time: the one-lane
// walk maps a row and then samples it, the reads having had the mapping's time to arrive; the
// eight-lane walk, whose mapping takes less time, maps kRowsAhead rows (of the strip's sequence
// of blocks' rows) ahead of the row it samples.
template <int N, class K, bool Lanes>
__attribute__((always_inline)) inline void renderStrip(Setup const& s, Frame const& frame, EdgeSampler const& es, Direct const& direct, bool rgb,
                                                       float const* columns, Image const& src, Image& dst, Box const& box, int y0, int y1) {
    if constexpr (!Lanes) {
        for (int x0 = box.x0; x0 < box.x1; x0 += kBlockColumns) {
            int const n = std::min(box.x1, x0 + kBlockColumns) - x0;
            for (int y = y0; y < y1; ++y) {
                Mapped m[kBlockColumns];
                bool inside[kBlockColumns];
                mapRow<K, false>(s, frame, src, columns + (x0 - box.x0), n, rowOffset(s, y), m, inside);
                sampleRow<N, K, false>(es, direct, rgb, m, inside, n, reinterpret_cast<float*>(dst.pixel(x0, y)));
            }
        }
    } else {
        // The rows in walking order: row k is row y0 + k % rows of block k / rows.
        int const rows = y1 - y0, blocks = (box.width() + kBlockColumns - 1) / kBlockColumns, count = rows * blocks;
        Mapped m[kRowsAhead + 1][kBlockColumns];
        bool inside[kRowsAhead + 1][kBlockColumns];
        auto map = [&](int k) {
            int const x0 = box.x0 + k / rows * kBlockColumns, y = y0 + k % rows;
            mapRow<K, true>(s, frame, src, columns + (x0 - box.x0), std::min(box.x1, x0 + kBlockColumns) - x0, rowOffset(s, y), m[k % (kRowsAhead + 1)],
                            inside[k % (kRowsAhead + 1)]);
        };
        for (int k = 0; k < std::min(kRowsAhead, count); ++k) map(k);
        for (int k = 0; k < count; ++k) {
            if (k + kRowsAhead < count) map(k + kRowsAhead);
            int const x0 = box.x0 + k / rows * kBlockColumns, y = y0 + k % rows;
            sampleRow<N, K, true>(es, direct, rgb, m[k % (kRowsAhead + 1)], inside[k % (kRowsAhead + 1)], std::min(box.x1, x0 + kBlockColumns) - x0,
                                  reinterpret_cast<float*>(dst.pixel(x0, y)));
        }
    }
}

template <int N, class K>
FXX_POLAR_LANES void renderStripLanes(Setup const& s, Frame const& frame, EdgeSampler const& es, Direct const& direct, bool rgb,
                                      float const* columns, Image const& src, Image& dst, Box const& box, int y0, int y1) {
    renderStrip<N, K, true>(s, frame, es, direct, rgb, columns, src, dst, box, y0, y1);
}

template <int N, class K>
inline void renderWith(Setup const& s, Image const& src, Image& dst, Box const& box, bool lanes) {
    EdgeSampler const es = edgeSampler(src, s.crop, EdgeMode::Transparent);
    Direct const direct(es);
    bool const rgb = src.channelMask == Image::kChannelMask_RGB;
    Frame const frame = frameOf(s);
    // A column's offset from the centre is the same down the box.
    std::vector<float> columns(std::size_t(box.width()));
    for (int x = box.x0; x < box.x1; ++x) columns[std::size_t(x - box.x0)] = columnOffset(s, x);
    int const strips = (box.height() + kStripRows - 1) / kStripRows;
    bool const eight = lanes && lanesSupported();
    Parallel::forEachTask(strips, [&](int strip) {
        int const y0 = box.y0 + strip * kStripRows, y1 = std::min(box.y1, y0 + kStripRows);
        if (eight) return renderStripLanes<N, K>(s, frame, es, direct, rgb, columns.data(), src, dst, box, y0, y1);
        renderStrip<N, K, false>(s, frame, es, direct, rgb, columns.data(), src, dst, box, y0, y1);
    });
}

// Renders `box` of the output: one float a pixel for a one-channel output, four otherwise (a
// two-channel source read as four floats first).
// Without lanes every pixel takes the one-lane path (the eight-lane one runs only where the
// processor has AVX2 and the kernel a lane form).
template <int N>
inline void renderBox(Setup const& s, Image const& src, Image& dst, Box const& box, bool lanes = true) {
    switch (Filter(s.filter)) {
    case Filter::Bilinear:  // makeSetup gives it the triangle's filter
    case Filter::Triangle: return renderWith<N, TriangleKernel>(s, src, dst, box, lanes);
    case Filter::Quadratic: return renderWith<N, QuadraticKernel>(s, src, dst, box, lanes);
    case Filter::Cubic: return renderWith<N, CubicKernel>(s, src, dst, box, lanes);
    case Filter::Catrom: return renderWith<N, CatromKernel>(s, src, dst, box, lanes);
    case Filter::Gaussian: return renderWith<N, GaussianKernel>(s, src, dst, box, lanes);
    case Filter::Mitchell: return renderWith<N, MitchellKernel>(s, src, dst, box, lanes);
    case Filter::Sinc: return renderWith<N, SincKernel>(s, src, dst, box, lanes);
    }
}

}  // namespace fxx::polarwarp
