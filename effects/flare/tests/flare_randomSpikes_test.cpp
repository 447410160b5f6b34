// "flare_randomSpikes": one bundle's needles where the generator's draws put them (through the
// centre, within their window and reach), the seeding (12.341 and 12.349 alike, a render-owned
// sequence on two threads at once), n + 1 bundles holding the first n, stored counts, the softness
// pass, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_randomSpikes_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

Size const kHd{1920, 1080};

ImagePtr render(Size frame, std::initializer_list<std::pair<char const*, Value>> params, char const* output = "output") {
    test::Harness h("flare_randomSpikes");
    for (auto const& [id, v] : params) h.param(id, v);
    return h.eval(test::Request::whole(frame), *test::cpuEngine(), output).image;
}

TEST(FlareRandomSpikes, OneBundleWhereItsDrawsPutIt) {
    // Seed 0: w and theta are the first two 31-bit draws; the twenty needles lie within w x 45
    // degrees around theta, each through the centre along its direction + 90 degrees.
    std::mt19937 rng(0);
    auto u = [&rng] { return double(rng() >> 1) / 2147483648.0; };
    double const w = 0.25 + 0.75 * u(), theta = u() * 2 * M_PI, hw = w * M_PI / 4 / 2;
    ImagePtr const r = render(kHd, {{"count", Value(std::int32_t(1))}, {"blur", Value(0.0)}, {"brightness", Value(100.0)}});
    EXPECT_GT(pixelAt(*r, 960, 540).a, 0.5f);
    // Along the bundle's middle direction (theta + 90 degrees) the needles reach w x 540 pixels.
    double const cx = std::cos(theta + M_PI / 2), cy = std::sin(theta + M_PI / 2);
    for (double side : {1.0, -1.0}) {
        auto at = [&](double d, double turn) {
            double const a = theta + M_PI / 2 + turn;
            return pixelAt(*r, int(std::lround(960 + side * d * std::cos(a))), int(std::lround(540 + side * d * std::sin(a)))).a;
        };
        float lit = 0;
        for (double t = -hw; t <= hw; t += hw / 50) lit = std::max(lit, at(0.5 * w * 540, t));
        EXPECT_GT(lit, 0.0f) << side;
        for (double t = -M_PI; t < M_PI; t += 0.01) EXPECT_EQ(at(w * 540 + 3, t), 0.0f) << side << " " << t;
        // Outside the window nothing, halfway out.
        EXPECT_EQ(at(0.5 * w * 540, hw + 0.1), 0.0f) << side;
        EXPECT_EQ(at(0.5 * w * 540, -hw - 0.1), 0.0f) << side;
    }
    (void)cx, (void)cy;
}

TEST(FlareRandomSpikes, EachRenderOwnsItsSequence) {
    Size const frame{200, 120};
    auto spikes = [&](double randomize) {
        return render(frame, {{"randomize", Value(randomize)}, {"scale", Value(150.0)}, {"blur", Value(0.0)}});
    };
    Box const all(0, 0, 200, 120);
    ImagePtr const a = spikes(12.341), b = spikes(57);
    EXPECT_TRUE(test::samePixels(*a, *spikes(12.349), all));
    EXPECT_FALSE(test::samePixels(*a, *b, all));
    for (int round = 0; round < 3; ++round) {
        ImagePtr x, y;
        std::thread one([&] { x = spikes(12.341); }), two([&] { y = spikes(57); });
        one.join();
        two.join();
        ASSERT_TRUE(test::samePixels(*x, *a, all));
        ASSERT_TRUE(test::samePixels(*y, *b, all));
    }
}

TEST(FlareRandomSpikes, CountsKeepTheirBundles) {
    Size const frame{160, 100};
    Box const all(0, 0, 160, 100);
    auto bundles = [&](Value const& n) {
        return render(frame, {{"count", n}, {"blur", Value(0.0)}, {"randomize", Value(3.0)}, {"scale", Value(180.0)}});
    };
    // The needles only add to the mask: n + 1 bundles cover the first n.
    ImagePtr const three = bundles(Value(std::int32_t(3))), four = bundles(Value(std::int32_t(4)));
    EXPECT_FALSE(test::samePixels(*three, *four, all));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) ASSERT_GE(pixelAt(*four, x, y).a, pixelAt(*three, x, y).a) << x << "," << y;
    EXPECT_TRUE(test::samePixels(*bundles(Value(std::int32_t(1 << 30))), *bundles(Value(std::int32_t(10))), all));
    ImagePtr const none = test::flat(all, Pixel{});
    for (Value const& n : {Value(std::int32_t(0)), Value(std::int32_t(-2)), Value(4.0)})
        EXPECT_EQ(test::maxDifference(*bundles(n), *none, all), 0.0);
}

TEST(FlareRandomSpikes, SoftnessBlursTheMask) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    ImagePtr const sharp = render(frame, {{"blur", Value(0.0)}, {"brightness", Value(100.0)}, {"scale", Value(150.0)}}, "element");
    test::Harness blur("blur");
    blur.param("size", Value(6.0f)).input("input", sharp);
    Box const tile(20, 10, 100, 70);
    ImagePtr const want = blur.eval(test::Request::tile(frame, tile), *cpu).image;
    test::Harness soft("flare_randomSpikes");
    soft.param("blur", Value(6.0)).param("brightness", Value(100.0)).param("scale", Value(150.0));
    ImagePtr const got = soft.eval(test::Request::tile(frame, tile), *cpu, "element").image;
    // The blurred 8-bit mask, coloured white: within a rounding step of the blur of the sharp one.
    EXPECT_LT(test::maxDifference(*got, *want, tile), 1.0 / 255 + 1e-5);
    EXPECT_GT(test::maxDifference(*got, *test::flat(tile, Pixel{}), tile), 0.05);
}

int const conformance = test::addConformance(
    {"flare_randomSpikes",
     {{"defaults", {}}, {"sharp", {{"blur", Value(0.0)}, {"count", Value(std::int32_t(7))}, {"randomize", Value(9.0)}}}},
     {{"input"}},
     2e-4,  // the child "blur" on each engine: the mask's 8-bit steps, blurred, part by up to 1.2e-4
     1e-5,
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::flare_randomSpikes_test
