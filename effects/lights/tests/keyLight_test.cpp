// "keyLight": the frame-dependent overlap and margin, the angle's reduction, the CPU gradients
// against a naive loop of their definition, the UI's enabling rules, a flat picture and the
// strength's effect on an edge; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/lights/KeyLight.h"
#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::keyLight_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

TEST(KeyLight, OverlapAndMarginFollowTheFrame) {
    EXPECT_EQ(keylight::overlap(Size{1920, 1080}), 64);
    EXPECT_EQ(keylight::margin(Size{1920, 1080}), 19);
    EXPECT_EQ(keylight::overlap(Size{12000, 8000}), 100);
    EXPECT_EQ(keylight::margin(Size{12000, 8000}), 100);
    EXPECT_EQ(keylight::overlap(Size{8000, 7000}), 80);
    Harness op("keyLight");
    Request const tile = Request::tile(Size{1920, 1080}, Box(100, 200, 300, 400));
    EXPECT_EQ(op.prepare(tile).second.roi, Box(81, 181, 319, 419));
    // Overlap 64: kept boxes of 384 pixels from the frame's origin, tiles 64 wider on each side.
    // The region's columns lie in the first kept box, its rows in the first two.
    EXPECT_EQ(op.computeROI(tile), Box(-64, -64, 448, 384 + 384 + 64));
    EXPECT_EQ(op.computeROI(Request::tile(Size{1920, 1080}, Box(384, 767, 385, 768))), Box(320, 320, 832, 832));
}

TEST(KeyLight, AnglesReduceToOneTurn) {
    EXPECT_EQ(keylight::reducedAngle(-90), 270.0f);
    EXPECT_EQ(keylight::reducedAngle(450), 90.0f);
    EXPECT_EQ(keylight::reducedAngle(360), 0.0f);
    auto const cpu = test::cpuEngine();
    Size const frame{64, 48};
    ImagePtr const input = test::picture(frame, 8);
    Harness a("keyLight"), b("keyLight");
    test::Result const minus = a.input("input", input).param("angle", Value(-90.0)).eval(Request::whole(frame), *cpu);
    test::Result const plus = b.input("input", input).param("angle", Value(270.0)).eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(minus.image && plus.image);
    EXPECT_EQ(test::maxDifference(*minus.image, *plus.image, input->dod), 0.0);
}

double halfTurns(double y, double x) {
    double const a = std::atan2(y, x) / M_PI;
    return a < 0 ? a + 2 : a;
}

// The gradients of a plane, written out pixel by pixel in double precision.
TEST(KeyLight, GradientsFollowTheirDefinition) {
    Box const tile(30, 20, 94, 68);
    ImagePtr const P = test::picture(Size{128, 96}, 5, tile, Image::kChannelMask_A);
    ImagePtr const gx = test::picture(Size{128, 96}, 1, tile, Image::kChannelMask_A);
    ImagePtr const gy = test::picture(Size{128, 96}, 1, tile, Image::kChannelMask_A);
    auto I = [&](int x, int y) { return double(*reinterpret_cast<float const*>(P->pixel(x, y))); };
    keylight::Light lights[3];
    lights[0].angle = 0.4f;
    lights[0].strength = Point2D{8, 4};
    lights[1].type = 1;
    lights[1].point = Point2D{50, 30};
    lights[1].strength = Point2D{20, 20};
    lights[2] = lights[1];
    lights[2].invert = true;
    for (keylight::Light const& l : lights) {
        keylight::gradients(l, *P, *gx, *gy, tile);
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x) {
                double const dx = x > tile.x0 ? I(x, y) - I(x - 1, y) : I(x, y) - I(x + 1, y);
                double const dy = y > tile.y0 ? I(x, y) - I(x, y - 1) : I(x, y) - I(x, y + 1);
                // A step within 2^-18 of its pixel's value is flat (none arises in this picture).
                double const flat = std::ldexp(std::fabs(I(x, y)), -18);
                double const g = std::fabs(dy) <= flat ? halfTurns(0.0, std::fabs(dx) <= flat ? 0.0 : dx) : halfTurns(-dy, dx);
                double alpha;
                if (l.type == 0)
                    alpha = std::exp(-std::fabs(g - l.angle) / 0.2);
                else
                    alpha = std::exp(-std::fabs((l.invert ? halfTurns(l.point.y - y, x - l.point.x) : halfTurns(y - l.point.y, l.point.x - x)) - g) / 0.2);
                double const wx = std::clamp(dx * (1 + alpha * l.strength.x), -1.0, 1.0);
                double const wy = std::clamp(dy * (1 + alpha * l.strength.y), -1.0, 1.0);
                ASSERT_NEAR(*reinterpret_cast<float const*>(gx->pixel(x, y)), wx, 2e-5) << x << "," << y;
                ASSERT_NEAR(*reinterpret_cast<float const*>(gy->pixel(x, y)), wy, 2e-5) << x << "," << y;
            }
    }
}

