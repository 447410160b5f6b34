// "dissolveLensFlareTransition": frames against "lensFlare" run by hand on a hand-made mix (the
// middle at full strength, other percentages at the independently computed peak, the travelling
// source), the ends of an Auto transition, the declarations (bare child identifiers, hidden
// position, no occlusion source), the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveLensFlareTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

ImagePtr flared(ImagePtr const& picture, Point2D at, float scale, float brightness, Engine& engine) {
    return test::runChild("lensFlare", picture,
                          {{"position", Value(at)}, {"scale", Value(double(scale))}, {"brightness", Value(double(brightness))}},
                          engine);
}

TEST(DissolveLensFlare, FramesAreTheFlareOverTheMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 6);
    struct Case {
        double percent;
        std::int32_t animation;
        Point2D at;  // where the flare is expected
    };
    // Default ease 25: at 50 % the travelling source is half-way; at 25 % the curve's own y.
    float const w25 = float(test::curveY(0.25, 0, 0.75, 1, 0.25));
    for (Case c : {Case{50, 0, {0, 0}}, Case{30, 0, {0, 0}}, Case{50, 1, {0, -0.25f}}, Case{25, 1, {-0.5f + w25, -0.25f}}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.animation);
        double const k = c.percent / 100;
        float const peak = float(test::peakAt(0, 0, 50, k)), ramp = float(test::rampAt(60, k));
        test::DissolveRun const run{"dissolveLensFlareTransition", fg, bg, {{"pointAnimation", Value(c.animation)}}};
        test::Result const got = run.manual(c.percent, *cpu);
        ImagePtr const want = flared(test::handMix(fg, bg, ramp, kDissolveAll), c.at, 500 * peak, 400 * peak, *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        // The travelling point is eased in single precision: a flare's sharp rings move with it.
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), c.animation ? 5e-4 : 1e-4);
        EXPECT_GT(test::maxDifference(*got.image, *test::handMix(fg, bg, ramp, kDissolveAll), kDissolveAll), 0.05);
    }
    EXPECT_LT(w25, 0.25f);
    // The user's scale and brightness, times the peak.
    test::DissolveRun const user{"dissolveLensFlareTransition", fg, bg, {{"scale", Value(120.0)}, {"brightness", Value(80.0)}}};
    float const peak = float(test::peakAt(0, 0, 50, 0.4)), ramp = float(test::rampAt(60, 0.4));
    test::Result const got = user.manual(40, *cpu);
    ASSERT_TRUE(got.image);
    EXPECT_LE(test::maxDifference(*got.image, *flared(test::handMix(fg, bg, ramp, kDissolveAll), {0, 0}, 120 * peak, 80 * peak, *cpu),
                                  kDissolveAll),
              1e-4);
}

TEST(DissolveLensFlare, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 6);
    test::DissolveRun const run{"dissolveLensFlareTransition", fg, bg, {}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*first.image, *fg, kDissolveAll), 1e-6);
    EXPECT_LE(test::maxDifference(*last.image, *bg, kDissolveAll), 1e-6);
    EXPECT_FALSE(test::DissolveRun({"dissolveLensFlareTransition", nullptr, bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveLensFlare, TheFlareKeepsItsIdentifiersWithoutPositionOrOcclusion) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveLensFlareTransition"));
    ASSERT_TRUE(op && op->init(init));
    auto const* scale = init.parameter(ID("scale"));
    auto const* brightness = init.parameter(ID("brightness"));
    auto const* position = init.parameter(ID("position"));
    ASSERT_TRUE(scale && brightness && position);
    EXPECT_EQ(scale->definition.defaultValue.toDouble(), 500.0);
    EXPECT_EQ(brightness->definition.defaultValue.toDouble(), 400.0);
    EXPECT_TRUE(position->definition.flags & ParamDef::kFlag_Hidden);
    EXPECT_FALSE(init.parameter(ID("occlusion.source")));
    EXPECT_TRUE(init.parameter(ID("blend")));
    EXPECT_TRUE(init.parameter(ID("occlusion.threshold")));
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 60.0f);
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), 50.0f);
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    auto at = [&](char const* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at("amount"), at("pointAnimation"));
    EXPECT_LT(at("easePt"), at("scale"));
    EXPECT_LT(at("scale"), at("cc.hue"));
}

int const conformance = test::addConformance(
    {"dissolveLensFlareTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"travelling35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)}, {"pointAnimation", Value(std::int32_t(1))}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveLensFlareTransition_test
