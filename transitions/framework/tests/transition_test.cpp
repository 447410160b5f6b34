// fxx::Transition, the family base: the bare "transition" operator by identifier; the tuning
// group's visibility rules; the two clips as loadInputs hands them over (padded to the region, a
// missing incoming clip made transparent black); fitToBox; AutoAnimatedPoint against the direct
// formula; the domain a transition prepares.
#include <gtest/gtest.h>

#include "framework/OpAdapter.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/framework/tests/TransitionTestSupport.h"

namespace fxx::transition_test {
namespace {

using test::ImagePtr;
using test::pixelAt;

// A transition with the base's operations in reach, its tuning of the dissolve style.
class Probe : public Transition {
public:
    // The percentage is only stored here; it takes effect when init passes it to the base.
    explicit Probe(float percent = 60) : percent_(percent) {}
    bool init(InitContext& ctx) override {
        // The base's init has to come first: it stores the easing and the dissolve percentage that
        // addDissolveAnimationTuning then reads to declare its rows.
        Transition::init(ctx, EasingPtr(new TransitionEasingInMidOut(0, 0, 50)), percent_);
        addDissolveAnimationTuning(ctx);
        return true;
    }
    using Transition::fitToBox;
    using Transition::loadInputs;

private:
    float percent_;
};

// A context for calling the base's methods directly, without a harness. The region and the frame
// are set separately, so a test can ask for a part of the frame, and the image is left unset.
Operator::EvalContext evalContext(Engine& engine, Box const& roi, Size frame = Size{40, 30}) {
    Operator::EvalContext ctx;
    ctx.output.engine = &engine;
    ctx.output.roi = roi;
    ctx.output.dod = Box(0, 0, frame.width, frame.height);
    ctx.output.size = frame;
    return ctx;
}

TEST(Transition, TheBareOperatorHasPortsAndModeOnly) {
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("transition"));
    ASSERT_TRUE(op);
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.inputs.size(), 2u);
    EXPECT_EQ(ctx.inputs[0].id, "foreground");
    EXPECT_EQ(ctx.inputs[1].id, "background");
    ASSERT_EQ(ctx.outputs.size(), 1u);
    ASSERT_EQ(ctx.parameters.size(), 1u);
    EXPECT_EQ(ctx.parameters[0].id, "transition.mode");
    EXPECT_EQ(ctx.parameters[0].definition.items, Transition::animationModeList());
    // Base init declares neither the tuning group nor the colour correction group; a derived
    // transition adds those by its own calls.
    EXPECT_TRUE(ctx.groups.empty());
    // It renders nothing of its own.
    test::Harness h("transition");
    h.input("foreground", test::picture(Size{8, 8}, 1)).input("background", test::picture(Size{8, 8}, 2));
    test::Result const r = h.eval(test::Request::whole(Size{8, 8}), *test::cpuEngine());
    // Success and a picture are separate answers: the base's eval returns true and leaves the
    // image unset, which must not be reported as a failure.
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
}

