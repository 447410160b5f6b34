// "rainbow": the ring against a naive loop written from its definition (1920 x 1080 defaults:
// radii 432 and 486 plus 3.6, magenta in, red out, kept above row 540 with a 5.4-pixel fade),
// displacement by the source's luminance (0 beyond the source), aspect; the "crop" output (a hard
// edge at softness 0 without 0/0), the "matte" and "rainbow" outputs and the composite of "Normal"
// against their children run by hand; no input; the UI rules; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/Exception.h"
#include "framework/Operator.h"
#include "ops/composite/composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"
#include "ops/generator/tests/GlowReference.h"
#include "ops/generator/tests/RainbowReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::rainbow_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;
using test::Shape;
using test::ringPixel;
using test::rainbowFor;
using Rainbow = test::TypedValues<ops::Rainbow>;
using RainbowParams = Rainbow::Params;
using Blend = ops::Rainbow::Light;
using Confine = ops::Rainbow::Shape;
using Measure = ops::Extract::Measure;

// A building block's values by its fields on a harness.
template <class T>
test::Harness& set(test::Harness& h, typename T::Params const& p) {
    test::TypedValues<T>::set(h, p);
    return h;
}

Size const kHd{1920, 1080};

// The unblurred ring ("rainbow" at a light blur of 0) equals the naive loop, pixel for pixel.
TEST(Rainbow, TheRingEqualsTheNaiveLoop) {
    struct Case {
        char const* name;
        Size frame;
        Shape shape;
        Box source;
    };
    Case const cases[] = {
        {"defaults on 1920 x 1080", kHd, {}, Box(0, 0, 1920, 1080)},
        {"aspect 100, moved, tilted", {320, 200}, {30, 10, 100, {0.1f, -0.05f}, 70, 30, 20}, Box(0, 0, 320, 200)},
        {"aspect -100", {320, 200}, {25, 8, -100, {0, 0}, 60, -20, 10}, Box(0, 0, 320, 200)},
        {"displaced beyond the source", {320, 200}, {35, 10, 0, {0, 0}, 80, 10, 8, 100}, Box(40, 30, 250, 170)},
        {"hard crop", {320, 200}, {35, 10, 0, {0, 0}, 50, 0, 0}, Box(0, 0, 320, 200)},
    };
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases) {
        ImagePtr const source = test::picture(c.frame, 3, c.source);
        test::Result const r = rainbowFor(c.shape, source).eval(Request::whole(c.frame), *cpu, "rainbow");
        ASSERT_TRUE(r.ok && r.image) << c.name;
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
        EXPECT_LE(test::worstAgainst(*r.image, Box(0, 0, c.frame.width, c.frame.height),
                                     [&](int x, int y) { return ringPixel(c.shape, c.frame, source.get(), x, y); }),
                  1e-6)
            << c.name;
    }
}

// On 1920 x 1080 at the defaults: the ring lies 432 to 486 pixels (plus 3.6) from the centre,
// magenta inside, red outside, above row 540, faded over 5.4 pixels either side of it.
TEST(Rainbow, DefaultsOnHdFrames) {
    auto const cpu = test::cpuEngine();
    test::Result const r =
        rainbowFor(Shape{}, test::picture(kHd, 3)).eval(Request::tile(kHd, Box(950, 0, 970, 1080)), *cpu, "rainbow");
    ASSERT_TRUE(r.ok && r.image);
    auto at = [&](int distanceAbove) { return pixelAt(*r.image, 960, 540 - distanceAbove); };
    EXPECT_EQ(at(427).a, 0.0f);   // inside the inner edge less its band
    EXPECT_EQ(at(429).a, 1.0f);   // within the band inside: still magenta
    EXPECT_TRUE(test::near(at(429), Pixel{1, 0, 1, 1}));
    EXPECT_TRUE(test::near(at(432), Pixel{1, 0, 1, 1}, 1e-5));
    EXPECT_TRUE(test::near(at(486), Pixel{1, 0, 0, 1}, 1e-5));
    EXPECT_EQ(at(489).a, 1.0f);
    EXPECT_EQ(at(490).a, 0.0f);   // beyond the outer edge and its band
    Pixel const middle = at(459);  // half way: hue 150, between green and cyan
    EXPECT_TRUE(test::near(middle, Pixel{0, 1, 0.5f, 1}, 0.02));
    // Below the crop line nothing, on it half, 5.4 pixels above it all.
    for (int x = 0; x < 1920; x += 7) EXPECT_EQ(pixelAt(*r.image, x, 546).a, 0.0f);
    test::Result const crop = rainbowFor(Shape{}, test::picture(kHd, 3)).eval(Request::whole(kHd), *cpu, "crop");
    ASSERT_TRUE(crop.image);
    EXPECT_EQ(crop.image->channelMask, Image::kChannelMask_A);
    EXPECT_FLOAT_EQ(pixelAt(*crop.image, 100, 540).a, 0.5f);
    EXPECT_EQ(pixelAt(*crop.image, 100, 534).a, 1.0f);
    EXPECT_EQ(pixelAt(*crop.image, 100, 546).a, 0.0f);
}

// "crop" is the crop alone, with no ring, matte or blur, even where the ring is confined to a
// matte; at softness 0 it is a hard edge with 0 on the line (never 0/0).
TEST(Rainbow, TheCropOutputIsTheCropAlone) {
    Size const frame{200, 120};
    auto const cpu = test::cpuEngine();
    for (float softness : {12.0f, 0.0f}) {
        Shape s;
        s.angle = 35, s.offset = 40, s.softness = softness;
        test::Harness h = rainbowFor(s, test::picture(frame, 3), {.lightBlur = 40, .shape = Confine::Matte});
        test::Result const r = h.eval(Request::whole(frame), *cpu, "crop");
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
        EXPECT_TRUE(test::allFinite(*r.image, r.image->dod));
        EXPECT_LE(test::worstAgainst(*r.image, Box(0, 0, 200, 120),
                                     [&](int x, int y) {
                                         float const a = ringPixel(s, frame, nullptr, x, y, true).a;
                                         return Pixel{a, a, a, a};
                                     }),
                  1e-6)
            << softness;
    }
}

