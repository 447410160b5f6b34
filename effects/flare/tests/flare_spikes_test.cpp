// "flare_spikes": the needle's reach from the generator's draws, the burst per seed, renders on
// two threads at once, stored counts, colouring over a background, and the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::flare_spikes_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

Size const kHd{1920, 1080};

TEST(FlareSpikes, ANeedleReachesItsLengthInHalfFrameHeights) {
    // One needle, seed 0: theta, L and I are the generator's first three 31-bit draws.
    std::mt19937 rng(0);
    // Dropping the lowest bit leaves 31 bits, and dividing by 2^31 maps them exactly into [0, 1):
    // a raw draw of 2^31 becomes 2^30 / 2^31 = 0.5.
    auto u = [&rng] { return double(rng() >> 1) / 2147483648.0; };
    // Declarators initialise left to right, so theta takes the first draw and l the second;
    // reordering them would swap the draws. l lies in [0.5, 1), a reach of 270 to 540 pixels on
    // this frame.
    double const theta = u() * 2 * M_PI, l = u() * 0.5 + 0.5;
    test::Harness h("flare_spikes");
    h.param("count", Value(std::int32_t(1))).param("blur", Value(0.0)).param("brightness", Value(100.0));
    ImagePtr const r = h.eval(test::Request::whole(kHd), *test::cpuEngine()).image;
    // The needle runs along theta + 90 degrees both ways, its tips L x 540 pixels from the centre.
    double const dx = std::cos(theta + M_PI / 2), dy = std::sin(theta + M_PI / 2);
    for (double side : {1.0, -1.0}) {
        auto at = [&](double d) { return pixelAt(*r, int(std::lround(960 + side * d * dx)), int(std::lround(540 + side * d * dy))).a; };
        EXPECT_GT(at(0.5 * l * 540), 0.0f) << side;
        // Rounding to whole pixels moves a probe by at most half a pixel on each axis, about 0.71
        // in all, so 3 pixels past the tip is still outside the needle.
        EXPECT_EQ(at(l * 540 + 3), 0.0f) << side;
    }
    // The third draw isn't replayed here, so the wide tolerance accepts any intensity that gives
    // an alpha from 0.5 to 1.5.
    EXPECT_NEAR(pixelAt(*r, 960, 540).a, 1.0f, 0.5f);
    // Away from the needle nothing is drawn.
    EXPECT_EQ(pixelAt(*r, int(960 + 200 * dy), int(540 - 200 * dx)).a, 0.0f);
}

TEST(FlareSpikes, EachRenderOwnsItsSequence) {
    Size const frame{200, 120};
    auto render = [&](double randomize) {
        test::Harness h("flare_spikes");
        h.param("randomize", Value(randomize)).param("scale", Value(150.0));
        return h.eval(test::Request::whole(frame), *test::cpuEngine()).image;
    };
    ImagePtr const a = render(3), b = render(41);
    // The two seeds must give different pictures, otherwise the threaded rounds below couldn't
    // tell one render's sequence from the other's.
    EXPECT_FALSE(test::samePixels(*a, *b, Box(0, 0, 200, 120)));
    EXPECT_TRUE(test::samePixels(*a, *render(3), Box(0, 0, 200, 120)));
    // Below 0.01 every seed is 0.
    EXPECT_TRUE(test::samePixels(*render(0), *render(0.009), Box(0, 0, 200, 120)));
    for (int round = 0; round < 3; ++round) {
        ImagePtr x, y;
        // Each thread builds its own harness inside render and writes its own pointer, which is
        // read only after both joins. The references a and b were rendered one after the other, so
        // draws mixed between the threads can show as a pixel difference.
        std::thread one([&] { x = render(3); }), two([&] { y = render(41); });
        one.join();
        two.join();
        ASSERT_TRUE(test::samePixels(*x, *a, Box(0, 0, 200, 120)));
        ASSERT_TRUE(test::samePixels(*y, *b, Box(0, 0, 200, 120)));
    }
}

TEST(FlareSpikes, StoredCountsAndTheBackground) {
    Size const frame{120, 80};
    auto const cpu = test::cpuEngine();
    ImagePtr const under = test::flat(Box(0, 0, 120, 80), Pixel{0.1f, 0.2f, 0.3f, 0.5f});
    // Zero, a negative count and a count held as a double all draw nothing and leave the
    // background as it was: 75.0 isn't taken as 75.
    for (Value const& count : {Value(std::int32_t(0)), Value(-5), Value(75.0)}) {
        test::Harness h("flare_spikes");
        h.param("count", count).param("blend", Value(std::int32_t(0))).input("input", under);
        ImagePtr const r = h.eval(test::Request::whole(frame), *cpu).image;
        for (int y = 0; y < 80; y += 3)
            for (int x = 0; x < 120; x += 3) ASSERT_TRUE(test::near(pixelAt(*r, x, y), Pixel{0.1f, 0.2f, 0.3f, 0.5f})) << x << "," << y;
    }
    test::Harness big("flare_spikes"), hundred("flare_spikes");
    big.param("count", Value(std::int32_t(1 << 29)));
    hundred.param("count", Value(std::int32_t(100)));
    EXPECT_TRUE(test::samePixels(*big.eval(test::Request::whole(frame), *cpu).image,
                                 *hundred.eval(test::Request::whole(frame), *cpu).image, Box(0, 0, 120, 80)));
    // Colour over the background: Add puts color x brightness x intensity on every channel.
    test::Harness alone("flare_spikes"), added("flare_spikes");
    alone.param("blur", Value(0.0)).param("color", Value(Pixel{1, 0.5f, 0.25f, 1}));
    added.param("blur", Value(0.0)).param("color", Value(Pixel{1, 0.5f, 0.25f, 1})).param("blend", Value(std::int32_t(0))).input("input", under);
    ImagePtr const a = alone.eval(test::Request::whole(frame), *cpu, "element").image;
    ImagePtr const s = added.eval(test::Request::whole(frame), *cpu).image;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            Pixel const e = pixelAt(*a, x, y), o = pixelAt(*s, x, y);
            ASSERT_NEAR(e.g, 0.5f * e.r, 1e-6) << x << "," << y;
            // Alpha is added like the colours, without a clamp or a 1 - alpha factor: an element
            // alpha of 0.2 over 0.5 gives 0.7, not 0.6.
            ASSERT_TRUE(test::near(o, Pixel{0.1f + e.r, 0.2f + e.g, 0.3f + e.b, 0.5f + e.a}, 1e-5)) << x << "," << y;
        }
}

// Initialising this constant is what registers the table; its value isn't read here.
int const conformance = test::addConformance(
    {"flare_spikes",
     {{"defaults", {}}, {"sharp", {{"blur", Value(0.0)}, {"count", Value(std::int32_t(20))}, {"randomize", Value(7.0)}}}},
     {{"input"}}, 1e-4, 1e-5, Size{80, 56}, true, false});

}  // namespace
}  // namespace fxx::flare_spikes_test
