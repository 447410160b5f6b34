// The CPU passes of Super LED's LED grid (superLED.h): the layout, the shape texture, the cell
// colours, the dead LEDs, the three drawings and the zero-size fill, the edge-blurred composite,
// the resampling and the noise-map merge. All arithmetic is single precision, as the kernels'; the
// loops run on the calling thread except the edge-blurred composite, which splits rows into bands.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/Parallel.h"
#include "effects/stylize/superLED/superLED.h"

namespace fxx::superled {

namespace {

float const kTwoPi = 6.2831855f;

int clampInt(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
bool isOdd(int v) { return (v % 2) != 0; }  // a negative odd number counts as odd

// Truncation toward zero that never converts a value outside int's range (or NaN).
int truncInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483520.0f) return std::numeric_limits<int>::min();
    return int(v);
}

// Four-channel pixel (x, y) of a host float image; one-channel images read their value in all four.
Pixel at(Image const& img, int x, int y) {
    float const* p = reinterpret_cast<float const*>(img.pixel(x, y));
    if (Image::channelCount(img.channelMask) == 4) return Pixel{p[0], p[1], p[2], p[3]};
    return Pixel{p[0], p[0], p[0], p[0]};
}
// The pixel, (0, 0, 0, 0) outside the data box.
Pixel atOrZero(Image const& img, int x, int y) { return img.dod.contains(x, y) ? at(img, x, y) : Pixel{}; }
// The pixel at the nearest place of the data box; (0, 0, 0, 0) for an empty box.
Pixel atClamped(Image const& img, int x, int y) {
    if (img.dod.isEmpty()) return Pixel{};
    return at(img, clampInt(x, img.dod.x0, img.dod.x1 - 1), clampInt(y, img.dod.y0, img.dod.y1 - 1));
}
// The first stored float (the value of a one-channel map), clamped into the map's box.
float firstClamped(Image const& img, int x, int y) {
    if (img.dod.isEmpty()) return 0;
    return *reinterpret_cast<float const*>(
        img.pixel(clampInt(x, img.dod.x0, img.dod.x1 - 1), clampInt(y, img.dod.y0, img.dod.y1 - 1)));
}
void put(Image& img, int x, int y, Pixel const& v) {
    float* p = reinterpret_cast<float*>(img.pixel(x, y));
    if (Image::channelCount(img.channelMask) == 4) {
        p[0] = v.r, p[1] = v.g, p[2] = v.b, p[3] = v.a;
    } else {
        p[0] = v.a;
    }
}

Pixel operator*(Pixel const& p, float s) { return Pixel{p.r * s, p.g * s, p.b * s, p.a * s}; }
Pixel operator+(Pixel const& a, Pixel const& b) { return Pixel{a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }

float smoothstep(float e0, float e1, float v) {
    float t;
    if (e1 == e0) {
        t = v < e1 ? 0.0f : 1.0f;
    } else {
        t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    }
    return t * t * (3.0f - 2.0f * t);
}

// The rim profile: 1 inside, falling to 1 - amount across the outer `width` part, and to 0 over
// the anti-aliased stretch from `filtering` to the rim.
float faded(float amount, float width, float maxDist, float dist, float filtering) {
    float const edge = (1.0f - width) * maxDist;
    float const inEdge = smoothstep(edge, maxDist, dist);
    float falloff = amount * (1.0f - inEdge) + (1.0f - amount);
    if (filtering != 0.0f) falloff *= 1.0f - smoothstep(filtering, maxDist, dist);
    return falloff;
}

// The cell of an output pixel and its place inside the cell.
struct CellHit {
    int col = 0, row = 0;
    float ox = 0, oy = 0;
};
CellHit cellOf(LedGrid const& g, int x, int y) {
    CellHit c;
    float const w = g.xySize.x, h = g.xySize.y;
    float fx, fy;
    if (g.stagger != 2) {
        fy = float(y) - g.yOffset[0];
        c.row = truncInt(fy / h);
        fx = float(x) - g.xOffset[isOdd(c.row) ? 1 : 0];
        c.col = truncInt(fx / w);
    } else {
        fx = float(x) - g.xOffset[0];
        c.col = truncInt(fx / w);
        fy = float(y) - g.yOffset[isOdd(c.col) ? 1 : 0];
        c.row = truncInt(fy / h);
    }
    c.ox = fx - float(c.col) * w;
    c.oy = fy - float(c.row) * h;
    return c;
}

// The cell image's pixel for a cell, held within the box (the lower bound winning).
void cellIndex(Box const& k, CellHit const& c, int adj, int& i, int& j) {
    long long const ci = (long long)c.col + k.x0, cj = (long long)c.row + k.y0;
    i = int(std::max<long long>(std::min<long long>(ci, k.x1 - 1), (long long)k.x0 + adj));
    j = int(std::max<long long>(std::min<long long>(cj, k.y1 - 1), (long long)k.y0 + adj));
}

struct Band {
    float xl, xr, yt, yb;
    bool on(bool strict) const {
        bool const left = strict ? xl > 0 : xl >= 0, top = strict ? yt > 0 : yt >= 0;
        return left && xr < 0 && top && yb < 0;
    }
    float edge() const {
        float e = 1.0f;
        if (xl < 1.0f) e = xl;
        else if (xr > -1.0f) e = -xr;
        if (yt < 1.0f) e *= yt;
        if (yb > -1.0f) e *= -yb;
        return std::max(e, 0.0f);
    }
};
Band bandOf(LedGrid const& g, CellHit const& c) {
    return Band{c.ox - g.gap.x, c.ox - (g.xySize.x - g.gap.x), c.oy - g.gap.y, c.oy - (g.xySize.y - g.gap.y)};
}

// The coverage S of the pixel, or a negative value when the cell draws no LED (fade value <= 0).
float coverage(LedGrid const& g, Stamp const& st, Image const& texture, Image const* fade, int i, int j, Band const& b) {
    float s = 1.0f;
    if (fade && fade->dod.contains(i, j)) {  // a cell outside the map is drawn unfaded
        float const v = *reinterpret_cast<float const*>(fade->pixel(i, j));
        if (v <= 0.0f) return -1.0f;
        if (v < 1.0f) s = v * (1.0f - g.fadeAmt) + g.fadeAmt;
    }
    float const px = (b.xl - st.shapeCenter.x) * st.texScale.x / s + st.imageCenter.x;
    float const py = (b.yt - st.shapeCenter.y) * st.texScale.y / s + st.imageCenter.y;
    return getInterpolatePixel(texture, px, py).a;
}

// The alpha of a four-channel texture as one plane, and its masked bilinear sample: the alpha of
// getInterpolatePixel, taken in the same order of operations.
struct AlphaPlane {
    std::vector<float> a;
    Box box;

    explicit AlphaPlane(Image const& t) : box(t.dod) {
        a.resize(std::size_t(box.width()) * std::size_t(box.height()));
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) a[std::size_t(y - box.y0) * std::size_t(box.width()) + std::size_t(x - box.x0)] = at(t, x, y).a;
    }
    // One axis of a sample: the first tap, its weights (1 - f, f) and which of its two taps lie in
    // the box; `valid` false for a position the sample refuses (not finite, or far outside).
    struct Axis {
        bool valid = false, in0 = false, in1 = false;
        int t = 0;
        float a = 0, b = 0;
    };
    static Axis axis(float p, int lo, int hi) {
        Axis ax;
        float const f0 = std::floor(p);
        if (!std::isfinite(f0) || std::fabs(f0) > 1e9f) return ax;
        int const t = int(f0);
        float const f = p - f0;
        ax.valid = true;
        ax.t = t;
        ax.a = 1 - f, ax.b = f;
        ax.in0 = t >= lo && t < hi;
        ax.in1 = t + 1 >= lo && t + 1 < hi;
        return ax;
    }
    Axis axisX(float px) const { return axis(px, box.x0, box.x1); }
    Axis axisY(float py) const { return axis(py, box.y0, box.y1); }
    // The same sample from its two axes (what sample(px, py) computes, in the same order).
    float sample(Axis const& x, Axis const& y) const {
        if (!x.valid || !y.valid) return 0.0f;
        int const tx = x.t, ty = y.t;
        float const tw[4] = {x.a * y.a, x.b * y.a, x.a * y.b, x.b * y.b};
        bool const in[4] = {x.in0 && y.in0, x.in1 && y.in0, x.in0 && y.in1, x.in1 && y.in1};
        float sum = 0.0f, w = 0.0f, w0 = 0.0f;
        std::size_t const stride = std::size_t(box.width());
        for (int t = 0; t < 4; ++t) {
            if (!in[t]) {
                w0 += tw[t];
                continue;
            }
            sum = sum + a[std::size_t(ty + (t >> 1) - box.y0) * stride + std::size_t(tx + (t & 1) - box.x0)] * tw[t];
            w += tw[t];
        }
        if (w == 0.0f) return 0.0f;
        if (w <= 0.75f) sum = sum * (1.0f + w0 / w);
        return std::min(sum, 1.0f);
    }
    float sample(float px, float py) const {
        float const fx0 = std::floor(px), fy0 = std::floor(py);
        if (!std::isfinite(fx0) || !std::isfinite(fy0) || std::fabs(fx0) > 1e9f || std::fabs(fy0) > 1e9f) return 0.0f;
        int const tx = int(fx0), ty = int(fy0);
        float const fx = px - fx0, fy = py - fy0;
        float const tw[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        float sum = 0.0f, w = 0.0f, w0 = 0.0f;
        for (int t = 0; t < 4; ++t) {
            int const x = tx + (t & 1), y = ty + (t >> 1);
            if (!box.contains(x, y)) {
                w0 += tw[t];
                continue;
            }
            sum = sum + a[std::size_t(y - box.y0) * std::size_t(box.width()) + std::size_t(x - box.x0)] * tw[t];
            w += tw[t];
        }
        if (w == 0.0f) return 0.0f;
        if (w <= 0.75f) sum = sum * (1.0f + w0 / w);
        return std::min(sum, 1.0f);
    }
};

// The direct drawing's rows layout without a fade map, eight pixels at a time (AVX2): the same
// operations as the pixel loop of drawLedGridCpu in the same order, lane by lane, so the same
// bits. What depends on x alone is held per column (one set per row parity).
struct LedLanes {
    std::vector<float> ex, xa, xb;
    std::vector<std::int32_t> band, cell, valid, tx, in0, in1;  // masks are 0 or -1
};
// What depends on the row: its vertical band, edge factors, texture axis and cell row.
struct LedRow {
    bool band, soft, hard, valid, in0, in1;  // soft: yt < 1; hard: yb > -1
    float yt, negYb, ya, yb;
    std::ptrdiff_t row0, row1;  // the texture rows' offsets in the alpha plane
};

__attribute__((target("avx2"))) inline __m256 laneMask(__m256i m) { return _mm256_castsi256_ps(m); }
__attribute__((target("avx2"))) inline __m256 sel(__m256 no, __m256 yes, __m256 m) { return _mm256_blendv_ps(no, yes, m); }
__attribute__((target("avx2"))) inline __m256i loadLanes(std::vector<std::int32_t> const& v, int n) {
    return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(&v[std::size_t(n)]));
}

__attribute__((target("avx2"))) int drawRowAvx2(LedLanes const& L, LedRow const& r, float const* cellRow, float const* plane,
                                               Pixel const& gc, int width, float* o) {
    __m256 const zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), minusOne = _mm256_set1_ps(-1.0f);
    __m256 const threeQuarters = _mm256_set1_ps(0.75f);
    __m256 const ya = _mm256_set1_ps(r.ya), yb = _mm256_set1_ps(r.yb), yt = _mm256_set1_ps(r.yt), negYb = _mm256_set1_ps(r.negYb);
    __m256 const gr = _mm256_set1_ps(gc.r), gg = _mm256_set1_ps(gc.g), gb = _mm256_set1_ps(gc.b), ga = _mm256_set1_ps(gc.a);
    __m256i const yin0 = _mm256_set1_epi32(r.in0 ? -1 : 0), yin1 = _mm256_set1_epi32(r.in1 ? -1 : 0);
    int n = 0;
    for (; n + 8 <= width; n += 8, o += 32) {
        // The coverage S: -1 off the band, else the masked bilinear sample of the shape's alpha.
        __m256 S = minusOne;
        if (r.band) {
            __m256 const inBand = laneMask(loadLanes(L.band, n));
            __m256 v = zero;
            if (r.valid) {
                __m256 const xa = _mm256_loadu_ps(&L.xa[std::size_t(n)]), xb = _mm256_loadu_ps(&L.xb[std::size_t(n)]);
                __m256 const tw[4] = {_mm256_mul_ps(xa, ya), _mm256_mul_ps(xb, ya), _mm256_mul_ps(xa, yb), _mm256_mul_ps(xb, yb)};
                __m256i const i0 = loadLanes(L.in0, n), i1 = loadLanes(L.in1, n);
                __m256 const in[4] = {laneMask(_mm256_and_si256(i0, yin0)), laneMask(_mm256_and_si256(i1, yin0)),
                                      laneMask(_mm256_and_si256(i0, yin1)), laneMask(_mm256_and_si256(i1, yin1))};
                __m256i const tx = loadLanes(L.tx, n);
                float const* const rows[2] = {plane + r.row0, plane + r.row1};
                __m256 sum = zero, w = zero, w0 = zero;
                for (int t = 0; t < 4; ++t) {
                    __m256 const a = _mm256_mask_i32gather_ps(zero, rows[t >> 1] + (t & 1), tx, in[t], 4);
                    sum = sel(sum, _mm256_add_ps(sum, _mm256_mul_ps(a, tw[t])), in[t]);
                    w = sel(w, _mm256_add_ps(w, tw[t]), in[t]);
                    w0 = sel(_mm256_add_ps(w0, tw[t]), w0, in[t]);
                }
                __m256 const spread = _mm256_mul_ps(sum, _mm256_add_ps(one, _mm256_div_ps(w0, w)));
                sum = sel(sum, spread, _mm256_cmp_ps(w, threeQuarters, _CMP_LE_OQ));
                sum = _mm256_min_ps(one, sum);  // (1 < sum) ? 1 : sum
                sum = sel(sum, zero, _mm256_cmp_ps(w, zero, _CMP_EQ_OQ));
                v = sel(zero, sum, laneMask(loadLanes(L.valid, n)));
            }
            S = sel(minusOne, v, inBand);
        }
        // The cell colours.
        __m256i const at = loadLanes(L.cell, n);
        __m256 const kr = _mm256_i32gather_ps(cellRow, at, 4), kg = _mm256_i32gather_ps(cellRow + 1, at, 4);
        __m256 const kbl = _mm256_i32gather_ps(cellRow + 2, at, 4), ka = _mm256_i32gather_ps(cellRow + 3, at, 4);
        __m256 const gap = _mm256_or_ps(_mm256_cmp_ps(S, zero, _CMP_LE_OQ), _mm256_cmp_ps(ka, zero, _CMP_LE_OQ));
        __m256 e = _mm256_loadu_ps(&L.ex[std::size_t(n)]);
        if (r.soft) e = _mm256_mul_ps(e, yt);
        if (r.hard) e = _mm256_mul_ps(e, negYb);
        e = sel(e, zero, _mm256_cmp_ps(e, zero, _CMP_LT_OQ));
        __m256 const u = sel(_mm256_mul_ps(S, e), S, _mm256_cmp_ps(e, one, _CMP_EQ_OQ));
        __m256 const share = _mm256_mul_ps(_mm256_sub_ps(one, u), ka);
        __m256 rr = sel(_mm256_add_ps(_mm256_mul_ps(kr, u), _mm256_mul_ps(gr, share)), _mm256_mul_ps(gr, ka), gap);
        __m256 rg = sel(_mm256_add_ps(_mm256_mul_ps(kg, u), _mm256_mul_ps(gg, share)), _mm256_mul_ps(gg, ka), gap);
        __m256 rb = sel(_mm256_add_ps(_mm256_mul_ps(kbl, u), _mm256_mul_ps(gb, share)), _mm256_mul_ps(gb, ka), gap);
        __m256 const ra = sel(_mm256_add_ps(_mm256_mul_ps(ka, u), _mm256_mul_ps(ga, share)), _mm256_mul_ps(ga, ka), gap);
        __m256 const lit = _mm256_cmp_ps(ra, zero, _CMP_GT_OQ);
        __m256 const inv = _mm256_div_ps(one, ra);
        rr = _mm256_min_ps(one, sel(rr, _mm256_mul_ps(rr, inv), lit));
        rg = _mm256_min_ps(one, sel(rg, _mm256_mul_ps(rg, inv), lit));
        rb = _mm256_min_ps(one, sel(rb, _mm256_mul_ps(rb, inv), lit));
        // Eight pixels of four channels back to r, g, b, a order.
        __m256 const t0 = _mm256_unpacklo_ps(rr, rg), t1 = _mm256_unpackhi_ps(rr, rg);
        __m256 const t2 = _mm256_unpacklo_ps(rb, ra), t3 = _mm256_unpackhi_ps(rb, ra);
        __m256 const u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        __m256 const u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        _mm256_storeu_ps(o, _mm256_permute2f128_ps(u0, u1, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
        _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
        _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
    }
    return n;
}

}  // namespace

Stamp stampOf(LedGrid const& g, Box const& t) {
    Stamp st;
    st.texScale = Point2D{float(t.width()) / g.ledSize.x, float(t.height()) / g.ledSize.y};
    st.imageCenter = Point2D{float(t.x0 + t.x1) * 0.5f, float(t.y0 + t.y1) * 0.5f};
    bool const polygon = g.shapeType == 2;
    if (polygon && isOdd(g.sideCnt)) st.imageCenter.y = st.imageCenter.x * g.polygonCenter.y / g.polygonCenter.x;
    st.shapeCenter = polygon ? g.polygonCenter : Point2D{g.ledSize.x * 0.5f, g.ledSize.y * 0.5f};
    return st;
}

GridFit fitCells(std::int32_t length, float pitch) {
    GridFit fit;
    if (!(pitch > 0.0f) || !std::isfinite(pitch)) return fit;  // no cells: never W / 0 as an integer
    float const W = float(length);
    float const f = W / pitch;
    int n = f >= float(length) + 3.0f ? length + 3 : truncInt(f);
    if (!isOdd(n)) n += 1;
    float offset = (W - float(n) * pitch) / 2.0f;
    if (f != std::trunc(f) && 0.5f * pitch > std::fabs(offset)) {
        n += 2;
        offset -= pitch;
    }
    fit.count = n;
    fit.offset = offset;
    fit.alternate = (W - float(n - 1) * pitch) / 2.0f;
    return fit;
}

LedGrid layoutGrid(Settings const& st, Box const& box) {
    Settings::Led const& led = st.led;
    LedGrid g;
    g.shapeType = led.shapeType;
    float const s = led.scale * 0.01f;
    float const w = led.cellScale.x * s, h = led.cellScale.y * s;
    float const r = w / h;
    g.xyRatio = r;
    float hp = h;
    if (g.shapeType == 2) {
        int const n = led.polygonSide;
        g.sideCnt = n;
        if (n == 3) {
            hp = (0.5f * w) * 1.732f / r;
            g.radius = w / 1.732f;
            g.polygonCenter = Point2D{w / 2.0f, (w / 1.732f) / r};
        } else if (n == 4 || n == 8) {
            g.radius = w / 2.0f;
            g.polygonCenter = Point2D{w / 2.0f, h / 2.0f};
        } else if (n == 6) {
            hp = h * w / (2.0f * 0.5f * w * std::sin(kTwoPi / 6.0f));
            g.polygonCenter = Point2D{w / 2.0f, hp / 2.0f};
            g.radius = r * hp / 2.0f;
        } else {
            float const a = (kTwoPi / float(n)) * float((n - 1) / 2);
            hp = 0.5f * w * (1.0f - std::cos(a)) / r;
            g.radius = w / 2.0f;
            g.polygonCenter = Point2D{w / 2.0f, (w / 2.0f) / r};
        }
    }
    float const gp = led.gap * 0.01f;
    g.gap = Point2D{0.5f * gp * led.gapScale.x, 0.5f * gp * led.gapScale.y};
    g.ledSize = Point2D{w, hp};
    g.xySize = Point2D{w + gp * led.gapScale.x, hp + gp * led.gapScale.y};

    int const W = box.isEmpty() ? 0 : box.width(), H = box.isEmpty() ? 0 : box.height();
    GridFit const fx = fitCells(W, g.xySize.x), fy = fitCells(H, g.xySize.y);
    g.columns = std::min(fx.count, W);
    g.rows = std::min(fy.count, H);
    g.stagger = led.stagger;
    float const dx = float(box.x0) - 1.0f, dy = float(box.y0) - 1.0f;
    float const ox = fx.offset + dx, ax = fx.alternate + dx, oy = fy.offset + dy, ay = fy.alternate + dy;
    g.xOffset[0] = g.xOffset[1] = ox;
    g.yOffset[0] = g.yOffset[1] = oy;
    if (g.stagger == 1) {
        bool const swap = (g.rows & 2) != 0;
        g.xOffset[0] = swap ? ax : ox;
        g.xOffset[1] = swap ? ox : ax;
    } else if (g.stagger == 2) {
        bool const swap = (g.columns & 2) != 0;
        g.yOffset[0] = swap ? ay : oy;
        g.yOffset[1] = swap ? oy : ay;
    }

    g.edgeFadeAmt = led.edgeFadeAmt * 0.01f;
    g.edgeFadeWidth = led.edgeFadeWidth * 0.01f;
    g.edgeFadeOn = led.edgeFadeOn;
    g.gapColor = led.gapFillType == 1 ? led.gapFillColor : Pixel{};
    g.blinkLeds = st.flicker.enable ? st.flicker.blinkLEDs : 0.0f;
    g.blinkIntensity = st.flicker.enable ? st.flicker.blinkIntensity : 0.0f;
    g.blinkSpeed = st.flicker.blinkSpeed;
    g.blinkRandomness = st.flicker.randBlinkLeds;
    g.flickerSeed = st.flicker.seed;
    g.deadLeds = led.deadLeds;
    g.deadSeed = led.deadLedSeed;
    g.deadRandomness = led.randLeds;
    g.fadeAmt = 1.0f - st.fadeMap.amount;
    g.gradientMapUsed = st.fadeMap.enable && st.fadeMap.srcType == 1;
    return g;
}

Box shapeTextureBox(LedGrid const& g) {
    auto side = [](float v) { return std::max(v < 5.0f ? 5 : truncInt(std::ceil(v)), 5); };
    return Box(0, 0, side(g.ledSize.x), side(g.ledSize.y));
}

void shapeTextureCpu(LedGrid const& g, Point2D renderScale, Image& texture) {
    Box const& t = texture.dod;
    float const sx = float(t.width()), sy = float(t.height());
    Point2D const scale{g.ledSize.x / sx, g.ledSize.y / sy};
    float const A = g.edgeFadeOn ? g.edgeFadeAmt : 1.0f, Wd = g.edgeFadeOn ? g.edgeFadeWidth : 0.0f;
    for (int y = t.y0; y < t.y1; ++y) {
        for (int x = t.x0; x < t.x1; ++x) {
            float const px = float(x - t.x0) + 0.5f, py = float(y - t.y0) + 0.5f;
            float cov = 0.0f;
            if (g.shapeType == 0) {
                float const mx = sx * 0.5f, my = sy * 0.5f;
                float const fx = std::max(0.0f, mx - 3.0f * renderScale.x), fy = std::max(0.0f, my - 3.0f * renderScale.y);
                cov = faded(A, Wd, mx, std::fabs(px - mx), fx) * faded(A, Wd, my, std::fabs(py - my), fy);
            } else if (g.shapeType == 1) {
                float const mx = sx * 0.5f + 0.5f, my = sy * 0.5f + 0.5f;
                float const r = g.ledSize.x * 0.5f;
                float const f = std::max(1.0f, r - 2.0f * renderScale.x);
                float const qy = (py - my) * g.xyRatio + my;
                float const dx = (px - mx) * scale.x, dy = (qy - my) * scale.y;
                float const dist = std::sqrt(dx * dx + dy * dy);
                cov = dist < r ? faded(A, Wd, r, dist, f) : 0.0f;
            } else {
                float const icx = sx * 0.5f;
                float const icy = isOdd(g.sideCnt) ? icx * g.polygonCenter.y / g.polygonCenter.x : sy * 0.5f;
                float const qy = (py - icy) * g.xyRatio + icy;
                float const vx = (px - icx) * scale.x, vy = (qy - icy) * scale.y;
                float const dist = std::sqrt(vx * vx + vy * vy);
                float const angleSide = kTwoPi / float(g.sideCnt);
                if (dist >= g.radius) {
                    cov = 0.0f;
                } else if (dist <= 1.0f) {
                    cov = 1.0f;
                } else {
                    float angle = std::acos(std::clamp(-vy / dist, -1.0f, 1.0f));
                    if (vx < 0.0f) angle = 6.28318530718f - angle;
                    float const a0 = float(truncInt(angle / angleSide)) * angleSide, a1 = a0 + angleSide;
                    float const ax = std::sin(a0) * g.radius, ay = -std::cos(a0) * g.radius;
                    float const bx = std::sin(a1) * g.radius, by = -std::cos(a1) * g.radius;
                    float const ex = bx - ax, ey = by - ay;
                    float const tnum = ax * ey - ay * ex, tden = vx * ey - vy * ex;
                    if (tnum < tden) {
                        cov = 0.0f;
                    } else {
                        float const tt = tden > 0.1f ? tnum / tden : 100.0f;
                        cov = faded(A, Wd, tt, 1.0f, std::max(0.0f, tt - 2.0f / dist));
                    }
                }
            }
            put(texture, x, y, Pixel{0, 0, 0, cov});
        }
    }
}

void cellColoursCpu(LedGrid const& g, Image const& source, Image const* blinkMap, Image& cells) {
    Box const& s = source.dod;
    Box const& k = cells.dod;
    if (s.isEmpty() || k.isEmpty()) return;
    float const w = g.xySize.x, h = g.xySize.y;
    int const nw = w > 0.0f ? truncInt(std::ceil(w)) : 0, nh = h > 0.0f ? truncInt(std::ceil(h)) : 0;
    bool const blink = g.blinkLeds > 0.0f && g.blinkIntensity > 0.0f && blinkMap;
    auto finish = [&](Pixel sum, int n, int i, int j) {
        Pixel c = n > 0 ? sum * (1.0f / float(n)) : Pixel{};
        if (g.blinkLeds > 0.0f && g.blinkIntensity > 0.0f) {
            float const a = c.a, b = g.blinkIntensity * 0.01f * a;
            if (blink) {
                int const mx = std::max(k.x0 + i - 1, k.x0), my = std::max(k.y0 + j - 1, k.y0);
                if (firstClamped(*blinkMap, mx, my) > 0.0f && a > 0.0f) c = c + Pixel{b, b, b, b};
            }
            c.a = std::min(c.a, 1.0f);
        }
        return c;
    };
    if (g.stagger != 2) {
        // Column pass: one value per source column and cell row, transparent pixels left out; the
        // rows of a window are added a whole source row at a time.
        int const sw = s.width();
        std::vector<Pixel> column(std::size_t(sw) * std::size_t(g.rows));
        Parallel::forEachRow(0, g.rows, [&](int j) {
            Pixel* acc = &column[std::size_t(j) * std::size_t(sw)];
            std::fill(acc, acc + sw, Pixel{});
            int const start = truncInt(g.yOffset[0] + float(j) * h);
            for (int q = 0; q < nh; ++q) {
                float const* row = reinterpret_cast<float const*>(source.pixel(s.x0, clampInt(start + q, s.y0, s.y1 - 1)));
                for (int x = 0; x < sw; ++x) {
                    float const* p = row + 4 * x;
                    if (p[3] > 0.0f) acc[x] = acc[x] + Pixel{p[0], p[1], p[2], p[3]};
                }
            }
            float const inv = nh > 0 ? 1.0f / float(nh) : 0.0f;
            for (int x = 0; x < sw; ++x) acc[x] = acc[x] * inv;
        });
        for (int j = 0; j < g.rows && k.y0 + j < k.y1; ++j) {
            int const parity = isOdd(s.y0 + j) ? 1 : 0;
            for (int i = 0; i < g.columns && k.x0 + i < k.x1; ++i) {
                int const start = truncInt(g.xOffset[parity] + float(i) * w);
                Pixel sum{};
                for (int q = 0; q < nw; ++q) {
                    Pixel const p = column[std::size_t(j) * std::size_t(sw) + std::size_t(clampInt(start + q, s.x0, s.x1 - 1) - s.x0)];
                    if (p.a > 0.0f) sum = sum + p;
                }
                put(cells, k.x0 + i, k.y0 + j, finish(sum, nw, i, j));
            }
        }
    } else {
        // Row pass: one value per cell column and source row, every pixel counted.
        std::vector<Pixel> rowImg(std::size_t(g.columns) * std::size_t(s.height()));
        for (int i = 0; i < g.columns; ++i) {
            int const start = truncInt(float(i) * w + g.xOffset[0]);
            for (int y = s.y0; y < s.y1; ++y) {
                Pixel sum{};
                for (int q = 0; q < nw; ++q) sum = sum + at(source, clampInt(start + q, s.x0, s.x1 - 1), y);
                rowImg[std::size_t(y - s.y0) * std::size_t(g.columns) + std::size_t(i)] = nw > 0 ? sum * (1.0f / float(nw)) : Pixel{};
            }
        }
        for (int i = 0; i < g.columns && k.x0 + i < k.x1; ++i) {
            int const parity = isOdd(s.x0 + i) ? 1 : 0;
            for (int j = 0; j < g.rows && k.y0 + j < k.y1; ++j) {
                int const start = truncInt(g.yOffset[parity] + float(j) * h);
                Pixel sum{};
                for (int q = 0; q < nh; ++q)
                    sum = sum + rowImg[std::size_t(clampInt(start + q, s.y0, s.y1 - 1) - s.y0) * std::size_t(g.columns) + std::size_t(i)];
                put(cells, k.x0 + i, k.y0 + j, finish(sum, nh, i, j));
            }
        }
    }
}

void applyDeadLedsCpu(LedGrid const&, Image const& deadMap, Image const& cells, Image& out) {
    Box const& k = cells.dod;
    for (int y = k.y0; y < k.y1; ++y)
        for (int x = k.x0; x < k.x1; ++x) {
            Pixel c = at(cells, x, y);
            if (firstClamped(deadMap, std::max(x - 1, k.x0), std::max(y - 1, k.y0)) > 0.0f) c = Pixel{0, 0, 0, c.a};
            if (out.dod.contains(x, y)) put(out, x, y, c);
        }
}

void drawLedGridCpu(LedGrid const& g, Image const& cells, Image const& texture, Image const* fade, Image& out) {
    Box const& kb = cells.dod;
    if (kb.isEmpty() || out.dod.isEmpty()) return;
    Stamp const st = stampOf(g, texture.dod);
    int const adj = g.gradientMapUsed ? 1 : 0;
    Pixel const gc = g.gapColor;
    AlphaPlane const shape(texture);
    bool const columns = g.stagger == 2;
    int const cellStride = Image::channelCount(cells.channelMask) == 4 ? 4 : 1;
    float const w = g.xySize.x, h = g.xySize.y;
    // What depends on x alone: per offset of the rows layout (even and odd rows), or once in the
    // columns layout.
    struct Across {
        int col;
        float xl, xr;
        AlphaPlane::Axis ax;
    };
    int const x0 = out.dod.x0, width = out.dod.width();
    std::vector<Across> across[2];
    for (int parity = 0; parity < (columns ? 1 : 2); ++parity) {
        across[parity].resize(std::size_t(width));
        for (int n = 0; n < width; ++n) {
            Across& c = across[parity][std::size_t(n)];
            float const fx = float(x0 + n) - g.xOffset[parity];
            c.col = truncInt(fx / w);
            float const ox = fx - float(c.col) * w;
            c.xl = ox - g.gap.x;
            c.xr = ox - (w - g.gap.x);
            c.ax = shape.axisX((c.xl - st.shapeCenter.x) * st.texScale.x + st.imageCenter.x);
        }
    }
    int const stride = Image::channelCount(out.channelMask) == 4 ? 4 : 1;
    // Eight pixels at a time where the processor has AVX2, for the rows layout without a fade map.
    static bool const avx2 = __builtin_cpu_supports("avx2");
    bool const lanes = avx2 && !columns && !fade && cellStride == 4 && stride == 4;
    LedLanes lane[2];
    if (lanes)
        for (int parity = 0; parity < 2; ++parity) {
            LedLanes& L = lane[parity];
            for (auto* v : {&L.ex, &L.xa, &L.xb}) v->resize(std::size_t(width));
            for (auto* v : {&L.band, &L.cell, &L.valid, &L.tx, &L.in0, &L.in1}) v->resize(std::size_t(width));
            for (int n = 0; n < width; ++n) {
                Across const& c = across[parity][std::size_t(n)];
                std::size_t const k = std::size_t(n);
                L.ex[k] = c.xl < 1.0f ? c.xl : (c.xr > -1.0f ? -c.xr : 1.0f);
                L.band[k] = c.xl > 0 && c.xr < 0 ? -1 : 0;
                long long const ci = (long long)c.col + kb.x0;
                int const i = int(std::max<long long>(std::min<long long>(ci, kb.x1 - 1), (long long)kb.x0 + adj));
                L.cell[k] = 4 * (i - kb.x0);
                L.valid[k] = c.ax.valid ? -1 : 0;
                // A refused position reads nothing: its taps are masked off.
                L.tx[k] = c.ax.valid ? c.ax.t - shape.box.x0 : 0;
                L.in0[k] = c.ax.valid && c.ax.in0 ? -1 : 0;
                L.in1[k] = c.ax.valid && c.ax.in1 ? -1 : 0;
                L.xa[k] = c.ax.a, L.xb[k] = c.ax.b;
            }
        }
    Parallel::forEachRow(out.dod.y0, out.dod.y1, [&](int y) {
        struct Down {
            int row, j;
            float yt, yb, py;
            AlphaPlane::Axis ay;
            float const* cells;
        };
        auto down = [&](float offset) {
            Down d;
            float const fy = float(y) - offset;
            d.row = truncInt(fy / h);
            float const oy = fy - float(d.row) * h;
            d.yt = oy - g.gap.y;
            d.yb = oy - (h - g.gap.y);
            d.py = (d.yt - st.shapeCenter.y) * st.texScale.y + st.imageCenter.y;
            long long const cj = (long long)d.row + kb.y0;
            d.j = int(std::max<long long>(std::min<long long>(cj, kb.y1 - 1), (long long)kb.y0 + adj));
            d.ay = shape.axisY(d.py);
            d.cells = reinterpret_cast<float const*>(cells.pixel(kb.x0, d.j));
            return d;
        };
        Down const rowsDown = down(g.yOffset[0]);
        Down const colDown[2] = {columns ? down(g.yOffset[0]) : rowsDown, columns ? down(g.yOffset[1]) : rowsDown};
        std::vector<Across> const& xs = across[columns ? 0 : (isOdd(rowsDown.row) ? 1 : 0)];
        float* o = reinterpret_cast<float*>(out.pixel(x0, y));
        int n = 0;
        if (lanes) {
            Down const& d = rowsDown;
            LedRow r;
            r.band = d.yt > 0 && d.yb < 0;
            r.soft = d.yt < 1.0f, r.hard = d.yb > -1.0f;
            r.yt = d.yt, r.negYb = -d.yb;
            r.valid = d.ay.valid;
            r.in0 = d.ay.valid && d.ay.in0, r.in1 = d.ay.valid && d.ay.in1;
            r.ya = d.ay.a, r.yb = d.ay.b;
            std::ptrdiff_t const planeStride = shape.box.width();
            r.row0 = r.in0 ? std::ptrdiff_t(d.ay.t - shape.box.y0) * planeStride : 0;
            r.row1 = r.in1 ? std::ptrdiff_t(d.ay.t + 1 - shape.box.y0) * planeStride : 0;
            n = drawRowAvx2(lane[isOdd(rowsDown.row) ? 1 : 0], r, d.cells, shape.a.data(), gc, width, o);
            o += 4 * n;
        }
        for (; n < width; ++n, o += stride) {
            Across const& c = xs[std::size_t(n)];
            Down const& d = columns ? colDown[isOdd(c.col) ? 1 : 0] : rowsDown;
            long long const ci = (long long)c.col + kb.x0;
            int const i = int(std::max<long long>(std::min<long long>(ci, kb.x1 - 1), (long long)kb.x0 + adj));
            float const* kp = d.cells + (cellStride * (i - kb.x0));
            Pixel const k = cellStride == 4 ? Pixel{kp[0], kp[1], kp[2], kp[3]} : Pixel{kp[0], kp[0], kp[0], kp[0]};
            float S = -1.0f;
            if (c.xl > 0 && c.xr < 0 && d.yt > 0 && d.yb < 0) {
                if (fade && fade->dod.contains(i, d.j)) {
                    S = coverage(g, st, texture, fade, i, d.j, Band{c.xl, c.xr, d.yt, d.yb});
                } else {
                    S = shape.sample(c.ax, d.ay);
                }
            }
            Pixel r;
            if (S <= 0.0f || k.a <= 0.0f) {
                r = gc * k.a;
            } else {
                float const e = Band{c.xl, c.xr, d.yt, d.yb}.edge();
                float const u = e == 1.0f ? S : S * e;
                r = k * u + gc * ((1.0f - u) * k.a);
            }
            if (r.a > 0.0f) {
                float const inv = 1.0f / r.a;
                r = Pixel{r.r * inv, r.g * inv, r.b * inv, r.a};
            }
            r.r = std::min(r.r, 1.0f), r.g = std::min(r.g, 1.0f), r.b = std::min(r.b, 1.0f);
            if (stride == 4) {
                o[0] = r.r, o[1] = r.g, o[2] = r.b, o[3] = r.a;
            } else {
                o[0] = r.a;
            }
        }
    });
}

void spreadCellsCpu(LedGrid const& g, Image const& cells, Image& out) {
    if (cells.dod.isEmpty()) return;
    Parallel::forEachRow(out.dod.y0, out.dod.y1, [&](int y) {
        for (int x = out.dod.x0; x < out.dod.x1; ++x) {
            int i, j;
            cellIndex(cells.dod, cellOf(g, x, y), 0, i, j);
            put(out, x, y, at(cells, i, j));
        }
    });
}

void drawLedsOverImageCpu(LedGrid const& g, Image const& over, Image const& cells, Image const& texture, Image const* fade,
                          Image& out) {
    if (cells.dod.isEmpty()) return;
    Stamp const st = stampOf(g, texture.dod);
    int const adj = g.gradientMapUsed ? 1 : 0;
    Pixel const gc = g.gapColor;
    Parallel::forEachRow(out.dod.y0, out.dod.y1, [&](int y) {
        for (int x = out.dod.x0; x < out.dod.x1; ++x) {
            CellHit const c = cellOf(g, x, y);
            int i, j;
            cellIndex(cells.dod, c, adj, i, j);
            Pixel const k = at(cells, i, j);
            Pixel const q = atOrZero(over, x, y);
            Band const b = bandOf(g, c);
            float const S = b.on(false) ? coverage(g, st, texture, fade, i, j, b) : -1.0f;
            Pixel o;
            if (S <= 0.0f || k.a <= 0.0f) {
                o = gc * k.a;
            } else {
                // A pixel at the LED's soft edge takes the gap colour under the picture's alpha
                // (OpenCL's rule).
                float const e = b.edge();
                if (e == 1.0f) {
                    o = q * S + gc * ((1.0f - S) * k.a);
                } else {
                    float const u = S * e;
                    o = q * u + gc * ((1.0f - u) * q.a);
                }
            }
            if (o.a > 0.0f)
                o = Pixel{std::clamp(o.r / o.a, 0.0f, 1.0f), std::clamp(o.g / o.a, 0.0f, 1.0f), std::clamp(o.b / o.a, 0.0f, 1.0f), o.a};
            put(out, x, y, o);
        }
    });
}

void fillSize0Cpu(LedGrid const& g, Image const& source, Image& out) {
    Pixel const fill = g.gap.x != 0.0f && g.gap.y != 0.0f ? g.gapColor : Pixel{};
    for (int y = out.dod.y0; y < out.dod.y1; ++y)
        for (int x = out.dod.x0; x < out.dod.x1; ++x) put(out, x, y, fill * atOrZero(source, x, y).a);
}

Pixel getInterpolatePixel(Image const& image, float px, float py) {
    float const fx0 = std::floor(px), fy0 = std::floor(py);
    if (!std::isfinite(fx0) || !std::isfinite(fy0) || std::fabs(fx0) > 1e9f || std::fabs(fy0) > 1e9f) return Pixel{};
    int const x0 = int(fx0), y0 = int(fy0);
    float const fx = px - fx0, fy = py - fy0;
    int const tx[4] = {x0, x0 + 1, x0, x0 + 1}, ty[4] = {y0, y0, y0 + 1, y0 + 1};
    float const tw[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    Pixel sum{};
    float w = 0, w0 = 0;
    for (int t = 0; t < 4; ++t) {
        if (!image.dod.contains(tx[t], ty[t])) {
            w0 += tw[t];
            continue;
        }
        sum = sum + at(image, tx[t], ty[t]) * tw[t];
        w += tw[t];
    }
    if (w == 0.0f) return Pixel{};
    if (w <= 0.75f) sum = sum * (1.0f + w0 / w);
    return Pixel{std::min(sum.r, 1.0f), std::min(sum.g, 1.0f), std::min(sum.b, 1.0f), std::min(sum.a, 1.0f)};
}

void edgeBlurredCpu(Image const& src, Image const& blurred, Image& out) {
    Box const b = src.dod.intersect(out.dod);
    if (b.isEmpty()) return;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        for (int x = b.x0; x < b.x1; ++x) {
            Pixel const S = at(src, x, y), B = atClamped(blurred, x, y);
            float const ia = 1.0f - S.a;
            put(out, x, y,
                Pixel{S.r * S.a + B.r * ia, S.g * S.a + B.g * ia, S.b * S.a + B.b * ia, std::min(1.0f, S.a + B.a)});
        }
    });
}

