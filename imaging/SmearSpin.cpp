// The spin's smear by rings (SmearSpin.h): the layout of the rings and the host form.
#include "imaging/SmearSpin.h"

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Scratch.h"
#include "imaging/Threads.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fxx {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Source pixels between two rings and between two samples of a ring.
constexpr double kRingStep = 0.5, kArcStep = 0.5;
// Samples 2 source pixels apart and more along the arc: the rings stand closer to the smear.
constexpr double kRingsPayFrom = 2.0;
// A pixel whose arc is at most 32 source pixels long takes its own samples, 1/16 pixel apart.
constexpr double kDirectArc = 32, kDirectStep = 1.0 / 16;
// The most rings a thread takes at once.
constexpr int kStretchRings = 64;

double largestAxis(SmearSpin const& s) {
    return std::max(std::abs(double(s.axes.x)), std::abs(double(s.axes.y)));
}

// The Catmull-Rom weights of the four rings k - 1 .. k + 2 at the fraction t beyond ring k.
void splineWeights(double t, double w[4]) {
    double const t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2 * t2 - t);
    w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
}

}  // namespace

bool spinRingsPay(SmearSpin const& spin, int steps, Box const& frame) {
    if (steps < 2 || frame.isEmpty()) return false;
    double far = 0;
    for (double x : {double(frame.x0), double(frame.x1)})
        for (double y : {double(frame.y0), double(frame.y1)}) {
            double const ux = (x - spin.centre.x) / spin.inward.x, uy = (y - spin.centre.y) / spin.inward.y;
            far = std::max(far, std::hypot(ux * spin.axes.x, uy * spin.axes.y));
        }
    double const apart = std::abs(spin.phi1 - spin.phi0) * far / (steps - 1);
    return std::isfinite(apart) && apart >= kRingsPayFrom;
}

SpinRings::SpinRings(SmearSpin const& spin, Box const& box) : spin_(spin) {
    du_ = kRingStep / largestAxis(spin);
    lo_ = std::min(spin.phi0, spin.phi1);
    hi_ = std::max(spin.phi0, spin.phi1);
    if (box.isEmpty()) return;
    // The box's pixels in ring units: the nearest and the farthest, and the angles they span.
    auto ringUnits = [&](double x, double y, double& ux, double& uy) {
        ux = (x - spin.centre.x) / spin.inward.x / du_;
        uy = (y - spin.centre.y) / spin.inward.y / du_;
    };
    double const x0 = box.x0, x1 = box.x1 - 1, y0 = box.y0, y1 = box.y1 - 1;
    double near = 0, far = 0;
    {
        double ax, ay, bx, by;
        ringUnits(std::clamp(double(spin.centre.x), x0, x1), std::clamp(double(spin.centre.y), y0, y1), ax, ay);
        near = std::hypot(ax, ay);
        for (double x : {x0, x1})
            for (double y : {y0, y1}) {
                ringUnits(x, y, bx, by);
                far = std::max(far, std::hypot(bx, by));
            }
    }
    k0_ = int(std::max(0.0, std::floor(near) - 1));
    k1_ = int(std::floor(far)) + 2;
    allAngles_ = near < 3;
    if (!allAngles_) {
        double cx, cy;
        ringUnits(0.5 * (x0 + x1), 0.5 * (y0 + y1), cx, cy);
        double const mid = std::atan2(cy, cx);
        mid_ = mid;
        alpha0_ = mid, alpha1_ = mid;
        for (double x : {x0, x1})
            for (double y : {y0, y1}) {
                double ux, uy;
                ringUnits(x, y, ux, uy);
                double const a = mid + std::remainder(std::atan2(uy, ux) - mid, kTwoPi);
                alpha0_ = std::min(alpha0_, a);
                alpha1_ = std::max(alpha1_, a);
            }
    }
}

int SpinRings::count(int k) const {
    if (k <= 0) return 1;
    return std::max(8, int(std::ceil(kTwoPi * k * kRingStep / kArcStep)));
}

bool SpinRings::whole(int k) const {
    return allAngles_ || k <= 0 || last(k) - first(k) + 1 >= count(k);
}

long SpinRings::first(int k) const {
    if (allAngles_ || k <= 0) return 0;
    return long(std::floor((alpha0_ + lo_) * count(k) / kTwoPi)) - 1;
}

long SpinRings::last(int k) const {
    if (allAngles_ || k <= 0) return count(k) - 1;
    return long(std::ceil((alpha1_ + hi_) * count(k) / kTwoPi)) + 1;
}

