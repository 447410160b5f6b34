// "dissolveRackFocusTransition": frames against "rackFocus" run by hand on a hand-made mix (blur,
// brightness and matte range times the independently computed peak, the matte position held),
// the ends of an Auto transition, the declarations with their defaults, the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveRackFocusTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Each case renders the transition in manual mode, then rebuilds the frame from its parts: mix the
// clips by the ramp, scale the lens values by the peak, run the lens child on the mix. The upper
// bound asks for agreement; the lower one proves that the lens visibly changed the mix, so two
// untouched mixes can't pass.
TEST(DissolveRackFocus, FramesAreTheLensOverTheMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::highlighted(2), bg = test::highlighted(6);
    struct Case {
        double percent;
        Point2D blur;
        double brightness, position, range;  // the user's
    };
    // Half way, then a point before it and one after it. The last case gives the blur unequal
    // axes, 120 and 60, so swapping them or using one for both would show.
    for (Case c : {Case{50, {25, 25}, 150, 75, 90}, Case{30, {25, 25}, 150, 75, 90}, Case{64, {120, 60}, 300, 50, 40}}) {
        SCOPED_TRACE(c.percent);
        double const k = c.percent / 100;
        // The 50 here and the 60 in the ramp below equal the defaults of tuning.ease_mid and
        // tuning.dissolve_duration. The run sets neither, so a change to those defaults has to be
        // followed here.
        float const peak = float(test::peakAt(0, 0, 50, k));
        test::DissolveRun const run{"dissolveRackFocusTransition", fg, bg,
                                    {{"rackFocus.blur", Value(c.blur)},
                                     {"rackFocus.brightness", Value(c.brightness)},
                                     {"rackFocus.matte.position", Value(c.position)},
                                     {"rackFocus.matte.range", Value(c.range)}}};
        test::Result const got = run.manual(c.percent, *cpu);
        ImagePtr const mixed = test::handMix(fg, bg, float(test::rampAt(60, k)), kDissolveAll);
        // The child takes its ids without the rackFocus prefix. With a peak of 0.5, blur 25
        // becomes 12.5, brightness 150 becomes 75 and range 90 becomes 45, while position 75 goes
        // in unscaled.
        ImagePtr const want = test::runChild("rackFocus", mixed,
                                             {{"blur", Value(Point2D{c.blur.x * peak, c.blur.y * peak})},
                                              {"brightness", Value(c.brightness * peak)},
                                              {"matte.position", Value(c.position)},
                                              {"matte.range", Value(c.range * peak)}},
                                             *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 1e-4);
        EXPECT_GT(test::maxDifference(*got.image, *mixed, kDissolveAll), 0.02);
    }
    // The empty list leaves the lens at its defaults, so the ends have to match the clips through
    // the peak alone, not through zeros set by the user.
    test::expectEndsAreTheClips({"dissolveRackFocusTransition", fg, bg, {}}, *cpu);
}

TEST(DissolveRackFocus, DeclaresTheLensWithItsDefaults) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveRackFocusTransition"));
    ASSERT_TRUE(op && op->init(init));
    Point2D const blur = init.parameter(ID("rackFocus.blur"))->definition.defaultValue.toPoint();
    EXPECT_EQ(blur.x, 25.0f);
    EXPECT_EQ(blur.y, 25.0f);
    EXPECT_EQ(init.parameter(ID("rackFocus.brightness"))->definition.defaultValue.toDouble(), 150.0);
    EXPECT_EQ(init.parameter(ID("rackFocus.matte.position"))->definition.defaultValue.toDouble(), 75.0);
    EXPECT_EQ(init.parameter(ID("rackFocus.matte.range"))->definition.defaultValue.toDouble(), 90.0);
    EXPECT_TRUE(init.parameter(ID("rackFocus.facets")) && init.parameter(ID("rackFocus.apertureBlur")));
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 60.0f);
}

// Initialising this constant registers the table, before main starts the tests. Mode 1 makes
// amount set the progress by hand; the last number is the tolerance.
int const conformance = test::addConformance(
    {"dissolveRackFocusTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"manual35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)}, {"rackFocus.blur", Value(Point2D{90, 40})}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveRackFocusTransition_test
