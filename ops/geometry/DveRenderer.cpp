// The renderer of the 3-D layer transform (DveRenderer.h): the CPU rows and the OpenCL launch.
#include "ops/geometry/DveRenderer.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "framework/Kit.h"
#include "image/OclKernel.h"
#include "imaging/EdgeSampling.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/dve.h"

namespace fxx::DVE {
namespace {

constexpr int kSpan = 64;  // columns walked per row before the next row (geometry::forEachSpan)

// Taps of one axis: the first index, how many, their weights (0 for skipped ones).
struct Axis {
    int first = 0;
    int count = 0;
    double fraction = -1;  // of the point the weights are for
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
}

// weighAxis's weights for the Catmull-Rom, four taps a vector and without a branch: the table's
// kernel is the same at -x as at x, to the bit (each interval's polynomial on |x| is its mirror's
// on x, exactly), so each lane evaluates the interval of |x| its distance falls in, then the clamp.
// The distances are multiplied by the scale's reciprocal (`inverse`) rather than divided by the
// scale: a division a tap held every pixel's weights up on its latency. At scale 1 the reciprocal
// is 1 and the distances are the quotients exactly; below it they may differ from them in the last
// bit of a double, far below a float weight's precision.
__attribute__((target("avx2"))) inline void weighCatrom(double p, double inverse, int taps, Axis& a) {
    double const whole = std::floor(p), fraction = p - whole;
    a.first = int(whole) - taps / 2 + 1;
    if (fraction == a.fraction && a.count == taps) return;
    a.fraction = fraction;
    a.count = taps;
    __m256d const one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
    __m256d const magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    for (int k = 0; k < taps; k += 4) {
        double const k0 = double(k - taps / 2 + 1);
        __m256d const at = _mm256_setr_pd(k0, k0 + 1.0, k0 + 2.0, k0 + 3.0);
        __m256d const x = _mm256_and_pd(_mm256_mul_pd(_mm256_sub_pd(at, _mm256_set1_pd(fraction)), _mm256_set1_pd(inverse)), magnitude);
        __m256d const xx = _mm256_mul_pd(x, x);
        __m256d const inner = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), x), _mm256_set1_pd(5.0))), two));
        __m256d const outer = _mm256_mul_pd(
            half, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(5.0), x), x), _mm256_set1_pd(8.0)), x), _mm256_set1_pd(4.0)));
        __m256d v = _mm256_blendv_pd(_mm256_and_pd(outer, _mm256_cmp_pd(x, two, _CMP_LT_OQ)), inner, _mm256_cmp_pd(x, one, _CMP_LT_OQ));
        v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
        v = _mm256_blendv_pd(v, one, _mm256_cmp_pd(v, one, _CMP_GT_OQ));
        _mm_storeu_ps(a.w + k, _mm256_cvtpd_ps(v));
    }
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
    int lead[4], widest = 0;
    for (int p = 0; p < 4; ++p) {
        int lo = 0, hi = a[p]->count;
        while (lo < hi && a[p]->w[lo] == 0.0f) ++lo;
        while (hi > lo && a[p]->w[hi - 1] == 0.0f) --hi;
        lead[p] = lo;
        widest = std::max(widest, hi - lo);
    }
    for (int p = 0; p < 4; ++p) skip[p] = std::min(lead[p], count - widest);
    return widest;
}

