// "highContrast" and its powers: the documented values, a chart against the mix of powers written
// out in double precision (values below 0 and above 1, straight and premultiplied), the
// pass-through at amount 0, pow_sse against pow_basic, and the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "effects/color/highContrast.h"
#include "framework/PixelRows.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::highContrast_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

test::Result highContrast(double contrast, double amount, ImagePtr const& input, Request r = Request::whole(kFrame)) {
    Harness h("highContrast");
    h.param("contrast", Value(contrast)).param("amount", Value(amount)).input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// The CPU's rule in double: the sign kept, the magnitude raised, and beyond 1 taken along the
// power's tangent there, 1 + g (|x| - 1).
double mixed(double x, double contrast, double amount) {
    double const g = contrast / 20 + 1, a = amount / 100, m = std::fabs(x);
    double const raised = m > 1 ? 1 + g * (m - 1) : std::pow(m, g);
    return x * (1 - a) + (x < 0 ? -raised : raised) * a;
}

TEST(HighContrast, DocumentedValues) {
    ImagePtr const greys = test::flat(Box(0, 0, 4, 1), Pixel{0.25f, 0.5f, 1.0f, 0.7f}, Image::ALPHA_STRAIGHT);
    Pixel const d = test::pixelAt(*highContrast(10, 100, greys).image, 0, 0);  // gamma 1.5
    EXPECT_NEAR(d.r, 0.125, 1e-6);
    EXPECT_NEAR(d.g, 0.35355339, 1e-6);
    EXPECT_EQ(d.b, 1.0f);
    EXPECT_EQ(d.a, 0.7f);
    EXPECT_NEAR(test::pixelAt(*highContrast(100, 50, greys).image, 0, 0).g, 0.2578125, 1e-7);  // gamma 6
    // Contrast 0: gamma 1, nothing changes whatever the amount.
    EXPECT_EQ(test::pixelAt(*highContrast(0, 30, greys).image, 0, 0), (Pixel{0.25f, 0.5f, 1.0f, 0.7f}));
    // Beyond white the tangent at 1: gamma 1.5 gives 65504 as 98255.5 (its power was 1.7e7).
    ImagePtr const bright = test::flat(Box(0, 0, 4, 1), Pixel{65504.0f, 3.0f, -2.0f, 1}, Image::ALPHA_STRAIGHT);
    Pixel const b = test::pixelAt(*highContrast(10, 100, bright).image, 0, 0);
    EXPECT_EQ(b.r, 98255.5f);
    EXPECT_EQ(b.g, 4.0f);
    EXPECT_EQ(b.b, -2.5f);
    // A negative channel keeps its sign on the CPU.
    ImagePtr const negative = test::flat(Box(0, 0, 2, 1), Pixel{-0.5f, 0, 0, 1}, Image::ALPHA_STRAIGHT);
    EXPECT_NEAR(test::pixelAt(*highContrast(10, 100, negative).image, 0, 0).r, -0.35355339, 1e-6);
    EXPECT_NEAR(test::pixelAt(*highContrast(10, 50, negative).image, 0, 0).r, -0.42677670, 1e-6);
}

TEST(HighContrast, ChartFollowsTheDefinition) {
    for (Image::AlphaType alpha : {Image::ALPHA_STRAIGHT, Image::ALPHA_PREMULT}) {
        ImagePtr const chart = test::chart(Box(2, 1, 42, 25), 4, 17, -0.3f, 1.4f, alpha);
        ImagePtr const straight = test::cpuEngine()->straighten(chart);
        for (auto const& [contrast, amount] : {std::pair{10.0, 100.0}, std::pair{55.0, 35.0}, std::pair{100.0, 80.0}}) {
            test::Result const r = highContrast(contrast, amount, chart);
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
            EXPECT_EQ(r.image->dod, chart->dod);
            double worst = 0;
            for (int y = chart->dod.y0; y < chart->dod.y1; ++y)
                for (int x = chart->dod.x0; x < chart->dod.x1; ++x) {
                    Pixel const s = test::pixelAt(*straight, x, y), got = test::pixelAt(*r.image, x, y);
                    for (int c = 0; c < 3; ++c) {
                        double const want = mixed((&s.r)[c], contrast, amount);
                        worst = std::max(worst, std::fabs((&got.r)[c] - want) / std::max(1.0, std::fabs(want)));
                    }
                    EXPECT_EQ(got.a, s.a);
                }
            EXPECT_LT(worst, 2e-6) << contrast << " " << amount;
        }
    }
}

TEST(HighContrast, ZeroAmountHandsTheInputOn) {
    ImagePtr const input = test::chart(Box(0, 0, 10, 10), 4, 3, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    test::Result const r = highContrast(std::nan(""), 0, input);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), input.get());
    EXPECT_FALSE(highContrast(10, 100, ImagePtr()).ok);
    // A request beside the input writes nothing.
    test::Result const beside = highContrast(10, 100, input, Request::tile(kFrame, Box(30, 20, 40, 30)));
    ASSERT_TRUE(beside.ok && beside.image);
    EXPECT_TRUE(beside.image->dod.isEmpty());
}

