// The gradient's on-screen control. Through recording contexts: the ramp lines and size handles it
// draws for each orientation and size, its readouts, the corners winning the hover, the size,
// angle and centre drags. Through the headless host, as the viewer drives it, inside a parent
// effect that shows the gradient's parameters under "grad": the corners win the hover, a size
// handle dragged onto the centre gives 1 and past 0.995 gives 199, the centre moved by the frame's
// width adds 1 to every corner's x.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "framework/OpAdapter.h"
#include "framework/OperatorManager.h"
#include "host/Effect.h"
#include "host/OnScreenControl.h"
#include "outside/headless/HeadlessHost.h"
#include "tests/support/HostRoad.h"
#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::gradientControl_test {
namespace {

constexpr float W = 1920, H = 1080;
char const* const kCorners[4] = {"ul", "ur", "lr", "ll"};

struct Control {
    Control() {
        boost::intrusive_ptr<Operator> op(OperatorManager::get().create(ID("gradient")));
        overlay.reset(op->uiDef()->overlay());
        ctx.width = 1920;
        ctx.height = 1080;
        Point2D const pins[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (int k = 0; k < 4; ++k) values.values[ID(kCorners[k])] = Value(pins[k]);
        values.values[ID("type")] = Value(std::int32_t(0));
        values.values[ID("size")] = Value(100.0f);
        values.values[ID("angle")] = Value(0.0f);
    }
    bool hover(Point2D p) { return overlay->mouseHover(ctx, values, Overlay::MouseEvent{p, 0}); }
    bool drag(Point2D from, std::vector<Point2D> const& to) {
        bool const hit = hover(from);
        overlay->mouseDown(ctx, values, Overlay::MouseEvent{from, 0});
        for (Point2D p : to) overlay->mouseMove(ctx, values, Overlay::MouseEvent{p, 0});
        overlay->mouseRelease(ctx, values, Overlay::MouseEvent{to.back(), 0});
        return hit;
    }
    Point2D corner(int k) { return values.values[ID(kCorners[k])].toPoint(); }
    float number(char const* id) { return values.values[ID(id)].toFloat(); }

    std::unique_ptr<Overlay> overlay;
    Overlay::OverlayContext ctx;
    test::RecordingUiContext values;
    test::RecordingDrawContext canvas;
};

// The lines drawn in the ramp lines' colour (blue at half opacity), as drawing-space segments.
std::vector<std::vector<Point2D>> rampLines(test::RecordingDrawContext const& canvas) {
    std::vector<std::vector<Point2D>> lines;
    bool blue = false;
    for (test::DrawCall const& c : canvas.calls) {
        if (c.kind == test::DrawCall::kColor) blue = c.color == Pixel{0, 0, 1, 0.5f};
        if (c.kind == test::DrawCall::kPrimitive && blue) lines.push_back(c.drawingPoints());
    }
    return lines;
}

// The centres of the outline circles of radius 6 (the size and angle handles).
std::vector<Point2D> handleCircles(test::RecordingDrawContext const& canvas) {
    std::vector<Point2D> centres;
    for (test::DrawCall const& c : canvas.of(test::DrawCall::kPrimitive))
        if (c.type == Overlay::DrawContext::Ellipse && c.points.size() == 2 && c.points[1] == Point2D{6, 6})
            centres.push_back(c.points[0]);
    return centres;
}

bool near(Point2D a, Point2D b, float tolerance = 1e-2f) { return std::hypot(a.x - b.x, a.y - b.y) <= tolerance; }

// At size 100 the ramp lines are two opposite sides of the quadrilateral and the size handles
// their middles; below it the middle line joins the handles. Types 2, 3, 5 run across x.
TEST(GradientControl, RampLinesAndSizeHandles) {
    struct Case {
        int type;
        float size;
        std::vector<std::vector<Point2D>> lines;
        Point2D handles[2];
    } const cases[] = {
        {0, 100, {{{0, 0}, {W, 0}}, {{0, H}, {W, H}}}, {{W / 2, 0}, {W / 2, H}}},
        {4, 50, {{{0, H / 4}, {W, H / 4}}, {{0, 3 * H / 4}, {W, 3 * H / 4}}, {{W / 2, H / 4}, {W / 2, 3 * H / 4}}},
         {{W / 2, H / 4}, {W / 2, 3 * H / 4}}},
        {3, 100, {{{0, 0}, {0, H}}, {{W, 0}, {W, H}}}, {{0, H / 2}, {W, H / 2}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        Control k;
        k.values.values[ID("type")] = Value(std::int32_t(c.type));
        k.values.values[ID("size")] = Value(c.size);
        k.overlay->draw(k.ctx, k.canvas, k.values);
        auto const lines = rampLines(k.canvas);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), 2u);
            EXPECT_TRUE(near(lines[i][0], c.lines[i][0], 0.1f) && near(lines[i][1], c.lines[i][1], 0.1f)) << i;
        }
        auto const circles = handleCircles(k.canvas);
        ASSERT_EQ(circles.size(), 3u) << "two size handles and the angle handle";
        EXPECT_TRUE(near(circles[0], c.handles[0], 0.1f));
        EXPECT_TRUE(near(circles[1], c.handles[1], 0.1f));
        EXPECT_TRUE(near(circles[2], Point2D{W / 2 + 0.1f * W, H / 2}, 0.1f)) << "the angle handle";
    }
}

TEST(GradientControl, ReadoutsOfTheActiveHandle) {
    Control k;
    ASSERT_TRUE(k.hover(Point2D{W / 2, 0}));  // a size handle
    k.overlay->draw(k.ctx, k.canvas, k.values);
    auto texts = k.canvas.of(test::DrawCall::kText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Label of size: 100.00");
    EXPECT_TRUE(near(texts[0].position, Point2D{W / 2 + 15, H / 2 + 5}));
    ASSERT_TRUE(k.hover(Point2D{W / 2 + 5, H / 2 - 5}));  // the centre
    k.canvas.clear();
    k.overlay->draw(k.ctx, k.canvas, k.values);
    texts = k.canvas.of(test::DrawCall::kText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Position: (960.0, 540.0)");
}

// A corner lying on the centre handle is what the hover picks: the drag moves that corner alone.
TEST(GradientControl, CornersWinTheHover) {
    Control k;
    Point2D const tiny[4] = {{-0.003f, -0.005f}, {0.003f, -0.005f}, {0.003f, 0.005f}, {-0.003f, 0.005f}};
    for (int i = 0; i < 4; ++i) k.values.values[ID(kCorners[i])] = Value(tiny[i]);
    Point2D const ul{(0.5f - 0.003f) * W, (0.5f - 0.005f) * H};
    ASSERT_TRUE(k.drag(ul, {Point2D{ul.x + 96, ul.y}}));
    EXPECT_NEAR(k.corner(0).x, -0.003f + 0.05f, 1e-5);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(k.corner(i), tiny[i]) << i;
}

// A size handle dragged onto the centre gives 1; to a square-space distance of 0.995 or more, 199.
// The angle handle turned a full circle comes back to its start; the centre moved by the frame's
// width adds 1 to every corner's x.
TEST(GradientControl, SizeAngleAndCentreDrags) {
    Control k;
    ASSERT_TRUE(k.drag(Point2D{W / 2, 0}, {Point2D{W / 2, H / 2}}));
    EXPECT_FLOAT_EQ(k.number("size"), 1.0f);
    k.values.values[ID("size")] = Value(100.0f);
    ASSERT_TRUE(k.drag(Point2D{W / 2, H}, {Point2D{W / 2, H / 2 + 0.996f * H}}));
    EXPECT_FLOAT_EQ(k.number("size"), 199.0f);
    k.values.values[ID("size")] = Value(100.0f);
    ASSERT_TRUE(k.drag(Point2D{W / 2, H}, {Point2D{W / 2, H / 2 + 0.375f * H}}));
    EXPECT_NEAR(k.number("size"), 75.0f, 1e-3);

    // The angle handle: a tenth of the square right of the centre, turned by "angle". Its turn is
    // the pointer's direction from the centre, in image pixels, less the press's.
    k.values.values[ID("angle")] = Value(30.0f);
    float const a = 30.0f * 3.14159265f / 180.0f;
    Point2D const handle{W / 2 + 0.1f * W * std::cos(a), H / 2 + 0.1f * H * std::sin(a)};
    float const a0 = std::atan2(handle.y - H / 2, handle.x - W / 2);
    auto towards = [&](float degrees) {
        float const t = a0 + degrees * 3.14159265f / 180.0f;
        return Point2D{W / 2 + 300 * std::cos(t), H / 2 + 300 * std::sin(t)};
    };
    ASSERT_TRUE(k.drag(handle, {towards(45), towards(90)}));
    EXPECT_NEAR(k.number("angle"), 120.0f, 1e-3);
    k.values.values[ID("angle")] = Value(30.0f);
    std::vector<Point2D> circle;
    for (int step = 1; step <= 8; ++step) circle.push_back(towards(45.0f * float(step)));
    ASSERT_TRUE(k.drag(handle, circle));
    EXPECT_NEAR(k.number("angle"), 30.0f, 1e-3) << "a full circle comes back to the start";

    Control c;
    ASSERT_TRUE(c.drag(Point2D{W / 2, H / 2}, {Point2D{W / 2 + W, H / 2}}));
    Point2D const pins[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(c.corner(i).x, pins[i].x + 1.0f, 1e-6) << i;
        EXPECT_EQ(c.corner(i).y, pins[i].y) << i;
    }
}

// ---- through the headless host ----

// A parent effect that shows the gradient's parameters under "grad" and its control through a
// scoped UI definition (registered here under the dual gradient's identifier, whose own operator
// is not in this program).
class GradParent : public Operator {
public:
    static Operator* create() { return new GradParent; }
    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), PortDef::rgba(String("Input")));
        ctx.addOutput(ID("output"), PortDef::rgba(String("Output")));
        ScopedInitContextDelegate scoped(ID("grad"), ctx);
        grad_.params().init(ID("gradient"), scoped);
        return true;
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(ID("input"), ctx);
        return true;
    }
    UiDefinition const* uiDef() const override {
        static ScopedUiDefinition const def(ID("grad"), ID("gradient"), false);
        return &def;
    }

private:
    OpAdapter grad_;
};

