// "dissolveAtmosphericGlow": frames against "atmosphericGlow" run by hand on a hand-made mix with
// the user's magnitudes times the independently computed peak: "Blend" mixes the plain dissolve
// into the full-strength glow by the peak, "Animate" scales the eighteen magnitudes with no second
// mix; the ends (every magnitude 0, some below the children's minimums: the clips, finite); an
// abort (false, the glow's picture as it came: no second mix, no colour correction); the
// declarations; the UI rules routed to the glow's own; the conformance table.
#include <gtest/gtest.h>

#include <string>

#include "core/ProgressManager.h"
#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveAtmosphericGlow_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;
using test::ParamList;

ResourceManager const* sprites() { return &test::smoke::shipped().manager; }

// The glow's values the dissolve starts from (its defaults over the glow's own).
ParamList const kGlowDefaults{{"glow.glowThreshold", Value(55.0f)}, {"rays.blendMode", Value(std::int32_t(0))},
                              {"rays.blur", Value(2.0f)},           {"flicker.amount", Value(0.0f)},
                              {"prism.enable", Value(true)},        {"grain.enable", Value(true)},
                              {"grain.size", Value(std::int32_t(6))}, {"orbs.enable", Value(true)},
                              {"orbs.speed", Value(50.0f)},         {"vignette.enable", Value(true)}};

struct Magnitude {
    char const* id;
    double value;  // the host's
};
// The eighteen, at the values the tests give the host (the dissolve's defaults and the glow's).
std::vector<Magnitude> const kMagnitudes{
    {"glow.glowIntensity", 15}, {"glow.glowRadius", 30},  {"smoke.brightness", 35}, {"smoke.scale", 75},
    {"smoke.density", 50},      {"smoke.fogOpacity", 40}, {"smoke.fogScale", 25},   {"smoke.fogLevel", 20},
    {"rays.length", 75},        {"rays.brightness", 125}, {"prism.amount", 100},    {"orbs.scale", 6},
    {"orbs.intensity", 8},      {"grain.amount.red", 25}, {"grain.amount.blue", 25}, {"grain.amount.green", 25},
    {"vignette.opacity", 50},   {"vignette.blur", 50}};

// The glow run by hand on the mix with the magnitudes times k, its rays from `at`.
ImagePtr glowOf(ImagePtr const& mix, double k, Point2D at, Engine& engine, ParamList const& more = {}) {
    ParamList p = kGlowDefaults;
    for (auto const& v : more) p.push_back(v);
    for (Magnitude const& m : kMagnitudes) p.emplace_back(m.id, Value(float(m.value * k)));
    p.emplace_back("rays.position", Value(at));
    test::Request r = test::Request::whole(kDissolveFrame);
    r.resources = sprites();
    return test::runChild("atmosphericGlow", mix, p, engine, r);
}

// The dissolve with the host's magnitudes set under "atmosphericGlow.".
test::DissolveRun run(ImagePtr const& fg, ImagePtr const& bg, ParamList extra) {
    for (Magnitude const& m : kMagnitudes) extra.emplace_back(std::string("atmosphericGlow.") + m.id, Value(float(m.value)));
    return test::DissolveRun{"dissolveAtmosphericGlow", fg, bg, std::move(extra), sprites()};
}

TEST(DissolveAtmosphericGlow, BlendFadesTheGlowAndAnimateScalesItsMagnitudes) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 7);
    struct Case {
        double percent;
        std::uint32_t style;
        std::int32_t animation;
    };
    for (Case c : {Case{50, 0, 0}, Case{30, 0, 1}, Case{30, 1, 0}, Case{65, 1, 1}, Case{50, 1, 0}, Case{80, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " style " << c.style << " animation " << c.animation);
        double const k = c.percent / 100;
        float const peak = float(test::peakAt(-45, -35, 25, k)), ramp = float(test::rampAt(60, k));
        // The travelling point eases from the start to the end point over the whole transition.
        Point2D const at = c.animation ? Point2D{-0.4f + 0.8f * float(test::curveY(0.25, 0, 0.75, 1, k)), 0} : Point2D{0, 0};
        test::Result const got = run(fg, bg, {{"style", Value(c.style)}, {"pointAnimation", Value(c.animation)}}).manual(c.percent, *cpu);
        ImagePtr const dissolved = test::handMix(fg, bg, ramp, kDissolveAll);
        ImagePtr want = cpu->premultiply(glowOf(dissolved, c.style == 1 ? peak : 1.0, at, *cpu));
        if (c.style == 0) want = test::handMix(dissolved, want, peak, kDissolveAll);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*cpu->premultiply(got.image), *want, kDissolveAll), 2e-4);
        EXPECT_GT(test::maxDifference(*cpu->premultiply(got.image), *dissolved, kDissolveAll), 0.01);
    }
}

