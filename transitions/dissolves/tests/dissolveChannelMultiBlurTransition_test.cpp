// "dissolveChannelMultiBlurTransition": frames against "channelMultiBlur" run by hand on the
// straightened hand-made mix with all seven strengths times the independently computed peak (the
// user's at the middle, none at the ends), the declarations with their defaults, the conformance
// table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveChannelMultiBlurTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveFrame;

TEST(DissolveChannelMultiBlur, FramesAreTheChannelBlurOfTheStraightMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    struct Case {
        double percent;
        std::vector<double> user;  // the seven strengths
    };
    std::vector<double> const defaults = {300, 100, 2, 300, 200, 100, 100};
    for (Case const& c : {Case{50, defaults}, Case{42, defaults}, Case{60, {40, 80, 120, 50, 150, 100, 60}}}) {
        SCOPED_TRACE(c.percent);
        test::expectChannelBlurFrame("dissolveChannelMultiBlurTransition", "channelMultiBlur", true, fg, bg, c.percent,
                                     c.user, {}, *cpu);
    }
    test::expectEndsAreTheClips({"dissolveChannelMultiBlurTransition", fg, bg, {}}, *cpu);
}

TEST(DissolveChannelMultiBlur, DeclaresTheChildsStrengthsWithItsDefaults) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveChannelMultiBlurTransition"));
    ASSERT_TRUE(op && op->init(init));
    test::expectChannelStrengthDefaults(init, "channelMultiBlur", {300, 100, 2, 300, 200, 100, 100});
    EXPECT_TRUE(init.parameter(ID("channelMultiBlur.quality")) && init.parameter(ID("channelMultiBlur.premultiply")));
}

int const conformance = test::addConformance(
    {"dissolveChannelMultiBlurTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}, {"channelMultiBlur.blur", Value(40.0f)}}},
      {"manual44", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(44.0)}, {"channelMultiBlur.scaleY", Value(60.0f)},
                    {"channelMultiBlur.blur", Value(30.0f)}}}},
     {{"foreground"}, {"background"}},
     1e-4,
     3e-5});  // the blur's running sums start at each tile's reach: 3e-5 apart

}  // namespace
}  // namespace fxx::dissolveChannelMultiBlurTransition_test