// A vertical step a last bit either side of zero, as straightening a premultiplied picture leaves
// between equal neighbours, faces where a flat one does: its sign once turned the gradient between
// 0 and 2 half turns, so the CPU and the device, rounding apart, lit such pixels differently.
TEST(KeyLight, AStepWithinItsRoundingHasNoDirection) {
    float const v = 0.5f, ulp = std::nextafter(v, 1.0f) - v;
    struct Case {
        float dx, dy, turns;
    } const cases[] = {
        {0.1f, ulp, 0.0f},     {0.1f, -ulp, 0.0f},      {0.1f, 0.0f, 0.0f},  {-0.1f, ulp, 1.0f},
        {-0.1f, -ulp, 1.0f},   {ulp, -ulp, 0.0f},       {-ulp, ulp, 0.0f},   {0.0f, -0.1f, 0.5f},
        {ulp, 0.1f, 1.5f},     {0.1f, -0.1f, 0.25f},    {0.1f, 0.1f, 1.75f}, {-0.1f, 0.1f, 1.25f},
    };
    for (Case const& c : cases)
        EXPECT_NEAR(keylight::direction(c.dx, c.dy, v), c.turns, 1e-5) << c.dx << "," << c.dy;
}

// "type" asks for updates of "center", "invert" and "angle"; each is enabled only for its light.
TEST(KeyLight, TypeGreysTheUnusedControls) {
    boost::intrusive_ptr<Operator> op(Operator::create("keyLight"));
    ASSERT_TRUE(op && op->uiDef());
    using Values = test::TypedValues<ops::KeyLight>;
    using P = Values::Params;
    using Type = ops::KeyLight::Type;
    ID const center = Values::id(&P::center), invert = Values::id(&P::invert), angle = Values::id(&P::angle);
    ID const strength = Values::id(&P::strength);
    test::RecordingUiContext ctx;
    ctx.values = Values::of({.type = Type::Parallel});
    op->uiDef()->changed(Values::id(&P::type), ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{std::string("update ") + center.c_str(),
                                                        std::string("update ") + invert.c_str(),
                                                        std::string("update ") + angle.c_str()}));
    for (Type type : {Type::Parallel, Type::Point}) {
        ctx.values = Values::of({.type = type});
        for (ID const& id : {center, invert, angle, strength}) op->uiDef()->update(id, ctx);
        EXPECT_EQ(ctx.enabled[center], type == Type::Point);
        EXPECT_EQ(ctx.enabled[invert], type == Type::Point);
        EXPECT_EQ(ctx.enabled[angle], type == Type::Parallel);
        EXPECT_EQ(ctx.enabled.count(strength), 0u);
    }
}

