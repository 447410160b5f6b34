// "flare_noise": every pixel against the fractal written from its definition (double precision over
// the reference noise of Noise_test's kind: fxx::Noise is checked there), amount 0, black pixels,
// no input, the region; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/Noise.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_noise_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

// Renders small frames through the operator and compares them with a reference worked out in
// double precision from the same settings. A Settings value feeds both sides: noiseWith turns it
// into parameters on a harness, while fractal computes the number a pixel is multiplied by. The
// parameterised test walks the full frame, and the plain tests after it pin black input, absent
// input and straight alpha. A new setting has to be added to both noiseWith and fractal, or the
// two sides drift apart.
struct Settings {
    double amount = 25, scale = 20, biasX = 0, biasY = 0, octaves = 80, lacunarity = 50, increment = 20;
};

double fractal(Settings const& s, double x, double y) {
    // The percentages become factors: the defaults give L = 2.5, I = 1 and O = 0.8 / 1.01 + 2 =
    // 2.79. The 1.01 keeps O below 3 even at octaves 100, so n stays 2 and the rest is a
    // fractional octave.
    double const L = s.lacunarity / 100 * 5, I = s.increment / 100 * 5, O = s.octaves / 100 / 1.01 + 2;
    int const n = int(O);
    double F = s.scale, value = 0;
    int last = 0;
    for (int k = 0; k < n; ++k) {
        value += Noise::gradientNoise2D(Point2D{float(x * F), float(y * F)}) * std::pow(L, -k * I);
        last = k;
        F *= L;
    }
    // F has already been multiplied past the last full octave, but the weight still uses that
    // octave's exponent. With the defaults the frequencies are 20, 50 and 125 and the weights 1,
    // 0.4 and 0.79 * 0.4.
    if (O - n > 0) value += (O - n) * Noise::gradientNoise2D(Point2D{float(x * F), float(y * F)}) * std::pow(L, -last * I);
    return value;
}

test::Harness noiseWith(Settings const& s) {
    test::Harness h("flare_noise");
    // The amount is stored as a float and the others as doubles.
    h.param("amount", Value(float(s.amount)))
        .param("scale", Value(s.scale))
        .param("bias.x", Value(s.biasX))
        .param("bias.y", Value(s.biasY))
        .param("octaves", Value(s.octaves))
        .param("lacunarity", Value(s.lacunarity))
        .param("increment", Value(s.increment));
    return h;
}

struct NoiseCase {
    char const* name;
    Settings s;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails.
void PrintTo(NoiseCase const& c, std::ostream* os) { *os << c.name; }

class FlareNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(FlareNoise, EveryPixelIsItselfPlusItselfTimesTheFractal) {
    Settings const& s = GetParam().s;
    Size const frame{96, 64};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(frame, 5, Box(4, 2, 90, 60));
    test::Result const r = noiseWith(s).input("input", input).eval(test::Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // The picture covers only part of the frame, yet the result's box is the whole frame.
    EXPECT_EQ(r.image->dod, Box(0, 0, 96, 64));
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);
    double const a = s.amount / 100;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            // Each axis is divided by its own frame size, so the noise stretches with the frame.
            // The bias is rounded to float before it is added.
            double const v = fractal(s, double(x) / 96 + float(s.biasX), double(y) / 64 + float(s.biasY));
            Pixel const p = pixelAt(*input, x, y);
            // Only alpha is clamped; colours may leave 0 to 1.
            Pixel const want{float(p.r + p.r * v * a), float(p.g + p.g * v * a), float(p.b + p.b * v * a),
                             std::clamp(float(p.a + p.a * v * a), 0.0f, 1.0f)};
            ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), want, 2e-5)) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlareNoise,
                         ::testing::Values(NoiseCase{"defaults", {}},
                                           NoiseCase{"strong", {100, 7.5, 0.3, -2.25, 100, 90, 5}},
                                           NoiseCase{"lowDetail", {60, 45, -10, 3, 0, 20, 100}},
                                           NoiseCase{"none", {0, 20, 0, 0, 80, 50, 20}}),
                         [](::testing::TestParamInfo<NoiseCase> const& info) { return std::string(info.param.name); });

TEST(FlareNoise, BlackStaysBlackAndNoInputGivesNothing) {
    auto const cpu = test::cpuEngine();
    Settings strong;
    // Full strength shows that the noise multiplies the pixel: zero plus zero times anything stays
    // zero.
    strong.amount = 100;
    test::Result const r = noiseWith(strong)
                               .input("input", test::flat(Box(0, 0, 30, 20), Pixel{0, 0, 0, 0}))
                               .eval(test::Request::whole({30, 20}), *cpu);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), Pixel{0, 0, 0, 0}));
    test::Result const none = noiseWith(strong).eval(test::Request::whole({30, 20}), *cpu);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
}

TEST(FlareNoise, AStraightInputIsPremultipliedFirst) {
    auto const cpu = test::cpuEngine();
    Settings off;
    // With no noise, only the premultiplication remains: 0.8 * 0.5 = 0.4.
    off.amount = 0;
    test::Result const r = noiseWith(off)
                               .input("input", test::flat(Box(0, 0, 8, 8), Pixel{0.8f, 0.4f, 0.2f, 0.5f}, Image::ALPHA_STRAIGHT))
                               .eval(test::Request::whole({8, 8}), *cpu);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 3, 3), Pixel{0.4f, 0.2f, 0.1f, 0.5f}));
}

// The constant exists for its initializer, which registers the table during static initialization.
int const conformance = test::addConformance({"flare_noise",
                                              {{"defaults", {}},
                                               {"strong", {{"amount", Value(100.0f)}, {"scale", Value(3.0)},
                                                           {"bias.x", Value(0.4)}, {"octaves", Value(100.0)}}}},
                                              {{"input"}},
                                              1e-5,
                                              1e-5,
                                              Size{80, 56}});

}  // namespace
}  // namespace fxx::flare_noise_test
