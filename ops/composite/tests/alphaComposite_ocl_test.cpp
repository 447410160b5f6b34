// "alphaComposite" on the OpenCL engine: every mode, in both compositing paths, equals the CPU
// rows on float, 8-bit and half layers whose data boxes differ, "Stencil" too (checked here on its
// documented pixels).
#include <gtest/gtest.h>

#include "framework/Layers.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::alphaComposite_ocl_test {
namespace {

using kit::BlendMode;

std::vector<test::EngineCase> modes(bool rgb) {
    std::vector<test::EngineCase> cases;
    for (int m = 0; m <= int(BlendMode::Stencil); ++m) {
        std::string const name = kit::blendModeItems()[std::size_t(m)].str() + (rgb ? "_rgb" : "");
        cases.push_back({name,
                         {{"mode", Value(std::int32_t(m))},
                          {"opacity", Value(m % 3 == 0 ? 100.0f : 70.0f)},
                          {"applyMix", Value(m % 2 == 0 ? 100.0f : 45.0f)},
                          {"useBackgroundAlpha", Value(m % 5 == 0)},
                          {"rgbCompositing", Value(rgb)}}});
    }
    return cases;
}

TEST(AlphaCompositeOnOpenCL, EveryModeEqualsTheCpu) {
    for (bool rgb : {false, true})
        for (auto [fg, bg] : {std::pair{Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT},
                              std::pair{Image::ALPHA_STRAIGHT, Image::ALPHA_PREMULT}})
            test::expectEnginesAgree({"alphaComposite",
                                      modes(rgb),
                                      {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40), fg},
                                       {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47), bg}},
                                      2e-5,
                                      0});  // the layers become float before anything is computed
}

// F = (1, 0, 0, 0.5) straight over B = (0, 0, 1, 1): Stencil with RGB compositing composites like
// Under; over a half-transparent background the premultiplied Stencil is the background's straight
// colour at the foreground's alpha (not the background premultiplied twice).
TEST(AlphaCompositeOnOpenCL, StencilIsTheCpusRule) {
    Box const box(0, 0, 4, 4);
    auto one = [&](bool rgb, Pixel b) {
        test::Harness h("alphaComposite");
        h.param("mode", Value(std::int32_t(BlendMode::Stencil)))
            .param("rgbCompositing", Value(rgb))
            .input("foreground", test::flat(box, Pixel{1, 0, 0, 0.5f}, Image::ALPHA_STRAIGHT))
            .input("background", test::flat(box, b, Image::ALPHA_STRAIGHT));
        return test::pixelAt(*h.eval(test::Request::whole(Size{4, 4}), test::openclEngine()).image, 1, 1);
    };
    EXPECT_TRUE(test::near(one(false, Pixel{0, 0, 1, 1}), Pixel{0, 0, 1, 0.5f}, 1e-6));
    EXPECT_TRUE(test::near(one(true, Pixel{0, 0, 1, 1}), Pixel{0, 0, 1, 0.75f}, 1e-6));
    EXPECT_TRUE(test::near(one(false, Pixel{0, 0, 1, 0.5f}), Pixel{0, 0, 1, 0.5f}, 1e-6));
}

}  // namespace
}  // namespace fxx::alphaComposite_ocl_test
