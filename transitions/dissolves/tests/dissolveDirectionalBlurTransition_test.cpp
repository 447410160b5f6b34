// "dissolveDirectionalBlurTransition": frames against "directionalBlur" run by hand on the
// hand-made mix as it is (premultiplied), in the user's direction, with all seven strengths times the independently computed peak (the
// user's at the middle, none at the ends), the declarations with their defaults, the conformance
// table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveDirectionalBlurTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveFrame;

TEST(DissolveDirectionalBlur, FramesAreTheChannelBlurOfTheStraightMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    struct Case {
        double percent;
        std::vector<double> user;  // the seven strengths
    };
    std::vector<double> const defaults = {300, 100, 0, 100, 100, 100, 100};
    for (Case const& c : {Case{50, defaults}, Case{42, defaults}, Case{60, {40, 80, 120, 50, 150, 100, 60}}}) {
        for (double angle : {45.0, -20.0}) {
            SCOPED_TRACE(angle);
            SCOPED_TRACE(c.percent);
            test::expectChannelBlurFrame("dissolveDirectionalBlurTransition", "directionalBlur", false, fg, bg, c.percent,
                                         c.user, {{"angle", Value(angle)}}, *cpu);
        }
    }
    test::expectEndsAreTheClips({"dissolveDirectionalBlurTransition", fg, bg, {}}, *cpu);
}

TEST(DissolveDirectionalBlur, DeclaresTheChildsStrengthsWithItsDefaults) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveDirectionalBlurTransition"));
    ASSERT_TRUE(op && op->init(init));
    test::expectChannelStrengthDefaults(init, "directionalBlur", {300, 100, 0, 100, 100, 100, 100});
    EXPECT_TRUE(init.parameter(ID("directionalBlur.quality")) && init.parameter(ID("directionalBlur.draft")));
    EXPECT_EQ(init.parameter(ID("directionalBlur.angle"))->definition.defaultValue.toFloat(), 45.0f);
}

int const conformance = test::addConformance(
    {"dissolveDirectionalBlurTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}, {"directionalBlur.blur", Value(40.0f)}}},
      {"manual44", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(44.0)}, {"directionalBlur.scaleY", Value(60.0f)},
                    {"directionalBlur.blur", Value(30.0f)}}}},
     {{"foreground"}, {"background"}},
     2e-4,
     3e-5});  // the turns resample (2e-4 between engines); the sums start at each tile's reach

}  // namespace
}  // namespace fxx::dissolveDirectionalBlurTransition_test
