#pragma once
// Slow references of the Video Glitch stages, written from their definitions in double precision
// (the random draws are fxx's Philox, itself checked against Random123 in imaging/tests), shared
// by the CPU and the OpenCL tests.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/Image.h"
#include "imaging/Philox.h"
#include "tests/support/LayerTests.h"

namespace fxx::glitch_reference {

// The 64-bit counter of a draw: frame, seed byte, purpose tag, global seed, index.
inline std::uint64_t counter(int frame, std::uint32_t seedByte, std::uint32_t tag, std::uint32_t index, std::uint32_t globalSeed = 0) {
    return (std::uint64_t(std::uint32_t(frame) & 0xFFFFu) << 48) | (std::uint64_t(seedByte & 0xFFu) << 40) |
           (std::uint64_t(tag & 0xFFu) << 32) | (std::uint64_t(globalSeed & 0xFFu) << 24) | (index & 0xFFFFFFu);
}

// ---- shake ----

struct ShakeSettings {
    double amount = 0, x = 0, y = 0, split = 0, skew = 0, rotate = 0;  // fractions (percent x 0.01)
    int start = 0;                                                    // the event's start frame
    std::uint32_t seedByte = 0;  // intensitySeed + shake.intensitySeed
};

struct Jolt {
    double skew, rotate, dx, dy;
};

// The four jolts (red, green, blue, common) at envelope s on a W x H frame at full scale.
inline std::array<Jolt, 4> jolts(ShakeSettings const& k, double s, int W, int H) {
    (void)W;
    auto R = [&](std::uint32_t i) { return double(PhiloxRandFloatBipolar(counter(k.start, k.seedByte, 0xd, i))); };
    double const A = H * k.amount * 0.5 * s, ax = s * k.x * A, ay = s * k.y * A;
    double const rotMax = k.rotate * 2 * M_PI * 0.125 * s, skewMax = k.skew * 2 * M_PI * 0.125 * s;
    std::array<Jolt, 4> j{};
    for (std::uint32_t c = 0; c < 3; ++c)
        j[c] = Jolt{R(0x80 + c) * s * skewMax, R(0x60 + c) * s * rotMax, R(0x30 + c) * ax, R(0x40 + c) * ay};
    j[3] = Jolt{R(0x70) * s * skewMax, R(0x50) * s * rotMax, R(0x10) * ax, R(0x20) * ay};
    return j;
}

// The source point of channel c (0..3) for destination (x, y) at the fraction t: q = p - c + o,
// turned by theta, sheared by tan(phi), + c.
inline void sourcePoint(std::array<Jolt, 4> const& j, double split, int W, int H, double t, int c, double x, double y,
                        double& sx, double& sy) {
    Jolt const& m = j[3];
    double phi, theta, ox, oy;
    if (c < 3) {
        Jolt const& e = j[std::size_t(c)];
        phi = ((e.skew - m.skew) * split + m.skew) * t;
        theta = -((e.rotate - m.rotate) * split + m.rotate) * t;
        ox = ((e.dx - m.dx) * split + m.dx) * t;
        oy = ((e.dy - m.dy) * split + m.dy) * t;
    } else {
        double const h = (1 - split) * t;
        phi = m.skew * h, theta = -m.rotate * h, ox = m.dx * h, oy = m.dy * h;
    }
    double const cx = W * 0.5, cy = H * 0.5;
    double const qx = x - cx + ox, qy = y - cy + oy;
    double const rx = qx * std::cos(theta) - qy * std::sin(theta), ry = qx * std::sin(theta) + qy * std::cos(theta);
    sx = rx + ry * std::tan(phi) + cx;
    sy = ry + cy;
}

// A coordinate of [0, n) by the edge rule: 0 zero (-1: nothing read), 1 tile, 2 reflect without
// repeating the edge pixel, 3 clamp.
inline long fold(long v, long n, int mode) {
    if (v >= 0 && v < n) return v;
    switch (mode) {
    case 1: return ((v % n) + n) % n;
    case 2: {
        long const period = 2 * n - 2;
        if (period <= 0) return 0;
        long const t = ((v % period) + period) % period;
        return t < n ? t : period - t;
    }
    case 3: return v < 0 ? 0 : n - 1;
    default: return -1;
    }
}

// The shake of a W x H picture over the frame in n steps, each point taken to its nearest pixel
// (half away from zero). `ambiguous` is set where a point lies within 1e-3 of the boundary between
// two pixels, where float arithmetic may pick either; those channels are not compared.
inline std::vector<double> shaken(Image const& src, ShakeSettings const& k, double s, int W, int H, int n, int mode,
                                  std::vector<char>& ambiguous) {
    std::array<Jolt, 4> const j = jolts(k, s, W, H);
    std::vector<double> out(std::size_t(W) * std::size_t(H) * 4, 0.0);
    ambiguous.assign(out.size(), 0);
    for (int step = 0; step < n; ++step) {
        double const t = double(step + 1) / n;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c) {
                    double sx, sy;
                    sourcePoint(j, k.split, W, H, t, c, x, y, sx, sy);
                    std::size_t const at = (std::size_t(y) * std::size_t(W) + std::size_t(x)) * 4 + std::size_t(c);
                    for (double v : {sx, sy})
                        if (std::fabs(v - std::floor(v) - 0.5) < 1e-3) ambiguous[at] = 1;
                    long const px = fold(std::lround(sx), W, mode), py = fold(std::lround(sy), H, mode);
                    double v = 0.0;
                    if (px >= 0 && py >= 0) {
                        Pixel const q = test::pixelAt(src, int(px), int(py));
                        v = (&q.r)[c];
                    }
                    out[at] += v / n;
                }
    }
    return out;
}

