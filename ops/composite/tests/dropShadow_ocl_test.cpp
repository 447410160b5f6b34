// "dropShadow" on the OpenCL engine against the CPU where the shadow is moved past the input, so
// the kernel reads both pictures beyond their data boxes (transparent black there, as on the CPU),
// with and without the blur, on float, 8-bit and half pictures.
#include <gtest/gtest.h>

#include "framework/Operator.h"
#include "tests/support/LayerTests.h"

namespace fxx::dropShadow_ocl_test {
namespace {

TEST(DropShadowOnOpenCL, EqualsTheCpuWhereTheShadowLeavesTheInput) {
    test::EngineCase const moved{"moved", {{"opacity", Value(100.0)}, {"color", Value(Pixel{0.9f, 0.3f, 0.1f, 1})},
                                           {"dve.position", Value(Point2D{0.25f, 0.3f})}}};
    test::EngineCase const blurred{"blurred", {{"opacity", Value(70.0)}, {"blur", Value(Point2D{14, 6})},
                                               {"dve.position", Value(Point2D{-0.2f, 0.15f})}}};
    test::EngineCase const straightHost{"straightHost", {{"dve.position", Value(Point2D{0.1f, -0.1f})}},
                                        Operator::OutputContext::kFlag_StraightAlpha};
    // The OpenCL engine straightens the input and keeps the shadow matte in the picture's own
    // format: a few steps of an 8-bit or half output.
    test::expectEnginesAgree({"dropShadow", {moved, blurred, straightHost}, {{"input", Image::kChannelMask_RGBA, Box(6, 4, 40, 30)}}, 1e-5, 3});
}

}  // namespace
}  // namespace fxx::dropShadow_ocl_test