// The weighted sum of four such pixels, each pixel's taps added in the one-pixel loop's order
// (rows, then columns, the ones of weight 0 left out: their lanes add an exact +0, which leaves a
// sum that starts at +0 as it was) and so with its bits; two pixels a vector, so the four
// pixels' additions, which wait on one another within a pixel only, overlap. Where the weights
// sum to 0, the tap at the truncated place, as the one-pixel loop takes it.
__attribute__((target("avx2"))) void sumFour(Image const& input, EdgeSampler const& s, bool rgb, EdgeMode mode, Pending const* q) {
    __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    __m128 total = _mm_setzero_ps();
    __m256i const lo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), hi = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    int sx[4], sy[4];
    int const tx = trimmed({q[0].cols, q[1].cols, q[2].cols, q[3].cols}, sx);
    int const ty = trimmed({q[0].rws, q[1].rws, q[2].rws, q[3].rws}, sy);
    float const* const wx0[4] = {q[0].cols->w + sx[0], q[1].cols->w + sx[1], q[2].cols->w + sx[2], q[3].cols->w + sx[3]};
    for (int j = 0; j < ty; ++j) {
        __m128 const wy = _mm_setr_ps(q[0].rws->w[sy[0] + j], q[1].rws->w[sy[1] + j], q[2].rws->w[sy[2] + j], q[3].rws->w[sy[3] + j]);
        float const* row[4];
        for (int p = 0; p < 4; ++p)
            row[p] = reinterpret_cast<float const*>(input.pixel(q[p].cols->first + sx[p], q[p].rws->first + sy[p] + j));
        for (int i = 0; i < tx; ++i) {
            __m128 const wx = _mm_setr_ps(wx0[0][i], wx0[1][i], wx0[2][i], wx0[3][i]);
            __m128 const kept = _mm_and_ps(_mm_cmpneq_ps(wx, _mm_setzero_ps()), _mm_cmpneq_ps(wy, _mm_setzero_ps()));
            __m128 const w = _mm_mul_ps(wx, wy);
            total = _mm_add_ps(total, _mm_and_ps(w, kept));
            __m256 const w8 = _mm256_castps128_ps256(w), k8 = _mm256_castps128_ps256(kept);
            __m256 const v0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row[0] + 4 * i)), _mm_loadu_ps(row[1] + 4 * i), 1);
            __m256 const v1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row[2] + 4 * i)), _mm_loadu_ps(row[3] + 4 * i), 1);
            acc[0] = _mm256_add_ps(acc[0], _mm256_and_ps(_mm256_mul_ps(_mm256_permutevar8x32_ps(w8, lo), v0), _mm256_permutevar8x32_ps(k8, lo)));
            acc[1] = _mm256_add_ps(acc[1], _mm256_and_ps(_mm256_mul_ps(_mm256_permutevar8x32_ps(w8, hi), v1), _mm256_permutevar8x32_ps(k8, hi)));
        }
    }
    alignas(32) float sums[16];
    alignas(16) float totals[4];
    _mm256_store_ps(sums, acc[0]), _mm256_store_ps(sums + 8, acc[1]);
    _mm_store_ps(totals, total);
    for (int p = 0; p < 4; ++p) {
        float* const sum = sums + 4 * p;
        if (rgb) sum[3] = totals[p];
        if (totals[p] != 0.0f) {
            for (int c = 0; c < 4; ++c) q[p].o[c] = sum[c] / totals[p];
        } else {
            tap<4>(s, rgb, int(std::trunc(q[p].px)), int(std::trunc(q[p].py)), mode, q[p].o);
        }
    }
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

