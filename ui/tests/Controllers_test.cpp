#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/ControllerOverlay.h"
#include "ui/CornerPinController.h"
#include "ui/PointController.h"
#include "ui/RadiusController.h"
#include "ui/tests/OverlayFixtures.h"

namespace fxx::Controllers_test {
namespace {

using DC = Overlay::DrawContext;
using test::DrawCall;
using test::RecordingDrawContext;
using test::RecordingUiContext;

Overlay::MouseEvent mouse(Point2D p, std::uint32_t modifiers = 0) { return Overlay::MouseEvent{p, modifiers}; }

// A 1920 x 1080 image shown at half size, upside down (image rows grow upwards on screen).
class PointControllerTest : public ::testing::Test {
protected:
    Overlay::OverlayContext ctx = test::overlayContext(1920, 1080, test::viewerMatrix(0.5f, -1, 10, 600));
    RecordingUiContext values;
    RecordingDrawContext canvas;

    // Where a normalised point is drawn, computed directly from the viewer's mapping.
    static Point2D drawn(Point2D p) { return Point2D{(p.x + 0.5f) * 1920 * 0.5f + 10, -(p.y + 0.5f) * 1080 * 0.5f + 600}; }
};

TEST_F(PointControllerTest, DrawsACrosshairAndItsLabelWhenActive) {
    auto point = PointController::create(ID("position"));
    values.values[ID("position")] = Value(Point2D{0, 0});
    point->draw(ctx, canvas, values, true);
    auto const lines = canvas.transcript();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "color 1 1 0 1");  // Red, lit
    Point2D const q = drawn(Point2D{0, 0});
    EXPECT_EQ(canvas.calls[1].points[0], q);
    EXPECT_EQ(canvas.calls[2].type, DC::Lines);
    EXPECT_EQ(lines[3], "color 1 1 1 1");
    DrawCall const& label = canvas.calls[4];
    EXPECT_EQ(label.text, "Label of position: (960.0, 540.0)");
    EXPECT_EQ(label.position, (Point2D{q.x + 15, q.y + 5}));
    EXPECT_EQ(label.alignment, 0);
    EXPECT_EQ(label.scale, 1.5f);

    // Inactive: plain red, no label; a number v reads as the point (v, v).
    canvas.clear();
    values.values[ID("position")] = Value(-0.5f);
    point->draw(ctx, canvas, values, false);
    ASSERT_EQ(canvas.calls.size(), 3u);
    EXPECT_EQ(canvas.transcript()[0], "color 1 0 0 1");
    EXPECT_EQ(canvas.calls[1].points[0], (Point2D{10, 600}));  // image pixel (0, 0)
}

TEST_F(PointControllerTest, HitWithinTheSmallRadius) {
    auto point = PointController::create(ID("position"));
    values.values[ID("position")] = Value(Point2D{0.1f, -0.2f});
    Point2D const q = drawn(Point2D{0.1f, -0.2f});
    struct Case {
        Point2D offset;
        bool hit;
    } const cases[] = {{{0, 0}, true}, {{11.3f, 0}, true}, {{0, -11.3f}, true}, {{12, 0}, false}, {{8.5f, 8.5f}, false}};
    for (Case const& c : cases) {
        EXPECT_EQ(point->hit(ctx, values, mouse(Point2D{q.x + c.offset.x, q.y + c.offset.y})), c.hit)
            << c.offset.x << "," << c.offset.y;
    }
}

TEST_F(PointControllerTest, DragIsRelativeAndEachControllerKeepsItsOwnPress) {
    auto p = PointController::create(ID("p"));
    auto q = PointController::create(ID("q"));
    values.values[ID("p")] = Value(Point2D{0, 0});
    values.values[ID("q")] = Value(Point2D{0.25f, 0.25f});
    Point2D const grabP{drawn(Point2D{0, 0}).x + 5, drawn(Point2D{0, 0}).y + 3};
    Point2D const grabQ = drawn(Point2D{0.25f, 0.25f});
    ASSERT_TRUE(p->beginMove(ctx, values, mouse(grabP)));
    ASSERT_TRUE(q->beginMove(ctx, values, mouse(grabQ)));  // another press in between
    // 100 drawing units right and 50 up: 200 image pixels right, 100 down (the view is flipped).
    p->move(ctx, values, mouse(Point2D{grabP.x + 100, grabP.y - 50}));
    Point2D const moved = values.values[ID("p")].toPoint();
    EXPECT_NEAR(moved.x, 200.0f / 1920, 1e-5);
    EXPECT_NEAR(moved.y, 100.0f / 1080, 1e-5);
    EXPECT_EQ(values.values[ID("q")].toPoint(), (Point2D{0.25f, 0.25f}));
}

class RadiusControllerTest : public ::testing::Test {
protected:
    RadiusControllerTest() {
        values.values[ID("position")] = Value(Point2D{0, 0});
        values.values[ID("radius")] = Value(50.0f);
    }
    Overlay::OverlayContext ctx = test::overlayContext(1920, 1080);  // drawing space = image pixels
    RecordingUiContext values;
    RecordingDrawContext canvas;
    std::shared_ptr<RadiusController> radius = RadiusController::create(ID("radius"), ID("position"));
    // The centre (960, 540); the reference radius is 540, so 50 percent is a ring of 270 pixels.
    static constexpr float cx = 960, cy = 540;
};

TEST_F(RadiusControllerTest, DrawsTheRingScaledByAspectAndPixelAspect) {
    radius->hit(ctx, values, mouse(Point2D{100, 200}));  // anchors the label
    radius->draw(ctx, canvas, values, true);
    auto const lines = canvas.transcript();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "color 1 1 0 1");
    EXPECT_EQ(lines[1], "Ellipse Outline 960 540 270 270");
    EXPECT_EQ(lines[3], "text 115 205 0 1.5 Label of radius: 50.00");