// NaN settings and pixels render without failing.
TEST(HighContrast, NaNNeverFails) {
    ImagePtr const input = test::flat(Box(0, 0, 3, 2), Pixel{NAN, 0.5f, -INFINITY, 1}, Image::ALPHA_STRAIGHT);
    EXPECT_TRUE(highContrast(std::nan(""), 50, input).ok);
    EXPECT_TRUE(highContrast(10, std::nan(""), input).ok);
}

// pow_sse against pow_basic: within 1e-4 + 4e-5 p relative where the result is a normal float
// (the logarithm's error grows with the power), exactly 0 for 0 with p >= 1, the fourth lane the
// input's.
TEST(HighContrast, PowSseFollowsPowBasic) {
    PixelVec const documented = pow_sse(PixelVec{-0.5f, 0.25f, 1.0f, 0.7f}, 2.0f);
    EXPECT_NEAR(documented.r, -0.25, 1e-4);
    EXPECT_NEAR(documented.g, 0.0625, 1e-5);
    EXPECT_NEAR(documented.b, 1.0, 2e-4);
    EXPECT_EQ(documented.a, 0.7f);
    EXPECT_EQ(pow_basic(PixelVec{-0.5f, 0.25f, 1.0f, 0.7f}, 2.0f).r, -0.25f);
    for (float p : {1.0f, 1.5f, 2.2f, 3.7f, 6.0f, 0.45f}) {
        double worst = 0;
        for (int i = -400; i <= 400; ++i) {
            float const x = std::ldexp(float(i) / 100.0f, (i * 7) % 5 - 2);  // magnitudes 1e-3 to 16, both signs
            PixelVec const v{x, x * 0.5f, -x, 0.3f};
            PixelVec const fast = pow_sse(v, p), exact = pow_basic(v, p);
            for (int c = 0; c < 3; ++c) {
                float const e = (&exact.r)[c], f = (&fast.r)[c];
                if (e == 0.0f) {
                    if (p >= 1.0f) {
                        EXPECT_EQ(f, 0.0f);
                    }
                    continue;
                }
                if (std::fabs(e) < std::numeric_limits<float>::min() || !std::isfinite(e)) continue;
                worst = std::max(worst, std::fabs(double(f) - e) / std::fabs(e));
            }
            EXPECT_EQ(fast.a, 0.3f);
        }
        EXPECT_LT(worst, 1e-4 + 4e-5 * p) << p;
    }
    EXPECT_TRUE(std::isinf(pow_sse(PixelVec{1e30f, 0, 0, 0}, 6.0f).r));
}

// Units in the last place between two finite floats of one sign.
std::int64_t ulps(float a, float b) {
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return std::llabs(std::int64_t(ia) - std::int64_t(ib));
}

// The CPU rows' power against the power taken in double and rounded to float, and against powf:
// never more than a unit in the last place apart, over magnitudes from the subnormals to beyond
// overflow and the slider's powers; the sign kept; zeros, infinities and NaN as pow_basic gives them.
TEST(HighContrast, LanePowerIsTheRoundedExactPower) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float p : {1.0f, 1.05f, 1.5f, 2.0f, 2.2f, 3.0f, 3.7f, 4.95f, 6.0f}) {
        for (int i = 0; i < 20000; ++i) {
            float const x = i < 10000 ? unit(rng) : std::ldexp(unit(rng) + 0.5f, i % 300 - 160);
            PixelVec const got = pow_lanes(PixelVec{x, -x, x * 0.37f, 0.3f}, p);
            PixelVec const basic = pow_basic(PixelVec{x, -x, x * 0.37f, 0.3f}, p);
            for (int c = 0; c < 3; ++c) {
                double const in = c == 0 ? x : c == 1 ? -x : x * 0.37f;
                double const exact = in < 0 ? -std::pow(-in, double(p)) : std::pow(in, double(p));
                float const want = float(exact), have = (&got.r)[c];
                if (std::isinf(want)) {
                    EXPECT_EQ(have, want) << x << " " << p;
                    continue;
                }
                ASSERT_LE(ulps(have, want), 1) << x << "^" << p << " gives " << have << ", not " << want;
                ASSERT_LE(ulps(have, (&basic.r)[c]), 1) << x << " " << p;
            }
            EXPECT_EQ(got.a, 0.3f);
        }
        float const inf = std::numeric_limits<float>::infinity();
        PixelVec const ends = pow_lanes(PixelVec{0.0f, inf, -inf, 0}, p);
        EXPECT_EQ(ends.r, 0.0f);
        EXPECT_EQ(ends.g, inf);
        EXPECT_EQ(ends.b, -inf);
        EXPECT_TRUE(std::isnan(pow_lanes(PixelVec{NAN, 0, 0, 0}, p).r));
        float const negativeZero = pow_lanes(PixelVec{-0.0f, 0, 0, 0}, p).r, basic = pow_basic(PixelVec{-0.0f, 0, 0, 0}, p).r;
        EXPECT_EQ(std::signbit(negativeZero), std::signbit(basic)) << p;
    }
}

