// "dissolveChannelMultiBlurTransition": frames against "channelMultiBlur" run by hand on the
// straightened hand-made mix with all seven strengths times the independently computed peak (the
// user's at the middle, none at the ends), the declarations with their defaults, the conformance
// table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveChannelMultiBlurTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

char const* const kStrengths[] = {"blur", "scaleX", "scaleY", "scaleR", "scaleG", "scaleB", "scaleA"};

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
        double const k = c.percent / 100;
        double const peak = test::peakAt(50, 50, -20, k);
        test::ParamList user, child;
        for (std::size_t i = 0; i < 7; ++i) {
            user.emplace_back(std::string("channelMultiBlur.") + kStrengths[i], Value(c.user[i]));
            child.emplace_back(kStrengths[i], Value(float(c.user[i] * peak)));
        }
        test::Result const got = test::DissolveRun{"dissolveChannelMultiBlurTransition", fg, bg, user}.manual(c.percent, *cpu);
        ImagePtr const mixed = cpu->straighten(test::handMix(fg, bg, float(test::rampAt(35, k)), kDissolveAll));
        ImagePtr const want = test::runChild("channelMultiBlur", mixed, child, *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        // At the middle the reach is several times the 48-pixel frame, reflected at its edges:
        // the child's long sums differ by 2e-4 between the mix's and the hand-made picture.
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 3e-4);
        EXPECT_GT(test::maxDifference(*got.image, *mixed, kDissolveAll), 0.01);
    }
    test::DissolveRun const run{"dissolveChannelMultiBlurTransition", fg, bg, {}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*first.image, *fg, kDissolveAll), 1e-6);
    EXPECT_LE(test::maxDifference(*last.image, *bg, kDissolveAll), 1e-6);
}

TEST(DissolveChannelMultiBlur, DeclaresTheChildsStrengthsWithItsDefaults) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveChannelMultiBlurTransition"));
    ASSERT_TRUE(op && op->init(init));
    double const want[] = {300, 100, 2, 300, 200, 100, 100};
    for (std::size_t i = 0; i < 7; ++i) {
        auto const* p = init.parameter(ID((std::string("channelMultiBlur.") + kStrengths[i]).c_str()));
        ASSERT_TRUE(p) << kStrengths[i];
        EXPECT_EQ(p->definition.defaultValue.toDouble(), want[i]) << kStrengths[i];
    }
    EXPECT_TRUE(init.parameter(ID("channelMultiBlur.quality")) && init.parameter(ID("channelMultiBlur.premultiply")));
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), -20.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 35.0f);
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
