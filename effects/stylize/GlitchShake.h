#pragma once
// Video Glitch's shifted lines and shake (videoGlitch.cpp): the lines an event moves, the jolts and
// transforms of each channel, and the rows that take them. Included by videoGlitch.cpp alone.
#include <immintrin.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <CL/cl.h>
#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "effects/stylize/MosquitoPatterns.h"
#include "effects/stylize/videoGlitch.h"
#include "effects/stylize/WholeFrame.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/colour/fill.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "imaging/Philox.h"
#include "ui/ZPath.h"
#include "ui/ZRenderer.h"

#include "effects/stylize/GlitchTiming.h"

namespace fxx::op_videoGlitch {
namespace {

// ---- the stages ----

// A coordinate beyond [lo, hi) by the edge rule: 0 zero (-1: transparent), 1 tile, 2 reflect
// without repeating the edge, 3 clamp. The kernels resolve the same way. A coordinate within one
// period of the box (every shaken or shifted point of a modest jolt) takes no division.
inline int resolve(int v, int lo, int hi, int mode) {
    if (v >= lo && v < hi) return v;
    int const w = hi - lo;
    if (w <= 0) return -1;
    switch (mode) {
    case 1:
        if (v < lo && v >= lo - w) return v + w;
        if (v >= hi && v < hi + w) return v - w;
        return lo + ((v - lo) % w + w) % w;
    case 2: {
        if (w == 1) return lo;
        if (v < lo && lo - v <= w - 2) return lo + (lo - v);
        if (v >= hi && v - hi + 1 <= w - 2) return hi - 1 - (v - hi + 1);
        int const period = 2 * w - 2;
        int t = ((v - lo) % period + period) % period;
        return lo + (t < w ? t : period - t);
    }
    case 3: return std::clamp(v, lo, hi - 1);
    default: return -1;
    }
}

// One row of the shift as the kernel reads it (20 bytes).
struct ShiftLine {
    std::int32_t active;
    std::int32_t shift;
    std::int32_t drop;
    float dropAlpha;
    std::int32_t sourceY;
};
static_assert(sizeof(ShiftLine) == 20);

// The run pattern of the whole full-resolution frame, as row descriptors of every line.
std::vector<ShiftLine> shiftLines(GlitchState& st, float s) {
    Settings const& p = st.params();
    int const fullW = st.width * st.downX, n = st.height * st.downY;
    int const start = st.event(1, st.current).start;
    std::uint32_t const seedByte = std::uint32_t(p.group[1].seed);
    auto uniform = [&](std::uint32_t tag, int index) {
        return double(PhiloxRandFloat(st.counter(start, seedByte, tag, std::uint32_t(index))));
    };
    auto bipolar = [&](std::uint32_t tag, int index) {
        return double(PhiloxRandFloatBipolar(st.counter(start, seedByte, tag, std::uint32_t(index))));
    };
    // -ln U x mean, kept within the frame (a draw of 0 would be endless).
    auto runOf = [&](double U, double mean) { return std::min(std::round(-std::log(std::max(U, 1e-10)) * mean), double(n) + 1); };
    double const shiftPx = p.shiftAmount * s * fullW * 0.25, skewPx = p.skew * s * fullW * 0.25,
                 jitterPx = fullW * p.jitter * s * 0.25;
    double const D = 0.99 * p.density + 0.01, runMean = n * (0.99 * p.runLength + 0.01) * 0.25,
                 gapMean = (1 / D - 1) * runMean;
    std::vector<ShiftLine> lines(std::size_t(std::max(n, 0)));
    std::vector<char> duplicate(lines.size(), 0);
    bool active = D > uniform(7, 0);
    int runStart = 0, runLength = int(runOf(uniform(8, 0), gapMean));
    double offset = 0, slope = 0;
    bool dup = false;
    for (int i = 0; i < n; ++i) {
        if (i == runStart + runLength) {
            double const mean = active ? gapMean : runMean;
            active = !active;
            runLength = std::max(1, int(runOf(uniform(8, i), mean)));
            runStart = i;
        }
        ShiftLine& line = lines[std::size_t(i)];
        line = ShiftLine{0, 0, 0, 0, i};
        if (!active) continue;
        if (i == runStart) {
            double const R5 = bipolar(5, i), Ra = bipolar(0xa, i), Uc = uniform(0xc, i);
            offset = Ra * skewPx * 0.5 + R5 * shiftPx;
            slope = -(Ra * skewPx) / runLength;
            dup = p.lineDuplication > Uc;
        }
        if (double(i - runStart) / runLength >= s) dup = false;
        double shift = (i - runStart) * slope + offset;
        if (p.jitter > 0) shift += bipolar(9, i) * jitterPx;
        line.active = 1;
        line.shift = int(std::lround(shift));
        line.dropAlpha = 1 - p.lineDrop;
        line.drop = i % 2 == 0 && p.lineDrop > 0 && p.lineDropDensity * s > uniform(0xb, i) ? 1 : 0;
        duplicate[std::size_t(i)] = dup;
        // A duplicated stretch repeats its first row, wherever the region starts.
        if (i > 0 && dup && duplicate[std::size_t(i - 1)]) line.sourceY = lines[std::size_t(i - 1)].sourceY;
    }
    return lines;
}

// ---- shake ----

// A destination point's source point (m0 x + m1 y + m2, m3 x + m4 y + m5); the kernel takes the
// eight floats, the last two unused.
struct Affine {
    float m[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    // Fused multiply-adds, as the kernel computes the point, so both engines pick the same pixel.
    Point2D map(float x, float y) const {
        return Point2D{std::fma(m[0], x, std::fma(m[1], y, m[2])), std::fma(m[3], x, std::fma(m[4], y, m[5]))};
    }
};

// One jolt: skew and rotation angles in radians, a displacement in render pixels.
struct Jolt {
    float skew = 0, rotate = 0, dx = 0, dy = 0;
};
using Jolts = std::array<Jolt, 4>;     // red, green, blue, and the common one (alpha's)
using Transforms = std::array<Affine, 4>;  // per output channel R, G, B, A

// The jolts of the shake event: bipolar draws of its start frame, scaled by the envelope s.
Jolts shakeJolts(GlitchState& st, float s) {
    Settings const& p = st.params();
    int const start = st.event(VG::kShake, st.current).start;
    std::uint32_t const seedByte = std::uint32_t(p.intensitySeed + p.group[VG::kShake].seed) & 0xFFu;
    auto R = [&](std::uint32_t i) { return PhiloxRandFloatBipolar(st.counter(start, seedByte, 0xd, i)); };
    float const ratio = float(st.downY / st.downX);
    float const A = float(st.height) * p.shakeAmount * 0.5f * s;
    float const ax = ratio * s * p.shakeX * A, ay = s * p.shakeY * A;
    float const eighth = 2.0f * float(M_PI) * 0.125f;
    float const rotMax = p.shakeRotate * eighth * s, skewMax = p.shakeSkew * eighth * s;
    Jolts j;
    for (std::uint32_t k = 0; k < 3; ++k)
        j[k] = Jolt{R(0x80 + k) * s * skewMax, R(0x60 + k) * s * rotMax, R(0x30 + k) * ax, R(0x40 + k) * ay};
    j[3] = Jolt{R(0x70) * s * skewMax, R(0x50) * s * rotMax, R(0x10) * ax, R(0x20) * ay};
    return j;
}

// The channel transforms at the fraction t of the motion with the split d: about the frame's
// centre c, the point p goes to q = p - c + o, turned by theta, sheared along x by tan(phi), + c.
Transforms shakeTransforms(Jolts const& j, int W, int H, float t, float d) {
    float const cx = float(W) * 0.5f, cy = float(H) * 0.5f;
    auto build = [&](float phi, float theta, float ox, float oy) {
        float const tn = std::tan(phi), cs = std::cos(theta), sn = std::sin(theta);
        Affine a;
        a.m[0] = cs + tn * sn, a.m[1] = -sn + tn * cs;
        a.m[3] = sn, a.m[4] = cs;
        a.m[2] = a.m[0] * (ox - cx) + a.m[1] * (oy - cy) + cx;
        a.m[5] = a.m[3] * (ox - cx) + a.m[4] * (oy - cy) + cy;
        return a;
    };
    Jolt const& c = j[3];
    Transforms m;
    for (int k = 0; k < 3; ++k) {
        Jolt const& e = j[std::size_t(k)];
        m[std::size_t(k)] = build(((e.skew - c.skew) * d + c.skew) * t, -((e.rotate - c.rotate) * d + c.rotate) * t,
                                  ((e.dx - c.dx) * d + c.dx) * t, ((e.dy - c.dy) * d + c.dy) * t);
    }
    float const h = (1 - d) * t;
    m[3] = build(c.skew * h, -c.rotate * h, c.dx * h, c.dy * h);
    return m;
}

// The motion blur's steps: the largest corner movement over the step size, at least one. A
// movement that is not a finite number (never from the menus' values) takes one step.
int shakeSteps(Jolts const& j, int W, int H, float d, int step) {
    if (step <= 0) return 1;
    Transforms const m = shakeTransforms(j, W, H, 1.0f, d);
    float const corners[4][2] = {{0, 0}, {float(W), 0}, {float(W), float(H)}, {0, float(H)}};
    double far = 0;
    for (Affine const& a : m)
        for (auto const& c : corners) {
            Point2D const q = a.map(c[0], c[1]);
            far = std::max(far, std::hypot(double(q.x) - c[0], double(q.y) - c[1]));
        }
    double const n = std::ceil(far / step);
    return std::isfinite(n) ? int(std::clamp(n, 1.0, 1e6)) : 1;
}

// A mapped coordinate as the CPU takes it: the nearest pixel (half away from zero), kept within
// the int range (far points resolve like any point beyond the edge). std::round's result without
// its call: below 1e9 the truncation and the fraction v - trunc(v) are exact.
inline int nearestPixel(float v) {
    if (!(std::fabs(v) < 1e9f)) return v > 0 ? 1000000000 : -1000000000;
    int i = int(v);
    float const f = v - float(i);
    if (f >= 0.5f) ++i;
    else if (f <= -0.5f) --i;
    return i;
}

// One row of a shake step on the CPU: each output channel c reads the input's channel c at the
// nearest pixel of its transform (the inner multiply-add of a row once, the outer per pixel, in
// the order Affine::map takes them), resolved by the edge mode; with an accumulator `q` the read
// is added at the step's opacity. Built twice, with the processor's fused multiply-add and with
// the library's (the same results); the first contracts nothing else into a fused multiply-add.
// With `straighten` the picture holds premultiplied pixels read as straight: each read channel is
// divided by the alpha of its pixel as the engine's straightening pass divides it (an alpha below
// 0.0001, or NaN, reads all zero), so no straightened copy of the frame is made.
struct ShakeRow {
    Transforms const& m;
    Image const& in;
    int edge;
    float opacity;
    bool straighten = false;
};
inline float straightChannel(float const* p, int c) {
    float const a = p[3];
    if (!(a >= 0.0001f)) return 0.0f;
    return c == 3 ? a : p[c] / a;
}
__attribute__((always_inline)) inline void shakeRowBody(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) {
    Box const sd = r.in.dod;
    float const fy = float(y);
    float cx[4], cy[4];
    for (int c = 0; c < 4; ++c) {
        float const* m = r.m[std::size_t(c)].m;
        cx[c] = __builtin_fmaf(m[1], fy, m[2]);
        cy[c] = __builtin_fmaf(m[4], fy, m[5]);
    }
    std::uint8_t const* const base = r.in.data;
    std::ptrdiff_t const rowBytes = r.in.rowBytes;
    for (int x = x0; x < x1; ++x, o += 4) {
        float const fx = float(x);
        for (int c = 0; c < 4; ++c) {
            float const* m = r.m[std::size_t(c)].m;
            int sx = nearestPixel(__builtin_fmaf(m[0], fx, cx[c]));
            int sy = nearestPixel(__builtin_fmaf(m[3], fx, cy[c]));
            if (!(sx >= sd.x0 && sx < sd.x1)) sx = resolve(sx, sd.x0, sd.x1, r.edge);
            if (!(sy >= sd.y0 && sy < sd.y1)) sy = resolve(sy, sd.y0, sd.y1, r.edge);
            float v = 0.0f;
            if (sx >= 0 && sy >= 0) {
                float const* const p = reinterpret_cast<float const*>(base + std::ptrdiff_t(sy - sd.y0) * rowBytes +
                                                                      std::ptrdiff_t(sx - sd.x0) * 16);
                v = r.straighten ? straightChannel(p, c) : p[c];
            }
            o[c] = q ? q[c] + v * r.opacity : v;
        }
        if (q) q += 4;
    }
}
__attribute__((target("fma"), optimize("fp-contract=off"))) void shakeRowFma(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) {
    shakeRowBody(r, y, x0, x1, q, o);
}

// shakeRowAvx2's steps, each a function with the row's own target (a lambda would take none from
// it under clang). The edge rule in lanes for points within a period of the box (resolve's first
// cases); lanes beyond stay outside the box and are resolved one by one.
#define FXX_SHAKE_STEP __attribute__((target("avx2,fma"), optimize("fp-contract=off"), always_inline)) inline
FXX_SHAKE_STEP __m256i shakeWithin(__m256i v, int a, int b, int edge) {
    __m256i const lo = _mm256_set1_epi32(a), last = _mm256_set1_epi32(b - 1), w = _mm256_set1_epi32(b - a);
    __m256i const below = _mm256_cmpgt_epi32(lo, v), above = _mm256_cmpgt_epi32(v, last);
    __m256i const one = _mm256_set1_epi32(1);
    switch (edge) {
    case 1: {
        __m256i const up = _mm256_and_si256(below, _mm256_cmpgt_epi32(v, _mm256_sub_epi32(lo, _mm256_add_epi32(w, one))));
        __m256i const down = _mm256_and_si256(above, _mm256_cmpgt_epi32(_mm256_add_epi32(last, _mm256_add_epi32(w, one)), v));
        v = _mm256_blendv_epi8(v, _mm256_add_epi32(v, w), up);
        return _mm256_blendv_epi8(v, _mm256_sub_epi32(v, w), down);
    }
    case 2: {
        // lo - v <= w - 2 and v - hi + 1 <= w - 2, as lo - v < w - 1 and v - last < w - 1.
        __m256i const reach = _mm256_sub_epi32(w, one);
        __m256i const up = _mm256_and_si256(below, _mm256_cmpgt_epi32(reach, _mm256_sub_epi32(lo, v)));
        __m256i const down = _mm256_and_si256(above, _mm256_cmpgt_epi32(reach, _mm256_sub_epi32(v, last)));
        v = _mm256_blendv_epi8(v, _mm256_sub_epi32(_mm256_add_epi32(lo, lo), v), up);
        return _mm256_blendv_epi8(v, _mm256_sub_epi32(_mm256_add_epi32(last, last), v), down);
    }
    case 3: return _mm256_max_epi32(_mm256_min_epi32(v, last), lo);
    default: return v;
    }
}

// The nearest whole coordinate of each lane (halves away from zero), lanes beyond 1e9 or not a
// number marked in `refused`.
FXX_SHAKE_STEP __m256i shakeNearest(__m256 v, __m256& refused) {
    __m256 const magnitude = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    refused = _mm256_or_ps(refused, _mm256_cmp_ps(magnitude, _mm256_set1_ps(1e9f), _CMP_NLT_UQ));
    __m256i i = _mm256_cvttps_epi32(v);
    __m256 const f = _mm256_sub_ps(v, _mm256_cvtepi32_ps(i));
    i = _mm256_sub_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
    return _mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(-0.5f), _CMP_LE_OQ)));
}

