// "flare_stripe": the documented centre of the default stripe on an HD frame and its reach, whole
// frames against a reference written from the definition in double precision (alone, over a
// background smaller than the frame in both modes), a width or length of 0, the element colour
// entering the core twice, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/flare/tests/ElementFrames.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_stripe_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

// brightness, centerBrightness, scale and width are percentages and angle is in degrees. x and y
// are offsets from the frame's centre, as fractions of its width and height.
struct StripeSpec {
    double x = 0, y = 0, brightness = 20, centerBrightness = 100, scale = 75, aspect = 1, width = 2, softness = 10, angle = 0;
    Pixel colour{1, 1, 1, 1};
};

// Evaluates one pixel as the sum of a core and a wider glow, both falling off with the elliptical
// distance r from the stripe's centre. b is the background pixel, or null for the stripe alone, in
// which case screen has no effect. X and Y are used as whole numbers, without a half-pixel shift.
Pixel stripePixel(StripeSpec const& s, Size frame, int X, int Y, Pixel const* b, bool screen) {
    double const H = frame.height, th = -s.angle * M_PI / 180, br = s.brightness / 100, bc = s.centerBrightness / 100;
    double const outer[4] = {25 / 255.0, 64 / 255.0, 1, 1}, centre[4] = {64 / 255.0, 128 / 255.0, 1, 1};
    double const col[4] = {s.colour.r, s.colour.g, s.colour.b, s.colour.a};
    double const dx = (s.x + 0.5) * frame.width - X, dy = (s.y + 0.5) * H - Y;
    // Turns the offset into the stripe's own axes and scales it by the frame height: at 90 degrees
    // qx follows dy, so the length runs vertically. A width of 0 divides by zero and gives
    // infinity or NaN; the comparisons in the loop reject both, so nothing is drawn.
    double const qx = (dx * std::cos(th) - dy * std::sin(th)) / (s.aspect * H), qy = (dy * std::cos(th) + dx * std::sin(th)) / (s.width / 100 * H);
    // A scale of 75 gives rin = 0.375, and a softness of 10 doubles that to rout = 0.75. A scale
    // of 0 makes both radii 0, so the ratios below are infinite or NaN and both terms drop out.
    double const r = std::hypot(qx, qy), rin = s.scale / 200, rout = rin * (1 + s.softness / 10);
    auto S = [](double u) {
        double const v = std::clamp(u, 0.0, 1.0);
        return v * v * (3 - 2 * v);
    };
    double o[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        if (r / rin <= 1) o[c] += centre[c] * col[c] * col[c] * bc * br * S(1 - r / rin);
        if (r / rout <= 1) o[c] += outer[c] * col[c] * br * S(1 - r / rout);
    }
    // Alpha alone is clamped, and before the blend. At a brightness of 120 the centre sums to 2.4
    // in blue and in alpha; blue keeps that value, while alpha becomes 1 so that 1 - o[3] cannot
    // go negative below.
    o[3] = std::clamp(o[3], 0.0, 1.0);
    if (b) {
        double const B[4] = {b->r, b->g, b->b, b->a};
        // The maximum matters for values above 1: 2.4 screened over 0.5 would give 2.4 + 0.5 - 1.2
        // = 1.7, so the larger 2.4 is kept.
        for (int c = 0; c < 3; ++c) o[c] = screen ? std::max(std::max(o[c], B[c]), o[c] + B[c] - o[c] * B[c]) : o[c] + B[c];
        o[3] = o[3] + B[3] * (1 - o[3]);
    }
    return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
}

test::Harness stripeWith(StripeSpec const& s) {
    test::Harness h("flare_stripe");
    h.param("pos", Value(Point2D{float(s.x), float(s.y)}))
        .param("brightness", Value(s.brightness))
        .param("centerBrightness", Value(s.centerBrightness))
        .param("color", Value(s.colour))
        .param("scale", Value(s.scale))
        .param("aspect", Value(s.aspect))
        .param("width", Value(s.width))
        .param("softness", Value(s.softness))
        .param("angle", Value(float(s.angle)));
    return h;
}

TEST(FlareStripe, DefaultStripeOnAnHdFrame) {
    test::Harness h("flare_stripe");
    ImagePtr const r = h.eval(test::Request::whole({1920, 1080}), *test::cpuEngine()).image;
    // Both falloffs are 1 at the centre and the brightness factor is 0.2: red is (64 + 25) / 255 *
    // 0.2 = 0.0698, blue and alpha are (1 + 1) * 0.2 = 0.4.
    EXPECT_TRUE(test::near(pixelAt(*r, 960, 540), Pixel{0.0698039f, 0.1505882f, 0.4f, 0.4f}, 1e-6));
    // The glow reaches 0.75 x 1080 = 810 pixels along and 16.2 across; the core half as far.
    EXPECT_GT(pixelAt(*r, 960 + 805, 540).b, 0.0f);
    EXPECT_EQ(pixelAt(*r, 960 + 810, 540).b, 0.0f);
    // One unit across is 2% of 1080, or 21.6 pixels: 16 rows away is 0.741, inside rout = 0.75,
    // and 17 rows away is 0.787, outside it.
    EXPECT_GT(pixelAt(*r, 960, 540 + 16).b, 0.0f);
    EXPECT_EQ(pixelAt(*r, 960, 540 + 17).b, 0.0f);
    EXPECT_GT(pixelAt(*r, 960 + 400, 540).r, pixelAt(*r, 960 + 410, 540).r);
}