double SpinRings::ringOf(int x, int y) const {
    double const ux = (x - spin_.centre.x) / spin_.inward.x, uy = (y - spin_.centre.y) / spin_.inward.y;
    return std::sqrt(ux * ux + uy * uy) / du_;
}

double SpinRings::angleOf(int x, int y) const {
    double const a = std::atan2((y - spin_.centre.y) / spin_.inward.y, (x - spin_.centre.x) / spin_.inward.x);
    // Within the box's span of angles, which may cross the turn at pi.
    return allAngles_ ? a : mid_ + std::remainder(a - mid_, kTwoPi);
}

int SpinRings::rowWithin(int y, int ka, int kb, Box const& box, int spans[2][2]) const {
    double const cx = spin_.centre.x, ix = std::abs(double(spin_.inward.x)) * du_;
    double const uy = (y - spin_.centre.y) / spin_.inward.y / du_;
    if (std::abs(uy) >= kb + 1) return 0;
    double const outer = std::sqrt(std::max(0.0, double(kb + 1) * (kb + 1) - uy * uy)) * ix + 1;
    double const inner = ka - 1 > std::abs(uy) ? std::sqrt(double(ka - 1) * (ka - 1) - uy * uy) * ix - 1 : 0;
    auto clip = [&](double a, double b, int out[2]) {
        out[0] = int(std::max<double>(box.x0, std::floor(a)));
        out[1] = int(std::min<double>(box.x1 - 1, std::ceil(b)));
        return out[0] <= out[1];
    };
    int parts = 0;
    if (inner <= 0) {
        parts += clip(cx - outer, cx + outer, spans[parts]);
    } else {
        parts += clip(cx - outer, cx - inner, spans[parts]);
        parts += clip(cx + inner, cx + outer, spans[parts]);
    }
    return parts;
}

Box spinReads(SmearSpin const& spin, Box const& box) {
    if (box.isEmpty()) return box;
    SpinRings const rings(spin, box);
    double const r0 = rings.firstRing() * rings.du(), r1 = rings.lastRing() * rings.du();
    // The sector's outline: its two arcs' ends and the points where an arc meets an axis.
    double a0 = HUGE_VAL, a1 = -HUGE_VAL;
    for (int k = std::max(1, rings.firstRing()); k <= rings.lastRing(); ++k) {
        if (rings.whole(k)) {
            a0 = -kTwoPi, a1 = kTwoPi;
            break;
        }
        a0 = std::min(a0, kTwoPi * double(rings.first(k)) / rings.count(k));
        a1 = std::max(a1, kTwoPi * double(rings.last(k)) / rings.count(k));
    }
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    auto take = [&](double r, double a) {
        double const sx = spin.origin.x + spin.axes.x * r * std::cos(a),
                     sy = spin.origin.y + spin.axes.y * r * std::sin(a);
        x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
    };
    for (double r : {r0, r1}) {
        take(r, a0);
        take(r, a1);
        for (double q = std::ceil(a0 / (kTwoPi / 4)); q * (kTwoPi / 4) <= a1; ++q) take(r, q * (kTwoPi / 4));
    }
    constexpr double kFar = 1073741824.0;
    auto edge = [&](double v) { return int(std::clamp(v, -kFar, kFar)); };
    return Box(edge(std::floor(x0)) - 2, edge(std::floor(y0)) - 2, edge(std::ceil(x1)) + 3, edge(std::ceil(y1)) + 3);
}

namespace {

// The source as the rings read it.
struct RingSource {
    unsigned char const* data;
    std::ptrdiff_t rowBytes;
    int x0, y0, x1, y1;
    SmearEdgeMode mode;
    bool lanes = false;  // every pixel's byte offset fits in 32 bits (the eight lanes' offsets)

    // The index tap k reads along an axis covering [e0, e1), or INT_MIN for zero.
    static int fold(long long k, int e0, int e1, SmearEdgeMode m) {
        if (k >= e0 && k < e1) return int(k);
        if (m == SmearEdgeMode::Transparent || e1 <= e0) return INT_MIN;
        if (m == SmearEdgeMode::Repeat) return k < e0 ? e0 : e1 - 1;
        long long const w = (long long)e1 - e0;
        long long r = (k - e0) % (2 * w);
        if (r < 0) r += 2 * w;
        return int(r < w ? e0 + r : e0 + 2 * w - 1 - r);
    }

