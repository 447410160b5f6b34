// "lightWrapClassic" (the Light Wrap effect): its outputs against its nine children run by hand,
// the edge matte against its formula, the foreground's alpha kept, the picture that asks for a
// background layer; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "effects/compositing/lightWrapClassic.h"
#include "image/ResourceManager.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/TypedValues.h"

namespace fxx::lightWrapClassic_test {
namespace {

using test::ImagePtr;
using test::Request;
using Values = test::TypedValues<ops::LightWrapClassic>;
using WrapSource = ops::LightWrapClassic::WrapSource;

// The loops run over kFrame and the padding and comparisons use kWhole, so the two must describe
// the same rectangle.
Size const kFrame{48, 32};
Box const kWhole(0, 0, 48, 32);

// A host picture's pixel in straight colour (transparent outside its data box; a one-channel
// matte as its value in every place).
std::array<double, 4> straight(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return {0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    // Filling all four places lets callers read a matte from [0] or [3] alike, so expectSame
    // serves both mattes and colour pictures.
    if (image.channelMask == Image::kChannelMask_A) return {p[0], p[0], p[0], p[0]};
    double const a = p[3];
    if (image.alphaType == Image::ALPHA_STRAIGHT || image.alphaType == Image::ALPHA_OPAQUE) return {p[0], p[1], p[2], a};
    // Written as a negated comparison so that a NaN alpha also gives transparent black. An alpha
    // of exactly 0.0001 is still divided.
    if (!(a >= 0.0001)) return {0, 0, 0, 0};
    return {p[0] / a, p[1] / a, p[2] / a, a};
}

// Alpha is compared at every pixel, colour only where the wanted alpha exceeds 0.001, since
// dividing by a tiny alpha magnifies rounding. Colour gets ten times the tolerance for the same
// reason: 1e-5 on alpha allows 1e-4 on colour. A failed assertion leaves this helper only, and the
// caller goes on to its next output.
void expectSame(Image const& got, Image const& want, double tolerance) {
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            auto const g = straight(got, x, y), w = straight(want, x, y);
            ASSERT_NEAR(g[3], w[3], tolerance) << x << "," << y;
            if (w[3] > 0.001) {
                for (int i = 0; i < 3; ++i) {
                    ASSERT_NEAR(g[i], w[i], tolerance * 10) << x << "," << y << " channel " << i;
                }
            }
        }
}

// One row of settings for the effect. The source and mode are kept as plain integers because they
// go both to the children as values and to the effect through casts to its enums. The lightness is
// in the effect's own scale, a hundred times what the "lightness" child takes.
struct WrapCase {
    char const* name;
    std::int32_t source;  // 0 "Background", 1 "Color"
    double width, softness, lightness;
    std::int32_t mode;
    // The foreground: 0 a picture cut to a box, 1 opaque everywhere (no edge at all), 2 opaque but
    // for a small hole (the edge a small part of the frame, the wrap made over it alone).
    int shape = 0;
};

// "tinyLightness" is there for the skipped step: 0.05 becomes 0.0005 after scaling, under the
// 0.001 threshold, so the chain leaves the lightness child out.
WrapCase const kWraps[] = {
    {"defaults", 0, 10, 10, 0, 2},
    {"lightened", 0, 6, 20, 60, 5},
    {"darkenedColor", 1, 14, 10, -40, 1},
    {"tinyLightness", 0, 8, 0, 0.05, 2},
};

// Every output against the chain written out with the children one by one.
int const wraps = test::cases("LightWrapClassic", "EqualsItsChildrenByHand", kWraps, [](WrapCase const& c) {
    // The box leaves 8 columns free at the left and right and 6 rows at the top and bottom, so the
    // matte has an edge on every side for the wrap to follow.
    ImagePtr const fg = test::picture(kFrame, 21, Box(8, 6, 40, 26));
    ImagePtr const bg = test::picture(kFrame, 22);
    Pixel const color{0.9f, 0.6f, 0.2f, 1};
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    // Runs one child alone on the CPU over the whole frame; parameters not listed keep their
    // defaults. A failure is reported under the child's id but does not stop the case here.
    auto run = [&](char const* id, std::vector<std::pair<char const*, ImagePtr>> inputs,
                   std::vector<std::pair<char const*, Value>> values) {
        test::Harness h(id);
        for (auto const& [port, image] : inputs) h.input(port, image);
        for (auto const& [param, value] : values) h.param(param, value);
        test::Result const r = h.eval(whole, *cpu);
        EXPECT_TRUE(r.ok && r.image) << id;
        return r.image;
    };
    ImagePtr const straightFg = cpu->straighten(fg);
    ImagePtr const a = run("getAlpha", {{"input", straightFg}}, {});
    // The matte reads as 0 where it has no pixels: its inverse is 1 over the whole frame there.
    ImagePtr const inverted = run("invert", {{"input", cpu->copyPadded(a, kWhole)}}, {});
    // Blurring the inverse carries the outside's 1 inwards across the matte's border, and the
    // width sets how far it reaches on both axes.
    ImagePtr const spread = run("blur", {{"input", inverted}}, {{"size", Value(Point2D{float(c.width), float(c.width)})}});
    // Mode 5 takes the smaller of the two mattes. Deep inside, M = 1 and a spread of 0 give 0;
    // near the border, M = 1 and a spread of 0.3 give 0.3; outside, M = 0 gives 0 whatever the
    // spread.
    ImagePtr const edge = run("matteBlend", {{"foreground", a}, {"background", spread}}, {{"mode", Value(std::int32_t(5))}});
    // The wrap's colour source is kept straight in both branches. The background is premultiplied
    // for the blur, so that transparent pixels weigh nothing in it, and straightened again
    // afterwards.
    ImagePtr s;
    if (c.source == 1)
        s = run("fill", {{"input", straightFg}}, {{"color", Value(color)}});
    else
        s = cpu->straighten(run("blur", {{"input", cpu->premultiply(cpu->straighten(bg))}},
                                {{"size", Value(Point2D{float(c.softness), float(c.softness)})}}));
    // The percentage becomes a fraction, 60 to 0.6 and -40 to -0.4. Values within 0.001 of zero
    // skip the child altogether.
    float const l = float(c.lightness) * 0.01f;
    if (std::fabs(l) > 0.001f) s = run("lightness", {{"input", s}}, {{"lightness", Value(l)}});
    ImagePtr const wrap = run("setAlpha", {{"input", s}, {"matte", edge}}, {{"multiply", Value(true)}});
    // The wrap is laid over the foreground with both premultiplied, in the blend mode under test.
    ImagePtr const over = run("alphaComposite", {{"foreground", cpu->premultiply(wrap)}, {"background", cpu->premultiply(straightFg)}},
                              {{"mode", Value(c.mode)}});
    // The composite's alpha is replaced by the foreground's matte, so the wrap can change colours
    // but not the cut-out's shape.
    ImagePtr const output = run("setAlpha", {{"input", over}, {"matte", a}}, {});

    test::Harness h("lightWrapClassic");
    h.input("foreground", fg).input("background", bg);
    // The effect receives the lightness unscaled, because the conversion to a fraction is part of
    // what is being tested.
    Values::set(h, {.source = WrapSource(c.source), .color = color, .softness = float(c.softness),
                     .lightness = float(c.lightness), .width = float(c.width), .mode = kit::BlendMode(c.mode)});
    // "background" is expected to be the layer handed in, untouched by the softness blur.
    for (auto const& [id, want] : std::vector<std::pair<char const*, ImagePtr>>{
             {"edgeMatte", edge}, {"wrap", wrap}, {"output", output}, {"background", bg}}) {
        SCOPED_TRACE(id);
        test::Result const r = h.eval(whole, *cpu, id);
        ASSERT_TRUE(r.ok && r.image);
        expectSame(*r.image, *want, 1e-5);
    }
    // The composite keeps exactly the foreground's alpha.
    test::Result const r = h.eval(whole, *cpu);
    // Alpha is checked again at 1e-6, tighter than expectSame's 1e-5, and against the input itself
    // rather than against the chain's result.
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) ASSERT_NEAR(straight(*r.image, x, y)[3], straight(*fg, x, y)[3], 1e-6);
});

// The same chain with every straightening and premultiplying the engine's own pass, as the effect
// ran it before its children read the layers straightened: each output to the bit, also where the
// layers' alpha is 0, between the two straightening thresholds (0.00001 and 0.0001) or at them.
WrapCase const kBitCases[] = {
    {"defaults", 0, 10, 10, 0, 2},
    {"lightened", 0, 6, 20, 60, 5},
    {"darkened", 0, 9, 15, -40, 3},
    {"color", 1, 14, 10, 0, 1},
    {"opaque", 0, 10, 10, 0, 2, 1},
    {"holeLightened", 0, 30, 20, 60, 5, 2},
    {"holeDefaults", 0, 10, 10, 0, 2, 2},
};
// Unlike the by-hand comparison, this one allows no tolerance, so the order of the float
// operations matters: a step that is mathematically equal but rounds differently fails here.
int const bits = test::cases("LightWrapClassic", "EqualsTheChainOfWholePassesToTheBit", kBitCases, [](WrapCase const& c) {
    // The shaped foregrounds need the whole frame as their data box, since the loop below writes
    // every pixel of it.
    ImagePtr const fg = test::picture(kFrame, 31, c.shape != 0 ? kWhole : Box(6, 4, 42, 28));
    ImagePtr const bg = test::picture(kFrame, 32);
    // In order: zero, below the lower threshold, at it, between the two, at the upper one, and
    // above both.
    float const alphas[] = {0.0f, 0.000005f, 0.00001f, 0.00005f, 0.0001f, 0.0002f};
    if (c.shape != 0) {
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                // The hole is 4 by 3 pixels, 12 of the frame's 1536, and all its components are 0.
                // The colour elsewhere varies with the column and stays between 0.5 and 0.58.
                bool const hole = c.shape == 2 && x >= 33 && x < 37 && y >= 22 && y < 25;
                for (int k = 0; k < 4; ++k) test::setComponent(*fg, x, y, k, hole ? 0.0f : k == 3 ? 1.0f : 0.5f + 0.01f * float(k + x % 7));
            }
    }
    // Plants the six alphas on a diagonal from (12, 10) to (27, 15), inside the cut-out
    // foreground's box. The colour is stored premultiplied, so straightening one of these pixels
    // would give 0.3 where it divides.
    for (int i = 0; i < 6; ++i)
        for (ImagePtr const& image : {fg, bg}) {
            // A shaped foreground is left alone, since a planted alpha would open further edges
            // and it would no longer be opaque but for its hole.
            if (c.shape != 0 && image == fg) continue;
            for (int k = 0; k < 4; ++k) test::setComponent(*image, 12 + 3 * i, 10 + i, k, k == 3 ? alphas[i] : 0.3f * alphas[i]);
        }
    Pixel const color{0.9f, 0.6f, 0.2f, 1};
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    auto run = [&](char const* id, std::vector<std::pair<char const*, ImagePtr>> inputs,
                   std::vector<std::pair<char const*, Value>> values) {
        test::Harness h(id);
        for (auto const& [port, image] : inputs) h.input(port, image);
        for (auto const& [param, value] : values) h.param(param, value);
        test::Result const r = h.eval(whole, *cpu);
        EXPECT_TRUE(r.ok && r.image) << id;
        return r.image;
    };
    // The background's straight form is kept by name because it is used twice: for the blur and
    // under the finished output in "overBackground".
    ImagePtr const straightFg = cpu->straighten(fg), straightBg = cpu->straighten(bg);
    ImagePtr const a = run("getAlpha", {{"input", straightFg}}, {});
    ImagePtr const inverted = run("invert", {{"input", cpu->copyPadded(a, kWhole)}}, {});
    ImagePtr const spread = run("blur", {{"input", inverted}}, {{"size", Value(Point2D{float(c.width), float(c.width)})}});
    ImagePtr const edge = run("matteBlend", {{"foreground", a}, {"background", spread}}, {{"mode", Value(std::int32_t(5))}});
    ImagePtr s = c.source == 1 ? run("fill", {{"input", straightFg}}, {{"color", Value(color)}})
                               : cpu->straighten(run("blur", {{"input", cpu->premultiply(straightBg)}},
                                                     {{"size", Value(Point2D{float(c.softness), float(c.softness)})}}));
    // A plain test for zero is enough here: the lightness values in this table are 0, 60 and -40,
    // none of them near the 0.001 threshold.
    if (c.lightness != 0) s = run("lightness", {{"input", s}}, {{"lightness", Value(float(c.lightness) * 0.01f)}});
    ImagePtr const wrap = run("setAlpha", {{"input", s}, {"matte", edge}}, {{"multiply", Value(true)}});
    // The black is filled from the wrap, so it takes its extent from that picture, and is then
    // composited beneath it in the default mode.
    ImagePtr const black = run("fill", {{"input", wrap}}, {{"color", Value(Pixel{0, 0, 0, 1})}});
    ImagePtr const onBlack = run("alphaComposite", {{"foreground", wrap}, {"background", black}}, {});
    ImagePtr const over = run("alphaComposite", {{"foreground", cpu->premultiply(wrap)}, {"background", cpu->premultiply(straightFg)}},
                              {{"mode", Value(c.mode)}});
    ImagePtr const output = run("setAlpha", {{"input", over}, {"matte", a}}, {});
    // The straight layers go in as they are here and in "wrapOnBlack"; only the blend of the wrap
    // over the foreground premultiplies its inputs first.
    ImagePtr const overBackground = run("alphaComposite", {{"foreground", output}, {"background", straightBg}}, {});

    test::Harness h("lightWrapClassic");
    h.input("foreground", fg).input("background", bg);
    Values::set(h, {.source = WrapSource(c.source), .color = color, .softness = float(c.softness),
                     .lightness = float(c.lightness), .width = float(c.width), .mode = kit::BlendMode(c.mode)});
    for (auto const& [id, want] : std::vector<std::pair<char const*, ImagePtr>>{
             {"edgeMatte", edge}, {"wrap", wrap}, {"wrapOnBlack", onBlack}, {"output", output}, {"overBackground", overBackground}}) {
        SCOPED_TRACE(id);
        test::Result const r = h.eval(whole, *cpu, id);
        ASSERT_TRUE(r.ok && r.image);
        // The data box and the alpha type are compared separately because samePixels is given only
        // the wanted box: an output with a larger box could otherwise match.
        ASSERT_EQ(r.image->dod, want->dod);
        EXPECT_EQ(r.image->alphaType, want->alphaType);
        EXPECT_TRUE(test::samePixels(*r.image, *want, want->dod));
    }
});

