// Pinning: the pin-point scale and the pinned position against the weighting written out for
// each case (the fade factors computed here in double from the region and pin width), and the
// pin points' conversion to pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/warp/Pinning.h"

namespace fxx::Pinning_test {
namespace {

double smooth(double v) {
    double const u = std::clamp(v, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

std::array<PinPoint, 2> noPoints() { return {PinPoint{}, PinPoint{}}; }

Box const kRegion(0, 0, 1920, 1080);
Point2D const kShift{10.0f, -6.0f};

struct EdgeCase {
    char const* name;
    PinMode mode;
    float width;  // percent
    Point2D p;    // pixel centre
    double kx, ky;
};
void PrintTo(EdgeCase const& c, std::ostream* os) { *os << c.name; }

class PinnedPosition : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(PinnedPosition, ScalesEachAxisByItsFade) {
    EdgeCase const& c = GetParam();
    Point2D const q = pinningEdges(std::int32_t(c.mode), kRegion, kShift, c.p, c.width * 0.01f, noPoints());
    EXPECT_NEAR(q.x, c.p.x + kShift.x * c.kx, 1e-4);
    EXPECT_NEAR(q.y, c.p.y + kShift.y * c.ky, 1e-4);
}

// ew = 480 and eh = 270 at width 50 in 1920 x 1080.
double const kDiag = std::sqrt(480.0 * 480.0 + 270.0 * 270.0);  // about 550.7
INSTANTIATE_TEST_SUITE_P(
    Cases, PinnedPosition,
    ::testing::Values(EdgeCase{"edgesMiddleFull", PinMode::Edges, 50, {959.5f, 539.5f}, 1, 1},
                      EdgeCase{"edgesLeftPart", PinMode::Edges, 50, {239.5f, 539.5f}, 239.5 / 480, 239.5 / 480},
                      EdgeCase{"edgesCorner", PinMode::Edges, 50, {0.5f, 0.5f}, 0.5 / 480 * 0.5 / 270, 0.5 / 480 * 0.5 / 270},
                      EdgeCase{"edgesBottomRight", PinMode::Edges, 50, {1900.5f, 1000.5f}, 19.5 / 480 * 79.5 / 270,
                               19.5 / 480 * 79.5 / 270},
                      EdgeCase{"centreHeld", PinMode::Center, 50, {960.0f, 540.0f}, 0, 0},
                      EdgeCase{"centreHalfWay", PinMode::Center, 50, {960.0f + float(kDiag / 2), 540.0f}, 0.5, 0.5},
                      EdgeCase{"centreFullBeyond", PinMode::Center, 50, {960.0f + 551.0f, 540.0f}, 1, 1},
                      EdgeCase{"left", PinMode::Left, 50, {100.5f, 30.5f}, smooth(100.5 / 480), 1},
                      EdgeCase{"top", PinMode::Top, 50, {100.5f, 30.5f}, 1, smooth(30.5 / 270)},
                      EdgeCase{"right", PinMode::Right, 20, {1800.5f, 30.5f}, smooth(119.5 / 192), 1},
                      EdgeCase{"bottom", PinMode::Bottom, 20, {10.5f, 1050.5f}, 1, smooth(29.5 / 108)},
                      EdgeCase{"horizNearLeft", PinMode::Horiz, 50, {100.5f, 539.5f}, smooth(100.5 / 480), 1},
                      EdgeCase{"horizNearRight", PinMode::Horiz, 50, {1800.5f, 539.5f}, smooth(119.5 / 480), 1},
                      EdgeCase{"verticalNearBottom", PinMode::Vertical, 50, {10.5f, 1000.5f}, 1, smooth(79.5 / 270)},
                      EdgeCase{"noPin", PinMode::NoPin, 50, {0.5f, 0.5f}, 1, 1},
                      EdgeCase{"offTheMenuIsNoPin", PinMode(9), 50, {0.5f, 0.5f}, 1, 1}));

// A region that does not start at 0 fades at its own edges: pixel (1010, 500) of the region
// [1000, 1200) x [400, 600) lies 10.5 from its left edge and in the middle vertically.
TEST(PinnedPosition, MeasuresFromTheRegionsOwnEdges) {
    Box const region(1000, 400, 1200, 600);
    for (PinMode const mode : {PinMode::Edges, PinMode::Left, PinMode::Horiz}) {
        Point2D const q = pinningEdges(std::int32_t(mode), region, kShift, Point2D{1010.5f, 500.5f}, 0.5f, noPoints());
        double const k = mode == PinMode::Edges ? 10.5 / 50 : smooth(10.5 / 50);
        EXPECT_NEAR(q.x, 1010.5 + kShift.x * k, 1e-4);
        EXPECT_NEAR(q.y, 500.5 + kShift.y * (mode == PinMode::Edges ? k : 1.0), 1e-4);
    }
}

// Range 100, centre 25 %: held within 25 px, halved at 62.5, untouched from 100; strength -1
// doubles; two strength-1 points on one spot reverse the shift.
TEST(PinPoints, ScaleByDistance) {
    PinPoint const pin{100.0f, 1.0f, 0.25f, Point2D{500.0f, 300.0f}};
    struct Case {
        double distance, strength2;  // a second point on the same spot when strength2 != 0
        double scale;
    };
    double const first = -1.0;  // marks the strength -1 case
    for (Case const c : {Case{10, 0, 0}, Case{24.9, 0, 0}, Case{62.5, 0, 0.5}, Case{99.9, 0, 1 - (1 - smooth((99.9 - 25) / 75))},
                         Case{100, 0, 1}, Case{400, 0, 1}, Case{10, first, 2}, Case{10, 1, -1}}) {
        std::array<PinPoint, 2> pins{pin, PinPoint{}};
        if (c.strength2 == first) pins[0].strength = -1.0f;
        if (c.strength2 == 1) pins[1] = pin;
        Point2D const p{500.0f + float(c.distance), 300.0f};
        EXPECT_NEAR(pinningPoints(p, pins), c.scale, 1e-5) << c.distance << " " << c.strength2;
        Point2D const q = pinningEdges(std::int32_t(PinMode::NoPin), kRegion, kShift, p, 0.5f, pins);
        EXPECT_NEAR(q.x, p.x + kShift.x * c.scale, 1e-4);
    }
}

// The points in pixels: frame-relative positions, ranges at the render scale, centre as a share.
TEST(PinPoints, ConvertToPixels) {
    Pinning g;
    g.points[0].range = 320;
    g.points[0].center = 40;
    Operator::OutputContext out;
    out.size = Size{1920, 1080};
    out.downsample = Point2D{0.5f, 0.5f};
    std::array<PinPoint, 2> const pins = getPinPoints(g, out);
    EXPECT_EQ(pins[0].pos.x, 480.0f);
    EXPECT_EQ(pins[0].pos.y, 270.0f);
    EXPECT_EQ(pins[1].pos.x, 1440.0f);
    EXPECT_EQ(pins[1].pos.y, 810.0f);
    EXPECT_EQ(pins[0].radius, 160.0f);
    EXPECT_FLOAT_EQ(pins[0].centerSm, 0.4f);
    EXPECT_EQ(pins[0].strength, 1.0f);
    EXPECT_EQ(pins[1].radius, 0.0f);  // range 0: never contributes
}

}  // namespace
}  // namespace fxx::Pinning_test
