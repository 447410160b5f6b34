#pragma once
// Polar Warp's CPU steps (effects/warp/polarWarp.cpp): where each output pixel samples the frame
// (pixelMapping) and the filtered sample there, walked over a box in blocks. In a header so that
// the sampler can be held to the bit against the per-tap loop it replaced.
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
#include <limits>
#include <vector>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "effects/warp/EdgeTaps.h"
#include "effects/warp/polarWarp.h"
#include "image/Image.h"
#include "imaging/EdgeSampling.h"
#include "imaging/ResampleFilter.h"
#include "imaging/ResampleKernels.h"
#include "imaging/ResampleKernelLanes.h"

namespace fxx::polarwarp {

using Wrap = ops::PolarWarp::Wrap;
using Filter = ops::PolarWarp::Filter;

char const* const kFilterRecords[] = {"box", "triangle", "quadratic", "cubic", "catrom", "gaussian", "mitchell", "sinc"};

using Params = ops::PolarWarp::Params;

constexpr float kTwoPi = 6.283184f;       // the CPU's 2 pi
constexpr float kTwoPiOpenCL = 6.2831855f;  // what the kernel gets
constexpr float kMaxFootprint = 256.0f;

// Everything a pixel of one render needs.
struct Setup {
    Box crop;  // the source rectangle
    int wrapX, wrapY, filter, mask;
    Point2D center, stretch, offset;
    float Ri, Ro, sinA, cosA, D, n, swirl, swirlR, S;
    int reverse;
    filt_record const* record;
};

// Where a pixel samples and with what footprint, or nothing (a transparent pixel).
struct Mapped {
    float tpx, tpy;
    float fscaleX, fscaleY;
    int fsizeX, fsizeY;
    EdgeMode mode;
};

inline int tapsFor(float S, float size) { return std::max(1, int(std::ceil(S * size))) + 2; }

// The remainder of x by y, both finite, x >= 0 and y > 0: std::fmod's value (a remainder is exact,
// so any exact way gives its bits), found with a quotient in double from y's reciprocal in double
// (1 / y, made once for a divisor shared by a render) and one step of correction, where the quotient
// is small enough for x - q y to be exact in double; std::fmod elsewhere. The quotient is then at
// most one off, and the step brings the difference into [0, y).
inline float remainderOf(float x, float y, double inverseY) {
    if (!(x >= 0.0f && y > 0.0f && x < y * 1048576.0f)) return std::fmod(x, y);
    double const dx = x, dy = y;
    double q = std::trunc(dx * inverseY);
    double r = dx - q * dy;
    if (r < 0.0) r += dy;
    else if (r >= dy) r -= dy;
    return float(r);
}

// What every pixel of a render shares: the source's edges, the ring's width and the footprint's
// height, which depends on that width alone.
struct Frame {
    float x0, y0, x1, y1, w, h, ringW;
    double inverseRingW, inverseTurn;  // the reciprocals of the ring's width and of a copy's angle
    float size0y, sizeY;
    int fsizeY;
    bool swirls;
};

inline Frame frameOf(Setup const& s) {
    Frame f;
    f.x0 = float(s.crop.x0), f.y0 = float(s.crop.y0), f.x1 = float(s.crop.x1), f.y1 = float(s.crop.y1);
    f.w = f.x1 - f.x0, f.h = f.y1 - f.y0, f.ringW = s.Ro - s.Ri;
    f.inverseRingW = 1.0 / double(f.ringW), f.inverseTurn = 1.0 / double(s.D);
    f.size0y = std::min(std::ceil(f.h / std::fabs(f.ringW)) * 2.0f, kMaxFootprint);
    f.sizeY = std::min(std::max(f.size0y, 1.0f), 30.0f);
    f.fsizeY = tapsFor(s.S, f.sizeY);
    f.swirls = s.swirl != 0.0f;
    return f;
}

// A pixel's offset from the centre before the turn, across (its column's part) and down (its row's).
inline float columnOffset(Setup const& s, int x) { return (float(x) - s.offset.x - s.center.x) / s.stretch.x; }
inline float rowOffset(Setup const& s, int y) { return (float(y) - s.offset.y - s.center.y) / s.stretch.y; }

// Where the pixel at offsets (dx, dy) samples, or false for a transparent pixel.
inline bool mapPlace(Setup const& s, Frame const& f, float dx, float dy, Mapped& m) {
    float const x0 = f.x0, y0 = f.y0, x1 = f.x1, y1 = f.y1;
    float const w = f.w, h = f.h, ringW = f.ringW;
    float const px = s.cosA * dx - s.sinA * dy, py = s.sinA * dx + s.cosA * dy;
    float const r = std::sqrt(px * px + py * py);

    float const rtex = std::max(r, 1.0f);
    float const circleLen = kTwoPi * rtex / s.n;
    float const size0x = std::min(std::ceil(w / circleLen) * 0.5f, kMaxFootprint);
    float const size0y = f.size0y;
    float const sizeX = std::min(std::max(size0x, 1.0f), 30.0f), sizeY = f.sizeY;
    m.fscaleX = sizeX, m.fscaleY = sizeY;
    m.fsizeX = tapsFor(s.S, sizeX), m.fsizeY = f.fsizeY;
    if (s.wrapY == 0) {
        float const filterR = std::sqrt(float(m.fsizeX) * float(m.fsizeX) + float(m.fsizeY) * float(m.fsizeY));
        if (!(r >= s.Ri && r <= s.Ro + filterR)) return false;
    }
    if (!(r > 0.0f)) {
        m.tpx = 0.0f, m.tpy = y1 - 1.0f;
        m.mode = s.wrapX != 0 && s.wrapY != 0 ? EdgeMode::Reflect : EdgeMode::Transparent;
        return true;
    }
    float ux = px / r, uy = py / r;
    float rho;
    bool flip = false;
    if (s.wrapY == 0) {
        rho = r - s.Ri;
    } else if (r >= s.Ri) {
        rho = remainderOf(r - s.Ri, ringW, f.inverseRingW);
        flip = s.wrapY == 2 && (std::int64_t(std::trunc((r - s.Ri) / ringW)) & 1) != 0;
    } else {
        float const startR = s.Ri - std::ceil(s.Ri / ringW) * ringW;
        rho = std::fmod(r - startR, ringW);
        flip = s.wrapY == 2 && (std::int64_t(std::trunc((s.Ri - r) / ringW)) & 1) == 0;
    }
    // Without a swirl the angle is 0 wherever the radius is finite.
    if (f.swirls || !(r <= std::numeric_limits<float>::max())) {
        float const rs = r / s.swirlR;
        float const theta = rs * rs * s.swirl;
        if (theta != 0.0f) {
            float const c = std::cos(theta), sn = std::sin(theta);
            float const nx = c * ux - sn * uy, ny = sn * ux + c * uy;
            ux = nx, uy = ny;
        }
    }

    // The texture coordinate.
    uy = std::min(std::max(uy, -1.0f), 1.0f);
    float const t = rho / ringW;
    m.tpy = (s.reverse || flip) ? y0 + h * t : y0 + h * (1.0f - t);
    if (m.tpy >= y1) m.tpy = y1 - 1.0f;
    float const phi = ux < 0.0f ? std::acos(uy) : kTwoPi - std::acos(uy);
    if (s.wrapX != 0) {
        float const along = remainderOf(phi, s.D, f.inverseTurn) / s.D;
        bool const odd = s.wrapX == 2 && (std::int64_t(std::trunc(phi / s.D)) & 1);
        m.tpx = odd ? x1 - along * w : x0 + along * w;
        if (ux >= 0.0f && m.tpx >= x1) m.tpx = x1 - 1.0f;
    } else if (phi < s.D) {
        m.tpx = x0 + w * phi / s.D;
    } else {
        if (sizeX == 30.0f) m.fscaleX = size0x, m.fsizeX = tapsFor(s.S, size0x);
        if (sizeY == 30.0f) m.fscaleY = size0y, m.fsizeY = tapsFor(s.S, size0y);
        float const refx = -s.sinA, refy = s.cosA;
        float const side = ux < 0.0f ? refx * uy - refy * ux : ux * refy - uy * refx;
        if (side > 0.0f) {
            float const e = phi - s.D;
            if (e >= s.D) return false;
            m.tpx = x0 + w * (e / s.D + 1.0f);
            if (m.tpx > x1 + float(m.fsizeX)) return false;
        } else {
            m.tpx = x0 - w * std::acos(uy) / s.D;
            if (m.tpx < x0 - float(m.fsizeX)) return false;
        }
    }

    // The edge mode.
    float const fx = float(m.fsizeX), fy = float(m.fsizeY);
    bool const nearX = m.tpx <= x0 + fx || m.tpx >= x1 - fx;
    if (s.wrapX == 0 && s.n == 1.0f && nearX && m.tpy >= y0 && m.tpy < y1) m.mode = EdgeMode::Wrap;
    else if (s.wrapX == 0 && nearX) m.mode = EdgeMode::Transparent;
    else if (s.wrapY == 0) m.mode = EdgeMode::Transparent;
    else if (s.wrapY == 2) m.mode = EdgeMode::Reflect;
    else m.mode = std::fabs(px) <= fx && std::fabs(py) <= fy ? EdgeMode::Repeat : EdgeMode::Wrap;
    return true;
}

inline bool pixelMapping(Setup const& s, int x, int y, Mapped& m) {
    return mapPlace(s, frameOf(s), columnOffset(s, x), rowOffset(s, y), m);
}

// The eight-lane paths: AVX2 without fused multiply-adds, each lane making the one-lane path's
// operations in its order, so that both give the same bits (Clang, without the optimize attribute,
// fuses only within one source expression, which the intrinsics' calls never form).
#if defined(__clang__)
#define FXX_POLAR_LANES __attribute__((target("avx2")))
#else
#define FXX_POLAR_LANES __attribute__((target("avx2"), optimize("fp-contract=off")))
#endif

// Whether this processor runs the eight-lane paths.
inline bool lanesSupported() {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Whether mapEight maps a render's pixels: both axes wrapped (tiled or mirrored) and no swirl.
inline bool mapsEight(Setup const& s, Frame const& f) { return s.wrapX != 0 && s.wrapY != 0 && !f.swirls; }

// remainderOf over four lanes, where each lane's x lies in [0, 2^20 y) (the caller's test).
FXX_POLAR_LANES inline __m128 remainderFour(__m128 x, double y, double inverseY) {
    __m256d const dx = _mm256_cvtps_pd(x), dy = _mm256_set1_pd(y);
    __m256d const q = _mm256_round_pd(_mm256_mul_pd(dx, _mm256_set1_pd(inverseY)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_sub_pd(dx, _mm256_mul_pd(q, dy));
    __m256d const negative = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ);
    __m256d const over = _mm256_andnot_pd(negative, _mm256_cmp_pd(r, dy, _CMP_GE_OQ));
    r = _mm256_blendv_pd(r, _mm256_add_pd(r, dy), negative);
    r = _mm256_blendv_pd(r, _mm256_sub_pd(r, dy), over);
    return _mm256_cvtpd_ps(r);
}

FXX_POLAR_LANES inline __m256 remainderEight(__m256 x, float y, double inverseY) {
    __m128 const lo = remainderFour(_mm256_castps256_ps128(x), double(y), inverseY);
    __m128 const hi = remainderFour(_mm256_extractf128_ps(x, 1), double(y), inverseY);
    return _mm256_set_m128(hi, lo);
}

// mapPlace for eight pixels of a row (offsets dx[0..7] across, dy down) of a render that mapsEight,
// a pixel a lane: the steps of its path for a pixel on or beyond the inner radius, each lane
// making them in mapPlace's order (the arc cosine the library's, lane by lane); a lane off that
// path (at the centre, inside the inner radius, not finite, or with a quotient too large for the
// remainders in double) is mapped by mapPlace itself.
FXX_POLAR_LANES inline void mapEight(Setup const& s, Frame const& f, float const* dxs, float dy, Mapped* m, bool* inside) {
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const dx = _mm256_loadu_ps(dxs), dyv = _mm256_set1_ps(dy);
    __m256 const cosA = _mm256_set1_ps(s.cosA), sinA = _mm256_set1_ps(s.sinA);
    __m256 const px = _mm256_sub_ps(_mm256_mul_ps(cosA, dx), _mm256_mul_ps(sinA, dyv));
    __m256 const py = _mm256_add_ps(_mm256_mul_ps(sinA, dx), _mm256_mul_ps(cosA, dyv));
    __m256 const r = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(px, px), _mm256_mul_ps(py, py)));

    // The footprint's width (std::max(a, b) is b where a < b, else a: _mm256_max_ps(b, a)).
    __m256 const rtex = _mm256_max_ps(one, r);
    __m256 const circleLen = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(kTwoPi), rtex), _mm256_set1_ps(s.n));
    __m256 const size0x = _mm256_min_ps(_mm256_set1_ps(kMaxFootprint),
                                        _mm256_mul_ps(_mm256_ceil_ps(_mm256_div_ps(_mm256_set1_ps(f.w), circleLen)), _mm256_set1_ps(0.5f)));
    __m256 const sizeX = _mm256_min_ps(_mm256_set1_ps(30.0f), _mm256_max_ps(one, size0x));
    __m256i const fsizeX =
        _mm256_add_epi32(_mm256_max_epi32(_mm256_set1_epi32(1), _mm256_cvttps_epi32(_mm256_ceil_ps(_mm256_mul_ps(_mm256_set1_ps(s.S), sizeX)))),
                         _mm256_set1_epi32(2));

    // The lanes on the path: 0 < r <= the largest float, r >= Ri, and r - Ri within 2^20 rings.
    __m256 const rho0 = _mm256_sub_ps(r, _mm256_set1_ps(s.Ri));
    __m256 path = _mm256_and_ps(_mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_GT_OQ),
                                _mm256_cmp_ps(r, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ));
    path = _mm256_and_ps(path, _mm256_cmp_ps(r, _mm256_set1_ps(s.Ri), _CMP_GE_OQ));
    path = _mm256_and_ps(path, _mm256_cmp_ps(rho0, _mm256_set1_ps(f.ringW * 1048576.0f), _CMP_LT_OQ));

    __m256 const ux = _mm256_div_ps(px, r);
    __m256 uy = _mm256_div_ps(py, r);
    __m256 const rho = remainderEight(rho0, f.ringW, f.inverseRingW);
    __m256 const ringW = _mm256_set1_ps(f.ringW);
    __m256 flip = _mm256_setzero_ps();
    if (s.wrapY == 2) {
        __m256i const k = _mm256_cvttps_epi32(_mm256_round_ps(_mm256_div_ps(rho0, ringW), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        flip = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(k, _mm256_set1_epi32(1)), _mm256_set1_epi32(1)));
    }
    uy = _mm256_min_ps(one, _mm256_max_ps(_mm256_set1_ps(-1.0f), uy));
    __m256 const t = _mm256_div_ps(rho, ringW);
    __m256 const y0 = _mm256_set1_ps(f.y0), y1 = _mm256_set1_ps(f.y1), h = _mm256_set1_ps(f.h);
    __m256 const down = _mm256_add_ps(y0, _mm256_mul_ps(h, t)), up = _mm256_add_ps(y0, _mm256_mul_ps(h, _mm256_sub_ps(one, t)));
    __m256 tpy = s.reverse ? down : _mm256_blendv_ps(up, down, flip);
    tpy = _mm256_blendv_ps(tpy, _mm256_sub_ps(y1, one), _mm256_cmp_ps(tpy, y1, _CMP_GE_OQ));

    alignas(32) float uys[8], acosines[8];
    _mm256_store_ps(uys, uy);
    for (int l = 0; l < 8; ++l) acosines[l] = std::acos(uys[l]);
    __m256 const a = _mm256_load_ps(acosines);
    __m256 const phi = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(kTwoPi), a), a, _mm256_cmp_ps(ux, _mm256_setzero_ps(), _CMP_LT_OQ));
    __m256 const D = _mm256_set1_ps(s.D);
    path = _mm256_and_ps(path, _mm256_cmp_ps(phi, _mm256_setzero_ps(), _CMP_GE_OQ));
    path = _mm256_and_ps(path, _mm256_cmp_ps(phi, _mm256_set1_ps(s.D * 1048576.0f), _CMP_LT_OQ));
    __m256 const along = _mm256_div_ps(remainderEight(phi, s.D, f.inverseTurn), D);
    __m256 const x0 = _mm256_set1_ps(f.x0), x1 = _mm256_set1_ps(f.x1), w = _mm256_set1_ps(f.w);
    __m256 tpx = _mm256_add_ps(x0, _mm256_mul_ps(along, w));
    if (s.wrapX == 2) {
        __m256i const k = _mm256_cvttps_epi32(_mm256_round_ps(_mm256_div_ps(phi, D), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        __m256 const odd = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(k, _mm256_set1_epi32(1)), _mm256_set1_epi32(1)));
        tpx = _mm256_blendv_ps(tpx, _mm256_sub_ps(x1, _mm256_mul_ps(along, w)), odd);
    }
    __m256 const last = _mm256_and_ps(_mm256_cmp_ps(ux, _mm256_setzero_ps(), _CMP_GE_OQ), _mm256_cmp_ps(tpx, x1, _CMP_GE_OQ));
    tpx = _mm256_blendv_ps(tpx, _mm256_sub_ps(x1, one), last);

    // The edge mode where both axes wrap: mirrored rows reflect; tiled ones repeat near the centre.
    __m256 const fx = _mm256_cvtepi32_ps(fsizeX), fy = _mm256_set1_ps(float(f.fsizeY));
    __m256 const magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 const repeat = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(px, magnitude), fx, _CMP_LE_OQ),
                                        _mm256_cmp_ps(_mm256_and_ps(py, magnitude), fy, _CMP_LE_OQ));

    alignas(32) float tpxs[8], tpys[8], scales[8];
    alignas(32) int sizes[8];
    _mm256_store_ps(tpxs, tpx);
    _mm256_store_ps(tpys, tpy);
    _mm256_store_ps(scales, sizeX);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sizes), fsizeX);
    unsigned const onPath = unsigned(_mm256_movemask_ps(path)), repeats = unsigned(_mm256_movemask_ps(repeat));
    for (int l = 0; l < 8; ++l) {
        if (!(onPath >> l & 1u)) {
            inside[l] = mapPlace(s, f, dxs[l], dy, m[l]);
            continue;
        }
        Mapped& o = m[l];
        o.tpx = tpxs[l], o.tpy = tpys[l];
        o.fscaleX = scales[l], o.fscaleY = f.sizeY;
        o.fsizeX = sizes[l], o.fsizeY = f.fsizeY;
        o.mode = s.wrapY == 2 ? EdgeMode::Reflect : (repeats >> l & 1u) ? EdgeMode::Repeat : EdgeMode::Wrap;
        inside[l] = true;
    }
}

