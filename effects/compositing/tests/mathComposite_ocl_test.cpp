// "mathComposite" on the OpenCL engine: every mode with every channel choice against its
// definition in double precision on charts beyond 0..1; the engines together in every mode but the
// three with a jump at 0 or 1, on float and half pictures whose boxes differ.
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

TEST(MathCompositeOnOpenCL, EveryModeAndChannelChoiceIsItsDefinition) {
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
                                                     mc::expected(pixelAt(*fg, x, y), pixelAt(*bg, x, y), mode,
                                                                  kMasks[k], double(1.2f), K)));
            EXPECT_LT(worst, 1e-5);
        }
}

// One table on both engines: every mode, a channel choice and a clip or level moved by the mode.
// Vivid Light, Color Burn and Color Dodge are left to their definition on each engine (above):
// they jump where a foreground value is exactly 0 or 1, which the last bit of the device's
// straightening of a partly transparent pixel decides.
std::vector<test::EngineCase> everyMode() {
    std::vector<test::EngineCase> cases;
    for (int mode = 0; mode < 21; ++mode)
        if (mode != 10 && mode != 13 && mode != 16)
            cases.push_back({std::to_string(mode),
                             {{"type", Value(std::int32_t(mode))},
                              {"channels", Value(String(kChannels[mode % 6]))},
                              {"blackClip", Value(mode % 3 == 0 ? 30.0 : 0.0)},
                              {"level", Value(mode % 4 == 1 ? 50.0 : 100.0)}}});
    return cases;
}

TEST(MathCompositeOnOpenCL, EqualsTheCpuInEveryMode) {
    test::expectEnginesAgree({"mathComposite",
                              everyMode(),
                              {{"foreground", Image::kChannelMask_RGBA, Box(3, 5, 61, 40)},
                               {"background", Image::kChannelMask_RGBA, Box(-4, -2, 50, 47)}},
                              1e-5,
                              // The OpenCL engine straightens both pictures in their own format; the
                              // clip (1 / 0.7) and the overlay (2 Bc P) stretch that rounding.
                              4.0,
                              // sums above 1, which 8-bit outputs cannot hold
                              {Image::kFormat_Float, Image::kFormat_Half}});
}

}  // namespace
}  // namespace fxx::mathComposite_ocl_test
