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

// A premultiplied pixel of almost no alpha enters the over as it is stored, as on the host: the
// colour under an alpha below 1e-5 (a smear's faint edge) is kept, not straightened away. Under
// the over at no mix the result is the foreground over the background: red 4e-6 over blue.
TEST(AlphaCompositeOnOpenCL, FaintPixelsEnterAsStored) {
    Box const box(0, 0, 16, 12);
    test::Harness h("alphaComposite");
    h.param("mode", Value(std::int32_t(BlendMode::Normal))).param("opacity", Value(100.0f)).param("applyMix", Value(0.0f));
    h.input("foreground", test::flat(box, Pixel{4e-6f, 0, 0, 5e-6f}, Image::ALPHA_PREMULT))
        .input("background", test::flat(box, Pixel{0, 0, 1, 1}, Image::ALPHA_STRAIGHT));
    test::Result const r = h.eval(test::Request::whole(Size{16, 12}), test::oclEngine());
    ASSERT_TRUE(r.ok && r.image);
    Pixel const p = test::pixelAt(*r.image, 2, 2);
    EXPECT_NEAR(p.r, 4e-6f, 1e-9);
    EXPECT_NEAR(p.b, 1.0f - 5e-6f, 1e-6);
}

}  // namespace
}  // namespace fxx::alphaComposite_ocl_test
