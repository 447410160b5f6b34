// Foreground and background colour correction: a hue rotation with value and saturation gains as
// one 3 x 3 matrix, then per channel an output level range and a gamma through lookup tables.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "effects/keyer_engine/CorvaleInternal.h"
#include "effects/keyer_engine/CorvaleTools.h"

namespace fxx::corvale {

namespace {

// Twelve floats as applyColourSet reads them: hue, value, saturation, then three black levels,
// three white levels and three gammas, each triple in r, g, b order. These defaults change
// nothing: no rotation, unit gains, full range, gamma 1.
constexpr float kDefaultColourSet[12] = {0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1};

bool isDefaultColourSet(float const* set) {
    for (int i = 0; i < 12; ++i)
        if (!(set[i] == kDefaultColourSet[i])) return false;
    return true;
}

// A float into an int the way a cast would, without the cast's undefined cases.
int colourTrunc(float v) {
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; anything above it would overflow the cast.
    if (v >= 2147483520.0f) return 2147483647;
    if (v <= -2147483648.0f) return int(-2147483647 - 1);
    return int(v);
}

// Over 384 KB, so colcor16 puts it on the heap. Once filled it is only read, which lets all shares
// use one copy.
struct ColourTables {
    float m[9];
    uint16_t level[3][65536];
};

void colourLoop(ColourTables const& t, pixeli* dst, pixeli const* src, int count) {
    for (int i = 0; i < count; ++i) {
        pixeli const p = src[i];
        float const r = float(p.r), g = float(p.g), b = float(p.b);
        uint16_t out[3];
        for (int k = 0; k < 3; ++k) {
            // One row of the matrix gives one channel, cut towards zero. The result may be
            // negative or above 65535, so it is clamped before it indexes the level table.
            int const v = colourTrunc(t.m[3 * k] * r + t.m[3 * k + 1] * g + t.m[3 * k + 2] * b);
            out[k] = t.level[k][v <= 0 ? 0 : (v >= 65535 ? 65535 : v)];
        }
        // The source pixel was copied first, so dst may equal src. Alpha passes through unchanged.
        dst[i] = {out[0], out[1], out[2], p.a};
    }
}

class ccxloop16_CorvThread final : public CorvThread {
public:
    using CorvThread::CorvThread;
    // The const_cast only fits the helper's signature; the loop reads src and never writes through
    // it. The pointers start as null and must be set before the share runs.
    void run() override { colourLoop(*tables, getRasterOffset(dst), getRasterOffset(const_cast<pixeli*>(src)), count); }
    ColourTables const* tables = nullptr;
    pixeli* dst = nullptr;
    pixeli const* src = nullptr;
};

void applyColourSet(pixeli* dst, pixeli const* src, int count, float const* set) {
    // Copying keeps default pixels exact, where the float matrix followed by truncation could lose
    // a step. memmove also allows the buffers to overlap.
    if (isDefaultColourSet(set)) {
        if (dst != src) std::memmove(dst, src, size_t(count) * sizeof(pixeli));
        return;
    }
    // Levels go from 0..1 to the pixel scale, so 0.5 becomes 32767. The set stores value before
    // saturation and white before gamma, while colcor16 takes them the other way round, hence the
    // index order.
    colcor16(dst, src, count, colourTrunc(set[3] * 65535.0f), colourTrunc(set[4] * 65535.0f),
             colourTrunc(set[5] * 65535.0f), set[0], set[2], set[1], set[9], set[10], set[11],
             colourTrunc(set[6] * 65535.0f), colourTrunc(set[7] * 65535.0f), colourTrunc(set[8] * 65535.0f));
}

// Same mapping on a 0..255 scale, so 0.5 becomes 127. There is no shortcut for the default set
// here, and count is in pixels of four bytes.
void applyGuiColourSet(unsigned long* dst, unsigned long* src, int count, float const* set) {
    guicolcor(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<uint8_t const*>(src), count,
              colourTrunc(set[3] * 255.0f), colourTrunc(set[4] * 255.0f), colourTrunc(set[5] * 255.0f), set[0], set[2],
              set[1], set[9], set[10], set[11], colourTrunc(set[6] * 255.0f), colourTrunc(set[7] * 255.0f),
              colourTrunc(set[8] * 255.0f));
}

}  // namespace

// Splits RGB into luma Y, U = R - Y and V = B - Y, rotates (U, V) by hue in radians, scales, and
// converts back, writing rows for r, g and b. The U and V weights each sum to zero, so greys
// ignore hue and saturation and only scale with value. With saturation 0 and value 1 every row is
// 0.30, 0.59, 0.11, a plain greyscale.
void makehsvmatrix(float* out, float hue, float saturation, float value) {
    if (!out) return;
    float const Y[3] = {0.30f, 0.59f, 0.11f};
    float const U[3] = {0.70f, -0.59f, -0.11f};
    float const V[3] = {-0.30f, -0.59f, 0.89f};
    float const co = float(std::cos(double(hue))), si = float(std::sin(double(hue)));
    for (int j = 0; j < 3; ++j) {
        float const y = value * Y[j];
        float const u = saturation * (co * U[j] + si * V[j]);
        float const v = saturation * (-si * U[j] + co * V[j]);
        out[j] = y + u;
        // Green follows from solving Y = 0.30 R + 0.59 G + 0.11 B for G, with R = Y + U and B = Y
        // + V.
        out[3 + j] = y - (0.30f / 0.59f) * u - (0.11f / 0.59f) * v;
        out[6 + j] = y + v;
    }
}

void colcor16(pixeli* dst, pixeli const* src, int count, int blackR, int blackG, int blackB, float hue,
              float saturation, float value, float gammaR, float gammaG, float gammaB, int whiteR, int whiteG,
              int whiteB) {
    if (!dst || !src || count < 1) return;
    std::unique_ptr<ColourTables> t(new (std::nothrow) ColourTables);
    // If the tables can't be allocated, dst is left untouched.
    if (!t) return;
    makehsvmatrix(t->m, hue, saturation, value);
    int const black[3] = {blackR, blackG, blackB}, white[3] = {whiteR, whiteG, whiteB};
    float const gamma[3] = {gammaR, gammaG, gammaB};
    float const inv = 1.0f / 65535.0f;
    for (int k = 0; k < 3; ++k) {
        // Input 0 lands on black and 65535 on white, then the gamma bends the result. With full
        // range and gamma 2, input 16384 gives 0.25 to the power 0.5, stored as 32767.
        float const b = float(black[k]), step = (float(white[k]) - b) / 65535.0f, e = 1.0f / gamma[k];
        for (int v = 0; v < 65536; ++v) {
            float const x = float(v) * step + b;
            float const y = x >= 65535.0f ? 1.0f : (x > 0.0f ? x : 0.0f) * inv;
            // A negative gamma makes pow(0, e) infinite; colourTrunc turns that into the largest
            // int and the clamp into 65535.
            int const o = colourTrunc(std::pow(y, e) * 65535.0f);
            t->level[k][v] = uint16_t(o < 0 ? 0 : (o > 65535 ? 65535 : o));
        }
    }
    int const workers = g_corvRenderThreads < 1 ? 1 : (g_corvRenderThreads > 32 ? 32 : g_corvRenderThreads);
    // Small jobs stay on the calling thread. From 100 pixels up they are split: 100 over 32
    // workers gives 31 shares of 3 and a last one of 7.
    if (count < 100 || workers < 2) {
        colourLoop(*t, dst, src, count);
        return;
    }
    try {
        // The unique_ptrs own the shares while list holds the bare pointers runShares expects. All
        // shares are built before any runs, so a failed allocation here has not yet written a
        // pixel.
        std::unique_ptr<ccxloop16_CorvThread> shares[CorvThread::kMaxWorkers];
        CorvThread* list[CorvThread::kMaxWorkers];
        for (int i = 0; i < workers; ++i) {
            shares[i] = std::make_unique<ccxloop16_CorvThread>(i, workers, count);
            shares[i]->tables = t.get();
            shares[i]->dst = dst;
            shares[i]->src = src;
            list[i] = shares[i].get();
        }
        CorvThread::runShares(list, workers);
    } catch (std::exception const&) {
        colourLoop(*t, dst, src, count);
    }
}

void fg_colcor(pixeli* dst, pixeli const* src, int count, fixcoef* k) {
    if (!dst || !src || !k || count < 1) return;
    applyColourSet(dst, src, count, k->fg_colset);
}

void bg_colcor(pixeli* dst, pixeli const* src, int count, fixcoef* k) {
    if (!dst || !src || !k || count < 1) return;
    applyColourSet(dst, src, count, k->bg_colset);
}

void guicolcor(uint8_t* dst, uint8_t const* src, int count, int blackR, int blackG, int blackB, float hue,
               float saturation, float value, float gammaR, float gammaG, float gammaB, int whiteR, int whiteG,
               int whiteB) {
    if (!dst || !src || count < 1) return;
    float m[9];
    makehsvmatrix(m, hue, saturation, value);
    // Each product is truncated on its own, so sums can fall slightly short: with saturation 0 and
    // value 1, white gives 76 + 150 + 28 = 254.
    int T[9][256];
    for (int j = 0; j < 9; ++j)
        for (int v = 0; v < 256; ++v) T[j][v] = colourTrunc(m[j] * float(v));
    int const black[3] = {blackR, blackG, blackB}, white[3] = {whiteR, whiteG, whiteB};
    float const gamma[3] = {gammaR, gammaG, gammaB};
    uint8_t level[3][256];
    for (int k = 0; k < 3; ++k) {
        float const b = float(black[k]), step = (float(white[k]) - b) / 255.0f;
        double const e = 1.0 / double(gamma[k]);
        for (int v = 0; v < 256; ++v) {
            // Unlike colcor16, the level is cut to a whole step before the gamma is applied.
            int x = colourTrunc(float(v) * step + b);
            x = x < 0 ? 0 : (x > 255 ? 255 : x);
            double const o = std::pow(double(float(x) / 255.0f), e) * 255.0;
            // The negated test also sends NaN to 0, which a plain o <= 0 would let through to the
            // cast.
            level[k][v] = uint8_t(!(o > 0.0) ? 0 : (o >= 255.0 ? 255 : int(o)));
        }
    }
    auto clamp8 = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (int i = 0; i < count; ++i) {
        uint8_t const* p = src + 4 * size_t(i);
        uint8_t* q = dst + 4 * size_t(i);
        // Bytes are stored as alpha, blue, green, red. All four are read before any is written, so
        // the conversion can run in place.
        int const R = p[3], G = p[2], B = p[1];
        uint8_t const a = p[0];
        uint8_t const r2 = level[0][clamp8(T[0][R] + T[1][G] + T[2][B])];
        uint8_t const g2 = level[1][clamp8(T[3][R] + T[4][G] + T[5][B])];
        uint8_t const b2 = level[2][clamp8(T[6][R] + T[7][G] + T[8][B])];
        q[0] = a;
        q[1] = b2;
        q[2] = g2;
        q[3] = r2;
    }
}

void guifg_colcor(unsigned long* dst, unsigned long* src, int count, fixcoef* k) {
    if (!dst || !src || !k || count < 1) return;
    applyGuiColourSet(dst, src, count, k->fg_colset);
}

void guibg_colcor(unsigned long* dst, unsigned long* src, int count, fixcoef* k) {
    if (!dst || !src || !k || count < 1) return;
    applyGuiColourSet(dst, src, count, k->bg_colset);
}

// Pushes each pixel away from the backing colour, along the ray from backing through pixel, until
// the backing's main channel no longer dominates. Only r, g and b are written; dst keeps its own
// alpha.
void make_sup_color(pixeli* dst, pixeli const* src, int count, fixcoef* k) {
    if (!dst || !src || !k || count < 1) return;
    // The backing on the 0..65535 scale of the pixels, the same scale at both ends of the ray.
    float const b[3] = {k->center[0], k->center[1], k->center[2]};
    float const n[3] = {b[0] / 65535.0f, b[1] / 65535.0f, b[2] / 65535.0f};
    float const V = std::max(n[0], std::max(n[1], n[2])), K = V - std::min(n[0], std::min(n[1], n[2]));
    float const S = V > 0.0f ? K / V : 0.0f;
    float H = 0.0f;
    // Hue is counted in sixths of the circle: red 0, green 2, blue 4. Zero saturation means K is
    // 0, so the divisions must be skipped.
    if (S != 0.0f) {
        float const dr = (V - n[0]) / K, dg = (V - n[1]) / K, db = (V - n[2]) / K;
        if (V == n[0]) H = db - dg;
        else if (V == n[1]) H = 2.0f + dr - db;
        else H = 4.0f + dg - dr;
        if (H < 0.0f) H += 6.0f;
    }
    auto copyColour = [&]() {
        for (int i = 0; i < count; ++i) {
            dst[i].r = src[i].r;
            dst[i].g = src[i].g;
            dst[i].b = src[i].b;
        }
    };
    // A backing this grey, or moderately coloured but very dark or very bright, has no dependable
    // hue, so the colours are copied as they are.
    if (S < 0.1f || (S < 0.6f && (V < 0.07f || V > 0.93f))) return copyColour();
    int D;
    // D is the main channel, accepted within half a sixth of pure red, green or blue. Red needs
    // two ranges because hue wraps at 6; yellow, at 1, falls through to the copy.
    if (H < 0.5f || H >= 5.5f) D = 0;
    else if (H >= 1.5f && H < 2.5f) D = 1;
    else if (H >= 3.5f && H < 4.5f) D = 2;
    else return copyColour();
    int const O1 = D == 0 ? 1 : 0, O2 = D == 2 ? 1 : 2;
    float const e0 = b[D] - b[O1], e1 = b[D] - b[O2];
    for (int i = 0; i < count; ++i) {
        pixeli const p = src[i];
        float const d[3] = {float(p.r) - b[0], float(p.g) - b[1], float(p.b) - b[2]};
        float const len = float(std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]));
        float u[3] = {0, 0, 0};
        // A pixel equal to the backing has no direction; u stays zero and the test below keeps the
        // pixel.
        if (len > 0.0f)
            for (int c = 0; c < 3; ++c) u[c] = d[c] / len;
        float const w0 = u[O1] - u[D], w1 = u[O2] - u[D];
        pixeli q = p;
        if (!((w0 > -1.0f && w0 < 1.0f) || (w1 > -1.0f && w1 < 1.0f))) {
            // e0 / w0 is the distance at which channel D equals O1, e1 / w1 the same for O2; the
            // larger one plus 2550 goes past both. For backing (0, 60000, 0) and pixel (30000,
            // 20000, 30000), both w are about 1.2 and L about 52530, giving roughly (27026, 23965,
            // 27026), with green just under the others.
            float const L = std::max(e0 / w0, e1 / w1) + 2550.0f;
            q.r = corvClamp16(u[0] * L + b[0]);
            q.g = corvClamp16(u[1] * L + b[1]);
            q.b = corvClamp16(u[2] * L + b[2]);
        }
        dst[i].r = q.r;
        dst[i].g = q.g;
        dst[i].b = q.b;
    }
}

}  // namespace fxx::corvale