    // One pixel, zero outside (Transparent) and where a channel is an infinity or a NaN.
    __m128 tap(int i, int j) const {
        if (i == INT_MIN || j == INT_MIN) return _mm_setzero_ps();
        __m128 const v = _mm_loadu_ps(
            reinterpret_cast<float const*>(data + std::ptrdiff_t(j - y0) * rowBytes + std::ptrdiff_t(i - x0) * 16));
        __m128i const e = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7f800000));
        __m128i const bad = _mm_cmpeq_epi32(e, _mm_set1_epi32(0x7f800000));
        return _mm_movemask_ps(_mm_castsi128_ps(bad)) ? _mm_setzero_ps() : v;
    }

    // The value at a source position (floats, as the rings' positions are kept): the nearest
    // pixel (draft) or the bilinear lerp, rows first.
    __m128 at(float sx, float sy, bool draft) const {
        constexpr float kFar = 1073741824.0f;
        if (!(sx > -kFar)) sx = -kFar;
        if (!(sy > -kFar)) sy = -kFar;
        sx = std::min(sx, kFar), sy = std::min(sy, kFar);
        if (draft)
            return tap(fold((long long)std::floor(sx + 0.5f), x0, x1, mode),
                       fold((long long)std::floor(sy + 0.5f), y0, y1, mode));
        float const fx = std::floor(sx), fy = std::floor(sy);
        float const ax = sx - fx, ay = sy - fy;
        long long const i = (long long)fx, j = (long long)fy;
        __m128 const bx = _mm_set1_ps(1 - ax), vx = _mm_set1_ps(ax);
        __m128 p00, p10, p01, p11;
        if (i >= x0 && i + 1 < x1 && j >= y0 && j + 1 < y1) {
            float const* a =
                reinterpret_cast<float const*>(data + std::ptrdiff_t(j - y0) * rowBytes + std::ptrdiff_t(i - x0) * 16);
            float const* b = reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(a) + rowBytes);
            p00 = _mm_loadu_ps(a), p10 = _mm_loadu_ps(a + 4), p01 = _mm_loadu_ps(b), p11 = _mm_loadu_ps(b + 4);
            __m128i const ones = _mm_set1_epi32(0x7f800000);
            auto bad = [&](__m128 v) { return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), ones), ones); };
            __m128i const any = _mm_or_si128(_mm_or_si128(bad(p00), bad(p10)), _mm_or_si128(bad(p01), bad(p11)));
            if (_mm_movemask_epi8(any)) {
                p00 = tap(int(i), int(j)), p10 = tap(int(i) + 1, int(j));
                p01 = tap(int(i), int(j) + 1), p11 = tap(int(i) + 1, int(j) + 1);
            }
        } else {
            int const c0 = fold(i, x0, x1, mode), c1 = fold(i + 1, x0, x1, mode);
            int const r0 = fold(j, y0, y1, mode), r1 = fold(j + 1, y0, y1, mode);
            p00 = tap(c0, r0), p10 = tap(c1, r0), p01 = tap(c0, r1), p11 = tap(c1, r1);
        }
        __m128 const top = _mm_add_ps(_mm_mul_ps(bx, p00), _mm_mul_ps(vx, p10));
        __m128 const bottom = _mm_add_ps(_mm_mul_ps(bx, p01), _mm_mul_ps(vx, p11));
        return _mm_add_ps(top, _mm_mul_ps(_mm_set1_ps(ay), _mm_sub_ps(bottom, top)));
    }
};

// One ring's running sums, float, four channels: sums[i] the sum of its samples first .. first
// + i - 1; a whole ring holds count + 2 of them (samples 0 .. count, the last a full turn on, at
// the first again), a stretch last - first + 3. Floats suffice: a window's difference of two sums
// of a ring's n samples keeps n float epsilons of their size, and a window covers a share of the
// ring that leaves that below 1e-6 of its mean (a window spans at least a tenth of a turn here).
struct RingSums {
    int k = 0;
    long first = 0, samples = 0;  // samples held (a whole ring: its count)
    bool whole = false;
    double per = 0;      // samples a radian
    double inverse = 0;  // 1 / samples
    float const* sums = nullptr;