// A flat picture comes back as it was; an edge facing the light gets steeper.
TEST(KeyLight, FlatStaysAndEdgesSteepen) {
    auto const cpu = test::cpuEngine();
    Size const frame{96, 64};
    ImagePtr const flat = test::picture(frame, 3);
    ImagePtr const edge = test::picture(frame, 3);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float const v = x < 48 ? 0.3f : 0.6f;
            *reinterpret_cast<Pixel*>(flat->pixel(x, y)) = Pixel{0.4f, 0.5f, 0.6f, 1};
            *reinterpret_cast<Pixel*>(edge->pixel(x, y)) = Pixel{v, v, v, 1};
        }
    flat->alphaType = edge->alphaType = Image::ALPHA_OPAQUE;
    Harness op("keyLight");
    test::Result const f = op.input("input", flat).eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(f.image);
    EXPECT_LE(test::maxDifference(*f.image, *flat, flat->dod), 2e-3);
    // The edge rises to the right: its gradient points at angle 0, so a light from 0 degrees
    // strengthens it and one from 180 leaves it nearly as it was.
    test::Result const lit = op.input("input", edge).param("angle", Value(0.0)).eval(Request::whole(frame), *cpu);
    test::Result const away = op.param("angle", Value(180.0)).eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(lit.image && away.image);
    auto step = [](Image const& i) {
        return reinterpret_cast<float const*>(i.pixel(52, 32))[0] - reinterpret_cast<float const*>(i.pixel(43, 32))[0];
    };
    EXPECT_GT(step(*lit.image), step(*away.image) + 0.05f);
    EXPECT_NEAR(step(*away.image), 0.3f, 0.03f);
}

int const conformance = test::addConformance(
    {"keyLight",
     {{"parallel", {{"strength", Value(80.0)}, {"angle", Value(30.0)}}},
      {"point", {{"type", Value(std::int32_t(1))}, {"center", Value(Point2D{0.2f, -0.1f})}, {"invert", Value(true)}}}},
     // Opaque pictures: the solver's engines agree on them (see keyLight_ocl_test.cpp).
     {{"input", Image::kChannelMask_RGB}},
     1e-4,
     // Every region is solved on the frame's tiles: tiles are the whole frame's pixels exactly.
     0.0});

}  // namespace
}  // namespace fxx::keyLight_test
namespace fxx::keyLight_test {
namespace {
// A tile renders as exactly that part of the whole frame: the solver's 512-pixel tiles lie on the
// frame's grid whatever the region, and the input is read over every tile that covers it. Tiles
// on their own grid would differ by up to about 0.4 at a tile's edge, where the strengthened
// gradients do not integrate. The tiles cross the solver's kept boxes (384 pixels wide here) and
// reach the frame's edges.
TEST(KeyLight, TilesEqualTheWholeFrame) {
    auto const cpu = test::cpuEngine();
    Size const frame{1000, 700};
    ImagePtr const input = test::picture(frame, 13);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) reinterpret_cast<float*>(input->pixel(x, y))[3] = 1.0f;
    input->alphaType = Image::ALPHA_OPAQUE;
    test::Harness op("keyLight");
    op.input("input", input).param("angle", Value(45.0));
    test::Result const whole = op.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(whole.image);
    for (Box const tile : {Box(300, 200, 700, 500), Box(0, 0, 256, 256), Box(744, 444, 1000, 700), Box(383, 383, 385, 385)}) {
        // The input only over what the effect says it reads, as a host gives it.
        test::Harness part("keyLight");
        Box const reads = op.computeROI(Request::tile(frame, tile)).intersect(Box(0, 0, frame.width, frame.height));
        ImagePtr const cut = test::picture(frame, 13, reads);
        for (int y = reads.y0; y < reads.y1; ++y)
            for (int x = reads.x0; x < reads.x1; ++x) reinterpret_cast<float*>(cut->pixel(x, y))[3] = 1.0f;
        cut->alphaType = Image::ALPHA_OPAQUE;
        test::Result const r = part.input("input", cut).param("angle", Value(45.0)).eval(Request::tile(frame, tile), *cpu);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.image->dod, tile);
        EXPECT_EQ(test::maxDifference(*r.image, *whole.image, tile), 0.0);
    }
}
}  // namespace
}  // namespace fxx::keyLight_test
