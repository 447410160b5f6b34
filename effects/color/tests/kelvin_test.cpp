// "kelvin": the conversion colour against the known answers of its definition (whole 255ths), the
// colour-matching table against published rows of Stiles & Burch (1955), and the effect against
// the "gel" building block run by hand with that colour.
#include <gtest/gtest.h>

#include <algorithm>

#include "effects/color/Kelvin.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::kelvin_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

TEST(Kelvin, ConversionColoursAreKnownWhole255ths) {
    struct Case {
        float source, destination;
        int r, g, b;
    } const cases[] = {{5600, 3200, 255, 180, 83}, {3200, 5600, 83, 118, 255}, {14000, 1300, 255, 48, 0},
                       {1300, 14000, 0, 0, 255},   {3200, 3200, 255, 255, 255}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source << " to " << c.destination);
        Pixel const got = kelvin::conversionColor(c.source, c.destination);
        EXPECT_FLOAT_EQ(got.r, c.r / 255.0f);
        EXPECT_FLOAT_EQ(got.g, c.g / 255.0f);
        EXPECT_FLOAT_EQ(got.b, c.b / 255.0f);
        EXPECT_EQ(got.a, 1.0f);
        EXPECT_EQ(std::max({got.r, got.g, got.b}), 1.0f);  // the largest channel is whole
    }
}

TEST(Kelvin, TableIsTheStilesAndBurchTwoDegreeFunctions) {
    auto const table = kelvin::table();
    ASSERT_EQ(table.size(), 69u);
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].nm, 390 + 5 * int(i));
    struct Row {
        int nm;
        double r, g, b;
    } const published[] = {{390, 0.0018397, -0.00045393, 0.012152}, {445, -0.0023392, 0.001369, 0.99814},
                           {530, 0.10614, 1.0339, -0.0041574},      {600, 2.8717, 0.30069, -0.0042743},
                           {730, 0.0031742, -2.6511e-05, 4.1251e-06}};
    for (Row const& p : published) {
        kelvin::Sample const& s = table[std::size_t(p.nm - 390) / 5];
        EXPECT_EQ(s.r, p.r) << p.nm;
        EXPECT_EQ(s.g, p.g) << p.nm;
        EXPECT_EQ(s.b, p.b) << p.nm;
    }
}

// The effect is the gel at its opacity with the computed colour; equal temperatures leave the
// colour white.
TEST(Kelvin, TintsThroughTheGelByHand) {
    Size const frame{48, 30};
    ImagePtr const input = test::picture(frame, 6);
    auto const cpu = test::cpuEngine();
    Harness k("kelvin");
    k.input("input", input).param("sourceKelvin", Value(5600.0)).param("opacity", Value(80.0f));
    // The gel works on the straightened source.
    Harness straighten("unpremultiply");
    straighten.input("input", input);
    test::Result const straight = straighten.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(straight.image);
    Harness gel("gel");
    gel.input("input", straight.image).param("color", Value(kelvin::conversionColor(5600, 3200))).param("opacity", Value(80.0f));
    test::Result const got = k.eval(Request::whole(frame), *cpu), want = gel.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(got.image && want.image);
    EXPECT_LT(test::maxDifference(*got.image, *want.image, input->dod), 1e-6);
}

int const conformance = test::addConformance(
    {"kelvin",
     {{"defaults", {}},
      {"warm", {{"sourceKelvin", Value(5600.0)}}},
      {"graded", {{"destKelvin", Value(9000.0)}, {"grad.enable", Value(true)}, {"opacity", Value(60.0f)}}}}});

}  // namespace
}  // namespace fxx::kelvin_test
