// "vyxDiffusion" and "depthOfField" on the CPU engine, against their children run by hand: the
// texture always stretched (the user's "Fit Inside" changes nothing), a missing texture file giving
// a (0, 0, 0, 1) texture and an unmasked glow, "Multiply" handing the matte blend mode 2, the matte
// group enabled exactly while the texture is blended, the texture placed again only when its
// placing changes; the depth of field's three sources (the
// luminance band blurred and inverted, the gradient as generated, the depth layer's clamped
// luminance), "blur" 0 leaving the picture, the Input source without a layer giving the input and an
// opaque black depth, the enabled parameters per source and the gradient's handles for the gradient
// alone; the conformance tables (tiles, margins, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "effects/diffusion_lens/depthOfField.h"
#include "image/ResourceManager.h"
#include "ops/geometry/tests/Reference.h"
#include "core/ResourceProvider.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/TypedValues.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::texturedAndDepth_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};
Box const kBox(0, 0, 96, 64);
char const kBurlap[] = "$(IMAGES)/Gobos/Textures/Burlap.png";

struct Resources {
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};

Resources& resources() {
    static Resources r;
    return r;
}

Request whole() {
    Request r = Request::whole(kFrame);
    r.resources = &resources().manager;
    return r;
}

ImagePtr run(Harness const& h, char const* output = "output") {
    auto cpu = test::cpuEngine();
    test::Result const res = h.eval(whole(), *cpu, output);
    EXPECT_TRUE(res.ok && res.image) << output;
    return res.image;
}

void expectSame(ImagePtr const& got, ImagePtr const& want, double tolerance = 1e-6, int line = __builtin_LINE()) {
    ASSERT_TRUE(got && want) << line;
    EXPECT_LE(test::maxDifference(*got, *want, kBox), tolerance) << line;
}

// The texture placed by hand: the file at the frame's size, stretched ("fit" 1), turned and scaled.
ImagePtr placed(double rotate) {
    ImagePtr const file = resources().manager.loadImage(resources().manager.buildPath(String(kBurlap)), kFrame, Image::kChannelMask_A);
    EXPECT_TRUE(file);
    Harness dve("textureDve");
    dve.param("fit", Value(std::int32_t(1))).param("rotate", Value(rotate)).param("scale", Value(Point2D{150, 150})).input("input", file);
    return run(dve);
}

Harness diffusion(ImagePtr const& input, double rotate = 20) {
    Harness h("vyxDiffusion");
    h.param("texture.dve.rotate", Value(rotate)).param("texture.dve.scale", Value(Point2D{150, 150}));
    h.param("diffusion.brightness", Value(180.0)).param("cc.saturation", Value(20.0));
    if (input) h.input("input", input);
    return h;
}

ImagePtr glowAndCorrect(ImagePtr const& source, ImagePtr const& matte) {
    Harness glow("glow");
    glow.param("brightness", Value(180.0)).input("input", source).input("matte", matte);
    Harness cc("colorCorrect");
    cc.param("saturation", Value(20.0)).input("input", run(glow));
    return run(cc);
}

TEST(VyxDiffusion, GlowsThroughTheStretchedTexture) {
    ImagePtr const input = test::picture(kFrame, 31);
    ImagePtr const texture = placed(20);
    Harness h = diffusion(input);
    expectSame(run(h, "texture"), texture);
    expectSame(run(h, "matte"), texture);
    expectSame(run(h), glowAndCorrect(input, texture));
    h.param("texture.dve.fit", Value(std::int32_t(2)));  // "Fit Inside": stretched all the same
    expectSame(run(h, "texture"), texture);
    test::Result const none = diffusion(nullptr).eval(whole(), *test::cpuEngine());
    EXPECT_FALSE(none.ok || none.image);
}

// Frame after frame on one engine the texture is placed again exactly when something it is placed
// by changes (its transform, the region), and each picture equals its children run by hand.
TEST(VyxDiffusion, PlacesItsTextureAgainOnlyWhenItsPlacingChanges) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 34);
    test::ChildSpy dve("textureDve", {"rotate"});
    Harness h = diffusion(input);
    auto const render = [&](Request const& r) {
        test::Result const res = h.eval(r, *cpu);
        EXPECT_TRUE(res.ok && res.image);
        return res.image;
    };
    ImagePtr const first = render(whole());
    EXPECT_EQ(dve.calls().size(), 1u);
    expectSame(render(whole()), first, 0.0);
    EXPECT_EQ(dve.calls().size(), 1u);
    h.param("texture.dve.rotate", Value(35.0));
    ImagePtr const turned = render(whole());
    ASSERT_EQ(dve.calls().size(), 2u);
    EXPECT_EQ(dve.calls()[1].at("rotate").toDouble(), 35.0);
    // The expected pictures are made after the spied renders: their own placing is spied too.
    h.param("texture.dve.rotate", Value(20.0));
    Request tile = Request::tile(kFrame, Box(10, 8, 70, 50));
    tile.resources = &resources().manager;
    ImagePtr const part = render(tile);
    EXPECT_EQ(dve.calls().size(), 3u);
    expectSame(render(whole()), first, 0.0);
    EXPECT_EQ(dve.calls().size(), 4u);
    expectSame(first, glowAndCorrect(input, placed(20)));
    expectSame(turned, glowAndCorrect(input, placed(35)));
    ASSERT_TRUE(part);
    EXPECT_LE(test::maxDifference(*part, *first, Box(10, 8, 70, 50)), 1e-4);
}