    // Aspect 50 halves the drawn x radius; a pixel aspect of 1.5 scales it further.
    canvas.clear();
    radius->setAspectID(ID("aspect"));
    values.values[ID("aspect")] = Value(50.0f);
    ctx.pixelAspect = 1.5f;
    radius->draw(ctx, canvas, values, false);
    EXPECT_EQ(canvas.transcript(), (std::vector<std::string>{"color 1 0 0 1", "Ellipse Outline 960 540 202.5 270"}));
}

TEST_F(RadiusControllerTest, RingIsHitFromBothSidesWithinTheTolerance) {
    // Tolerance 12 s = 16.97 pixels around the ring.
    struct Case {
        float aspect;
        float r;
        Point2D p;
        bool hit;
    } const cases[] = {
        {100, 50, {cx + 270 + 16.9f, cy}, true},
        {100, 50, {cx + 270 + 17.1f, cy}, false},
        {100, 50, {cx + 270 - 16.9f, cy}, true},
        {100, 50, {cx, cy - 270 - 16.9f}, true},
        {100, 50, {cx, cy}, false},   // the disc's centre is not the ring
        {100, 2, {cx, cy}, true},     // unless the ring is that small
        {50, 50, {cx + 135, cy}, true},   // aspect 50 halves the horizontal extent
        {50, 50, {cx + 270, cy}, false},
        {50, 50, {cx, cy + 270}, true},
    };
    radius->setAspectID(ID("aspect"));
    for (Case const& c : cases) {
        values.values[ID("aspect")] = Value(c.aspect);
        values.values[ID("radius")] = Value(c.r);
        EXPECT_EQ(radius->hit(ctx, values, mouse(c.p)), c.hit) << c.aspect << " " << c.r << " " << c.p.x << "," << c.p.y;
    }
}

