// "colorBlend" on the OpenCL engine against the CPU: matte foregrounds ("image.colorBlend") and
// colour foregrounds ("diffusion.glow") smaller than the background, both modes, under-source at
// masks 14 and 15. The engines differ by design in the Add alpha at mask 15, checked on its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/LayerTests.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorBlend_ocl_test {
namespace {

TEST(ColorBlendOnOpenCL, EqualsTheCpu) {
    test::EngineInput const bg{"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)};
    test::expectEnginesAgree({"colorBlend",
                              {{"add", {{"mode", Value(std::int32_t(0))}, {"amount", Value(60.0)}}},
                               {"screen", {{"color", Value(Pixel{0.5f, 1, 0.7f, 1})}}}},
                              {{"foreground", Image::kChannelMask_A, Box(3, 5, 61, 40)}, bg},
                              1e-5});
    test::expectEnginesAgree({"colorBlend",
                              {{"screenUnder", {{"underSource", Value(70.0)}, {"channelMask", Value(std::int32_t(15))}}},
                               {"addUnder14", {{"mode", Value(std::int32_t(0))}, {"underSource", Value(50.0)}}},
                               {"screen14", {{"amount", Value(60.0)}}}},
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)}, bg},
                              1e-5});
}

// Add at mask 15: the kernel unites the alphas, p.a + (1 - p.a) b.a; the CPU adds them, clamped.
TEST(ColorBlendOnOpenCL, TheAddAlphaIsTheUnion) {
    Box const box(0, 0, 8, 6);
    test::Harness h("colorBlend");
    h.param("mode", Value(std::int32_t(0))).param("channelMask", Value(std::int32_t(15)));
    h.input("foreground", test::flat(box, Pixel{0.2f, 0.2f, 0.2f, 0.5f})).input("background", test::flat(box, Pixel{0.1f, 0.1f, 0.1f, 0.5f}));
    test::Result const got = h.eval(test::Request::whole(Size{8, 6}), test::openclEngine());
    auto cpu = test::cpuEngine();
    test::Result const want = h.eval(test::Request::whole(Size{8, 6}), *cpu);
    ASSERT_TRUE(got.image && want.image);
    EXPECT_TRUE(test::near(test::pixelAt(*got.image, 3, 3), Pixel{0.3f, 0.3f, 0.3f, 0.75f}, 1e-6));
    EXPECT_TRUE(test::near(test::pixelAt(*want.image, 3, 3), Pixel{0.3f, 0.3f, 0.3f, 1.0f}, 1e-6));
}

}  // namespace
}  // namespace fxx::colorBlend_ocl_test
