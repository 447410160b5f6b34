// The radial, vignette and rectangular wipes against independent shapes: an ellipse (or
// rectangle) about the centre whose size comes from the frame's corners and sides, classified
// pixel by pixel away from its edge; the ends; "invertWipe"; the aspect rules; "scaleOverride";
// the border joins; the conformance tables (tiles equal whole frames, CPU against OpenCL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "framework/OpAdapter.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::shapeWipes_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Pixel const kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1};

test::Harness wipe(char const* op, double percent, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h(op);
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(percent))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f))
        .param("blur", Value(0.0f));
    h.input("foreground", fg).input("background", bg);
    return h;
}

// Signed distance-like value: > 0 inside the shape, < 0 outside, about pixels from the edge.
using Inside = std::function<double(double x, double y)>;

void expectShape(ImagePtr const& out, Size frame, Inside const& inside, std::string const& what) {
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double const s = inside(x + 0.5, y + 0.5);
            if (std::fabs(s) < 1.5) continue;
            if (!test::near(pixelAt(*out, x, y), s > 0 ? kBlue : kRed, 1e-5) && ++wrong <= 3)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " at " << s;
        }
    EXPECT_EQ(wrong, 0) << what;
}

// The ellipse of aspect a (>= 1: a times as wide as tall; < 1: 1 / a times as tall), turned by
// `turn` degrees, whose shorter semi-axis is the least that holds the frame's corners, times t.
Inside ellipse(Size f, Point2D c, double a, double turn, double t) {
    double const cx = (c.x + 0.5) * f.width, cy = (c.y + 0.5) * f.height;
    double const r = turn * std::numbers::pi / 180, cs = std::cos(r), sn = std::sin(r);
    auto norm = [=](double dx, double dy) {  // the shorter semi-axis of the ellipse through (dx, dy)
        double const u = cs * dx + sn * dy, v = -sn * dx + cs * dy;
        return a >= 1 ? std::sqrt(u * u / (a * a) + v * v) : std::sqrt(u * u + v * v * a * a);
    };
    double s = 0;
    for (double x : {0.0, double(f.width)})
        for (double y : {0.0, double(f.height)}) s = std::max(s, norm(x - cx, y - cy));
    s *= t;
    return [=](double x, double y) { return s - norm(x - cx, y - cy); };
}

TEST(RadialWipe, AnEllipseGrowsUntilItHoldsEveryCorner) {
    auto cpu = test::cpuEngine();
    struct Case {
        Size frame;
        Point2D centre;
        float aspect, rotation;
    };
    for (Case c : {Case{{64, 36}, {0, 0}, 100, 0}, Case{{64, 36}, {0.2f, -0.1f}, 100, 0}, Case{{40, 40}, {0, 0}, 200, 0},
                   Case{{48, 30}, {0, 0}, 50, 0}, Case{{48, 30}, {-0.3f, 0.2f}, 200, 90}, Case{{30, 48}, {0.7f, 0}, 150, 0}}) {
        ImagePtr const fg = test::flat(Box(0, 0, c.frame.width, c.frame.height), kRed);
        ImagePtr const bg = test::flat(Box(0, 0, c.frame.width, c.frame.height), kBlue);
        for (double percent : {0.0, 30.0, 60.0, 100.0}) {
            test::Harness h = wipe("radialWipe", percent, fg, bg);
            h.param("center", Value(c.centre)).param("aspect", Value(c.aspect)).param("rotation", Value(c.rotation));
            test::Result const r = h.eval(Request::whole(c.frame), *cpu);
            ASSERT_TRUE(r.image);
            expectShape(r.image, c.frame, ellipse(c.frame, c.centre, c.aspect / 100, c.rotation, percent / 100),
                        "aspect " + std::to_string(c.aspect) + " at " + std::to_string(percent));
        }
    }
}

TEST(RadialWipe, InvertedItShrinksFromTheWholeFrame) {
    auto cpu = test::cpuEngine();
    Size const frame{50, 30};
    ImagePtr const fg = test::flat(Box(0, 0, 50, 30), kRed), bg = test::flat(Box(0, 0, 50, 30), kBlue);
    for (double percent : {0.0, 40.0, 100.0}) {
        test::Harness h = wipe("radialWipe", percent, fg, bg);
        h.param("invertWipe", Value(true));
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.image);
        // Inverted, the clips swap places and the ellipse runs from full to empty: the outgoing
        // clip inside the ellipse of size 1 - t, the incoming one outside it.
        Inside const e = ellipse(frame, Point2D{0, 0}, 1, 0, 1 - percent / 100);
        expectShape(r.image, frame, [&](double x, double y) { return -e(x, y); }, "inverted " + std::to_string(percent));
    }
}

TEST(VignetteWipe, TheEllipseTakesThePicturesAspect) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 36};
    ImagePtr const fg = test::flat(Box(0, 0, 64, 36), kRed), bg = test::flat(Box(0, 0, 64, 36), kBlue);
    struct Case {
        bool toImage;
        float aspect;
        double a;  // the resulting aspect
    };
    for (Case c : {Case{true, 100, 64.0 / 36}, Case{true, 56.25f, 1}, Case{false, 100, 1}, Case{false, 300, 3}})
        for (double percent : {25.0, 70.0}) {
            test::Harness h = wipe("vignetteWipe", percent, fg, bg);
            h.param("scaleToImage", Value(c.toImage)).param("aspect", Value(c.aspect));
            test::Result const r = h.eval(Request::whole(frame), *cpu);
            ASSERT_TRUE(r.image);
            expectShape(r.image, frame, ellipse(frame, Point2D{0, 0}, c.a, 0, percent / 100),
                        "aspect " + std::to_string(c.a) + " at " + std::to_string(percent));
        }
}