// The edge matte by its formula: min(M, blur(1 - M)), which is 0 for a foreground opaque
// everywhere and lies only inside a cut-out foreground.
TEST(LightWrapClassic, TheEdgeMatteIsTheMatteAgainstItsSpreadInverse) {
    auto const cpu = test::cpuEngine();
    ImagePtr const cut = test::picture(kFrame, 23, Box(10, 8, 38, 24));
    ImagePtr const opaque = test::picture(kFrame, 24);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* p = reinterpret_cast<float*>(opaque->pixel(x, y));
            // Colour is divided by the old alpha before that is overwritten with 1, so the picture
            // keeps its straight colour and only its transparency goes.
            for (int i = 0; i < 3; ++i) p[i] /= p[3];
            p[3] = 1;
        }
    for (ImagePtr const& fg : {cut, opaque}) {
        test::Harness h("lightWrapClassic");
        h.input("foreground", fg);
        // The width must equal the size given to the blur below, or the two spreads differ.
        Values::set(h, {.width = 12});
        test::Result const r = h.eval(Request::whole(kFrame), *cpu, "edgeMatte");
        ASSERT_TRUE(r.ok && r.image);
        // 1 - M, blurred by the blur child, as the spread.
        test::Harness inverse("getAlpha");
        ImagePtr const m = inverse.input("input", fg).eval(Request::whole(kFrame), *cpu).image;
        // The picture only supplies one-channel storage for the frame, as each of its pixels is
        // overwritten. Outside the matte's data box straight() reads 0, so the inverse is 1 there.
        ImagePtr const oneMinus = test::picture(kFrame, 1, Box(), Image::kChannelMask_A);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x)
                *reinterpret_cast<float*>(oneMinus->pixel(x, y)) = float(1.0 - straight(*m, x, y)[0]);
        test::Harness blur("blur");
        blur.input("input", oneMinus).param("size", Value(Point2D{12, 12}));
        ImagePtr const spread = blur.eval(Request::whole(kFrame), *cpu).image;
        double peak = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double const want = std::clamp(std::min(straight(*m, x, y)[0], straight(*spread, x, y)[0]), 0.0, 1.0);
                double const got = straight(*r.image, x, y)[0];
                ASSERT_NEAR(got, want, 1e-5) << x << "," << y;
                // Outside the foreground the matte has to be exactly 0, not merely within the
                // tolerance, or the wrap would leak past the cut-out.
                if (!fg->dod.contains(x, y)) {
                    ASSERT_EQ(got, 0.0);
                }
                peak = std::max(peak, got);
            }
        // For the opaque foreground 1 - M is 0 everywhere and so is its blur, which leaves no
        // edge. The lower bound for the cut-out shows that the comparison did not pass on an empty
        // matte.
        if (fg == opaque) EXPECT_LT(peak, 1e-6);
        else EXPECT_GT(peak, 0.1);
    }
}

