// "dissolveBlurTransition": frames against "multiBlur" run by hand on a hand-made mix (the ends,
// the middle, the peak of the easing 50, 50, -20 computed independently), the dissolve window of
// 35 %, a value of another kind, a missing clip, the declarations, the Gaussian's edge mode rule,
// the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveBlurTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Renders the blur dissolve through DissolveRun and compares it with a reference put together from
// the shared helpers: rampAt weighs the two clips, peakAt scales the blur, and blurred runs the
// child operator on that mix. The reference never goes through the dissolve itself, so an error in
// its timing or in the values it hands to the child shows up as a pixel difference. Each picture
// test builds its own Clips from the same two seeds and shares no state with the others. The last
// two tests render nothing and read declarations and interface rules from recording contexts.
struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
};

// The scale (100, 2) repeats the dissolve's declared default, since a child run on its own is not
// given it. Quality and edge mode stay at the child's own defaults, so the comparison holds only
// while the dissolve leaves those two the same. The result can be null, which callers that test it
// catch with ASSERT_TRUE.
ImagePtr blurred(ImagePtr const& picture, float amount, Engine& engine) {
    return test::runChild("multiBlur", picture,
                          {{"blur", Value(amount)}, {"blurScale", Value(Point2D{100, 2})}}, engine);
}

TEST(DissolveBlur, FramesAreTheBlurOfTheMixAtThePeak) {
    auto cpu = test::cpuEngine();
    Clips const c;
    test::DissolveRun const run{"dissolveBlurTransition", c.fg, c.bg, {}};
    // The ends of an Auto transition: the clips themselves, no blur.
    test::Result first = run.frame(0, 11, *cpu), last = run.frame(10, 11, *cpu);
    // Frames are numbered from 0, so 10 is the last of 11. The check has to stop the test here
    // because the next lines dereference both images.
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*first.image, *c.fg, kDissolveAll), 1e-6);
    EXPECT_LE(test::maxDifference(*last.image, *c.bg, kDissolveAll), 1e-6);
    // Manual percentages: the mix by the ramp of 35 %, blurred by 300 x the peak.
    for (double percent : {50.0, 25.0, 40.0, 62.0}) {
        SCOPED_TRACE(percent);
        double const k = percent / 100;
        // At 25 % the ramp is still 0, as 0.25 lies below its start at 0.325, while the peak is
        // already about 0.23: the outgoing clip alone, blurred by about 69. At 62 % the ramp is
        // (0.62 - 0.325) / 0.35, about 0.84.
        float const peak = float(test::peakAt(50, 50, -20, k)), ramp = float(test::rampAt(35, k));
        ImagePtr const want = blurred(test::handMix(c.fg, c.bg, ramp, kDissolveAll), 300 * peak, *cpu);
        test::Result const got = run.manual(percent, *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 1e-4);
    }
    // The middle: half and half at full strength.
    EXPECT_NEAR(test::peakAt(50, 50, -20, 0.5), 1.0, 1e-6);
    // This pair checks the helpers and not a render: (0.5 - 0.325) / 0.35 is 0.5, and peakAt takes
    // its second branch at exactly 0.5, where the out curve is read at x = 1.
    EXPECT_NEAR(test::rampAt(35, 0.5), 0.5, 1e-12);
}

TEST(DissolveBlur, TheClipsCrossInTheMiddleThirtyFivePercent) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // A strength of 0 stays 0 whatever the peak, so the frames show the ramp alone.
    test::DissolveRun const run{"dissolveBlurTransition", c.fg, c.bg, {{"blur.blur", Value(0.0f)}}};
    struct Case {
        double percent;
        float ramp;
    };
    // The window runs from 32.5 to 67.5 %, so 32 and 68 sit just outside it and would catch a ramp
    // that is slightly too wide. At 40 % the weight is (40 - 32.5) / 35, the same as 0.75 / 3.5.
    for (Case t : {Case{10, 0}, Case{32, 0}, Case{40, 0.75f / 3.5f}, Case{68, 1}, Case{90, 1}}) {
        test::Result const got = run.manual(t.percent, *cpu);
        ASSERT_TRUE(got.image);
        EXPECT_LE(test::maxDifference(*got.image, *test::handMix(c.fg, c.bg, t.ramp, kDissolveAll), kDissolveAll), 1e-5)
            << t.percent;
    }
}

