// "waterDroplets": the droplet picture from the resources placed by the transform child, with
// the scale it is handed on portrait and landscape frames (against "textureDve" run by hand on
// the shipped picture); the fill when the picture cannot be loaded; the matte and its use; the
// parameters it shows of its children; no input; the UI rules; the conformance table.
#include <gtest/gtest.h>

#include "core/ResourceProvider.h"
#include "image/ResourceManager.h"
#include "ops/generator/tests/GlowReference.h"
#include "ops/generator/waterDroplets.h"
#include "ops/matte/extract.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/TypedValues.h"

namespace fxx::waterDroplets_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// The package's resources, as the service finds them.
struct Resources {
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};

Resources& resources() {
    static Resources r;
    return r;
}

Request tileOf(Size frame, Box const& roi, ResourceManager const* manager = &resources().manager) {
    Request r = Request::tile(frame, roi);
    r.resources = manager;
    return r;
}

// A shipped picture as the manager gives it for a request of that size (its texture cache may
// hand a scaled copy of an entry an earlier request left, so an oracle asks as the operator asks:
// for the frame's size).
ImagePtr shipped(char const* name, Size size = Size{256, 256}) {
    String const path = resources().manager.buildPath(String("$(IMAGES)/Water Droplets/") + String(name) + String(".png"));
    return resources().manager.loadImage(path, size, Image::ChannelMask(0));
}

// The three pictures ship with the package and load.
TEST(WaterDroplets, TheThreePicturesShip) {
    for (char const* name : {"Corona", "Fogbow", "Glory"}) {
        ImagePtr const picture = shipped(name);
        ASSERT_TRUE(picture) << name;
        EXPECT_EQ(picture->channelMask, Image::kChannelMask_RGBA) << name;
        EXPECT_GT(picture->dodWidth(), 100) << name;
    }
}

// "droplet" is the chosen picture placed by the transform, whose scale is the parameter's times
// W / H on portrait frames: 100 reaches it as (56.25, 56.25) on 1080 x 1920.
TEST(WaterDroplets, PlacesThePictureWithTheFramesScale) {
    struct Case {
        char const* name;
        Size frame;
        Value type;
        Point2D given, expected;
        Box roi;
    };
    Case const cases[] = {
        {"portrait Glory by default", {1080, 1920}, Value(), {100, 100}, {56.25f, 56.25f}, Box(380, 800, 460, 870)},
        {"landscape Corona", {1920, 1080}, Value(std::int32_t(0)), {80, 120}, {80, 120}, Box(900, 480, 980, 560)},
        {"portrait Fogbow", {400, 800}, Value(std::int32_t(1)), {200, 50}, {100, 25}, Box(100, 200, 300, 400)},
    };
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases) {
        ImagePtr const source = test::picture(c.frame, 4, c.roi);
        test::Harness h("waterDroplets");
        h.input("input", source).param("rainbow.scale", Value(c.given)).param("light.displacement", Value(30.0));
        if (!c.type.empty()) h.param("rainbow.type", c.type);
        test::Result const got = h.eval(tileOf(c.frame, c.roi), *cpu, "droplet");
        char const* file = c.type.empty() ? "Glory" : c.type.toInt() == 0 ? "Corona" : "Fogbow";
        test::Harness dve("textureDve");
        dve.input("input", shipped(file, c.frame))
            .input("displaceSource", source)
            .param("scale", Value(c.expected))
            .param("displacement", Value(30.0));
        test::Result const want = dve.eval(Request::tile(c.frame, c.roi), *cpu);
        ASSERT_TRUE(got.ok && got.image && want.image) << c.name;
        EXPECT_EQ(got.image->dod, want.image->dod) << c.name;
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, c.roi), 0.0) << c.name;
    }
}

// A picture that cannot be loaded, or no resource manager at all, gives the fill's black over the
// source instead, and the render goes on.
TEST(WaterDroplets, FallsBackToTheFill) {
    Size const frame{64, 48};
    Box const all(0, 0, 64, 48);
    auto const cpu = test::cpuEngine();
    test::TempDir empty;
    FileResourceProvider provider;
    ResourceManager elsewhere(provider, String(empty.path().c_str()));
    test::Harness fill("fill");
    ImagePtr const source = test::picture(frame, 4, Box(4, 4, 60, 44));
    fill.input("input", source);
    test::Result const want = fill.eval(Request::whole(frame), *cpu);
    for (ResourceManager const* manager : {static_cast<ResourceManager const*>(&elsewhere), static_cast<ResourceManager const*>(nullptr)}) {
        test::Harness h("waterDroplets");
        h.input("input", source);
        test::Result const got = h.eval(tileOf(frame, all, manager), *cpu, "droplet");
        ASSERT_TRUE(got.ok && got.image && want.image);
        EXPECT_EQ(got.image->dod, want.image->dod);
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, all), 0.0);
    }
}

