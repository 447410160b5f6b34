// The film look's kernel programs on the OpenCL engine: every kernel the effects fetch exists, and
// one that does not raises the OpenCL exception (the host then renders the frame again on the CPU)
// instead of running nothing; the three effects on 8-bit frames against the CPU.
#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "image/OclEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::filmlook_ocl_test {
namespace {

TEST(FilmLookOcl, EveryKernelExistsAndAMissingOneRaises) {
    Engine& engine = test::openclEngine();
    for (char const* name : {"filmGlow.scaleAndThresholdWithCrossTalk", "filmGlow.applyMatte", "filmGlow.rescaleGlow",
                             "filmGlow.compositeGlowUnder", "filmGlow.blendSourceAlpha", "grain.generate_mono",
                             "grain.generate_rgb", "grain.apply", "grunge.blend", "grunge.textureMap", "grunge.scratches"})
        EXPECT_TRUE(OclEngine::requireKernel(engine, ID(name), "test")) << name;
    for (char const* name : {"grunge.scale_bicubic", "grain.missing", "filmGlow.threshold"})
        EXPECT_THROW(OclEngine::requireKernel(engine, ID(name), "test"), ocl::Exception) << name;
}

// An 8-bit frame: the engines read the same bytes; results agree to the float tolerance.
TEST(FilmLookOcl, EightBitFramesAgreeWithTheCpu) {
    Size const frame{64, 40};
    test::ImagePtr const source = test::picture(frame, 12);
    test::ImagePtr const bytes(new Image(Image::Descriptor{frame, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
                                                           Image::ALPHA_PREMULT, Box(0, 0, 64, 40)}));
    auto const cpu = test::cpuEngine();
    cpu->convert(*source, *bytes);
    for (char const* op : {"filmGlow", "grain", "grunge"}) {
        test::Harness h(op);
        h.input("input", bytes);
        if (std::string(op) == "grain") h.param("size", Value(2.5)).param("amount", Value(300.0));
        if (std::string(op) == "grunge") h.param("hair.opacity", Value(0.0)).param("stains.opacity", Value(0.0));
        test::Result const a = h.eval(test::Request::whole(frame), *cpu), b = h.eval(test::Request::whole(frame), test::openclEngine());
        ASSERT_TRUE(a.image && b.image) << op;
        EXPECT_LT(test::maxDifference(*a.image, *b.image, Box(0, 0, 64, 40)), 1e-4) << op;
    }
}

}  // namespace
}  // namespace fxx::filmlook_ocl_test
