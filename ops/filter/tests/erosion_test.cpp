// "erosion": every pixel the source times the threshold of its map value, against the rule written
// out in double precision for each channel measure; the hard step at smoothness 0; one- and
// two-channel pictures read as a kernel reads them; no output without input or map; the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::erosion_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// A smooth step from 0 at e0 to 1 at e1: ramp(0.25, 0.5, 0.375) has t = 0.5 and gives 0.5. Equal
// edges become a hard step that is still 0 at v == e0, which also avoids 0 / 0. Edges may come in
// falling order: ramp(0.7, 0.3, 0.6) has t = 0.25 and gives about 0.156.
double ramp(double e0, double e1, double v) {
    double const t = e1 == e0 ? (v > e0 ? 1.0 : 0.0) : std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double measure(Pixel const& m, int channel) {
    double const r = m.r, g = m.g, b = m.b, mx = std::max({r, g, b}), mn = std::min({r, g, b});
    switch (channel) {
    case 0: return r;
    case 1: return g;
    case 2: return b;
    case 3: return m.a;
    case 4: return 0.299 * r + 0.587 * g + 0.114 * b;
    case 5: {
        // Grey has no hue, and the divisions below would be by zero.
        if (mx == mn) return -1;
        // The largest channel picks the sector, and the difference of the other two gives the
        // place within it. With red largest the result can be negative: (1, 0, 0.5) gives -0.5, so
        // -30 degrees, which wraps to 330.
        double h = r == mx ? (g - b) / (mx - mn) : g == mx ? 2 + (b - r) / (mx - mn) : 4 + (r - g) / (mx - mn);
        h *= 60;
        return h < 0 ? h + 360 : h;
    }
    // The spread between the largest and smallest channel, so every grey gives 0, white included.
    case 6: return mx - mn;
    // Black has no largest value to divide by and counts as 0.
    default: return mx != 0 ? (mx - mn) / mx : 0;
    }
}

// Amount and smoothness arrive here as fractions. With a = 0.5 and s = 0.5 the factor rises from 0
// at 0.25 to 1 at 0.5. An amount of 0 is handled apart: everything is kept, or with inverse
// everything is removed, whatever the map holds.
double coefficient(double v, double a, double s, bool inverse) {
    if (!inverse) return a > 0 ? ramp(a * (1 - s), a, v) : 1;
    // The lower edge comes from 1 - a, not from a, so it can lie above the upper one. With a = 0.3
    // and s = 0 the edges are 0.7 and 0.3: a map value of 0.7 or more keeps the pixel and 0.3 or
    // less removes it.
    return a > 0 ? 1 - ramp((1 - a) * (1 - s), a, v) : 0;
}

// Amount and smoothness are percentages; the test divides them by 100 before applying the rule.
struct Case {
    char const* name;
    int channel;
    double amount, smoothness;
    bool inverse;
    Box mapBox, roi;
    Image::ChannelMask sourceMask = Image::kChannelMask_RGBA, mapMask = Image::kChannelMask_RGBA;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ErosionRule : public ::testing::TestWithParam<Case> {};

TEST_P(ErosionRule, ScalesEachPixelByTheThresholdOfItsMapValue) {
    Case const& c = GetParam();
    Size const frame{60, 40};
    Box const inputBox(0, 0, 60, 40);
    ImagePtr const input = test::picture(frame, 3, inputBox, c.sourceMask);
    ImagePtr const map = test::picture(frame, 8, c.mapBox, c.mapMask);
    test::Harness h("erosion");
    h.param("channel", Value(c.channel)).param("amount", Value(c.amount)).param("smoothness", Value(c.smoothness));
    h.param("inverse", Value(c.inverse)).input("input", input).input("erosionMap", map);
    auto cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(frame, c.roi), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, c.roi.intersect(inputBox));
    ASSERT_EQ(r.image->channelMask, c.sourceMask);
    double worst = 0;
    // The input and the result are read at each requested pixel, so every roi in the table has to
    // stay inside inputBox.
    for (int y = c.roi.y0; y < c.roi.y1; ++y)
        for (int x = c.roi.x0; x < c.roi.x1; ++x) {
            // Outside its data box the map reads as transparent black. In mapSmallerThanTheRegion
            // those pixels measure 0, which lies below the ramp, so the source is fully eroded
            // there.
            Pixel const m = c.mapBox.contains(x, y) ? pixelAt(*map, x, y) : Pixel{0, 0, 0, 0};
            double const k = coefficient(measure(m, c.channel), c.amount / 100, c.smoothness / 100, c.inverse);
            Pixel const s = pixelAt(*input, x, y), o = pixelAt(*r.image, x, y);
            worst = std::max({worst, std::fabs(o.r - s.r * k), std::fabs(o.g - s.g * k), std::fabs(o.b - s.b * k),
                              std::fabs(o.a - s.a * k)});
        }
    // A hue is a small difference of ratios times 60 degrees: single precision keeps less of it.
    EXPECT_LT(worst, c.channel == 5 ? 1e-4 : 2e-6);
}

Box const kAll(0, 0, 60, 40);
INSTANTIATE_TEST_SUITE_P(
    Cases, ErosionRule,
    ::testing::Values(
        Case{"amount0", 4, 0, 30, false, kAll, kAll}, Case{"amount0Inverse", 4, 0, 30, true, kAll, kAll},
        Case{"hardStepAtSmoothness0", 4, 50, 0, false, kAll, kAll},
        Case{"rampOverTheAmount", 4, 50, 100, false, kAll, kAll},
        Case{"inverseEdgesBackwards", 4, 30, 0, true, kAll, kAll}, Case{"red", 0, 40, 50, false, kAll, kAll},
        Case{"green", 1, 40, 50, false, kAll, kAll}, Case{"blue", 2, 60, 20, true, kAll, kAll},
        Case{"alpha", 3, 70, 40, false, kAll, kAll}, Case{"hue", 5, 60, 50, false, kAll, kAll},
        Case{"lightness", 6, 20, 50, false, kAll, kAll}, Case{"saturation", 7, 50, 60, true, kAll, kAll},
        Case{"aRegionStartingInside", 4, 50, 50, false, kAll, Box(13, 7, 44, 31)},
        Case{"mapSmallerThanTheRegion", 4, 50, 50, false, Box(10, 5, 40, 30), kAll},
        Case{"oneChannelSourceAndMap", 4, 50, 50, false, kAll, kAll, Image::kChannelMask_A, Image::kChannelMask_A},
        Case{"twoChannelMap", 3, 50, 50, false, kAll, kAll, Image::kChannelMask_RGBA, Image::kChannelMask_Dual}));

// Exactly at the threshold with no smoothness the pixel is eroded (the step is 0 there), with no
// division by zero; a grey map pixel's hue is -1, below every threshold.
TEST(Erosion, ThresholdItselfAndGreyHue) {
    Size const frame{4, 1};
    ImagePtr const input = test::picture(frame, 1);
    ImagePtr const map = test::picture(frame, 2);
    float const values[4][4] = {
        {0.5f, 0.5f, 0.5f, 1}, {0.51f, 0.51f, 0.51f, 1}, {0.3f, 0.3f, 0.3f, 1}, {0.9f, 0.9f, 0.9f, 1}};
    // Overwrites the generated map with four greys, four floats to a pixel.
    for (int x = 0; x < 4; ++x) std::copy(values[x], values[x] + 4, map->row<float>(0) + 4 * x);
    auto cpu = test::cpuEngine();
    test::Harness h("erosion");
    // Smoothness is left at its default, and the checks below need that to be a hard step: 0.5
    // against a threshold of 0.5 gives 0, while 0.51 gives exactly 1 and leaves the pixel
    // unchanged.
    h.param("amount", Value(50.0f)).param("channel", Value(0)).input("input", input).input("erosionMap", map);
    test::Result const r = h.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(pixelAt(*r.image, 0, 0).a, 0.0f);
    EXPECT_EQ(pixelAt(*r.image, 1, 0), pixelAt(*input, 1, 0));
    // The same harness is used again, so its inputs stay connected and only these two parameters
    // change.
    h.param("channel", Value(5)).param("amount", Value(1.0f));
    test::Result const hue = h.eval(Request::whole(frame), *cpu);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(*hue.image, x, 0).a, 0.0f) << x;
}

TEST(Erosion, NoInputOrNoMapGivesNoOutput) {
    Size const frame{20, 10};
    auto cpu = test::cpuEngine();
    test::Harness noMap("erosion");
    // Only the absence of an image is checked here, not the success flag.
    noMap.input("input", test::picture(frame, 1));
    EXPECT_FALSE(noMap.eval(Request::whole(frame), *cpu).image);
    test::Harness noInput("erosion");
    noInput.input("erosionMap", test::picture(frame, 1));
    EXPECT_FALSE(noInput.eval(Request::whole(frame), *cpu).image);
}

// The tolerance is the one the rule test allows for hue, which one of these sets uses.
int const conformance =
    test::addConformance({"erosion",
                          {{"soft", {{"amount", Value(50.0f)}, {"smoothness", Value(60.0f)}}},
                           {"hue", {{"amount", Value(40.0f)}, {"channel", Value(5)}, {"inverse", Value(true)}}}},
                          {{"input"}, {"erosionMap"}},
                          1e-4});

}  // namespace
}  // namespace fxx::erosion_test