TEST(DissolveBlur, OddValuesAndMissingClips) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // A text where the amount belongs reads 0: the plain mix.
    test::DissolveRun const text{"dissolveBlurTransition", c.fg, c.bg, {{"blur.blur", Value(String("300"))}}};
    // At 50 % the peak is 1, so an amount read as 300, from the text or from the default, would
    // blur at full strength and fail the comparison.
    test::Result r = text.manual(50, *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_LE(test::maxDifference(*r.image, *test::handMix(c.fg, c.bg, 0.5f, kDissolveAll), kDissolveAll), 1e-6);
    // No outgoing clip: no picture.
    r = test::DissolveRun{"dissolveBlurTransition", nullptr, c.bg, {}}.manual(50, *cpu);
    // DissolveRun leaves a null clip unconnected instead of passing an empty picture. Only the
    // absence of an image is required here; the ok flag is not looked at.
    EXPECT_FALSE(r.image);
    // No incoming clip: the outgoing one fades to transparency under the blur.
    r = test::DissolveRun{"dissolveBlurTransition", c.fg, nullptr, {}}.manual(50, *cpu);
    ASSERT_TRUE(r.image);
    // Transparent black stands in for the unconnected clip. Mixing premultiplied values with it at
    // 0.5 halves colour and alpha together, and the blur is the full 300 because the peak is 1.
    ImagePtr const clear = test::flat(kDissolveAll, Pixel{0, 0, 0, 0});
    EXPECT_LE(test::maxDifference(*r.image, *blurred(test::handMix(c.fg, clear, 0.5f, kDissolveAll), 300, *cpu), kDissolveAll),
              1e-4);
}

TEST(DissolveBlur, DeclaresTheBlurBetweenAmountAndTheGroups) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveBlurTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "blur.quality",
                                           "blur.blur", "blur.blurScale", "blur.edgeMode", "cc.hue"};
    // Keeps begin() + head.size() below within the list. Only the leading parameters are compared,
    // so ones declared after cc.hue may change freely.
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    EXPECT_EQ(init.parameter(ID("blur.blur"))->definition.defaultValue.toFloat(), 300.0f);
    Point2D const scale = init.parameter(ID("blur.blurScale"))->definition.defaultValue.toPoint();
    EXPECT_EQ(scale.x, 100.0f);
    EXPECT_EQ(scale.y, 2.0f);
    // These four defaults are the numbers written into the peakAt and rampAt calls above; a change
    // to one has to be made in both places.
    EXPECT_EQ(init.parameter(ID("tuning.ease_in"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("tuning.ease_out"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), -20.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 35.0f);
}

TEST(DissolveBlur, GaussianGreysTheEdgeModeAndManualEnablesTheAmount) {
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveBlurTransition"));
    ASSERT_TRUE(op);
    UiDefinition const* ui = op->uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    ctx.values[ID("blur.quality")] = Value(std::uint32_t(3));
    // A change of quality only requests an update of the edge mode; the enabled state is written
    // by the separate update call, which the test makes itself.
    ui->changed(ID("blur.quality"), ctx);
    ASSERT_FALSE(ctx.transcript.empty());
    EXPECT_EQ(ctx.transcript.back(), "update blur.edgeMode");
    ui->update(ID("blur.edgeMode"), ctx);
    // at() throws if the update wrote no state for this id, so a rule that does nothing cannot
    // pass as disabled.
    EXPECT_FALSE(ctx.enabled.at(ID("blur.edgeMode")));
    ctx.values[ID("blur.quality")] = Value(std::uint32_t(1));
    ui->update(ID("blur.edgeMode"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("blur.edgeMode")));
    // Updating transition.mode sets the state of a different control, amount. Going from 1 to 0
    // shows that it is switched off again as well as on.
    for (std::int32_t mode : {1, 0}) {
        ctx.values[ID("transition.mode")] = Value(mode);
        ui->update(ID("transition.mode"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("amount")), mode == 1);
    }
}

// The initializer registers the cases before the test bodies run; the constant exists to make that
// call happen. Both percentages lie inside the ramp, so both clips contribute to the picture, and
// the second case also replaces the default quality and scale.
int const conformance = test::addConformance({"dissolveBlurTransition",
                                              {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
                                               {"manual40_box", {{"transition.mode", Value(std::int32_t(1))},
                                                                 {"amount", Value(40.0)},
                                                                 {"blur.quality", Value(std::int32_t(0))},
                                                                 {"blur.blurScale", Value(Point2D{60, 80})}}}},
                                              {{"foreground"}, {"background"}},
                                              1e-4});

}  // namespace
}  // namespace fxx::dissolveBlurTransition_test
