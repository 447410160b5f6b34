// The shared frame of the dissolves: the animated point of the frame against the ease curve
// solved independently (fixed, linear, eased, beyond the transition, in Auto mode), the point
// group's declarations and UI rule, the readers of odd values, the depth-to-scale map; the host's
// clips untouched by a mix that writes over the smeared ones.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/DissolveMember.h"
#include "transitions/dissolves/tests/DissolveTests.h"
#include "transitions/overlays/CompoundOverlays.h"
#include "transitions/framework/tests/TransitionTestSupport.h"

namespace fxx::DissolveMember_test {
namespace {

// A member with the point group ("dissolveLensFlareTransition": start (-0.5, -0.25), end (0.5, -0.25)).
struct PointMember {
    boost::intrusive_ptr<Operator> op{Operator::create("dissolveLensFlareTransition")};
    test::RecordingInitContext init;
    PointMember() { EXPECT_TRUE(op && op->init(init)); }
    Transition const& transition() const { return dynamic_cast<Transition const&>(*op); }

    Point2D manual(double percent, std::int32_t mode, float ease) const {
        test::Clips in;
        in.set("transition.mode", Value(std::int32_t(1))).set("amount", Value(percent));
        in.set("pointAnimation", Value(mode)).set("easePt", Value(ease));
        in.set("mainPt", Value(Point2D{0.125f, -0.375f}));
        in.set("startPt", Value(Point2D{-0.5f, -0.25f})).set("endPt", Value(Point2D{0.5f, 0.75f}));
        Operator::OutputContext out;
        return pointOfFrame(transition(), in, out);
    }
};

// start + w (end - start) with w the curve (0, 0), P1, P2, (1, 1) of the ease at k; w = k beyond.
Point2D expected(double k, double ease) {
    double const d = ease / 100;
    double const w = d >= 0 ? test::curveY(d, 0, 1 - d, 1, k) : test::curveY(0, -d, 1, 1 + d, k);
    return Point2D{float(-0.5 + w), float(-0.25 + w)};
}

TEST(DissolvePointGroup, FixedOrTravellingAlongTheEase) {
    PointMember const m;
    // Mode 0: the fixed point whatever the completion.
    for (double percent : {0.0, 37.0, 100.0}) {
        Point2D const p = m.manual(percent, 0, 25);
        EXPECT_EQ(p.x, 0.125f);
        EXPECT_EQ(p.y, -0.375f);
    }
    struct Case {
        double percent;
        float ease;
    };
    for (Case c : {Case{25, 0}, Case{70, 0}, Case{50, 25}, Case{25, 25}, Case{80, 25}, Case{30, -100}, Case{60, 60},
                   Case{-20, 25}, Case{130, 25}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.ease);
        Point2D const got = m.manual(c.percent, 1, c.ease), want = expected(c.percent / 100, c.ease);
        EXPECT_NEAR(got.x, want.x, 2e-5);
        EXPECT_NEAR(got.y, want.y, 2e-5);
    }
    // Ease 0 is linear; ease 25 is half-way at the middle and short of a quarter at a quarter.
    EXPECT_NEAR(m.manual(25, 1, 0).x, -0.25f, 1e-6);
    EXPECT_NEAR(m.manual(50, 1, 25).x, 0.0f, 1e-5);
    EXPECT_LT(m.manual(25, 1, 25).x, -0.25f - 0.01f);
    // Beyond the transition the line continues past the end.
    EXPECT_NEAR(m.manual(130, 1, 25).x, 0.8f, 1e-5);
}

TEST(DissolvePointGroup, AutoModeFollowsTheFrame) {
    PointMember const m;
    test::Clips in;
    in.set("pointAnimation", Value(std::int32_t(1))).set("easePt", Value(0.0f));
    in.set("startPt", Value(Point2D{-0.5f, -0.25f})).set("endPt", Value(Point2D{0.5f, -0.25f}));
    Operator::OutputContext out;
    out.duration = 9;
    out.time = 2;  // k = 2 / 8
    Point2D const p = pointOfFrame(m.transition(), in, out);
    EXPECT_NEAR(p.x, -0.25f, 1e-6);
    EXPECT_NEAR(p.y, -0.25f, 1e-6);
}

TEST(DissolvePointGroup, DeclaresTheGroupAndGreysTheUnusedPoints) {
    PointMember const m;
    std::vector<std::string> ids;
    for (auto const& p : m.init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const group = {"pointAnimation", "mainPt", "startPt", "endPt", "easePt"};
    auto at = std::find(ids.begin(), ids.end(), "pointAnimation");
    ASSERT_NE(at, ids.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 5), group);
    EXPECT_EQ(*(at - 1), "amount");
    auto const* ease = m.init.parameter(ID("easePt"));
    EXPECT_EQ(ease->definition.defaultValue.toFloat(), 25.0f);
    EXPECT_EQ(ease->definition.sliderMin.toFloat(), -100.0f);
    EXPECT_EQ(m.init.parameter(ID("startPt"))->definition.defaultValue.toPoint().x, -0.5f);

    UiDefinition const* ui = m.op->uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    ui->changed(ID("pointAnimation"), ctx);
    EXPECT_EQ(ctx.transcript, std::vector<std::string>{"update pointAnimation"});
    for (std::int32_t mode : {1, 0}) {
        ctx.values[ID("pointAnimation")] = Value(mode);
        ui->update(ID("pointAnimation"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("mainPt")), mode == 0);
        for (char const* other : {"startPt", "endPt", "easePt"}) EXPECT_EQ(ctx.enabled.at(ID(other)), mode == 1) << other;
    }
    // Another value changes nothing.
    ctx.enabled.clear();
    ctx.values[ID("pointAnimation")] = Value(std::int32_t(7));
    ui->update(ID("pointAnimation"), ctx);
    EXPECT_TRUE(ctx.enabled.empty());
}

TEST(DissolveMember, DepthToScale) {
    for (float s : {-3.0f, -0.4f, 0.0f, 0.4f, 2.0f}) EXPECT_FLOAT_EQ(depthScale(s), s > 0 ? 1 + s : 1 / (1 - s)) << s;
    EXPECT_NEAR(depthScale(1e-7f), depthScale(-1e-7f), 1e-6);
}

// Every dissolve shows the dissolve's on-screen controls; the cross zoom those of the cross
// dissolves (both easing curves and the zoom overlap). Each call hands out a new overlay.
TEST(DissolveMembers, HandOutTheirOnScreenControls) {
    struct Case {
        char const* effect;
        bool cross;
    };
    Case const cases[] = {{"dissolveBlurTransition", false},     {"dissolveLensFlareTransition", false},
                          {"dissolvePrismTransition", false},    {"dissolveCrossZoomTransition", true},
                          {"dissolveSpinBlurTransition", false}, {"dissolveCrashZoomTransition", false},
                          {"dissolveSmearBlurTransition", false}};
    for (Case const& c : cases) {
        boost::intrusive_ptr<Operator> const op{Operator::create(c.effect)};
        ASSERT_TRUE(op) << c.effect;
        UiDefinition const* ui = op->uiDef();
        ASSERT_TRUE(ui) << c.effect;
        std::unique_ptr<Overlay> const overlay(ui->overlay());
        ASSERT_TRUE(overlay) << c.effect;
        if (c.cross) EXPECT_TRUE(dynamic_cast<DissolveCrossOverlay*>(overlay.get())) << c.effect;
        else EXPECT_TRUE(dynamic_cast<DissolveOverlay*>(overlay.get())) << c.effect;
    }
}

// The CPU mix writes its result over a smeared clip the dissolve alone holds: the clips the host
// hands in (also where a smear of no strength hands its clip on to the mix) read the same after
// every render, a frame rendered again gives the same picture, and two tiles give the whole's.
TEST(DissolveMembers, TheMixLeavesTheHostsClipsAsTheyWere) {
    using test::kDissolveAll;
    using test::kDissolveFrame;
    auto cpu = test::cpuEngine();
    struct Case {
        char const* effect;
        test::ParamList params;
    } const cases[] = {
        {"dissolveSpinBlurTransition", {}},
        {"dissolveSpinBlurTransition", {{"prism.blurAmount", Value(0.0f)}, {"prism.angleDelta", Value(0.0f)}}},
        {"dissolveBlurTransition", {}},
        {"dissolveDirectionalBlurTransition", {}},
    };
    Box const halves[] = {Box(0, 0, 48, 13), Box(0, 13, 48, 32)};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.effect + std::string(c.params.empty() ? "" : " without a smear"));
        test::DissolveRun const run{c.effect, test::picture(kDissolveFrame, 7), test::picture(kDissolveFrame, 13), c.params};
        test::ImagePtr const fg = test::picture(kDissolveFrame, 7), bg = test::picture(kDissolveFrame, 13);
        test::Result const whole = run.manual(40, *cpu);
        ASSERT_TRUE(whole.ok && whole.image);
        test::Result const again = run.manual(40, *cpu);
        ASSERT_TRUE(again.ok && again.image);
        EXPECT_EQ(test::maxDifference(*again.image, *whole.image, kDissolveAll), 0.0);
        for (Box const& half : halves) {
            test::Result const tile = run.manual(40, *cpu, test::Request::tile(kDissolveFrame, half));
            ASSERT_TRUE(tile.ok && tile.image);
            // a smear sums a tile's samples in its own order: float rounding alone
            EXPECT_LE(test::maxDifference(*tile.image, *whole.image, half), 1e-5);
        }
        EXPECT_EQ(test::maxDifference(*run.foreground, *fg, kDissolveAll), 0.0);
        EXPECT_EQ(test::maxDifference(*run.background, *bg, kDissolveAll), 0.0);
    }
}

}  // namespace
}  // namespace fxx::DissolveMember_test
