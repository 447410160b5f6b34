// "dissolveOrbs": frames against "orbs" (and "prismBlur" on its premultiplied result, straightened)
// run by hand on a hand-made mix: "Blend" mixes the plain dissolve into the full-strength orbs by
// the independently computed peak, "Animate" scales the orbs and the prism by it with no second
// mix; the ends (orbs of no size: the clips, every number finite); the declarations; the UI rules
// (point group, prism group, the orbs' own rule routed under "orbs."); the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveOrbs_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// The dissolve's orbs at scale `scale` lit from `at`, then the prism at `spread` when it is given.
ImagePtr styled(ImagePtr const& picture, double scale, Point2D at, double spread, bool prism, Engine& engine) {
    // Count, radius and scale are given outright because they must equal the defaults the dissolve
    // declares (120, 110, 100), whatever the child's own are. The frames test does not set them on
    // the dissolve, so a changed default there has to be repeated here.
    ImagePtr out = test::runChild("orbs", picture,
                                  {{"numOrbs", Value(std::int32_t(120))}, {"lightRadius", Value(110.0)}, {"scale", Value(float(scale))},
                                   {"scaleRandomness", Value(100.0)}, {"flickerSpeed", Value(100.0f)}, {"lightSource", Value(at)}},
                                  engine);
    // The prism works on premultiplied colour and the orbs return straight colour, so the picture
    // is converted before it and back after it. The result is therefore straight with or without
    // the prism, and the caller can premultiply it in either case.
    if (prism)
        out = engine.straighten(
            test::runChild("prismBlur", engine.premultiply(out), {{"transform.xformScale", Value(float(spread))}}, engine));
    return out;
}

TEST(DissolveOrbs, BlendFadesTheOrbsAndAnimateGrowsThem) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 7);
    struct Case {
        double percent;
        // 0 is "Blend" and 1 is "Animate"; the strength and the second mix below both branch on
        // it.
        std::int32_t style;
        bool prism;
        std::int32_t animation;
    };
    // Holds for 30 % only. The one case with a travelling point runs at that percentage; another
    // at a different one needs its own curve value, or the expected light stands in the wrong
    // place.
    float const w30 = float(test::curveY(0.25, 0, 0.75, 1, 0.3));  // the travelling point at 30 %
    for (Case c : {Case{50, 0, false, 0}, Case{30, 0, false, 1}, Case{30, 1, false, 0}, Case{40, 0, true, 0},
                   Case{35, 1, true, 0}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " style " << c.style << " prism " << c.prism);
        double const k = c.percent / 100;
        // The peak is taken with 0 as its third argument, so it is 0.6 at 30 % and 0.8 at 40 %.
        float const peak = float(test::peakAt(0, 0, 0, k)), ramp = float(test::rampAt(60, k));
        // "Animate" at 30 % has a strength of 0.6, hence orbs at scale 60. "Blend" keeps the full
        // 100 for orbs and prism, and its peak comes in only at the second mix.
        double const strength = c.style == 1 ? peak : 1;
        // The start -0.4 is the default of "startPt", and the travel of 0.8 leads to 0.4. The
        // still light at the origin relies on the default of "mainPt", which the run does not set.
        Point2D const at = c.animation ? Point2D{-0.4f + 0.8f * w30, 0} : Point2D{0, 0};
        test::DissolveRun const run{"dissolveOrbs", fg, bg,
                                    {{"style", Value(std::uint32_t(c.style))}, {"prism.enable", Value(c.prism)},
                                     {"pointAnimation", Value(c.animation)}}};
        test::Result const got = run.manual(c.percent, *cpu);
        ImagePtr const dissolved = test::handMix(fg, bg, ramp, kDissolveAll);
        ImagePtr want = cpu->premultiply(styled(dissolved, 100 * strength, at, 100 * strength, c.prism, *cpu));
        // At 40 % the peak of 0.8 leaves a fifth of the plain dissolve in the picture. "Animate"
        // must skip this, since its peak is already in the scale and would otherwise count twice.
        if (c.style == 0) want = test::handMix(dissolved, want, peak, kDissolveAll);
        ASSERT_TRUE(got.ok && got.image && want);
        // With a travelling point the light's position is a rounded curve value instead of an
        // exact 0, and the bound is five times wider.
        EXPECT_LE(test::maxDifference(*cpu->premultiply(got.image), *want, kDissolveAll), c.animation ? 5e-4 : 1e-4);
        // The style has to show: without this, orbs that drew nothing would match a dissolve that
        // drew nothing.
        EXPECT_GT(test::maxDifference(*cpu->premultiply(got.image), *dissolved, kDissolveAll), 0.01);
    }
}

