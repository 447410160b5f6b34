// "matteBlend" on the OpenCL engine against the CPU: every mode on float, 8-bit and half mattes
// whose data boxes differ, and pictures with more channels read by their alpha.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"

namespace fxx::matteBlend_ocl_test {
namespace {

std::vector<test::EngineCase> modes() {
    std::vector<test::EngineCase> cases;
    for (std::int32_t m = 0; m < 7; ++m)
        cases.push_back({"mode" + std::to_string(m), {{"mode", Value(m)}, {"amount", Value(m == 0 ? 100.0 : 70.0)}}});
    return cases;
}

TEST(MatteBlendOnOpenCL, EqualsTheCpu) {
    test::expectEnginesAgree({"matteBlend", modes(),
                              {{"foreground", Image::kChannelMask_A, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_A, Box(-4, -2, 50, 47)}},
                              1e-6});
    test::expectEnginesAgree({"matteBlend", modes(),
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_A, Box(-4, -2, 50, 47)}},
                              1e-6});
}

}  // namespace
}  // namespace fxx::matteBlend_ocl_test
