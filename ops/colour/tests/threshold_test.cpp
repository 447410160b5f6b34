// "threshold" against its rule: known values with and without clip, alpha following the colour,
// one-channel inputs thresholded by their value, and the regions.
#include <gtest/gtest.h>

#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::threshold_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// One pixel (r, g, b, a), or one value.
ImagePtr pixel(std::vector<float> const& v) {
    bool const one = v.size() == 1;
    Image::Descriptor const d{Size{1, 1}, Image::kFormat_Float, one ? Image::kChannelMask_A : Image::kChannelMask_RGBA,
                              one ? Image::ALPHA_OPAQUE : Image::ALPHA_PREMULT, Box(0, 0, 1, 1)};
    ImagePtr image(new Image(d));
    for (std::size_t c = 0; c < v.size(); ++c) reinterpret_cast<float*>(image->data)[c] = v[c];
    return image;
}

struct Case {
    char const* name;
    double level, softness;
    bool clip;
    // The length of want also states how many channels the output must have, so a one-channel
    // input has to give a one-channel result.
    std::vector<float> in, want;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class ThresholdRule : public ::testing::TestWithParam<Case> {};

TEST_P(ThresholdRule, GivesTheKnownPixel) {
    Case const& c = GetParam();
    Harness h("threshold");
    h.param("level", Value(c.level)).param("softness", Value(c.softness)).param("clip", Value(c.clip));
    h.input("input", pixel(c.in));
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{1, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // The count is asserted first because the loop below reads as many components as want has.
    ASSERT_EQ(Image::channelCount(r.image->channelMask), int(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(test::at(*r.image, 0, 0, int(i)), c.want[i], 1e-6) << i;
}

// A grey of 0.5 has luminance 0.5 (to float rounding).
INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdRule,
    ::testing::Values(
        Case{"defaultsDarkGoesTransparent", 50, 0, false, {0.4f, 0.4f, 0.4f, 0.8f}, {0, 0, 0, 0}},
        Case{"defaultsBrightStays", 50, 0, false, {0.7f, 0.6f, 0.9f, 0.8f}, {0.7f, 0.6f, 0.9f, 0.8f}},
        Case{"hardMatteWithClip", 50, 0, true, {0.7f, 0.6f, 0.9f, 0.8f}, {1, 1, 1, 1}},
        Case{"rampWithClip", 50, 20, true, {0.5f, 0.5f, 0.5f, 0.6f}, {0.25f, 0.25f, 0.25f, 0.3f}},
        Case{"rampWithoutClipRisesToHi", 50, 20, false, {0.5f, 0.5f, 0.5f, 0.6f}, {0.15f, 0.15f, 0.15f, 0.18f}},
        Case{"oneChannelBelow", 50, 20, true, {0.39f}, {0}},
        Case{"oneChannelRamp", 50, 20, false, {0.5f}, {0.3f}},
        Case{"oneChannelAboveWithClip", 50, 20, true, {0.7f}, {1}},
        Case{"oneChannelAboveWithoutClip", 50, 20, false, {0.7f}, {0.7f}}));

// Every pixel against the rule: p x s (L - lo) / (hi - lo) on the ramp.
TEST(Threshold, ChartFollowsTheRule) {
    Box const box(0, 0, 60, 40);
    ImagePtr const input = test::chart(box, 4, 7, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    for (bool clip : {false, true}) {
        Harness h("threshold");
        // Level 45 and softness 30 put the ramp at 0.45 - 0.15 = 0.3 to 0.45 + 0.15 = 0.6, the lo
        // and hi used below.
        h.param("level", Value(45.0)).param("softness", Value(30.0)).param("clip", Value(clip)).input("input", input);
        auto const cpu = test::cpuEngine();
        test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        double const lo = 0.3, hi = 0.6;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                double p[4], l;
                for (int c = 0; c < 4; ++c) p[c] = test::at(*input, x, y, c);
                // The luminance is taken from the stored, premultiplied colours, without dividing
                // by alpha.
                l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                // Pixels within 1e-6 of an edge are skipped, since float and double may put them
                // on different sides of it, and above hi with clip the result is a flat 1.
                if (std::fabs(l - lo) < 1e-6 || std::fabs(l - hi) < 1e-6) continue;  // at an edge float decides
                for (int c = 0; c < 4; ++c) {
                    // Alpha goes through the same expression as the colours, so a pixel below lo
                    // becomes wholly transparent and one above hi is either kept or, with clip,
                    // set to 1 in all four components.
                    double const want = l <= lo ? 0 : l >= hi ? (clip ? 1 : p[c]) : p[c] * (clip ? 1 : hi) * (l - lo) / (hi - lo);
                    ASSERT_NEAR(test::at(*r.image, x, y, c), want, 2e-6) << x << "," << y;
                }
            }
    }
}

TEST(Threshold, RequestMissingTheInputGivesAnEmptyBox) {
    Harness h("threshold");
    h.input("input", test::chart(Box(0, 0, 40, 30), 4, 1));
    Request request = Request::whole(Size{160, 90});
    // The region of interest starts at y = 40, above the 30 rows of the input but still inside the
    // frame. The evaluation has to succeed with an image whose box is empty.
    request.roi = Box(0, 40, 40, 60);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
}

// Both cases use a softness above zero, so the ramp is exercised with clip and without it.
int const conformance = test::addConformance(
    {"threshold",
     {{"soft", {{"level", Value(40.0)}, {"softness", Value(30.0)}}},
      {"softClipped", {{"level", Value(60.0)}, {"softness", Value(25.0)}, {"clip", Value(true)}}}}});
// A separate registration, because here the input is declared as a one-channel image.
int const oneChannel = test::addConformance(
    {"threshold",
     {{"oneChannel", {{"level", Value(55.0)}, {"softness", Value(30.0)}}}},
     {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::threshold_test
