// The renderer of the 3-D layer transform (DveRenderer.h): the CPU rows and the OpenCL launch.
#include "ops/geometry/DveRenderer.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "framework/Kit.h"
#include "image/OclKernel.h"
#include "imaging/EdgeSampling.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/dve.h"

namespace fxx::DVE {
namespace {

constexpr int kSpan = 64;  // columns walked per row before the next row (spans below)
constexpr int kBandRows = 16;  // rows a thread takes at a time (spans below)

// body(y, x0, x1) for the spans of kSpan columns of every row of region, band by band as
// geometry::forEachSpan walks them, but in bands of kBandRows taken by whichever thread comes free:
// a layer scaled down or turned leaves rows at the top and bottom with little of it (the pixels
// it does not cover cost next to nothing), where equal shares left most threads waiting on the
// middle ones.
template <class Body>
void spans(Box const& region, Body&& body) {
    if (region.isEmpty()) return;
    Parallel::forEachBandOf(kBandRows, region.y0, region.y1, [&](int b, int e) {
        for (int x0 = region.x0; x0 < region.x1; x0 += kSpan) {
            int const x1 = int(std::min<std::int64_t>(std::int64_t(x0) + kSpan, region.x1));
            for (int y = b; y < e; ++y) body(y, x0, x1);
        }
    });
}

// Taps of one axis: the first index, how many, their weights (0 for skipped ones).
struct Axis {
    int first = 0;
    int count = 0;
    double fraction = -1;  // of the point the weights are for
    int lo = 0, hi = 0;    // the taps from the first weight other than 0 to the last (weighCatrom)
    float w[kMaxTaps];
};

// The window of p: its first tap and, when p's fraction differs from the last one weighed (a move
// keeps it along a row), the weights. They depend on the fraction alone, so every tile weighs a
// pixel alike.
template <class Weigher>
inline void weighAxis(Weigher const& f, double p, double scale, int taps, Axis& a) {
    double const whole = std::floor(p), fraction = p - whole;
    a.first = int(whole) - taps / 2 + 1;
    if (fraction == a.fraction && a.count == taps) return;
    a.fraction = fraction;
    a.count = taps;
    for (int k = 0; k < taps; ++k) {
        // Filters without an end of their own (Gaussian, sinc) end at their support.
        double const d = (double(k - taps / 2 + 1) - fraction) / scale;
        a.w[k] = !f.compact && std::fabs(d) >= f.support ? 0.0f : float(f.kernel(d, f.data));
    }
    int lo = 0, hi = taps;
    while (lo < hi && a.w[lo] == 0.0f) ++lo;
    while (hi > lo && a.w[hi - 1] == 0.0f) --hi;
    a.lo = lo, a.hi = lo == hi ? taps : hi;
}

// weighAxis's weights for the Catmull-Rom, four taps a vector and without a branch: the table's
// kernel is the same at -x as at x, to the bit (each interval's polynomial on |x| is its mirror's
// on x, exactly), so each lane evaluates the interval of |x| its distance falls in, then the clamp.
// The distances are multiplied by the scale's reciprocal (`inverse`) rather than divided by the
// scale: a division a tap held every pixel's weights up on its latency. At scale 1 the reciprocal
// is 1 and the distances are the quotients exactly; below it they may differ from them in the last
// bit of a double, far below a float weight's precision.
// The Catmull-Rom's branch for |x| below 1, four lanes.
__attribute__((target("avx2"))) inline __m256d catromInner(__m256d x) {
    __m256d const xx = _mm256_mul_pd(x, x);
    return _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), x), _mm256_set1_pd(5.0))), _mm256_set1_pd(2.0)));
}

// The clamped Catmull-Rom of four distances d (d - fraction times the scale's reciprocal), a lane each.
__attribute__((target("avx2"))) inline __m128 catrom(__m256d at, __m256d fraction, __m256d inverse) {
    __m256d const one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
    __m256d const magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    __m256d const x = _mm256_and_pd(_mm256_mul_pd(_mm256_sub_pd(at, fraction), inverse), magnitude);
    __m256d const nearer = _mm256_cmp_pd(x, one, _CMP_LT_OQ), near = _mm256_cmp_pd(x, two, _CMP_LT_OQ);
    // Both branches every lane, the blend picking each lane's: a quad's lanes fall on either side
    // of 1 and 2 from one quad to the next, where branches on the masks were mispredicted. Beyond
    // 2 the outer branch's mask leaves +0. The clamps as max(0, v) and min(1, v) take v where it
    // is not beyond them, -0 and NaN included, as the comparisons' blends did.
    __m256d const outer = _mm256_mul_pd(
        half, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(5.0), x), x), _mm256_set1_pd(8.0)), x), _mm256_set1_pd(4.0)));
    __m256d v = _mm256_blendv_pd(_mm256_and_pd(outer, near), catromInner(x), nearer);
    v = _mm256_min_pd(one, _mm256_max_pd(zero, v));
    return _mm256_cvtpd_ps(v);
}

