// Colour ramp evaluation by stop count.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/Gradient.h"

namespace fxx::Gradient_test {
namespace {

// Evaluates small colour ramps at chosen positions and compares the result with pixels worked out
// by hand. The expected behaviour depends on the stop count: two or three stops extrapolate past
// their ends, while four stops give the first colour there. Most positions are binary fractions,
// so exact equality holds.
Pixel const kRed{1, 0, 0, 0.5f}, kGreen{0, 1, 0, 0.75f}, kBlue{0, 0, 1, 0.5f}, kWhite{1, 1, 1, 1};

TEST(Gradient, TwoStopsInterpolateAndExtrapolate) {
    Gradient g({{0.0f, kRed}, {1.0f, kBlue}});
    EXPECT_EQ(g(0.5f), (Pixel{0.5f, 0, 0.5f, 0.5f}));
    EXPECT_EQ(g(1.5f), (Pixel{-0.5f, 0, 1.5f, 0.5f}));
    EXPECT_EQ(g(-0.5f), (Pixel{1.5f, 0, -0.5f, 0.5f}));
}

TEST(Gradient, ThreeStopsSplitAtTheMiddleStop) {
    Gradient g({{0.0f, kRed}, {0.5f, kGreen}, {1.0f, kBlue}});
    EXPECT_EQ(g(0.25f), (Pixel{0.5f, 0.5f, 0, 0.625f}));
    EXPECT_EQ(g(0.5f), kGreen);
    EXPECT_EQ(g(0.75f), (Pixel{0, 0.5f, 0.5f, 0.625f}));
    // The second segment continues: (2 - 0.5) / 0.5 = 3, so green + 3 * (blue - green) gives alpha
    // 0.75 - 0.75 = 0.
    EXPECT_EQ(g(2.0f), (Pixel{0, -2, 3, 0}));  // extrapolated past the end
}

TEST(Gradient, FourOrMoreStopsHoldInsideAndFallBackToTheFirstColour) {
    Gradient g({{0.0f, kRed}, {0.3f, kGreen}, {0.6f, kBlue}, {1.0f, kWhite}});
    EXPECT_EQ(g(0.3f), kGreen);
    EXPECT_EQ(g(0.6f), kBlue);
    EXPECT_EQ(g(1.0f), kWhite);
    EXPECT_EQ(g(1.2f), kRed);
    EXPECT_EQ(g(-0.1f), kRed);
    // NaN fails every ordered comparison, so it must end at the same fallback as a position
    // outside the stops.
    EXPECT_EQ(g(std::nanf("")), kRed);
    // Halfway from 0.6 to 1.0; these are inexact in float, hence the tolerant comparisons.
    Pixel m = g(0.8f);
    EXPECT_FLOAT_EQ(m.r, 0.5f);
    EXPECT_FLOAT_EQ(m.b, 1.0f);
    EXPECT_FLOAT_EQ(m.a, 0.75f);
}

TEST(Gradient, EmptyAndSingleStop) {
    for (float t : {-1.0f, 0.0f, 0.5f, 7.0f}) {
        EXPECT_EQ(Gradient()(t), (Pixel{0, 0, 0, 0}));
        EXPECT_EQ(Gradient({{0.4f, kGreen}})(t), kGreen);
    }
    Gradient::Stop const stops[2] = {{0.0f, kRed}, {1.0f, kBlue}};
    EXPECT_EQ(Gradient(stops, 2)(0.5f), (Pixel{0.5f, 0, 0.5f, 0.5f}));
    EXPECT_TRUE(Gradient(stops, 0).stops().empty());
    Gradient copy(Gradient(stops, 2));
    EXPECT_EQ(copy.stops().size(), 2u);
}

// A segment of zero width has no slope to divide by, so its later stop is expected on either side
// of it.
TEST(Gradient, StopsAtOnePositionGiveTheLaterStop) {
    for (float t : {0.2f, 0.5f, 0.9f}) {
        Pixel p = Gradient({{0.5f, kRed}, {0.5f, kBlue}})(t);
        EXPECT_EQ(p, kBlue) << t;
    }
    Gradient three({{0.0f, kRed}, {0.5f, kGreen}, {0.5f, kBlue}});
    EXPECT_EQ(three(0.7f), kBlue);
    EXPECT_EQ(three(0.25f), (Pixel{0.5f, 0.5f, 0, 0.625f}));
    Gradient first({{0.5f, kRed}, {0.5f, kGreen}, {1.0f, kBlue}});
    EXPECT_EQ(first(0.2f), kGreen);
}

}  // namespace
}  // namespace fxx::Gradient_test
