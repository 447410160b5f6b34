// "pinWarp": the input itself without a pin; known pushes read off a ramp (the default pin damped
// by the borders to g(0.5)^2 ~ 0.555 at the centre, an anchor halving another pin's push, a pin of
// radius 0 ignored, opposite pins cancelling); whole pictures on each engine against the rule
// written out in double precision; the UI rules; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"

namespace fxx::pinWarp_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

struct PinSetting {
    int index;
    Point2D start{0, 0}, end{0.1f, 0};
    double strength = 100, radius = 25;
};

Harness warp(ImagePtr const& input, std::vector<PinSetting> const& pins, bool pinEdges = true, double edgeStrength = 100) {
    Harness h("pinWarp");
    h.input("input", input).param("pinEdges", Value(pinEdges)).param("edgeStrength", Value(edgeStrength));
    for (PinSetting const& p : pins) {
        std::string const s = "pin" + std::to_string(p.index) + ".";
        h.param((s + "enable").c_str(), Value(true)).param((s + "start").c_str(), Value(p.start));
        h.param((s + "end").c_str(), Value(p.end)).param((s + "strength").c_str(), Value(p.strength));
        h.param((s + "radius").c_str(), Value(p.radius));
    }
    return h;
}

// Red holds the column, green the row: a sample at q reads q back (bilinear is exact on a ramp).
ImagePtr ramp(Size frame) {
    return test::geo::make(frame, Box(0, 0, frame.width, frame.height), Image::kChannelMask_RGBA,
                           [](int x, int y, int c) { return c == 0 ? float(x) : c == 1 ? float(y) : c == 2 ? 0.5f : 1.0f; });
}

// The warp written out in double precision: pins gathered, pushed, anchored, edge-damped, sampled.
ImagePtr reference(ImagePtr const& input, Size frame, std::vector<PinSetting> const& settings, bool pinEdges, double edgeStrength) {
    struct P {
        double x0, y0, x1, y1, r;
    };
    double const W = frame.width, H = frame.height, D = std::sqrt(W * H);
    std::vector<P> pins;
    for (PinSetting const& s : settings) {
        double const r = s.radius / 100;
        if (r <= 0) continue;
        double const x0 = (s.start.x + 0.5) * W, y0 = (s.start.y + 0.5) * H;
        double const k = s.strength / 100;
        pins.push_back({x0, y0, x0 + k * ((s.end.x + 0.5) * W - x0), y0 + k * ((s.end.y + 0.5) * H - y0), r});
    }
    auto ease = [](double u) {
        double const v = 2 * u;
        return v < 1 ? 0.5 * v * v * v : 0.5 * (std::pow(v - 2, 3) + 2);
    };
    auto gain = [&](double a) {
        double const c = std::clamp(a / (edgeStrength / 100 + 0.01), 0.0, 1.0);
        return 1 - (1 - c) * (1 - c);
    };
    Box const b = input->dod;
    return test::geo::make(frame, b, Image::kChannelMask_RGBA, [&](int px, int py, int c) {
        double wx = 0, wy = 0;
        for (P const& p : pins) {
            double const t = 1 - std::hypot(px - p.x0, py - p.y0) / D;
            if (t > 1.1920929e-7) {
                double const f = std::pow(t, 1 / p.r);
                wx += (p.x1 - p.x0) * f, wy += (p.y1 - p.y0) * f;
            }
        }
        wx /= double(pins.size()), wy /= double(pins.size());
        for (P const& p : pins)
            if (p.x1 == p.x0 && p.y1 == p.y0) {
                double const t = std::hypot(px - p.x0, py - p.y0) / D;
                if (t < p.r) wx *= ease(t / p.r), wy *= ease(t / p.r);
            }
        double qx = px - wx, qy = py - wy;
        if (pinEdges) {
            qx += wx - wx * gain((px - b.x0) / W) * gain((b.x1 - px) / W);
            qy += wy - wy * gain((py - b.y0) / H) * gain((b.y1 - py) / H);
            qx = std::clamp(qx, 0.0, W - 1), qy = std::clamp(qy, 0.0, H - 1);
        }
        int const x0 = int(std::floor(qx)), y0 = int(std::floor(qy));
        double const fx = qx - x0, fy = qy - y0;
        double v = 0;
        for (auto [dx, dy, w] : {std::tuple{0, 0, (1 - fx) * (1 - fy)}, std::tuple{1, 0, fx * (1 - fy)},
                                 std::tuple{0, 1, (1 - fx) * fy}, std::tuple{1, 1, fx * fy}})
            v += w * test::geo::at(*input, x0 + dx, y0 + dy, c);
        return float(v);
    });
}

