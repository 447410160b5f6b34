// "xray": the grey negative and the overlay against the look written out in double precision
// (the black-and-white mix, the inversion, the colour correction, the overlay), the documented
// values, opacity 0, the region, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "ops/colour/tests/ColorReference.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::xray_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};
Pixel const kBlue{21.0f / 255, 106.0f / 255, 172.0f / 255, 1};

struct Setting {
    std::int32_t filter = 0;
    double brightness = 0, contrast = 0, gamma = 0, opacity = 100;
    Pixel color = kBlue;
};

test::Result xray(Setting const& s, ImagePtr const& input, Request r = Request::whole(kFrame)) {
    Harness h("xray");
    h.param("filter", Value(s.filter))
        .param("brightness", Value(s.brightness))
        .param("contrast", Value(s.contrast))
        .param("gamma", Value(s.gamma))
        .param("opacity", Value(s.opacity))
        .param("color", Value(s.color));
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

double overlay(double f, double b) {
    if (b < 0.5) return 2 * f * b;
    double const t = std::max({f, b, 1.0});
    return t - 2 * (t - b) * (t - f);
}

// An opaque pixel through the look, in double.
Pixel reference(Setting const& s, Pixel const& p) {
    Pixel const grey = test::blackAndWhiteReference(p, s.filter, 0, 0, 0);
    Pixel const negative{1 - grey.r, 1 - grey.g, 1 - grey.b, grey.a};
    Pixel const q = test::masterReference(negative, {{"brightness", s.brightness}, {"contrast", s.contrast}, {"gamma", s.gamma}});
    double const o = s.opacity / 100;
    auto mix = [&](float v, float f) { return float((1 - o) * v + o * overlay(f, std::clamp(double(v), 0.0, 1.0))); };
    return Pixel{mix(q.r, s.color.r), mix(q.g, s.color.g), mix(q.b, s.color.b), q.a};
}

TEST(XRay, TheNegativeUnderTheColourFollowsItsDefinition) {
    Box const box(0, 0, 40, 24);
    ImagePtr const chart = test::chart(box, 4, 5, -0.1f, 1.2f);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) reinterpret_cast<float*>(chart->pixel(x, y))[3] = 1;  // opaque
    for (Setting const& s : {Setting{}, Setting{1, 20, -30, 40, 60, Pixel{0.9f, 0.2f, 0.4f, 0.3f}}, Setting{5, -10, 50, -30, 0}}) {
        SCOPED_TRACE(::testing::Message() << "filter " << s.filter << " opacity " << s.opacity);
        test::Result const out = xray(s, chart);
        ASSERT_TRUE(out.ok && out.image);
        EXPECT_EQ(out.image->dod, box);
        double worst = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const want = reference(s, test::pixelAt(*chart, x, y)), got = test::pixelAt(*out.image, x, y);
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(double((&got.r)[c]) - (&want.r)[c]));
            }
        EXPECT_LT(worst, 5e-5);
    }
}

TEST(XRay, DocumentedValues) {
    // A grey of 0.75 becomes the negative 0.25, which the default colour's red overlays to
    // 2 x 0.0823529 x 0.25.
    ImagePtr const grey = test::flat(Box(0, 0, 4, 4), Pixel{0.75f, 0.75f, 0.75f, 1});
    Pixel const got = test::pixelAt(*xray({}, grey).image, 1, 1);
    EXPECT_NEAR(got.r, 2 * 0.0823529 * 0.25, 1e-5);
    EXPECT_EQ(got.a, 1.0f);
    // Opacity 0: the grey negative itself.
    Setting clear;
    clear.opacity = 0;
    EXPECT_NEAR(test::pixelAt(*xray(clear, grey).image, 0, 0).g, 0.25, 1e-6);
    // No input: no output.
    Harness h("xray");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).image);
}

TEST(XRay, TheRequestWithinTheNegative) {
    ImagePtr const input = test::flat(Box(0, 0, 20, 20), Pixel{0.2f, 0.4f, 0.6f, 1});
    test::Result const out = xray({}, input, Request::tile(kFrame, Box(10, 5, 40, 15)));
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_EQ(out.image->dod, Box(10, 5, 20, 15));
}

// The CPU renders a frame a band of rows at a time, eight pixels at a time: each pixel of a frame
// with values beyond 0..1 and a NaN (either side of the overlay's clamp and its switch at 0.5) has
// the bits of its own 1 x 1 tile, which the one-pixel rule makes.
TEST(XRay, BandsOfEightPixelRowsGiveEachPixelsOwnBits) {
    Box const box(0, 0, 40, 24);
    ImagePtr const chart = test::chart(box, 4, 5, -0.3f, 1.4f);
    reinterpret_cast<float*>(chart->pixel(9, 17))[1] = std::numeric_limits<float>::quiet_NaN();
    Setting const s{2, 10, 20, -20, 70, Pixel{0.3f, 0.8f, 0.55f, 1}};
    test::Result const whole = xray(s, chart);
    ASSERT_TRUE(whole.ok && whole.image);
    int differing = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            test::Result const one = xray(s, chart, Request::tile(kFrame, Box(x, y, x + 1, y + 1)));
            ASSERT_TRUE(one.ok && one.image);
            differing += std::memcmp(whole.image->pixel(x, y), one.image->pixel(x, y), 16) != 0;
        }
    EXPECT_EQ(differing, 0);
}

int const conformance = test::addConformance(
    {"xray",
     {{"defaults", {}},
      {"redFilterHalf", {{"filter", Value(std::uint32_t(1))}, {"opacity", Value(50.0)}, {"gamma", Value(30.0)}, {"contrast", Value(20.0)}}}}});

}  // namespace
}  // namespace fxx::xray_test