    // The integral, up to a constant, of the ring's linear interpolant from its start to x
    // (unwrapped sample units), four channels: the sums before the cell x falls in, then the
    // cell's lerp integrated to x.
    __m128 at(double x) const {
        double turns = 0, r;
        long j;
        if (whole) {
            turns = std::floor(x * inverse);
            r = x - turns * double(samples);
            j = std::min(long(r), samples - 1);
        } else {
            r = x - double(first);
            j = std::clamp(long(std::floor(r)), 0L, samples - 2);
        }
        float const f = float(r - double(j));
        float const* s = sums + 4 * j;
        __m128 const s0 = _mm_loadu_ps(s), s1 = _mm_loadu_ps(s + 4), s2 = _mm_loadu_ps(s + 8);
        __m128 const p0 = _mm_sub_ps(s1, s0), p1 = _mm_sub_ps(s2, s1);
        __m128 v = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(s0, s1));
        v = _mm_add_ps(v, _mm_mul_ps(p0, _mm_set1_ps(f)));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(p1, p0), _mm_set1_ps(0.5f * f * f)));
        if (turns != 0) v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(float(turns)), _mm_loadu_ps(sums + 4 * samples)));
        return v;
    }
    // The integral over [a, b].
    __m128 over(double a, double b) const { return _mm_sub_ps(at(b), at(a)); }
};

// The edge rule of eight indices k along an axis covering [e0, e1) (SmearEdgeMode), and whether
// each reads anything (Transparent: zero beyond the edges). Reflect's remainder after the period
// 2 (e1 - e0) from its float quotient, corrected by one either way (indices within 2^22 of the
// edge; farther ones, false, take RingSource::at).
template <SmearEdgeMode M>
__attribute__((target("avx2"))) inline bool foldLanes(__m256i k, int e0, int e1, __m256i& index, __m256i& valid) {
    __m256i const lo = _mm256_set1_epi32(e0);
    if constexpr (M == SmearEdgeMode::Transparent) {
        valid = _mm256_and_si256(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(e0 - 1)),
                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(e1), k));
        index = _mm256_blendv_epi8(lo, k, valid);
        return true;
    } else if constexpr (M == SmearEdgeMode::Repeat) {
        index = _mm256_min_epi32(_mm256_max_epi32(k, lo), _mm256_set1_epi32(e1 - 1));
        valid = _mm256_set1_epi32(-1);
        return true;
    } else {
        __m256i const d = _mm256_sub_epi32(k, lo), limit = _mm256_set1_epi32(1 << 22);
        __m256i const far = _mm256_or_si256(_mm256_cmpgt_epi32(d, limit),
                                            _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), limit), d));
        if (!_mm256_testz_si256(far, far)) return false;
        int const w = e1 - e0, period = 2 * w;
        __m256i const p = _mm256_set1_epi32(period);
        __m256 const q = _mm256_floor_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(1.0f / float(period))));
        __m256i r = _mm256_sub_epi32(d, _mm256_mullo_epi32(_mm256_cvttps_epi32(q), p));
        r = _mm256_add_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), r), p));
        r = _mm256_sub_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(r, _mm256_set1_epi32(period - 1)), p));
        index = _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_set1_epi32(e0 + period - 1), r), _mm256_add_epi32(lo, r),
                                   _mm256_cmpgt_epi32(_mm256_set1_epi32(w), r));
        valid = _mm256_set1_epi32(-1);
        return true;
    }
}