// One output pixel from the pixels its four channels read.
FXX_SHAKE_STEP void shakePixel(bool straighten, __m128 opacity, float const* p0, float const* p1, float const* p2,
                               float const* p3, float const* before, float* out) {
    __m128 const a0 = _mm_loadu_ps(p0), a1 = _mm_loadu_ps(p1), a2 = _mm_loadu_ps(p2), a3 = _mm_loadu_ps(p3);
    __m128 v = _mm_blend_ps(_mm_blend_ps(_mm_blend_ps(a0, a1, 0x2), a2, 0x4), a3, 0x8);
    if (straighten) {
        // The alphas of the four read pixels; the alpha channel keeps its own.
        __m128 const a = _mm_movehl_ps(_mm_unpackhi_ps(a2, a3), _mm_unpackhi_ps(a0, a1));
        __m128 const divides = _mm_cmp_ps(a, _mm_set1_ps(0.0001f), _CMP_GE_OQ);  // false for NaN
        v = _mm_and_ps(divides, _mm_blend_ps(_mm_div_ps(v, a), a, 0x8));
    }
    if (before) v = _mm_add_ps(_mm_loadu_ps(before), _mm_mul_ps(v, opacity));
    _mm_storeu_ps(out, v);
}
#undef FXX_SHAKE_STEP