// "matte" is the extract child's matte at the parameters shown under "matte.", blurred; with
// "rainbow.blend" Matte the picture is premultiplied by it before the light blur.
TEST(WaterDroplets, TheMatteAndItsUse) {
    Size const frame{120, 80};
    Box const all(0, 0, 120, 80);
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(frame, 6);
    test::Harness h("waterDroplets");
    h.input("input", source)
        .param("matte.selection", Value(std::int32_t(5)))
        .param("matte.position", Value(60.0))
        .param("matte.range", Value(50.0))
        .param("matte.blur", Value(20.0));
    test::Harness extract("extract"), blur("blur");
    extract.input("input", source).param("selection", Value(std::int32_t(5))).param("position", Value(60.0)).param("range", Value(50.0));
    blur.input("input", extract.eval(Request::whole(frame), *cpu).image).param("size", Value(20.0));
    ImagePtr const matte = blur.eval(Request::whole(frame), *cpu).image;
    test::Result const got = h.eval(tileOf(frame, all), *cpu, "matte");
    ASSERT_TRUE(got.ok && got.image);
    EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A);
    EXPECT_LE(test::maxDifference(*got.image, *matte, all), 1e-6);

    // Confined: the picture premultiplied by the matte, blurred by "light.blur", then blended; the
    // layer and its matte are made over what the light blur reads.
    h.param("rainbow.blend", Value(std::int32_t(1))).param("light.blur", Value(10.0)).param("light.brightness", Value(150.0));
    test::Harness premultiply("premultiply"), lightBlur("blur"), blend("colorBlend");
    lightBlur.param("size", Value(10.0));
    Box const layerBox = lightBlur.computeROI(Request::whole(frame));
    ImagePtr const droplet = h.eval(tileOf(frame, layerBox), *cpu, "droplet").image;
    test::Harness matteOverLayer("blur");
    matteOverLayer.input("input", extract.eval(Request::tile(frame, blur.computeROI(Request::tile(frame, layerBox))), *cpu).image)
        .param("size", Value(20.0));
    premultiply.input("input", droplet).input("matte", matteOverLayer.eval(Request::tile(frame, layerBox), *cpu).image);
    lightBlur.input("input", premultiply.eval(Request::tile(frame, layerBox), *cpu).image);
    blend.input("foreground", lightBlur.eval(Request::whole(frame), *cpu).image)
        .input("background", source)
        .param("amount", Value(150.0))
        .param("mode", Value(0u));
    test::Result const want = blend.eval(Request::whole(frame), *cpu);
    test::Result const result = h.eval(tileOf(frame, all), *cpu);
    ASSERT_TRUE(result.ok && result.image && want.image);
    EXPECT_LE(test::maxDifference(*result.image, *want.image, all), 1e-5);
}

// The parameters shown of the children: the transform's position and scale under "rainbow.", the
// extract child's under "matte." (its internal ones kept inside).
TEST(WaterDroplets, ShowsItsChildrensParameters) {
    boost::intrusive_ptr<Operator> op(Operator::create("waterDroplets"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.c_str());
    EXPECT_EQ(ids, (std::vector<std::string>{"light.blend", "light.brightness", "light.displacement", "light.blur",
                                             "rainbow.blend", "rainbow.type", "rainbow.position", "rainbow.scale",
                                             "matte.selection", "matte.position", "matte.range", "matte.premultiply",
                                             "matte.linear", "matte.blur"}));
    EXPECT_EQ(ctx.parameters[7].groups, std::vector<ID>{ID("rainbow")});
    EXPECT_EQ(ctx.parameters[8].groups, std::vector<ID>{ID("matte")});
}

TEST(WaterDroplets, TheMattesControlsFollowTheBlend) {
    boost::intrusive_ptr<Operator> op(Operator::create("waterDroplets"));
    ASSERT_TRUE(op && op->uiDef());
    using Drops = test::TypedValues<ops::WaterDroplets>;
    using Extract = test::TypedValues<ops::Extract>;
    using Blend = ops::WaterDroplets::Blend;
    // The extraction's rows are the extract child's, under the matte's scope.
    auto const scoped = [](ID const& row) { return ID(ID(ops::WaterDroplets::kMatteScope), row); };
    ID const controls[] = {scoped(Extract::id(&Extract::Params::selection)), scoped(Extract::id(&Extract::Params::position)),
                           scoped(Extract::id(&Extract::Params::range)), Drops::id(&Drops::Params::matteBlur)};
    test::RecordingUiContext c;
    for (Blend blend : {Blend::Matte, Blend::RainbowOnly}) {
        c.values = Drops::of({.blend = blend});
        op->uiDef()->changed(Drops::id(&Drops::Params::blend), c);
        for (ID const& id : controls) {
            op->uiDef()->update(id, c);
            EXPECT_EQ(c.enabled[id], blend == Blend::Matte) << id.c_str();
        }
    }
}

TEST(WaterDroplets, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    test::Harness h("waterDroplets");
    test::Result const r = h.eval(tileOf(Size{40, 30}, Box(0, 0, 40, 30)), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

// Without a resource manager the conformance harness sees the fill's layer.
int const conformance = test::addConformance(
    {"waterDroplets",
     {{"defaults", {}},
      {"matteScreen", {{"rainbow.blend", Value(std::int32_t(1))}, {"light.blend", Value(std::int32_t(1))}, {"light.blur", Value(30.0)},
                       {"matte.blur", Value(15.0)}}}}});

}  // namespace
}  // namespace fxx::waterDroplets_test