// ---- block damage ----

// Byte (x, y) of mosquito pattern p, from its formula.
inline int mosquito(int p, int x, int y) {
    int const k = p % 32, u = k % 7, v = k / 7;
    double const a = u ? M_PI * x * std::pow(2.0, u - 1) / 256 : 0.0, b = v ? M_PI * y * std::pow(2.0, v - 1) / 256 : 0.0;
    double const ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    double const w = p < 32 ? ca * ca * cb * cb + sa * sa * sb * sb : sa * sa * cb * cb + ca * ca * sb * sb;
    return int(std::floor(128 * std::sqrt(w) + 0.5));
}

struct BlockSettings {
    int blockSize = 64;
    double runLength = 0.75, saturation = 2, patternAmount = 0.4, patternComplexity = 0.2, patternOpacity = 0.3,
           patternOpacityRandomness = 0.25, colorRandomness = 0.16;  // fractions
    int start = 0;               // the event's start frame
    std::uint32_t seed = 0;      // blockDamage.seed
    std::uint32_t globalSeed = 0;
};

struct Layer {
    std::vector<double> rgba;  // over the render-resolution frame
    std::vector<char> drawn;
    long blocks = 0;           // the grid's block count
};

// The damage layer of a (render-resolution) W x H source at envelope s with downsample factors
// (dx, dy): the damage map walked block by block, then every level's sub-blocks painted in order.
inline Layer blockLayer(Image const& src, BlockSettings const& b, double s, int W, int H, int dx = 1, int dy = 1) {
    Layer out;
    out.rgba.assign(std::size_t(W) * std::size_t(H) * 4, 0.0);
    out.drawn.assign(std::size_t(W) * std::size_t(H), 0);
    long const cols = (long(W) * dx + b.blockSize - 1) / b.blockSize, rows = (long(H) * dy + b.blockSize - 1) / b.blockSize;
    long const N = cols * rows;
    out.blocks = N;
    auto U = [&](std::uint32_t tag, long i) {
        return double(PhiloxRandFloat(counter(b.start, b.seed, tag, std::uint32_t(i), b.globalSeed)));
    };
    double const x = s * N;
    if (s < 0.0001 || x < 0.5) return out;
    double const L = std::max(1.0, b.runLength * x * 0.25);
    if (x / L < 1) return out;
    std::vector<bool> damaged(std::size_t(N), false);
    long const f = PhiloxRandInt(counter(b.start, b.seed, 4, 0, b.globalSeed), 0, int(N - 1));
    damaged[std::size_t(f)] = true;
    double const gap = std::max(1.0, (N - x) / (x / L));
    bool state = true;
    for (long k = 1; k < N; ++k) {
        long const i = (f + k) % N;
        if (U(2, i) < 1 / (state ? L : gap)) state = !state;
        damaged[std::size_t(i)] = state;
    }
    int levels = 0;
    for (int side = b.blockSize; side >= 4; side /= 2) ++levels;
    for (int l = 0; l < levels; ++l) {
        int const side = b.blockSize >> l;
        long const colsL = cols << l, nL = colsL * (rows << l);
        double const chance = l == 0 ? 1.0 : b.patternComplexity / std::pow(2.0, l - 1);
        for (long i = 0; i < nL; ++i) {
            long const xi = i % colsL, yi = i / colsL, parent = (yi >> l) * cols + (xi >> l);
            if (!damaged[std::size_t(parent)]) continue;
            long const j = i + nL;
            int pattern = 0;
            if (b.patternAmount > U(0x10, parent)) {
                int const drawn = int(PhiloxRand32Bits(std::uint32_t(j) + (b.globalSeed << 24)) % 64);
                if (l == 0 || chance > U(0x14, j)) pattern = drawn;
            }
            if (l > 0 && pattern == 0) continue;
            double const m = PhiloxRandFloatBipolar(counter(b.start, b.seed, 0x11, std::uint32_t(j), b.globalSeed)) *
                                 b.patternOpacityRandomness + b.patternOpacity;
            int const modulation = m < 0 ? 0 : int(std::round(std::min(1.0, m) * 128));
            double colour[3] = {0, 0, 0};
            if (U(0x13, j) <= b.colorRandomness) {
                std::array<float, 4> const c = PhiloxRandFloat_4(counter(b.start, b.seed, 0x12, std::uint32_t(j), b.globalSeed));
                for (int c3 = 0; c3 < 3; ++c3) colour[c3] = c[std::size_t(c3)];
            }
            // Every full-resolution pixel of the sub-block that lies on the reduced grid.
            for (long Y = yi * side; Y < (yi + 1) * side; ++Y)
                for (long X = xi * side; X < (xi + 1) * side; ++X) {
                    if (X % dx || Y % dy) continue;
                    long const px = X / dx, py = Y / dy;
                    if (px >= W || py >= H) continue;
                    Pixel const q = test::pixelAt(src, int(px), int(py));
                    double c[4] = {q.r, q.g, q.b, q.a};
                    if (modulation > 0) {
                        int const v = mosquito(pattern, int((X - xi * side) * (256 / side)), int((Y - yi * side) * (256 / side)));
                        double const k = double(((128 - v) * modulation) / 128) / 128;
                        for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] * (1 - k) + colour[ch] * k;
                    }
                    if (b.saturation != 1) {
                        double const mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
                        if (mx > 0.00001 && (mx - mn) / mx > 0.00001) {
                            double const sat = (mx - mn) / mx, newSat = std::min(sat * b.saturation, 1.0);
                            double const newMin = mx - mx * newSat;
                            for (int ch = 0; ch < 3; ++ch)
                                if (c[ch] != mx) c[ch] = c[ch] == mn ? newMin : mx * ((c[ch] - mn) / (mx - mn)) - ((c[ch] - mn) / (mx - mn) - 1) * newMin;
                        }
                    }
                    std::size_t const at = std::size_t(py) * std::size_t(W) + std::size_t(px);
                    for (int ch = 0; ch < 4; ++ch) out.rgba[at * 4 + std::size_t(ch)] = c[ch];
                    out.drawn[at] = 1;
                }
        }
    }
    return out;
}

}  // namespace fxx::glitch_reference
