// "screenSmoother": its matte is makeEdge's band of the keyer's primary matte, its output the
// composite of the corrected input over the input through that band, each child run by hand with
// the settings the operator is to hand on ("range" as the keyer's foreground 100 - range,
// "position" as its background, "extract" as its selection); regions; no input, no output; the
// conformance table.
#include <gtest/gtest.h>

#include "framework/OperatorManager.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::screenSmoother_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};

// A screen (blue or green) on the left fading into a foreground picture on the right.
ImagePtr screenPicture(bool green) {
    ImagePtr const p = test::picture(kFrame, 9);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const t = std::clamp((x - 30) / 30.0f, 0.0f, 1.0f);
            float* v = p->row<float>(y) + 4 * x;
            float const screen[3] = {0.1f, green ? 0.9f : 0.2f, green ? 0.2f : 0.9f};
            for (int c = 0; c < 3; ++c) v[c] = screen[c] * (1 - t) + v[c] / std::max(v[3], 0.25f) * t;
            v[3] = 1;
        }
    p->alphaType = Image::ALPHA_OPAQUE;
    return p;
}

struct Case {
    char const* name;
    Value extract;
    int selection;
    double position, range;
    Box roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ScreenSmootherChain : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenSmootherChain, IsItsChildrenRunByHand) {
    Case const& c = GetParam();
    ImagePtr const input = screenPicture(c.selection == 1);
    auto cpu = test::cpuEngine();
    Request const r = Request::tile(kFrame, c.roi);
    test::Harness h("screenSmoother");
    h.param("extract", c.extract).param("position", Value(c.position)).param("range", Value(c.range));
    h.param("blur", Value(Point2D{2, 2})).input("input", input);
    test::Result const matte = h.eval(r, *cpu, "matte"), out = h.eval(r, *cpu);
    ASSERT_TRUE(matte.ok && matte.image && out.ok && out.image);

    test::Harness key("keyer");
    key.param("primary.selection", Value(c.selection)).param("primary.foreground", Value(float(100 - c.range)));
    key.param("primary.background", Value(float(c.position))).param("primary.blur", Value(Point2D{2, 2}));
    key.input("input", input);
    ImagePtr const primary = key.eval(Request::whole(kFrame), *cpu, "primary").image;
    test::Harness edge("makeEdge");
    edge.param("size", Value(1.0f)).input("input", primary);
    ImagePtr const band = edge.eval(r, *cpu).image;
    ASSERT_TRUE(band);
    EXPECT_EQ(test::maxDifference(*matte.image, *band, c.roi), 0.0);
    double lo = 1, hi = 0;
    for (int x = c.roi.x0; x < c.roi.x1; ++x) {
        double const v = test::pixelAt(*band, x, (c.roi.y0 + c.roi.y1) / 2).r;
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_LT(lo, 0.1);  // the band is a band: empty somewhere, strong somewhere
    EXPECT_GT(hi, 0.5);

    ImagePtr corrected = input;  // a service without the corrector lays the input over itself
    if (!OperatorManager::get().lookupId(String("colorCorrect")).empty()) {
        test::Harness cc("colorCorrect");
        cc.input("input", input);
        corrected = cc.eval(r, *cpu).image;
    }
    test::Harness composite("composite");
    composite.input("foreground", corrected).input("background", input).input("matte", band);
    ImagePtr const want = composite.eval(r, *cpu).image;
    ASSERT_TRUE(want);
    EXPECT_EQ(test::maxDifference(*out.image, *want, c.roi), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenSmootherChain,
                         ::testing::Values(Case{"blueDefaults", Value(), 0, 100, 100, Box(0, 0, 96, 64)},
                                           Case{"green", Value(1), 1, 60, 70, Box(0, 0, 96, 64)},
                                           Case{"greenByName", Value(String("Green")), 1, 80, 40, Box(10, 6, 80, 50)}));

TEST(ScreenSmoother, NoInputGivesNoOutput) {
    auto cpu = test::cpuEngine();
    test::Harness h("screenSmoother");
    for (char const* output : {"output", "matte"}) {
        test::Result const r = h.eval(Request::whole(kFrame), *cpu, output);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.image);
    }
}

int const conformance = test::addConformance(
    {"screenSmoother",
     {{"defaults", {}}, {"green", {{"extract", Value(1)}, {"range", Value(50.0)}, {"blur", Value(5.0f)}}}},
     {{"input"}},
     1e-5});

}  // namespace
}  // namespace fxx::screenSmoother_test
