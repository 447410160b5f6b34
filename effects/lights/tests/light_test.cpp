// "light" (and, for the on-screen control, "relight"): the declaration per host (the shape port, the hidden gobo controls, the transform's
// parameters under "gobo.dve."); the gel preset and the enabling rules of the UI definition, with
// its re-entrancy guard per thread; the render against its children run by hand (the placed gobo,
// the glow through it, "Subtract" as a negated "Add", the matte blend, the shadow), the portrait
// scale of the gobo and a gobo that cannot be loaded; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <tuple>

#include "core/ResourceProvider.h"
#include "imaging/Gels.h"
#include "framework/UiDefinition.h"
#include "image/ResourceManager.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"
#include "ui/Overlay.h"

namespace fxx::light_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};
char const kShutters[] = "$(IMAGES)/Gobos/Windows/Shutters/Shutters 10.png";

struct Resources {
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};

Resources& resources() {
    static Resources r;
    return r;
}

Request frameOf(Size frame, Box roi = Box()) {
    Request r = roi.isEmpty() ? Request::whole(frame) : Request::tile(frame, roi);
    r.resources = &resources().manager;
    return r;
}

// The gobo as the effect asks for it: one channel, for a request of the frame's size.
ImagePtr gobo(Size frame, char const* path = kShutters) {
    return resources().manager.loadImage(resources().manager.buildPath(String(path)), frame, Image::kChannelMask_A);
}

// The texture transform run by hand: the gobo fitted inside the frame at that scale.
ImagePtr placedByHand(ImagePtr const& g, ImagePtr const& source, Size frame, Point2D scale, double displacement = 0) {
    Harness dve("textureDve");
    dve.input("input", g).input("displaceSource", source);
    dve.param("scale", Value(scale)).param("fit", Value(std::int32_t(2))).param("displacement", Value(displacement));
    return dve.eval(Request::whole(frame), *test::cpuEngine()).image;
}

// The glow run by hand: the source through the matte, blurred by 10, white.
ImagePtr glowByHand(ImagePtr const& source, ImagePtr const& matte, std::int32_t mode, float brightness, Size frame) {
    Harness glow("glow");
    glow.input("input", source).input("matte", matte);
    glow.param("blendMode", Value(mode)).param("brightness", Value(brightness)).param("blur", Value(Point2D{10, 10}));
    glow.param("color", Value(Pixel{1, 1, 1, 1})).param("channelMask", Value(std::int32_t(15)));
    return glow.eval(Request::whole(frame), *test::cpuEngine()).image;
}

struct NamedHost : Host {
    NamedHost(char const* n, std::uint32_t f) : id(n), word(f) {}
    ID name() const override { return id; }
    std::uint32_t flags() const override { return word; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }
    ID id;
    std::uint32_t word;
};

// The FxPlug host needs the shape and shows both gobo controls; a host with capability bit 2 gets
// an optional light source, bit 28 hides the gobo type, the roto and paint host the gobo file.
TEST(Light, DeclaresPerHost) {
    struct Case {
        char const* name;
        std::uint32_t word;
        char const* shapeLabel;
        bool optional, typeHidden, pathHidden;
    };
    for (Case const& c : {Case{"fxplug", 1u, "Shape", false, false, false}, Case{"ostrel", 0x10000003u, "Light Source", true, true, true},
                          Case{"other", 0x10000000u, "Shape", false, true, false}}) {
        SCOPED_TRACE(c.name);
        NamedHost const host(c.name, c.word);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        boost::intrusive_ptr<Operator> op(Operator::create("light"));
        ASSERT_TRUE(op && op->init(ctx));
        ASSERT_EQ(ctx.inputs.size(), 2u);
        EXPECT_EQ(ctx.inputs[1].id.str(), "shape");
        EXPECT_EQ(ctx.inputs[1].definition.label, String(c.shapeLabel));
        EXPECT_EQ((ctx.inputs[1].definition.portFlags & PortDef::kFlag_Optional) != 0, c.optional);
        EXPECT_EQ((ctx.parameter(ID("gobo.type"))->definition.flags & ParamDef::kFlag_Hidden) != 0, c.typeHidden);
        ParamDef const& path = ctx.parameter(ID("gobo.path"))->definition;
        EXPECT_EQ((path.flags & ParamDef::kFlag_Hidden) != 0, c.pathHidden);
        EXPECT_EQ(path.defaultValue.toString(), String(kShutters));
        EXPECT_EQ(ctx.parameter(ID("light.preset"))->definition.items.size(), kLightGels.gels.size() + 1);
        for (char const* id : {"gobo.dve.scale", "gobo.dve.displacement", "gobo.dve.fit", "gobo.dve.cp1", "gobo.dve.top"})
            EXPECT_TRUE(ctx.parameter(ID(id))) << id;
        EXPECT_EQ(ctx.parameter(ID("gobo.dve.scale"))->groups, (std::vector<ID>{ID("gobo"), ID("dve")}));
        EXPECT_EQ(ctx.openGroups(), 0u);
    }
}

