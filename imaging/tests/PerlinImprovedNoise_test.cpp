// Seeded fractal noise: its tables rebuilt here from std::mt19937 by the shuffle rule, its noise
// against a double-precision evaluation of the lattice formula over those tables, its octave
// weighting and its renderer against direct per-pixel evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/PerlinImprovedNoise.h"
#include "tests/support/ImageFixture.h"

namespace fxx::PerlinImprovedNoise_test {
namespace {

using Vec3 = PerlinImprovedNoise::Vec3;

// The twelve edge directions of a cube, with entries 0, 1, 9 and 11 repeated to fill sixteen
// places so that i & 15 can select one.
Vec3 const kBase[16] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},  {1, 0, -1}, {-1, 0, -1},
                        {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {-1, 1, 0}, {0, -1, 1}, {0, -1, -1}};

TEST(PerlinImprovedNoise, TablesAreShuffledByTheSeededTwister) {
    for (std::uint32_t seed : {0u, 1u, 77u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed ? 2u * seed + 1u : 0xFDD63103u);
        std::vector<int> permute(256);
        std::vector<Vec3> vectors(256);
        for (int i = 0; i < 256; ++i) permute[i] = i, vectors[i] = kBase[i & 15];
        // A shuffle from the top down that takes two draws per step, the permutation's first and
        // the vectors' second. Swapping the two statements, or shuffling one table after the
        // other, would hand each table different draws.
        for (int i = 256; i >= 2; --i) {
            // The quotient reaches 1.0 for the largest draw, which at i = 256 would give index
            // 256; the min keeps it at 255.
            std::swap(permute[i - 1], permute[std::min(i - 1, int(rng() / 4294967295.0 * i))]);
            std::swap(vectors[i - 1], vectors[std::min(i - 1, int(rng() / 4294967295.0 * i))]);
        }
        PerlinImprovedNoise noise(seed);
        auto p = noise.getPermuteArray();
        auto v = noise.getRandVec();
        // Both tables hold their 256 entries twice, so a sum of two indices, at most 255 + 255 =
        // 510, can be looked up without masking.
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(p[i], permute[i & 255]) << i;
            ASSERT_EQ(v[i], vectors[i & 255]) << i;
        }
    }
    EXPECT_EQ(PerlinImprovedNoise(9).getPermuteArray(), PerlinImprovedNoise(9u + 0x80000000u).getPermuteArray());
    EXPECT_NE(PerlinImprovedNoise(9).getPermuteArray(), PerlinImprovedNoise(10).getPermuteArray());
}

// The lattice formula in double over the noise's own tables.
double referenceNoise(PerlinImprovedNoise const& n, double x, double y, double z) {
    auto p = n.getPermuteArray();
    auto g = n.getRandVec();
    auto idx = [](double t, int& lo, int& hi, double& r0) {
        double f = std::floor(t);
        // The offset is part of the formula: 100000 mod 256 is 160, so lattice cell 0 reads table
        // entry 160. For t = -0.25 the floor is -1, c is 99999, lo is 159, hi is 160 and r0 is
        // 0.75.
        long long c = (long long)f + 100000;
        lo = int(((c % 256) + 256) % 256);
        hi = (lo + 1) & 255;
        r0 = t - f;
    };
    int lx, hx, ly, hy, lz, hz;
    double rx, ry, rz;
    idx(x, lx, hx, rx);
    idx(y, ly, hy, ry);
    idx(z, lz, hz, rz);
    // The quintic runs from 0 to 1 with zero first and second derivatives at both ends, so
    // neighbouring cells join smoothly.
    auto fade = [](double t) { return t * t * t * (10 + t * (-15 + 6 * t)); };
    auto lerp = [](double a, double b, double s) { return a + s * (b - a); };
    auto dot = [](double a, double b, double c, Vec3 q) { return a * q.x + b * q.y + c * q.z; };
    // The corner hash is chained: x picks a permutation entry, y is added and looked up again, and
    // z is added last to index the gradients.
    int b0 = p[lx], b1 = p[hx];
    int b00 = p[b0 + ly], b10 = p[b1 + ly], b01 = p[b0 + hy], b11 = p[b1 + hy];
    // Blends the four corners of one z layer, first along x and then along y. rzz is the distance
    // from that layer, hence rz for the lower and rz - 1 for the upper.
    auto plane = [&](int zi, double rzz) {
        double a = lerp(dot(rx, ry, rzz, g[b00 + zi]), dot(rx - 1, ry, rzz, g[b10 + zi]), fade(rx));
        double b = lerp(dot(rx, ry - 1, rzz, g[b01 + zi]), dot(rx - 1, ry - 1, rzz, g[b11 + zi]), fade(rx));
        return lerp(a, b, fade(ry));
    };
    return lerp(plane(lz, rz), plane(hz, rz - 1), fade(rz));
}

