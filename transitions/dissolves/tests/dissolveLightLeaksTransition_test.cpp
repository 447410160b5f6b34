// "dissolveLightLeaksTransition": frames against "lightLeaks" run by hand on a hand-made mix (the
// opacity times the independently computed peak), the ends of an Auto transition, the
// declarations, the generators' rules (enable greys the group, shape "None" its shape parameters),
// the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveLightLeaksTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

TEST(DissolveLightLeaks, FramesAreTheLeaksOverTheMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    for (auto [percent, opacity] : {std::pair{50.0, 100.0f}, std::pair{35.0, 100.0f}, std::pair{58.0, 60.0f}}) {
        SCOPED_TRACE(percent);
        double const k = percent / 100;
        float const peak = float(test::peakAt(80, 80, 50, k));
        test::DissolveRun const run{"dissolveLightLeaksTransition", fg, bg, {{"lightLeaks.opacity", Value(opacity)}}};
        test::Result const got = run.manual(percent, *cpu);
        ImagePtr const mixed = test::handMix(fg, bg, float(test::rampAt(16, k)), kDissolveAll);
        ImagePtr const want = test::runChild("lightLeaks", mixed, {{"opacity", Value(opacity * peak)}}, *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 1e-4);
        EXPECT_GT(test::maxDifference(*got.image, *mixed, kDissolveAll), 0.01);
    }
    test::DissolveRun const run{"dissolveLightLeaksTransition", fg, bg, {}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    // The leaks hand their picture on straight.
    EXPECT_LE(test::maxDifference(*cpu->premultiply(first.image), *fg, kDissolveAll), 1e-6);
    EXPECT_LE(test::maxDifference(*cpu->premultiply(last.image), *bg, kDissolveAll), 1e-6);
}

TEST(DissolveLightLeaks, DeclaresTheLeaksAtFullOpacity) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveLightLeaksTransition"));
    ASSERT_TRUE(op && op->init(init));
    EXPECT_EQ(init.parameter(ID("lightLeaks.opacity"))->definition.defaultValue.toFloat(), 100.0f);
    EXPECT_TRUE(init.parameter(ID("lightLeaks.generator.1.enable")) && init.parameter(ID("lightLeaks.generator.4.shape")));
    EXPECT_EQ(init.parameter(ID("tuning.ease_in"))->definition.defaultValue.toFloat(), 80.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 16.0f);
}

TEST(DissolveLightLeaks, EachGeneratorsSwitchAndShapeGreyItsParameters) {
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveLightLeaksTransition"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    ui->changed(ID("lightLeaks.generator.2.enable"), ctx);
    EXPECT_EQ(ctx.transcript.back(), "update lightLeaks.generator.2.*");
    ctx.transcript.clear();
    ui->changed(ID("lightLeaks.generator.3.shape"), ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update lightLeaks.generator.3.viewShape", "update lightLeaks.generator.3.shapeWidth",
                                                        "update lightLeaks.generator.3.shapeHeight", "update lightLeaks.generator.3.fade"}));
    struct Case {
        bool enable;
        std::uint32_t shape;
        bool other, shaped;  // a parameter of the generator, a shape parameter
    };
    for (Case c : {Case{false, 1, false, false}, Case{true, 0, true, false}, Case{true, 2, true, true}}) {
        ctx.values[ID("lightLeaks.generator.3.enable")] = Value(c.enable);
        ctx.values[ID("lightLeaks.generator.3.shape")] = Value(c.shape);
        ui->update(ID("lightLeaks.generator.3.enable"), ctx);
        EXPECT_TRUE(ctx.enabled.at(ID("lightLeaks.generator.3.enable")));
        ui->update(ID("lightLeaks.generator.3.shape"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("lightLeaks.generator.3.shape")), c.other);
        ui->update(ID("lightLeaks.generator.3.shapeWidth"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("lightLeaks.generator.3.shapeWidth")), c.shaped);
    }
    ctx.values[ID("transition.mode")] = Value(std::int32_t(1));
    ui->update(ID("transition.mode"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("amount")));
}

int const conformance = test::addConformance(
    {"dissolveLightLeaksTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"manual40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}, {"lightLeaks.opacity", Value(70.0f)}}}},
     {{"foreground"}, {"background"}},
     2e-4,
     2e-4});  // the leaks' pyramid blurs reach beyond a tile (their own table: 2e-4)

}  // namespace
}  // namespace fxx::dissolveLightLeaksTransition_test