// A render's values: the speeds' integrals A1 (turns) and A2 (ring widths) so far, the output's
// downsampling and pixel aspect (0 or less read as 1), the frame and the source's channel mask.
// The angle of a copy of the frame, D, is the kernel's; the CPU sets its own before it renders.
inline Setup makeSetup(Params const& p, double A1, double A2, Point2D downsample, float pixelAspect, Box const& frame, int channelMask) {
    float const W = float(frame.x1 - frame.x0), H = float(frame.y1 - frame.y0);
    float const sx = downsample.x > 0.0f ? downsample.x : 1.0f, sy = downsample.y > 0.0f ? downsample.y : 1.0f;
    float const par = pixelAspect > 0.0f ? pixelAspect : 1.0f;
    float const R = sy / sx;
    float const U = H / R * 1.01f;
    float const angle = -0.0174533f * p.angle + float(A1 * 6.283188);
    float const offsetR = p.offsetR + float(A2 * 360.0);

    Setup s;
    s.crop = frame;
    s.wrapX = int(p.wrapX), s.wrapY = int(p.wrapY), s.filter = int(p.filter);
    s.mask = channelMask;
    s.center = Point2D{p.centerXY.x * W, p.centerXY.y * H};
    auto atLeast = [](float v, float least) { return std::fabs(v) >= least ? v : (v < 0.0f ? -least : least); };
    s.stretch = Point2D{atLeast(p.stretch.x * 0.01f / par, 1e-4f), atLeast(p.stretch.y * 0.01f * R, 1e-4f)};
    s.offset = Point2D{W * 0.5f + float(frame.x0), H * 0.5f + float(frame.y0)};
    float const inner = p.innerR * 0.01f * U, outer = p.outerR * 0.01f * U;
    float const lo = std::min(inner, outer), hi = std::max(inner, outer);
    float const e = offsetR / 360.0f * (hi - lo);
    s.Ri = lo + e;
    s.Ro = hi + e;
    if (!(s.Ro - s.Ri >= 0.01f)) s.Ro = s.Ri + std::max(0.01f, std::fabs(s.Ri) * 1e-5f);
    s.reverse = inner > outer ? 1 : 0;
    s.sinA = std::sin(angle), s.cosA = std::cos(angle);
    s.n = std::max(p.angleRepeats, 0.001f);
    s.D = kTwoPiOpenCL / s.n;
    s.swirl = p.swirling * 0.0174533f;
    s.swirlR = std::max(U * (p.swirlingR * 0.01f), 1e-4f);
    s.record = filt_find(kFilterRecords[s.filter]);
    s.S = float(s.record->support);
    return s;
}

