// "alphaComposite" on the OpenCL engine: every mode, in both compositing paths, equals the CPU
// rows on layers whose data boxes differ, premultiplied, straight and of unknown alpha state.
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
                              std::pair{Image::ALPHA_STRAIGHT, Image::ALPHA_PREMULT},
                              std::pair{Image::ALPHA_UNKNOWN, Image::ALPHA_UNKNOWN}})
            test::expectEnginesAgree({"alphaComposite",
                                      modes(rgb),
                                      {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40), fg},
                                       {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47), bg}},
                                      2e-5,
                                      0});  // the layers become float before anything is computed
}

}  // namespace
}  // namespace fxx::alphaComposite_ocl_test
