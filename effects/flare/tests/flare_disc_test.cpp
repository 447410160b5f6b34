// "flare_disc": the documented pixels of the default disc, its zones, gamma, aspect and scale, and
// whole frames over a background in both modes against a per-pixel reference written from the
// disc's profile in double precision; the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/flare/tests/DiscReference.h"
#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_disc_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

using Disc = test::DiscSetting;

// The height of 1080 turns fractions of the frame into whole pixels in the tests below: a radius
// of 0.1 is 108 rows.
Size const kHd{1920, 1080};

Pixel reference(Disc const& d, Size frame, int x, int y, Pixel const* b, bool screen) {
    return test::discPixel(d, frame, x, y, b, screen);
}

// Hands the operator the numbers the reference works from, so both sides describe the same disc.
// The position narrows to float here while the reference keeps its doubles.
test::Harness discWith(Disc const& d) {
    test::Harness h("flare_disc");
    h.param("pos", Value(Point2D{float(d.x), float(d.y)}))
        .param("brightness", Value(d.brightness))
        .param("color", Value(d.colour))
        .param("scale", Value(d.scale))
        .param("aspect", Value(d.aspect))
        .param("offset", Value(d.offset))
        .param("inside", Value(d.inside))
        .param("middle", Value(d.middle))
        .param("outside", Value(d.outside))
        .param("gamma", Value(d.gamma));
    return h;
}

// No parameter is set, so this pins the operator's own defaults. The tile holds columns 900 to
// 1019 and rows 200 to 899, enough for every probe below.
TEST(FlareDisc, DefaultDiscOnAnHdFrame) {
    auto const cpu = test::cpuEngine();
    test::Harness disc("flare_disc");
    test::Result const r = disc.eval(test::Request::tile(kHd, Box(900, 200, 1020, 900)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    Pixel const k{1.2f, 0.9129412f, 0.6023529f, 1};
    EXPECT_TRUE(test::near(pixelAt(*r.image, 960, 540), k, 1e-6));
    // Halfway down the fall, 135 of 270 pixels from the centre, colour is half its central value.
    // Alpha carries the brightness too: 1.2 * 0.5 = 0.6 here, while the centre's 1.2 is held at 1.
    EXPECT_TRUE(test::near(pixelAt(*r.image, 960, 540 - 135), Pixel{0.6f, 0.4564706f, 0.3011765f, 0.6f}, 1e-6));
    // Rows 540 - 270 and 540 + 270 are the rim itself, where the value has already reached 0; the
    // other rows lie beyond it.
    for (int y : {270, 269, 250, 810, 850})
        EXPECT_TRUE(test::near(pixelAt(*r.image, 960, y), Pixel{0, 0, 0, 0})) << y;
    // On the centre column row 271 is still inside, but 40 pixels sideways the distance is
    // sqrt(40^2 + 269^2), about 272, which is past 270. This tells a round disc from one that
    // falls by rows.
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1000, 271), Pixel{0, 0, 0, 0}));
}

struct ShapeCase {
    char const* name;
    Disc disc;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name on a failure;
// without it the struct would appear as raw bytes.
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class FlareDiscShapes : public ::testing::TestWithParam<ShapeCase> {};

// A 160 x 90 frame alone and over a background, every pixel against the reference.
TEST_P(FlareDiscShapes, EveryPixelMatchesTheProfile) {
    Disc const& d = GetParam().disc;
    Size const frame{160, 90};
    // The background covers only part of the frame, so the passes over it also cross its borders.
    ImagePtr const under = test::picture(frame, 9, Box(10, 5, 150, 80));
    test::Harness h = discWith(d);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, frame);
        ASSERT_TRUE(r);
        // The result must span the whole frame in each pass, even for the case with scale 0.
        ASSERT_EQ(r->dod, Box(0, 0, 160, 90));
        test::checkPixels(*r, frame, {2e-5}, [&](int x, int y) {
            Pixel const b = pixelAt(*under, x, y);
            return test::Expected{reference(d, frame, x, y, pass.over ? &b : nullptr, pass.screen)};
        });
    }
}

