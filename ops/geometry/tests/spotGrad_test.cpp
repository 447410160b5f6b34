// "spotGrad": the defaults on a 1920 x 1080 frame against the definition in pixels, cases against
// the double-precision reference, aspect, render scale, invert, the empty band, a zero aspect; the
// on-screen control's outer ring (it stores the band width); the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/OperatorManager.h"
#include "ops/geometry/tests/MatteReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"

namespace fxx::spotGrad_test {
namespace {

using test::Request;

float at(Image const& image, int x, int y) { return *reinterpret_cast<float const*>(image.pixel(x, y)); }

test::ImagePtr render(std::vector<std::pair<char const*, Value>> const& params, Request const& r) {
    test::Harness h("spotGrad");
    for (auto const& [id, v] : params) h.param(id, v);
    auto cpu = test::cpuEngine();
    test::Result res = h.eval(r, *cpu);
    EXPECT_TRUE(res.ok && res.image);
    return res.image;
}

// The unit is half the frame's height, 540 pixels: 1 within 189 of the centre, 0 from 729 on, and
// 1 - t^3 across the band between.
TEST(SpotGrad, DefaultsOnAFullHdFrame) {
    Size const frame{1920, 1080};
    auto image = render({}, Request::tile(frame, Box(960, 540, 1920, 541)));
    auto vertical = render({}, Request::tile(frame, Box(960, 0, 961, 541)));
    for (int r = 0; r < 960; ++r) {
        double want = r <= 189 ? 1.0 : r >= 729 ? 0.0 : 1.0 - std::pow((r - 189) / 540.0, 3);
        ASSERT_NEAR(at(*image, 960 + r, 540), want, 2e-6) << r;
        if (r < 540) {
            ASSERT_NEAR(at(*vertical, 960, 540 - r), want, 2e-6) << r;
        }
    }
}

TEST(SpotGrad, FollowsTheReference) {
    struct Case {
        test::matte::SpotCase spot;
        Point2D renderScale{1, 1};
        float pixelAspect = 1;
    };
    Case const cases[] = {
        {{Point2D{0.2f, -0.1f}, 180, 20, 60, 40, true}},
        {{Point2D{-0.1f, 0.2f}, 60, 10, 150, 100}, {0.5f, 0.5f}},
        {{Point2D{0, 0}, 100, 50, 50, 70}, {1, 0.5f}, 1.5f},
    };
    for (Case const& c : cases) {
        Size const frame{int(160 * c.renderScale.x), int(90 * c.renderScale.y)};
        Request r = Request::whole(frame);
        r.renderScale = c.renderScale;
        r.pixelAspect = c.pixelAspect;
        auto image = render({{"position", Value(c.spot.position)},
                             {"aspect", Value(c.spot.aspect)},
                             {"radius", Value(c.spot.radius)},
                             {"falloffRadius", Value(c.spot.falloffRadius)},
                             {"falloff", Value(c.spot.falloff)},
                             {"invert", Value(c.spot.invert)}},
                            r);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                ASSERT_NEAR(at(*image, x, y),
                            test::matte::spotAt(c.spot, frame.width, frame.height, c.renderScale.x, c.renderScale.y,
                                                c.pixelAspect, x, y),
                            1e-5)
                    << x << "," << y;
    }
}

// Aspect 200 doubles the horizontal radii and keeps the vertical ones; half the render scale
// covers the same part of the frame; invert swaps the core and the outside.
TEST(SpotGrad, AspectRenderScaleAndInvert) {
    Size const frame{320, 180};
    auto round = render({{"falloff", Value(30.0)}}, Request::whole(frame));
    auto wide = render({{"falloff", Value(30.0)}, {"aspect", Value(200.0)}}, Request::whole(frame));
    auto inverted = render({{"falloff", Value(30.0)}, {"invert", Value(true)}}, Request::whole(frame));
    Request half = Request::whole(Size{160, 90});
    half.renderScale = Point2D{0.5f, 0.5f};
    auto small = render({{"falloff", Value(30.0)}}, half);
    for (int r = 0; r < 80; ++r) {
        ASSERT_NEAR(at(*wide, 160 + 2 * r, 90), at(*round, 160 + r, 90), 1e-6) << r;
        ASSERT_NEAR(at(*small, 80 + r, 45), at(*round, 160 + 2 * r, 90), 1e-6) << r;
        if (r < 90) {
            ASSERT_EQ(at(*wide, 160, 90 - r), at(*round, 160, 90 - r)) << r;
        }
        ASSERT_EQ(at(*inverted, 160 + r, 90), 1.0f - at(*round, 160 + r, 90)) << r;
    }
}

// An empty band (falloffRadius 0, reachable by dragging) jumps from 1 to 0 at the radius; a zero
// aspect (a spot without width) leaves no pixel that is not a number.
TEST(SpotGrad, EmptyBandAndZeroAspect) {
    Size const frame{200, 100};
    auto sharp = render({{"radius", Value(40.0)}, {"falloffRadius", Value(0.0)}}, Request::whole(frame));
    for (int r = 0; r < 100; ++r) ASSERT_EQ(at(*sharp, 100 + r, 50), r < 20 ? 1.0f : 0.0f) << r;
    auto flat = render({{"aspect", Value(0.0)}}, Request::whole(frame));
    EXPECT_TRUE(test::allFinite(*flat, Box(0, 0, 200, 100)));
    for (int y = 0; y < 100; ++y) ASSERT_EQ(at(*flat, 3, y), 0.0f) << y;
}

// ---- the on-screen control ----

struct Control {
    Control() {
        boost::intrusive_ptr<Operator> op(OperatorManager::get().create(ID("spotGrad")));
        overlay.reset(op->uiDef()->overlay());
        ctx.width = 1920;
        ctx.height = 1080;
        values.values[ID("position")] = Value(Point2D{0, 0});
        values.values[ID("aspect")] = Value(100.0);
        values.values[ID("radius")] = Value(35.0);
        values.values[ID("falloffRadius")] = Value(100.0);
    }
    // Hover, press and drag from one view point to another.
    bool drag(Point2D from, Point2D to) {
        bool const hovered = overlay->mouseHover(ctx, values, Overlay::MouseEvent{from, 0});
        overlay->mouseDown(ctx, values, Overlay::MouseEvent{from, 0});
        overlay->mouseMove(ctx, values, Overlay::MouseEvent{to, 0});
        overlay->mouseRelease(ctx, values, Overlay::MouseEvent{to, 0});
        return hovered;
    }
    std::unique_ptr<Overlay> overlay;
    Overlay::OverlayContext ctx;
    test::RecordingUiContext values;
};

// The outer ring sits at radius + falloffRadius (135 % of 540 pixels); dragged to 1.5 units it
// stores the band 150 - 35; dragged inside the inner ring it stops there and stores 0.
TEST(SpotGradControl, OuterRingStoresTheBandWidth) {
    Control c;
    ASSERT_TRUE(c.drag(Point2D{960 + 729, 540}, Point2D{960 + 1.5f * 540, 540}));
    EXPECT_NEAR(c.values.values[ID("falloffRadius")].toDouble(), 115.0, 1e-3);
    EXPECT_NEAR(c.values.values[ID("radius")].toDouble(), 35.0, 0);
    ASSERT_TRUE(c.drag(Point2D{960, 540 - 1.5f * 540}, Point2D{960 + 20, 540}));
    EXPECT_NEAR(c.values.values[ID("falloffRadius")].toDouble(), 0.0, 1e-4);
    // The inner ring, now also the outer one's place, is tested first and edits the radius.
    ASSERT_TRUE(c.drag(Point2D{960 + 189, 540}, Point2D{960 + 270, 540}));
    EXPECT_NEAR(c.values.values[ID("radius")].toDouble(), 50.0, 1e-3);
    EXPECT_NEAR(c.values.values[ID("falloffRadius")].toDouble(), 0.0, 1e-4);
}

int const conformance = [] {
    test::Conformance c{"spotGrad",
                        {{"defaults", {}},
                         {"eased", {{"falloff", Value(60.0)}, {"aspect", Value(150.0)}, {"position", Value(Point2D{0.2f, 0.1f})}}},
                         {"inverted", {{"invert", Value(true)}, {"radius", Value(0.0)}}}}};
    c.needsInput = false;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::spotGrad_test
