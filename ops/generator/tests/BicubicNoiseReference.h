#pragma once
// An independent reference for "bicubicNoise": Philox4x32-10 written from its definition (checked
// against the published known-answer vector of the zero counter and key), the key of a seed and
// frame, the noise of a box, and a naive Catmull-Rom enlargement.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Geometry.h"

namespace fxx::test::bicubic {

struct Words {
    std::uint32_t w[4];
};

inline Words philox(std::uint32_t const counter[4], std::uint32_t const key[2]) {
    std::uint32_t c[4] = {counter[0], counter[1], counter[2], counter[3]};
    std::uint32_t k[2] = {key[0], key[1]};
    for (int round = 0; round < 10; ++round) {
        std::uint64_t const a = std::uint64_t(0xD2511F53u) * c[0], b = std::uint64_t(0xCD9E8D57u) * c[2];
        std::uint32_t const n[4] = {std::uint32_t(b >> 32) ^ c[1] ^ k[0], std::uint32_t(b), std::uint32_t(a >> 32) ^ c[3] ^ k[1],
                                    std::uint32_t(a)};
        for (int i = 0; i < 4; ++i) c[i] = n[i];
        k[0] += 0x9E3779B9u;
        k[1] += 0xBB67AE85u;
    }
    return Words{{c[0], c[1], c[2], c[3]}};
}

// The first word of the block a 32-bit seed selects, in [0, 1) (the host's scale, just below 2^-32).
inline double unitOf(std::uint32_t s) {
    std::uint32_t const counter[4] = {s, s + 0x10000000u, s + 0x20000000u, s + 0x30000000u};
    std::uint32_t const key[2] = {s + 0xDEADBEEFu, s + 0x12345678u};
    return double(philox(counter, key).w[0]) / 4294967296.0;
}

inline std::uint32_t key(std::uint32_t seed, double frame) {
    auto shift = [](std::uint32_t a) {
        a ^= a << 13;
        return a ^ (a >> 17);
    };
    double const half = 2 * frame;
    std::uint32_t const t = std::uint32_t(std::int64_t(half < 0 ? -std::floor(-half + 0.5) : std::floor(half + 0.5)));
    std::uint32_t const m = shift(seed ^ 0xE4A01EF5u) ^ shift(t);
    return m ^ (m << 5);
}

// The noise of pixel (x, y) of a box with the given key: anchored at the box's integer centre.
inline double noiseAt(std::uint32_t k, Box const& box, int x, int y) {
    int const cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
    return unitOf(k + std::uint32_t(x - cx) + 16384u * std::uint32_t(y - cy));
}

// Catmull-Rom: the cubic convolution kernel with a = -0.5 at distance d.
inline double catmullRom(double d) {
    d = std::fabs(d);
    if (d < 1) return 1.5 * d * d * d - 2.5 * d * d + 1;
    if (d < 2) return -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2;
    return 0;
}

// The grid `grid` (row-major over `box`) read at (u, v), pixel i at position i, taps clamped.
inline double bicubicAt(std::vector<double> const& grid, Box const& box, double u, double v) {
    int const i = int(std::floor(u)), j = int(std::floor(v));
    double sum = 0;
    for (int b = j - 1; b <= j + 2; ++b)
        for (int a = i - 1; a <= i + 2; ++a) {
            int const ca = std::clamp(a, box.x0, box.x1 - 1), cb = std::clamp(b, box.y0, box.y1 - 1);
            sum += catmullRom(u - a) * catmullRom(v - b) * grid[std::size_t((cb - box.y0) * box.width() + (ca - box.x0))];
        }
    return sum;
}

}  // namespace fxx::test::bicubic