__attribute__((target("avx2"))) inline void weighCatrom(double p, double inverse, int taps, Axis& a) {
    double const whole = std::floor(p), fraction = p - whole;
    a.first = int(whole) - taps / 2 + 1;
    if (fraction == a.fraction && a.count == taps) return;
    a.fraction = fraction;
    a.count = taps;
    unsigned kept = 0;
    for (int k = 0; k < taps; k += 4) {
        double const k0 = double(k - taps / 2 + 1);
        __m128 const w = catrom(_mm256_setr_pd(k0, k0 + 1.0, k0 + 2.0, k0 + 3.0), _mm256_set1_pd(fraction), _mm256_set1_pd(inverse));
        _mm_storeu_ps(a.w + k, w);
        kept |= unsigned(_mm_movemask_ps(_mm_cmpneq_ps(w, _mm_setzero_ps()))) << k;
    }
    // The lanes past the window's end are left out (`w == 0` reads -0 and +0 alike, NaN as kept).
    kept &= (1u << taps) - 1u;
    a.lo = kept ? __builtin_ctz(kept) : taps;
    a.hi = kept ? 32 - __builtin_clz(kept) : taps;
}

// The edge-handled value of tap (i, j): N floats into v; false when it reads as zero.
template <int N>
inline void tap(EdgeSampler const& s, bool rgb, int i, int j, EdgeMode mode, float* v) {
    std::int64_t x = i, y = j;
    float const* px = nullptr;
    if (edgesampling::resolve(x, s.box.x0, s.width, mode) && edgesampling::resolve(y, s.box.y0, s.height, mode) &&
        s.image->dod.contains(int(x), int(y)))
        px = reinterpret_cast<float const*>(s.image->pixel(int(x), int(y)));
    for (int c = 0; c < N; ++c) v[c] = px ? px[c] : 0.0f;
    if constexpr (N == 4)
        if (px && rgb) v[3] = 1.0f;
}

// A pixel whose window lies wholly in the picture, kept until four are summed together: its
// windows (weighed in place in the pixel's slot, not copied) and, along each axis, the first tap
// summed and how many, the window's zero weights at either end left out where they can be.
struct Pending {
    float* o;
    Axis const* cols;
    Axis const* rws;
    double px, py;
};

// The taps a batch sums along one axis: the window of the widest of its pixels once their zero
// weights at either end are left out, each pixel's placed to hold its own taps of weight other
// than 0 without leaving its window. The taps left out add an exact +0 in the sums (see sumFour).
inline int trimmed(Axis const* const (&a)[4], int (&skip)[4]) {
    int const count = a[0]->count;
    int widest = 0;
    for (int p = 0; p < 4; ++p) widest = std::max(widest, a[p]->hi - a[p]->lo);
    for (int p = 0; p < 4; ++p) skip[p] = std::min(a[p]->lo, count - widest);
    return widest;
}

// Four pixels' sums (two pixels a vector in acc) over their totals into out: IEEE division lane by
// lane, the one-pixel loop's quotients to the bit, alpha the total itself for RGB pictures. The
// pixels whose total is 0 are left for the caller (a bit each, pixel p at bit p).
__attribute__((target("avx2"))) inline unsigned finishFour(__m256 const (&acc)[2], __m128 total, bool rgb,
                                                           float* const (&out)[4]) {
    alignas(16) float totals[4];
    _mm_store_ps(totals, total);
    __m128 const sums[4] = {_mm256_castps256_ps128(acc[0]), _mm256_extractf128_ps(acc[0], 1), _mm256_castps256_ps128(acc[1]),
                            _mm256_extractf128_ps(acc[1], 1)};
    unsigned bare = 0;
    for (int p = 0; p < 4; ++p) {
        if (totals[p] == 0.0f) {
            bare |= 1u << p;
            continue;
        }
        __m128 const t = _mm_set1_ps(totals[p]);
        _mm_storeu_ps(out[p], _mm_div_ps(rgb ? _mm_blend_ps(sums[p], t, 8) : sums[p], t));
    }
    return bare;
}