// Starts from an off-centre disc of scale 60 and overrides the named fields. A key that matches no
// line below changes nothing, so a new field needs its own line before a case can use it.
Disc disc(std::initializer_list<std::pair<char const*, double>> values) {
    Disc d;
    d.x = 0.1, d.y = -0.05, d.scale = 60;
    for (auto const& [k, v] : values) {
        // The copy to std::string makes == compare text; two char pointers would compare
        // addresses.
        std::string const key = k;
        if (key == "brightness") d.brightness = v;
        if (key == "scale") d.scale = v;
        if (key == "aspect") d.aspect = v;
        if (key == "offset") d.offset = v;
        if (key == "inside") d.inside = v;
        if (key == "middle") d.middle = v;
        if (key == "outside") d.outside = v;
        if (key == "gamma") d.gamma = v;
    }
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlareDiscShapes,
    ::testing::Values(ShapeCase{"plain", disc({})},
                      ShapeCase{"fourZones", disc({{"offset", 20}, {"inside", 30}, {"middle", 15}, {"outside", 40}})},
                      ShapeCase{"holeOnly", disc({{"offset", 20}})},
                      ShapeCase{"gamma200", disc({{"gamma", 200}, {"inside", 40}})},
                      ShapeCase{"aspect2", disc({{"aspect", 2}, {"outside", 80}})},
                      ShapeCase{"noWidths", disc({{"offset", 30}, {"outside", 0}})},
                      ShapeCase{"scaleZero", disc({{"scale", 0}})},
                      ShapeCase{"bright", disc({{"brightness", 400}, {"middle", 20}})},
                      // A flat middle 40 pixels across between the ramps of a row.
                      ShapeCase{"wideMiddle", disc({{"inside", 10}, {"middle", 150}, {"outside", 20}})}),
    [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

TEST(FlareDisc, DocumentedShapes) {
    auto const cpu = test::cpuEngine();
    // The lower bound is exclusive, so 541 is needed to include the centre row 540.
    Box const tile(960, 300, 961, 541);  // one column from the centre up
    auto column = [&](test::Harness const& h) { return h.eval(test::Request::tile(kHd, tile), *cpu).image; };
    // A centre offset of 20 leaves a hole of radius 0.1: 108 pixels, where the background shows.
    ImagePtr const under = test::flat(Box(0, 0, 1920, 1080), Pixel{0.1f, 0.2f, 0.3f, 0.4f});
    test::Harness holed("flare_disc");
    holed.param("offset", Value(20.0)).input("input", under);
    ImagePtr const h = column(holed);
    EXPECT_TRUE(test::near(pixelAt(*h, 960, 540), Pixel{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_TRUE(test::near(pixelAt(*h, 960, 540 - 107), Pixel{0.1f, 0.2f, 0.3f, 0.4f}));
    // The probes sit one pixel either side of the rim at 108, which itself is left to rounding.
    // The background's red is 0.1, so a value above 0.9 can only come from the disc.
    EXPECT_GT(pixelAt(*h, 960, 540 - 109).r, 0.9f);
    // Gamma 200 squares the fall: a quarter instead of a half in its middle.
    test::Harness squared("flare_disc");
    squared.param("gamma", Value(200.0));
    // Brightness multiplies after the power: 1.2 * 0.5^2 = 0.3. Squaring the already scaled 0.6
    // would give 0.36.
    EXPECT_NEAR(pixelAt(*column(squared), 960, 540 - 135).r, 1.2f * 0.25f, 1e-6);
}

// The initialiser runs the registration during static initialisation; the constant only gives the
// call a place at namespace scope.
int const conformance = test::addConformance(
    {"flare_disc",
     {{"defaults", {}},
      {"rings", {{"offset", Value(10.0)}, {"inside", Value(20.0)}, {"middle", Value(10.0)}, {"outside", Value(30.0)},
                 {"gamma", Value(250.0)}}},
      {"offCentre", {{"pos", Value(Point2D{0.3f, -0.2f})}, {"aspect", Value(1.7)}, {"brightness", Value(300.0)}}}},
     {{"input"}},
     1e-5,
     1e-6,
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::flare_disc_test
