// "dissolveSmokeAndFog": frames against "smoke" run by hand on a hand-made mix (six magnitudes
// times the independently computed peak, the blend one item on, the seed), then with the prism on
// "prismBlur" on the premultiplied smoke at amount x peak, straightened; the ends (zeros below the
// smoke's minimums: the clips, every number finite); a stored blend outside the menu; the
// declarations; the prism group's rule; the conformance table with the shipped sprites.
#include <gtest/gtest.h>

#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveSmokeAndFog_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Returns an address inside what shipped() refers to. The runs and the conformance table keep this
// pointer, and the table asks for it before main, so the object must already be usable then and
// outlive them.
ResourceManager const* sprites() { return &test::smoke::shipped().manager; }

// The request for running the smoke child by hand. It carries the same sprites as the transition's
// run; with different ones the two frames could not be compared.
test::Request withSprites() {
    test::Request r = test::Request::whole(kDissolveFrame);
    r.resources = sprites();
    return r;
}

// The user's smoke values (the dissolve's defaults unless set) times k, as the child takes them.
test::ParamList smokeValues(double k, std::uint32_t blend, std::int32_t seed) {
    return {{"brightness", Value(float(60 * k))}, {"scale", Value(float(60 * k))},     {"density", Value(float(50 * k))},
            {"fogOpacity", Value(float(25 * k))}, {"fogScale", Value(float(25 * k))},  {"fogLevel", Value(float(20 * k))},
            {"contrast", Value(0.0)},             {"fogColor", Value(Pixel{0.75f, 0.75f, 0.75f, 1})},
            {"blendMode", Value(blend)},          {"seed", Value(seed)}};
}

// Rebuilds the frame in the transition's order: mix, smoke, then the prism if it is on. The prism
// has to come last because it also spreads the smoke.
TEST(DissolveSmokeAndFog, FramesAreTheSmokeOverTheMixThenThePrism) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    struct Case {
        double percent;
        bool prism;
        std::uint32_t blend;  // the dissolve's item
        std::int32_t seed;
    };
    // Covers the first three blend items, zero and other seeds, and both states of the prism,
    // which is tried at the half and after it.
    for (Case c : {Case{50, false, 2, 0}, Case{35, false, 0, 7}, Case{60, true, 2, 3}, Case{50, true, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.prism << " " << c.blend);
        double const k = c.percent / 100;
        // The 25 shapes the peak and the 20 below shapes the ramp; 20 is the default of
        // tuning.dissolve_duration.
        double const peak = test::peakAt(0, 0, 25, k);
        test::DissolveRun const run{"dissolveSmokeAndFog", fg, bg,
                                    {{"prism.enable", Value(c.prism)}, {"smoke.blendMode", Value(c.blend)}, {"smoke.seed", Value(c.seed)}},
                                    sprites()};
        test::Result const got = run.manual(c.percent, *cpu);
        ImagePtr const mixed = test::handMix(fg, bg, float(test::rampAt(20, k)), kDissolveAll);
        // The child's blend menu is one item ahead of the dissolve's: item 0 here is 1 there, and
        // the default 2 is 3. Passing the number unshifted would pick the neighbouring blend.
        ImagePtr want = test::runChild("smoke", mixed, smokeValues(peak, c.blend + 1, c.seed), *cpu, withSprites());
        // The prism works on premultiplied colour, so the smoke is premultiplied for it and
        // straightened afterwards. That leaves the expected image straight with or without the
        // prism, and one comparison serves both. The 50 is the default of prism.amount, fed to the
        // child as xformScale; at a peak of 0.5 it is 25.
        if (c.prism)
            want = cpu->straighten(test::runChild("prismBlur", cpu->premultiply(want),
                                                  {{"transform.xformScale", Value(float(50 * peak))}}, *cpu));
        ASSERT_TRUE(got.ok && got.image && want);
        // Both sides are premultiplied first, so the colour of fully transparent pixels, which has
        // no visible meaning, can't cause a difference.
        EXPECT_LE(test::maxDifference(*cpu->premultiply(got.image), *cpu->premultiply(want), kDissolveAll), 1e-4);
        EXPECT_GT(test::maxDifference(*cpu->premultiply(got.image), *mixed, kDissolveAll), 0.02);
    }
}

TEST(DissolveSmokeAndFog, TheEndsAreTheClipsWithNothingBelowTheMinimums) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    // Both states matter: with the prism on, its child too must leave the clip unchanged at an
    // amount of zero.
    for (bool prism : {true, false}) {
        test::DissolveRun const run{"dissolveSmokeAndFog", fg, bg, {{"prism.enable", Value(prism)}}, sprites()};
        test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
        ASSERT_TRUE(first.image && last.image);
        // Checked apart from the difference because comparisons with NaN are false, so a search
        // for the largest difference can pass over one.
        EXPECT_TRUE(test::allFinite(*first.image, kDissolveAll) && test::allFinite(*last.image, kDissolveAll));
        EXPECT_LE(test::maxDifference(*cpu->premultiply(first.image), *fg, kDissolveAll), 1e-6) << prism;
        EXPECT_LE(test::maxDifference(*cpu->premultiply(last.image), *bg, kDissolveAll), 1e-6) << prism;
    }
    EXPECT_FALSE(test::DissolveRun({"dissolveSmokeAndFog", nullptr, bg, {}, sprites()}).manual(50, *cpu).image);
}

