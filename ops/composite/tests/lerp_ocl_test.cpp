// "lerp" on the OpenCL engine against the CPU: premultiplied and straight pictures with and
// without a matte, on float, 8-bit and half pictures whose data boxes differ (every picture reads
// as transparent black beyond its data box on both engines), and two one-channel mattes, which
// both engines mix channel by channel.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"

namespace fxx::lerp_ocl_test {
namespace {

using test::EngineInput;

Box const kFg(3, 5, 61, 40), kBg(-4, -2, 50, 47), kMatte(10, 0, 67, 30);

TEST(LerpOnOpenCL, EqualsTheCpu) {
    std::vector<test::EngineCase> const cases{{"full", {}}, {"amount45", {{"amount", Value(45.0)}}}};
    Image::AlphaType const P = Image::ALPHA_PREMULT, S = Image::ALPHA_STRAIGHT;
    for (auto [sf, sb] : {std::pair{P, P}, std::pair{S, S}, std::pair{S, P}}) {
        test::expectEnginesAgree(
            {"lerp",
             cases,
             {{"foreground", Image::kChannelMask_RGBA, kFg, sf}, {"background", Image::kChannelMask_RGBA, kBg, sb}},
             2e-6,
             1.5});
        test::expectEnginesAgree({"lerp", cases,
                                  {{"foreground", Image::kChannelMask_RGBA, kFg, sf},
                                   {"background", Image::kChannelMask_RGBA, kBg, sb},
                                   {"matte", Image::kChannelMask_A, kMatte}},
                                  2e-6, 1.5});
    }
}

TEST(LerpOnOpenCL, MixesTwoMattesChannelByChannel) {
    test::expectEnginesAgree({"lerp",
                              {{"amount60", {{"amount", Value(60.0)}}}},
                              {{"foreground", Image::kChannelMask_A, kFg},
                               {"background", Image::kChannelMask_A, kBg},
                               {"matte", Image::kChannelMask_A, kMatte}},
                              1e-6});
}

}  // namespace
}  // namespace fxx::lerp_ocl_test