struct ShapeCase {
    char const* name;
    StripeSpec stripe;
};
void PrintTo(ShapeCase const& c, std::ostream* os) { *os << c.name; }

class FlareStripeShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FlareStripeShapes, FramesMatchTheDefinition) {
    StripeSpec const& spec = GetParam().stripe;
    Size const frame{160, 90};
    ImagePtr const under = test::picture(frame, 11, Box(10, 5, 150, 80));
    test::Harness h = stripeWith(spec);
    for (test::BlendPass const& pass : test::kBlendPasses) {
        SCOPED_TRACE(pass.name);
        ImagePtr const r = test::renderPass(h, pass, under, frame);
        ASSERT_TRUE(r);
        EXPECT_TRUE(test::allFinite(*r, Box(0, 0, 160, 90)));
        test::checkPixels(*r, frame, {2e-6}, [&](int x, int y) {
            Pixel const b = pixelAt(*under, x, y);
            return test::Expected{stripePixel(spec, frame, x, y, pass.over ? &b : nullptr, pass.screen)};
        });
    }
}

// Builds a case from a bright, off-centre base whose centre falls at pixel (88, 36) of the 160 by
// 90 frame. A key that matches none of the names below is ignored without an error, so a misspelt
// one leaves the base value in place.
StripeSpec stripe(std::initializer_list<std::pair<char const*, double>> values) {
    StripeSpec s;
    s.x = 0.05, s.y = -0.1, s.width = 8, s.brightness = 120;
    for (auto const& [k, v] : values) {
        std::string const key = k;
        if (key == "angle") s.angle = v;
        if (key == "aspect") s.aspect = v;
        if (key == "width") s.width = v;
        if (key == "scale") s.scale = v;
        if (key == "softness") s.softness = v;
        if (key == "grey") s.colour = Pixel{float(v), float(v), float(v), 1};
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlareStripeShapes,
                         ::testing::Values(ShapeCase{"plain", stripe({})},
                                           ShapeCase{"vertical", stripe({{"angle", 90}, {"aspect", 0.6}})},
                                           ShapeCase{"turned", stripe({{"angle", 35}, {"softness", 50}, {"width", 20}})},
                                           ShapeCase{"sharp", stripe({{"softness", 0.1}, {"scale", 120}})},
                                           ShapeCase{"grey", stripe({{"grey", 0.5}})},
                                           ShapeCase{"noWidth", stripe({{"width", 0}})},
                                           ShapeCase{"noLength", stripe({{"scale", 0}})}),
                         [](::testing::TestParamInfo<ShapeCase> const& info) { return std::string(info.param.name); });

TEST(FlareStripe, TheColourEntersTheCoreTwice) {
    Size const frame{100, 60};
    auto const cpu = test::cpuEngine();
    test::Harness white("flare_stripe"), grey("flare_stripe"), core("flare_stripe");
    grey.param("color", Value(Pixel{0.5f, 0.5f, 0.5f, 1}));
    // The centre: C_c + C_o, a quarter and a half of white's with grey.
    Pixel const w = pixelAt(*white.eval(test::Request::whole(frame), *cpu).image, 50, 30);
    Pixel const g = pixelAt(*grey.eval(test::Request::whole(frame), *cpu).image, 50, 30);
    // 0.2 is the default brightness of 20%. White gives 0.1004 + 0.0502 = 0.1506 in green, grey
    // 0.0251 + 0.0251 = 0.0502.
    double const cc = 128 / 255.0 * 0.2, co = 64 / 255.0 * 0.2;
    EXPECT_NEAR(w.g, cc + co, 1e-6);
    EXPECT_NEAR(g.g, cc / 4 + co / 2, 1e-6);
}

// The initialiser makes the call during static initialisation, before the tests run; the int only
// gives the call a place at namespace scope.
int const conformance = test::addConformance(
    {"flare_stripe",
     {{"defaults", {{"width", Value(10.0)}}},
      {"turned", {{"pos", Value(Point2D{0.1f, -0.1f})}, {"angle", Value(30.0f)}, {"width", Value(15.0)}, {"softness", Value(40.0)},
                  {"brightness", Value(150.0)}}}},
     {{"input"}},
     1e-5,
     1e-5,
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::flare_stripe_test