// The weighted sum of four such pixels, each pixel's taps added in the one-pixel loop's order
// (rows, then columns, the ones of weight 0 left out: their lanes add an exact +0, which leaves a
// sum that starts at +0 as it was) and so with its bits; two pixels a vector, so the four
// pixels' additions, which wait on one another within a pixel only, overlap. Where the weights
// sum to 0, the tap at the truncated place, as the one-pixel loop takes it.
__attribute__((target("avx2"))) inline void sumFour(Image const& input, EdgeSampler const& s, bool rgb, EdgeMode mode, Pending const* q) {
    __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    __m128 total = _mm_setzero_ps();
    __m256i const lo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), hi = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    int sx[4], sy[4];
    int const tx = trimmed({q[0].cols, q[1].cols, q[2].cols, q[3].cols}, sx);
    int const ty = trimmed({q[0].rws, q[1].rws, q[2].rws, q[3].rws}, sy);
    // The four pixels' column weights, a vector a tap, and which of them are kept.
    __m128 wxs[kMaxTaps], kxs[kMaxTaps];
    for (int i = 0; i < tx; ++i) {
        wxs[i] = _mm_setr_ps(q[0].cols->w[sx[0] + i], q[1].cols->w[sx[1] + i], q[2].cols->w[sx[2] + i], q[3].cols->w[sx[3] + i]);
        kxs[i] = _mm_cmpneq_ps(wxs[i], _mm_setzero_ps());
    }
    std::uint8_t const* at[4];
    for (int p = 0; p < 4; ++p) at[p] = input.pixel(q[p].cols->first + sx[p], q[p].rws->first + sy[p]);
    for (int j = 0; j < ty; ++j) {
        __m128 const wy = _mm_setr_ps(q[0].rws->w[sy[0] + j], q[1].rws->w[sy[1] + j], q[2].rws->w[sy[2] + j], q[3].rws->w[sy[3] + j]);
        __m128 const ky = _mm_cmpneq_ps(wy, _mm_setzero_ps());
        float const* const row[4] = {reinterpret_cast<float const*>(at[0]), reinterpret_cast<float const*>(at[1]),
                                     reinterpret_cast<float const*>(at[2]), reinterpret_cast<float const*>(at[3])};
        for (int i = 0; i < tx; ++i) {
            __m128 const kept = _mm_and_ps(kxs[i], ky);
            __m128 const w = _mm_mul_ps(wxs[i], wy);
            total = _mm_add_ps(total, _mm_and_ps(w, kept));
            __m256 const w8 = _mm256_castps128_ps256(w), k8 = _mm256_castps128_ps256(kept);
            __m256 const v0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row[0] + 4 * i)), _mm_loadu_ps(row[1] + 4 * i), 1);
            __m256 const v1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row[2] + 4 * i)), _mm_loadu_ps(row[3] + 4 * i), 1);
            acc[0] = _mm256_add_ps(acc[0], _mm256_and_ps(_mm256_mul_ps(_mm256_permutevar8x32_ps(w8, lo), v0), _mm256_permutevar8x32_ps(k8, lo)));
            acc[1] = _mm256_add_ps(acc[1], _mm256_and_ps(_mm256_mul_ps(_mm256_permutevar8x32_ps(w8, hi), v1), _mm256_permutevar8x32_ps(k8, hi)));
        }
        for (int p = 0; p < 4; ++p) at[p] += input.rowBytes;
    }
    float* const out[4] = {q[0].o, q[1].o, q[2].o, q[3].o};
    unsigned const bare = finishFour(acc, total, rgb, out);
    for (int p = 0; p < 4; ++p)
        if (bare >> p & 1u) tap<4>(s, rgb, int(std::trunc(q[p].px)), int(std::trunc(q[p].py)), mode, q[p].o);
}

// sumFour's sum for one pixel.
inline void sumOne(Image const& input, EdgeSampler const& s, bool rgb, EdgeMode mode, Pending const& q) {
    __m128 acc = _mm_setzero_ps();
    float total = 0.0f;
    for (int j = 0; j < q.rws->count; ++j) {
        float const wy = q.rws->w[j];
        if (wy == 0.0f) continue;
        float const* row = reinterpret_cast<float const*>(input.pixel(q.cols->first, q.rws->first + j));
        for (int i = 0; i < q.cols->count; ++i) {
            float const wx = q.cols->w[i];
            if (wx == 0.0f) continue;
            float const w = wx * wy;
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w), _mm_loadu_ps(row + 4 * i)));
            total += w;
        }
    }
    float sum[4];
    _mm_storeu_ps(sum, acc);
    if (rgb) sum[3] = total;
    if (total != 0.0f) {
        for (int c = 0; c < 4; ++c) q.o[c] = sum[c] / total;
    } else {
        tap<4>(s, rgb, int(std::trunc(q.px)), int(std::trunc(q.py)), mode, q.o);
    }
}

// What every span of a render reads.
struct Walk {
    Image const& input;
    Image& output;
    RenderPlan const& plan;
    EdgeSampler s;
    bool rgb;
    Box direct;  // where every tap is read where it stands: inside both the edge box and the picture
    int tx, ty;
    double scx, scy, inverseX, inverseY;
};

// Whether p's window lies wholly outside `direct` in Transparent: every tap there reads a zero, so
// the pixel is the zero its sum over the weights' total (or the zero at trunc(p), inside the
// window, when the total is 0) gives, and nothing need be weighed.
inline bool unseen(Walk const& w, double px, double py) {
    if (w.plan.mode != EdgeMode::Transparent) return false;
    if (w.direct.isEmpty()) return true;
    std::int64_t const x0 = std::int64_t(std::floor(px)) - w.tx / 2 + 1, y0 = std::int64_t(std::floor(py)) - w.ty / 2 + 1;
    return !(x0 < w.direct.x1 && w.direct.x0 < x0 + w.tx && y0 < w.direct.y1 && w.direct.y0 < y0 + w.ty);
}