// The provider is declared before the manager because members are initialised in that order and
// the manager is built from it; destruction runs the other way round.
struct Resources {
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};

// Without a background layer the "Background" source shows the picture asking for one, fitted
// inside the frame; "edgeMatte" and "background" are answered before it.
TEST(LightWrapClassic, AMissingBackgroundShowsTheErrorPicture) {
    // Static, so that the manager outlives the request, which holds only a pointer to it.
    static Resources resources;
    auto const cpu = test::cpuEngine();
    Request r = Request::whole(kFrame);
    r.resources = &resources.manager;
    test::Harness h("lightWrapClassic");
    h.input("foreground", test::picture(kFrame, 25));
    ImagePtr const message = resources.manager.loadImage(
        resources.manager.buildPath(String("$(IMAGES)/Error/selectBackgroundLayerLightWrap.png")), kFrame, Image::kChannelMask_RGBA);
    ASSERT_TRUE(message);
    // The expected picture is made by the "scale" child, after conversion to float RGBA, so the
    // fitting need not be computed here.
    test::Harness scale("scale");
    scale.param("mode", Value(std::int32_t(1))).input("input", cpu->convert(message, Image::kFormat_Float, Image::kChannelMask_RGBA));
    ImagePtr const want = scale.eval(r, *cpu).image;
    ASSERT_TRUE(want);
    // These four outputs depend on the wrap's colour source, so each must show the message in
    // place of a picture.
    for (char const* output : {"output", "wrap", "wrapOnBlack", "overBackground"}) {
        test::Result const got = h.eval(r, *cpu, output);
        ASSERT_TRUE(got.ok && got.image) << output;
        EXPECT_LE(test::maxDifference(*got.image, *want, kWhole), 1e-6) << output;
    }
    test::Result const edge = h.eval(r, *cpu, "edgeMatte");
    ASSERT_TRUE(edge.ok && edge.image);
    // A one-channel result tells the real matte from the message, which is RGBA.
    EXPECT_EQ(edge.image->channelMask, Image::kChannelMask_A);
    // The colour source needs no background.
    Values::set(h, {.source = WrapSource::Color});
    // The same harness still has no background; only the source has changed.
    test::Result const colored = h.eval(r, *cpu);
    ASSERT_TRUE(colored.ok && colored.image);
    // The render must differ clearly from the message somewhere in the frame, so a message shown
    // by mistake fails.
    EXPECT_GT(test::maxDifference(*colored.image, *want, kWhole), 0.05);
}