TEST_F(RadiusControllerTest, DragFollowsTheDistanceFromThePressCentreWithinTheRange) {
    radius->setAspectID(ID("aspect"));
    values.values[ID("aspect")] = Value(100.0f);
    struct Case {
        float minimum, maximum, aspect;
        Point2D p;
        float expected;
    } const cases[] = {
        {0, 1, 100, {cx + 432, cy}, 80},          // 0.8 of the reference radius
        {0, 1, 100, {cx, cy - 324}, 60},
        {0, 1, 100, {cx + 810, cy}, 100},         // beyond the maximum
        {0.2f, 2, 100, {cx + 10, cy}, 20},        // inside the minimum
        {0.2f, 2, 100, {cx + 810, cy}, 150},
        {0, 1, 50, {cx + 135, cy}, 50},           // aspect 50: twice the radius of aspect 100
        {0, 1, 100, {cx + 135, cy}, 25},
    };
    for (Case const& c : cases) {
        radius->setRange(c.minimum, c.maximum);
        values.values[ID("aspect")] = Value(c.aspect);
        values.values[ID("position")] = Value(Point2D{0, 0});
        ASSERT_TRUE(radius->beginMove(ctx, values, mouse(Point2D{cx + 270, cy})));
        // The centre captured at the press holds for the drag.
        values.values[ID("position")] = Value(Point2D{0.3f, 0.3f});
        radius->move(ctx, values, mouse(c.p));
        EXPECT_NEAR(values.values[ID("radius")].toFloat(), c.expected, 1e-3) << c.p.x << "," << c.p.y;
        EXPECT_EQ(values.values[ID("radius")].type(), Value::kType_Float);
    }
}

TEST_F(RadiusControllerTest, UnboundAspectIsRound) {
    radius->draw(ctx, canvas, values, false);
    EXPECT_EQ(canvas.transcript()[1], "Ellipse Outline 960 540 270 270");
    EXPECT_TRUE(radius->hit(ctx, values, mouse(Point2D{cx + 270, cy})));
}

// The corner pin inside a container with prefix "pin", on a 1000 x 800 image drawn at (50, 20).
class CornerPinTest : public ::testing::Test {
protected:
    CornerPinTest() {
        overlay.addController(pin);
        set({-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f});
    }
    void set(Point2D ul, Point2D ur, Point2D lr, Point2D ll) {
        values.values[ID("pin.ul")] = Value(ul);
        values.values[ID("pin.ur")] = Value(ur);
        values.values[ID("pin.lr")] = Value(lr);
        values.values[ID("pin.ll")] = Value(ll);
    }
    Point2D corner(char const* name) { return values.values[ID(name)].toPoint(); }
    Point2D drawnCorner(Point2D p) const { return Point2D{(p.x + 0.5f) * 1000 + 50, (p.y + 0.5f) * 800 + 20}; }

    Overlay::OverlayContext ctx = test::overlayContext(1000, 800, test::viewerMatrix(1, 1, 50, 20));
    RecordingUiContext values;
    RecordingDrawContext canvas;
    ControllerOverlay overlay{ID("pin")};
    std::shared_ptr<CornerPinController> pin = std::make_shared<CornerPinController>();
};

TEST_F(CornerPinTest, MatrixIsTheHomographyOfTheCorners) {
    struct Case {
        Point2D ul, ur, lr, ll;
    } const cases[] = {
        {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}},
        {{-0.4f, -0.45f}, {0.3f, -0.2f}, {0.45f, 0.5f}, {-0.35f, 0.3f}},
        {{-0.1f, -0.5f}, {0.1f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}},  // a trapezoid
    };
    for (Case const& c : cases) {
        set(c.ul, c.ur, c.lr, c.ll);
        Matrix const m = pin->getMatrix(ctx, UiDefinition::ScopedUpdateContext(ID("pin"), values));
        std::vector<cv::Point2f> const square = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        std::vector<cv::Point2f> quad;
        for (Point2D p : {c.ul, c.ur, c.lr, c.ll}) quad.emplace_back((p.x + 0.5f) * 1000, (p.y + 0.5f) * 800);
        cv::Mat const h = cv::getPerspectiveTransform(square, quad);
        for (Point2D s : {Point2D{-0.5f, -0.5f}, Point2D{0.5f, 0.5f}, Point2D{0.1f, -0.3f}, Point2D{-0.25f, 0.4f}}) {
            double const w = h.at<double>(2, 0) * s.x + h.at<double>(2, 1) * s.y + h.at<double>(2, 2);
            double const x = (h.at<double>(0, 0) * s.x + h.at<double>(0, 1) * s.y + h.at<double>(0, 2)) / w;
            double const y = (h.at<double>(1, 0) * s.x + h.at<double>(1, 1) * s.y + h.at<double>(1, 2)) / w;
            Point2D const ours = m.transform(s);
            EXPECT_NEAR(ours.x, x, 0.05) << s.x << "," << s.y;
            EXPECT_NEAR(ours.y, y, 0.05) << s.x << "," << s.y;
        }
    }
}