// Eight positions whose taps cross the source's edges: each tap through the edge rule in lanes,
// then the same lerps as RingSource::at.
template <SmearEdgeMode M>
__attribute__((target("avx2"))) void foldedEight(RingSource const& src, __m256i ci, __m256i cj, __m256 ax, __m256 ay,
                                                 float* out) {
    __m256i const one = _mm256_set1_epi32(1);
    __m256i c0, c1, r0, r1, vc0, vc1, vr0, vr1;
    if (!foldLanes<M>(ci, src.x0, src.x1, c0, vc0) ||
        !foldLanes<M>(_mm256_add_epi32(ci, one), src.x0, src.x1, c1, vc1) ||
        !foldLanes<M>(cj, src.y0, src.y1, r0, vr0) ||
        !foldLanes<M>(_mm256_add_epi32(cj, one), src.y0, src.y1, r1, vr1)) {
        alignas(32) std::int32_t i[8], j[8];
        alignas(32) float fx[8], fy[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(i), ci);
        _mm256_store_si256(reinterpret_cast<__m256i*>(j), cj);
        _mm256_store_ps(fx, ax);
        _mm256_store_ps(fy, ay);
        for (int l = 0; l < 8; ++l) _mm_storeu_ps(out + 4 * l, src.at(float(i[l]) + fx[l], float(j[l]) + fy[l], false));
        return;
    }
    alignas(32) std::int32_t x0[8], x1[8], y0[8], y1[8], m00[8], m10[8], m01[8], m11[8];
    alignas(32) float wa[8], wb[8], wy[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(x0), c0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(x1), c1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(y0), r0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(y1), r1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(m00), _mm256_and_si256(vc0, vr0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(m10), _mm256_and_si256(vc1, vr0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(m01), _mm256_and_si256(vc0, vr1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(m11), _mm256_and_si256(vc1, vr1));
    _mm256_store_ps(wa, _mm256_sub_ps(_mm256_set1_ps(1.0f), ax));
    _mm256_store_ps(wb, ax);
    _mm256_store_ps(wy, ay);
    for (int l = 0; l < 8; ++l) {
        auto tap = [&](int x, int y, int keep) { return keep ? src.tap(x, y) : _mm_setzero_ps(); };
        __m128 const bx = _mm_broadcast_ss(wa + l), vx = _mm_broadcast_ss(wb + l);
        __m128 const top =
            _mm_add_ps(_mm_mul_ps(bx, tap(x0[l], y0[l], m00[l])), _mm_mul_ps(vx, tap(x1[l], y0[l], m10[l])));
        __m128 const bottom =
            _mm_add_ps(_mm_mul_ps(bx, tap(x0[l], y1[l], m01[l])), _mm_mul_ps(vx, tap(x1[l], y1[l], m11[l])));
        _mm_storeu_ps(out + 4 * l, _mm_add_ps(top, _mm_mul_ps(_mm_broadcast_ss(wy + l), _mm_sub_ps(bottom, top))));
    }
}

__attribute__((target("avx2"))) inline void folded(RingSource const& src, __m256i ci, __m256i cj, __m256 ax, __m256 ay,
                                                   float* out) {
    if (src.mode == SmearEdgeMode::Transparent)
        foldedEight<SmearEdgeMode::Transparent>(src, ci, cj, ax, ay, out);
    else if (src.mode == SmearEdgeMode::Repeat)
        foldedEight<SmearEdgeMode::Repeat>(src, ci, cj, ax, ay, out);
    else
        foldedEight<SmearEdgeMode::Reflect>(src, ci, cj, ax, ay, out);
}

// The values at n positions (xs, ys) into out (four floats each): eight at a time where the
// processor has AVX2 and the eight positions' taps all lie inside the source, the same operations
// lane by lane as RingSource::at (and it where they do not).
__attribute__((target("avx2"))) void valuesEight(RingSource const& src, float const* xs, float const* ys, long n,
                                                 float* out) {
    long i = 0;
    std::int32_t const rb = std::int32_t(src.rowBytes);
    for (; i + 8 <= n; i += 8) {
        __m256 const sx = _mm256_loadu_ps(xs + i), sy = _mm256_loadu_ps(ys + i);
        __m256 const fx = _mm256_floor_ps(sx), fy = _mm256_floor_ps(sy);
        __m256 const ax = _mm256_sub_ps(sx, fx), ay = _mm256_sub_ps(sy, fy);
        __m256 const bx = _mm256_sub_ps(_mm256_set1_ps(1.0f), ax);
        __m256i const ci = _mm256_cvttps_epi32(fx), cj = _mm256_cvttps_epi32(fy);
        // Inside: x0 <= i < x1 - 1 and y0 <= j < y1 - 1 (positions beyond 2^31 fail: cvtt gives INT_MIN).
        __m256i const in = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(ci, _mm256_set1_epi32(src.x0 - 1)),
                                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(src.x1 - 1), ci)),
                                            _mm256_and_si256(_mm256_cmpgt_epi32(cj, _mm256_set1_epi32(src.y0 - 1)),
                                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(src.y1 - 1), cj)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(in)) != 0xFF) {
            folded(src, ci, cj, ax, ay, out + 4 * i);
            continue;
        }
        __m256i const o =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(cj, _mm256_set1_epi32(src.y0)), _mm256_set1_epi32(rb)),
                             _mm256_slli_epi32(_mm256_sub_epi32(ci, _mm256_set1_epi32(src.x0)), 4));
        alignas(32) std::int32_t off[8];
        alignas(32) float wa[8], wb[8], wy[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(off), o);
        _mm256_store_ps(wa, bx);
        _mm256_store_ps(wb, ax);
        _mm256_store_ps(wy, ay);
        __m256i const ones = _mm256_set1_epi32(0x7f800000);
        __m256i badAll = _mm256_setzero_si256();
        __m128 v[8];
        for (int l = 0; l < 8; ++l) {
            float const* a = reinterpret_cast<float const*>(src.data + off[l]);
            __m256 const upper = _mm256_loadu_ps(a);  // p00 | p10
            __m256 const lower =
                _mm256_loadu_ps(reinterpret_cast<float const*>(reinterpret_cast<unsigned char const*>(a) + rb));
            badAll =
                _mm256_or_si256(badAll, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(upper), ones), ones));
            badAll =
                _mm256_or_si256(badAll, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(lower), ones), ones));
            __m256 const w =
                _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_broadcast_ss(wa + l)), _mm_broadcast_ss(wb + l), 1);
            __m256 const tu = _mm256_mul_ps(w, upper), tl = _mm256_mul_ps(w, lower);
            __m128 const top = _mm_add_ps(_mm256_castps256_ps128(tu), _mm256_extractf128_ps(tu, 1));
            __m128 const bottom = _mm_add_ps(_mm256_castps256_ps128(tl), _mm256_extractf128_ps(tl, 1));
            v[l] = _mm_add_ps(top, _mm_mul_ps(_mm_broadcast_ss(wy + l), _mm_sub_ps(bottom, top)));
        }
        if (!_mm256_testz_si256(badAll, badAll)) {
            for (int l = 0; l < 8; ++l) _mm_storeu_ps(out + 4 * (i + l), src.at(xs[i + l], ys[i + l], false));
            continue;
        }
        for (int l = 0; l < 8; ++l) _mm_storeu_ps(out + 4 * (i + l), v[l]);
    }
    for (; i < n; ++i) _mm_storeu_ps(out + 4 * i, src.at(xs[i], ys[i], false));
}

