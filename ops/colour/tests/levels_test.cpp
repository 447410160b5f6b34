// "levels" against its two stages computed in double precision, the documented values, the
// straightening of premultiplied input and the pass-through at the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::levels_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Compares the "levels" operator on the CPU engine with level(), which computes the same curve in
// double. One Settings value drives both: levels() passes it to a Harness, and the tests apply
// level() to the input pixels. Beyond the table of settings there are hand-computed pixels, a
// premultiplied chart that must be straightened before the curve, and the default settings, which
// must return the input image itself.
Box const kBox(0, 0, 40, 24);

// Black and white points are percentages, so 50 means 0.5; gamma is used as it is. The
// initialisers describe the neutral curve, and rows in the table name only the leading fields they
// change.
struct Settings {
    char const* name;
    double black = 0, gamma = 1, white = 100, outBlack = 0, outWhite = 100;
    bool clamp = false;
};
void PrintTo(Settings const& s, std::ostream* os) { *os << s.name; }

Harness levels(Settings const& s) {
    Harness h("levels");
    h.param("input.black", Value(s.black))
        .param("input.gamma", Value(s.gamma))
        .param("input.white", Value(s.white))
        .param("output.black", Value(s.outBlack))
        .param("output.white", Value(s.outWhite))
        .param("output.clamp", Value(s.clamp));
    return h;
}

// The definition: input range, floor at black, power 1 / gamma, output range, optional clamp.
double level(Settings const& s, double x) {
    // Example with black 10 and white 80: x = 0.45 gives t = 0.35 / 0.7 = 0.5. White below black
    // reverses the slope: for 70 and 20, x = 0.2 gives 1 and x = 0.7 gives 0.
    double const b = s.black / 100, w = s.white / 100, B = s.outBlack / 100, W = s.outWhite / 100;
    // Equal points would divide by zero, so the range is then only shifted: with both at 30, x =
    // 0.5 gives 0.2.
    double t = w != b ? (x - b) / (w - b) : x - b;
    // Must come before the power, since pow of a negative base with a fractional exponent is NaN.
    // There is no upper limit here, so values above white go on rising.
    t = std::max(t, 0.0);
    t = std::pow(t, 1 / s.gamma);
    // With output 20 to 70, t = 0.5 gives 0.5 x 0.5 + 0.2 = 0.45. Output black above white inverts
    // the picture.
    double const y = t * (W - B) + B;
    return s.clamp ? std::clamp(y, 0.0, 1.0) : y;
}

class LevelsRule : public ::testing::TestWithParam<Settings> {};

