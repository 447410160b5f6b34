// The 2-D gradient noise against a reference written from its definition in double precision (the
// published permutation, the sixteen gradients, the quintic fade), its documented values and its
// lattice zeros.
#include "imaging/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "imaging/PerlinNoise.h"

namespace fxx::Noise_test {
namespace {

// Gradients by hash & 15, first two components.
constexpr double kGradient[16][2] = {{1, 1},  {-1, 1}, {1, -1}, {-1, -1}, {1, 0},  {-1, 0}, {1, 0},  {-1, 0},
                                     {0, 1},  {0, -1}, {0, 1},  {0, -1},  {1, 1},  {-1, 1}, {0, -1}, {0, -1}};

double reference(double x, double y) {
    int const* p = PerlinNoise::permutation();
    auto perm = [p](long i) { return p[((i % 256) + 256) % 256]; };
    double const x0 = std::floor(x), y0 = std::floor(y);
    long const i = long(x0), j = long(y0);
    double const fx = x - x0, fy = y - y0;
    auto corner = [&](long a, long b, double dx, double dy) {
        int const h = perm(a + perm(b)) & 15;
        return kGradient[h][0] * dx + kGradient[h][1] * dy;
    };
    auto fade = [](double t) { return t * t * t * (t * (6 * t - 15) + 10); };
    double const a = corner(i, j, fx, fy), b = corner(i + 1, j, fx - 1, fy);
    double const c = corner(i, j + 1, fx, fy - 1), d = corner(i + 1, j + 1, fx - 1, fy - 1);
    double const u = fade(fx), v = fade(fy);
    double const top = a + u * (b - a), bottom = c + u * (d - c);
    return (top + v * (bottom - top)) / 0.7;
}

TEST(GradientNoise, DocumentedValues) {
    EXPECT_NEAR(Noise::gradientNoise2D({0.5f, 0.5f}), -0.5357143f, 1e-6);
    EXPECT_NEAR(Noise::gradientNoise2D({1.5f, 0.5f}), 0.17857143f, 1e-6);
}

TEST(GradientNoise, ZeroOnEveryLatticePoint) {
    for (int y = -300; y <= 300; y += 7)
        for (int x = -300; x <= 300; x += 11) EXPECT_EQ(Noise::gradientNoise2D({float(x), float(y)}), 0.0f) << x << "," << y;
}

TEST(GradientNoise, MatchesTheReferenceEverywhere) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(-600.0f, 600.0f);
    for (int i = 0; i < 20000; ++i) {
        float const x = coordinate(rng), y = coordinate(rng);
        ASSERT_NEAR(Noise::gradientNoise2D({x, y}), reference(x, y), 2e-5) << x << "," << y;
    }
}

TEST(GradientNoise, PeriodicWith256AndFiniteFarAway) {
    EXPECT_NEAR(Noise::gradientNoise2D({3.3f, 7.7f}), Noise::gradientNoise2D({3.3f + 256.0f, 7.7f - 512.0f}), 1e-4);
    for (float far : {1e12f, -1e12f, 3e38f}) EXPECT_TRUE(std::isfinite(Noise::gradientNoise2D({far, 0.25f})));
}

// The eight-point form against the one-point form, float for float: random points near the origin
// and far out, lattice points and half-points of both signs, points past the int range, the
// infinities and NaN (where any NaN matches any NaN: which NaN a sum keeps is the compiler's choice).
TEST(GradientNoise, EightPointsAtOnceAreTheOnePointNoiseToTheBit) {
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> edges = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 255.0f, 256.0f, -256.0f, 511.999f, -1e-30f,
                                1e-30f, 0.99999994f, -0.99999994f, 16777215.0f, -16777217.0f, 2147483520.0f,
                                2147483648.0f, -2147483648.0f, -2147483904.0f, 1e12f, -1e12f, 3e38f, -3e38f, inf, -inf, nan};
    for (int k = -700; k <= 700; k += 37) edges.push_back(float(k)), edges.push_back(float(k) + 0.25f);
    std::vector<float> xs, ys;
    for (float x : edges)
        for (float y : edges) xs.push_back(x), ys.push_back(y);
    std::mt19937 rng(66);
    std::uniform_real_distribution<float> near(-600.0f, 600.0f), exponent(-20.0f, 40.0f);
    for (int i = 0; i < 40000; ++i) {
        xs.push_back(near(rng)), ys.push_back(near(rng));
        float const sx = (rng() & 1) ? 1.0f : -1.0f, sy = (rng() & 1) ? 1.0f : -1.0f;
        xs.push_back(sx * std::pow(2.0f, exponent(rng))), ys.push_back(sy * std::pow(2.0f, exponent(rng)));
    }
    // Runs of eight neighbours along a row, as an image's rows give them: mostly within one cell
    // (the lanes then share the cell's hashes), some across a cell's edge.
    while (xs.size() % 8) xs.push_back(0.3f), ys.push_back(0.7f);
    std::uniform_real_distribution<float> step(0.001f, 0.2f);
    for (int i = 0; i < 4000; ++i) {
        float const x = near(rng), y = near(rng), dx = step(rng);
        for (int l = 0; l < 8; ++l) xs.push_back(x + float(l) * dx), ys.push_back(y);
    }
    auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    for (std::size_t at = 0; at < xs.size(); at += 8) {
        float out[8];
        Noise::gradientNoise2D8(&xs[at], &ys[at], out);
        for (std::size_t l = 0; l < 8; ++l) {
            float const one = Noise::gradientNoise2D({xs[at + l], ys[at + l]});
            if (std::isnan(one)) {
                ASSERT_TRUE(std::isnan(out[l])) << xs[at + l] << "," << ys[at + l];
            } else {
                ASSERT_EQ(bits(out[l]), bits(one)) << xs[at + l] << "," << ys[at + l] << ": " << out[l] << " vs " << one;
            }
        }
    }
}

}  // namespace
}  // namespace fxx::Noise_test
