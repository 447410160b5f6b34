// "mirror" (the effect "Mirror"): one half of the picture reflected onto the other across a line
// through a centre at an angle. With θ the angle, (s, k) = (sin θ, cos θ), o the frame's centre and
// z the centre parameter in pixels (the point × the frame size), an output pixel d = (x, y) − o is
// turned by −θ about z: q = R(−θ)(d − z) + z. Where q.x ≥ z.x it is on the mirrored side and shows
// the point m = (z.x − q.x, q.y − z.y) turned back by +θ, plus z and o; elsewhere it keeps its own
// pixel ("mirrorOnly", hidden, set by parents: it becomes transparent). So the line runs through
// o + z along (−s, k), and the side towards (k, s) takes the reflection: at 0° the right half, at
// 90° the lower rows.
//
// Mirrored points fall between pixels: they are resampled with the Catmull-Rom filter ("catrom",
// clamped to [0, 1]) over the taps floor(p − 2) … ceil(p + 2) − 1 of each axis; taps beyond the
// input follow the edge mode ("No" transparent, "Tile" wraps, "Reflect" mirrors repeating the edge
// pixel) against the input's data box. A one-channel picture stays one channel, clamped to [0, 1];
// other layouts are worked as float RGBA (an RGB picture reads alpha 1).
//
// Regions: any output pixel may show any part of the frame, so the input is asked for over the
// whole frame (united with the request) and the edge box is the input's data box, the same for
// every tile; the offset o is the frame's centre, not the region's. The output covers the request.
// Engines: the CPU rows sample through fxx::filteredSampleRgba / filteredSampleGray; the kernels
// "mirror.mirrorOp" and "mirror.mirrorOnlyOp" take the same taps and weights in float and agree
// within 2e-6 of full scale.
#include <immintrin.h>

#include <cmath>
#include <type_traits>

#include "core/Parallel.h"
#include "effects/stylize/mirror.h"
#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "imaging/EdgeSampling.h"
#include "imaging/ResampleKernelLanes.h"

namespace fxx::op_mirror {
namespace {

// The menu's items, in the order of its indices; each gives the sampler's edge mode.
using Wrap = ops::Mirror::Wrap;

using Params = ops::Mirror::Params;

EdgeMode edgeModeOf(Wrap w) {
    return w == Wrap::No ? EdgeMode::Transparent : w == Wrap::Tile ? EdgeMode::Wrap : EdgeMode::Reflect;
}

// The mapping of one evaluation: output pixel to the point it shows.
struct Mapping {
    Point2D z;  // the centre parameter in pixels
    Point2D o;  // the frame's centre
    float s = 0, k = 1;

    Mapping(Params const& p, Size frame) {
        float const theta = p.angle * 0.0174533f;
        s = std::sin(theta), k = std::cos(theta);
        z = Point2D{p.center.x * float(frame.width), p.center.y * float(frame.height)};
        o = Point2D{float(frame.width) * 0.5f, float(frame.height) * 0.5f};
    }

