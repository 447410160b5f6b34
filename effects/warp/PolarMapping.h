#pragma once
// Polar Warp's CPU mapping (effects/warp/polarWarp.cpp): a render's values (makeSetup) and where
// each output pixel samples the frame and with what footprint (pixelMapping), a pixel at a time or,
// with AVX2 where both axes wrap and nothing swirls, eight pixels of a row at once (mapEight), each
// lane making the one-pixel steps. The sampler and the walk over a box: PolarSampling.h.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/Geometry.h"
#include "effects/warp/polarWarp.h"
#include "image/Image.h"
#include "imaging/EdgeSampling.h"
#include "imaging/ResampleFilter.h"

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

    // A place beyond any picture's coordinates (a centre at 1e30 makes the radius infinite and the
    // place not a number): nothing to sample, as for a place outside the rings.
    if (!(std::fabs(m.tpx) < 1e9f && std::fabs(m.tpy) < 1e9f)) return false;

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
    // "Bilinear" reads bilinearly: the triangle one pixel wide (its footprint's width where the
    // footprint grows), as the Transform's does; a box two pixels wide would be no interpolation.
    s.wrapX = int(p.wrapX), s.wrapY = int(p.wrapY);
    s.filter = p.filter == Filter::Bilinear ? int(Filter::Triangle) : int(p.filter);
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

}  // namespace fxx::polarwarp
