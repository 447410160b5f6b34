// "iceHalos": its declarations; the texture chosen by the sun's altitude; the halo layer against
// the texture placed and keyed by hand (the portrait and render-scale corrections of its scale,
// the mirrored pins of a frame stored bottom row first, the displacement); a texture that cannot
// be loaded; the matte and the lit output against the children run by hand; the enabling of the
// matte group; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/ResourceProvider.h"
#include "framework/UiDefinition.h"
#include "image/ResourceManager.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"

namespace fxx::iceHalos_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

struct Resources {
    explicit Resources(std::string const& root) : manager(provider, String(root.c_str())) {}
    FileResourceProvider provider;
    ResourceManager manager;
};

// The repository's resources, with the halo textures.
Resources& resources() {
    static Resources r(test::sourceRoot() + "/resources");
    return r;
}

Request frameOf(Size frame, ResourceManager const* manager = &resources().manager) {
    Request r = Request::whole(frame);
    r.resources = manager;
    return r;
}

ImagePtr texture(char const* name, Size frame) {
    ResourceManager const& m = resources().manager;
    return m.loadImage(m.buildPath(String((std::string("$(IMAGES)/Ice Halos/") + name).c_str())), frame, Image::ChannelMask(0));
}

// The halo layer by hand: the texture placed (fitted inside) at that scale, displaced by the
// source, its pins mirrored on a frame stored bottom row first; then keyed by its luminance.
ImagePtr layerByHand(ImagePtr const& tex, ImagePtr const& source, Request const& r, Point2D scale, double displacement = 0) {
    auto const cpu = test::cpuEngine();
    Harness dve("textureDve");
    dve.input("input", tex).input("displaceSource", source);
    dve.param("scale", Value(scale)).param("displacement", Value(displacement));
    if (r.origin == 1) {
        dve.param("cp1", Value(Point2D{-0.5f, 0.5f})).param("cp2", Value(Point2D{0.5f, 0.5f}));
        dve.param("cp3", Value(Point2D{0.5f, -0.5f})).param("cp4", Value(Point2D{-0.5f, -0.5f}));
    }
    ImagePtr const placed = dve.eval(r, *cpu).image;
    if (!placed) return nullptr;
    Harness key("extract");
    key.input("input", placed).param("linear", Value(true)).param("selection", Value(std::int32_t(0)));
    key.param("channelMask", Value(std::int32_t(15)));
    return key.eval(r, *cpu).image;
}

Box all(Size frame) { return Box(0, 0, frame.width, frame.height); }

TEST(IceHalos, Declarations) {
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("iceHalos"));
    ASSERT_TRUE(op && op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"light.blend", "light.brightness", "light.displacement", "light.blur", "halo.blend",
                                             "halo.altitude", "halo.position", "halo.scale", "matte.selection", "matte.position",
                                             "matte.range", "matte.premultiply", "matte.linear", "matte.blur", "affectAlpha",
                                             "underSource"}));
    EXPECT_EQ(ctx.parameter(ID("halo.altitude"))->definition.defaultValue.toInt(), 40);
    EXPECT_EQ(ctx.parameter(ID("halo.scale"))->groups, std::vector<ID>{ID("halo")});
    EXPECT_EQ(ctx.parameter(ID("matte.selection"))->groups, std::vector<ID>{ID("matte")});
    EXPECT_TRUE(ctx.parameter(ID("affectAlpha"))->definition.flags & ParamDef::kFlag_Hidden);
    EXPECT_TRUE(ctx.parameter(ID("halo.blend"))->definition.flags & ParamDef::kFlag_ReportChanges);
    EXPECT_EQ(ctx.openGroups(), 0u);
    ASSERT_EQ(ctx.outputs.size(), 3u);
    EXPECT_EQ(ctx.outputs[1].id.str(), "matte");
    EXPECT_EQ(ctx.outputs[2].id.str(), "halo");
}

// Each altitude loads the texture of its nearest multiple of 5; neighbouring textures differ.
TEST(IceHalos, TheAltitudeChoosesTheTexture) {
    Size const frame{96, 54};
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(frame, 31);
    for (auto [altitude, name, other] : {std::tuple{40, "40.png", "45.png"}, std::tuple{41, "40.png", "45.png"},
                                         std::tuple{42, "40.png", "45.png"}, std::tuple{43, "45.png", "40.png"},
                                         std::tuple{0, "0.png", "5.png"}, std::tuple{2, "0.png", "5.png"},
                                         std::tuple{88, "90.png", "85.png"}, std::tuple{90, "90.png", "85.png"}}) {
        SCOPED_TRACE(altitude);
        Harness halos("iceHalos");
        halos.input("input", source).param("halo.altitude", Value(std::int32_t(altitude)));
        test::Result const r = halos.eval(frameOf(frame), *cpu, "halo");
        ImagePtr const want = layerByHand(texture(name, frame), source, Request::whole(frame), Point2D{100, 100});
        ImagePtr const notThis = layerByHand(texture(other, frame), source, Request::whole(frame), Point2D{100, 100});
        ASSERT_TRUE(r.ok && r.image && want && notThis);
        EXPECT_LT(test::maxDifference(*r.image, *want, all(frame)), 1e-6);
        EXPECT_GT(test::maxDifference(*r.image, *notThis, all(frame)), 0.05);
    }
}

