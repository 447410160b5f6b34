// "dissolveRaysTransition": frames against "rays" run by hand, over a hand-made mix ("Dissolve")
// or over each clip before the mix ("Incoming & Outgoing"), with length and brightness times the
// independently computed peak and the source at the point of the frame; the ends of an Auto
// transition (the child runs at 0); the declarations (no source opacity, no position); the
// conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveRaysTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Sets just three of the child's parameters and leaves the others at the child's defaults. A match
// with the transition therefore also needs the transition's own defaults for the rest, such as the
// blend mode, to have the same effect.
ImagePtr rayed(ImagePtr const& picture, Point2D at, double length, double brightness, Engine& engine) {
    return test::runChild("rays", picture,
                          {{"position", Value(at)}, {"length", Value(length)}, {"brightness", Value(brightness)}}, engine);
}

// The two apply modes differ in order: 0 mixes the clips and then adds rays to the mix, 1 adds
// rays to each clip and mixes the results. The expected frame follows the same order with the same
// peak and ramp, so a transition that took the wrong branch would miss it.
TEST(DissolveRays, FramesAreTheRaysOverTheMixOrOverEachClip) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 4), bg = test::picture(kDissolveFrame, 9);
    struct Case {
        double percent;
        std::int32_t applyTo, animation;
        Point2D at;  // where the rays come from
    };
    // Both cases with the point animation on sit at 50 percent, where the expected source is the
    // centre again. The path's default start has an x of -0.4, so an animated case at another
    // percent would need its own point worked out.
    for (Case c : {Case{50, 0, 0, {0, 0}}, Case{30, 0, 0, {0, 0}}, Case{50, 0, 1, {0, 0}}, Case{40, 1, 0, {0, 0}},
                   Case{50, 1, 1, {0, 0}}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.applyTo << " " << c.animation);
        double const k = c.percent / 100;
        double const peak = test::peakAt(0, 0, 50, k);
        // 70 is the default of tuning.dissolve_duration, which the run leaves unset.
        float const ramp = float(test::rampAt(70, k));
        test::DissolveRun const run{"dissolveRaysTransition", fg, bg,
                                    {{"rays.applyTo", Value(c.applyTo)}, {"pointAnimation", Value(c.animation)}}};
        test::Result const got = run.manual(c.percent, *cpu);
        // 50 and 200 are the declared defaults of length and brightness. With a peak of 0.5 the
        // child gets 25 and 100.
        ImagePtr const want =
            c.applyTo == 0 ? rayed(test::handMix(fg, bg, ramp, kDissolveAll), c.at, 50 * peak, 200 * peak, *cpu)
                           : test::handMix(rayed(fg, c.at, 50 * peak, 200 * peak, *cpu),
                                           rayed(bg, c.at, 50 * peak, 200 * peak, *cpu), ramp, kDissolveAll);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 1e-4);
        // Compared with the plain mix in both modes, so rays too weak to see would fail here even
        // if both sides agreed.
        EXPECT_GT(test::maxDifference(*got.image, *test::handMix(fg, bg, ramp, kDissolveAll), kDissolveAll), 0.02);
    }
    // A source away from the centre, and the user's length and brightness times the peak.
    test::DissolveRun const user{"dissolveRaysTransition", fg, bg,
                                 {{"mainPt", Value(Point2D{0.3f, -0.2f})}, {"rays.length", Value(30.0)}, {"rays.brightness", Value(90.0)}}};
    // 0.35 is the same progress as the 35 percent given to manual below; the two have to change
    // together, as does the 0.35 in the ramp.
    double const peak = test::peakAt(0, 0, 50, 0.35);
    test::Result const got = user.manual(35, *cpu);
    ASSERT_TRUE(got.image);
    ImagePtr const mixed = test::handMix(fg, bg, float(test::rampAt(70, 0.35)), kDissolveAll);
    EXPECT_LE(test::maxDifference(*got.image, *rayed(mixed, {0.3f, -0.2f}, 30 * peak, 90 * peak, *cpu), kDissolveAll), 1e-4);
}

// Frames count from zero, so 0 and 8 are the first and last of nine. Both apply modes are run
// because in mode 1 each clip passes through the child before the mix, and the child must leave it
// unchanged at zero length and brightness.
TEST(DissolveRays, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 4), bg = test::picture(kDissolveFrame, 9);
    for (std::int32_t applyTo : {0, 1}) {
        test::DissolveRun const run{"dissolveRaysTransition", fg, bg, {{"rays.applyTo", Value(applyTo)}}};
        test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
        ASSERT_TRUE(first.image && last.image);
        EXPECT_LE(test::maxDifference(*first.image, *fg, kDissolveAll), 1e-6) << applyTo;
        EXPECT_LE(test::maxDifference(*last.image, *bg, kDissolveAll), 1e-6) << applyTo;
    }
    // Without a foreground there is no image, even though the background is present. The
    // parentheses around the braces matter: the macro would otherwise split its argument at the
    // commas, since braces don't protect them.
    EXPECT_FALSE(test::DissolveRun({"dissolveRaysTransition", nullptr, bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveRays, DeclaresTheApplyMenuBeforeTheRaysWithoutPositionOrSourceOpacity) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveRaysTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    // The recorder keeps parameters in the order of declaration, which is what the comparison with
    // the list below checks.
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount",     "pointAnimation", "mainPt", "startPt",
                                           "endPt",           "easePt",     "rays.applyTo", "rays.blendMode", "rays.length"};
    // Stops the test when too few parameters were declared, because the iterator range below would
    // run past the end. Just the leading ids are compared; what follows rays.length may change
    // order freely.
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    // The source comes from the transition's own point parameters, such as mainPt, so a second
    // position under the rays group would compete with them.
    EXPECT_FALSE(init.parameter(ID("rays.position")));
    EXPECT_FALSE(init.parameter(ID("rays.sourceOpacity")));
    EXPECT_TRUE(init.parameter(ID("rays.opacity")));
    // The length, brightness and duration defaults checked from here on are the 50, 200 and 70
    // written into the frame test.
    EXPECT_EQ(init.parameter(ID("rays.length"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("rays.brightness"))->definition.defaultValue.toFloat(), 200.0f);
    EXPECT_EQ(init.parameter(ID("rays.blendMode"))->definition.defaultValue.toInt(), 1);
    EXPECT_EQ(init.parameter(ID("startPt"))->definition.defaultValue.toPoint().x, -0.4f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 70.0f);
}

// Registered during static initialisation, one entry for each apply mode: manual50 leaves
// rays.applyTo at its default, both40 sets it to 1.
int const conformance = test::addConformance(
    {"dissolveRaysTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"both40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"rays.applyTo", Value(std::int32_t(1))}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveRaysTransition_test