// "None" sets white, item k gel k - 1; items past the gels and unknown text leave the colour.
TEST(Light, ThePresetSetsTheGelsColour) {
    boost::intrusive_ptr<Operator> op(Operator::create("light"));
    ASSERT_TRUE(op && op->uiDef());
    Pixel const mine{0.3f, 0.2f, 0.1f, 0.5f};
    auto chosen = [&](Value const& preset) {
        test::RecordingUiContext ctx;
        ctx.values[ID("light.preset")] = preset;
        ctx.values[ID("light.color")] = Value(mine);
        op->uiDef()->changed(ID("light.preset"), ctx);
        return ctx.values[ID("light.color")].toPixel();
    };
    EXPECT_EQ(chosen(Value(std::int32_t(0))), (Pixel{1, 1, 1, 1}));
    EXPECT_EQ(chosen(Value(String("None"))), (Pixel{1, 1, 1, 1}));
    for (std::int32_t k = 1; k <= 193; ++k) ASSERT_EQ(chosen(Value(k)), kLightGels.gels[std::size_t(k - 1)].color) << k;
    EXPECT_EQ(chosen(Value(kLightGels.gels[5].name)), kLightGels.gels[5].color);
    EXPECT_EQ(chosen(Value(std::int32_t(194))), mine);
    EXPECT_EQ(chosen(Value(std::int32_t(1000))), mine);
    EXPECT_EQ(chosen(Value(String("no such gel"))), mine);
}

// A change that the handler's own setValue causes is ignored on its thread, but a change of
// another instance on another thread meanwhile is handled.
TEST(Light, TheReentrancyGuardIsPerThread) {
    boost::intrusive_ptr<Operator> op(Operator::create("light"));
    UiDefinition const* ui = op->uiDef();
    struct Reacting : test::RecordingUiContext {
        std::function<void()> onSet;
        void setValue(ID const& id, Value const& value) const override {
            RecordingUiContext::setValue(id, value);
            if (onSet) onSet();
        }
    };
    Reacting outer;
    outer.values[ID("light.preset")] = Value(std::int32_t(1));
    Pixel nested{0, 0, 0, 0}, elsewhere{0, 0, 0, 0};
    outer.onSet = [&] {
        test::RecordingUiContext same;  // the same thread: skipped
        same.values[ID("light.preset")] = Value(std::int32_t(0));
        same.values[ID("light.color")] = Value(Pixel{0, 0, 0, 0});
        ui->changed(ID("light.preset"), same);
        nested = same.values[ID("light.color")].toPixel();
        std::thread([&] {
            test::RecordingUiContext other;
            other.values[ID("light.preset")] = Value(std::int32_t(2));
            ui->changed(ID("light.preset"), other);
            elsewhere = other.values[ID("light.color")].toPixel();
        }).join();
    };
    ui->changed(ID("light.preset"), outer);
    EXPECT_EQ(outer.values[ID("light.color")].toPixel(), kLightGels.gels[0].color);
    EXPECT_EQ(nested, (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(elsewhere, kLightGels.gels[1].color);
}

// "Gobo Only" disables the opacity and the matte; "Input" swaps the file and the clip.
TEST(Light, EnablesTheGoboAndMatteControls) {
    boost::intrusive_ptr<Operator> op(Operator::create("light"));
    UiDefinition const* ui = op->uiDef();
    std::vector<char const*> const byBlend{"gobo.opacity", "matte.extractOn", "matte.position", "matte.range", "matte.blur"};
    for (std::int32_t blend : {0, 1, 7}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("gobo.blend")] = Value(blend);
        ctx.values[ID("gobo.type")] = Value(std::int32_t(0));
        for (char const* id : byBlend) ui->update(ID(id), ctx);
        for (char const* id : byBlend) EXPECT_EQ(ctx.enabled.at(ID(id)), blend != 0) << id << " " << blend;
        ui->changed(ID("gobo.blend"), ctx);
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update matte.range"), ctx.transcript.end());
    }
    for (std::int32_t type : {0, 1}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("gobo.type")] = Value(type);
        ui->update(ID("gobo.input"), ctx);
        ui->update(ID("gobo.path"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("gobo.input")), type == 1);
        EXPECT_EQ(ctx.enabled.at(ID("gobo.path")), type == 0);
        ui->changed(ID("gobo.type"), ctx);
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update gobo.path"), ctx.transcript.end());
    }
}