TEST(Transition, TuningHidesWhatDoesNotApply) {
    // The hosts differ in feature 0, the one feature the tuning code asks about. The second has
    // feature 1 alone, to show that having some other feature does not reveal the switch.
    test::FeatureHost const withControls({0, 1, 5}), without({1});
    struct Case {
        float percent;
        Host const* host;
        bool durationShown, oscShown;
    };
    // The percentages sit around the rule "shown if above 0": 0 and -5 hide the duration, 0.5
    // shows it. The null host checks that the switch is hidden when there is no host to ask.
    for (Case c : {Case{60, &withControls, true, true}, Case{0, &withControls, false, true},
                   Case{-5, nullptr, false, false}, Case{0.5f, &without, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.percent << (c.host ? " host" : " no host"));
        test::RecordingInitContext ctx;
        ctx.hostPtr = c.host;
        Probe probe(c.percent);
        probe.init(ctx);
        auto const* duration = ctx.parameter(ID("tuning.dissolve_duration"));
        auto const* osc = ctx.parameter(ID("osc_enabled"));
        ASSERT_TRUE(duration && osc);
        EXPECT_EQ((duration->definition.flags & ParamDef::kFlag_Hidden) == 0, c.durationShown);
        // A hidden duration is still declared with the percentage it was given, even -5, which
        // lies below the row's range of 0 to 100.
        EXPECT_EQ(duration->definition.defaultValue.toFloat(), c.percent);
        EXPECT_EQ((osc->definition.flags & ParamDef::kFlag_Hidden) == 0, c.oscShown);
        // Both in the collapsed tuning group, with the easing's handles.
        EXPECT_EQ(osc->groups, std::vector<ID>{ID("tuning")});
        EXPECT_TRUE(ctx.parameter(ID("tuning.ease_mid")));
        EXPECT_EQ(ctx.groups.back().mode, Operator::InitContext::kGroup_Collapsed);
    }
}

TEST(Transition, LoadInputsPadsBothClipsToTheRegion) {
    auto cpu = test::cpuEngine();
    test::RecordingInitContext init;
    Probe probe;
    probe.init(init);
    Box const roi(2, 3, 30, 25);
    // Against the region, x 2 to 30 and y 3 to 25, this clip is too tall but ends at x = 20. One
    // call therefore has to crop it in y and pad it in x: (10, 10) reads the clip, (25, 10) the
    // padding.
    ImagePtr const fg = test::flat(Box(0, 0, 20, 30), Pixel{0.2f, 0.3f, 0.4f, 0.5f});
    ImagePtr const bg = test::flat(roi, Pixel{0.6f, 0.1f, 0.1f, 1.0f});

    // Both present: each over exactly the region; a clip that covers it is handed over as it is,
    // so nothing was filled.
    test::Clips both;
    both.clip("foreground", fg).clip("background", bg);
    Operator::EvalContext ctx = evalContext(*cpu, roi);
    ImagePtr f, b;
    probe.loadInputs(both, ctx, f, b);
    ASSERT_TRUE(f && b);
    EXPECT_EQ(f->dod, roi);
    EXPECT_EQ(b.get(), bg.get());
    EXPECT_TRUE(test::near(pixelAt(*f, 10, 10), Pixel{0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_TRUE(test::near(pixelAt(*f, 25, 10), Pixel{}));  // outside the clip: transparent

    // No incoming clip: transparent black of the outgoing clip's layout.
    test::Clips alone;
    alone.clip("foreground", fg);
    // A fresh context, because loadInputs evaluates through ctx and leaves a picture in its image.
    ctx = evalContext(*cpu, roi);
    probe.loadInputs(alone, ctx, f, b);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->dod, roi);
    EXPECT_EQ(b->channelMask, f->channelMask);
    EXPECT_EQ(b->format, f->format);
    for (int y = roi.y0; y < roi.y1; ++y)
        for (int x = roi.x0; x < roi.x1; ++x) ASSERT_TRUE(test::near(pixelAt(*b, x, y), Pixel{}, 0));

    // No outgoing clip: nothing stands in for it.
    test::Clips incoming;
    incoming.clip("background", bg);
    // Here ctx, f and b still hold the pictures of the call before, so this also shows that a
    // missing outgoing clip clears f instead of leaving the old one in it.
    probe.loadInputs(incoming, ctx, f, b);
    EXPECT_FALSE(f);
    EXPECT_EQ(b.get(), bg.get());
}

TEST(Transition, PreparesBothClipsOverTheRequest) {
    test::RecordingInitContext init;
    Probe probe;
    probe.init(init);
    test::Clips in;
    Operator::OutputContext out;
    // The request reaches past the domain set below it, from 10 out to 20 and 22. The domain must
    // become the whole request, not the part the two share.
    out.roi = Box(5, 6, 20, 22);
    out.dod = Box(0, 0, 10, 10);
    ASSERT_TRUE(probe.prepare(ID("output"), in, out));
    EXPECT_EQ(out.dod, out.roi);
    EXPECT_EQ(in.prepared, (std::set<ID>{ID("foreground"), ID("background")}));
}

TEST(Transition, FitToBoxBringsAnImageToTheBoxAndLeavesTheContext) {
    auto cpu = test::cpuEngine();
    test::RecordingInitContext init;
    Probe probe;
    probe.init(init);
    test::Clips in;
    Box const box(4, 4, 24, 14);
    ImagePtr const same = test::flat(box, Pixel{0.5f, 0.5f, 0.5f, 1});
    ImagePtr const small = test::flat(Box(0, 0, 10, 5), Pixel{0.25f, 0.5f, 0.75f, 1});
    Operator::EvalContext ctx = evalContext(*cpu, Box(0, 0, 40, 30));
    // A recognisable picture in ctx.image: fitToBox runs a child through the same context, and the
    // marker shows whether the caller's image was put back.
    ImagePtr const marker = test::flat(Box(0, 0, 1, 1), Pixel{});
    ctx.image = marker;
    Operator::OutputContext const before = ctx.output;
    auto unchanged = [&] {
        EXPECT_EQ(ctx.image.get(), marker.get());
        EXPECT_EQ(ctx.output.roi, before.roi);
        EXPECT_EQ(ctx.output.dod, before.dod);
        EXPECT_EQ(ctx.output.size, before.size);
        EXPECT_EQ(ctx.output.pixelAspect, before.pixelAspect);
    };
    // An image already on the box must return as the same object, with no resampling.
    EXPECT_EQ(probe.fitToBox(same, box, in, ctx).get(), same.get());
    unchanged();
    ImagePtr const fitted = probe.fitToBox(small, box, in, ctx);
    unchanged();
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->dod, box);
    // The 10 by 5 image is stretched to 20 by 10, twice its size each way, and (14, 9) is the
    // middle of the box. The colour is flat, so the stretch must leave it unchanged within the
    // tolerance.
    EXPECT_TRUE(test::near(pixelAt(*fitted, 14, 9), Pixel{0.25f, 0.5f, 0.75f, 1}, 1e-5));
    EXPECT_FALSE(probe.fitToBox(small, Box(), in, ctx));
    unchanged();
}

TEST(Transition, AutoAnimatedPointFollowsTheCompletion) {
    test::RecordingInitContext init;
    Probe probe;
    probe.init(init);
    Operator::OutputContext out;
    // Eleven frames make frame 10 the last, so the completion is frame / 10 and reaches exactly 1.
    out.duration = 11;
    test::Clips in;
    // An ease of 0 makes the curve a straight line, so the point moves in proportion to the
    // completion: at frame 5 it is at (0.3, 0.2).
    in.set("start", Value(Point2D{0.1f, -0.2f})).set("end", Value(Point2D{0.5f, 0.6f})).set("ease", Value(0.0f));
    for (int frame = 0; frame <= 10; ++frame) {
        out.time = frame;
        float const k = float(frame) / 10;
        Point2D const p = probe.AutoAnimatedPoint(in, out, ID("start"), ID("end"), ID("ease"));
        EXPECT_NEAR(p.x, 0.1f + 0.4f * k, 1e-6);
        EXPECT_NEAR(p.y, -0.2f + 0.8f * k, 1e-6);
    }
    // Single numbers: a point on the diagonal; an ease of 40 % on both handles.
    in.set("start", Value(0.25)).set("end", Value(std::int32_t(1))).set("ease", Value(40.0));
    out.time = 3;
    // The control points for an ease of 0.4: the handles lie at (0.4, 0) and (0.6, 1). Frame 3
    // gives x = 0.3, and the curve's y there, not 0.3 itself, sets how far the point has moved.
    float const curve[8] = {0, 0, 0.4f, 0, 0.6f, 1, 1, 1};
    float y = 0;
    ASSERT_TRUE(bezierYAtX(curve, y, 0, 1, true, 0.3f));
    Point2D const p = probe.AutoAnimatedPoint(in, out, ID("start"), ID("end"), ID("ease"));
    EXPECT_EQ(p.x, p.y);
    EXPECT_NEAR(p.x, 0.25f + 0.75f * y, 1e-6);
}

}  // namespace
}  // namespace fxx::transition_test
