// "dissolveMultiStarTransition": frames against "multiStar" run by hand on a hand-made mix (size,
// brightness and, with "Auto-animate Matte", the matte position times the independently computed
// peak; the position held without it), the ends of an Auto transition, the declarations, the
// conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveMultiStarTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Sets only the three values the dissolve drives and leaves the child's other parameters at its
// defaults, so the comparison also needs the dissolve to pass those defaults on unchanged.
ImagePtr starred(ImagePtr const& picture, double size, double brightness, double position, Engine& engine) {
    return test::runChild("multiStar", picture,
                          {{"size", Value(size)}, {"brightness", Value(brightness)}, {"matte.position", Value(position)}},
                          engine);
}

TEST(DissolveMultiStar, FramesAreTheStarsOverTheMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::highlighted(2), bg = test::highlighted(6);
    struct Case {
        double percent;
        bool animate;
        double size, brightness, position;  // the user's
    };
    // The pairs at 30 and 62 % differ only in the switch, so a failure in one of a pair points at
    // the position rather than at size or brightness. The cases at 62 lie past the middle and use
    // a size and brightness other than the defaults 35 and 200, which shows that the user's values
    // reach the star.
    for (Case c : {Case{50, true, 35, 200, 90}, Case{30, true, 35, 200, 90}, Case{30, false, 35, 200, 90},
                   Case{62, true, 12, 320, 60}, Case{62, false, 12, 320, 60}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.animate);
        double const k = c.percent / 100;
        // The 50 and the 60 are the defaults of "tuning.ease_mid" and "tuning.dissolve_duration".
        // The run below leaves both alone, so a change of either default has to be made here too.
        double const peak = test::peakAt(0, 0, 50, k), ramp = test::rampAt(60, k);
        test::DissolveRun const run{"dissolveMultiStarTransition", fg, bg,
                                    {{"multiStar.animate.position", Value(c.animate)},
                                     {"multiStar.size", Value(c.size)},
                                     {"multiStar.brightness", Value(c.brightness)},
                                     {"multiStar.matte.position", Value(c.position)}}};
        test::Result const got = run.manual(c.percent, *cpu);
        ImagePtr const mixed = test::handMix(fg, bg, float(ramp), kDissolveAll);
        // Size and brightness follow the peak in both settings; the switch decides for the
        // position alone. With a position of 90 and a peak p the child gets 90 p when animated and
        // 90 when held.
        ImagePtr const want = starred(mixed, c.size * peak, c.brightness * peak, c.animate ? c.position * peak : c.position, *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 1e-4);
        // Keeps the check above from passing on nothing: if the child left the mix as it was, both
        // pictures would agree without a star in either.
        EXPECT_GT(test::maxDifference(*got.image, *mixed, kDissolveAll), 0.02);
    }
    // The matte's position matters: held and animated differ away from the middle.
    test::DissolveRun held{"dissolveMultiStarTransition", fg, bg, {{"multiStar.animate.position", Value(false)}}};
    // No parameters: this run relies on the switch being on by default, which the declarations
    // test pins.
    test::DissolveRun animated{"dissolveMultiStarTransition", fg, bg, {}};
    // Taken at 30 % because the two positions meet where the peak is 1, and there the pictures
    // could not differ.
    test::Result const a = held.manual(30, *cpu), b = animated.manual(30, *cpu);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_GT(test::maxDifference(*a.image, *b.image, kDissolveAll), 1e-3);
}

TEST(DissolveMultiStar, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 6);
    test::expectEndsAreTheClips({"dissolveMultiStarTransition", fg, bg, {}}, *cpu);
    // Without a foreground there is no picture at all, not the background alone.
    EXPECT_FALSE(test::DissolveRun({"dissolveMultiStarTransition", nullptr, bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveMultiStar, DeclaresItsSwitchBeforeTheStar) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveMultiStarTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "multiStar.animate.position",
                                           "multiStar.blend", "multiStar.brightness", "multiStar.spokes", "multiStar.size"};
    // Has to stop the test here: the range below runs to begin() + 8, which is undefined on a
    // shorter list.
    ASSERT_GE(ids.size(), head.size());
    // Compares the first eight ids only, so parameters added after "multiStar.size" do not break
    // it, while one put in before it does.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    EXPECT_TRUE(init.parameter(ID("multiStar.animate.position"))->definition.defaultValue.toBool());
    EXPECT_EQ(init.parameter(ID("multiStar.size"))->definition.defaultValue.toDouble(), 35.0);
    EXPECT_EQ(init.parameter(ID("multiStar.brightness"))->definition.defaultValue.toDouble(), 200.0);
    ASSERT_TRUE(init.parameter(ID("multiStar.matte.position")) && init.parameter(ID("multiStar.matte.range")));
    // These two defaults are the numbers the frames test hands to peakAt and rampAt.
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 60.0f);
}

// The variable exists for its initialiser, which registers the cases while the program starts.
// "held35" lies off the middle, where holding the position changes the picture.
int const conformance = test::addConformance(
    {"dissolveMultiStarTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"held35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)}, {"multiStar.animate.position", Value(false)}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveMultiStarTransition_test
