// "detail" and "sharpen" on the OpenCL engine against the CPU: with and without a matte smaller
// than the region, requests beyond the input.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::detail_ocl_test {
namespace {

// The domain transform follows the region's width, so detail is compared on whole regions.
TEST(DetailOnOpenCL, EqualsTheCpu) {
    auto cpu = test::cpuEngine();
    Size const frame{90, 60};
    test::ImagePtr const input = test::picture(frame, 4, Box(0, 0, 85, 60));
    test::ImagePtr const matte = test::picture(frame, 9, Box(5, 4, 50, 40), Image::kChannelMask_A);
    struct Case {
        double coarse, medium, fine;
        bool matte;
    };
    for (Case const& c : {Case{2, -2, 1, false}, Case{0, 0, -3, false}, Case{1, 3, 0, true}}) {
        test::Harness h("detail");
        h.param("course", Value(c.coarse)).param("medium", Value(c.medium)).param("fine", Value(c.fine));
        h.input("input", input);
        if (c.matte) h.input("matte", matte);
        for (Box const& roi : {Box(0, 0, 90, 60), Box(10, 7, 70, 50)}) {
            test::Request const r = test::Request::tile(frame, roi);
            test::Result const got = h.eval(r, test::openclEngine()), want = h.eval(r, *cpu);
            ASSERT_TRUE(got.image && want.image);
            ASSERT_EQ(got.image->dod, want.image->dod);
            EXPECT_LT(test::maxDifference(*got.image, *want.image, want.image->dod), 1e-4);
        }
    }
}

// The blur caps its sigma at the region's extent, so sharpen is compared on whole regions here.
TEST(SharpenOnOpenCL, EqualsTheCpuBeyondTheInput) {
    auto cpu = test::cpuEngine();
    Size const frame{1920, 1080};
    {
        test::ImagePtr const input = test::picture(frame, 7, Box(3, 5, 61, 40));
        for (double threshold : {0.0, 2.0}) {
            test::Harness h("sharpen");
            h.param("amount", Value(150.0)).param("radius", Value(2.0)).param("threshold", Value(threshold));
            h.input("input", input);
            test::Request const r = test::Request::tile(frame, Box(0, 0, 67, 45));
            test::Result const got = h.eval(r, test::openclEngine()), want = h.eval(r, *cpu);
            ASSERT_TRUE(got.image && want.image);
            EXPECT_LT(test::maxDifference(*got.image, *want.image, r.roi), 1e-5);
        }
    }
}

}  // namespace
}  // namespace fxx::detail_ocl_test
