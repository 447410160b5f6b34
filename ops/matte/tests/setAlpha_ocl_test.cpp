// "setAlpha" on the OpenCL engine against the CPU: both rules on premultiplied and straight
// pictures, on float, 8-bit and half pictures and mattes whose data boxes differ.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"

namespace fxx::setAlpha_ocl_test {
namespace {

std::vector<test::EngineInput> inputs(Image::AlphaType state) {
    return {{"input", Image::kChannelMask_RGBA, Box(3, 5, 61, 40), state},
            {"matte", Image::kChannelMask_A, Box(-4, -2, 50, 47)}};
}

TEST(SetAlphaOnOpenCL, EqualsTheCpu) {
    test::EngineCase const replace{"replace", {}}, multiply{"multiply", {{"multiply", Value(true)}}};
    test::expectEnginesAgree({"setAlpha", {replace, multiply}, inputs(Image::ALPHA_STRAIGHT), 2e-6});
    // The OpenCL engine straightens a premultiplied picture in its own format first.
    test::expectEnginesAgree({"setAlpha", {multiply}, inputs(Image::ALPHA_PREMULT), 2e-6, 1.5});
    // Replacing the alpha of a premultiplied picture scales its colour by matte / alpha, beyond 1
    // where the matte exceeds the alpha: formats that hold such values only. The half picture is
    // straightened in half on the OpenCL engine: up to four steps once scaled.
    test::expectEnginesAgree({"setAlpha", {replace}, inputs(Image::ALPHA_PREMULT), 2e-6, 4,
                              {Image::kFormat_Float, Image::kFormat_Half}});
}

}  // namespace
}  // namespace fxx::setAlpha_ocl_test