// At the defaults: "gobo" is the shutters fitted inside the frame, "matte" the same, and
// "output" the glow through it; "Subtract" is the glow's "Add" with the brightness negated.
TEST(Light, RendersAsItsChildrenByHand) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 11);
    ImagePtr const placed = placedByHand(gobo(kFrame), source, kFrame, Point2D{100, 100});
    ASSERT_TRUE(placed);
    Harness light("light");
    light.input("input", source);
    Box const all(0, 0, kFrame.width, kFrame.height);
    for (char const* output : {"gobo", "matte"}) {
        test::Result const r = light.eval(frameOf(kFrame), *cpu, output);
        ASSERT_TRUE(r.ok && r.image) << output;
        EXPECT_LT(test::maxDifference(*r.image, *placed, all), 1e-6) << output;
    }
    // A host that keeps no value for the untouched file parameter hands on an empty path.
    Harness untouched("light");
    untouched.input("input", source).param("gobo.path", Value(String("")));
    test::Result const r = untouched.eval(frameOf(kFrame), *cpu, "gobo");
    ASSERT_TRUE(r.image);
    EXPECT_LT(test::maxDifference(*r.image, *placed, all), 1e-6);
    for (auto [blend, mode, brightness] : {std::tuple{0, 0, 75.0f}, std::tuple{1, 1, 75.0f}, std::tuple{2, 0, -75.0f}}) {
        light.param("light.blend", Value(std::int32_t(blend)));
        test::Result const r = light.eval(frameOf(kFrame), *cpu);
        ImagePtr const expected = glowByHand(source, placed, mode, brightness, kFrame);
        ASSERT_TRUE(r.ok && r.image && expected) << blend;
        EXPECT_LT(test::maxDifference(*r.image, *expected, all), 1e-6) << blend;
        EXPECT_GT(test::maxDifference(*r.image, *source, all), 0.05) << blend;
    }
}

// With a blend mode the light matte is the matte blend of the placed gobo over the source's
// blurred band matte; the shadow lays black over the lit picture through the inverted matte.
// "matte" makes that matte over the request; "output" makes it as far beyond the frame as the
// glow reads (the band's blur spreads out of the frame, and its recursion starts where its region
// does), so the oracle makes each over the same region.
ImagePtr matteByHand(ImagePtr const& source, Request const& r) {
    auto const cpu = test::cpuEngine();
    Harness dve("textureDve");
    dve.input("input", gobo(kFrame)).input("displaceSource", source).param("fit", Value(std::int32_t(2)));
    ImagePtr const placed = dve.eval(r, *cpu).image;
    Harness extract("extract");
    extract.input("input", source).param("selection", Value(std::int32_t(2))).param("position", Value(40.0)).param("range", Value(60.0));
    ImagePtr const band = extract.eval(Request::whole(kFrame), *cpu).image;
    Harness blur("blur");
    ImagePtr const soft = blur.input("input", band).param("size", Value(Point2D{8, 8})).eval(r, *cpu).image;
    Harness blend("matteBlend");
    blend.input("foreground", placed).input("background", soft).param("mode", Value(std::int32_t(2))).param("amount", Value(70.0));
    return blend.eval(r, *cpu).image;
}