// One pixel whose window reaches past `direct`: each tap by the edge mode.
template <int N>
void edgePixel(Walk const& w, Axis const& cols, Axis const& rws, double px, double py, float* o) {
    float sum[N] = {};
    float total = 0.0f;
    float v[N];
    for (int j = 0; j < rws.count; ++j) {
        float const wy = rws.w[j];
        if (wy == 0.0f) continue;
        for (int i = 0; i < cols.count; ++i) {
            float const wx = cols.w[i];
            if (wx == 0.0f) continue;
            float const wt = wx * wy;
            tap<N>(w.s, w.rgb, cols.first + i, rws.first + j, w.plan.mode, v);
            for (int c = 0; c < N; ++c) sum[c] += wt * v[c];
            total += wt;
        }
    }
    if (total != 0.0f) {
        for (int c = 0; c < N; ++c) o[c] = sum[c] / total;
    } else {
        tap<N>(w.s, w.rgb, int(std::trunc(px)), int(std::trunc(py)), w.plan.mode, o);
    }
}

// The input position of output pixel (x, y), far points pulled in; false for no hit.
inline bool position(Walk const& w, int x, int y, double& px, double& py) {
    if (!w.plan.view.map(x, y, px, py)) return false;
    // Far points read nothing but, in Repeat, the box's edge: pulled in, they read the same.
    px = std::clamp(px, -double(edgesampling::kFar), double(edgesampling::kFar));
    py = std::clamp(py, -double(edgesampling::kFar), double(edgesampling::kFar));
    return true;
}

// Four neighbouring points of a row, their windows wholly inside `direct`: each tap's weights a
// vector of the four points (lane p point p), weighed lane by lane as weighCatrom weighs one, and
// the taps of weight other than 0 of any of them summed, as sumFour sums them.
struct Quad {
    double px[4], py[4];
};

// One axis of a quad's windows: tap k's four weights w[k] (lane p point p), which of them are
// other than 0, and the taps [lo, hi) where any is. They depend on the four fractions alone, so a
// quad whose fractions are the last quad's (a move keeps them along a row) takes them as they are.
struct QuadAxis {
    double fraction[4] = {};
    bool weighed = false;
    bool all = false;  // every weight of [lo, hi) other than 0
    bool same = false;  // the four fractions equal, and so each tap's four weights
    int lo = 0, hi = 0;
    __m128 w[kMaxTaps], kept[kMaxTaps];
};

// catrom's weights of two taps (lanes 0-3 the distance at[0]'s, 4-7 at[4]'s) in eight lanes: the
// same operations lane by lane, in half the instructions, into w (eight floats). The arithmetic
// through the masked _round forms (all lanes), which the compiler does not fuse into multiply-adds (these targets
// have them, and a fused one rounds once where catrom rounds twice).
#define FXX_MUL(a, b) _mm512_maskz_mul_round_pd(0xFF, a, b, _MM_FROUND_CUR_DIRECTION)
#define FXX_ADD(a, b) _mm512_maskz_add_round_pd(0xFF, a, b, _MM_FROUND_CUR_DIRECTION)
#define FXX_SUB(a, b) _mm512_maskz_sub_round_pd(0xFF, a, b, _MM_FROUND_CUR_DIRECTION)
__attribute__((target("avx512f"))) inline void catromTwo(__m512d at, __m512d fraction, __m512d inverse, float* w) {
    __m512d const one = _mm512_set1_pd(1.0), two = _mm512_set1_pd(2.0), zero = _mm512_setzero_pd(), half = _mm512_set1_pd(0.5);
    __m512d const x = _mm512_abs_pd(FXX_MUL(FXX_SUB(at, fraction), inverse));
    __mmask8 const nearer = _mm512_cmp_pd_mask(x, one, _CMP_LT_OQ), near = _mm512_cmp_pd_mask(x, two, _CMP_LT_OQ);
    __m512d const xx = FXX_MUL(x, x);
    __m512d const inner = FXX_MUL(half, FXX_ADD(FXX_MUL(xx, FXX_SUB(FXX_MUL(_mm512_set1_pd(3.0), x), _mm512_set1_pd(5.0))), two));
    __m512d const outer =
        FXX_MUL(half, FXX_ADD(FXX_MUL(FXX_SUB(FXX_MUL(FXX_SUB(_mm512_set1_pd(5.0), x), x), _mm512_set1_pd(8.0)), x), _mm512_set1_pd(4.0)));
    __m512d v = _mm512_mask_blend_pd(nearer, _mm512_mask_blend_pd(near, zero, outer), inner);
    v = _mm512_maskz_min_pd(0xFF, one, _mm512_maskz_max_pd(0xFF, zero, v));
    _mm256_storeu_ps(w, _mm512_maskz_cvtpd_ps(0xFF, v));
}
#undef FXX_MUL
#undef FXX_ADD
#undef FXX_SUB

