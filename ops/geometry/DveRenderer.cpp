// The renderer of the 3-D layer transform (DveRenderer.h): the CPU rows and the OpenCL launch.
#include "ops/geometry/DveRenderer.h"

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

template <int N, class Weigher>
void rows(Image const& input, Image& output, Box const& region, RenderPlan const& plan, Weigher const& f) {
    EdgeSampler const s = edgeSampler(input, plan.edgeBox.isEmpty() ? Box() : plan.edgeBox, plan.mode);
    bool const rgb = input.channelMask == Image::kChannelMask_RGB;
    // Where every tap is read where it stands: inside both the edge box and the picture.
    Box const direct = s.box.intersect(input.dod);
    int const tx = plan.sampling.taps[0], ty = plan.sampling.taps[1];
    double const scx = plan.sampling.scale[0], scy = plan.sampling.scale[1];
    geometry::forEachSpan(region, kSpan, [&](int y, int x0, int x1) {
        float* o = reinterpret_cast<float*>(output.pixel(x0, y));
        Axis cols, rws;
        for (int x = x0; x < x1; ++x, o += N) {
            for (int c = 0; c < N; ++c) o[c] = 0.0f;
            double px, py;
            if (!plan.view.map(x, y, px, py)) continue;
            // Far points read nothing but, in Repeat, the box's edge: pulled in, they read the same.
            px = std::clamp(px, -double(edgesampling::kFar), double(edgesampling::kFar));
            py = std::clamp(py, -double(edgesampling::kFar), double(edgesampling::kFar));
            weighAxis(f, px, scx, tx, cols);
            weighAxis(f, py, scy, ty, rws);
            float sum[N] = {};
            float total = 0.0f;
            Box const window(cols.first, rws.first, cols.first + cols.count, rws.first + rws.count);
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
    });
}

void cpu(Image const& input, Image& output, Box const& region, RenderPlan const& plan) {
    filt_record const& filter = *filt_find(kFilterNames[plan.sampling.filter]);
    edgesampling::withWeigher(filter, [&](auto const& weigher) {
        if (Image::channelCount(input.channelMask) == 1)
            rows<1>(input, output, region, plan, weigher);
        else
            rows<4>(input, output, region, plan, weigher);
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
