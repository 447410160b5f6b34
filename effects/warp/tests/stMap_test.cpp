// ST Map on the CPU, and through OpenCL in the program of the same tests (stMap_ocl_test.cpp): an
// identity map gives the Target Layer back; the remap equals OpenCV's remap (INTER_LINEAR) per
// edge mode, "Bicubic" its rule written out; the map's alpha scales the result; a crop of the
// right half stretches it across the frame; tiles equal the whole frame.
#include <gtest/gtest.h>

#include "effects/warp/tests/StMapCases.h"

namespace fxx::stMap_test {
namespace {

using sttest::kFrame;
using sttest::kWhole;

TEST(STMap, AnIdentityMapGivesTheTargetLayerBack) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const layer = test::picture(kFrame, 21);
    test::Result const out = sttest::render(*cpu, sttest::identity(), layer, 0, 0, kWhole);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_LT(test::maxDifference(*out.image, *layer, kWhole), 1e-5);
}

// Columns 48 .. 95 of the layer across the frame: output column x reads layer column 48 + x / 2.
TEST(STMap, ACropOfTheRightHalfStretchesIt) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const layer = test::picture(kFrame, 22);
    test::Result const out = sttest::render(*cpu, sttest::identity(), layer, 1, 0, kWhole, {{"crop.left", Value(50.0f)}});
    ASSERT_TRUE(out.ok && out.image);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const sx = 48 + x * 0.5;
            int const i = int(sx);
            double const f = sx - i;
            warptest::Px const a = warptest::pixelAt(*layer, Box(48, 0, 96, 64), i, y, 1), b = warptest::pixelAt(*layer, Box(48, 0, 96, 64), i + 1, y, 1);
            float const* o = reinterpret_cast<float const*>(out.image->pixel(x, y));
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(o[k] - ((1 - f) * a[k] + f * b[k])));
        }
    EXPECT_LT(worst, 1e-5);
}

TEST(STMap, RemapsAsOpenCvAndTheBicubicRule) { sttest::remapsAsTheReferences(*test::cpuEngine()); }

}  // namespace
}  // namespace fxx::stMap_test