// The same row eight pixels at a time (AVX2 and the fused multiply-add): each lane's point and its
// nearest pixel are the scalar row's. Each output pixel loads the (up to) four source pixels its
// channels read whole and takes channel c from the c-th of them, so a straightening read divides
// by an alpha that came with the same load (no gathers). Lanes whose point lies outside the
// picture's box are resolved by the edge rule one by one (a transparent one reads a zero pixel);
// eight pixels with any point beyond 1e9 (or not a number) go through the scalar row.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void shakeRowAvx2(ShakeRow const& r, int y, int x0, int x1,
                                                                                  float const* q, float* o) {
    Box const sd = r.in.dod;
    float const fy = float(y);
    __m256 cx[4], cy[4], m0[4], m3[4];
    for (int c = 0; c < 4; ++c) {
        float const* m = r.m[std::size_t(c)].m;
        cx[c] = _mm256_set1_ps(__builtin_fmaf(m[1], fy, m[2]));
        cy[c] = _mm256_set1_ps(__builtin_fmaf(m[4], fy, m[5]));
        m0[c] = _mm256_set1_ps(m[0]);
        m3[c] = _mm256_set1_ps(m[3]);
    }
    __m256i const lo = _mm256_set1_epi32(std::max(sd.x0, 0) - 1), hi = _mm256_set1_epi32(sd.x1);
    __m256i const top = _mm256_set1_epi32(std::max(sd.y0, 0) - 1), bottom = _mm256_set1_epi32(sd.y1);
    __m256i const ox = _mm256_set1_epi32(sd.x0), oy = _mm256_set1_epi32(sd.y0);
    std::int32_t const rowFloats = std::int32_t(r.in.rowBytes / 4);
    __m256i const rowStride = _mm256_set1_epi32(rowFloats);
    __m128 const opacity = _mm_set1_ps(r.opacity);
    float const* const base = reinterpret_cast<float const*>(r.in.data);
    static float const kNothing[4] = {0, 0, 0, 0};
    int const edge = sd.width() > 0 && sd.height() > 0 ? r.edge : 0;
    alignas(32) std::int32_t offset[4][8], sxs[4][8], sys[4][8], away[4][8];
    float const* from[4][8];
    int x = x0;
    for (; x + 8 <= x1; x += 8, o += 32, q = q ? q + 32 : q) {
        __m256 const fx = _mm256_add_ps(_mm256_set1_ps(float(x)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
        __m256 refused = _mm256_setzero_ps();
        __m256i outside = _mm256_setzero_si256();
        __m256i sx[4], sy[4], out[4];
        for (int c = 0; c < 4; ++c) {
            sx[c] = shakeWithin(shakeNearest(_mm256_fmadd_ps(m0[c], fx, cx[c]), refused), sd.x0, sd.x1, edge);
            sy[c] = shakeWithin(shakeNearest(_mm256_fmadd_ps(m3[c], fx, cy[c]), refused), sd.y0, sd.y1, edge);
            // Read in place where the point lies in the box (and at non-negative coordinates, as the row reads).
            __m256i const inX = _mm256_and_si256(_mm256_cmpgt_epi32(sx[c], lo), _mm256_cmpgt_epi32(hi, sx[c]));
            __m256i const inY = _mm256_and_si256(_mm256_cmpgt_epi32(sy[c], top), _mm256_cmpgt_epi32(bottom, sy[c]));
            out[c] = _mm256_andnot_si256(_mm256_and_si256(inX, inY), _mm256_set1_epi32(-1));
            outside = _mm256_or_si256(outside, out[c]);
            __m256i const at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(sy[c], oy), rowStride),
                                                _mm256_slli_epi32(_mm256_sub_epi32(sx[c], ox), 2));
            _mm256_store_si256(reinterpret_cast<__m256i*>(offset[c]), _mm256_andnot_si256(out[c], at));
        }
        if (_mm256_movemask_ps(refused) != 0) {
            shakeRowBody(r, y, x, x + 8, q, o);
            continue;
        }
        if (_mm256_testz_si256(outside, outside)) {
            for (int l = 0; l < 8; ++l)
                shakePixel(r.straighten, opacity, base + offset[0][l], base + offset[1][l], base + offset[2][l], base + offset[3][l], q ? q + 4 * l : nullptr,
                      o + 4 * l);
            continue;
        }
        // Some points beyond the box: those resolved by the edge rule, as the scalar row does.
        for (int c = 0; c < 4; ++c) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(sxs[c]), sx[c]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(sys[c]), sy[c]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(away[c]), out[c]);
            for (int l = 0; l < 8; ++l) {
                if (!away[c][l]) {
                    from[c][l] = base + offset[c][l];
                    continue;
                }
                int px = sxs[c][l], py = sys[c][l];
                if (!(px >= sd.x0 && px < sd.x1)) px = resolve(px, sd.x0, sd.x1, r.edge);
                if (!(py >= sd.y0 && py < sd.y1)) py = resolve(py, sd.y0, sd.y1, r.edge);
                from[c][l] = px >= 0 && py >= 0 ? base + std::ptrdiff_t(py - sd.y0) * rowFloats + std::ptrdiff_t(px - sd.x0) * 4
                                                : kNothing;
            }
        }
        for (int l = 0; l < 8; ++l) shakePixel(r.straighten, opacity, from[0][l], from[1][l], from[2][l], from[3][l], q ? q + 4 * l : nullptr, o + 4 * l);
    }
    if (x < x1) shakeRowBody(r, y, x, x1, q, o);
}
void shakeRowPlain(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) { shakeRowBody(r, y, x0, x1, q, o); }
void shakeRow(ShakeRow const& r, int y, int x0, int x1, float const* q, float* o) {
    static bool const fma = __builtin_cpu_supports("fma"), avx2 = fma && __builtin_cpu_supports("avx2");
    // The vector row addresses the picture in signed 32-bit float offsets from its first row, so
    // rows at decreasing addresses (a host tile read in place) take it too.
    bool const lanes = avx2 && r.in.pixelBytes == 16 && r.in.rowBytes % 4 == 0 &&
                       std::llabs(std::int64_t(r.in.rowBytes)) * r.in.dod.height() < (std::int64_t(1) << 31);
    if (lanes)
        shakeRowAvx2(r, y, x0, x1, q, o);
    else if (fma)
        shakeRowFma(r, y, x0, x1, q, o);
    else
        shakeRowPlain(r, y, x0, x1, q, o);
}


}  // namespace
}  // namespace fxx::op_videoGlitch