// A ring's positions and values while it is read (each of its samples' room).
struct RingScratch {
    float *xs, *ys, *values;
};

// Ring k read and summed into `at` (room for its samples and three sums more).
RingSums readRing(SpinRings const& rings, SmearSpin const& spin, RingSource const& src, bool draft, int k, float* at,
                  RingScratch const& scratch) {
    RingSums r;
    r.k = k;
    r.whole = rings.whole(k);
    r.first = r.whole ? 0 : rings.first(k);
    long const n = r.whole ? rings.count(k) : rings.last(k) - r.first + 1;
    r.samples = n;
    r.per = double(rings.count(k)) / kTwoPi;
    r.inverse = 1.0 / double(n);
    r.sums = at;
    long const reads = r.whole ? n + 1 : n;
    int const samples = rings.count(k);
    double const step = kTwoPi / samples, cs = std::cos(step), sn = std::sin(step);
    double const rx = spin.axes.x * k * rings.du(), ry = spin.axes.y * k * rings.du();
    double const ox = spin.origin.x, oy = spin.origin.y;
    double c = 0, si = 0;
    for (long i = 0; i < reads; ++i) {
        long const j = r.first + i;
        // The angle's cosine and sine: exact every 64 samples of the ring (counted from its sample
        // 0, so that a tile's stretch and the whole ring take them alike), turned on by the step
        // in between.
        if (i == 0 || (j & 63) == 0) {
            long const anchor = j - (((j % 64) + 64) % 64);
            double const angle = step * double(anchor);
            c = std::cos(angle), si = std::sin(angle);
            for (long m = anchor; m < j; ++m) {
                double const c2 = c * cs - si * sn;
                si = si * cs + c * sn;
                c = c2;
            }
        } else {
            double const c2 = c * cs - si * sn;
            si = si * cs + c * sn;
            c = c2;
        }
        scratch.xs[i] = float(ox + rx * c);
        scratch.ys[i] = float(oy + ry * si);
    }
    static bool const avx2 = __builtin_cpu_supports("avx2");
    float* const values = scratch.values;
    if (avx2 && !draft && src.lanes)
        valuesEight(src, scratch.xs, scratch.ys, reads, values);
    else
        for (long i = 0; i < reads; ++i) _mm_storeu_ps(values + 4 * i, src.at(scratch.xs[i], scratch.ys[i], draft));
    __m128 sum = _mm_setzero_ps();
    _mm_storeu_ps(at, sum);
    for (long i = 0; i < reads; ++i) {
        sum = _mm_add_ps(sum, _mm_loadu_ps(values + 4 * i));
        _mm_storeu_ps(at + 4 * (i + 1), sum);
    }
    // A stretch's last cell reads one sum past its last sample: the same again.
    for (long i = reads + 1; i < n + 3; ++i) _mm_storeu_ps(at + 4 * i, sum);
    return r;
}