// The scale reaches the transform shrunk by W / H on a portrait frame (0.5625 on 54 x 96, as on
// 1080 x 1920), its horizontal part corrected by the render scales' ratio; a frame stored bottom
// row first gets the pins mirrored; the displacement moves the texture by the source.
TEST(IceHalos, PlacesTheTextureAsTheTransformByHand) {
    struct Case {
        char const* name;
        Size frame;
        Point2D renderScale;
        std::int32_t origin;
        Point2D given, expected;
        double displacement;
    };
    auto const cpu = test::cpuEngine();
    for (Case const& c : {Case{"landscape", {96, 54}, {1, 1}, 0, {80, 120}, {80, 120}, 0},
                          Case{"portrait", {54, 96}, {1, 1}, 0, {100, 100}, {56.25f, 56.25f}, 0},
                          Case{"portraitUneven", {54, 96}, {1, 1}, 0, {80, 120}, {45, 67.5f}, 0},
                          Case{"halfWidth", {48, 54}, {0.5f, 1}, 0, {100, 100}, {50, 100}, 0},
                          Case{"flipped", {96, 54}, {1, 1}, 1, {150, 150}, {150, 150}, 0},
                          Case{"displaced", {96, 54}, {1, 1}, 0, {120, 120}, {120, 120}, 60}}) {
        SCOPED_TRACE(c.name);
        ImagePtr const source = test::picture(c.frame, 32);
        Harness halos("iceHalos");
        halos.input("input", source).param("halo.scale", Value(c.given)).param("light.displacement", Value(c.displacement));
        Request r = frameOf(c.frame);
        r.renderScale = c.renderScale;
        r.origin = c.origin;
        test::Result const got = halos.eval(r, *cpu, "halo");
        Request byHand = Request::whole(c.frame);
        byHand.renderScale = c.renderScale;
        byHand.origin = c.origin;
        ImagePtr const want = layerByHand(texture("40.png", c.frame), source, byHand, c.expected, c.displacement);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LT(test::maxDifference(*got.image, *want, all(c.frame)), 1e-6);
        if (c.origin == 1) {  // not the unmirrored placement
            byHand.origin = 0;
            ImagePtr const upright = layerByHand(texture("40.png", c.frame), source, byHand, c.expected);
            EXPECT_GT(test::maxDifference(*got.image, *upright, all(c.frame)), 0.05);
        }
    }
}

// Without its texture (or without resources) the halo is opaque black and the output keeps the
// source's colour.
TEST(IceHalos, AMissingTextureGivesABlackHalo) {
    Size const frame{96, 54};
    auto const cpu = test::cpuEngine();
    ImagePtr source = test::picture(frame, 33);
    for (int y = 0; y < frame.height; ++y)  // opaque, so that the glow's alpha changes nothing
        for (int x = 0; x < frame.width; ++x) reinterpret_cast<float*>(source->pixel(x, y))[3] = 1.0f;
    test::TempDir empty;
    Resources bare(empty.path());
    for (auto [name, manager, altitude] : {std::tuple{"noFile", &resources().manager, 200}, std::tuple{"noFolder", &bare.manager, 40},
                                           std::tuple{"noResources", static_cast<ResourceManager*>(nullptr), 40}}) {
        SCOPED_TRACE(name);
        Harness halos("iceHalos");
        halos.input("input", source).param("halo.altitude", Value(std::int32_t(altitude))).param("light.brightness", Value(300.0));
        test::Result const halo = halos.eval(frameOf(frame, manager), *cpu, "halo");
        test::Result const lit = halos.eval(frameOf(frame, manager), *cpu);
        ASSERT_TRUE(halo.image && lit.image);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                float const* h = reinterpret_cast<float const*>(halo.image->pixel(x, y));
                ASSERT_EQ((Pixel{h[0], h[1], h[2], h[3]}), (Pixel{0, 0, 0, 1})) << x << "," << y;
            }
        EXPECT_LT(test::maxDifference(*lit.image, *source, all(frame)), 1e-6);
    }
}