// The kernels as the sampler calls them: the function the filter table's row points at, the
// distance beyond which it is 0, and for some a form that weighs four distances at once (lanes,
// the same values as at), and one that gives them within the reach (near: the same values as at
// for distances from -kReach to kReach, anything elsewhere).
// kWindow: how far from the place, in footprints, the sampler's window reaches (where the kernel
// weighs, or its support where it never ends).
// "Bilinear": every tap within one footprint of the place weighs the same (the box of width 2).
struct BilinearKernel {
    static constexpr bool kLanes = true;
    static constexpr float kReach = 1.0f;
    static constexpr float kWindow = 1.0f;
    static double at(double x) { return x >= -1.0 && x <= 1.0 ? 1.0 : 0.0; }
    FXX_POLAR_LANES static __m256d lanes(__m256d x) {
        __m256d const in = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-1.0), _CMP_GE_OQ), _mm256_cmp_pd(x, _mm256_set1_pd(1.0), _CMP_LE_OQ));
        return _mm256_and_pd(in, _mm256_set1_pd(1.0));
    }
    FXX_POLAR_LANES static __m256d near(__m256d x) { return lanes(x); }
};
struct TriangleKernel {
    static constexpr bool kLanes = true;
    static constexpr float kReach = 1.0f;
    static constexpr float kWindow = 1.0f;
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
    static constexpr float kWindow = 1.5f;
    static double at(double x) { return resample::quadraticKernel(x, nullptr); }
};
struct CubicKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = 2.0f;
    static constexpr float kWindow = 2.0f;
    static double at(double x) { return resample::cubicKernel(x, nullptr); }
};
// Clamped to [0, 1], the Catmull-Rom's lobes between 1 and 2 read 0 (tested at every float there).
struct CatromKernel {
    static constexpr float kReach = 1.0f;
    static constexpr float kWindow = 1.0f;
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
    static constexpr float kReach = std::numeric_limits<float>::infinity();
    static constexpr float kWindow = 1.25f;  // the filter's support
    static double at(double x) { return resample::gaussianKernel(x, nullptr); }
};
struct MitchellKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = 2.0f;
    static constexpr float kWindow = 2.0f;
    static double at(double x) { return resample::mitchellKernel(x, &resample::kMitchell); }
};
struct SincKernel {
    static constexpr bool kLanes = false;
    static constexpr float kReach = std::numeric_limits<float>::infinity();
    static constexpr float kWindow = 4.0f;  // the filter's support
    static double at(double x) { return resample::sincKernel(x, nullptr); }
};