TEST(Light, BlendsTheMatteAndCastsTheShadow) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 12);
    Harness light("light");
    light.input("input", source).param("gobo.blend", Value(std::int32_t(3))).param("gobo.opacity", Value(70.0));
    light.param("matte.extractOn", Value(std::int32_t(2))).param("matte.position", Value(40.0)).param("matte.range", Value(60.0));
    light.param("matte.blur", Value(8.0));
    Box const all(0, 0, kFrame.width, kFrame.height);
    test::Result const m = light.eval(frameOf(kFrame), *cpu, "matte");
    ImagePtr const inFrame = matteByHand(source, Request::whole(kFrame));
    ASSERT_TRUE(m.image && inFrame);
    EXPECT_LT(test::maxDifference(*m.image, *inFrame, all), 1e-6);

    ImagePtr const matte = matteByHand(source, Request::tile(kFrame, Box(-16, -16, kFrame.width + 16, kFrame.height + 16)));
    ImagePtr const lit = glowByHand(source, matte, 0, 75.0f, kFrame);
    test::Result const unshaded = light.eval(frameOf(kFrame), *cpu);
    ASSERT_TRUE(unshaded.image && lit);
    EXPECT_LT(test::maxDifference(*unshaded.image, *lit, all), 1e-6);

    light.param("shadow.brightness", Value(60.0));
    test::Result const r = light.eval(frameOf(kFrame), *cpu);
    Harness blurLight("blur");
    ImagePtr const shade = blurLight.input("input", matte).param("size", Value(Point2D{10, 10})).eval(Request::whole(kFrame), *cpu).image;
    Harness shadow("compositeColor");
    shadow.input("input", lit).input("matte", shade).param("color", Value(Pixel{0, 0, 0, 1}));
    shadow.param("opacity", Value(60.0f)).param("invert", Value(true));
    ImagePtr const expected = shadow.eval(Request::whole(kFrame), *cpu).image;
    ASSERT_TRUE(r.image && expected);
    EXPECT_LT(test::maxDifference(*r.image, *expected, all), 1e-6);
    EXPECT_GT(test::maxDifference(*r.image, *lit, all), 0.05);
}

// On a portrait frame the gobo's scale shrinks by (W / H) / (gobo aspect): 100 reaches the
// transform as 56.25 on 54 x 96 for the square shutters; a landscape frame keeps it.
TEST(Light, ScalesTheGoboOnPortraitFrames) {
    auto const cpu = test::cpuEngine();
    for (auto [frame, given, expected] : {std::tuple{Size{54, 96}, Point2D{100, 100}, Point2D{56.25f, 56.25f}},
                                          std::tuple{Size{54, 96}, Point2D{80, 120}, Point2D{45, 67.5f}},
                                          std::tuple{Size{96, 54}, Point2D{80, 120}, Point2D{80, 120}}}) {
        ImagePtr const source = test::picture(frame, 13);
        Harness light("light");
        light.input("input", source).param("gobo.dve.scale", Value(given));
        test::Result const r = light.eval(frameOf(frame), *cpu, "gobo");
        ImagePtr const byHand = placedByHand(gobo(frame), source, frame, expected);
        ASSERT_TRUE(r.image && byHand);
        EXPECT_LT(test::maxDifference(*r.image, *byHand, Box(0, 0, frame.width, frame.height)), 1e-6) << frame.width;
    }
}

// A gobo file that cannot be loaded hands the source on for every output; so does a render
// without a resource manager. No input gives no output.
TEST(Light, AMissingGoboReturnsTheSource) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 14);
    Harness light("light");
    light.input("input", source).param("gobo.path", Value(String("$(IMAGES)/Gobos/none.png")));
    for (char const* output : {"output", "gobo", "matte"}) {
        test::Result const r = light.eval(frameOf(kFrame), *cpu, output);
        ASSERT_TRUE(r.ok && r.image) << output;
        EXPECT_EQ(test::maxDifference(*r.image, *source, Box(0, 0, kFrame.width, kFrame.height)), 0.0) << output;
    }
    Harness bare("light");
    test::Result const r = bare.input("input", source).eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *source, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
    Harness none("light");
    EXPECT_FALSE(none.eval(frameOf(kFrame), *cpu).ok);
}