// At the first and last frame every magnitude is 0: the glow adds nothing under either style, and
// nothing is divided by the zero scales.
TEST(DissolveAtmosphericGlow, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 7);
    for (std::uint32_t style : {0u, 1u}) {
        SCOPED_TRACE(style);
        test::DissolveRun const r = run(fg, bg, {{"style", Value(style)}});
        test::Result const first = r.frame(0, 9, *cpu), last = r.frame(8, 9, *cpu);
        ASSERT_TRUE(first.image && last.image);
        EXPECT_TRUE(test::allFinite(*first.image, kDissolveAll) && test::allFinite(*last.image, kDissolveAll));
        EXPECT_LE(test::maxDifference(*cpu->premultiply(first.image), *fg, kDissolveAll), 1e-5);
        EXPECT_LE(test::maxDifference(*cpu->premultiply(last.image), *bg, kDissolveAll), 1e-5);
    }
    // The glow itself at zero magnitudes, with zero scales below its children's minimums.
    ImagePtr const zero = glowOf(fg, 0.0, Point2D{0, 0}, *cpu);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(test::allFinite(*zero, kDissolveAll));
    EXPECT_LE(test::maxDifference(*cpu->premultiply(zero), *fg, kDissolveAll), 1e-5);
}

class Aborting : public ProgressManager {
public:
    bool aborted() const override { return true; }
};

// An abort during the glow ends the frame: false, and the glow's picture with no second mix and no
// colour correction however strong. (The prism stops early when it sees the abort, leaving its
// picture unfinished; without it no stage of the glow looks at the abort, so its picture is whole.)
TEST(DissolveAtmosphericGlow, AnAbortEndsTheFrameAfterTheGlow) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 7);
    Aborting const abort;
    test::Request r = test::Request::whole(kDissolveFrame);
    r.progress = &abort;
    ParamList const params{{"style", Value(0u)}, {"cc.brightness", Value(80.0f)}, {"atmosphericGlow.prism.enable", Value(false)}};
    test::Result const got = run(fg, bg, params).manual(30, *cpu, r);
    EXPECT_FALSE(got.ok);
    ASSERT_TRUE(got.image);
    ImagePtr const dissolved = test::handMix(fg, bg, float(test::rampAt(60, 0.3)), kDissolveAll);
    ImagePtr const glowed = cpu->premultiply(glowOf(dissolved, 1.0, Point2D{0, 0}, *cpu, {{"prism.enable", Value(false)}}));
    EXPECT_LE(test::maxDifference(*cpu->premultiply(got.image), *glowed, kDissolveAll), 2e-4);
    // Without the abort the second mix and the colour correction show.
    test::Result const whole = run(fg, bg, params).manual(30, *cpu);
    ASSERT_TRUE(whole.ok && whole.image);
    EXPECT_GT(test::maxDifference(*cpu->premultiply(whole.image), *glowed, kDissolveAll), 0.05);
}

