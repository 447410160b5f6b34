// "dissolveFilmGlowTransition": frames against "filmGlow" run by hand on a hand-made mix (the
// intensity times the independently computed peak, the dissolve's radius, desaturation and
// threshold), the ends of an Auto transition, the declarations (no glow matte), the UI's two
// switches, the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveFilmGlowTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// The glow is applied once, to the finished mix, not to each clip before mixing. The expected
// frame is built in that order, and here the mix goes to the child as it is, without being
// straightened first.
TEST(DissolveFilmGlow, FramesAreTheGlowOverTheMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 7);
    struct Case {
        double percent, intensity, radius, threshold;  // the user's
    };
    // Covers the middle and one point on either side of it; the last case also changes the
    // intensity, radius and threshold, to show that the user's values reach the child.
    for (Case c : {Case{50, 70, 24, 0}, Case{20, 70, 24, 0}, Case{80, 150, 10, 30}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.intensity);
        double const k = c.percent / 100;
        // 25, 25 and 50 are the default easing settings and 60 the default dissolve duration,
        // which the declarations test below pins. The peak drives the glow and the ramp drives the
        // mix, each from the same k.
        double const peak = test::peakAt(25, 25, 50, k), ramp = test::rampAt(60, k);
        test::DissolveRun const run{"dissolveFilmGlowTransition", fg, bg,
                                    {{"filmGlow.glowIntensity", Value(c.intensity)},
                                     {"filmGlow.glowRadius", Value(c.radius)},
                                     {"filmGlow.glowThreshold", Value(c.threshold)}}};
        test::Result const got = run.manual(c.percent, *cpu);
        ImagePtr const mixed = test::handMix(fg, bg, float(ramp), kDissolveAll);
        // Only the intensity is scaled by the peak: a user value of 70 at a peak of 0.5 would
        // reach the child as 35, while radius and threshold pass through unchanged. The ids lose
        // their "filmGlow." prefix because the child is run directly.
        ImagePtr const want = test::runChild("filmGlow", mixed,
                                             {{"glowIntensity", Value(c.intensity * peak)},
                                              {"glowRadius", Value(c.radius)},
                                              {"glowThreshold", Value(c.threshold)},
                                              {"glowDesaturation", Value(50.0)}},  // the dissolve's default
                                             *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 1e-4);
        // Guards against an empty success: if neither side glowed, both would equal the plain mix
        // and the check above would still pass. The required difference is 200 times that check's
        // tolerance.
        EXPECT_GT(test::maxDifference(*got.image, *mixed, kDissolveAll), 0.02);
    }
}

// Frames 0 and 8 of 9 are progress 0 and 1. The tolerance of 1e-6 is far tighter than the 1e-4
// used for glowing frames, so even a faint remaining glow would fail. Without the outgoing clip no
// image is produced.
TEST(DissolveFilmGlow, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 6);
    test::DissolveRun const run{"dissolveFilmGlowTransition", fg, bg, {}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*first.image, *fg, kDissolveAll), 1e-6);
    EXPECT_LE(test::maxDifference(*last.image, *bg, kDissolveAll), 1e-6);
    EXPECT_FALSE(test::DissolveRun({"dissolveFilmGlowTransition", nullptr, bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveFilmGlow, OffersTheGlowWithoutItsMatte) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveFilmGlowTransition"));
    ASSERT_TRUE(op && op->init(init));
    EXPECT_FALSE(init.parameter(ID("filmGlow.matteMode")));
    EXPECT_FALSE(init.parameter(ID("filmGlow.matteLayer")));
    struct Default {
        char const* id;
        double value;
    };
    // The tuning values are the ones the frame test passes to peakAt and rampAt, so the two have
    // to change together. The ASSERT stops the test before an undeclared parameter is
    // dereferenced.
    for (Default d : {Default{"filmGlow.glowIntensity", 70}, Default{"filmGlow.glowRadius", 24},
                      Default{"filmGlow.glowDesaturation", 50}, Default{"filmGlow.glowThreshold", 0},
                      Default{"tuning.ease_in", 25}, Default{"tuning.ease_out", 25}, Default{"tuning.ease_mid", 50},
                      Default{"tuning.dissolve_duration", 60}}) {
        ASSERT_TRUE(init.parameter(ID(d.id))) << d.id;
        EXPECT_EQ(init.parameter(ID(d.id))->definition.defaultValue.toDouble(), d.value) << d.id;
    }
    // Only the presence of these is checked, one or more from each nested group, not their
    // defaults.
    for (char const* id : {"filmGlow.rgbScale.enable", "filmGlow.rgbScale.redScale", "filmGlow.secondaryGlow.enable",
                           "filmGlow.secondaryGlow.linkGlows", "filmGlow.secondaryGlow.glowIntensity", "filmGlow.glowRadiusXY"})
        EXPECT_TRUE(init.parameter(ID(id))) << id;
}

// The operator is never initialised here: its UI definition is available straight after creation.
TEST(DissolveFilmGlow, TheGlowsSwitchesEnableTheirGroups) {
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveFilmGlowTransition"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    // Changing the switch asks for an update of the whole group through a wildcard, so the members
    // need not be listed one by one.
    ui->changed(ID("filmGlow.rgbScale.enable"), ctx);
    EXPECT_EQ(ctx.transcript.back(), "update filmGlow.rgbScale.*");
    // The two switches are given opposite values and then swapped. A rule that read the wrong
    // switch would fail in both passes, which equal values would not reveal.
    for (bool on : {true, false}) {
        ctx.values[ID("filmGlow.rgbScale.enable")] = Value(on);
        ctx.values[ID("filmGlow.secondaryGlow.enable")] = Value(!on);
        for (char const* id : {"filmGlow.rgbScale.redScale", "filmGlow.rgbScale.blueScaleXY"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled.at(ID(id)), on) << id;
        }
        for (char const* id : {"filmGlow.secondaryGlow.linkGlows", "filmGlow.secondaryGlow.glowIntensity"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled.at(ID(id)), !on) << id;
        }
        ui->update(ID("filmGlow.secondaryGlow.enable"), ctx);  // the switch itself stays enabled
        // Either outcome is accepted, no recorded state or an enabled one. In each pass one of the
        // two switches is off, and a switch that disabled itself when off could not be turned on
        // again.
        EXPECT_TRUE(!ctx.enabled.count(ID("filmGlow.secondaryGlow.enable")) || ctx.enabled.at(ID("filmGlow.secondaryGlow.enable")));
    }
    // The same definition also handles the dissolve's common controls: updating the mode sets the
    // state of another control, the amount, which Manual mode enables.
    ctx.values[ID("transition.mode")] = Value(std::int32_t(1));
    ui->update(ID("transition.mode"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("amount")));
}

// The second variant switches on the secondary glow and widens the radius to 60, so that both glow
// passes run and reach further across tile borders than at the default of 24.
int const conformance = test::addConformance(
    {"dissolveFilmGlowTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"secondary30", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(30.0)},
                       {"filmGlow.secondaryGlow.enable", Value(true)}, {"filmGlow.glowRadius", Value(60.0)}}}},
     {{"foreground"}, {"background"}},
     1e-4,
     // Two glow passes, each over running-sum blurs whose rounding depends on where a region
     // starts, at a threshold of 0: tiles agree with the frame to a few float steps of values up to 3.
     3e-5});

}  // namespace
}  // namespace fxx::dissolveFilmGlowTransition_test
