// "bicubicNoise": the unfiltered noise against an independent Philox4x32-10 at the documented key
// and counters; the half-frame clock; the enlargement against a naive Catmull-Rom resampling of
// that noise; a missing kernel; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Exception.h"
#include "ops/generator/tests/BicubicNoiseReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::bicubicNoise_test {
namespace {

using test::ImagePtr;
using test::Request;
namespace ref = test::bicubic;

Size const kFrame{37, 26};

TEST(BicubicNoise, ReferencePhiloxMatchesTheKnownAnswer) {
    std::uint32_t const zero[4] = {0, 0, 0, 0}, key[2] = {0, 0};
    ref::Words const w = ref::philox(zero, key);
    EXPECT_EQ(w.w[0], 0x6627e8d5u);
    EXPECT_EQ(w.w[1], 0xe169c58du);
    EXPECT_EQ(w.w[2], 0xbc57ac4cu);
    EXPECT_EQ(w.w[3], 0x9b00dbd8u);
}

test::Result render(char const* output, std::int32_t seed, Point2D scale, Request const& r, Engine& engine) {
    test::Harness h("bicubicNoise");
    h.param("seed", Value(seed)).param("scale", Value(scale));
    return h.eval(r, engine, output);
}

Request at(double frame, Request r = Request::whole(kFrame)) {
    r.time = frame;
    return r;
}

TEST(BicubicNoise, UnfilteredNoiseIsPhiloxAtTheKeyAndOffset) {
    struct Case {
        std::int32_t seed;
        double frame;
        Box box;
    };
    Case const cases[] = {{0, 0, Box(0, 0, 37, 26)}, {7, 10, Box(0, 0, 37, 26)}, {99999, -3.5, Box(5, -4, 30, 19)},
                          {123, 2.25, Box(-20, 3, -1, 9)}};
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " frame " << c.frame);
        test::Result const out = render("unfilteredNoise", c.seed, {1, 1}, at(c.frame, Request::tile(kFrame, c.box)), *cpu);
        ASSERT_TRUE(out.ok);
        ASSERT_EQ(out.image->dod, c.box);
        EXPECT_EQ(out.image->channelMask, std::uint32_t(Image::kChannelMask_A));
        std::uint32_t const k = ref::key(std::uint32_t(c.seed), c.frame);
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x)
                ASSERT_NEAR(test::pixelAt(*out.image, x, y).a, ref::noiseAt(k, c.box, x, y), 1e-6) << x << "," << y;
    }
}

// The clock counts half frames, rounded half away from zero.
TEST(BicubicNoise, NoiseChangesEveryHalfFrame) {
    auto const cpu = test::cpuEngine();
    auto frame = [&](double f) { return render("unfilteredNoise", 4, {1, 1}, at(f), *cpu).image; };
    Box const all(0, 0, kFrame.width, kFrame.height);
    ImagePtr const ten = frame(10), tenTwo = frame(10.2), tenHalf = frame(10.5), tenSix = frame(10.6);
    EXPECT_EQ(test::maxDifference(*ten, *tenTwo, all), 0.0);
    EXPECT_GT(test::maxDifference(*ten, *tenHalf, all), 0.1);
    EXPECT_EQ(test::maxDifference(*tenHalf, *tenSix, all), 0.0);
    EXPECT_EQ(ref::key(0, -0.25), ref::key(0, -0.5));  // -0.5 doubled rounds away from zero to -1
}

// "output": the noise of N = (0, 0, ceil(w / sx + 4), ceil(h / sy + 4)) enlarged over the request,
// pixel x reading N at (x + sx ncx - bcx) / sx - 0.5 with Catmull-Rom weights, taps clamped.
TEST(BicubicNoise, OutputIsTheCatmullRomEnlargementOfTheCoarseNoise) {
    struct Case {
        Point2D scale;
        Box box;
        std::int32_t seed;
        double frame;
    };
    Case const cases[] = {{{1, 1}, Box(0, 0, 37, 26), 0, 0},
                          {{4, 4}, Box(0, 0, 37, 26), 11, 3},
                          {{2.5f, 7}, Box(0, 0, 37, 26), 5, 1},
                          {{3, 3}, Box(100, 40, 130, 61), 2, 8}};
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale.x << "x" << c.scale.y << " box " << c.box.x0);
        test::Result const out = render("output", c.seed, c.scale, at(c.frame, Request::tile(kFrame, c.box)), *cpu);
        ASSERT_TRUE(out.ok);
        ASSERT_EQ(out.image->dod, c.box);
        Box const n(0, 0, int(std::ceil(c.box.width() / c.scale.x + 4)), int(std::ceil(c.box.height() / c.scale.y + 4)));
        std::uint32_t const k = ref::key(std::uint32_t(c.seed), c.frame);
        std::vector<double> grid;
        for (int y = n.y0; y < n.y1; ++y)
            for (int x = n.x0; x < n.x1; ++x) grid.push_back(ref::noiseAt(k, n, x, y));
        double const ncx = n.x1 / 2, ncy = n.y1 / 2, bcx = (c.box.x0 + c.box.x1) / 2, bcy = (c.box.y0 + c.box.y1) / 2;
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x) {
                double const u = (x + c.scale.x * ncx - bcx) / c.scale.x - 0.5, v = (y + c.scale.y * ncy - bcy) / c.scale.y - 0.5;
                ASSERT_NEAR(test::pixelAt(*out.image, x, y).a, ref::bicubicAt(grid, n, u, v), 2e-6) << x << "," << y;
            }
    }
}

// A scale below the range (zero would ask for an endless grid) is held at 1.
TEST(BicubicNoise, ScaleBelowTheRangeIsHeldAtOne) {
    auto const cpu = test::cpuEngine();
    test::Result const zero = render("output", 3, {0, 0}, at(2), *cpu), one = render("output", 3, {1, 1}, at(2), *cpu);
    ASSERT_TRUE(zero.ok);
    EXPECT_EQ(test::maxDifference(*zero.image, *one.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
}

TEST(BicubicNoise, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    for (char const* output : {"output", "unfilteredNoise"}) {
        test::Harness h("bicubicNoise");
        EXPECT_THROW(h.eval(Request::whole(kFrame), engine, output), ocl::Exception) << output;
    }
}

int const conformance = [] {
    test::Conformance c{"bicubicNoise",
                        {{"fine", {{"seed", Value(std::int32_t(9))}}},
                         {"coarse", {{"scale", Value(Point2D{6, 3})}, {"seed", Value(std::int32_t(40))}}}}};
    c.tolerance = 1e-5;
    c.needsInput = false;
    c.tilesMatch = false;  // the noise is anchored at the centre of the box it is drawn over
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::bicubicNoise_test