// The rectangle about the centre with half height q E t (a >= 1: a times that wide; below 1, half
// width q E t and 1 / a times that high), E the least that reaches the farther sides: a narrow
// rectangle about a centre moved up or down grows until it reaches the farther top or bottom too,
// or the last frame would keep a band of the outgoing clip.
Inside rectangle(Size f, Point2D c, double a, double q, double t) {
    double const cx = (c.x + 0.5) * f.width, cy = (c.y + 0.5) * f.height;
    double const X = std::floor(f.width * (std::fabs(c.x) + 0.5) + 0.5), Y = std::floor(f.height * (std::fabs(c.y) + 0.5) + 0.5);
    double const E = a > 1 ? std::max(Y, X / a) : std::max(X, a * Y);
    double const hh = a >= 1 ? q * E * t : q * E * t / a, hw = a >= 1 ? a * q * E * t : q * E * t;
    return [=](double x, double y) { return std::min(hw - std::fabs(x - cx), hh - std::fabs(y - cy)); };
}

TEST(RectangularWipe, ARectangleGrowsToTheFarSides) {
    auto cpu = test::cpuEngine();
    struct Case {
        Size frame;
        Point2D centre;
        bool toImage;
        float aspect;
        double scaleOverride;
    };
    for (Case c : {Case{{64, 36}, {0, 0}, true, 100, 100}, Case{{64, 36}, {0.1f, 0.2f}, true, 100, 100},
                   Case{{64, 36}, {0, 0}, true, 100, 200}, Case{{40, 40}, {0, 0.3f}, false, 100, 100},
                   Case{{48, 32}, {0, 0}, false, 50, 150}})
        for (double percent : {0.0, 35.0, 70.0, 100.0}) {
            ImagePtr const fg = test::flat(Box(0, 0, c.frame.width, c.frame.height), kRed);
            ImagePtr const bg = test::flat(Box(0, 0, c.frame.width, c.frame.height), kBlue);
            test::Harness h = wipe("rectangularWipe", percent, fg, bg);
            h.param("center", Value(c.centre))
                .param("scaleToImage", Value(c.toImage))
                .param("aspect", Value(c.aspect))
                .param("roundness", Value(0.0))
                .param("scaleOverride", Value(c.scaleOverride));
            test::Result const r = h.eval(Request::whole(c.frame), *cpu);
            ASSERT_TRUE(r.image);
            double const a = c.toImage ? double(c.frame.width) / c.frame.height * c.aspect / 100 : c.aspect / 100;
            expectShape(r.image, c.frame, rectangle(c.frame, c.centre, a, c.scaleOverride / 100, percent / 100),
                        "override " + std::to_string(c.scaleOverride) + " at " + std::to_string(percent));
        }
}

// Border joins: a mitred outline covers the rectangle's outer corner, a bevelled or rounded one
// leaves it.
TEST(RectangularWipe, BorderJoinsShapeTheCorners) {
    auto cpu = test::cpuEngine();
    Size const frame{80, 80};
    ImagePtr const fg = test::flat(Box(0, 0, 80, 80), kRed), bg = test::flat(Box(0, 0, 80, 80), kBlue);
    float corner[3];
    for (int join = 0; join < 3; ++join) {
        test::Harness h = wipe("rectangularWipe", 50, fg, bg);
        h.param("scaleToImage", Value(false))
            .param("roundness", Value(0.0))
            .param("borders.enable", Value(true))
            .param("animateStroke", Value(true))
            .param("stroke_join", Value(std::int32_t(join)))
            .param("border1.stroke", Value(200.0f))
            .param("border1.color", Value(Pixel{0, 1, 0, 1}))
            .param("border2.stroke", Value(0.0f))
            .param("border3.stroke", Value(0.0f));
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.image);
        // Half size 20 about (40, 40); the stroke 200 per mille x 80 x 0.5 completion = 8 wide:
        // the mitred outer corner at (64, 64), the pixel inside it beyond the round and the bevel.
        corner[join] = pixelAt(*r.image, 63, 63).g;
        EXPECT_GT(pixelAt(*r.image, 61, 40).g, 0.9f) << join;  // the side is covered by every join
    }
    EXPECT_GT(corner[0], 0.9f);
    EXPECT_LT(corner[1], 0.1f);
    EXPECT_LT(corner[2], 0.1f);
}

int const radial = test::addConformance(
    {"radialWipe",
     {{"start", {}},
      {"manual40", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(40.0)}, {"center", Value(Point2D{0.2f, -0.1f})},
                    {"aspect", Value(170.0f)}, {"rotation", Value(30.0f)}, {"blur", Value(30.0f)}}},
      {"borders", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(55.0)}, {"borders.enable", Value(true)},
                   {"invertWipe", Value(true)}}}},
     {{"foreground"}, {"background"}},
     1e-5});

int const vignette = test::addConformance(
    {"vignetteWipe",
     {{"start", {}},
      {"manual60", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(60.0)}}},
      {"borders", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(35.0)}, {"borders.enable", Value(true)},
                   {"scaleToImage", Value(false)}, {"aspect", Value(60.0f)}}}},
     {{"foreground"}, {"background"}},
     1e-5});

int const rectangular = test::addConformance(
    {"rectangularWipe",
     {{"start", {}},
      {"manual45", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(45.0)}, {"rotation", Value(20.0f)},
                    {"scaleOverride", Value(150.0)}}},
      {"borders", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(50.0)}, {"borders.enable", Value(true)},
                   {"stroke_join", Value(std::int32_t(2))}, {"center", Value(Point2D{-0.2f, 0.1f})}}}},
     {{"foreground"}, {"background"}},
     1e-5});

}  // namespace
}  // namespace fxx::shapeWipes_test