// The CPU rows take eight pixels at a time and the rest of each row one by one: the same pixel
// gives the same bits either way (NaN, infinities, values below 0 and above 1, alpha too small
// to divide among them).
TEST(HighContrast, EightPixelRowsEqualThePixelRuleToTheBit) {
    float const nan = std::nanf(""), inf = INFINITY;
    float const values[] = {0.0f, -0.0f, 1e-6f, 0.25f, 0.5f, 0.75f, 1.0f, 1.3f, -0.4f, 7.0f, inf, -inf, nan, 0.00005f, 0.9f};
    int const rows = 64;
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = test::laneTailPicture(values, rows, alpha);
        for (auto const& [contrast, amount] : {std::pair{10.0, 100.0}, std::pair{40.0, 35.0}, std::pair{100.0, 80.0}}) {
            test::Result const r = highContrast(contrast, amount, input, Request::whole(Size{15, rows}));
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_EQ(test::laneTailMismatch(*r.image), "");
        }
    }
}

// Every pixel of the rows, the eight-pixel lanes (one register of eight doubles a channel where
// the processor has AVX-512) and the row's last pixels alike, is the mix written out pixel by
// pixel with pow_lanes, the power the rows took before (beyond 1 its tangent, 1 + g (|x| - 1) with
// x's sign), to the bit.
TEST(HighContrast, RowsEqualTheMixOfTheLanePowerToTheBit) {
    float const nan = std::nanf(""), inf = INFINITY;
    float const values[] = {0.0f, -0.0f, 1e-30f, 0.1f, 0.25f, 0.5f, 0.8f, 1.0f, 1.7f, -0.4f, -3.0f, 30.0f, inf, -inf, nan, 0.0f, 0.6f};
    int const rows = 40;
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = test::laneTailPicture(values, rows, alpha);
        for (auto const& [contrast, amount] : {std::pair{10.0, 100.0}, std::pair{55.0, 35.0}, std::pair{100.0, 80.0}}) {
            test::Result const r = highContrast(contrast, amount, input, Request::whole(Size{15, rows}));
            ASSERT_TRUE(r.ok && r.image);
            float const a = float(amount) / 100.0f, gamma = float(contrast) / 20.0f + 1.0f, keep = 1.0f - a;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < 15; ++x) {
                    Pixel v = test::pixelAt(*input, x, y);
                    if (alpha == Image::ALPHA_PREMULT) v = kit::straightened(v);
                    PixelVec power = pow_lanes(PixelVec{v.r, v.g, v.b, v.a}, gamma);
                    for (auto [x, q] : {std::pair{v.r, &power.r}, std::pair{v.g, &power.g}, std::pair{v.b, &power.b}})
                        if (std::fabs(x) > 1.0f) *q = x < 0.0f ? -(1.0f + gamma * (-x - 1.0f)) : 1.0f + gamma * (x - 1.0f);
                    float const want[4] = {v.r * keep + power.r * a, v.g * keep + power.g * a, v.b * keep + power.b * a, v.a};
                    for (int c = 0; c < 4; ++c) {
                        float const have = test::component<float>(*r.image, x, y, c);
                        ASSERT_EQ(std::memcmp(&have, &want[c], sizeof have), 0)
                            << "pixel " << x << ", " << y << " channel " << c << ": " << have << ", not " << want[c];
                    }
                }
        }
    }
}

int const conformance = test::addConformance(
    {"highContrast",
     {{"defaults", {}}, {"strongHalf", {{"contrast", Value(100.0)}, {"amount", Value(50.0)}}}}});

}  // namespace
}  // namespace fxx::highContrast_test
