// "colorCorrect" on the OpenCL engine against the CPU path (the reference, itself checked against
// the corrector written out in double precision in colorCorrect_test.cpp): 1e-5 of full scale
// (relative above 1) on charts with values below 0 and above 1, so both branches of every curve
// run, with every combination of ranges and flash the CPU chooses a body for, premultiplied, straight
// and opaque, whole and in a tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ops/colour/tests/Chart.h"
#include "ops/colour/tests/ChartDifference.h"
#include "ops/colour/tests/CorrectorReference.h"  // test::Settings
#include "tests/support/Cases.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorCorrect_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

constexpr double kEngines = 1e-5;

using test::relativeDifference;

struct Case {
    char const* name;
    test::Settings values;
    char const* output = "output";
    Image::AlphaType alpha = Image::ALPHA_PREMULT;
};

Case const kCases[] = {
    {"masterOnly", {{"hue", -70}, {"saturation", 40}, {"gamma", 35}, {"red", 5}}},
    {"masterAndFlash", {{"contrast", 30}, {"tintAmount", 40}}, "output", Image::ALPHA_STRAIGHT},
    {"rangesNoFlash",
     {{"contrast", 20}, {"gamma", -20}, {"sGamma", -40}, {"sHue", 30}, {"mSaturation", 60}, {"mGamma", 30},
      {"hBrightness", -30}, {"hGamma", 70}, {"hTemperature", 80}}},
    {"rangesAndFlash", {{"mContrast", 50}, {"mSaturation", -40}, {"hCyanMagenta", 60}, {"tintAmount", 25}}},
    {"onlyAFlash", {{"tintAmount", 35}}, "output", Image::ALPHA_OPAQUE},
    {"brightPixelsTakeThePower", {{"brightness", 60}, {"gamma", 45}, {"mGamma", -25}, {"hGamma", 20}}},
    {"shadowsMatte", {{"sPos", 10}, {"sRange", 60}}, "shadows"},
    {"highlightsMatte", {}, "highlights"},
};

int const cases = test::cases("ColorCorrectOcl", "AgreesWithTheCpu", kCases, [](Case const& c) {
    Box const dod(-4, 3, 77, 50);
    ImagePtr const input = test::chart(dod, 4, 9, -0.2f, 1.4f, c.alpha);
    Harness h("colorCorrect");
    for (auto const& [id, v] : c.values) h.param(id.c_str(), Value(v));
    h.input("input", input);
    for (Box const roi : {dod, Box(10, 0, 40, 30)}) {
        SCOPED_TRACE(::testing::Message() << roi.x0 << "," << roi.y0);
        Request const request = Request::tile(Size{160, 90}, roi);
        auto const cpu = test::cpuEngine();
        test::Result const want = h.eval(request, *cpu, c.output);
        test::Result const got = h.eval(request, test::oclEngine(), c.output);
        ASSERT_TRUE(want.ok && got.ok && want.image && got.image);
        ASSERT_EQ(got.image->dod, want.image->dod);
        ASSERT_EQ(got.image->channelMask, want.image->channelMask);
        EXPECT_LE(relativeDifference(*got.image, *want.image, want.image->dod), kEngines);
        if (std::string(c.output) != "output") continue;
        EXPECT_EQ(got.image->alphaType, c.alpha == Image::ALPHA_OPAQUE ? Image::ALPHA_OPAQUE : Image::ALPHA_STRAIGHT);
    }
});

}  // namespace
}  // namespace fxx::colorCorrect_ocl_test