    // The point pixel (x, y) shows; false on the kept side (the pixel's own position). The turns
    // are fused multiply-adds, as the kernels compute them, so both engines sample the same points.
    bool mirrored(int x, int y, Point2D& at) const {
        float const dx = float(x) - o.x, dy = float(y) - o.y;
        float const px = dx - z.x, py = dy - z.y;
        float const qx = std::fma(k, px, std::fma(s, py, z.x)), qy = std::fma(-s, px, std::fma(k, py, z.y));
        if (qx < z.x) {
            at = Point2D{dx + o.x, dy + o.y};
            return false;
        }
        float const mx = z.x - qx, my = qy - z.y;
        at = Point2D{std::fma(k, mx, std::fma(-s, my, z.x)) + o.x, std::fma(s, mx, std::fma(k, my, z.y)) + o.y};
        return true;
    }
};

// The same weight where every distance lies in [lo, lo + 1] for the tap j = lo + 2 of a window
// (j from 1 to 4): there the kernel takes one of two branches, split at lo + 1, and only those two
// are evaluated; a distance outside (rounding can put one on an end, never past it) takes the
// full kernel.
template <int J>
__attribute__((target("avx2"), optimize("fp-contract=off"), always_inline)) inline __m256d catromTap(__m256d x) {
    constexpr double lo = J - 3.0;
    __m256d const inside = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(lo), _CMP_GE_OQ), _mm256_cmp_pd(x, _mm256_set1_pd(lo + 1.0), _CMP_LE_OQ));
    if (_mm256_movemask_pd(inside) != 0xF) return resample::catromLanes(x);
    __m256d const half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    __m256d const two = _mm256_set1_pd(2.0), five = _mm256_set1_pd(5.0), eight = _mm256_set1_pd(8.0), four = _mm256_set1_pd(4.0);
    __m256d const xx = _mm256_mul_pd(x, x);
    __m256d low, high;
    if constexpr (J == 1) {
        low = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(five, x), x), eight), x), four));
        high = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(-3.0), x), five)), two));
    } else if constexpr (J == 2) {
        low = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(-3.0), x), five)), two));
        high = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), x), five)), two));
    } else if constexpr (J == 3) {
        low = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(xx, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), x), five)), two));
        high = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(five, x), x), eight), x), four));
    } else {
        low = _mm256_mul_pd(half, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(five, x), x), eight), x), four));
        high = zero;
    }
    __m256d v = _mm256_blendv_pd(high, low, _mm256_cmp_pd(x, _mm256_set1_pd(lo + 1.0), _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, one, _mm256_cmp_pd(v, one, _CMP_GT_OQ));
    v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
    __m256d const ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    return _mm256_blendv_pd(v, zero, _mm256_cmp_pd(ax, two, _CMP_GT_OQ));
}

// The Catmull-Rom sample of a float RGBA picture at p where its whole window lies inside the
// picture and the edge box, with the weights of four taps at a time (AVX2, in double as the
// filter's kernel computes them: the same branch's arithmetic for each, then held to [0, 1] and
// rounded to float) and the sum of the generic sampler (filteredSample<4>) term for term, so the
// same bits. False, with nothing written, for any other point.
__attribute__((target("avx2"), optimize("fp-contract=off"))) inline void catromWeights(float p, int first, int count, float* w) {
    // The taps' distances d = first + k - p in float, the kernel's argument in double.
    int const base = count - 4;
    __m128 const d4 = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(first + base), _mm_setr_epi32(0, 1, 2, 3))),
                                 _mm_set1_ps(p));
    __m256d const x = _mm256_cvtps_pd(d4);
    __m256d const v = resample::catromLanes(x);
    _mm_storeu_ps(w + base, _mm256_cvtpd_ps(v));
    if (base == 1) {
        float const d = float(first) - p;
        w[0] = std::fabs(d) > 2.0 ? 0.0f : float(resample::catromKernel(double(d), nullptr));
    }
}

__attribute__((target("avx2"))) bool catromInterior(EdgeSampler const& s, Point2D p, float* out) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    p.x = edgesampling::pullIn(p.x), p.y = edgesampling::pullIn(p.y);
    int const fx = int(std::floor(double(p.x) - 2.0)), fy = int(std::floor(double(p.y) - 2.0));
    int const cx = int(std::ceil(double(p.x) + 2.0)) - 1 - fx + 1, cy = int(std::ceil(double(p.y) + 2.0)) - 1 - fy + 1;
    if (cx < 4 || cx > 5 || cy < 4 || cy > 5) return false;
    Box const window(fx, fy, fx + cx, fy + cy);
    if (!s.box.contains(window) || !s.image->dod.contains(window)) return false;
    float wx[5], wy[5];
    catromWeights(p.x, fx, cx, wx);
    catromWeights(p.y, fy, cy, wy);
    int at[5];
    float kx[5];
    int kept = 0;
    for (int j = 0; j < cx; ++j)
        if (wx[j] != 0.0f) at[kept] = 4 * j, kx[kept++] = wx[j];
    __m128 acc = _mm_setzero_ps();
    float total = 0.0f;
    for (int i = 0; i < cy; ++i) {
        float const w = wy[i];
        if (w == 0.0f) continue;
        float const* row = reinterpret_cast<float const*>(s.image->pixel(fx, fy + i));
        for (int k = 0; k < kept; ++k) {
            float const t = kx[k] * w;
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(t), _mm_loadu_ps(row + at[k])));
            total += t;
        }
    }
    float sum[4];
    _mm_storeu_ps(sum, acc);
    float const divisor = total == 0.0f ? 1.0f : total;
    for (int c = 0; c < 4; ++c) out[c] = sum[c] / divisor;
    return true;
}

