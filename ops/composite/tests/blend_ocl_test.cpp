// "blend" on the OpenCL engine against the CPU: every mode, both alpha rules, mixed amounts, on
// float, 8-bit and half pictures whose data boxes differ.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"

namespace fxx::blend_ocl_test {
namespace {

TEST(BlendOnOpenCL, EqualsTheCpu) {
    std::vector<test::EngineCase> cases;
    for (int mode = 0; mode < 6; ++mode)
        cases.push_back({"mode" + std::to_string(mode),
                         {{"mode", Value(std::int32_t(mode))},
                          {"amount", Value(mode % 2 ? 100.0 : 45.0)},
                          {"channelMask", Value(std::int32_t(mode < 3 ? 15 : 14))}}});
    // Add and the linear add leave [0, 1]: float and half pictures only for those.
    test::expectEnginesAgree({"blend", cases,
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)}},
                              1e-5, 0.5, {Image::kFormat_Float, Image::kFormat_Half}});
}

TEST(BlendOnOpenCL, AMatteForegroundReadsAsFourEqualChannels) {
    test::expectEnginesAgree({"blend",
                              {{"screen", {{"mode", Value(std::int32_t(1))}, {"channelMask", Value(std::int32_t(15))}}},
                               {"darken", {{"mode", Value(std::int32_t(3))}}}},
                              {{"foreground", Image::kChannelMask_A, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)}},
                              1e-5});
}

}  // namespace
}  // namespace fxx::blend_ocl_test