// weighQuad's weights, two taps a step (the window's taps are even in number), for the fractions
// `fraction` of the four points.
__attribute__((target("avx512f"))) inline void weighQuadTwo(double const (&fraction)[4], double inverse, int taps, QuadAxis& a) {
    double const (&q)[4] = fraction;
    __m512d const f = _mm512_setr_pd(q[0], q[1], q[2], q[3], q[0], q[1], q[2], q[3]), scale = _mm512_set1_pd(inverse);
    for (int k = 0; k < taps; k += 2) {
        double const d = double(k - taps / 2 + 1), e = d + 1.0;
        catromTwo(_mm512_setr_pd(d, d, d, d, e, e, e, e), f, scale, reinterpret_cast<float*>(&a.w[k]));
    }
}

__attribute__((target("avx2"))) inline void weighQuad(__m256d fraction, double inverse, int taps, QuadAxis& a) {
    if (a.weighed && _mm256_movemask_pd(_mm256_cmp_pd(fraction, _mm256_loadu_pd(a.fraction), _CMP_EQ_OQ)) == 0xF) return;
    _mm256_storeu_pd(a.fraction, fraction);
    a.weighed = true;
    __m256d const scale = _mm256_set1_pd(inverse);
    static bool const sixteen = __builtin_cpu_supports("avx512f");
    if (sixteen && taps % 2 == 0) weighQuadTwo(a.fraction, inverse, taps, a);
    a.lo = taps, a.hi = 0;
    for (int k = 0; k < taps; ++k) {
        if (!sixteen || taps % 2 != 0) a.w[k] = catrom(_mm256_set1_pd(double(k - taps / 2 + 1)), fraction, scale);
        a.kept[k] = _mm_cmpneq_ps(a.w[k], _mm_setzero_ps());
        if (_mm_movemask_ps(a.kept[k])) a.lo = std::min(a.lo, k), a.hi = k + 1;
    }
    if (a.lo > a.hi) a.lo = a.hi = 0;
    a.same = _mm256_movemask_pd(_mm256_cmp_pd(fraction, _mm256_permute4x64_pd(fraction, 0), _CMP_EQ_OQ)) == 0xF;
    a.all = true;
    for (int k = a.lo; k < a.hi; ++k) a.all = a.all && _mm_movemask_ps(a.kept[k]) == 0xF;
}

// The taps [lx, hx) x [ly, hy) of a quad summed into acc (pixels 0 and 1, 2 and 3) and total, from
// each pixel's first one at[p]. Masked, the lanes whose weight is 0 add +0 (a tap of weight 0 may
// be an infinity); unmasked, for axes with no such weight, the same sums.
template <bool Masked>
__attribute__((target("avx2"))) inline void sumTaps(std::uint8_t const* const* first, std::ptrdiff_t rowBytes, QuadAxis const& ax, QuadAxis const& ay,
                                                    __m256* acc, __m128& total) {
    __m256i const lo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), hi = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    std::uint8_t const* at[4] = {first[0], first[1], first[2], first[3]};
    for (int j = ay.lo; j < ay.hi; ++j) {
        float const* const row[4] = {reinterpret_cast<float const*>(at[0]), reinterpret_cast<float const*>(at[1]),
                                     reinterpret_cast<float const*>(at[2]), reinterpret_cast<float const*>(at[3])};
        for (int i = ax.lo; i < ax.hi; ++i) {
            __m128 const wt = _mm_mul_ps(ax.w[i], ay.w[j]);
            __m256 const w8 = _mm256_castps128_ps256(wt);
            int const c = 4 * (i - ax.lo);
            __m256 const v0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row[0] + c)), _mm_loadu_ps(row[1] + c), 1);
            __m256 const v1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row[2] + c)), _mm_loadu_ps(row[3] + c), 1);
            __m256 p0 = _mm256_mul_ps(_mm256_permutevar8x32_ps(w8, lo), v0), p1 = _mm256_mul_ps(_mm256_permutevar8x32_ps(w8, hi), v1);
            if constexpr (Masked) {
                __m128 const kept = _mm_and_ps(ax.kept[i], ay.kept[j]);
                __m256 const k8 = _mm256_castps128_ps256(kept);
                total = _mm_add_ps(total, _mm_and_ps(wt, kept));
                p0 = _mm256_and_ps(p0, _mm256_permutevar8x32_ps(k8, lo));
                p1 = _mm256_and_ps(p1, _mm256_permutevar8x32_ps(k8, hi));
            } else {
                total = _mm_add_ps(total, wt);
            }
            acc[0] = _mm256_add_ps(acc[0], p0);
            acc[1] = _mm256_add_ps(acc[1], p1);
        }
        for (int p = 0; p < 4; ++p) at[p] += rowBytes;
    }
}