// Eight pixels of a float RGBA row at a time (AVX2 and the fused multiply-add): the mapping of
// Mapping::mirrored in lanes (the same fused multiply-adds), the kept side's own pixels copied
// where they lie in the readable box, and for each mirrored point whose window lies inside it the
// Catmull-Rom weights of its taps computed once, for all eight points together, with the
// arithmetic of catromWeights (in double, held to [0, 1], rounded to float), then summed as
// catromInterior sums them: the same bits. With transparent edges a window wholly beyond the
// readable box gives zero, as the sampler's zero taps do; a point on a whole pixel (angle 0 with
// the centre on a pixel or half pixel) copies it. A point whose window otherwise reaches
// past the readable box is left to the caller (its bit in the returned mask), as is a kept pixel
// outside it.
struct Span {
    Mapping const& map;
    EdgeSampler const& view;
    Box readable;  // the edge box within the picture's data box
    bool only;     // "Mirror Only": the kept side is transparent
    bool transparent;  // taps beyond the readable box read zero
};

// Tap j's weights of eight points (first tap f, point p, window count n) into `out`: the tap's
// distance in float, the kernel's argument in double, and no weight beyond the window. (A function
// of its own with the row's target, not a lambda: a lambda takes no target from its function.)
template <int j>
__attribute__((target("avx2,fma"), optimize("fp-contract=off"), always_inline)) inline void tapWeights(
    __m256i const& f, __m256 const& p, __m256i const& n, float* out) {
    __m256 const d = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(f, _mm256_set1_epi32(j))), p);
    __m128 halves[2];
    for (int h = 0; h < 2; ++h) {
        __m256d const xd = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(d, 1) : _mm256_castps256_ps128(d));
        halves[h] = _mm256_cvtpd_ps(catromTap<j>(xd));
    }
    __m256 const w8 = _mm256_and_ps(_mm256_set_m128(halves[1], halves[0]),
                                    _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(j))));
    _mm256_store_ps(out, w8);
}