TEST(VyxDiffusion, AMissingTextureIsAnOpaqueBlackFrameAndAnUnmaskedGlow) {
    test::TempDir dir;
    ImagePtr const input = test::picture(kFrame, 32);
    Harness h = diffusion(input);
    h.param("texture.path", Value(String((dir.path() + "/missing.png").c_str())));
    ImagePtr const t = run(h, "texture");
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(test::geo::at(*t, 5, 7, c), c == 3 ? 1.0 : 0.0);
        EXPECT_EQ(test::geo::at(*t, 90, 60, c), c == 3 ? 1.0 : 0.0);
    }
    ImagePtr const opaque = test::geo::make(kFrame, kBox, Image::kChannelMask_RGBA, [](int, int, int c) { return c == 3 ? 1.0f : 0.0f; },
                                            Image::ALPHA_STRAIGHT);
    expectSame(run(h), glowAndCorrect(input, opaque));
}

TEST(VyxDiffusion, TheBlendedMatteAndItsEnabledGroup) {
    ImagePtr const input = test::picture(kFrame, 33);
    test::ChildSpy blend("matteBlend", {"mode"});
    Harness h = diffusion(input);
    h.param("texture.blend", Value(std::int32_t(3))).param("matte.range", Value(60.0));  // "Multiply"
    ImagePtr const matte = run(h, "matte");
    ASSERT_EQ(blend.calls().size(), 1u);
    EXPECT_EQ(blend.calls()[0].at("mode").toInt(), 2);
    Harness selection("selection");
    selection.param("range", Value(60.0)).input("input", input);
    Harness byHand("matteBlend");
    byHand.param("mode", Value(std::int32_t(2))).input("foreground", placed(20)).input("background", run(selection));
    expectSame(matte, run(byHand));

    boost::intrusive_ptr<Operator> const op(Operator::create("vyxDiffusion"));
    ASSERT_TRUE(op && op->uiDef());
    test::RecordingUiContext ui;
    ui.values[ID("texture.blend")] = Value(std::int32_t(0));
    op->uiDef()->changed(ID("texture.blend"), ui);
    EXPECT_NE(std::find(ui.transcript.begin(), ui.transcript.end(), "update matte.*"), ui.transcript.end());
    op->uiDef()->update(ID("matte.range"), ui);
    EXPECT_FALSE(ui.enabled.at(ID("matte.range")));
    ui.values[ID("texture.blend")] = Value(std::int32_t(3));
    op->uiDef()->update(ID("matte.range"), ui);
    EXPECT_TRUE(ui.enabled.at(ID("matte.range")));
}

// ---- depth of field ----

Harness dof(ImagePtr const& input, int source, ImagePtr const& depth = nullptr) {
    Harness h("depthOfField");
    h.param("depthSource", Value(std::int32_t(source))).param("blur", Value(Point2D{60, 60}));
    h.param("matte.pos", Value(70.0)).param("matte.range", Value(50.0)).param("matte.blur", Value(25.0)).param("matte.invert", Value(true));
    h.param("grad.type", Value(std::int32_t(2))).param("grad.size", Value(60.0));
    if (input) h.input("input", input);
    if (depth) h.input("depth", depth);
    return h;
}

ImagePtr blurredBy(ImagePtr const& picture, ImagePtr const& matte, Point2D size) {
    Harness blur("blur");
    blur.param("size", Value(size)).input("input", picture);
    if (matte) blur.input("matte", matte);
    return run(blur);
}

ImagePtr inverted(ImagePtr const& matte) {
    Harness invert("invert");
    invert.input("input", matte);
    return run(invert);
}

TEST(DepthOfField, EachSourceEqualsItsChildrenRunByHand) {
    ImagePtr const input = test::picture(kFrame, 41);
    ImagePtr const layer = test::picture(kFrame, 42);
    // Matte: the luminance band, blurred and inverted.
    Harness extract("extract");
    extract.param("position", Value(70.0)).param("range", Value(50.0)).input("input", input);
    ImagePtr const band = inverted(blurredBy(run(extract), nullptr, {25, 25}));
    expectSame(run(dof(input, 0), "depth"), band);
    expectSame(run(dof(input, 0)), blurredBy(input, band, {60, 60}));
    // Grad: the gradient as generated, never blurred or inverted.
    Harness gradient("gradient");
    gradient.param("type", Value(std::int32_t(2))).param("size", Value(60.0));
    ImagePtr const grad = run(gradient);
    expectSame(run(dof(input, 1), "depth"), grad);
    expectSame(run(dof(input, 1)), blurredBy(input, grad, {60, 60}));
    // Input: the layer's luminance clamped, blurred and inverted.
    Harness linear("extract");
    linear.param("linear", Value(true)).input("input", layer);
    ImagePtr const depth = inverted(blurredBy(run(linear), nullptr, {25, 25}));
    expectSame(run(dof(input, 2, layer), "depth"), depth);
    expectSame(run(dof(input, 2, layer)), blurredBy(input, depth, {60, 60}));
}