// sumTaps<false> for four pixels side by side on one row whose windows are weighed alike (a move
// along the row by a fixed amount): each tap's weight is the four lanes' one, and the pixels' taps
// lie one after another, two pixels a load. The same products and sums in the same order.
__attribute__((target("avx2"))) inline void sumRowTaps(std::uint8_t const* first, std::ptrdiff_t rowBytes, QuadAxis const& ax, QuadAxis const& ay,
                                                       __m256* acc, __m128& total) {
    std::uint8_t const* at = first;
    for (int j = ay.lo; j < ay.hi; ++j, at += rowBytes) {
        float const* const row = reinterpret_cast<float const*>(at);
        float const wy = _mm_cvtss_f32(ay.w[j]);
        for (int i = ax.lo; i < ax.hi; ++i) {
            float const wt = _mm_cvtss_f32(ax.w[i]) * wy;
            __m256 const w8 = _mm256_set1_ps(wt);
            int const c = 4 * (i - ax.lo);
            acc[0] = _mm256_add_ps(acc[0], _mm256_mul_ps(w8, _mm256_loadu_ps(row + c)));
            acc[1] = _mm256_add_ps(acc[1], _mm256_mul_ps(w8, _mm256_loadu_ps(row + c + 8)));
            total = _mm_add_ps(total, _mm_set1_ps(wt));
        }
    }
}

// The quad's four pixels into o (four floats each, one after another); false, nothing written,
// when a window reaches past `direct`.
__attribute__((target("avx2"))) bool sumQuad(Walk const& w, Quad const& q, QuadAxis& ax, QuadAxis& ay, float* o) {
    __m256d const px = _mm256_loadu_pd(q.px), py = _mm256_loadu_pd(q.py);
    __m256d const wx = _mm256_floor_pd(px), wy = _mm256_floor_pd(py);
    alignas(16) int fx[4], fy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(fx), _mm_add_epi32(_mm256_cvttpd_epi32(wx), _mm_set1_epi32(1 - w.tx / 2)));
    _mm_store_si128(reinterpret_cast<__m128i*>(fy), _mm_add_epi32(_mm256_cvttpd_epi32(wy), _mm_set1_epi32(1 - w.ty / 2)));
    {
        // Each window inside `direct`: x0 <= first and first + taps <= x1 on both axes.
        __m128i const X = _mm_load_si128(reinterpret_cast<__m128i const*>(fx)), Y = _mm_load_si128(reinterpret_cast<__m128i const*>(fy));
        Box const& d = w.direct;
        __m128i const out = _mm_or_si128(
            _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(d.x0), X), _mm_cmpgt_epi32(_mm_add_epi32(X, _mm_set1_epi32(w.tx)), _mm_set1_epi32(d.x1))),
            _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(d.y0), Y), _mm_cmpgt_epi32(_mm_add_epi32(Y, _mm_set1_epi32(w.ty)), _mm_set1_epi32(d.y1))));
        if (!_mm_testz_si128(out, out)) return false;
    }
    weighQuad(_mm256_sub_pd(px, wx), w.inverseX, w.tx, ax);
    weighQuad(_mm256_sub_pd(py, wy), w.inverseY, w.ty, ay);
    __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    __m128 total = _mm_setzero_ps();
    std::uint8_t const* at[4];
    for (int p = 0; p < 4; ++p) at[p] = w.input.pixel(fx[p] + ax.lo, fy[p] + ay.lo);
    bool const side = fx[1] == fx[0] + 1 && fx[2] == fx[0] + 2 && fx[3] == fx[0] + 3 && fy[1] == fy[0] && fy[2] == fy[0] && fy[3] == fy[0];
    if (ax.all && ay.all && ax.same && ay.same && side)
        sumRowTaps(at[0], w.input.rowBytes, ax, ay, acc, total);
    else if (ax.all && ay.all)
        sumTaps<false>(at, w.input.rowBytes, ax, ay, acc, total);
    else
        sumTaps<true>(at, w.input.rowBytes, ax, ay, acc, total);
    float* const out[4] = {o, o + 4, o + 8, o + 12};
    unsigned const bare = finishFour(acc, total, w.rgb, out);
    for (int p = 0; p < 4; ++p)
        if (bare >> p & 1u) tap<4>(w.s, w.rgb, int(std::trunc(q.px[p])), int(std::trunc(q.py[p])), w.plan.mode, o + 4 * p);
    return true;
}

