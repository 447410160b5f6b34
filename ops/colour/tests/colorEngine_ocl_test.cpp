// "colorEngine" on the OpenCL engine against the CPU path (the reference): 1e-5 of full scale
// (relative above 1) on a chart with values below 0 and above 1, so both branches of the curve
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Exception.h"
#include "framework/Filter.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorEngine_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

constexpr double kEngines = 1e-5;

// The largest difference over the box, relative where a value exceeds 1 in magnitude.
double relativeDifference(Image const& a, Image const& b, Box const& box) {
    double worst = 0;
    int const channels = Image::channelCount(a.channelMask);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < channels; ++c) {
                double const u = test::at(a, x, y, c), v = test::at(b, x, y, c);
                double const d = std::fabs(u - v) / std::max(1.0, std::fabs(v));
                if (!(d <= worst)) worst = std::isnan(d) ? INFINITY : d;
            }
    return worst;
}

struct Case {
    char const* name;
    std::vector<std::pair<char const*, double>> values;
    char const* output = "output";
    int channels = 4;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ColorEngineOcl : public ::testing::TestWithParam<Case> {};

TEST_P(ColorEngineOcl, AgreesWithTheCpu) {
    Case const& c = GetParam();
    Box const dod(-4, 3, 77, 50);
    Harness h("colorEngine");
    for (auto const& [id, v] : c.values) h.param(id, Value(v));
    h.input("input", test::chart(dod, c.channels, 9, -0.2f, 1.4f, Image::ALPHA_PREMULT));
    for (Box const roi : {dod, Box(10, 0, 40, 30)}) {
        Request const request = Request::tile(Size{160, 90}, roi);
        auto const cpu = test::cpuEngine();
        test::Result const want = h.eval(request, *cpu, c.output);
        test::Result const got = h.eval(request, test::oclEngine(), c.output);
        ASSERT_TRUE(want.ok && got.ok && want.image && got.image);
        ASSERT_EQ(got.image->dod, want.image->dod);
        ASSERT_EQ(got.image->channelMask, want.image->channelMask);
        EXPECT_LE(relativeDifference(*got.image, *want.image, want.image->dod), kEngines) << roi.x0 << "," << roi.y0;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorEngineOcl,
    ::testing::Values(
        Case{"masterOnly", {{"master.hue", -70}, {"master.saturation", 40}, {"master.gamma", 35}, {"master.redBias", 5}}},
        Case{"allFourRanges",
             {{"master.contrast", 20}, {"master.gamma", -20}, {"shadows.gamma", -40}, {"shadows.hue", 30},
              {"midtones.saturation", 60}, {"midtones.gamma", 30}, {"highlights.brightness", -30},
              {"highlights.gamma", 70}, {"highlights.temperature", 80}}},
        Case{"brightPixelsTakeThePower", {{"master.brightness", 60}, {"master.gamma", 45}, {"midtones.gamma", -25}}},
        Case{"zeroWidthBand", {{"midtones.range", 0}, {"midtones.pos", 50}, {"midtones.brightness", 40}}},
        // A one-channel device image reads its value in every component, as the host rows read it.
        Case{"oneChannelInput", {{"master.gamma", 30}, {"shadows.saturation", 50}}, "output", 1},
        Case{"midtonesMatte", {{"midtones.pos", 40}, {"midtones.range", 30}}, "midtones"},
        Case{"highlightsMatte", {}, "highlights"}));

// A kernel the engine cannot give is an OpenCL error naming it, so the host renders on the CPU.
TEST(ColorEngineOcl, MissingKernelIsAnOpenClErrorNamingIt) {
    try {
        kit::kernel("colorEngine", test::oclEngine(), "colorEngine.noSuchKernel");
        FAIL() << "no error";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("colorEngine.noSuchKernel"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("colorEngine:", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace fxx::colorEngine_ocl_test
