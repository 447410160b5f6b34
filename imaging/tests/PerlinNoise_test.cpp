// Improved Perlin noise against the reference algorithm evaluated in double precision here, and
// the published reference values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "imaging/PerlinNoise.h"

namespace fxx::PerlinNoise_test {
namespace {

// The reference algorithm in double over the process table.
double referenceNoise(double x, double y, double z) {
    // The table is 512 entries long, so the sums below need no wrapping: p[X] + Y is at most 255 +
    // 255, and the + 1 reaches 511 at most.
    int const* p = PerlinNoise::permutation();
    auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    auto lerp = [](double t, double a, double b) { return a + t * (b - a); };
    // The low four bits of the hash pick two of the three offsets and their signs. Hash 14 takes u
    // = y and v = x; bit 0 is clear and bit 1 set, which gives y - x.
    auto grad = [](int hash, double x, double y, double z) {
        int h = hash & 15;
        double u = h < 8 ? x : y, v = h < 4 ? y : h == 12 || h == 14 ? x : z;
        return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
    };
    // The floor comes before the mask so that negative coordinates land in the right cell: -0.5
    // floors to -1, and -1 & 255 is 255, where plain truncation would give cell 0. The cells must
    // be taken before the coordinates are reduced to fractions.
    int X = int(std::floor(x)) & 255, Y = int(std::floor(y)) & 255, Z = int(std::floor(z)) & 255;
    x -= std::floor(x);
    y -= std::floor(y);
    z -= std::floor(z);
    double u = fade(x), v = fade(y), w = fade(z);
    int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z, B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return lerp(w,
                lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
                     lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
                lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
                     lerp(u, grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

TEST(PerlinNoise, TableIsTheReferencePermutationTwice) {
    int const* p = PerlinNoise::permutation();
    std::vector<int> sorted(p, p + 256);
    std::sort(sorted.begin(), sorted.end());
    // Equality with 0 to 255 after sorting proves that each value occurs exactly once.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i + 256], p[i]);
    EXPECT_EQ(p[0], 151);
    EXPECT_EQ(p[1], 160);
    EXPECT_EQ(p[255], 180);
}

TEST(PerlinNoise, PublishedReferenceValues) {
    PerlinNoise n;
    EXPECT_NEAR(n.noise(3.14f, 42.0f, 7.0f), 0.136920, 2e-6);
    // At a cell's centre every fade is 0.5 and every corner's gradient is -1, 0 or 1, so the sum
    // is exact in float and can be compared without a tolerance.
    EXPECT_EQ(n.noise(0.5f, 0.5f, 0.5f), -0.25f);
}

TEST(PerlinNoise, MatchesTheDoubleReferenceEverywhere) {
    PerlinNoise n;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-600.0f, 600.0f);
    for (int i = 0; i < 20000; ++i) {
        float x = d(rng), y = d(rng), z = d(rng) * 0.01f;
        ASSERT_NEAR(n.noise(x, y, z), referenceNoise(x, y, z), 2e-5) << x << " " << y << " " << z;
    }
}

TEST(PerlinNoise, LatticeZerosPeriodAndNegativeCells) {
    PerlinNoise n;
    // At lattice points the fractions and fades are zero, which leaves one corner's gradient of a
    // zero offset. The y steps run past 256 in both directions.
    for (int x = -3; x <= 3; ++x)
        for (int y = -300; y <= 300; y += 97) EXPECT_EQ(n.noise(float(x), float(y), 5.0f), 0.0f);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> d(0.0f, 100.0f);
    for (int i = 0; i < 200; ++i) {
        float x = d(rng), y = d(rng), z = d(rng);
        // Adding 256 rounds x to a float spacing of 2^-15, so the sampled point itself moves
        // slightly and exact equality cannot be asked.
        EXPECT_NEAR(n.noise(x + 256.0f, y, z), n.noise(x, y, z), 5e-5);
        EXPECT_NEAR(n.noise(x, y - 256.0f, z), n.noise(x, y, z), 5e-5);
    }
    // -0.5 lies in cell 255 at fraction 0.5: the same as 255.5.
    EXPECT_EQ(n.noise(-0.5f, 0.25f, 0.75f), n.noise(255.5f, 0.25f, 0.75f));
    EXPECT_NEAR(n.noise(-0.5f, 0.0f, 0.0f), referenceNoise(-0.5, 0, 0), 1e-6);
}

TEST(PerlinNoise, CoordinatesPastTheIntRangeGiveFiniteValues) {
    PerlinNoise n;
    // Only an infinite result fails here; a NaN passes, which leaves room for the NaN input.
    for (float v : {3e9f, -3e9f, 1e30f, -1e30f, std::nanf("")}) EXPECT_FALSE(std::isinf(n.noise(v, 0.5f, 0.5f)));
}

TEST(PerlinNoise, ManyThreadsSampleOneField) {
    // Sized before the threads start, so each one writes its own 1000 elements without a lock or a
    // reallocation.
    std::vector<float> got(8 * 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&got, t] {
            PerlinNoise n;
            for (int i = 0; i < 1000; ++i) got[t * 1000 + i] = n.noise(i * 0.37f, t * 0.5f, 1.25f);
        });
    for (auto& th : threads) th.join();
    PerlinNoise n;
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[t * 1000 + i], n.noise(i * 0.37f, t * 0.5f, 1.25f));
}

}  // namespace
}  // namespace fxx::PerlinNoise_test