TEST(DissolveAtmosphericGlow, DeclaresStyleRaysSourceAndTheGlow) {
    test::RecordingInitContext init;
    init.resourcesPtr = sprites();
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveAtmosphericGlow"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "style",  "pointAnimation",
                                           "mainPt",          "startPt",    "endPt",  "easePt", "atmosphericGlow.glow.view"};
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    EXPECT_EQ(init.parameter(ID("style"))->definition.defaultValue.toInt(), 1);
    struct Case {
        char const* id;
        double value;
    };
    for (Case const c : {Case{"glow.glowIntensity", 15}, Case{"glow.glowThreshold", 55}, Case{"rays.blendMode", 0},
                         Case{"rays.length", 75}, Case{"rays.brightness", 125}, Case{"rays.blur", 2}, Case{"smoke.fogOpacity", 0},
                         Case{"prism.enable", 1}, Case{"grain.enable", 1}, Case{"grain.size", 6}, Case{"orbs.enable", 1},
                         Case{"orbs.intensity", 8}, Case{"orbs.scale", 6}, Case{"orbs.speed", 50}, Case{"vignette.enable", 1},
                         Case{"vignette.opacity", 50}, Case{"vignette.blur", 50}, Case{"smoke.enable", 1}, Case{"prism.amount", 100}}) {
        auto const* p = init.parameter(ID(std::string("atmosphericGlow.") + c.id));
        ASSERT_TRUE(p) << c.id;
        EXPECT_EQ(p->definition.defaultValue.toDouble(), c.value) << c.id;
    }
    for (auto const& p : init.parameters) {
        EXPECT_FALSE(p.id.hasBase("atmosphericGlow.flicker") || p.id.hasBase("atmosphericGlow.postcc")) << p.id.str();
        EXPECT_NE(p.id.str(), "atmosphericGlow.rays.position");
    }
    for (auto const& g : init.groups) EXPECT_TRUE(g.id.str() != "atmosphericGlow.flicker" && g.id.str() != "atmosphericGlow.postcc");
    EXPECT_TRUE(init.parameter(ID("atmosphericGlow.smoke.blackLevel")));
    EXPECT_EQ(init.parameter(ID("startPt"))->definition.defaultValue.toPoint().x, -0.4f);
}

TEST(DissolveAtmosphericGlow, RoutesTheGlowsRulesAndKeepsThePointGroups) {
    boost::intrusive_ptr<Operator> a(Operator::create("dissolveAtmosphericGlow")), b(Operator::create("dissolveAtmosphericGlow"));
    ASSERT_TRUE(a && b && a->uiDef());
    EXPECT_EQ(a->uiDef(), b->uiDef());  // one definition for the class
    UiDefinition const* ui = a->uiDef();
    test::RecordingUiContext ctx;
    ctx.values[ID("pointAnimation")] = Value(std::uint32_t(1));
    ui->update(ID("pointAnimation"), ctx);
    EXPECT_FALSE(ctx.enabled.at(ID("mainPt")));
    EXPECT_TRUE(ctx.enabled.at(ID("startPt")));
    // The glow's rules under "atmosphericGlow.": the smoke's configuration and the group switches.
    ctx.values[ID("atmosphericGlow.smoke.enable")] = Value(true);
    ctx.values[ID("atmosphericGlow.glow.view")] = Value(std::uint32_t(0));
    for (std::uint32_t configuration : {1u, 2u}) {
        ctx.values[ID("atmosphericGlow.smoke.configuration")] = Value(configuration);
        ui->update(ID("atmosphericGlow.smoke.blackLevel"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("atmosphericGlow.smoke.blackLevel")), configuration == 2);
        ui->update(ID("atmosphericGlow.smoke.fogColor"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("atmosphericGlow.smoke.fogColor")), configuration != 2);
    }
    for (bool on : {false, true}) {
        ctx.values[ID("atmosphericGlow.orbs.enable")] = Value(on);
        ui->update(ID("atmosphericGlow.orbs.scale"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("atmosphericGlow.orbs.scale")), on);
    }
    ctx.transcript.clear();
    ui->changed(ID("atmosphericGlow.smoke.configuration"), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update atmosphericGlow.smoke.addSmoke"), ctx.transcript.end());
    ctx.transcript.clear();
    ui->changed(ID("pointAnimation"), ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update pointAnimation"}));
    // Manual mode still enables the amount.
    ctx.values[ID("transition.mode")] = Value(std::int32_t(1));
    ui->update(ID("transition.mode"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("amount")));
}

int const conformance = [] {
    test::Conformance c{"dissolveAtmosphericGlow",
                        {{"animate50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
                         {"blend35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)}, {"style", Value(0u)}}},
                         {"smokyRays60",
                          {{"transition.mode", Value(std::int32_t(1))},
                           {"amount", Value(60.0)},
                           {"atmosphericGlow.smoke.configuration", Value(2u)},
                           {"atmosphericGlow.smoke.addSmoke", Value(20.0f)}}}},
                        {{"foreground"}, {"background"}}};
    c.resources = sprites();
    // The glow's smoke and orbs: their engines differ by up to 0.02 and 1e-3 per orb.
    c.tolerance = 0.03;
    c.tileTolerance = 1e-4;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::dissolveAtmosphericGlow_test
