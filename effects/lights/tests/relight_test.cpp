// "relight": the declaration (the glow's blend and brightness and the spot's parameters forwarded
// with their new defaults, the transform under "shape.dve."); the gel preset ("None" keeps the
// colour) and the enabling rules; the spot on its square canvas placed by the transform, with the
// portrait scale, and the glow through it, against the children run by hand; no input; the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "imaging/Gels.h"
#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::relight_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};

TEST(Relight, DeclaresItsChildrensParameters) {
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("relight"));
    ASSERT_TRUE(op && op->init(ctx));
    ASSERT_EQ(ctx.inputs.size(), 1u);
    ASSERT_EQ(ctx.outputs.size(), 3u);
    EXPECT_EQ(ctx.outputs[2].id.str(), "light");
    std::vector<std::string> first;
    for (std::size_t i = 0; i < 3; ++i) first.push_back(ctx.parameters.at(i).id.str());
    EXPECT_EQ(first, (std::vector<std::string>{"light.blendMode", "light.brightness", "light.displacement"}));
    EXPECT_EQ(ctx.parameter(ID("light.blendMode"))->definition.defaultValue.toInt(), 0);
    EXPECT_EQ(ctx.parameter(ID("light.brightness"))->definition.sliderMax.toDouble(), 800.0);
    for (char const* id : {"shape.radius", "shape.falloffRadius", "shape.falloff"})
        EXPECT_EQ(ctx.parameter(ID(id))->definition.defaultValue.toDouble(), 50.0) << id;
    EXPECT_FALSE(ctx.parameter(ID("shape.position")));
    EXPECT_TRUE(ctx.parameter(ID("shape.invert")));
    EXPECT_EQ(ctx.parameter(ID("shape.dve.scale"))->groups, (std::vector<ID>{ID("shape"), ID("dve")}));
    EXPECT_EQ(ctx.parameter(ID("light.preset"))->definition.items.size(), kLightGels.gels.size() + 1);
    EXPECT_EQ(ctx.openGroups(), 0u);
}

// Item k >= 1 sets gel k - 1; "None", items past the gels and unknown text keep the colour.
TEST(Relight, ThePresetSetsAGelsColourAndNoneKeepsIt) {
    boost::intrusive_ptr<Operator> op(Operator::create("relight"));
    ASSERT_TRUE(op && op->uiDef());
    Pixel const mine{0.3f, 0.2f, 0.1f, 0.5f};
    auto chosen = [&](Value const& preset) {
        test::RecordingUiContext ctx;
        ctx.values[ID("light.preset")] = preset;
        ctx.values[ID("light.color")] = Value(mine);
        op->uiDef()->changed(ID("light.preset"), ctx);
        return ctx.values[ID("light.color")].toPixel();
    };
    for (std::int32_t k = 1; k <= 193; ++k) ASSERT_EQ(chosen(Value(k)), kLightGels.gels[std::size_t(k - 1)].color) << k;
    EXPECT_EQ(chosen(Value(std::int32_t(0))), mine);
    EXPECT_EQ(chosen(Value(std::int32_t(194))), mine);
    EXPECT_EQ(chosen(Value(String("no such gel"))), mine);
}

TEST(Relight, EnablesTheOpacityAndMatteWhileBlending) {
    boost::intrusive_ptr<Operator> op(Operator::create("relight"));
    UiDefinition const* ui = op->uiDef();
    std::vector<char const*> const byBlend{"shape.opacity", "matte.extractOn", "matte.position", "matte.range", "matte.blur"};
    for (std::int32_t blend : {0, 1, 7}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("shape.blend")] = Value(blend);
        for (char const* id : byBlend) ui->update(ID(id), ctx);
        for (char const* id : byBlend) EXPECT_EQ(ctx.enabled.at(ID(id)), blend != 0) << id << " " << blend;
        ui->update(ID("shape.radius"), ctx);
        EXPECT_EQ(ctx.enabled.count(ID("shape.radius")), 0u);
        ui->changed(ID("shape.blend"), ctx);
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update matte.blur"), ctx.transcript.end());
    }
}

// The spot by hand: "spotGrad" on an m x m canvas (m the frame's shorter side) at the effect's
// defaults, placed by "textureDve" at the scale given.
ImagePtr spotByHand(ImagePtr const& source, Size frame, Point2D scale, bool invert) {
    auto const cpu = test::cpuEngine();
    int const m = std::min(frame.width, frame.height);
    Harness spot("spotGrad");
    spot.param("radius", Value(50.0f)).param("falloffRadius", Value(50.0f)).param("falloff", Value(50.0f)).param("invert", Value(invert));
    ImagePtr const canvas = spot.eval(Request::whole(Size{m, m}), *cpu).image;
    Harness dve("textureDve");
    dve.input("input", canvas).input("displaceSource", source).param("scale", Value(scale)).param("displacement", Value(0.0));
    return dve.eval(Request::whole(frame), *cpu).image;
}