Operator::Definition const parent(ID("dualGrad"), String("Dual Gradient"), &GradParent::create,
                                  caps::kEngines | Cap::Overlay);

using test::usePrivateFolders;

class GradientControlHosted : public ::testing::Test {
protected:
    void SetUp() override {
        usePrivateFolders();
        instance = host.createInstance("SLX_dualGrad");
        ASSERT_TRUE(instance->valid());
        ASSERT_TRUE(instance->addParameters());
        ASSERT_TRUE(instance->attachOnScreenControl(SLX_FxxEffectOSC::kClassName));
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        ASSERT_TRUE(effect);
        instance->drawOnScreenControls(t);
    }
    std::uint32_t hostId(char const* id) const { return std::uint32_t(effect->driver()->findParam(ID(id))->hostId); }
    // The centred point (y down) as the host stores it: 0 to 1 from the lower left.
    void setPoint(char const* id, Point2D p) {
        instance->parameters().setConstant(hostId(id), FxPoint2D{p.x + 0.5, 0.5 - p.y});
    }
    Point2D point(char const* id) const {
        FxPoint2D const p = std::get<FxPoint2D>(instance->parameters().valueAt(hostId(id), t));
        return Point2D{float(p.x - 0.5), float(0.5 - p.y)};
    }
    double number(char const* id) const { return std::get<double>(instance->parameters().valueAt(hostId(id), t)); }
    // A drag as the viewer makes it, at image pixels (the canvas counts from the lower left): the
    // host's hit test (asked until it reports the control: it answers every other call from the
    // last one), the press, the moves, the release.
    std::int64_t drag(Point2D from, std::vector<Point2D> const& to) {
        std::int64_t part = 0;
        for (int i = 0; i < 3 && part != 2; ++i) part = instance->hitTest(from.x, H - from.y, t);
        instance->mouseDown(from.x, H - from.y, 0, t);
        for (Point2D p : to) instance->mouseDragged(p.x, H - p.y, 0, t);
        instance->mouseUp(to.back().x, H - to.back().y, 0, t);
        return part;
    }