// At its defaults the effect does no work of its own over the whole frame: each source gives the
// bits of its children run by hand over that frame (the band at 100 / 80, the matte blur 10, the
// depth blur 20), so the depth matte is made over the frame alone and nothing is copied between them.
TEST(DepthOfField, AtItsDefaultsEachSourceIsItsChildrenToTheBit) {
    ImagePtr const input = test::picture(kFrame, 44);
    ImagePtr const layer = test::picture(kFrame, 45);
    auto source = [&](int s) {
        Harness h("depthOfField");
        h.param("depthSource", Value(std::int32_t(s))).input("input", input);
        if (s == 2) h.input("depth", layer);
        return h;
    };
    Harness band("extract");
    band.param("position", Value(100.0)).param("range", Value(80.0)).input("input", input);
    Harness linear("extract");
    linear.param("linear", Value(true)).input("input", layer);
    ImagePtr const mattes[3] = {blurredBy(run(band), nullptr, {10, 10}), run(Harness("gradient")),
                                blurredBy(run(linear), nullptr, {10, 10})};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        expectSame(run(source(s), "depth"), mattes[s], 0.0);
        expectSame(run(source(s)), blurredBy(input, mattes[s], {20, 20}), 0.0);
    }
}

TEST(DepthOfField, NoBlurAndNoLayerLeaveThePicture) {
    ImagePtr const input = test::picture(kFrame, 43);
    for (int source : {0, 1, 2}) {
        Harness h = dof(input, source);
        h.param("blur", Value(Point2D{0, 0}));
        expectSame(run(h), input, 0.0);
    }
    // Input without a layer: the input itself, and an opaque black depth over it.
    expectSame(run(dof(input, 2)), input, 0.0);
    ImagePtr const black = run(dof(input, 2), "depth");
    for (int c = 0; c < 4; ++c) EXPECT_EQ(test::geo::at(*black, 30, 30, c), c == 3 ? 1.0 : 0.0);
    // No input: nothing, but for the gradient's depth.
    auto cpu = test::cpuEngine();
    EXPECT_FALSE(dof(nullptr, 0).eval(whole(), *cpu).ok);
    EXPECT_TRUE(dof(nullptr, 1).eval(whole(), *cpu, "depth").ok);
}

TEST(DepthOfField, EachSourceEnablesItsOwnParameters) {
    boost::intrusive_ptr<Operator> const op(Operator::create("depthOfField"));
    ASSERT_TRUE(op && op->uiDef());
    using V = test::TypedValues<ops::DepthOfField>;
    using P = V::Params;
    using Source = ops::DepthOfField::Source;
    // The depth layer's row is a port's and "grad.size" the gradient child's: neither is a field.
    ID const ids[] = {ID("depthInput"), ID("grad.size"), V::id(&P::pos), V::id(&P::range), V::id(&P::matteBlur), V::id(&P::invert)};
    bool const want[3][6] = {{false, false, true, true, true, true}, {false, true, false, false, false, false},
                             {true, false, false, false, true, true}};
    for (int s = 0; s < 3; ++s) {
        test::RecordingUiContext ui;
        ui.values = V::of({.source = Source(s)});
        for (int i = 0; i < 6; ++i) {
            op->uiDef()->update(ids[i], ui);
            EXPECT_EQ(ui.enabled.at(ids[i]), want[s][i]) << s << " " << ids[i].c_str();
        }
        EXPECT_TRUE(ui.visible.empty());  // nothing hidden
        // The gradient's handles only for the gradient.
        std::unique_ptr<Overlay> const overlay(op->uiDef()->overlay());
        auto const* proxy = dynamic_cast<ScopedOverlayProxy const*>(overlay.get());
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->prefix(), ID("grad"));
        EXPECT_EQ(proxy->isEnabled(ui), s == 1) << s;
    }
}

int const conformance = [] {
    test::Conformance fx{"vyxDiffusion",
                         {{"fresh", {}},
                          {"multiply", {{"texture.blend", Value(std::int32_t(3))}, {"texture.dve.rotate", Value(30.0)}}}},
                         {{"input"}},
                         // The texture's resampling differs between the engines by 1e-4 of full
                         // scale (the "textureDve" block's own agreement), which the glow amplifies.
                         1e-3};
    fx.resources = &resources().manager;
    test::addConformance(fx);
    return test::addConformance({"depthOfField",
                                 {{"matte", {{"matte.invert", Value(true)}}},
                                  {"grad", {{"depthSource", Value(std::int32_t(1))}, {"grad.type", Value(std::int32_t(4))}}},
                                  {"layer", {{"depthSource", Value(std::int32_t(2))}, {"blur", Value(Point2D{80, 40})}}}},
                                 {{"input"}, {"depth"}},
                                 1e-4});
}();

}  // namespace
}  // namespace fxx::texturedAndDepth_test