TEST(PerlinImprovedNoise, NoiseMatchesTheLatticeFormula) {
    PerlinImprovedNoise n(31);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-500.0f, 500.0f);
    // The reference gets the same float coordinates, so the tolerance covers only the rounding
    // inside Noise3d.
    for (int i = 0; i < 20000; ++i) {
        float x = d(rng), y = d(rng), z = d(rng) * 0.1f;
        ASSERT_NEAR(n.Noise3d(x, y, z), referenceNoise(n, x, y, z), 3e-5) << x << " " << y << " " << z;
    }
    // On a lattice point the offsets to the corner are all zero and the fades give the other
    // corners no weight, so the noise is exactly 0 whatever the gradients.
    for (int x = -2; x <= 2; ++x) EXPECT_EQ(n.Noise3d(float(x), 17.0f, -4.0f), 0.0f);
}

TEST(PerlinImprovedNoise, FractalCountsAndWeightsOctaves) {
    PerlinImprovedNoise n(4);
    Point4D const p{3.3f, -1.7f, 0.4f, 99.0f};
    float const ox = 31.3819f, oy = 15.8913f, oz = 65.5837f;
    float const n1 = n.Noise3d(p.x + ox, p.y + oy, p.z + oz);
    // The second octave adds the offset once more before doubling: x = 3.3 is sampled at (3.3 + 2
    // * 31.3819) * 2 = 132.1276.
    float const n2 = n.Noise3d((p.x + ox + ox) * 2, (p.y + oy + oy) * 2, (p.z + oz + oz) * 2);
    EXPECT_FLOAT_EQ(n.Fractal(p, 1.0f, 0.8f, 2.0f), n1);
    EXPECT_FLOAT_EQ(n.Fractal(p, 1.00005f, 0.8f, 2.0f), n1);  // fraction below the threshold
    EXPECT_FLOAT_EQ(n.Fractal(p, 0.3f, 0.8f, 2.0f), n1);      // below 1 counts as 1
    // A partial octave is scaled by its fraction in both the sum and the divisor: 1.5 octaves
    // weigh the second by 0.5 * 0.8 = 0.4 and divide by 1.4.
    EXPECT_NEAR(n.Fractal(p, 1.5f, 0.8f, 2.0f), (n1 + 0.5f * 0.8f * n2) / (1.0f + 0.5f * 0.8f), 1e-6);
    EXPECT_NEAR(n.Fractal(p, 2.0f, 0.8f, 2.0f), (n1 + 0.8f * n2) / 1.8f, 1e-6);
    // An octave count that is NaN, or too large for an int such as 1e20, yields NaN.
    EXPECT_TRUE(std::isnan(n.Fractal(p, std::nanf(""), 0.8f, 2.0f)));
    EXPECT_TRUE(std::isnan(n.Fractal(p, 1e20f, 0.8f, 2.0f)));
}