// "light" is the spot placed in the frame: at the given scale on landscape frames, times W / H
// on portrait ones; "output" is the glow through it.
TEST(Relight, PlacesTheSpotAndLightsThroughIt) {
    auto const cpu = test::cpuEngine();
    for (auto [frame, given, expected, invert] :
         {std::tuple{kFrame, Point2D{100, 100}, Point2D{100, 100}, false}, std::tuple{Size{48, 96}, Point2D{80, 120}, Point2D{40, 60}, false},
          std::tuple{kFrame, Point2D{150, 90}, Point2D{150, 90}, true}}) {
        SCOPED_TRACE(frame.width);
        ImagePtr const source = test::picture(frame, 21);
        Harness relight("relight");
        relight.input("input", source).param("shape.dve.scale", Value(given)).param("shape.invert", Value(invert));
        Box const all(0, 0, frame.width, frame.height);
        test::Result const light = relight.eval(Request::whole(frame), *cpu, "light");
        ImagePtr const placed = spotByHand(source, frame, expected, invert);
        ASSERT_TRUE(light.image && placed);
        EXPECT_LT(test::maxDifference(*light.image, *placed, all), 1e-6);

        test::Result const out = relight.eval(Request::whole(frame), *cpu);
        Harness glow("glow");
        glow.input("input", source).input("matte", placed).param("blendMode", Value(std::int32_t(0))).param("brightness", Value(75.0));
        glow.param("blur", Value(Point2D{20, 20})).param("color", Value(Pixel{1, 1, 1, 1})).param("channelMask", Value(std::int32_t(15)));
        ImagePtr const lit = glow.eval(Request::whole(frame), *cpu).image;
        ASSERT_TRUE(out.image && lit);
        // The glow reads the spot beyond the frame, where the transform places more of the canvas.
        EXPECT_LT(test::maxDifference(*out.image, *lit, Box(4, 4, frame.width - 4, frame.height - 4)), 1e-6);
        EXPECT_GT(test::maxDifference(*out.image, *source, all), 0.05);
    }
    Harness none("relight");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

// One instance lit again and again, its placement, inversion and frame changed between renders and
// changed back: each render is the glow through its own settings' spot (the instance keeps the
// placed spot from render to render and must place it again when one of them changes).
TEST(Relight, EachRenderOfOneInstanceLightsThroughItsOwnSpot) {
    auto const cpu = test::cpuEngine();
    Harness relight("relight");
    for (auto [frame, given, expected, invert] :
         {std::tuple{kFrame, Point2D{100, 100}, Point2D{100, 100}, false}, std::tuple{kFrame, Point2D{100, 100}, Point2D{100, 100}, false},
          std::tuple{kFrame, Point2D{150, 90}, Point2D{150, 90}, false}, std::tuple{kFrame, Point2D{150, 90}, Point2D{150, 90}, true},
          std::tuple{Size{48, 96}, Point2D{80, 120}, Point2D{40, 60}, true}, std::tuple{kFrame, Point2D{100, 100}, Point2D{100, 100}, false}}) {
        SCOPED_TRACE(::testing::Message() << frame.width << "x" << frame.height << " scale " << given.x << "," << given.y << " invert "
                                          << invert);
        ImagePtr const source = test::picture(frame, 22);
        relight.input("input", source).param("shape.dve.scale", Value(given)).param("shape.invert", Value(invert));
        test::Result const out = relight.eval(Request::whole(frame), *cpu);
        Harness glow("glow");
        glow.input("input", source).input("matte", spotByHand(source, frame, expected, invert));
        glow.param("blendMode", Value(std::int32_t(0))).param("brightness", Value(75.0));
        glow.param("blur", Value(Point2D{20, 20})).param("color", Value(Pixel{1, 1, 1, 1})).param("channelMask", Value(std::int32_t(15)));
        ImagePtr const lit = glow.eval(Request::whole(frame), *cpu).image;
        ASSERT_TRUE(out.image && lit);
        EXPECT_LT(test::maxDifference(*out.image, *lit, Box(4, 4, frame.width - 4, frame.height - 4)), 1e-6);
    }
}

int const conformance = test::addConformance(
    {"relight",
     {{"defaults", {}},
      {"screenMatte", {{"light.blendMode", Value(std::int32_t(1))}, {"light.brightness", Value(300.0)}, {"shape.blend", Value(std::int32_t(3))},
                       {"matte.blur", Value(12.0)}, {"light.displacement", Value(30.0)}, {"shape.invert", Value(true)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::relight_test