// The "matte" output is the extract child's measure blurred by "matte.blur", drawn or not.
TEST(Rainbow, TheMatteIsTheBlurredExtraction) {
    Size const frame{120, 90};
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(frame, 6);
    test::Harness h("rainbow");
    h.input("input", source);
    Rainbow::set(h, {.extractOn = Measure::Red, .mattePosition = 70, .matteRange = 40, .matteBlur = 25});
    test::Harness extract("extract"), blur("blur");
    set<ops::Extract>(extract.input("input", source), {.selection = Measure::Red, .position = 70, .range = 40});
    set<ops::Blur>(blur.input("input", extract.eval(Request::whole(frame), *cpu).image), {.size = {25, 25}});
    test::Result const want = blur.eval(Request::whole(frame), *cpu);
    test::Result const got = h.eval(Request::whole(frame), *cpu, "matte");
    ASSERT_TRUE(got.ok && got.image && want.image);
    EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, Box(0, 0, 120, 90)), 1e-6);
}

// With "shape.blend" Matte the layer is the blurred ring premultiplied by the matte, and "Normal"
// lays it over the source with the premultiplied composite at an amount of at most 100.
TEST(Rainbow, MatteAndNormalFollowTheirChildren) {
    Size const frame{160, 100};
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(frame, 6);
    Shape s;
    s.radius = 30, s.thickness = 12;
    test::Harness h = rainbowFor(
        s, source, {.light = Blend::Normal, .amount = 300, .lightBlur = 15, .shape = Confine::Matte, .matteBlur = 10});

    test::Harness ringOnly = rainbowFor(s, source);
    ImagePtr const ring = ringOnly.eval(Request::whole(frame), *cpu, "rainbow").image;
    test::Harness blur("blur"), extract("extract"), matteBlur("blur"), premultiply("premultiply"), composite("composite");
    set<ops::Blur>(blur.input("input", ring), {.size = {15, 15}});
    extract.input("input", source);
    set<ops::Blur>(matteBlur.input("input", extract.eval(Request::whole(frame), *cpu).image), {.size = {10, 10}});
    premultiply.input("input", blur.eval(Request::whole(frame), *cpu).image)
        .input("matte", matteBlur.eval(Request::whole(frame), *cpu).image);
    ImagePtr const layer = premultiply.eval(Request::whole(frame), *cpu).image;
    set<ops::Composite>(composite.input("foreground", layer).input("background", source), {.amount = 100, .premultiplied = true});
    ImagePtr const want = composite.eval(Request::whole(frame), *cpu).image;

    Box const all(0, 0, 160, 100);
    test::Result const gotLayer = h.eval(Request::whole(frame), *cpu, "rainbow");
    ASSERT_TRUE(gotLayer.image);
    EXPECT_LE(test::maxDifference(*gotLayer.image, *layer, all), 1e-6);
    test::Result const got = h.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(got.ok && got.image);
    EXPECT_LE(test::maxDifference(*got.image, *want, all), 1e-6);
}

TEST(Rainbow, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    test::Harness h("rainbow");
    test::Result const r = h.eval(Request::whole(Size{40, 30}), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

TEST(Rainbow, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h = rainbowFor(Shape{}, test::picture(Size{40, 30}, 3));
    EXPECT_THROW(h.eval(Request::whole(Size{40, 30}), engine, "rainbow"), ocl::Exception);
}

// The matte's controls are enabled while the ring is confined to the matte; "underSource" unless
// the blend is "Normal".
TEST(Rainbow, TheMattesControlsFollowTheShapeBlend) {
    boost::intrusive_ptr<Operator> op(Operator::create("rainbow"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    using P = RainbowParams;
    ID const matte[] = {Rainbow::id(&P::extractOn), Rainbow::id(&P::mattePosition), Rainbow::id(&P::matteRange),
                        Rainbow::id(&P::matteBlur)};
    ID const under = Rainbow::id(&P::underSource);
    test::RecordingUiContext c;
    c.values = Rainbow::of({.light = Blend::Normal, .shape = Confine::Matte});
    ui.changed(Rainbow::id(&P::shape), c);
    ui.changed(Rainbow::id(&P::light), c);
    for (ID const& id : matte) ui.update(id, c);
    ui.update(under, c);
    for (ID const& id : matte) EXPECT_TRUE(c.enabled[id]) << id.c_str();
    EXPECT_FALSE(c.enabled[under]);
    c.values = Rainbow::of({.light = Blend::Add, .shape = Confine::RainbowOnly});
    for (ID const& id : matte) ui.update(id, c);
    ui.update(under, c);
    for (ID const& id : matte) EXPECT_FALSE(c.enabled[id]) << id.c_str();
    EXPECT_TRUE(c.enabled[under]);
}

int const conformance = test::addConformance(
    {"rainbow",
     {{"normal", {{"light.blend", Value(std::int32_t(2))}, {"shape.radius", Value(20.0)}, {"shape.thickness", Value(15.0)}}},
      {"matteNormal",
       {{"light.blend", Value(std::int32_t(2))},
        {"shape.blend", Value(std::int32_t(1))},
        {"matte.blur", Value(20.0)},
        {"light.displacement", Value(40.0)}}}}});

}  // namespace
}  // namespace fxx::rainbow_test
