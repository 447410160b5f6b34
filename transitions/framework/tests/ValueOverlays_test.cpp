// The value controls and the compound controls with their UI rules: the dissolve ramp's geometry
// and drags (not mirror images), the amount circle and its drag, the overlap segment dragged
// beyond the canvas, point drags that keep the pointer's offset; every member asked on a hover,
// two handles under the pointer dragged together; the mode, border, coloured background and lock
// rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/overlays/CompoundOverlays.h"

namespace fxx::ValueOverlays_test {
namespace {

using test::DrawCall;
using test::RecordingUiContext;

// 1000 x 500, drawing space the canvas itself.
Overlay::OverlayContext canvas() {
    Overlay::OverlayContext ctx;
    // The unequal sides tell the axes apart: one pixel is 0.001 of the width but 0.002 of the
    // height.
    ctx.width = 1000;
    ctx.height = 500;
    ctx.duration = 11;
    return ctx;
}

// The handles' margin as a fraction of the width: 0.005 of the height is 2.5 pixels, which is
// 0.0025 of 1000.
float const m = 0.005f * 500 / 1000;

// Hover at `from`, press, drag to `to`, release (canvas = drawing space here).
void drag(Overlay& overlay, RecordingUiContext& v, Point2D from, Point2D to) {
    Overlay::OverlayContext const ctx = canvas();
    // The hover has to come first: it sets the active handle that the press and the move then act
    // on. The four answers are ignored here, so a test can also drag where no handle exists.
    overlay.mouseHover(ctx, v, Overlay::MouseEvent{from});
    overlay.mouseDown(ctx, v, Overlay::MouseEvent{from});
    overlay.mouseMove(ctx, v, Overlay::MouseEvent{to});
    overlay.mouseRelease(ctx, v, Overlay::MouseEvent{to});
}

TEST(DurationOverlay, TheRampAndItsHandles) {
    RecordingUiContext v;
    v.values[ID("osc_enabled")] = Value(true);
    DurationOverlay overlay{ID()};
    for (float D : {0.0f, 100.0f}) {
        v.values[ID("tuning.dissolve_duration")] = Value(D);
        test::RecordingDrawContext draw;
        overlay.draw(canvas(), draw, v);
        std::vector<DrawCall> const p = draw.of(DrawCall::kPrimitive);
        // An assertion that stops the test, because p[2], the ramp, is read next.
        ASSERT_GE(p.size(), 3u);
        DrawCall const ramp = p[2];
        // F is where the ramp starts, as a fraction of the width. D = 100 gives F = 0 and a ramp
        // from x = 2.5 to 997.5. D = 0 gives F = 0.5, and the margins then cross: the lower end
        // lies at 502.5, right of the upper one at 497.5.
        float const F = (1 - D / 100) / 2;
        EXPECT_NEAR(ramp.points[0].x, (F + m) * 1000, 1e-3);
        EXPECT_NEAR(ramp.points[0].y, 0.995f * 500, 1e-3);
        EXPECT_NEAR(ramp.points[1].x, (1 - F - m) * 1000, 1e-3);
        EXPECT_NEAR(ramp.points[1].y, 0.005f * 500, 1e-3);
    }
    struct Case {
        bool upper;
        float x;  // normalised from the centre
        float want;
    };
    // The lower handle at -0.1 gives 1 - 4 * 0.1475 = 41 %. At the centre the same formula would
    // give 1 %, yet 0 is wanted, so the half beyond the centre is a case of its own. At -0.45 the
    // formula exceeds 1 and is held at 100.
    for (Case c : {Case{false, 0.1f, 0}, Case{false, 0, 0}, Case{false, -0.45f, 100}, Case{false, -0.1f, (1 - 4 * (-0.1f + 0.25f - m)) * 100},
                   Case{true, -0.1f, 0}, Case{true, 0.3f, 100}, Case{true, 0.1f, (4 * 0.1f - m) * 100}}) {
        // Back to 50 before each case, so the handles start from the same place whatever the
        // previous drag wrote.
        v.values[ID("tuning.dissolve_duration")] = Value(50.0f);
        DurationOverlay::Handles const h = overlay.handles(canvas(), v);
        // c.x counts from the centre, so 0.5 is added before scaling: -0.1 becomes pixel 400.
        drag(overlay, v, c.upper ? h.upper : h.lower, Point2D{(c.x + 0.5f) * 1000, 250});
        EXPECT_NEAR(v.values[ID("tuning.dissolve_duration")].toFloat(), c.want, 1e-2) << c.upper << " " << c.x;
    }
}

TEST(AmountOverlay, TheCircleGrowsWithTheManualCompletion) {
    RecordingUiContext v;
    v.values[ID("osc_enabled")] = Value(true);
    v.values[ID("transition.mode")] = Value(std::uint32_t(1));
    v.values[ID("percentDone")] = Value(50.0);
    AmountOverlay overlay{ID()};
    test::RecordingDrawContext draw;
    overlay.draw(canvas(), draw, v);
    DrawCall const ring = draw.of(DrawCall::kPrimitive).front();
    EXPECT_EQ(ring.type, Overlay::DrawContext::Ellipse);
    EXPECT_NEAR(ring.points[0].x, 500, 1e-3);
    // points[1] holds the radius, here 62.5 + 20 = 82.5. The constant 20 keeps a ring to grab at 0
    // %.
    EXPECT_NEAR(ring.points[1].x, 0.5f * 125 + 20, 1e-3);  // a s/4 + s/25, s = 500
    // Auto mode: nothing drawn, but the hidden handle still drags.
    v.values[ID("transition.mode")] = Value(std::uint32_t(0));
    draw.clear();
    overlay.draw(canvas(), draw, v);
    EXPECT_TRUE(draw.calls.empty());
    // The drag inverts the radius: (582.5 - 500 - 20) / 125 = 0.5, hence 50. Left of the centre
    // gives 0, and 900 would give 3.04, which is held at 100.
    for (auto [x, want] : {std::pair{400.0f, 0.0f}, std::pair{520.0f + 62.5f, 50.0f}, std::pair{900.0f, 100.0f}}) {
        // The handle is asked for again on each pass because the previous drag moved it.
        drag(overlay, v, overlay.circle(canvas(), v).handle, Point2D{x, 250});
        EXPECT_NEAR(v.values[ID("percentDone")].toFloat(), want, 1e-3) << x;
    }
    // The label shows the fraction.
    v.values[ID("transition.mode")] = Value(std::uint32_t(1));
    v.values[ID("percentDone")] = Value(50.0f);
    // Only hovered, not pressed: that is enough to make the handle active and bring up its label.
    overlay.mouseHover(canvas(), v, Overlay::MouseEvent{overlay.circle(canvas(), v).handle});
    draw.clear();
    overlay.draw(canvas(), draw, v);
    ASSERT_EQ(draw.of(DrawCall::kText).size(), 1u);
    EXPECT_EQ(draw.of(DrawCall::kText)[0].text, "Label of percentDone: 0.50");
}

TEST(OverlapOverlay, BothEndsMoveTogether) {
    RecordingUiContext v;
    v.values[ID("osc_enabled")] = Value(true);
    v.values[ID("overlap")] = Value(40.0f);
    OverlapOverlay overlay{ID(), ID("overlap")};
    Point2D a, b;
    overlay.ends(canvas(), v, a, b);
    EXPECT_NEAR(a.x, 300, 1e-3);  // 0.5 -+ 40 % / 2 of the width
    EXPECT_NEAR(b.x, 700, 1e-3);
    EXPECT_NEAR(a.y, 400, 1e-3);
    // The left end is pulled across the centre and off the canvas. The value is twice the distance
    // from the centre over the width, whichever side the end lands on: 2 * 750 / 1000 = 150 %, not
    // held at 100.
    drag(overlay, v, a, Point2D{1250, 400});
    EXPECT_NEAR(v.values[ID("overlap")].toFloat(), 150, 1e-3);
    // At 150 % the ends lie at -250 and 1250, so the next drag picks up b outside the canvas.
    overlay.ends(canvas(), v, a, b);
    drag(overlay, v, b, Point2D{500, 400});
    EXPECT_NEAR(v.values[ID("overlap")].toFloat(), 0, 1e-3);
    // Without the parameter: nothing drawn, nothing written.
    v.values.erase(ID("overlap"));
    test::RecordingDrawContext draw;
    overlay.draw(canvas(), draw, v);
    EXPECT_TRUE(draw.calls.empty());
    drag(overlay, v, Point2D{0, 400}, Point2D{700, 400});
    // Asked with count, since operator[] would insert the very entry whose absence is being
    // tested.
    EXPECT_EQ(v.values.count(ID("overlap")), 0u);
}

TEST(PointAnimationOverlay, DragsKeepThePointersOffset) {
    RecordingUiContext v;
    v.values[ID("pointAnimation")] = Value(std::uint32_t(1));  // Start -> End
    v.values[ID("startPt")] = Value(Point2D{-0.25f, 0});
    v.values[ID("endPt")] = Value(Point2D{0.25f, 0.1f});
    PointAnimationOverlay overlay{ID()};
    // Pressed 3 pixels off the end point's centre, dragged by (100, -50).
    Point2D const end = PointAnimationOverlay::at(canvas(), v, "endPt");
    drag(overlay, v, Point2D{end.x + 3, end.y}, Point2D{end.x + 103, end.y - 50});
    Point2D const p = v.values[ID("endPt")].toPoint();
    // 0.25 + 100 / 1000 = 0.35. A point that jumped to the pointer would end at 0.353, far outside
    // the tolerance.
    EXPECT_NEAR(p.x, 0.35f, 1e-5);
    // y grows downwards: 0.1 - 50 / 500 = 0.
    EXPECT_NEAR(p.y, 0.0f, 1e-5);
    EXPECT_EQ(v.values[ID("startPt")].toPoint(), (Point2D{-0.25f, 0}));
    // Not a choice: nothing drawn, nothing written.
    v.values[ID("pointAnimation")] = Value(std::int32_t(0));
    test::RecordingDrawContext draw;
    overlay.draw(canvas(), draw, v);
    EXPECT_TRUE(draw.calls.empty());
}

TEST(CompoundOverlays, PressMoveAndReleaseAnswerForAllMembers) {
    RecordingUiContext v;
    v.values[ID("tuning.ease_in")] = Value(0.0f);
    PanInOutOverlay overlay;
    Overlay::OverlayContext const ctx = canvas();
    // No handle under the pointer: the press is not taken; moves answer true, releases false.
    EXPECT_FALSE(overlay.mouseHover(ctx, v, Overlay::MouseEvent{Point2D{500, 250}}));
    EXPECT_FALSE(overlay.mouseDown(ctx, v, Overlay::MouseEvent{Point2D{500, 250}}));
    EXPECT_TRUE(overlay.mouseMove(ctx, v, Overlay::MouseEvent{Point2D{5, 5}}));
    // The move above answered true with nothing pressed, yet it must not write a value.
    EXPECT_TRUE(v.values.count(ID("percentDone")) == 0);
    EXPECT_TRUE(overlay.mouseHover(ctx, v, Overlay::MouseEvent{overlay.ease.handles(ctx, v).in}));
    EXPECT_TRUE(overlay.mouseDown(ctx, v, Overlay::MouseEvent{overlay.ease.handles(ctx, v).in}));
    // An empty event will do: the release clears the active handles of both members wherever the
    // pointer is.
    EXPECT_FALSE(overlay.mouseRelease(ctx, v, Overlay::MouseEvent{}));
    EXPECT_EQ(overlay.ease.activeHandle, 0);
    EXPECT_EQ(overlay.amount.activeHandle, 0);
}

TEST(CompoundOverlays, TwoHandlesUnderThePointerBothMove) {
    RecordingUiContext v;
    v.values[ID("tuning.ease_in")] = Value(-100.0f);
    v.values[ID("tuning.dissolve_duration")] = Value(100.0f);
    v.values[ID("tuning.ease_mid")] = Value(0.0f);
    DissolveOverlay overlay;
    Overlay::OverlayContext ctx = canvas();
    ctx.pixelScale = Point2D{100, 0};  // a reach of 1200: every handle is under the pointer
    // The lower left corner, where the ease-in handle at -100 and the lower ramp handle at 100 %
    // both sit, at (2.5, 497.5).
    Point2D const at{5, 497};
    EXPECT_TRUE(overlay.mouseHover(ctx, v, Overlay::MouseEvent{at}));
    EXPECT_NE(overlay.ease.activeHandle, 0);
    EXPECT_NE(overlay.duration.activeHandle, 0);
    EXPECT_TRUE(overlay.mouseDown(ctx, v, Overlay::MouseEvent{at}));
    overlay.mouseMove(ctx, v, Overlay::MouseEvent{Point2D{900, 100}});
    EXPECT_EQ(v.values.count(ID("tuning.ease_in")), 1u);
    EXPECT_EQ(v.values.count(ID("tuning.dissolve_duration")), 1u);
    // x = 900 is far beyond the end of the ease-in track at 102.5, so the value goes from -100 to
    // its upper limit.
    EXPECT_FLOAT_EQ(v.values[ID("tuning.ease_in")].toFloat(), 100);
}

// The enabled state after `changed` and the updates it asks for (RecordingUiContext records the
// update requests; this runs them as the host would).
void change(UiDefinition const& def, RecordingUiContext& v, char const* id, Value const& value) {
    // Stored before the rule runs, because the rules read the new value from the context.
    v.values[ID(id)] = value;
    v.transcript.clear();
    def.changed(ID(id), v);
    // A copy, as the updates below run on the same context and may add to its transcript. Requests
    // they make in turn are not followed.
    std::vector<std::string> const requests = v.transcript;
    for (std::string const& line : requests) {
        // rfind with position 0 tests for a prefix; 7 below is the length of "update ".
        if (line.rfind("update ", 0) != 0) continue;
        std::string const target = line.substr(7);
        // "matte.*" asks for a whole group. It is expanded over the parameters present in
        // v.values, so a test has to store the group's members beforehand.
        if (target.size() > 2 && target.substr(target.size() - 2) == ".*") {
            std::string const group = target.substr(0, target.size() - 2);
            for (auto const& [param, unused] : v.values)
                if (param.hasBase(group.c_str())) def.update(param, v);
        } else {
            def.update(ID(target.c_str()), v);
        }
    }
}

TEST(UiRules, TheModeEnablesTheManualCompletion) {
    struct Case {
        UiDefinition const* def;
        char const* completion;
    };
    for (Case c : {Case{DissolveOverlay::UiDef::getUiDef(), "amount"}, Case{DissolveInOutOverlay::UiDef::getUiDef(), "amount"},
                   Case{PanInOutOverlay::UiDef::getUiDef(), "percentDone"}, Case{WipeInOutOverlay::UiDef::getUiDef(), "percentDone"},
                   Case{TextureWipeInOutOverlay::UiDef::getUiDef(), "percentDone"},
                   Case{DissolveCrossOverlay::UiDef::getUiDef(), "amount"}}) {
        RecordingUiContext v;
        change(*c.def, v, "transition.mode", Value(std::uint32_t(1)));
        EXPECT_TRUE(v.enabled[ID(c.completion)]) << c.completion;
        change(*c.def, v, "transition.mode", Value(std::uint32_t(0)));
        EXPECT_FALSE(v.enabled[ID(c.completion)]) << c.completion;
        // With the mode gone and the recorded states dropped, update is called directly, since
        // change would store the mode again.
        v.values.erase(ID("transition.mode"));
        v.enabled.clear();
        c.def->update(ID("transition.mode"), v);
        EXPECT_FALSE(v.enabled[ID(c.completion)]) << "missing";
    }
}

TEST(UiRules, BorderOffsetsFollowTheirClipUntilBordersAreSwitchedOn) {
    UiDefinition const& def = *WipeInOutOverlay::UiDef::getUiDef();
    RecordingUiContext v;
    v.values[ID("borders.enable")] = Value(false);
    change(def, v, "border2.clip", Value(std::uint32_t(1)));
    EXPECT_FALSE(v.enabled[ID("border2.offset")]);
    change(def, v, "border2.clip", Value(std::uint32_t(0)));
    EXPECT_TRUE(v.enabled[ID("border2.offset")]);
    // The clip leaves 0, the choice that enabled the offset, so that the offset enabled below is
    // owed to the border switch.
    change(def, v, "border2.clip", Value(std::uint32_t(2)));
    change(def, v, "borders.enable", Value(true));
    for (char const* id : {"border1.stroke", "border2.offset", "border3.color", "border2.clip"}) EXPECT_TRUE(v.enabled[ID(id)]) << id;
    // Without "stroke_join" and "animateStroke" no call names them; with "stroke_join" it follows.
    EXPECT_EQ(v.enabled.count(ID("stroke_join")), 0u);
    EXPECT_EQ(v.enabled.count(ID("animateStroke")), 0u);
    // The value does not matter, only that the parameter now exists: from here on the switch has
    // to name it.
    v.values[ID("stroke_join")] = Value(std::uint32_t(0));
    change(def, v, "borders.enable", Value(false));
    EXPECT_FALSE(v.enabled[ID("stroke_join")]);
    EXPECT_FALSE(v.enabled[ID("border3.softness")]);
}

TEST(UiRules, TheColouredBackgroundEnablesItsColour) {
    UiDefinition const& def = *PanInOutOverlay::UiDef::getUiDef();
    RecordingUiContext v;
    change(def, v, "useColoredBackground", Value(true));
    EXPECT_TRUE(v.enabled[ID("backgroundColor")]);
    change(def, v, "useColoredBackground", Value(false));
    EXPECT_FALSE(v.enabled[ID("backgroundColor")]);
}

TEST(UiRules, TheLockHidesTheIncomingCurveAndDisablesItsValues) {
    UiDefinition const& def = *DissolveCrossOverlay::UiDef::getUiDef();
    RecordingUiContext v;
    v.values[ID("osc_enabled")] = Value(true);
    change(def, v, "tuning.lock_ease", Value(true));
    EXPECT_FALSE(v.enabled[ID("tuning.ease_in_flip_h")]);
    EXPECT_FALSE(v.enabled[ID("tuning.ease_out_flip_h")]);
    // The lock rule runs for any identifier.
    v.enabled.clear();
    // An identifier unrelated to the easing still has to bring the disabled state back.
    def.update(ID("cc.hue"), v);
    EXPECT_FALSE(v.enabled[ID("tuning.ease_in_flip_h")]);
    // The definition hands out a new overlay that the caller owns. The same object draws both
    // times, so the lock must be read at each draw and not kept from the first.
    std::unique_ptr<Overlay> const overlay(def.overlay());
    test::RecordingDrawContext draw;
    overlay->draw(canvas(), draw, v);
    std::size_t const locked = draw.calls.size();
    change(def, v, "tuning.lock_ease", Value(false));
    EXPECT_TRUE(v.enabled[ID("tuning.ease_in_flip_h")]);
    draw.clear();
    overlay->draw(canvas(), draw, v);
    EXPECT_GT(draw.calls.size(), locked);  // the incoming curve is back
}

TEST(UiRules, TheMatteGroupUpdatesWhole) {
    UiDefinition const& def = *TextureWipeInOutOverlay::UiDef::getUiDef();
    RecordingUiContext v;
    // These entries let change expand the group; without them the update would not reach choke,
    // type or softness.
    v.values[ID("matte.choke")] = Value(0.0f);
    v.values[ID("matte.type")] = Value(std::uint32_t(1));
    v.values[ID("matte.softness")] = Value(0.0f);
    change(def, v, "matte.channel", Value(std::uint32_t(6)));
    EXPECT_TRUE(v.enabled[ID("matte.choke")]);
    EXPECT_FALSE(v.enabled[ID("matte.type")]);
    // Softness belongs to the group and is updated with it, but no rule may set its state. count
    // tells "not named" from "disabled", which operator[] would blur.
    EXPECT_EQ(v.enabled.count(ID("matte.softness")), 0u);
    change(def, v, "matte.channel", Value(std::uint32_t(2)));
    EXPECT_TRUE(v.enabled[ID("matte.type")]);
}

}  // namespace
}  // namespace fxx::ValueOverlays_test
