#include "imaging/Noise.h"

#include <cmath>

#include "imaging/PerlinNoise.h"

namespace fxx {

namespace {

// A floored coordinate as an int; values past the int range (and NaN) are held inside it rather
// than converted out of range. Only the low eight bits are used. Comparisons rather than
// fmin/fmax, which the compiler leaves as library calls: NaN goes to the low end as fmax sends it.
inline int noiseCell(float f) { return int(f >= -2147483648.0f ? (f < 2147483520.0f ? f : 2147483520.0f) : -2147483648.0f); }

inline float noiseFade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float noiseCorner(int hash, float x, float y) {
    float const* g = Noise::G[hash & 15];
    return g[0] * x + g[1] * y;
}

}  // namespace

// The same permutation the three-dimensional reference noise uses.
std::array<std::uint8_t, 512> const Noise::P = [] {
    std::array<std::uint8_t, 512> p{};
    int const* reference = PerlinNoise::permutation();
    for (int i = 0; i < 512; ++i) p[std::size_t(i)] = std::uint8_t(reference[i]);
    return p;
}();

float const Noise::G[16][4] = {
    {1, 1, 0, 0}, {-1, 1, 0, 0}, {1, -1, 0, 0}, {-1, -1, 0, 0}, {1, 0, 1, 0}, {-1, 0, 1, 0}, {1, 0, -1, 0}, {-1, 0, -1, 0},
    {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 1, -1, 0}, {0, -1, -1, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0}, {0, -1, 1, 0}, {0, -1, -1, 0},
};

float Noise::gradientNoise2D(Point2D const& p) {
    float const x0 = std::floor(p.x), y0 = std::floor(p.y);
    float const fx = p.x - x0, fy = p.y - y0;
    int const i = noiseCell(x0) & 255, j = noiseCell(y0) & 255;
    std::uint8_t const* P = Noise::P.data();
    int const h00 = P[i + P[j]], h10 = P[i + 1 + P[j]];
    int const h01 = P[i + P[j + 1]], h11 = P[i + 1 + P[j + 1]];
    float const n00 = noiseCorner(h00, fx, fy), n10 = noiseCorner(h10, fx - 1.0f, fy);
    float const n01 = noiseCorner(h01, fx, fy - 1.0f), n11 = noiseCorner(h11, fx - 1.0f, fy - 1.0f);
    float const u = noiseFade(fx), v = noiseFade(fy);
    float const a = n00 + u * (n10 - n00);
    float const b = n01 + u * (n11 - n01);
    return (a + v * (b - a)) * 1.4285715f;
}

float Noise::gradientNoise3D(float x, float y, float z) {
    float const x0 = std::floor(x), y0 = std::floor(y), z0 = std::floor(z);
    float const fx = x - x0, fy = y - y0, fz = z - z0;
    int const X = noiseCell(x0) & 255, Y = noiseCell(y0) & 255, Z = noiseCell(z0) & 255;
    std::uint8_t const* P = Noise::P.data();
    auto corner3 = [&](int i, int j, int k) {
        float const* g = Noise::G[P[X + i + P[Y + j + P[Z + k]]] & 15];
        return g[0] * (fx - float(i)) + g[1] * (fy - float(j)) + g[2] * (fz - float(k));
    };
    float const u = noiseFade(fx), v = noiseFade(fy), w = noiseFade(fz);
    auto plane = [&](int k) {
        float const a = corner3(0, 0, k) + u * (corner3(1, 0, k) - corner3(0, 0, k));
        float const b = corner3(0, 1, k) + u * (corner3(1, 1, k) - corner3(0, 1, k));
        return a + v * (b - a);
    };
    float const n0 = plane(0), n1 = plane(1);
    return (n0 + w * (n1 - n0)) * 1.4285715f;
}

}  // namespace fxx