__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) unsigned mirrorEight(Span const& sp, int x, int y, float* o) {
    Mapping const& m = sp.map;
    __m256 const s = _mm256_set1_ps(m.s), k = _mm256_set1_ps(m.k), ns = _mm256_set1_ps(-m.s);
    __m256 const zx = _mm256_set1_ps(m.z.x), zy = _mm256_set1_ps(m.z.y);
    __m256 const dx = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                                    _mm256_set1_ps(m.o.x));
    __m256 const dy = _mm256_set1_ps(float(y) - m.o.y);
    __m256 const px = _mm256_sub_ps(dx, zx), py = _mm256_sub_ps(dy, zy);
    __m256 const qx = _mm256_fmadd_ps(k, px, _mm256_fmadd_ps(s, py, zx));
    __m256 const qy = _mm256_fmadd_ps(ns, px, _mm256_fmadd_ps(k, py, zy));
    unsigned const kept = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(qx, zx, _CMP_LT_OQ)));
    __m256 const mx = _mm256_sub_ps(zx, qx), my = _mm256_sub_ps(qy, zy);
    __m256 const ax = _mm256_add_ps(_mm256_fmadd_ps(k, mx, _mm256_fmadd_ps(ns, my, zx)), _mm256_set1_ps(m.o.x));
    __m256 const ay = _mm256_add_ps(_mm256_fmadd_ps(s, mx, _mm256_fmadd_ps(k, my, zy)), _mm256_set1_ps(m.o.y));
    Box const& in = sp.readable;
    unsigned left = 0;
    // The kept side: its own pixel, or nothing.
    if (kept) {
        bool const rowIn = y >= in.y0 && y < in.y1;
        for (int l = 0; l < 8; ++l) {
            if (!(kept >> l & 1u)) continue;
            float* const to = o + 4 * l;
            if (sp.only) {
                _mm_storeu_ps(to, _mm_setzero_ps());
            } else if (rowIn && x + l >= in.x0 && x + l < in.x1) {
                _mm_storeu_ps(to, _mm_loadu_ps(reinterpret_cast<float const*>(sp.view.image->pixel(x + l, y))));
            } else {
                left |= 1u << l;
            }
        }
    }
    unsigned const mirrored = ~kept & 0xFFu;
    if (!mirrored) return left;
    // Each axis's window floor(p - 2) ... ceil(p + 2) - 1 in double, as the sampler takes it; points
    // far beyond the picture (or not numbers) are the caller's.
    __m256 const limit = _mm256_set1_ps(1e7f), absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    unsigned const near = unsigned(_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(ax, absMask), limit, _CMP_LT_OQ),
                                                                    _mm256_cmp_ps(_mm256_and_ps(ay, absMask), limit, _CMP_LT_OQ))));
    // Points on whole pixels, where Catmull-Rom weighs the pixel 1 and every other tap 0: the sum
    // is the pixel added to zero.
    unsigned const whole =
        unsigned(_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_round_ps(ax, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), ax, _CMP_EQ_OQ),
                                                  _mm256_cmp_ps(_mm256_round_ps(ay, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), ay, _CMP_EQ_OQ))));
    alignas(32) std::int32_t first[2][8], count[2][8];
    alignas(32) float wt[2][5][8];
    __m256d const two = _mm256_set1_pd(2.0);
    __m256 const axes[2] = {ax, ay};
    for (int a = 0; a < 2; ++a) {
        __m256 const p = axes[a];
        for (int h = 0; h < 2; ++h) {
            __m256d const pd = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(p, 1) : _mm256_castps256_ps128(p));
            __m256d const f = _mm256_floor_pd(_mm256_sub_pd(pd, two)), c = _mm256_ceil_pd(_mm256_add_pd(pd, two));
            _mm_store_si128(reinterpret_cast<__m128i*>(first[a] + 4 * h), _mm256_cvttpd_epi32(f));
            _mm_store_si128(reinterpret_cast<__m128i*>(count[a] + 4 * h), _mm256_cvttpd_epi32(_mm256_sub_pd(c, f)));
        }
        if (a == 1) {
            // The two rows of nonzero taps of each point, asked for before the weights are made.
            std::uintptr_t const origin = reinterpret_cast<std::uintptr_t>(sp.view.image->data);
            std::ptrdiff_t const rowBytes = sp.view.image->rowBytes;
            Box const& d = sp.view.image->dod;
            for (int l = 0; l < 8; ++l) {
                if (!((mirrored & near) >> l & 1u)) continue;
                std::uintptr_t const at = origin + std::uintptr_t(std::ptrdiff_t(first[1][l] + 2 - d.y0) * rowBytes +
                                                                  std::ptrdiff_t(first[0][l] + 2 - d.x0) * 16);
                _mm_prefetch(reinterpret_cast<char const*>(at), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<char const*>(at + std::uintptr_t(rowBytes)), _MM_HINT_T0);
            }
        }
        if (!(mirrored & near & ~whole)) continue;
        __m256i const f = _mm256_load_si256(reinterpret_cast<__m256i const*>(first[a]));
        __m256i const n = _mm256_load_si256(reinterpret_cast<__m256i const*>(count[a]));
        // The first tap lies 2 or more before the point, where the weight is 0.
        _mm256_store_ps(wt[a][0], _mm256_setzero_ps());
        tapWeights<1>(f, p, n, wt[a][1]);
        tapWeights<2>(f, p, n, wt[a][2]);
        tapWeights<3>(f, p, n, wt[a][3]);
        tapWeights<4>(f, p, n, wt[a][4]);
    }
    for (int l = 0; l < 8; ++l) {
        if (!(mirrored >> l & 1u)) continue;
        int const fx = first[0][l], fy = first[1][l], cx = count[0][l], cy = count[1][l];
        if (!(near >> l & 1u) || cx < 4 || cx > 5 || cy < 4 || cy > 5) {
            left |= 1u << l;
            continue;
        }
        if (fx < in.x0 || fx + cx > in.x1 || fy < in.y0 || fy + cy > in.y1) {
            // With transparent edges a window wholly beyond the readable box reads zero at every tap.
            if (sp.transparent && (fx + cx <= in.x0 || fx >= in.x1 || fy + cy <= in.y0 || fy >= in.y1))
                _mm_storeu_ps(o + 4 * l, _mm_setzero_ps());
            else
                left |= 1u << l;
            continue;
        }
        if (whole >> l & 1u) {
            float const* centre = reinterpret_cast<float const*>(sp.view.image->pixel(fx + 2, fy + 2));
            _mm_storeu_ps(o + 4 * l, _mm_add_ps(_mm_setzero_ps(), _mm_loadu_ps(centre)));
            continue;
        }
        int at[5];
        float kx[5];
        int keptTaps = 0;
        for (int j = 0; j < cx; ++j)
            if (wt[0][j][l] != 0.0f) at[keptTaps] = 4 * j, kx[keptTaps++] = wt[0][j][l];
        __m128 acc = _mm_setzero_ps();
        float total = 0.0f;
        for (int i = 0; i < cy; ++i) {
            float const w = wt[1][i][l];
            if (w == 0.0f) continue;
            float const* row = reinterpret_cast<float const*>(sp.view.image->pixel(fx, fy + i));
            for (int t = 0; t < keptTaps; ++t) {
                float const v = kx[t] * w;
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(v), _mm_loadu_ps(row + at[t])));
                total += v;
            }
        }
        _mm_storeu_ps(o + 4 * l, _mm_div_ps(acc, _mm_set1_ps(total == 0.0f ? 1.0f : total)));
    }
    return left;
}

