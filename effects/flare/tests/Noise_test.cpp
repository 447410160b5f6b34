// The 2-D gradient noise against a reference written from its definition in double precision (the
// published permutation, the sixteen gradients, the quintic fade), its documented values and its
// lattice zeros.
#include "imaging/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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

}  // namespace
}  // namespace fxx::Noise_test
