// "mathComposite" on the OpenCL engine: every mode with every channel choice against the kernel's
// table in double precision (every channel blended, hue as a fraction of a turn) on charts beyond
// 0..1; the engines together where the table and the CPU rows agree, on float, 8-bit and half
// pictures whose boxes differ; the alpha of the colour-only modes where they differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/compositing/tests/CompositingReference.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mathComposite_ocl_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;
namespace mc = test::mathcomposite;

Size const kFrame{24, 18};
char const* const kChannels[] = {"RGB", "RGBA", "Alpha", "Red", "Green", "Blue"};
unsigned const kMasks[] = {7, 15, 8, 1, 2, 4};

double relative(Pixel const& got, Pixel const& want) {
    double worst = 0;
    for (int c = 0; c < 4; ++c) {
        double const w = (&want.r)[c], g = (&got.r)[c];
        worst = std::max(worst, std::fabs(g - w) / std::max(1.0, std::fabs(w)));
    }
    return worst;
}

TEST(MathCompositeOnOpenCL, EveryModeAndChannelChoiceIsTheKernelsTable) {
    ImagePtr const fg = test::chart(Box(0, 0, 20, 18), 4, 11, -0.5f, 1.5f);
    ImagePtr const bg = test::chart(Box(3, 2, 24, 16), 4, 12, -0.5f, 1.5f);
    Box const roi(1, 1, 23, 17);
    for (int mode = 0; mode < 21; ++mode)
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(std::to_string(mode) + " / " + kChannels[k]);
            test::Harness h("mathComposite");
            h.input("foreground", fg).input("background", bg);
            h.param("type", Value(std::int32_t(mode))).param("channels", Value(String(kChannels[k])));
            h.param("level", Value(120.0)).param("blackClip", Value(15.0));
            test::Result const r = h.eval(Request::tile(kFrame, roi), test::openclEngine());
            ASSERT_TRUE(r.ok && r.image);
            ASSERT_EQ(r.image->dod, roi);
            double const K = k == 2 ? 0.0 : double(0.15f);
            double worst = 0;
            for (int y = roi.y0; y < roi.y1; ++y)
                for (int x = roi.x0; x < roi.x1; ++x)
                    worst = std::max(worst, relative(pixelAt(*r.image, x, y),
                                                     mc::expected(mc::Engine::Kernel, pixelAt(*fg, x, y),
                                                                  pixelAt(*bg, x, y), mode, kMasks[k], double(1.2f), K)));
            EXPECT_LT(worst, 1e-5);
        }
}

TEST(MathCompositeOnOpenCL, EqualsTheCpuWhereTheyShareTheFormula) {
    test::expectEnginesAgree({"mathComposite",
                              {{"multiply", {{"type", Value(String("Multiply"))}}},
                               {"darkenRgba", {{"type", Value(String("Darken"))}, {"channels", Value(String("RGBA"))}}},
                               {"overlayClipped", {{"type", Value(String("Overlay"))}, {"blackClip", Value(30.0)}}},
                               {"screenAlpha", {{"type", Value(String("Screen"))}, {"channels", Value(String("Alpha"))}}},
                               {"differenceGreen", {{"type", Value(String("Difference"))}, {"channels", Value(String("Green"))}}},
                               {"pinLightHalfLevel", {{"type", Value(String("Pin Light"))}, {"level", Value(50.0)}}}},
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)}},
                              1e-5,
                              // The OpenCL engine straightens both pictures in their own format; the
                              // clip (1 / 0.7) and the overlay (2 Bc P) stretch that rounding.
                              4.0});
}

TEST(MathCompositeOnOpenCL, TheColourOnlyModesKeepTheirAlphaOnTheCpuOnly) {
    Box const box(0, 0, 4, 4);
    ImagePtr const fg = test::flat(box, Pixel{0.8f, 0.6f, 0.4f, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const bg = test::flat(box, Pixel{0.3f, 0.6f, 0.9f, 0.8f}, Image::ALPHA_STRAIGHT);
    test::Harness h("mathComposite");
    h.input("foreground", fg).input("background", bg);
    h.param("type", Value(String("Hard Light"))).param("channels", Value(String("Alpha")));
    auto const cpu = test::cpuEngine();
    test::Result const onCpu = h.eval(Request::whole(Size{4, 4}), *cpu);
    test::Result const onOcl = h.eval(Request::whole(Size{4, 4}), test::openclEngine());
    ASSERT_TRUE(onCpu.image && onOcl.image);
    // P = 0.5, Bc = 0.8: the kernel's hard light 2 Bc P = 0.8; the CPU keeps the processed 0.5.
    EXPECT_NEAR(pixelAt(*onOcl.image, 1, 1).a, 0.8f, 1e-6);
    EXPECT_NEAR(pixelAt(*onCpu.image, 1, 1).a, 0.5f, 1e-6);
}

}  // namespace
}  // namespace fxx::mathComposite_ocl_test
