// Displacement Map, Vector Displacement and Polar Displacement through OpenCL: each case's picture
// is OpenCL's resampler rule ((n + 1) x (n + 1) taps) over the field its definition gives, so the
// field kernels agree with the definitions the CPU follows (DisplacementCases.h), whole and in tiles.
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

}  // namespace
}  // namespace fxx::displacementEffects_ocl_test