// The background layer's picker counts only for the "Background" source, the colour only for the
// "Color" source; a change of the source asks for both.
TEST(LightWrapClassic, TheSourceEnablesItsOwnControl) {
    test::Harness const h("lightWrapClassic");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    ID const source = Values::id(&Values::Params::source), color = Values::id(&Values::Params::color);
    ID const picker("background");  // the port's picker: no field of the Params
    for (WrapSource s : {WrapSource::Background, WrapSource::Color}) {
        // A fresh context for each source keeps the transcript and the enabled states of one pass
        // from satisfying the checks of the next.
        test::RecordingUiContext ctx;
        ctx.values = Values::of({.source = s});
        ui->changed(source, ctx);
        for (ID const& id : {picker, color})
            EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), std::string("update ") + id.c_str()),
                      ctx.transcript.end())
                << id.c_str();
        // changed() is checked only for requesting the updates; the test makes the calls itself,
        // and these set the enabled states read below.
        ui->update(picker, ctx);
        ui->update(color, ctx);
        EXPECT_EQ(ctx.enabled[picker], s == WrapSource::Background);
        EXPECT_EQ(ctx.enabled[color], s == WrapSource::Color);
        ID const width = Values::id(&Values::Params::width);
        ui->update(width, ctx);
        // Looked up with count(), since [] would insert an entry: the width must have no enabled
        // state set at all, not merely one that is true.
        EXPECT_EQ(ctx.enabled.count(width), 0u);
    }
}

// A background alone is not enough: the evaluation must report failure rather than pass the
// background through.
TEST(LightWrapClassic, NoForegroundGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    test::Harness h("lightWrapClassic");
    h.input("background", test::picture(kFrame, 26));
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

// The initialiser registers the table before main() runs; the constant itself is not read. "color"
// also switches the blend mode, so one row covers both choices away from their defaults.
int const conformance = test::addConformance({"lightWrapClassic",
                                              {{"defaults", {}},
                                               {"wide", {{"width", Value(25.0)}, {"softness", Value(30.0)}, {"lightness", Value(50.0)}}},
                                               {"color", {{"wrapSource", Value(std::int32_t(1))}, {"applyMode", Value(std::int32_t(5))}}}},
                                              {{"foreground"}, {"background"}},
                                              1e-4});

}  // namespace
}  // namespace fxx::lightWrapClassic_test