TEST_P(LevelsRule, MatchesTheDefinition) {
    Settings const& s = GetParam();
    auto const cpu = test::cpuEngine();
    // Each setting runs on a picture and on a matte; the trace tells which one failed.
    for (int channels : {4, 1}) {
        SCOPED_TRACE(channels);
        ImagePtr const input = test::chart(kBox, channels, 4, -0.3f, 1.5f);
        Harness h = levels(s);
        h.input("input", input);
        test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                // One pass for a matte, three for a picture. Alpha is left out of the curve and
                // must come back bit for bit.
                for (int c = 0; c < std::min(channels, 3); ++c)
                    ASSERT_NEAR(test::at(*r.image, x, y, c), level(s, test::at(*input, x, y, c)), 2e-6)
                        << x << "," << y << " c " << c;
                if (channels == 4) {
                    ASSERT_EQ(test::at(*r.image, x, y, 3), test::at(*input, x, y, 3));
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LevelsRule,
    ::testing::Values(Settings{"gamma", 0, 2.2}, Settings{"inputRange", 10, 0.6, 80},
                      Settings{"outputRange", 0, 1, 100, 20, 70}, Settings{"inverted", 0, 1, 100, 100, 0},
                      Settings{"equalPoints", 30, 1, 30}, Settings{"whiteBelowBlack", 70, 1, 20},
                      Settings{"clamped", 5, 0.4, 60, 10, 100, true}, Settings{"everything", 12, 3, 88, 4, 93}));

TEST(Levels, DocumentedValues) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(Box(0, 0, 2, 1), 4, 1);
    auto* p = reinterpret_cast<float*>(input->pixel(0, 0));
    p[0] = 0.25f, p[1] = 1.0f, p[2] = -0.5f, p[3] = 1.0f;
    // Builds a fresh harness per call, so no setting carries over, and returns the pixel at (0,
    // 0). EXPECT is used because ASSERT would need a lambda that returns nothing.
    auto run = [&](Settings const& s) {
        Harness h = levels(s);
        h.input("input", input);
        test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
        EXPECT_TRUE(r.ok && r.image);
        return Pixel{test::at(*r.image, 0, 0, 0), test::at(*r.image, 0, 0, 1), test::at(*r.image, 0, 0, 2),
                     test::at(*r.image, 0, 0, 3)};
    };
    EXPECT_NEAR(run(Settings{"gamma2", 0, 2}).r, 0.5f, 1e-7);         // 0.25^(1/2)
    // The three channels probe different parts of the curve: red 0.25 the power, green 1.0 the
    // values beyond white, blue -0.5 the floor.
    EXPECT_EQ(run(Settings{"white50", 0, 1, 50}).g, 2.0f);             // 1 / 0.5, unclamped
    EXPECT_EQ(run(Settings{"white50", 0, 1, 50, 0, 100, true}).g, 1.0f);
    EXPECT_EQ(run(Settings{"belowBlack", 0, 3}).b, 0.0f);              // floored at the black point
    EXPECT_EQ(run(Settings{"invert", 0, 1, 100, 100, 0}).r, 0.75f);    // 1 - t
}

// A premultiplied input is straightened first; the output carries the straight levels.
TEST(Levels, StraightensPremultipliedInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    // Stored 0.36 at alpha 0.8 is 0.45 straight, so t = 0.45 / 0.9 = 0.5 and the result is
    // 0.5^(1/1.8) = 0.680. Skipping the straightening would give 0.4^(1/1.8) = 0.601.
    Settings const s{"gamma", 0, 1.8, 90};
    Harness h = levels(s);
    h.input("input", input);
    test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            double const a = test::at(*input, x, y, 3);
            // Divides by alpha directly, so the chart must not hold zero alpha. The tolerance is
            // twice that of the straight case.
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(test::at(*r.image, x, y, c), level(s, test::at(*input, x, y, c) / a), 4e-6);
        }
}

TEST(Levels, DefaultsLeaveTheInputItselfWhateverTheClamp) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2);
    // The pass-through is not the same as applying level() with neutral settings, which would
    // still raise negative values to 0 and, with the clamp on, cut at 1. The pointer comparison
    // shows that neither happens.
    for (bool clamp : {false, true}) {
        Harness h("levels");
        h.param("output.clamp", Value(clamp)).input("input", input);
        test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.image.get(), input.get());
    }
    Harness none("levels");
    // A gamma other than 1 rules out the pass-through, so this checks that a real adjustment
    // without an input fails.
    none.param("input.gamma", Value(2.0));
    EXPECT_FALSE(none.eval(Request::whole(Size{160, 90}), *cpu).ok);
}

// The cases combine the input range, the output range, gamma on both sides of 1 and the clamp.
int const conformance = test::addConformance(
    {"levels",
     {{"gamma", {{"input.gamma", Value(2.5)}}},
      {"ranges", {{"input.black", Value(10.0)}, {"input.white", Value(70.0)}, {"output.black", Value(20.0)}, {"output.white", Value(90.0)}}},
      {"clamped", {{"input.white", Value(40.0)}, {"input.gamma", Value(0.5)}, {"output.clamp", Value(true)}}}}});
// The same curve on a one-channel input, with gamma and black point both away from neutral.
int const matte = test::addConformance(
    {"levels", {{"matte", {{"input.gamma", Value(0.7)}, {"input.black", Value(20.0)}}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::levels_test
