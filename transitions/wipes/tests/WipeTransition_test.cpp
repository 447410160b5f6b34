// The wipe base's geometry against direct formulas: the generator's outline (the square at
// roundness 0, the circle of radius 0.5 at 1, 200 points), roughness that moves points across the
// outline only; the ellipse radius and the smallest ellipse holding the frame's corners; the fade
// of the borders; the softened matte against the plain blur of the whole canvas, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "imaging/Blur.h"
#include "tests/support/OperatorHarness.h"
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

// A wipe's canvas (one channel over the frame grown by the blur's reach, mostly empty) blurred
// over the whole canvas and cut to the output box: the same bits as converting the canvas to float,
// blurring all of it and copying the box out, wherever the drawing lies (none, touching the
// canvas's edge, only outside the box's rows or columns), for tiles, one-axis and uneven sizes, and sizes
// whose sigma the canvas's height clamps.
TEST(WipeTransition, SoftenedMatteIsTheWholeCanvasBlurredAndCut) {
    auto engine = test::cpuEngine();
    Size const frame{60, 60};
    Box const canvas(-30, -40, 90, 100);
    struct Disc {
        float cx, cy, r;  // none when r is 0
    };
    struct Case {
        Disc disc;
        Point2D size;
        Box box;
        Image::Format format;
    };
    Box const whole(0, 0, 60, 60), tile(16, 8, 48, 40);
    Disc const middle{30, 30, 14}, top{30, -34, 12}, above{10, -20, 9}, none{0, 0, 0}, big{30, 30, 200}, left{-18, 40, 8};
    for (Case c : {Case{middle, {12, 12}, whole, Image::kFormat_UInt8}, Case{middle, {12, 12}, tile, Image::kFormat_UInt8},
                   Case{middle, {12, 7}, tile, Image::kFormat_Float}, Case{middle, {0, 9}, whole, Image::kFormat_UInt8},
                   Case{middle, {9, 0}, tile, Image::kFormat_UInt8}, Case{top, {20, 20}, whole, Image::kFormat_UInt8},
                   Case{above, {16, 16}, tile, Image::kFormat_UInt8}, Case{none, {16, 16}, whole, Image::kFormat_UInt8},
                   Case{big, {16, 16}, tile, Image::kFormat_UInt8}, Case{middle, {200, 200}, whole, Image::kFormat_UInt8},
                   Case{middle, {300, 300}, tile, Image::kFormat_UInt8}, Case{above, {120, 260}, tile, Image::kFormat_Float},
                   Case{left, {14, 10}, whole, Image::kFormat_UInt8}, Case{left, {10, 14}, tile, Image::kFormat_Float},
                   Case{middle, {200, 12}, tile, Image::kFormat_UInt8}}) {
        SCOPED_TRACE(testing::Message() << "disc " << c.disc.cx << "," << c.disc.cy << "," << c.disc.r << " size "
                                        << c.size.x << "," << c.size.y << " box " << c.box.x0 << "," << c.box.y0
                                        << " format " << c.format);
        Image::Descriptor const d{frame, c.format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, canvas};
        test::ImagePtr const matte = engine->create(d, Image::kType_Host);
        Image::Descriptor const f{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, canvas};
        test::ImagePtr const asFloat = engine->create(f, Image::kType_Host), blurred = engine->create(f, Image::kType_Host);
        for (int y = canvas.y0; y < canvas.y1; ++y)
            for (int x = canvas.x0; x < canvas.x1; ++x) {
                float const dx = x + 0.5f - c.disc.cx, dy = y + 0.5f - c.disc.cy;
                float const v = c.disc.r > 0 ? std::clamp(c.disc.r - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f) : 0.0f;
                std::uint8_t const byte = std::uint8_t(std::lround(v * 255));
                if (c.format == Image::kFormat_UInt8)
                    *matte->pixel(x, y) = byte;
                else
                    *reinterpret_cast<float*>(matte->pixel(x, y)) = v;
                *reinterpret_cast<float*>(asFloat->pixel(x, y)) = c.format == Image::kFormat_UInt8 ? float(byte) / 255.0f : v;
            }
        Blur(c.size.x, c.size.y).blur(*asFloat, *blurred);
        test::ImagePtr const out = WipeTransition::softenedMatte(*engine, matte, c.size, frame, c.box);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->dod, c.box);
        ASSERT_EQ(out->format, Image::kFormat_Float);
        int wrong = 0;
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x)
                if (std::memcmp(out->pixel(x, y), blurred->pixel(x, y), sizeof(float)) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << *reinterpret_cast<float const*>(out->pixel(x, y))
                                  << " against " << *reinterpret_cast<float const*>(blurred->pixel(x, y));
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace fxx::WipeTransition_test