TEST_F(CornerPinTest, DrawsTheQuadrilateralThenTheCorners) {
    set({-0.4f, -0.45f}, {0.3f, -0.2f}, {0.45f, 0.5f}, {-0.35f, 0.3f});
    overlay.draw(ctx, canvas, values);
    ASSERT_EQ(canvas.calls.size(), 2u + 4 * 3);
    EXPECT_EQ(canvas.calls[0].color, (Pixel{1, 215.0f / 255, 0, 0.5f}));
    DrawCall const& quad = canvas.calls[1];
    EXPECT_EQ(quad.type, DC::Polygon);
    ASSERT_TRUE(quad.hasMatrix);
    ASSERT_EQ(quad.points.size(), 4u);
    EXPECT_LT(test::distance(quad.points[0], Point2D{100, 40}), 1e-3);  // ul in image pixels
    EXPECT_LT(test::distance(quad.drawingPoints()[2], drawnCorner(Point2D{0.45f, 0.5f})), 1e-3);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(canvas.transcript()[2 + 3 * std::size_t(k)], "color 1 0 0 1");  // nothing active
    }
}

TEST_F(CornerPinTest, DragsOneCornerOrTheWholePin) {
    Point2D const ur0{0.5f, -0.5f};
    Point2D const grab = drawnCorner(ur0);
    // Hovering the upper right corner activates it (through the group).
    ASSERT_TRUE(overlay.mouseHover(ctx, values, mouse(grab)));
    EXPECT_EQ(pin->activeController(), pin->pointController(CornerPinController::UpperRight));
    ASSERT_TRUE(overlay.mouseDown(ctx, values, mouse(grab)));
    overlay.mouseMove(ctx, values, mouse(Point2D{grab.x - 100, grab.y + 80}));
    EXPECT_NEAR(corner("pin.ur").x, 0.4f, 1e-6);
    EXPECT_NEAR(corner("pin.ur").y, -0.4f, 1e-6);
    EXPECT_EQ(corner("pin.ul"), (Point2D{-0.5f, -0.5f}));

    // With the modifier bit the four corners move together from where the drag started.
    set({-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f});
    ASSERT_TRUE(overlay.mouseHover(ctx, values, mouse(grab)));
    ASSERT_TRUE(overlay.mouseDown(ctx, values, mouse(grab, 1)));
    overlay.mouseMove(ctx, values, mouse(Point2D{grab.x + 50, grab.y + 40}, 1));
    struct Expected {
        char const* id;
        Point2D p;
    } const expected[] = {{"pin.ul", {-0.45f, -0.45f}}, {"pin.ur", {0.55f, -0.45f}}, {"pin.lr", {0.55f, 0.55f}},
                          {"pin.ll", {-0.45f, 0.55f}}};
    for (Expected const& e : expected) {
        EXPECT_NEAR(corner(e.id).x, e.p.x, 1e-6) << e.id;
        EXPECT_NEAR(corner(e.id).y, e.p.y, 1e-6) << e.id;
    }

    // The bit pressed in the middle of a single-corner drag moves the whole pin from its press.
    set({-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f});
    ASSERT_TRUE(overlay.mouseHover(ctx, values, mouse(grab)));
    ASSERT_TRUE(overlay.mouseDown(ctx, values, mouse(grab)));
    overlay.mouseMove(ctx, values, mouse(Point2D{grab.x + 10, grab.y}));
    overlay.mouseMove(ctx, values, mouse(Point2D{grab.x + 20, grab.y}, 1));
    EXPECT_NEAR(corner("pin.ur").x, 0.52f, 1e-6);
    EXPECT_NEAR(corner("pin.ll").x, -0.48f, 1e-6);
}

}  // namespace
}  // namespace fxx::Controllers_test
