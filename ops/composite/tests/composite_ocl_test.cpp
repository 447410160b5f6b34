// "composite" on the OpenCL engine against the CPU: every mode with and without a matte, on
// float, 8-bit and half pictures whose data boxes differ (the foreground reaches past the
// background, which then reads as transparent black on both engines).
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::composite_ocl_test {
namespace {

std::vector<test::EngineCase> const kModes{{"plain", {{"amount", Value(100.0)}}},
                                           {"plain37", {{"amount", Value(37.0)}}},
                                           {"premultiplied", {{"premultiplied", Value(true)}}},
                                           {"straight", {{"straight", Value(true)}, {"amount", Value(80.0)}}}};

TEST(CompositeOnOpenCL, EqualsTheCpuWithAMatte) {
    test::expectEnginesAgree({"composite",
                              kModes,
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)},
                               {"matte", Image::kChannelMask_A, Box(10, 0, 67, 30)}},
                              2e-6});
}

TEST(CompositeOnOpenCL, EqualsTheCpuWithoutAMatte) {
    test::expectEnginesAgree({"composite",
                              kModes,
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)}},
                              2e-6});
}

// A region that misses both pictures: an output without pixels on the device too.
TEST(CompositeOnOpenCL, ARegionBesideThePicturesGivesAnOutputWithoutPixels) {
    Size const frame{40, 30};
    test::Harness h("composite");
    h.input("foreground", test::picture(frame, 1, Box(0, 0, 10, 10)))
        .input("background", test::picture(frame, 2, Box(0, 0, 10, 10)));
    test::Result const r = h.eval(test::Request::tile(frame, Box(20, 20, 30, 30)), test::openclEngine());
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
}

}  // namespace
}  // namespace fxx::composite_ocl_test