TEST(PinWarp, WithoutAPinTheInputIsHandedOn) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 36};
    ImagePtr const input = ramp(frame);
    for (std::vector<PinSetting> const& pins : {std::vector<PinSetting>{}, std::vector<PinSetting>{{3, {0, 0}, {0.1f, 0}, 100, 0}}}) {
        test::Result const r = warp(input, pins).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.image.get(), input.get());
    }
}

// Pushes read off the ramp at the frame centre (the default pin's source): W/2 - (red there).
TEST(PinWarp, KnownPushesAtTheCentre) {
    auto cpu = test::cpuEngine();
    Size const frame{200, 100};
    ImagePtr const input = ramp(frame);
    double const g = 1 - std::pow(1 - 0.5 / 1.01, 2);  // the edge gain at the middle, about 0.745
    EXPECT_NEAR(g * g, 0.555, 1e-3);
    PinSetting const moving{0};
    PinSetting const far{5, {-0.45f, -0.45f}, {-0.45f, -0.45f}, 100, 1};  // an anchor that holds only itself
    PinSetting const back{7, {0, 0}, {-0.1f, 0}};
    struct Case {
        std::vector<PinSetting> pins;
        bool edges;
        double push;  // expected horizontal push at the centre
    };
    for (Case const& c : {Case{{moving}, true, 20 * g * g}, Case{{moving}, false, 20}, Case{{moving, far}, false, 10},
                          Case{{moving, PinSetting{2, {0.3f, 0.2f}, {0.1f, 0}, 0, 1}}, false, 10},
                          Case{{moving, PinSetting{2, {0, 0}, {0.4f, 0}, 100, 0}}, false, 20}, Case{{moving, back}, false, 0}}) {
        test::Result const r = warp(input, c.pins, c.edges).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_NEAR(100 - test::geo::at(*r.image, 100, 50, 0), c.push, 1e-3) << c.pins.size() << " " << c.edges;
        EXPECT_NEAR(test::geo::at(*r.image, 100, 50, 1), 50, 1e-3);
    }
}

// Whole pictures against the double-precision rule on each engine: edges on and off, anchors,
// targets outside the frame, an input smaller than the frame.
TEST(PinWarp, EachEngineFollowsTheRule) {
    auto cpu = test::cpuEngine();
    Size const frame{96, 64};
    ImagePtr const full = test::picture(frame, 5);
    ImagePtr const part = test::picture(frame, 6, Box(10, 4, 80, 60));
    struct Case {
        ImagePtr input;
        std::vector<PinSetting> pins;
        bool edges;
        double edgeStrength;
    };
    std::vector<Case> const cases{
        {full, {{0}}, true, 100},
        {full, {{0, {-0.2f, 0.1f}, {0.3f, -0.3f}, 80, 40}, {4, {0.25f, 0.25f}, {0.25f, 0.25f}, 100, 20}}, false, 100},
        {part, {{1, {0.1f, 0}, {0.9f, 0.6f}, 100, 60}, {9, {-0.3f, 0}, {-0.3f, 0.1f}, 50, 10}}, true, 0},
        {part, {{19, {0.6f, 0.6f}, {0.2f, 0.1f}, 100, 100}}, false, 100},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case const& c = cases[i];
        ImagePtr const want = reference(c.input, frame, c.pins, c.edges, c.edgeStrength);
        Harness const h = warp(c.input, c.pins, c.edges, c.edgeStrength);
        for (Engine* engine : {cpu.get(), &test::openclEngine()}) {
            test::Result const got = h.eval(Request::whole(frame), *engine);
            ASSERT_TRUE(got.ok && got.image) << i;
            EXPECT_EQ(got.image->dod, c.input->dod) << i;
            EXPECT_LT(test::maxDifference(*got.image, *want, c.input->dod), 2e-4) << i << " engine " << engine->type();
        }
    }
}

// Each pin's controls follow its checkbox; "Edge Strength" follows "Pin Edges".
TEST(PinWarp, UiRules) {
    Harness const h("pinWarp");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext c;
    for (bool on : {true, false}) {
        c.values[ID("pin12.enable")] = Value(on);
        c.values[ID("pinEdges")] = Value(on);
        for (char const* id : {"pin12.start", "pin12.end", "pin12.strength", "pin12.radius", "edgeStrength"}) {
            ui->update(ID(id), c);
            EXPECT_EQ(c.enabled[ID(id)], on) << id;
        }
    }
}