// A pixel's mean over its arc from the four rings about it, weighted across them (ring -1, before
// ring 0, is ring 1 half a turn on).
inline __m128 acrossRings(RingSums const* const four[4], double const w[4], bool mirrored, double angle, double lo,
                          double hi, double span) {
    __m128 sum = _mm_setzero_ps();
    for (int m = 0; m < 4; ++m) {
        RingSums const& r = *four[m];
        double const a = mirrored && m == 0 ? angle + kTwoPi / 2 : angle;
        sum = _mm_add_ps(
            sum, _mm_mul_ps(_mm_set1_ps(float(w[m] / (span * r.per))), r.over((a + lo) * r.per, (a + hi) * r.per)));
    }
    return sum;
}

// A pixel of a stretch.
struct RingPixel {
    std::int32_t x, y;
};

}  // namespace

void cpuSpinSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
                  SmearSpin const& spin, SmearEdgeMode edgeMode, bool draft) {
    if (int(edgeMode) < 0 || int(edgeMode) > 2) return;
    auto floatRgba = [](Image const& image) {
        return (image.data || image.dod.isEmpty()) && image.format == Image::kFormat_Float &&
               Image::channelCount(image.channelMask) == 4;
    };
    if (!floatRgba(source) || !floatRgba(destination) || !destination.data) return;
    Box const b = box.intersect(destination.dod);
    if (b.isEmpty()) return;
    alignas(16) static float const kNothing[4] = {};
    RingSource src{source.data, source.rowBytes, source.dod.x0, source.dod.y0, source.dod.x1, source.dod.y1, edgeMode};
    src.lanes = source.rowBytes > 0 &&
                std::int64_t(source.dod.height()) * source.rowBytes + std::int64_t(source.dod.width()) * 16 <
                    (std::int64_t(1) << 31) - 64;
    if (source.dod.isEmpty()) {
        src = RingSource{reinterpret_cast<unsigned char const*>(kNothing), 0, 0, 0, 0, 0, SmearEdgeMode::Transparent};
    }
    SpinRings const rings(spin, b);
    double const lo = rings.lowTurn(), hi = rings.highTurn(), span = hi - lo;

    // Stretches of output rings, taken by the threads one at a time: each reads its rings in turn,
    // keeping the four about the ring whose pixels it sums (one before, two after), and sums the
    // pixels ring by ring: each ring read once (but the three about a stretch's ends) and used while
    // it is in the cache.
    int const ringCount = rings.lastRing() - 1 - rings.firstRing();
    int const workers = imaging::parallelWorkers();
    int const threads = workers < 0 ? Parallel::hardwareThreads() : workers + 1;
    int const length = std::clamp(ringCount / (8 * threads), 16, kStretchRings);
    int const count = std::max(1, (ringCount + length - 1) / length);
    auto stretch = [&](int s, int& ka, int& kb) {
        ka = rings.firstRing() + s * length;
        kb = s + 1 == count ? rings.lastRing() - 1 : std::min(rings.lastRing() - 1, ka + length);
    };
    // Each thread's room, in one block kept for the next frame (imaging::Scratch): the longest
    // ring's sums four times, its positions and values, and the most pixels a stretch may hold (its
    // annulus's area and rim, at most the box).
    long longest = 1;
    for (int k = rings.firstRing(); k <= rings.lastRing(); ++k)
        longest = std::max(longest, rings.whole(k) ? long(rings.count(k)) : rings.last(k) - rings.first(k) + 1);
    long most = 0;
    double const pixelArea = std::abs(double(spin.inward.x) * spin.inward.y) * rings.du() * rings.du();
    double const rim = (std::abs(double(spin.inward.x)) + std::abs(double(spin.inward.y))) * rings.du();
    for (int s = 0; s < count; ++s) {
        int ka, kb;
        stretch(s, ka, kb);
        double const ring0 = std::max(0, ka - 1), ring1 = kb + 1;
        double const area = kTwoPi / 2 * (ring1 * ring1 - ring0 * ring0) * pixelArea + kTwoPi * ring1 * rim + 64;
        most = std::max(most, long(std::min(area, double(b.width()) * b.height())));
    }
    std::size_t const ringFloats = std::size_t(4 * (longest + 3));
    std::size_t const bytes = sizeof(float) * (4 * ringFloats + std::size_t(6 * (longest + 1))) +
                              sizeof(RingPixel) * std::size_t(most) + sizeof(int) * std::size_t(length + 2) + 256;
    std::atomic<bool> stopped{false};
    Parallel::forEachClaim(threads, count, 1, [&](auto claim) {
        imaging::Scratch room(bytes);
        float* const sums = room.floats();
        RingScratch const scratch{sums + 4 * ringFloats, sums + 4 * ringFloats + (longest + 1),
                                  sums + 4 * ringFloats + 2 * (longest + 1)};
        RingPixel* const pixels = reinterpret_cast<RingPixel*>(sums + 4 * ringFloats + 6 * (longest + 1));
        int* const starts = reinterpret_cast<int*>(pixels + most);
        RingSums window[4];
        for (int s0, s1; claim(s0, s1);) {
            if (stopped.load(std::memory_order_relaxed)) break;
            int ka, kb;
            stretch(s0, ka, kb);
            // The stretch's pixels, by ring: counted, then placed.
            std::fill(starts, starts + (kb - ka + 2), 0);
            for (int pass = 0; pass < 2; ++pass)
                for (int y = b.y0; y < b.y1; ++y) {
                    int spans[2][2];
                    int const parts = rings.rowWithin(y, ka, kb, b, spans);
                    for (int part = 0; part < parts; ++part)
                        for (int x = spans[part][0]; x <= spans[part][1]; ++x) {
                            int const k = int(std::floor(rings.ringOf(x, y)));
                            if (k < ka || k >= kb) continue;
                            if (pass == 0)
                                ++starts[k - ka + 2];
                            else
                                pixels[starts[k - ka + 1]++] = RingPixel{x, y};
                        }
                    if (pass == 0 && y + 1 == b.y1)
                        for (int i = 2; i <= kb - ka + 1; ++i) starts[i] += starts[i - 1];
                }
            // Now starts[i] .. starts[i + 1] hold ring ka + i's pixels.
            // The window: slot (k + 1) % 4 holds ring k (ring -1 is ring 1 half a turn on).
            auto slot = [](int k) { return std::size_t((k + 5) % 4); };
            auto read = [&](int k) {
                window[slot(k)] = readRing(rings, spin, src, draft, std::abs(k), sums + slot(k) * ringFloats, scratch);
            };
            for (int k = ka - 1; k <= ka + 2; ++k) read(k);
            for (int k = ka; k < kb; ++k) {
                if (k > ka) read(k + 2);
                for (int i = starts[k - ka]; i < starts[k - ka + 1]; ++i) {
                    RingPixel const& q = pixels[i];
                    double const ring = rings.ringOf(q.x, q.y), angle = rings.angleOf(q.x, q.y);
                    float* const out = reinterpret_cast<float*>(destination.pixel(q.x, q.y));
                    double const arc = ring * kRingStep * span;
                    if (arc <= kDirectArc) {
                        // A short arc near the centre, where the rings are few samples round and bend
                        // sharply: its own samples, 1/16 pixel apart, by the trapezoid rule.
                        int const m = int(std::ceil(arc / kDirectStep)) + 1;
                        double const r = ring * rings.du();
                        double sum[4] = {0, 0, 0, 0};
                        alignas(16) float v[4];
                        for (int j = 0; j < m; ++j) {
                            double const a = angle + lo + span * (m > 1 ? double(j) / (m - 1) : 0.0);
                            _mm_store_ps(v, src.at(float(spin.origin.x + spin.axes.x * r * std::cos(a)),
                                                   float(spin.origin.y + spin.axes.y * r * std::sin(a)), draft));
                            double const wt = m == 1 ? 1.0 : (j == 0 || j == m - 1 ? 0.5 : 1.0) / (m - 1);
                            for (int c = 0; c < 4; ++c) sum[c] += wt * double(v[c]);
                        }
                        for (int c = 0; c < 4; ++c) out[c] = float(sum[c]);
                        continue;
                    }
                    double w[4];
                    splineWeights(ring - k, w);
                    RingSums const* four[4];
                    for (int m = 0; m < 4; ++m) four[m] = &window[slot(k - 1 + m)];
                    _mm_storeu_ps(out, acrossRings(four, w, k == 0, angle, lo, hi, span));
                }
            }
            if (context.aborted()) stopped.store(true, std::memory_order_relaxed);
        }
    });
}

}  // namespace fxx
