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

// Edge rules of the two engines: the CPU reflects without repeating the edge pixel, the device's
// mirrored addressing repeats it. -1: nothing read.
inline long fold(long v, long n, int mode, bool deviceReflect) {
    if (v >= 0 && v < n) return v;
    switch (mode) {
    case 1: return ((v % n) + n) % n;
    case 2: {
        long const period = deviceReflect ? 2 * n : 2 * n - 2;
        if (period <= 0) return 0;
        long const t = ((v % period) + period) % period;
        return t < n ? t : (deviceReflect ? 2 * n - 1 - t : period - t);
    }
    case 3: return v < 0 ? 0 : n - 1;
    default: return -1;
    }
}

// The shake of a W x H picture over the frame in n steps, each point taken to a pixel by `toPixel`
// (the CPU rounds half away from zero, the device truncates down). `ambiguous` is set where a
// point lies within 1e-3 of the boundary between two pixels, where float arithmetic may pick
// either; those channels are not compared.
template <class ToPixel>
std::vector<double> shaken(Image const& src, ShakeSettings const& k, double s, int W, int H, int n, int mode, bool deviceReflect,
                           ToPixel toPixel, std::vector<char>& ambiguous) {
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
                    for (double v : {sx, sy}) {
                        double const edge = toPixel(0.5) == 0 ? std::fabs(v - std::floor(v)) : std::fabs(v - std::floor(v) - 0.5);
                        if (edge < 1e-3 || edge > 1 - 1e-3) ambiguous[at] = 1;
                    }
                    long const px = fold(toPixel(sx), W, mode, deviceReflect), py = fold(toPixel(sy), H, mode, deviceReflect);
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

}  // namespace fxx::glitch_reference
