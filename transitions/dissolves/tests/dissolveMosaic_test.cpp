// "dissolveMosaic": the styles against the chain run by hand on a hand-made mix ("Animate" with
// the prism's path from the depth delta, -40 giving scale 140 and 40 about 71.43; "Blend" the
// chain at the user's values, the plain dissolve where the peak is 0), the ends, the UI rules, the
// declarations, the frame kept between renders (regions against the whole frame and against
// instances that kept nothing, changes between renders, instances apart) and the conformance
// table.
#include <gtest/gtest.h>

#include <functional>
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

// ---- the frame kept between renders ----

// One instance of the dissolve in Manual mode at 45 % on its clips, rendering regions of the frame.
struct Instance {
    test::Harness h{"dissolveMosaic"};
    Engine& engine;

    Instance(Engine& engine, ImagePtr const& fg, ImagePtr const& bg, ParamList const& params) : engine(engine) {
        h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(45.0));
        for (auto const& [id, value] : params) h.param(id.c_str(), value);
        h.input("foreground", fg).input("background", bg);
    }
    ImagePtr at(Box const& region, test::Request r = test::Request::whole(kDissolveFrame)) const {
        r.roi = region;
        test::Result const got = h.eval(r, engine);
        EXPECT_TRUE(got.ok && got.image);
        return got.image;
    }
};

// The frame cut into n x n regions.
std::vector<Box> grid(int n) {
    std::vector<Box> boxes;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            boxes.emplace_back(kDissolveFrame.width * i / n, kDissolveFrame.height * j / n,
                               kDissolveFrame.width * (i + 1) / n, kDissolveFrame.height * (j + 1) / n);
    return boxes;
}

// Each region holds exactly `want`'s pixels there (and no more).
void expectRegionOf(ImagePtr const& got, ImagePtr const& want, Box const& region) {
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->dod, region);
    EXPECT_EQ(test::maxDifference(*got, *want, region), 0.0);
}

// One instance rendering a frame as 4 and then as 9 regions gives each region the whole frame's
// pixels, and the pixels of the region rendered alone by an instance that has kept nothing (every
// region making the chain itself), in each style.
TEST(DissolveMosaic, RegionsOfOneFrameAreTheWholeFramesToTheBit) {
    auto cpu = test::cpuEngine();
    Clips const c;
    for (std::int32_t style : {0, 1, 2}) {
        SCOPED_TRACE(style);
        ParamList const params{{"style", Value(style)}, {"mosaic.size", Value(50.0f)},
                               {"mosaic.shiftDriftXY", Value(Point2D{30, -20})}, {"prism.animate.angleDelta", Value(40.0f)}};
        ImagePtr const whole = Instance(*cpu, c.fg, c.bg, params).at(kDissolveAll);
        Instance const tiled(*cpu, c.fg, c.bg, params);
        for (int n : {2, 3})
            for (Box const& region : grid(n)) {
                SCOPED_TRACE(n);
                ImagePtr const got = tiled.at(region);
                expectRegionOf(got, whole, region);
                expectRegionOf(got, Instance(*cpu, c.fg, c.bg, params).at(region), region);
            }
    }
}

// Whatever the picture is made from, changed between two renders of one instance, gives the new
// picture: each change against an instance that renders the changed settings afresh.
TEST(DissolveMosaic, AChangeBetweenRendersMakesTheFrameAgain) {
    auto cpu = test::cpuEngine();
    Box const region(8, 5, 30, 21);
    struct Change {
        char const* what;
        ParamList params;
        std::function<void(Clips&)> clips;
        std::function<void(test::Request&)> request;
    };
    std::vector<Change> const changes = {
        {"style", {{"style", Value(std::int32_t(1))}}, {}, {}},
        {"progress", {{"amount", Value(55.0)}}, {}, {}},
        {"blur", {{"channelBlur.blur", Value(20.0)}}, {}, {}},
        {"mosaic size", {{"mosaic.size", Value(100.0f)}}, {}, {}},
        {"scramble seed", {{"mosaic.scrambleSeed", Value(std::int32_t(7))}}, {}, {}},
        {"prism off", {{"prism.enable", Value(false)}}, {}, {}},
        {"prism path", {{"prism.transform.scaleEnd", Value(160.0f)}}, {}, {}},
        {"outgoing pixels changed in place",
         {},
         [](Clips& c) {
             for (int y = 10; y < 20; ++y)
                 for (int x = 12; x < 30; ++x) reinterpret_cast<float*>(c.fg->pixel(x, y))[1] *= 0.5f;
         },
         {}},
        {"another incoming clip", {}, [](Clips& c) { c.bg = test::picture(kDissolveFrame, 31); }, {}},
        {"render scale", {}, {}, [](test::Request& r) { r.renderScale = Point2D{0.5f, 0.5f}; }},
        {"frame size", {}, {}, [](test::Request& r) { r.frame = Size{64, 40}; }},
    };
    // Cells a few pixels wide on this small frame (at 20 they are under a pixel: no mosaic).
    ParamList const base{{"mosaic.size", Value(50.0f)}};
    for (Change const& change : changes) {
        SCOPED_TRACE(change.what);
        Clips c;
        Instance kept(*cpu, c.fg, c.bg, base);
        ImagePtr const before = kept.at(region);
        if (change.clips) change.clips(c);
        test::Request r = test::Request::whole(kDissolveFrame);
        if (change.request) change.request(r);
        for (auto const& [id, value] : change.params) kept.h.param(id.c_str(), value);
        kept.h.input("foreground", c.fg).input("background", c.bg);
        ImagePtr const after = kept.at(region, r);
        ParamList changed = base;
        changed.insert(changed.end(), change.params.begin(), change.params.end());
        ImagePtr const want = Instance(*cpu, c.fg, c.bg, changed).at(region, r);
        expectRegionOf(after, want, region);
        ASSERT_TRUE(before);
        EXPECT_GT(test::maxDifference(*after, *before, region), 1e-3);
    }
}

// Two instances with their own clips and settings, rendering regions in turns, each give their own
// picture.
TEST(DissolveMosaic, InstancesKeepTheirOwnFrames) {
    auto cpu = test::cpuEngine();
    Clips const c;
    ImagePtr const other = test::picture(kDissolveFrame, 23);
    ParamList const a{{"style", Value(std::int32_t(0))}, {"mosaic.size", Value(50.0f)}},
        b{{"style", Value(std::int32_t(1))}, {"mosaic.size", Value(80.0f)}};
    Instance const first(*cpu, c.fg, c.bg, a), second(*cpu, other, c.fg, b);
    ImagePtr const wantFirst = Instance(*cpu, c.fg, c.bg, a).at(kDissolveAll);
    ImagePtr const wantSecond = Instance(*cpu, other, c.fg, b).at(kDissolveAll);
    ASSERT_GT(test::maxDifference(*wantFirst, *wantSecond, kDissolveAll), 1e-3);
    for (Box const& region : grid(2)) {
        expectRegionOf(first.at(region), wantFirst, region);
        expectRegionOf(second.at(region), wantSecond, region);
    }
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