// "matte" is the source's extract blurred by "matte.blur" (no texture is needed); "output" is the
// glow of the halo layer over the source, through that matte in "Matte" mode only.
TEST(IceHalos, RendersAsItsChildrenByHand) {
    Size const frame{96, 54};
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(frame, 34);
    Request const grown = Request::tile(frame, Box(-16, -16, frame.width + 16, frame.height + 16));
    ImagePtr const layer = layerByHand(texture("30.png", frame), source, grown, Point2D{130, 130});
    Harness extract("extract");
    extract.input("input", source).param("selection", Value(std::int32_t(4))).param("position", Value(60.0)).param("range", Value(50.0));
    ImagePtr const band = extract.eval(Request::whole(frame), *cpu).image;
    auto blurred = [&](Request const& r) {
        Harness blur("blur");
        return blur.input("input", band).param("size", Value(Point2D{9, 9})).eval(r, *cpu).image;
    };
    ImagePtr const matte = blurred(grown);
    ASSERT_TRUE(layer && band && matte);
    for (std::int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Harness halos("iceHalos");
        halos.input("input", source).param("halo.altitude", Value(std::int32_t(31))).param("halo.scale", Value(Point2D{130, 130}));
        halos.param("halo.blend", Value(mode)).param("matte.selection", Value(std::int32_t(4))).param("matte.position", Value(60.0));
        halos.param("matte.range", Value(50.0)).param("matte.blur", Value(9.0));
        halos.param("light.blend", Value(std::int32_t(1))).param("light.brightness", Value(180.0)).param("light.blur", Value(12.0));
        halos.param("underSource", Value(40.0));
        test::Result const m = halos.eval(frameOf(frame), *cpu, "matte");
        ImagePtr const inFrame = blurred(Request::whole(frame));
        ASSERT_TRUE(m.ok && m.image && inFrame);
        EXPECT_LT(test::maxDifference(*m.image, *inFrame, all(frame)), 1e-6);

        Harness glow("glow");
        glow.input("input", layer).input("background", source);
        if (mode == 1) glow.input("matte", matte);
        glow.param("channelMask", Value(std::int32_t(15))).param("underSource", Value(40.0f)).param("brightness", Value(180.0f));
        glow.param("blendMode", Value(std::int32_t(1))).param("blur", Value(12.0f));
        ImagePtr const want = glow.eval(Request::whole(frame), *cpu).image;
        test::Result const got = halos.eval(frameOf(frame), *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        EXPECT_LT(test::maxDifference(*got.image, *want, all(frame)), 1e-6);
        EXPECT_GT(test::maxDifference(*got.image, *source, all(frame)), 0.05);
    }
    Harness none("iceHalos");
    EXPECT_FALSE(none.eval(frameOf(frame), *cpu).ok);
}

// The matte group is live in "Matte" only; a change of "halo.blend" asks for its update.
TEST(IceHalos, TheMatteGroupIsLiveInMatteModeOnly) {
    boost::intrusive_ptr<Operator> op(Operator::create("iceHalos"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    for (auto [blend, live] : {std::pair{Value(std::int32_t(0)), false}, std::pair{Value(std::int32_t(1)), true},
                               std::pair{Value(String("Matte")), true}, std::pair{Value(String("Halo Only")), false}}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("halo.blend")] = blend;
        for (char const* id : {"matte.selection", "matte.range", "matte.blur"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled.at(ID(id)), live) << id << " " << blend.toString().c_str();
        }
        ui->update(ID("light.blur"), ctx);
        EXPECT_EQ(ctx.enabled.count(ID("light.blur")), 0u);
        ui->changed(ID("halo.blend"), ctx);
        EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update matte.*"), ctx.transcript.end());
    }
}

// OpenCL against the CPU: 1e-4 (the texture's placement and the glow).
int const conformance = test::addConformance(
    {"iceHalos",
     {{"defaults", {}},
      {"matteScreenBlur", {{"halo.blend", Value(std::int32_t(1))}, {"light.blend", Value(std::int32_t(1))}, {"light.blur", Value(20.0)},
                           {"matte.blur", Value(15.0)}, {"matte.position", Value(50.0)}, {"light.displacement", Value(30.0)},
                           {"halo.altitude", Value(std::int32_t(65))}, {"halo.scale", Value(Point2D{160, 140})}}}},
     {{"input"}},
     1e-4,
     1e-5,
     Size{80, 56},
     true,
     true,
     true,
     &resources().manager});

}  // namespace
}  // namespace fxx::iceHalos_test
