// "dissolveCameraShakeTransition": frames against "cameraShake" run by hand on a hand-made mix (the
// amplitude times the independently computed peak, the dissolve's defaults with the motion blur),
// the ends of an Auto transition (no amplitude: the clips), the declarations (no post-scale), the
// conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveCameraShakeTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Compares the camera shake dissolve with its child operator run on a mix made by hand, then
// checks what the dissolve declares. Percent gives two separate values: rampAt sets how much of
// each clip is in the mix, and peakAt multiplies the child's paramScale. The defaults written into
// the reference are the ones the declaration test expects, so the two tests have to change
// together.
TEST(DissolveCameraShake, FramesAreTheShakeOfTheMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    // Manual frames render at time 0, on the noise's lattice: "randomize" moves them off it.
    for (auto [percent, amplitude, blurred] : {std::tuple{50.0, 100.0, true}, std::tuple{30.0, 100.0, true},
                                               std::tuple{62.0, 300.0, false}}) {
        SCOPED_TRACE(percent);
        double const k = percent / 100;
        // With both outer handles at 0 and the mid handle at 50 the curve rises early: at 30 % it
        // is read at x = 0.6 and gives about 0.82, so a paramScale of 100 reaches the child as
        // about 82.
        float const peak = float(test::peakAt(0, 0, 50, k));
        test::DissolveRun const run{"dissolveCameraShakeTransition", fg, bg,
                                    {{"cameraShake.paramScale", Value(float(amplitude))},
                                     {"cameraShake.randomize", Value(6.3)},
                                     {"cameraShake.motionBlur.enable", Value(blurred)}}};
        test::Result const got = run.manual(percent, *cpu);
        // The ramp of 60 % runs from 20 to 80 %, so the three percentages give weights of 0.5,
        // about 0.17 and 0.7, and both clips are present in each mix.
        ImagePtr const mixed = test::handMix(fg, bg, float(test::rampAt(60, k)), kDissolveAll);
        // Only paramScale carries the peak; amplitude, scale and rotate go in unscaled. They are
        // spelled out because the child run alone does not receive the dissolve's defaults.
        ImagePtr const want = test::runChild("cameraShake", mixed,
                                             {{"paramScale", Value(float(amplitude) * peak)},
                                              {"amplitude", Value(10.0f)},
                                              {"speed", Value(600.0)},
                                              {"scale", Value(5.0f)},
                                              {"rotate", Value(2.0f)},
                                              {"randomize", Value(6.3)},
                                              {"motionBlur.enable", Value(blurred)}},
                                             *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 1e-4);
        // Without this, a shake that moves nothing in either picture would pass the comparison
        // above.
        EXPECT_GT(test::maxDifference(*got.image, *mixed, kDissolveAll), 0.02);
    }
    // With no parameters given, motion blur stays on by default, so the ends must come out as the
    // plain clips even with it enabled.
    test::DissolveRun const run{"dissolveCameraShakeTransition", fg, bg, {}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*first.image, *fg, kDissolveAll), 1e-6);
    EXPECT_LE(test::maxDifference(*last.image, *bg, kDissolveAll), 1e-6);
}

TEST(DissolveCameraShake, DeclaresTheShakeWithoutItsPostScale) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveCameraShakeTransition"));
    ASSERT_TRUE(op && op->init(init));
    // An id that was not declared comes back as null, which is what this line relies on. The lines
    // below dereference the result directly, so a missing parameter there would crash instead of
    // failing neatly.
    EXPECT_FALSE(init.parameter(ID("cameraShake.postScale")));
    EXPECT_EQ(init.parameter(ID("cameraShake.paramScale"))->definition.defaultValue.toFloat(), 100.0f);
    EXPECT_EQ(init.parameter(ID("cameraShake.amplitude"))->definition.defaultValue.toFloat(), 10.0f);
    EXPECT_EQ(init.parameter(ID("cameraShake.speed"))->definition.defaultValue.toDouble(), 600.0);
    EXPECT_EQ(init.parameter(ID("cameraShake.scale"))->definition.defaultValue.toFloat(), 5.0f);
    EXPECT_EQ(init.parameter(ID("cameraShake.rotate"))->definition.defaultValue.toFloat(), 2.0f);
    EXPECT_TRUE(init.parameter(ID("cameraShake.motionBlur.enable"))->definition.defaultValue.toBool());
    EXPECT_TRUE(init.parameter(ID("cameraShake.edgeMode")));
}

// Registered during static initialization, like a global with a side effect. Both cases set
// randomize because manual frames at time 0 would otherwise sit on the noise's lattice. At 35 %
// the incoming clip weighs (0.35 - 0.2) / 0.6 = 0.25, and that case covers the path without motion
// blur.
int const conformance = test::addConformance(
    {"dissolveCameraShakeTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}, {"cameraShake.randomize", Value(4.4)}}},
      {"still35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)}, {"cameraShake.randomize", Value(8.1)},
                   {"cameraShake.motionBlur.enable", Value(false)}, {"cameraShake.edgeMode", Value(std::uint32_t(0))}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveCameraShakeTransition_test
