// The wipe base's geometry against direct formulas: the generator's outline (the square at
// roundness 0, the circle of radius 0.5 at 1, 200 points), roughness that moves points across the
// outline only; the ellipse radius and the smallest ellipse holding the frame's corners; the fade
// of the borders.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/support/RecordingInitContext.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/framework/tests/TransitionTestSupport.h"
#include "transitions/wipes/WipeTransition.h"

namespace fxx::WipeTransition_test {
namespace {

WipeGenerator::Parameters shape(float roundness, float roughness = 0) {
    WipeGenerator::Parameters p;
    p.size = Size{100, 100};
    p.roundness = roundness;
    p.roughness = roughness;
    p.roughnessSize = 1;
    p.aspect = 1;
    return p;
}

TEST(WipeGenerator, OutlineRunsFromTheSquareToTheCircle) {
    double const pi = std::numbers::pi;
    std::vector<Point2D> const square = WipeGenerator(shape(0)).outline();
    ASSERT_EQ(square.size(), 200u);
    for (std::size_t i = 0; i < square.size(); ++i)
        EXPECT_NEAR(std::max(std::fabs(square[i].x), std::fabs(square[i].y)), 0.5, 1e-6) << i;
    // The corners at whole t, in turn.
    Point2D const corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(square[std::size_t(50 * k)].x, corners[k].x, 1e-6);
        EXPECT_NEAR(square[std::size_t(50 * k)].y, corners[k].y, 1e-6);
    }
    std::vector<Point2D> const circle = WipeGenerator(shape(1)).outline();
    ASSERT_EQ(circle.size(), 200u);
    for (std::size_t i = 0; i < circle.size(); ++i) {
        // On the circle, at t x 90 - 45 degrees from the upward vertical, turning towards +x.
        double const theta = (double(i) / 50 * 90 - 45) * pi / 180;
        EXPECT_NEAR(circle[i].x, 0.5 * std::sin(theta), 1e-6) << i;
        EXPECT_NEAR(circle[i].y, -0.5 * std::cos(theta), 1e-6) << i;
    }
    // Between: inside the square, outside the circle.
    for (Point2D const& p : WipeGenerator(shape(0.5f)).outline()) {
        EXPECT_LE(std::max(std::fabs(p.x), std::fabs(p.y)), 0.5f + 1e-6f);
        EXPECT_GE(std::hypot(p.x, p.y), 0.5f - 1e-6f);
    }
}

TEST(WipeGenerator, RoughnessMovesPointsAcrossTheOutline) {
    std::vector<Point2D> const plain = WipeGenerator(shape(0)).outline();
    std::vector<Point2D> const rough = WipeGenerator(shape(0, 30)).outline();
    ASSERT_EQ(rough.size(), plain.size());
    double moved = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i % 50 == 0) continue;  // corners: the outline turns there
        // On the top and bottom sides points move vertically only, on the others horizontally.
        int const side = int(i / 50);
        if (side % 2 == 0)
            EXPECT_NEAR(rough[i].x, plain[i].x, 1e-6) << i;
        else
            EXPECT_NEAR(rough[i].y, plain[i].y, 1e-6) << i;
        moved = std::max(moved, double(std::hypot(rough[i].x - plain[i].x, rough[i].y - plain[i].y)));
    }
    EXPECT_GT(moved, 0.01);
    EXPECT_LT(moved, 6.0);  // |noise| <= 1 times 60 / 10
}

TEST(WipeTransition, EllipseGeometry) {
    // A centred circle holds the corners at their distance, whatever the rotation; the half
    // sides are whole pixels (101 / 2 = 50.5 becomes 51).
    for (float rotation : {0.0f, 30.0f, 90.0f, 217.0f}) {
        EXPECT_NEAR(WipeTransition::maxEllipseDiagonal(Size{200, 100}, Point2D{0, 0}, rotation, 1), std::hypot(100.0, 50.0), 1e-3);
        EXPECT_NEAR(WipeTransition::maxEllipseDiagonal(Size{101, 61}, Point2D{0, 0}, rotation, 1), std::hypot(51.0, 31.0), 1e-3);
    }
    // An ellipse of ratio 2 around an off-centre point, unrotated: the shorter semi-axis b with
    // (dx / 2b)^2 + (dy / b)^2 <= 1 at the farthest corner.
    Size const frame{200, 100};
    Point2D const centre{0.1f, -0.2f};  // at pixel (120, 30)
    double b = 0;
    for (double dx : {120.0, 80.0})
        for (double dy : {30.0, 70.0}) b = std::max(b, std::sqrt(dx * dx / 4 + dy * dy));
    EXPECT_NEAR(WipeTransition::maxEllipseDiagonal(frame, centre, 0, 2), b, 1e-3);
    // The polar radius satisfies the ellipse's equation.
    for (float q : {0.5f, 2.0f})
        for (float theta : {0.0f, 0.4f, 1.2f, 2.5f}) {
            double const r0 = WipeTransition::polarUnitRadius(0.5f, q, theta);  // q horizontal
            EXPECT_NEAR(std::pow(r0 * std::cos(theta) / q, 2) + std::pow(r0 * std::sin(theta), 2), 1, 1e-5);
            double const r1 = WipeTransition::polarUnitRadius(2.0f, q, theta);  // q vertical
            EXPECT_NEAR(std::pow(r1 * std::cos(theta), 2) + std::pow(r1 * std::sin(theta) / q, 2), 1, 1e-5);
        }
}

// The smallest wipe: a filled square; the base's operations in reach.
class SquareWipe : public WipeTransition {
public:
    SquareWipe() : WipeTransition("squareWipe") {}
    void initWipeOperators(InitContext&) override {}
    using WipeTransition::fade;
};

TEST(WipeTransition, FadeRisesAndFallsOverItsWidth) {
    test::RecordingInitContext init;
    SquareWipe wipe;
    wipe.init(init);
    Operator::EvalContext ctx;
    struct Case {
        float completion, width, fade;
    };
    for (Case c : {Case{0, 0.1f, 0}, Case{0.025f, 0.1f, 0.5f}, Case{0.5f, 0.1f, 1}, Case{0.975f, 0.1f, 0.5f},
                   Case{1, 0.1f, 0}, Case{0.1f, 0.4f, 0.5f}, Case{0.3f, 0, 1}}) {
        test::Clips in;
        in.set("transition.mode", Value(std::int32_t(1))).set("percentDone", Value(c.completion * 100.0));
        EXPECT_NEAR(wipe.fade(c.width, in, ctx), c.fade, 1e-5) << c.completion << " " << c.width;
    }
}

}  // namespace
}  // namespace fxx::WipeTransition_test
