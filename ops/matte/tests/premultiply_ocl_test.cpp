// "premultiply" on the OpenCL engine against the CPU: each mode on float, 8-bit and half pictures
// and mattes whose data boxes differ.
#include <gtest/gtest.h>

#include "tests/support/LayerTests.h"

namespace fxx::premultiply_ocl_test {
namespace {

TEST(PremultiplyOnOpenCL, EqualsTheCpu) {
    Box const picture(3, 5, 61, 40), matte(-4, -2, 50, 47);
    std::vector<test::EngineCase> const once{{"once", {}}};
    test::expectEnginesAgree(
        {"premultiply", once, {{"input", Image::kChannelMask_RGBA, picture, Image::ALPHA_STRAIGHT}}, 1e-6});
    for (Image::AlphaType state : {Image::ALPHA_STRAIGHT, Image::ALPHA_PREMULT})
        test::expectEnginesAgree(
            {"premultiply",
             once,
             {{"input", Image::kChannelMask_RGBA, picture, state}, {"matte", Image::kChannelMask_A, matte}},
             1e-6});
}

}  // namespace
}  // namespace fxx::premultiply_ocl_test