template <int N, bool Catrom, class Weigher>
void rows(Image const& input, Image& output, Box const& region, RenderPlan const& plan, Weigher const& f) {
    EdgeSampler const s = edgeSampler(input, plan.edgeBox.isEmpty() ? Box() : plan.edgeBox, plan.mode);
    bool const rgb = input.channelMask == Image::kChannelMask_RGB;
    // Where every tap is read where it stands: inside both the edge box and the picture.
    Box const direct = s.box.intersect(input.dod);
    int const tx = plan.sampling.taps[0], ty = plan.sampling.taps[1];
    double const scx = plan.sampling.scale[0], scy = plan.sampling.scale[1];
    double const inverseX = 1.0 / scx, inverseY = 1.0 / scy;
    static bool const avx2 = __builtin_cpu_supports("avx2");
    bool const four = N == 4 && avx2;
    geometry::forEachSpan(region, kSpan, [&](int y, int x0, int x1) {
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
            if (!plan.view.map(x, y, px, py)) continue;
            // Far points read nothing but, in Repeat, the box's edge: pulled in, they read the same.
            px = std::clamp(px, -double(edgesampling::kFar), double(edgesampling::kFar));
            py = std::clamp(py, -double(edgesampling::kFar), double(edgesampling::kFar));
            if constexpr (Catrom) {
                weighCatrom(px, inverseX, tx, cols);
                weighCatrom(py, inverseY, ty, rws);
            } else {
                weighAxis(f, px, scx, tx, cols);
                weighAxis(f, py, scy, ty, rws);
            }
            float sum[N] = {};
            float total = 0.0f;
            Box const window(cols.first, rws.first, cols.first + cols.count, rws.first + rws.count);
            if (four && direct.contains(window)) {
                // Four such pixels are summed together (a span's last ones too few for four by
                // the one-pixel loop).
                pending[waiting++] = Pending{o, &cols, &rws, px, py};
                if (waiting == 4) sumFour(input, s, rgb, plan.mode, pending), waiting = 0;
                continue;
            }
            if (direct.contains(window)) {
                if constexpr (N == 4) {
                    __m128 acc = _mm_setzero_ps();
                    for (int j = 0; j < rws.count; ++j) {
                        float const wy = rws.w[j];
                        if (wy == 0.0f) continue;
                        float const* row = reinterpret_cast<float const*>(input.pixel(cols.first, rws.first + j));
                        for (int i = 0; i < cols.count; ++i) {
                            float const wx = cols.w[i];
                            if (wx == 0.0f) continue;
                            float const w = wx * wy;
                            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w), _mm_loadu_ps(row + 4 * i)));
                            total += w;
                        }
                    }
                    _mm_storeu_ps(sum, acc);
                    if (rgb) sum[3] = total;
                } else {
                    for (int j = 0; j < rws.count; ++j) {
                        float const wy = rws.w[j];
                        if (wy == 0.0f) continue;
                        float const* row = reinterpret_cast<float const*>(input.pixel(cols.first, rws.first + j));
                        for (int i = 0; i < cols.count; ++i) {
                            float const wx = cols.w[i];
                            if (wx == 0.0f) continue;
                            float const w = wx * wy;
                            for (int c = 0; c < N; ++c) sum[c] += w * row[N * i + c];
                            total += w;
                        }
                    }
                }
            } else if (plan.mode == EdgeMode::Transparent && window.intersect(direct).isEmpty()) {
                // Every tap a Transparent zero (the picture turned or shrunk away from here): only
                // the weights' total, in the same order; the sum stays zero.
                for (int j = 0; j < rws.count; ++j) {
                    float const wy = rws.w[j];
                    if (wy == 0.0f) continue;
                    for (int i = 0; i < cols.count; ++i) {
                        float const wx = cols.w[i];
                        if (wx != 0.0f) total += wx * wy;
                    }
                }
            } else {
                float v[N];
                for (int j = 0; j < rws.count; ++j) {
                    float const wy = rws.w[j];
                    if (wy == 0.0f) continue;
                    for (int i = 0; i < cols.count; ++i) {
                        float const wx = cols.w[i];
                        if (wx == 0.0f) continue;
                        float const w = wx * wy;
                        tap<N>(s, rgb, cols.first + i, rws.first + j, plan.mode, v);
                        for (int c = 0; c < N; ++c) sum[c] += w * v[c];
                        total += w;
                    }
                }
            }
            if (total != 0.0f) {
                for (int c = 0; c < N; ++c) o[c] = sum[c] / total;
            } else {
                tap<N>(s, rgb, int(std::trunc(px)), int(std::trunc(py)), plan.mode, o);
            }
        }
        for (int k = 0; k < waiting; ++k) sumOne(input, s, rgb, plan.mode, pending[k]);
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