// The input positions of four neighbouring pixels of a row; false when one of them has none. A
// layer in the frame's plane maps them four at a time, as View::map maps one (the same products
// and sums in the same order, the same division where the fourth coordinate is not 1).
__attribute__((target("avx2"))) bool positions(Walk const& w, int x, int y, Quad& q) {
    View const& v = w.plan.view;
    if (!v.flat) {
        for (int p = 0; p < 4; ++p)
            if (!position(w, x + p, y, q.px[p], q.py[p])) return false;
        return true;
    }
    __m256d const X = _mm256_add_pd(_mm256_set1_pd(double(x)), _mm256_setr_pd(0, 1, 2, 3)), Y = _mm256_set1_pd(double(y)), Z = _mm256_setzero_pd();
    __m256d c[4];
    for (int i = 0; i < 4; ++i) {
        double const* a = v.back.a[i];
        c[i] = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(a[0]), X), _mm256_mul_pd(_mm256_set1_pd(a[1]), Y)),
                                           _mm256_mul_pd(_mm256_set1_pd(a[2]), Z)),
                             _mm256_set1_pd(a[3]));
    }
    __m256d const unit = _mm256_cmp_pd(c[3], _mm256_set1_pd(1.0), _CMP_EQ_OQ);
    if (_mm256_movemask_pd(_mm256_cmp_pd(c[3], _mm256_setzero_pd(), _CMP_EQ_OQ))) return false;
    __m256d px = _mm256_blendv_pd(_mm256_div_pd(c[0], c[3]), c[0], unit), py = _mm256_blendv_pd(_mm256_div_pd(c[1], c[3]), c[1], unit);
    // Finite: |v| below infinity (NaN fails the comparison too).
    __m256d const magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF)), inf = _mm256_set1_pd(HUGE_VAL);
    __m256d const finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(px, magnitude), inf, _CMP_LT_OQ), _mm256_cmp_pd(_mm256_and_pd(py, magnitude), inf, _CMP_LT_OQ));
    if (_mm256_movemask_pd(finite) != 0xF) return false;
    __m256d const far = _mm256_set1_pd(double(edgesampling::kFar)), near = _mm256_set1_pd(-double(edgesampling::kFar));
    _mm256_storeu_pd(q.px, _mm256_max_pd(near, _mm256_min_pd(px, far)));
    _mm256_storeu_pd(q.py, _mm256_max_pd(near, _mm256_min_pd(py, far)));
    return true;
}

// One pixel of a span the quads leave, at input position (px, py): as the one-pixel loop renders it.
__attribute__((target("avx2"))) void catromPixel(Walk const& w, double px, double py, float* o) {
    _mm_storeu_ps(o, _mm_setzero_ps());
    if (unseen(w, px, py)) return;
    Axis cols, rws;
    weighCatrom(px, w.inverseX, w.tx, cols);
    weighCatrom(py, w.inverseY, w.ty, rws);
    if (w.direct.contains(Box(cols.first, rws.first, cols.first + cols.count, rws.first + rws.count)))
        sumOne(w.input, w.s, w.rgb, w.plan.mode, Pending{o, &cols, &rws, px, py});
    else
        edgePixel<4>(w, cols, rws, px, py, o);
}

// The same for output pixel (x, y), mapped alone.
inline void catromPixel(Walk const& w, int x, int y, float* o) {
    double px, py;
    if (position(w, x, y, px, py))
        catromPixel(w, px, py, o);
    else
        for (int c = 0; c < 4; ++c) o[c] = 0.0f;
}

// A span of four-channel pixels through the Catmull-Rom: four pixels together where their windows
// lie inside the picture, each alone elsewhere.
__attribute__((target("avx2"))) void catromSpan(Walk const& w, int y, int x0, int x1) {
    float* o = reinterpret_cast<float*>(w.output.pixel(x0, y));
    QuadAxis ax, ay;
    int x = x0;
    for (; x + 4 <= x1; x += 4, o += 16) {
        Quad q;
        if (!positions(w, x, y, q)) {
            for (int p = 0; p < 4; ++p) catromPixel(w, x + p, y, o + 4 * p);
        } else if (!sumQuad(w, q, ax, ay, o)) {
            for (int p = 0; p < 4; ++p) catromPixel(w, q.px[p], q.py[p], o + 4 * p);
        }
    }
    for (; x < x1; ++x, o += 4) catromPixel(w, x, y, o);
}