// Renders the same frame with different stored blends and compares the results with each other, so
// no hand-made reference is needed. The prism is off to keep the smoke's blend the last step.
TEST(DissolveSmokeAndFog, AStoredBlendOutsideTheMenuIsScreen) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    auto render = [&](Value blend) {
        return test::DissolveRun{"dissolveSmokeAndFog", fg, bg, {{"prism.enable", Value(false)}, {"smoke.blendMode", blend}}, sprites()}
            .manual(45, *cpu);
    };
    test::Result const screen = render(Value(std::uint32_t(2)));
    ASSERT_TRUE(screen.image);
    // One value beyond the menu and one negative, stored as unsigned and signed. The difference
    // must be exactly 0, not merely small, since the fallback should lead to the very same blend.
    for (Value odd : {Value(std::uint32_t(7)), Value(std::int32_t(-1))}) {
        test::Result const got = render(odd);
        ASSERT_TRUE(got.ok && got.image);
        EXPECT_EQ(test::maxDifference(*got.image, *screen.image, kDissolveAll), 0.0);
    }
    // The control: item 0 has to look different, or the equalities above would also hold if the
    // blend were ignored.
    test::Result const normal = render(Value(std::uint32_t(0)));
    ASSERT_TRUE(normal.image);
    EXPECT_GT(test::maxDifference(*normal.image, *screen.image, kDissolveAll), 1e-3);
}

TEST(DissolveSmokeAndFog, DeclaresTheSmokeThenItsBlendAndSeedThenThePrism) {
    test::RecordingInitContext init;
    // Set before init, as nothing given to the context afterwards can affect what init declares.
    init.resourcesPtr = sprites();
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveSmokeAndFog"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    // Gives the index of an id, or the size of the list if it is absent. In the checks that add 1,
    // an absent left id gives size + 1, which no lookup can return, so the check fails instead of
    // passing by chance.
    auto at = [&](char const* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at("smoke.fogSpeed"), at("smoke.blendMode"));
    EXPECT_EQ(at("smoke.blendMode") + 1, at("smoke.seed"));
    EXPECT_EQ(at("smoke.seed") + 1, at("prism.enable"));
    EXPECT_EQ(at("prism.amount") + 1, at("prism.prism.weight"));
    // Two child parameters are kept from the user. The prism's scale is driven by prism.amount
    // times the peak, so offering it as well would give one value two sources.
    EXPECT_FALSE(init.parameter(ID("smoke.useSourceAlpha")));
    EXPECT_FALSE(init.parameter(ID("prism.transform.xformScale")));
    // The defaults from here on are the numbers that smokeValues and the frame test multiply by
    // the peak; change them together.
    EXPECT_EQ(init.parameter(ID("smoke.brightness"))->definition.defaultValue.toDouble(), 60.0);
    EXPECT_EQ(init.parameter(ID("smoke.scale"))->definition.defaultValue.toFloat(), 60.0f);
    EXPECT_EQ(init.parameter(ID("smoke.fogOpacity"))->definition.defaultValue.toFloat(), 25.0f);
    EXPECT_EQ(init.parameter(ID("smoke.fogColor"))->definition.defaultValue.toPixel().r, 0.75f);
    EXPECT_EQ(init.parameter(ID("smoke.blendMode"))->definition.defaultValue.toInt(), 2);
    EXPECT_TRUE(init.parameter(ID("prism.enable"))->definition.defaultValue.toBool());
    EXPECT_EQ(init.parameter(ID("prism.amount"))->definition.defaultValue.toDouble(), 50.0);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 20.0f);
}

TEST(DissolveSmokeAndFog, TheEnableSwitchGreysThePrismGroup) {
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveSmokeAndFog"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    // Off comes first, then on: the second pass finds the disabled states left by the first, so
    // update must actively enable the parameters again.
    for (bool on : {false, true}) {
        ctx.values[ID("prism.enable")] = Value(on);
        for (char const* id : {"prism.amount", "prism.prism.weight", "prism.prism.color2"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled.at(ID(id)), on) << id;
        }
    }
    // Changing the switch has to ask for a refresh of the whole group by wildcard, or the grey
    // state would lag behind the switch. The emptiness check comes first because back() on an
    // empty container is undefined.
    ui->changed(ID("prism.enable"), ctx);
    ASSERT_FALSE(ctx.transcript.empty());
    EXPECT_EQ(ctx.transcript.back(), "update prism.*");
}

// A function and not a braced list in the call, because the sprites are assigned after the table
// is built. One entry runs with the prism at its default, which is on, the other without it.
test::Conformance smokeTable() {
    test::Conformance c{"dissolveSmokeAndFog",
                        {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
                         {"noPrism40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)},
                                        {"prism.enable", Value(false)}}}},
                        {{"foreground"}, {"background"}},
                        2e-2};  // the engines sample the sprites by different rules, 0.012 apart (the smoke's tests)
    c.resources = sprites();
    return c;
}

// Calls smokeTable, and through it sprites(), during static initialisation.
int const conformance = test::addConformance(smokeTable());

}  // namespace
}  // namespace fxx::dissolveSmokeAndFog_test
