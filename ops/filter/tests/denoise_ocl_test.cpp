// "denoise" on the OpenCL engine against the CPU: regions that start inside the input and reach
// beyond it, an 8-bit input (its planes are float on the device all the same).
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::denoise_ocl_test {
namespace {

TEST(DenoiseOnOpenCL, EqualsTheCpu) {
    auto cpu = test::cpuEngine();
    Size const frame{130, 90};
    test::ImagePtr const input = test::picture(frame, 4, Box(6, 3, 125, 88));
    for (double threshold : {10.0, 75.0})
        for (Box const& roi : {Box(6, 3, 125, 88), Box(20, 11, 97, 70), Box(0, 0, 130, 90)}) {
            test::Harness h("denoise");
            h.param("threshold", Value(threshold)).input("input", input);
            test::Request const r = test::Request::tile(frame, roi);
            test::Result const got = h.eval(r, test::openclEngine()), want = h.eval(r, *cpu);
            ASSERT_TRUE(got.image && want.image);
            ASSERT_EQ(got.image->dod, want.image->dod);
            EXPECT_LT(test::maxDifference(*got.image, *want.image, want.image->dod), 2e-5) << threshold;
        }
}

// An 8-bit picture keeps its format on the device; the detail planes still hold negative values,
// so the result is the CPU's rounded to 8 bits.
TEST(DenoiseOnOpenCL, AnEightBitInputIsDenoisedNotClipped) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 48};
    test::ImagePtr const f = test::picture(frame, 9);
    test::ImagePtr const bytes = cpu->convert(f, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    test::Harness h("denoise");
    h.param("threshold", Value(60.0)).input("input", bytes);
    test::Request const r = test::Request::whole(frame);
    test::Result const got = h.eval(r, test::openclEngine()), want = h.eval(r, *cpu);
    ASSERT_TRUE(got.image && want.image);
    EXPECT_LT(test::maxDifference(*got.image, *want.image, r.roi), 0.6 / 255 + 2e-5);
}

}  // namespace
}  // namespace fxx::denoise_ocl_test