template <int N, bool Catrom, class Weigher>
void rows(Image const& input, Image& output, Box const& region, RenderPlan const& plan, Weigher const& f) {
    EdgeSampler const s = edgeSampler(input, plan.edgeBox.isEmpty() ? Box() : plan.edgeBox, plan.mode);
    Walk const w{input, output, plan, s, input.channelMask == Image::kChannelMask_RGB, s.box.intersect(input.dod),
                 plan.sampling.taps[0], plan.sampling.taps[1], plan.sampling.scale[0], plan.sampling.scale[1],
                 1.0 / plan.sampling.scale[0], 1.0 / plan.sampling.scale[1]};
    static bool const avx2 = __builtin_cpu_supports("avx2");
    bool const four = N == 4 && avx2;
    spans(region, [&](int y, int x0, int x1) {
        if constexpr (N == 4 && Catrom) return catromSpan(w, y, x0, x1);
        float* o = reinterpret_cast<float*>(output.pixel(x0, y));
        // Each pending pixel's windows stay in its slot until the four are summed; a slot's
        // weights are kept for the next pixel weighed there (a move keeps the fraction).
        Axis slotCols[4], slotRows[4];
        Pending pending[4];
        int waiting = 0;
        for (int x = x0; x < x1; ++x, o += N) {
            Axis& cols = slotCols[waiting];
            Axis& rws = slotRows[waiting];
            for (int c = 0; c < N; ++c) o[c] = 0.0f;
            double px, py;
            if (!position(w, x, y, px, py) || unseen(w, px, py)) continue;
            if constexpr (Catrom) {
                weighCatrom(px, w.inverseX, w.tx, cols);
                weighCatrom(py, w.inverseY, w.ty, rws);
            } else {
                weighAxis(f, px, w.scx, w.tx, cols);
                weighAxis(f, py, w.scy, w.ty, rws);
            }
            Box const window(cols.first, rws.first, cols.first + cols.count, rws.first + rws.count);
            if (!w.direct.contains(window)) {
                edgePixel<N>(w, cols, rws, px, py, o);
                continue;
            }
            if (four) {
                // Four such pixels are summed together (a span's last ones too few for four by
                // the one-pixel loop).
                pending[waiting++] = Pending{o, &cols, &rws, px, py};
                if (waiting == 4) sumFour(input, s, w.rgb, plan.mode, pending), waiting = 0;
                continue;
            }
            float sum[N] = {};
            float total = 0.0f;
            for (int j = 0; j < rws.count; ++j) {
                float const wy = rws.w[j];
                if (wy == 0.0f) continue;
                float const* row = reinterpret_cast<float const*>(input.pixel(cols.first, rws.first + j));
                for (int i = 0; i < cols.count; ++i) {
                    float const wx = cols.w[i];
                    if (wx == 0.0f) continue;
                    float const wt = wx * wy;
                    for (int c = 0; c < N; ++c) sum[c] += wt * row[N * i + c];
                    total += wt;
                }
            }
            if constexpr (N == 4)
                if (w.rgb) sum[3] = total;
            if (total != 0.0f) {
                for (int c = 0; c < N; ++c) o[c] = sum[c] / total;
            } else {
                tap<N>(s, w.rgb, int(std::trunc(px)), int(std::trunc(py)), plan.mode, o);
            }
        }
        for (int k = 0; k < waiting; ++k) sumOne(input, s, w.rgb, plan.mode, pending[k]);
    });
}

void cpu(Image const& input, Image& output, Box const& region, RenderPlan const& plan) {
    filt_record const& filter = *filt_find(kFilterNames[plan.sampling.filter]);
    static auto const catrom = filt_find("catrom")->kernel;
    static bool const avx2 = __builtin_cpu_supports("avx2");
    edgesampling::withWeigher(filter, [&](auto const& weigher) {
        bool const four = Image::channelCount(input.channelMask) != 1;
        if (filter.kernel == catrom && avx2)
            four ? rows<4, true>(input, output, region, plan, weigher) : rows<1, true>(input, output, region, plan, weigher);
        else
            four ? rows<4, false>(input, output, region, plan, weigher) : rows<1, false>(input, output, region, plan, weigher);
    });
}

Point4D point3(double const v[3]) { return Point4D{float(v[0]), float(v[1]), float(v[2]), 0.0f}; }

void opencl(Engine& engine, Image const& input, Image& output, Box const& region, RenderPlan const& plan) {
    if (region.isEmpty()) return;
    // The kernel maps X - p0 (transform.cl): the matrix's translation becomes the image of p0, in
    // double, as the CPU maps it.
    detail::M4 back = plan.view.back;
    double at[4];
    back.apply(plan.view.plane[0], plan.view.plane[1], plan.view.plane[2], at);
    for (int i = 0; i < 4; ++i) back.a[i][3] = at[i];
    ocl::Kernel::Runner(kit::kernel(ops::Dve::kName, engine, "transform.transform3D"))
        .args(input, input, output, plan.edgeBox.isEmpty() ? Box() : plan.edgeBox, back.toMatrix(), int(plan.mode),
              plan.sampling.filter, Point2D{float(plan.sampling.scale[0]), float(plan.sampling.scale[1])},
              cl_int2{{plan.sampling.taps[0], plan.sampling.taps[1]}}, int(input.channelMask), Point2D{0.0f, 0.0f},
              point3(plan.view.normal), point3(plan.view.plane), point3(plan.view.eye))
        .execute(region);
}

}  // namespace

void render(Engine& engine, Image const& input, Image& output, Box const& region, RenderPlan const& plan) {
    if (region.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL)
        opencl(engine, input, output, region, plan);
    else
        cpu(input, output, region, plan);
}

}  // namespace fxx::DVE