// "Input" takes the shape clip's raw luminance as the gobo, the source's when none is connected.
TEST(Light, TakesTheGoboFromTheShapeClip) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 15);
    ImagePtr const shape = test::picture(kFrame, 16);
    for (bool connected : {true, false}) {
        ImagePtr const clip = connected ? shape : source;
        Harness extract("extract");
        ImagePtr const luma = extract.input("input", clip).param("linear", Value(true)).eval(Request::whole(kFrame), *cpu).image;
        ImagePtr const byHand = placedByHand(luma, source, kFrame, Point2D{100, 100});
        Harness light("light");
        light.input("input", source).param("gobo.type", Value(std::int32_t(1)));
        if (connected) light.input("shape", shape);
        test::Result const r = light.eval(frameOf(kFrame), *cpu, "gobo");
        ASSERT_TRUE(r.image && byHand) << connected;
        EXPECT_LT(test::maxDifference(*r.image, *byHand, Box(0, 0, kFrame.width, kFrame.height)), 1e-6) << connected;
    }
}

// A context whose "input" covers the frame, for the on-screen control.
class UiValues : public test::RecordingUiContext {
public:
    Box getDOD(ID const&, double) const override { return Box(0, 0, 1920, 1080); }
};

// Dragging the transform's position handle moves the light: Light's control writes
// "gobo.dve.position", ReLight's (the same control over its spot) "shape.dve.position".
TEST(Light, TheOnScreenControlWritesTheTransformsPosition) {
    for (auto [effect, param] : {std::pair{"light", "gobo.dve.position"}, std::pair{"relight", "shape.dve.position"}}) {
        SCOPED_TRACE(effect);
        boost::intrusive_ptr<Operator> op(Operator::create(effect));
        ASSERT_TRUE(op && op->uiDef());
        std::unique_ptr<Overlay> overlay(op->uiDef()->overlay());
        ASSERT_TRUE(overlay);
        test::RecordingInitContext declared;
        ASSERT_TRUE(op->init(declared));
        UiValues values;
        for (auto const& p : declared.parameters) values.values[p.id] = p.definition.defaultValue;
        values.values[ID(param)] = Value(Point2D{0.2f, 0.1f});
        Overlay::OverlayContext ctx;
        ctx.width = 1920;
        ctx.height = 1080;
        Matrix flip;  // the viewer as the host sets it up: image y up the screen
        flip.translate(Point4D{0, 1080, 0, 0}).scale(Point4D{1, -1, 1, 1});
        ctx.matrix = flip;
        Point2D const from = flip.transform(Point2D{960 + 0.2f * 1920, 540 + 0.1f * 1080}), to = flip.transform(Point2D{960, 540});
        EXPECT_TRUE(overlay->mouseHover(ctx, values, Overlay::MouseEvent{from, 0}));
        overlay->mouseDown(ctx, values, Overlay::MouseEvent{from, 0});
        overlay->mouseMove(ctx, values, Overlay::MouseEvent{to, 0});
        overlay->mouseRelease(ctx, values, Overlay::MouseEvent{to, 0});
        Point2D const moved = values.values[ID(param)].toPoint();
        EXPECT_NEAR(moved.x, 0.0f, 1e-5);
        EXPECT_NEAR(moved.y, 0.0f, 1e-5);
        EXPECT_TRUE(values.values.find(ID("position")) == values.values.end());
    }
}

// OpenCL against the CPU: 5e-3. The placement's filter overshoots the gobo's hard edges; the CPU
// clamps its one-channel result to [0, 1] and the kernel does not, and the glow scales what is left.
int const conformance = test::addConformance(
    {"light",
     {{"defaults", {}},
      {"subtractMatteShadow", {{"light.blend", Value(std::int32_t(2))}, {"gobo.blend", Value(std::int32_t(3))}, {"light.displacement", Value(40.0)},
                               {"matte.blur", Value(12.0)}, {"shadow.brightness", Value(50.0)},
                               {"gobo.blur", Value(Point2D{6, 6})}}},
      {"input", {{"gobo.type", Value(std::int32_t(1))}, {"light.blend", Value(std::int32_t(1))}}}},
     {{"input"}, {"shape", Image::kChannelMask_A}},
     5e-3,
     1e-5,
     Size{80, 56},
     true,
     true,
     true,
     &resources().manager});

}  // namespace
}  // namespace fxx::light_test
