// "dissolveVideoGlitchTransition": frames against "videoGlitch" run by hand on a hand-made mix at
// the same time of the transition with the dissolve's defaults and the intensity times the peak of
// the easing 80, 80, 50 (computed independently), the clean ends, the 16 % dissolve window, the UI
// rules, the declarations and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveVideoGlitchTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;
using test::ParamList;

// The dissolve's defaults for its child.
ParamList glitchDefaults(float intensity) {
    // The ids are the child's own, without the "videoGlitch." prefix they carry on the dissolve.
    // The intensity is an argument because the dissolve scales it with the peak on each frame,
    // while the rest stays fixed. The seed is an integer and so stays out of the table of floats
    // below.
    ParamList p = {{"glitchIntensity", Value(intensity)}, {"blockDamage.seed", Value(std::int32_t(8))}};
    for (auto const& [id, v] : std::vector<std::pair<char const*, float>>{
             {"intensityRandomness", 0},  {"glitchInterval", 10},      {"intervalRandomness", 10},
             {"glitchDuration", 95},      {"shift.intensity", 50},     {"shift.intensityRandomness", 80},
             {"shift.amount", 800},       {"shift.density", 75},       {"shift.runLength", 50},
             {"shift.skew", 25},          {"shift.jitter", 20},        {"shift.lineDrop", 0},
             {"flicker.intensity", 100},  {"flicker.intensityRandomness", 26}, {"flicker.brightness", 100},
             {"flicker.brightnessRandomness", 12}, {"flicker.saturation", 43}, {"flicker.saturationOffset", -30}})
        p.push_back({id, Value(v)});
    // Block damage and shake off in both: the shift and flicker stages are what is compared.
    p.push_back({"enableBlockDamage", Value(false)});
    p.push_back({"enableShake", Value(false)});
    return p;
}

// Premultiplying both sides first scales colour by alpha, so colour hidden under zero alpha cannot
// make two equal pictures differ.
double premultipliedDifference(ImagePtr const& a, ImagePtr const& b) {
    auto cpu = test::cpuEngine();
    return test::maxDifference(*cpu->premultiply(a), *cpu->premultiply(b), kDissolveAll);
}

TEST(DissolveVideoGlitch, TheGlitchOfTheMixFollowsThePeak) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 6);
    // The same two stages are switched off here as in glitchDefaults; the two lists have to agree
    // or the comparison fails.
    test::DissolveRun const run{"dissolveVideoGlitchTransition", fg, bg,
                                {{"videoGlitch.enableBlockDamage", Value(false)}, {"videoGlitch.enableShake", Value(false)}}};
    int const duration = 21;
    double visible = 0;
    // With 21 frames the completion is frame / 20, so these stand at 0.15, 0.35, 0.5 and 0.7. The
    // dissolve window is 0.42 to 0.58: the first two glitch the outgoing clip alone, frame 10 a
    // true mix, and frame 14 the incoming clip alone.
    for (int frame : {3, 7, 10, 14}) {
        SCOPED_TRACE(frame);
        double const k = frame / double(duration - 1);
        float const peak = float(test::peakAt(80, 80, 50, k)), ramp = float(test::rampAt(16, k));
        test::Request r = test::Request::whole(kDissolveFrame);
        // The glitch changes with time, so the child run by hand must get the same frame and
        // duration as the transition.
        r.time = frame;
        r.duration = duration;
        // The clips are mixed first and the mix is glitched, not each clip by itself. 50 is the
        // dissolve's default intensity, so the child gets 50 times the peak.
        ImagePtr const want = test::runChild("videoGlitch", test::handMix(fg, bg, ramp, kDissolveAll), glitchDefaults(50 * peak),
                                             *cpu, r);
        test::Result const got = run.frame(frame, duration, *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(premultipliedDifference(got.image, want), 1e-5);
        // Keeps the largest distance from the plain mix. Without it, the comparison above would
        // also pass if neither side glitched at all.
        visible = std::max(visible, premultipliedDifference(got.image, test::handMix(fg, bg, ramp, kDissolveAll)));
    }
    EXPECT_GT(visible, 0.01);  // the glitch shows somewhere
    // The ends: intensity 0, the clips.
    EXPECT_LE(premultipliedDifference(run.frame(0, duration, *cpu).image, fg), 2e-6);
    // The last of 21 frames is number 20, where the completion is exactly 1.
    EXPECT_LE(premultipliedDifference(run.frame(duration - 1, duration, *cpu).image, bg), 2e-6);
    // The window: 16 % about the middle.
    EXPECT_NEAR(test::rampAt(16, 0.42), 0.0, 1e-9);
    EXPECT_NEAR(test::rampAt(16, 0.58), 1.0, 1e-9);
}