TEST(PerlinImprovedNoise, RendererWritesTheFractalThroughTheTransform) {
    // A gentle map within a few cells, and a steep one across hundreds of cells on both sides of
    // zero (every lattice index, the tables' wrap); the steep one also without a turn, where a
    // row's points share their lattice row.
    Matrix gentle, steep, level;
    gentle[0] = 0.021f, gentle[4] = 0.004f, gentle[12] = 1.5f;
    gentle[1] = -0.003f, gentle[5] = 0.019f, gentle[13] = -2.25f;
    // Over the larger box the steep map takes p.x from about -385 at (-2, 27) to 235 at (39, -1),
    // well over 256 cells.
    steep[0] = 13.7f, steep[4] = -2.1f, steep[12] = -301.25f;
    steep[1] = 1.3f, steep[5] = 9.9f, steep[13] = 77.5f;
    level = steep;
    // Entry 1 is the share of x in p.y; with it at zero, p.y stays constant along a row.
    level[1] = 0.0f;
    Box const dod(-4, -3, 45, 30);
    for (auto const& [detail, m] : {std::pair{0.0f, gentle}, std::pair{0.5f, gentle}, std::pair{1.0f, gentle},
                                    std::pair{0.0f, steep}, std::pair{1.0f, steep},
                                    std::pair{0.0f, level}, std::pair{1.0f, level}}) {
        for (Box box : {Box(-2, -1, 40, 28), Box(0, 5, 33, 7)}) {  // the second has fewer rows than threads
            SCOPED_TRACE(testing::Message() << "detail " << detail << " rows " << box.height() << " steep " << (m[0] == steep[0])
                                            << " turned " << (m[1] != 0.0f));
            test::GuardedImage image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, dod));
            // The scaled noise stays far from 5, so this fill exposes writes outside the box but
            // inside the image; the guards cover the memory around it.
            for (int y = dod.y0; y < dod.y1; ++y)
                for (int x = dod.x0; x < dod.x1; ++x) test::setComponent<float>(*image, x, y, 0, 5.0f);
            PerlinImprovedNoiseRenderer(box, image.image, 12).render(m, detail, 0.75f, 0.5f, 0.25f);
            PerlinImprovedNoise n(12);
            for (int y = dod.y0; y < dod.y1; ++y)
                for (int x = dod.x0; x < dod.x1; ++x) {
                    float want = 5.0f;
                    if (box.contains(x, y)) {
                        Point4D p{x * m[0] + y * m[4] + m[12], x * m[1] + y * m[5] + m[13], 0.75f, 0};
                        // The comparison below is exact, so a faster path in the renderer must
                        // round just as Fractal does, followed by the gain 0.5 and then the bias
                        // 0.25.
                        want = n.Fractal(p, detail * 3 + 1, 0.8f, 2.0f) * 0.5f + 0.25f;
                    }
                    ASSERT_EQ(test::component<float>(*image, x, y, 0), want) << x << "," << y;
                }
            EXPECT_TRUE(image.guardsIntact());
        }
    }
    // detail 0 is one octave, detail 1 four.
    PerlinImprovedNoise n(12);
    Point4D p{1.25f, 2.5f, 0.75f, 0};
    EXPECT_EQ(n.Fractal(p, 0 * 3 + 1, 0.8f, 2.0f), n.Noise3d(p.x + 31.3819f, p.y + 15.8913f, p.z + 65.5837f));
}

// Format and box are fine and only the channel mask is wrong. Construction and render share one
// expression, so the test accepts the throw from either.
TEST(PerlinImprovedNoise, RendererRefusesOtherImages) {
    boost::intrusive_ptr<Image> rgba(new Image(4, 4, Image::kFormat_Float, Image::kChannelMask_RGBA));
    Box const box(0, 0, 4, 4);
    EXPECT_THROW(PerlinImprovedNoiseRenderer(box, rgba, 1).render(Matrix(), 0, 0, 1, 0), Exception);
}

}  // namespace
}  // namespace fxx::PerlinImprovedNoise_test
