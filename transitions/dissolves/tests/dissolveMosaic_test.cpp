// "dissolveMosaic": the styles against the chain run by hand on a hand-made mix ("Animate" with
// the prism's path from the depth delta, -40 giving scale 140 and 40 about 71.43; "Blend" the
// chain at the user's values, the plain dissolve where the peak is 0), the ends, the UI rules, the
// declarations and the conformance table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveMosaic_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;
using test::ParamList;

// The pictures compared premultiplied (the chain hands back straight colour, the final mix
// premultiplied).
double differs(test::Result const& got, ImagePtr const& want) {
    auto cpu = test::cpuEngine();
    EXPECT_TRUE(got.ok && got.image);
    if (!got.image) return 1e9;
    return test::maxDifference(*cpu->premultiply(got.image), *cpu->premultiply(want), kDissolveAll);
}

struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 5), bg = test::picture(kDissolveFrame, 12);
};

// The chain run by hand on the mix at ramp 0.5: blur, mosaic, prism with its path.
ImagePtr chain(Clips const& c, float blur, float size, ParamList prism) {
    auto cpu = test::cpuEngine();
    ImagePtr const plain = test::handMix(c.fg, c.bg, 0.5f, kDissolveAll);
    ImagePtr const blurred = test::runChild(
        "channelYUVMultiBlur", plain, {{"premultiply", Value(true)}, {"blur", Value(blur)}, {"scaleLuma", Value(21.0f)}}, *cpu);
    ImagePtr const tiles = test::runChild("mosaic", blurred, {{"size", Value(size)}, {"scramble", Value(100.0f)}}, *cpu);
    prism.push_back({"transform.lockCenter", Value(true)});
    return test::runChild("prismBlurTransition", tiles, prism, *cpu);
}

TEST(DissolveMosaic, AnimateDrivesTheChainByThePeak) {
    auto cpu = test::cpuEngine();
    Clips const c;
    for (float depth : {-40.0f, 40.0f}) {
        SCOPED_TRACE(depth);
        test::DissolveRun const run{"dissolveMosaic", c.fg, c.bg,
                                    {{"style", Value(std::int32_t(1))}, {"prism.animate.depthDelta", Value(depth)},
                                     {"prism.animate.angleDelta", Value(25.0f)}}};
        // Depth -40: scale 100 (1 + 0.4) = 140; 40: 100 / 1.4.
        float const scaleEnd = depth < 0 ? 140.0f : 100.0f / 1.4f;
        ImagePtr const want = chain(c, 50, 20,
                                    {{"transform.scaleStart", Value(100.0f)}, {"transform.scaleEnd", Value(scaleEnd)},
                                     {"transform.angleStart", Value(0.0f)}, {"transform.angleEnd", Value(25.0f)},
                                     {"falloff", Value(0.0f)}});
        EXPECT_LE(differs(run.manual(50, *cpu), want), 1e-4);
        // The ends: every child at its zero, the prism's path the identity: the clips.
        EXPECT_LE(differs(run.frame(0, 9, *cpu), c.fg), 2e-6);
        EXPECT_LE(differs(run.frame(8, 9, *cpu), c.bg), 2e-6);
    }
}

TEST(DissolveMosaic, BlendLaysTheChainOverThePlainDissolveByThePeak) {
    auto cpu = test::cpuEngine();
    Clips const c;
    test::DissolveRun const run{"dissolveMosaic", c.fg, c.bg, {}};
    // At the peak the chain at the user's values (the prism's own path 150 to 175).
    ImagePtr const want = chain(c, 50, 20, {{"transform.scaleStart", Value(150.0f)}, {"transform.scaleEnd", Value(175.0f)}});
    EXPECT_LE(differs(run.manual(50, *cpu), want), 1e-4);
    // Where the peak is 0: the plain dissolve, exactly.
    EXPECT_LE(differs(run.manual(0, *cpu), c.fg), 1e-6);
    EXPECT_LE(differs(run.manual(100, *cpu), c.bg), 1e-6);
    // The prism off: the chain stops at the mosaic.
    test::DissolveRun const off{"dissolveMosaic", c.fg, c.bg, {{"prism.enable", Value(false)}}};
    ImagePtr const plain = test::handMix(c.fg, c.bg, 0.5f, kDissolveAll);
    ImagePtr const tiles = test::runChild(
        "mosaic",
        test::runChild("channelYUVMultiBlur", plain,
                       {{"premultiply", Value(true)}, {"blur", Value(50.0f)}, {"scaleLuma", Value(21.0f)}}, *cpu),
        {{"size", Value(20.0f)}, {"scramble", Value(100.0f)}}, *cpu);
    EXPECT_LE(differs(off.manual(50, *cpu), tiles), 1e-4);
}

TEST(DissolveMosaic, TheStyleGreysThePrismPathOrItsDeltas) {
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveMosaic"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    ui->changed(ID("style"), ctx);
    ASSERT_FALSE(ctx.transcript.empty());
    EXPECT_EQ(ctx.transcript.front(), "update prism.*");
    ctx.values[ID("prism.enable")] = Value(true);
    for (std::int32_t style : {1, 0, 2}) {
        ctx.values[ID("style")] = Value(style);
        for (char const* id : {"prism.animate.depthDelta", "prism.transform.scaleEnd", "prism.falloff"}) ui->update(ID(id), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("prism.animate.depthDelta")), style == 1) << style;
        EXPECT_EQ(ctx.enabled.at(ID("prism.transform.scaleEnd")), style != 1) << style;
        EXPECT_TRUE(ctx.enabled.at(ID("prism.falloff"))) << style;
    }
    // The prism off greys all of its parameters but the switch.
    ctx.values[ID("prism.enable")] = Value(false);
    ctx.values[ID("style")] = Value(std::int32_t(1));
    ui->update(ID("prism.animate.depthDelta"), ctx);
    EXPECT_FALSE(ctx.enabled.at(ID("prism.animate.depthDelta")));
    ui->update(ID("prism.enable"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("prism.enable")));
}

TEST(DissolveMosaic, DeclaresItsGroups) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveMosaic"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    auto at = [&](char const* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_EQ(at("style"), 3);
    EXPECT_LT(at("channelBlur.blur"), at("mosaic.colorSmoothness"));
    EXPECT_EQ(at("mosaic.applyMix") + 1, at("prism.enable"));
    EXPECT_EQ(at("prism.animate.angleDelta") + 1 <= at("prism.transform.scaleStart"), true);
    EXPECT_EQ(at("channelBlur.premultiply"), long(ids.size()));
    EXPECT_EQ(at("prism.transform.xformScale"), long(ids.size()));
    EXPECT_EQ(init.parameter(ID("channelBlur.blur"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("prism.transform.scaleEnd"))->definition.defaultValue.toFloat(), 175.0f);
    EXPECT_EQ(init.parameter(ID("mosaic.scramble"))->definition.defaultValue.toFloat(), 100.0f);
}

int const conformance = test::addConformance(
    {"dissolveMosaic",
     {{"blend40", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)}}},
      {"animate55", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(55.0)}, {"style", Value(std::int32_t(1))},
                     {"mosaic.shiftDriftXY", Value(Point2D{100, -50})}}},
      {"hybridNoPrism", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(45.0)}, {"style", Value(std::int32_t(2))},
                         {"prism.enable", Value(false)}, {"mosaic.colorSmoothness", Value(6.0)}}}},
     {{"foreground"}, {"background"}},
     5e-4});

}  // namespace
}  // namespace fxx::dissolveMosaic_test