class MirrorOperator : public kit::Filter<MirrorOperator, Params> {
public:
    static constexpr auto& kName = ops::Mirror::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("centerXY", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::center),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("edgeMode", kit::menu(Wrap::No, {"No", "Tile", "Reflect"}).setLabel("Edge Mode"), &Params::edgeMode),
        kit::param("mirrorOnly", ParamDef(false).setLabel("Mirror Only").addFlags(ParamDef::kFlag_Hidden),
                   &Params::mirrorOnly),
    };

    // The whole frame, whatever the region: a reflection may come from anywhere in it.
    Box reads(Params const&, Box const& roi, OutputContext const& out) const {
        Box const frame(0, 0, out.size.width, out.size.height);
        return roi.isInfinite() || frame.isEmpty() ? roi : frame.unite(roi);
    }

    // One channel stays one channel; everything else is worked as float RGBA.
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        Image::Descriptor d = kit::floatDescriptor(src, box);
        if (src.channelMask != Image::kChannelMask_A) {
            d.channelMask = Image::kChannelMask_RGBA;
            if (src.channelMask != Image::kChannelMask_RGBA) d.alphaType = Image::ALPHA_STRAIGHT;
        }
        return d;
    }

    void render(kit::Frame<Params> const& f) const {
        bool const gray = f.src->channelMask == Image::kChannelMask_A;
        kit::ImagePtr const src =
            f.engine.convert(f.src, Image::kFormat_Float, gray ? Image::kChannelMask_A : Image::kChannelMask_RGBA);
        Mapping const map(f.p, f.output().size);
        EdgeMode const mode = edgeModeOf(f.p.edgeMode);
        if (f.ocl()) {
            float const filterScale[2] = {1, 1};
            int const filterSize[2] = {4, 4};
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, f.p.mirrorOnly ? "mirror.mirrorOnlyOp" : "mirror.mirrorOp"))
                .args(*f.out, *src, int(mode), 4, Point2D{filterScale[0], filterScale[1]},
                      Point{filterSize[0], filterSize[1]}, int(gray ? Image::kChannelMask_A : Image::kChannelMask_RGBA),
                      map.z, Point2D{map.s, map.k}, Point2D{-map.s, map.k}, map.o)
                .execute(f.box);
            return;
        }
        EdgeSampler const view = edgeSampler(*src, src->dod, mode);
        FilteredSampler const sampler{&view, filt_find("catrom"), 1.0f, 1.0f};
        bool const only = f.p.mirrorOnly;
        static bool const avx2 = __builtin_cpu_supports("avx2");
        bool const rgba = src->channelMask == Image::kChannelMask_RGBA && src->pixelBytes == 16;
        Image& out = *f.out;
        Box const box = f.box;
        // Points outside the picture with transparent edges read nothing: every tap is zero.
        Box const readable = view.box.intersect(src->dod);
        bool const transparent = mode == EdgeMode::Transparent;
        static bool const fma = __builtin_cpu_supports("fma");
        bool const lanes = avx2 && fma && rgba && !gray;
        Span const span{map, view, readable, only, transparent};
        edgesampling::withWeigher(*sampler.filter, [&](auto const& weigher) {
            int const n = gray ? 1 : 4;
            auto pixel = [&](int x, int y, float* o) {
                Point2D at;
                if (!map.mirrored(x, y, at)) {
                    // The kept side reads its own pixel: Catmull-Rom on a whole pixel weighs it 1
                    // and every other tap 0, so the copy is the filtered value.
                    if (only) {
                        for (int c = 0; c < n; ++c) o[c] = 0.0f;
                    } else if (gray) {
                        edgesampling::fetch<1>(view, x, y, mode, o);
                        o[0] = o[0] < 0.0f ? 0.0f : (o[0] > 1.0f ? 1.0f : o[0]);
                    } else {
                        edgesampling::fetch<4>(view, x, y, mode, o);
                    }
                    return;
                }
                // A window (floor(p - 2) ... ceil(p + 2) - 1 on each axis) beyond what can be read.
                if (transparent && std::isfinite(at.x) && std::isfinite(at.y) &&
                    (at.x + 2.0f < float(readable.x0) - 1.0f || at.x - 2.0f > float(readable.x1) + 1.0f ||
                     at.y + 2.0f < float(readable.y0) - 1.0f || at.y - 2.0f > float(readable.y1) + 1.0f)) {
                    for (int c = 0; c < n; ++c) o[c] = 0.0f;
                    return;
                }
                if (gray) {
                    filteredSample<1>(sampler, weigher, at, o);
                    o[0] = o[0] < 0.0f ? 0.0f : (o[0] > 1.0f ? 1.0f : o[0]);
                } else if (!(avx2 && rgba && catromInterior(view, at, o))) {
                    filteredSample<4>(sampler, weigher, at, o);
                }
            };
            // Tiles of 64 x 32 pixels: a reflection reads across the rows of the picture, and a tile's
            // reads stay within a few of its pages. Bands of a few tiles' height, taken by whichever
            // worker is free: the mirrored side costs far more than the kept one and its share of a
            // row changes down the picture.
            int const tileW = 64, tileH = 32;
            Parallel::forEachBand(box.y0, box.y1, [&](int b, int e) {
                for (int ty = b; ty < e; ty += tileH)
                    for (int tx = box.x0; tx < box.x1; tx += tileW)
                        for (int y = ty; y < std::min(ty + tileH, e); ++y) {
                            int const xe = std::min(tx + tileW, box.x1);
                            float* o = reinterpret_cast<float*>(out.pixel(tx, y));
                            int x = tx;
                            if (lanes)
                                for (; x + 8 <= xe; x += 8, o += 32)
                                    for (unsigned left = mirrorEight(span, x, y, o); left; left &= left - 1) {
                                        int const l = __builtin_ctz(left);
                                        pixel(x + l, y, o + 4 * l);
                                    }
                            for (; x < xe; ++x, o += n) pixel(x, y, o);
                        }
            }, 4 * Parallel::hardwareThreads() - 1, tileH);
        });
    }
};

kit::Registration<MirrorOperator> const registration("Mirror", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mirror