    CMTime const t = CMTimeMake(0, 24);
    headless::Host host;
    std::unique_ptr<headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
};

TEST_F(GradientControlHosted, CornersWinTheHover) {
    Point2D const tiny[4] = {{-0.003f, -0.005f}, {0.003f, -0.005f}, {0.003f, 0.005f}, {-0.003f, 0.005f}};
    char const* const ids[4] = {"grad.ul", "grad.ur", "grad.lr", "grad.ll"};
    for (int i = 0; i < 4; ++i) setPoint(ids[i], tiny[i]);
    Point2D const ul{(0.5f - 0.003f) * W, (0.5f - 0.005f) * H};
    EXPECT_EQ(drag(ul, {Point2D{ul.x + 96, ul.y}}), 2);
    EXPECT_NEAR(point("grad.ul").x, -0.003f + 0.05f, 1e-4);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NEAR(point(ids[i]).x, tiny[i].x, 1e-6) << i;
        EXPECT_NEAR(point(ids[i]).y, tiny[i].y, 1e-6) << i;
    }
}

TEST_F(GradientControlHosted, SizeHandleOntoTheCentreAndPastTheEdge) {
    EXPECT_EQ(drag(Point2D{W / 2, 0}, {Point2D{W / 2, H / 2}}), 2);
    EXPECT_DOUBLE_EQ(number("grad.size"), 1.0);
    instance->parameters().setConstant(hostId("grad.size"), 100.0);
    EXPECT_EQ(drag(Point2D{W / 2, H}, {Point2D{W / 2, H / 2 + 0.996f * H}}), 2);
    EXPECT_DOUBLE_EQ(number("grad.size"), 199.0);
}

TEST_F(GradientControlHosted, CentreMovedByTheFrameWidth) {
    EXPECT_EQ(drag(Point2D{W / 2, H / 2}, {Point2D{W / 2 + W / 2, H / 2}, Point2D{W / 2 + W, H / 2}}), 2);
    char const* const ids[4] = {"grad.ul", "grad.ur", "grad.lr", "grad.ll"};
    Point2D const pins[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(point(ids[i]).x, pins[i].x + 1.0f, 1e-5) << i;
        EXPECT_NEAR(point(ids[i]).y, pins[i].y, 1e-5) << i;
    }
}

}  // namespace
}  // namespace fxx::gradientControl_test