// The control over an identity view of a 200 x 100 image: a click on empty canvas switches on the
// first free pin there (strength 100, radius 25) and the drag pulls its target; a Shift-click drags
// a new anchor whole; with all twenty pins on a click changes nothing.
TEST(PinWarp, TheControlCreatesAndDragsPins) {
    Harness const h("pinWarp");
    std::unique_ptr<Overlay> overlay(h.op().uiDef()->overlay());
    ASSERT_TRUE(overlay);
    Overlay::OverlayContext ctx;
    ctx.width = 200, ctx.height = 100;
    test::RecordingUiContext values;
    for (int i = 0; i < 20; ++i) values.values[ID(("pin" + std::to_string(i) + ".enable").c_str())] = Value(false);
    auto at = [](float x, float y, std::uint32_t modifiers = 0) { return Overlay::MouseEvent{Point2D{x, y}, modifiers}; };
    auto point = [&](char const* id) { return values.values[ID(id)].toPoint(); };
    auto near = [](Point2D a, Point2D b) { return std::hypot(a.x - b.x, a.y - b.y) < 1e-5f; };

    EXPECT_TRUE(overlay->mouseHover(ctx, values, at(150, 50)));
    ASSERT_TRUE(overlay->mouseDown(ctx, values, at(150, 50)));
    EXPECT_TRUE(values.values[ID("pin0.enable")].toBool());
    EXPECT_EQ(values.values[ID("pin0.strength")].toFloat(), 100.0f);
    EXPECT_EQ(values.values[ID("pin0.radius")].toFloat(), 25.0f);
    EXPECT_TRUE(overlay->mouseMove(ctx, values, at(170, 60)));
    EXPECT_TRUE(near(point("pin0.start"), Point2D{0.25f, 0.0f}));
    EXPECT_TRUE(near(point("pin0.end"), Point2D{0.35f, 0.1f}));
    EXPECT_TRUE(overlay->mouseRelease(ctx, values, at(170, 60)));

    // Shift-click: pin1 created where clicked, source and target dragged together.
    overlay->mouseHover(ctx, values, at(40, 20, 1));
    ASSERT_TRUE(overlay->mouseDown(ctx, values, at(40, 20, 1)));
    overlay->mouseMove(ctx, values, at(60, 30, 1));
    EXPECT_TRUE(near(point("pin1.start"), Point2D{-0.2f, -0.2f}));
    EXPECT_EQ(point("pin1.end"), point("pin1.start"));  // still an anchor
    overlay->mouseRelease(ctx, values, at(60, 30, 1));

    // Dragging pin0's target by its handle moves only the target.
    overlay->mouseHover(ctx, values, at(171, 61));
    overlay->mouseDown(ctx, values, at(171, 61));
    overlay->mouseMove(ctx, values, at(181, 51));
    EXPECT_TRUE(near(point("pin0.start"), Point2D{0.25f, 0.0f}));
    EXPECT_TRUE(near(point("pin0.end"), Point2D{0.4f, 0.0f}));
    overlay->mouseRelease(ctx, values, at(181, 51));

    for (int i = 0; i < 20; ++i) values.values[ID(("pin" + std::to_string(i) + ".enable").c_str())] = Value(true);
    auto const before = values.values;
    overlay->mouseHover(ctx, values, at(5, 95));
    EXPECT_FALSE(overlay->mouseDown(ctx, values, at(5, 95)));
    EXPECT_FALSE(overlay->mouseMove(ctx, values, at(15, 90)));
    EXPECT_EQ(values.values.size(), before.size());
    for (auto const& [id, v] : before) EXPECT_EQ(values.values[id].toString().str(), v.toString().str()) << id.c_str();
}

int const conformance = test::addConformance(
    {"pinWarp",
     {{"one", {{"pin0.enable", Value(true)}}},
      {"anchored",
       {{"pin0.enable", Value(true)}, {"pin0.end", Value(Point2D{0.3f, 0.2f})}, {"pin3.enable", Value(true)},
        {"pin3.start", Value(Point2D{0.2f, -0.2f})}, {"pin3.end", Value(Point2D{0.2f, -0.2f})}, {"pinEdges", Value(false)}}},
      {"none", {}}},
     {{"input"}},
     2e-4});

}  // namespace
}  // namespace fxx::pinWarp_test
