// "mix" on the OpenCL engine against the CPU: the four-channel and the alpha mix, and straight
// pictures premultiplied first, on float, 8-bit and half pictures whose data boxes differ.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"

namespace fxx::mix_ocl_test {
namespace {

TEST(MixOnOpenCL, EqualsTheCpu) {
    test::expectEnginesAgree({"mix",
                              {{"half", {{"amount", Value(50.0)}}},
                               {"amount83", {{"amount", Value(83.0)}}},
                               {"alpha", {{"amount", Value(30.0)}, {"channelMask", Value(std::int32_t(1))}}},
                               {"hostStraight", {{"amount", Value(60.0)}}, 0x1}},
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40), Image::ALPHA_STRAIGHT},
                               {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)}},
                              1e-6,
                              1.5});  // the OpenCL engine premultiplies the straight foreground in its format
}

TEST(MixOnOpenCL, MixesAMatteWithAPicture) {
    test::expectEnginesAgree({"mix",
                              {{"alpha", {{"amount", Value(30.0)}, {"channelMask", Value(std::int32_t(1))}}},
                               {"fourChannels", {{"amount", Value(70.0)}}}},
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_A, Box(-4, -2, 50, 47)}},
                              1e-6});
}

}  // namespace
}  // namespace fxx::mix_ocl_test