void scaleImageCpu(Image const& src, Point2D scale, bool down, Image& out) {
    for (int y = out.dod.y0; y < out.dod.y1; ++y)
        for (int x = out.dod.x0; x < out.dod.x1; ++x) {
            float const sx = float(x) * scale.x, sy = float(y) * scale.y;
            put(out, x, y, down ? getInterpolatePixel(src, sx, sy) : atClamped(src, truncInt(sx), truncInt(sy)));
        }
}

void combineNoiseMapsCpu(Image const& n0, Image const& n1, Image const& n2, Image& out) {
    for (int y = out.dod.y0; y < out.dod.y1; ++y)
        for (int x = out.dod.x0; x < out.dod.x1; ++x) {
            float const a = atOrZero(n0, x, y).a, b = atOrZero(n1, x, y).a;
            float const v = b < 0.0f ? a : a > 0.0f ? atOrZero(n2, x, y).a : a;
            put(out, x, y, Pixel{v, v, v, v});
        }
}

namespace {
// The tent of the fade map's sample (the texture transform's filter on OpenCL): 1 - |d| within 1.
float tent(float d) {
    float const a = std::fabs(d);
    return a < 1.0f ? 1.0f - a : 0.0f;
}
}  // namespace

void resampleToLedGridCpu(LedGrid const& g, Image const& m, Image& out) {
    Box const& mb = m.dod;
    if (mb.isEmpty() || m.size.width <= 0 || m.size.height <= 0) return;
    float const sx = float(g.columns) / float(m.size.width), sy = float(g.rows) / float(m.size.height);
    int const x0 = mb.x0, y0 = mb.y0;
    Parallel::forEachRow(out.dod.y0, out.dod.y1, [&](int y) {
        for (int x = out.dod.x0; x < out.dod.x1; ++x) {
            float const u = float(x0) + float(x - x0) / sx, v = float(y0) + float(y - y0) / sy;
            int const ku = truncInt(u), kv = truncInt(v);
            Pixel sum{};
            float wsum = 0;
            for (int j = kv - 2; j <= kv + 1; ++j) {
                float const wy = tent(float(j) - v);
                if (wy == 0.0f) continue;
                for (int k = ku - 2; k <= ku + 1; ++k) {
                    float const wt = wy * tent(float(k) - u);
                    if (wt == 0.0f) continue;
                    sum = sum + atOrZero(m, k, j) * wt;  // outside the map: transparent, weight kept
                    wsum += wt;
                }
            }
            put(out, x, y, wsum != 0.0f ? sum * (1.0f / wsum) : atOrZero(m, ku, kv));
        }
    });
}

NoiseRuns noiseRuns(LedGrid const& g, std::int32_t kind, double time, double frameRate) {
    bool const blink = kind == 0;
    float const A = blink ? g.blinkLeds : g.deadLeds, R = blink ? g.blinkRandomness : g.deadRandomness;
    std::int32_t const S = blink ? g.flickerSeed : g.deadSeed;
    double const k = blink ? double(g.blinkSpeed) : 1.0;
    NoiseRuns n;
    n.offset[0] = A * 1.8f - 100.0f;
    n.offset[1] = blink ? R - 100.0f : R * 1.8f - 100.0f;
    n.offset[2] = 0.0f;
    n.seed[0] = S;
    n.seed[1] = S + 50;
    n.seed[2] = S;
    n.zpos = frameRate > 0.0 ? float(k * time / frameRate * 10.0) : 0.0f;
    return n;
}

}  // namespace fxx::superled
