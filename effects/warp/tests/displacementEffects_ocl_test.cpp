// Displacement Map, Vector Displacement and Polar Displacement through OpenCL: each case's picture
// is the resampler's rule (the CPU's too) over the field its definition gives, so the field
// kernels agree with the definitions the CPU follows (DisplacementCases.h), whole and in tiles.
#include <gtest/gtest.h>

#include "effects/warp/tests/DisplacementCases.h"

namespace fxx::displacementEffects_ocl_test {
namespace {

using warptest::EffectCase;

class Field : public ::testing::TestWithParam<EffectCase> {};

TEST_P(Field, OpenclFollowsItsRule) {
    warptest::checkEffectCase(GetParam(), test::openclEngine(), true, warptest::kBox, 2e-4);
    warptest::checkEffectCase(GetParam(), test::openclEngine(), true, Box(931, 517, 964, 548), 2e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, Field, ::testing::ValuesIn(warptest::effectCases()),
                         [](auto const& info) { return info.param.name; });

// A neutral map gives the input back and a white one moves the picture by 9.6 pixels (knownShifts).
TEST(DisplacementOpenCL, ANeutralMapGivesTheInputBackAndWhiteMovesNinePointSix) {
    std::array<double, 2> const worst = warptest::knownShifts(test::openclEngine());
    EXPECT_LT(worst[0], 1e-6) << "a neutral map";
    EXPECT_LT(worst[1], 2e-4) << "a shift of -9.6 pixels (positions near 900 in float)";
}

}  // namespace
}  // namespace fxx::displacementEffects_ocl_test