// The most taps an axis of a footprint keeps.
inline constexpr int kMaxTaps = 2 * int(kMaxFootprint) * 4 + 8;

// The sampler's window on an axis: every tap within the kernel's window of the place, the columns
// (or rows) from floor(place) - H to floor(place) + H, H = ceil(kWindow x scale), so that no tap
// that weighs is left out wherever the place lies between two pixels.
template <class K>
inline int windowHalf(float scale) {
    float const h = std::ceil(K::kWindow * scale);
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

// The kept taps of a footprint summed rows down, columns across, weight x pixel, over their total
// weight; the pixel at the place when the weights sum to 0.
template <int N>
__attribute__((always_inline)) inline void sumTaps(EdgeSampler const& es, bool rgb, Mapped const& m, float const* wx, std::ptrdiff_t const* columns,
                                                   int kept, float const* wy, std::uint8_t const* const* rows, int keptRows, float* out) {
    if constexpr (N == 4) {
        // An RGB image's alpha reads 1 wherever a pixel is read.
        __m128 const colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)), opaque = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
        __m128 sum = _mm_setzero_ps();
        float wsum = 0.0f;
        for (int j = 0; j < keptRows; ++j) {
            std::uint8_t const* const row = rows[j];
            for (int i = 0; i < kept; ++i) {
                __m128 v = _mm_setzero_ps();
                if (row && columns[i] >= 0) {
                    v = _mm_loadu_ps(reinterpret_cast<float const*>(row + columns[i]));
                    if (rgb) v = _mm_or_ps(_mm_and_ps(v, colour), opaque);
                }
                float const k = wx[i] * wy[j];
                sum = _mm_add_ps(sum, _mm_mul_ps(v, _mm_set1_ps(k)));
                wsum += k;
            }
        }
        if (wsum != 0.0f) {
            _mm_storeu_ps(out, _mm_div_ps(sum, _mm_set1_ps(wsum)));
            return;
        }
    } else {
        float sum[N] = {};
        float wsum = 0.0f;
        for (int j = 0; j < keptRows; ++j) {
            std::uint8_t const* const row = rows[j];
            for (int i = 0; i < kept; ++i) {
                float v[N];
                edgetaps::fetch<N>(es, row, columns[i], v);
                float const k = wx[i] * wy[j];
                for (int c = 0; c < N; ++c) sum[c] += v[c] * k;
                wsum += k;
            }
        }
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
    int const left = int(std::floor(m.tpx)) - hx, top = int(std::floor(m.tpy)) - hy;
    float wx[kMaxTaps], wy[kMaxTaps];
    std::ptrdiff_t columns[kMaxTaps];
    std::uint8_t const* rows[kMaxTaps];
    int kept = 0, keptRows = 0;
    int const nx = 2 * hx + 1, ny = 2 * hy + 1;
    Scale const sx(m.fscaleX), sy(m.fscaleY);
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
template <int N, class K>
FXX_POLAR_LANES inline bool sampleEight(EdgeSampler const& es, Direct const& direct, bool rgb, Mapped const* m, float* out) {
    int const hx = windowHalf<K>(m[0].fscaleX), hy = windowHalf<K>(m[0].fscaleY);
    int const nx = 2 * hx + 1, ny = 2 * hy + 1;
    Scale const sx(m[0].fscaleX), sy(m[0].fscaleY);
    __m256 const tpx = _mm256_setr_ps(m[0].tpx, m[1].tpx, m[2].tpx, m[3].tpx, m[4].tpx, m[5].tpx, m[6].tpx, m[7].tpx);
    __m256 const tpy = _mm256_setr_ps(m[0].tpy, m[1].tpy, m[2].tpy, m[3].tpy, m[4].tpy, m[5].tpy, m[6].tpy, m[7].tpy);
    __m256i const left = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(tpx)), _mm256_set1_epi32(hx));
    __m256i const top = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(tpy)), _mm256_set1_epi32(hy));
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
                auto corners = [&](__m128i across, __m128i down) {
                    return _mm256_add_epi64(start, _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(down), rowBytes),
                                                                    _mm256_mul_epi32(_mm256_cvtepi32_epi64(across), pixelBytes)));
                };
                alignas(32) std::uint8_t const* at[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(at), corners(_mm256_castsi256_si128(dx), _mm256_castsi256_si128(dy)));
                _mm256_store_si256(reinterpret_cast<__m256i*>(at + 4), corners(_mm256_extracti128_si256(dx, 1), _mm256_extracti128_si256(dy, 1)));
                // Most of a frame keeps 2 columns by 4 rows of the Catmull-Rom's footprint.
                if (kept == 2 && keptRows == 4)
                    sumEightInside<2, 4>(es, rgb, m, at, WX, columns, kept, WY, rows, keptRows, out);
                else
                    sumEightInside(es, rgb, m, at, WX, columns, kept, WY, rows, keptRows, out);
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
    case Filter::Bilinear: return renderWith<N, BilinearKernel>(s, src, dst, box, lanes);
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