TEST(DissolveVideoGlitch, SwitchesGreyTheirGroups) {
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveVideoGlitchTransition"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    // Each change is expected to ask for an update of the group it governs, and the transcript
    // keeps the calls in order, so the indices below follow these three lines.
    ui->changed(ID("videoGlitch.enableShift"), ctx);
    ui->changed(ID("videoGlitch.curveView"), ctx);
    ui->changed(ID("videoGlitch.useBackgroundColor"), ctx);
    ASSERT_GE(ctx.transcript.size(), 3u);
    EXPECT_EQ(ctx.transcript[0], "update videoGlitch.shift.*");
    EXPECT_EQ(ctx.transcript[1], "update videoGlitch.curves.*");
    EXPECT_EQ(ctx.transcript[2], "update videoGlitch.backgroundColor");
    // The update rules read these values, so they are set before update is called. Shift is off
    // and flicker on to show that each switch governs its own group only.
    ctx.values[ID("videoGlitch.enableShift")] = Value(false);
    ctx.values[ID("videoGlitch.enableFlicker")] = Value(true);
    ctx.values[ID("videoGlitch.curveView")] = Value(std::uint32_t(0));
    ctx.values[ID("videoGlitch.useBackgroundColor")] = Value(false);
    for (auto const& [id, enabled] : std::vector<std::pair<char const*, bool>>{{"videoGlitch.shift.amount", false},
                                                                               {"videoGlitch.flicker.brightness", true},
                                                                               {"videoGlitch.curves.timeView", false},
                                                                               {"videoGlitch.backgroundColor", false}}) {
        ui->update(ID(id), ctx);
        // The lookup throws if the update recorded nothing for the id, so a missing rule fails the
        // test as well as a wrong one.
        EXPECT_EQ(ctx.enabled.at(ID(id)), enabled) << id;
    }
    // Turning the switch back on must enable the same control again, so greying is not a one-way
    // step.
    ctx.values[ID("videoGlitch.enableShift")] = Value(true);
    ui->update(ID("videoGlitch.shift.amount"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("videoGlitch.shift.amount")));
}

TEST(DissolveVideoGlitch, ShowsItsDefaults) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveVideoGlitchTransition"));
    ASSERT_TRUE(op && op->init(init));
    // The frame test multiplies this same 50 by the peak, and glitchDefaults repeats the duration,
    // seed and jitter checked below. A changed default has to change there too.
    EXPECT_EQ(init.parameter(ID("videoGlitch.glitchIntensity"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("videoGlitch.glitchDuration"))->definition.defaultValue.toFloat(), 95.0f);
    EXPECT_EQ(init.parameter(ID("videoGlitch.blockDamage.runLength"))->definition.defaultValue.toFloat(), 80.0f);
    EXPECT_EQ(init.parameter(ID("videoGlitch.blockDamage.seed"))->definition.defaultValue.toInt(), 8);
    EXPECT_EQ(init.parameter(ID("videoGlitch.shift.jitter"))->definition.defaultValue.toFloat(), 20.0f);
    // Not in the table: the child's own.
    EXPECT_EQ(init.parameter(ID("videoGlitch.shake.x"))->definition.defaultValue.toFloat(), 0.0f);
    // The width of the dissolve window, the 16 that the frame test gives to rampAt.
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 16.0f);
}

// Amount 50 lies at the middle of the dissolve window and 35 before its start at 42, so one case
// glitches a mix and the other the outgoing clip alone. Both set minimum intensities for shift
// and, in the first, flicker, and keep block damage and shake off.
int const conformance = test::addConformance(
    {"dissolveVideoGlitchTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)},
                    {"videoGlitch.shift.minimumIntensity", Value(100.0f)}, {"videoGlitch.flicker.minimumIntensity", Value(100.0f)},
                    {"videoGlitch.enableBlockDamage", Value(false)}, {"videoGlitch.enableShake", Value(false)}}},
      {"manual35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)},
                    {"videoGlitch.shift.minimumIntensity", Value(60.0f)}, {"videoGlitch.edgeHandling", Value(std::uint32_t(1))},
                    {"videoGlitch.enableBlockDamage", Value(false)}, {"videoGlitch.enableShake", Value(false)}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveVideoGlitchTransition_test