TEST(DissolveOrbs, TheEndsAreTheClipsWithOrbsOfNoSize) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 7);
    for (std::uint32_t style : {0u, 1u})
        for (bool prism : {false, true}) {
            SCOPED_TRACE(testing::Message() << style << " " << prism);
            test::DissolveRun const run{"dissolveOrbs", fg, bg, {{"style", Value(style)}, {"prism.enable", Value(prism)}}};
            // The first and last of nine frames. In "Animate" the peak of 0 makes the scale of
            // orbs and prism 0 there; in "Blend" they run at full strength but with a weight of 0.
            test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
            ASSERT_TRUE(first.image && last.image);
            // Checked apart from the differences because comparisons with a NaN are false, so one
            // left by a size of 0 could slip through a maximum.
            EXPECT_TRUE(test::allFinite(*first.image, kDissolveAll) && test::allFinite(*last.image, kDissolveAll));
            EXPECT_LE(test::maxDifference(*cpu->premultiply(first.image), *fg, kDissolveAll), 1e-6);
            EXPECT_LE(test::maxDifference(*cpu->premultiply(last.image), *bg, kDissolveAll), 1e-6);
        }
    EXPECT_FALSE(test::DissolveRun({"dissolveOrbs", nullptr, bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveOrbs, DeclaresStyleLightSourceOrbsAndPrism) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveOrbs"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "style",        "pointAnimation",
                                           "mainPt",          "startPt",    "endPt",  "easePt",       "orbs.numOrbs"};
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    // Both have to be absent: the assertion fails as soon as either is declared.
    EXPECT_FALSE(init.parameter(ID("orbs.preserveAlpha")) || init.parameter(ID("orbs.inputBlendMode")));
    ASSERT_TRUE(init.parameter(ID("orbs.lightSource")));
    // Declared but hidden, since the light's place comes from the point group above and not from
    // the user directly.
    EXPECT_TRUE(init.parameter(ID("orbs.lightSource"))->definition.flags & ParamDef::kFlag_Hidden);
    EXPECT_EQ(init.parameter(ID("orbs.numOrbs"))->definition.defaultValue.toInt(), 120);
    EXPECT_EQ(init.parameter(ID("orbs.scale"))->definition.defaultValue.toDouble(), 100.0);
    EXPECT_EQ(init.parameter(ID("orbs.lightRadius"))->definition.defaultValue.toDouble(), 110.0);
    EXPECT_EQ(init.parameter(ID("orbs.blendMode"))->definition.label.str(), "Blend Mode");
    EXPECT_FALSE(init.parameter(ID("prism.enable"))->definition.defaultValue.toBool());
    EXPECT_EQ(init.parameter(ID("prism.amount"))->definition.defaultValue.toDouble(), 100.0);
    // The first "prism." is the dissolve's group and the second belongs to the child's own id.
    for (char const* id : {"prism.prism.weight", "prism.prism.color1", "prism.prism.color3"}) EXPECT_TRUE(init.parameter(ID(id))) << id;
    // The dissolve sets the child's scale itself; the user has "prism.amount" instead, whose
    // default 100 is the spread the frames test multiplies by the strength.
    EXPECT_FALSE(init.parameter(ID("prism.transform.xformScale")));
    EXPECT_EQ(init.parameter(ID("startPt"))->definition.defaultValue.toPoint().x, -0.4f);
}

TEST(DissolveOrbs, RulesOfThePointThePrismAndTheOrbs) {
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveOrbs"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    // The point group.
    ctx.values[ID("pointAnimation")] = Value(std::uint32_t(1));
    // One update of the menu settles the whole group: with a travelling point the still one is
    // greyed and the end point is open.
    ui->update(ID("pointAnimation"), ctx);
    EXPECT_FALSE(ctx.enabled.at(ID("mainPt")));
    EXPECT_TRUE(ctx.enabled.at(ID("endPt")));
    // The prism group follows its switch.
    for (bool on : {false, true}) {
        ctx.values[ID("prism.enable")] = Value(on);
        ui->update(ID("prism.prism.color1"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("prism.prism.color1")), on);
    }
    // The switch itself only asks for the group to be updated; the greying happens in each
    // parameter's own update, as in the loop above.
    ui->changed(ID("prism.enable"), ctx);
    EXPECT_EQ(ctx.transcript.back(), "update prism.*");
    // The orbs' own rule, under "orbs.": "Under" keeps the input's alpha in any case.
    ui->changed(ID("orbs.inputBlendMode"), ctx);
    // Searched for in the whole transcript, as the context is shared by all the steps and already
    // holds the requests of the earlier ones.
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update orbs.preserveAlpha"), ctx.transcript.end());
    ctx.values[ID("orbs.inputBlendMode")] = Value(std::int32_t(22));
    ui->update(ID("orbs.preserveAlpha"), ctx);
    // The rule answers under the prefixed id although the dissolve does not declare that
    // parameter, so the value it reads is put into the context by hand.
    EXPECT_FALSE(ctx.enabled.at(ID("orbs.preserveAlpha")));
    // Manual mode still enables the amount.
    ctx.values[ID("transition.mode")] = Value(std::int32_t(1));
    // The groups' rules must not displace the one common to the dissolves, so it is tried last on
    // the same context.
    ui->update(ID("transition.mode"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("amount")));
}

// The cases take "Blend" at its peak without the prism, then each style with the prism away from
// the middle, where the strength or the second mix is a fraction.
int const conformance = test::addConformance(
    {"dissolveOrbs",
     {{"blend50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"animatePrism35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)}, {"style", Value(std::uint32_t(1))},
                          {"prism.enable", Value(true)}}},
      {"blendPrism40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"prism.enable", Value(true)}}}},
     {{"foreground"}, {"background"}},
     3e-3});  // the orbs' engines: 1e-3 per orb at its thresholds, more where orbs overlap

}  // namespace
}  // namespace fxx::dissolveOrbs_test
