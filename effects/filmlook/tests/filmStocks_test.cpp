// "filmStocks": the pixel pass through the operator against the double-precision definition, the
// whole output against its children run by hand, the matte outputs, the hand-on at amount 0, the
// regions it asks and prepares, the control reactions and presets, and its conformance tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Curves.h"
#include "effects/filmlook/filmStocks.h"
#include "effects/filmlook/tests/FilmStocksReference.h"
#include "framework/UiDefinition.h"
#include "imaging/Gels.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::filmStocks_test {
namespace {

using test::ImagePtr;
using test::Request;
using Params = ops::FilmStocks::Params;

Size const kFrame{72, 48};

// Valid for images with four floats per pixel; the cast does not check the format.
float const* px(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y)); }

// The source as the operator works on it: straight colour.
ImagePtr straightened(ImagePtr const& picture) { return test::cpuEngine()->straighten(test::cpuEngine()->ready(picture)); }

// The pixel pass of the definition over a straight picture, marked straight.
ImagePtr referencePass(Params const& p, Image const& straight, bool kernel = false) {
    // Takes size and domain from the input, so the result can be compared with the operator's
    // output or fed to a child without moving it.
    ImagePtr out(new Image(Image::Descriptor{straight.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                             Image::ALPHA_STRAIGHT, straight.dod}));
    // Walks the domain rather than the size, as the domain's corner need not be (0, 0).
    for (int y = straight.dod.y0; y < straight.dod.y1; ++y)
        for (int x = straight.dod.x0; x < straight.dod.x1; ++x) {
            float const* s = px(straight, x, y);
            Pixel const r = test::filmstocks::pass(p, Pixel{s[0], s[1], s[2], s[3]}, kernel);
            float* o = reinterpret_cast<float*>(out->pixel(x, y));
            o[0] = r.r, o[1] = r.g, o[2] = r.b, o[3] = r.a;
        }
    return out;
}

// The settings of `p` that differ from the defaults, as parameter values.
void set(test::Harness& h, Params const& p) {
    // Values equal to the default are not sent, so the operator falls back on its own declared
    // defaults. An empty Params therefore also tests that those defaults give the result of the
    // Params defaults. The sharpen, diffusion, vignette and grain controls are not covered here;
    // tests set them on the harness.
    Params const d{};
    auto number = [&](char const* id, float v, float def) {
        if (v != def) h.param(id, Value(double(v)));
    };
    // The amount and the black-and-white weights are compared with the Params defaults. The calls
    // from frRGB on write the default as 0, which holds only while those fields do default to 0:
    // with another default, a wanted 0 would be dropped without notice.
    number("amount", p.amount, d.amount);
    if (p.bwEnable) h.param("bwEnable", Value(true));
    number("bwRed", p.bwRed, d.bwRed), number("bwGrn", p.bwGrn, d.bwGrn), number("bwBlu", p.bwBlu, d.bwBlu);
    // An empty Value means no curves were given, so the parameter is left alone.
    if (!p.frData.empty()) h.param("frData", p.frData);
    number("frRGB", p.frRGB, 0), number("frRed", p.frRed, 0), number("frGrn", p.frGrn, 0), number("frBlu", p.frBlu, 0);
    number("ccTemp", p.ccTemp, 0), number("ccCyanMagenta", p.ccCyanMagenta, 0);
    number("ccRed", p.ccRed, 0), number("ccGrn", p.ccGrn, 0), number("ccBlu", p.ccBlu, 0);
    number("ccMasGam", p.ccMasGam, 0), number("ccRedGam", p.ccRedGam, 0), number("ccGrnGam", p.ccGrnGam, 0);
    number("ccBluGam", p.ccBluGam, 0), number("ccMasSat", p.ccMasSat, 0), number("ccRedSat", p.ccRedSat, 0);
    number("ccGrnSat", p.ccGrnSat, 0), number("ccBluSat", p.ccBluSat, 0), number("ccBri", p.ccBri, 0);
    number("ccCon", p.ccCon, 0), number("ccShadows", p.ccShadows, 0), number("ccMidtones", p.ccMidtones, 0);
    number("ccHighlights", p.ccHighlights, 0);
    if (!(p.fColor == d.fColor)) h.param("fColor", Value(p.fColor));
    number("fOpacity", p.fOpacity, 0), number("fHighlights", p.fHighlights, 0);
}

// Curves in percent: a master S, a red lift, blue through two points.
Value curves() {
    // The master takes 0.25 down to 0.18 and 0.75 up to 0.86. Blue has two points, and a natural
    // spline through two points is a straight line: 0.5 gives (0.04 + 0.92) / 2 = 0.48. Green has
    // no section.
    return Value(String("a[0.0000,0.0000 25.0000,18.0000 75.0000,86.0000 100.0000,100.0000]"
                        "r[0.0000,8.0000 50.0000,60.0000 100.0000,96.0000]b[0.0000,4.0000 100.0000,92.0000]"));
}

// Holds one description per case: set() turns it into operator settings and referencePass() reads
// it directly, so the two sides cannot drift apart.
struct PassCase {
    char const* name;
    Params p;
};

// Several cases sit on an edge. In plainAverage all weights are 0, so the pass falls back to the
// mean of the channels. In gammas, blue works out as 2 - 1.3 x 1.6 = -0.08 and is held at 0, while
// red gets 2 - 1.3 x 0.6 = 1.22. In gammaOne all three gammas reach 0, the flat curve.
PassCase const kPasses[] = {
    {"defaults", {}},
    {"blackAndWhite", {.bwEnable = true, .bwRed = 30, .bwGrn = 59, .bwBlu = 11}},
    {"plainAverage", {.bwEnable = true, .bwRed = 0, .bwGrn = 0, .bwBlu = 0}},
    {"filmResponse", {.frData = curves(), .frRGB = 50, .frRed = -30, .frBlu = 100}},
    {"masterExponent", {.frRGB = 100, .frGrn = -100}},
    {"tones", {.ccCon = 60, .ccShadows = -30, .ccMidtones = 100, .ccHighlights = 40}},
    {"gainsAndWarmth", {.ccTemp = 150, .ccCyanMagenta = -80, .ccRed = 20, .ccGrn = -10, .ccBlu = 30, .ccBri = 25}},
    {"greyed", {.ccRed = 40, .ccMasSat = -100}},
    {"hueBands", {.ccRedSat = 80, .ccGrnSat = -60, .ccBluSat = 40}},
    {"gammas", {.ccMasGam = 30, .ccRedGam = -40, .ccGrnGam = 20, .ccBluGam = 60}},
    {"gammaOne", {.ccMasGam = 100}},
    {"filter", {.fColor = {0.9098f, 0.8667f, 0.9765f, 1}, .fOpacity = 70, .fHighlights = 60}},
    {"everything",
     {.bwEnable = true, .bwRed = 80, .frData = curves(), .frRGB = 20, .ccTemp = -60, .ccMasGam = -20, .ccMasSat = 30,
      .ccRedSat = 50, .ccBri = 10, .ccMidtones = -40, .fColor = {1.0f, 0.5f, 0.2f, 1}, .fOpacity = 50, .fHighlights = 100}},
};

// Runs while this file's statics are initialised, so kPasses has to be defined above it.
int const passes = test::cases("FilmStocksPass", "EqualsTheDefinition", kPasses, [](PassCase const& c) {
    ImagePtr const source = test::picture(kFrame, 31);
    test::Harness h("filmStocks");
    h.input("input", source);
    set(h, c.p);
    test::Result const r = h.eval(Request::whole(kFrame), *test::cpuEngine());
    ASSERT_TRUE(r.ok && r.image);
    // The reference gets the source through straightened(), because the definition works on
    // straight colour.
    ImagePtr const want = referencePass(c.p, *straightened(source));
    // The numbers alone would not show a wrong tag: a later reader would then divide or multiply
    // by alpha once too often.
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_LT(test::maxDifference(*r.image, *want, Box(0, 0, kFrame.width, kFrame.height)), 1e-5);
});

// The chain written out: the pass, then each child run on its own over the whole frame.
TEST(FilmStocks, OutputEqualsItsChildrenRunByHand) {
    ImagePtr const source = test::picture(kFrame, 8);
    // The set holds the pass settings and the amount. The children's settings are written out
    // twice below, once for the hand-run children and once for the operator, and have to be
    // changed in both places.
    Params p{.amount = 65, .ccTemp = 40, .ccMidtones = 30, .fOpacity = 30};
    auto cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    // Kept apart from the running picture because the final mix needs the untouched source as its
    // background.
    ImagePtr const straight = straightened(source);
    // From here on, current is the picture handed from child to child. The order is part of what
    // is tested: sharpen, diffusion, vignette shade, grain, mix. Swapping two steps gives another
    // picture.
    ImagePtr current = referencePass(p, *straight);
    auto run = [&](test::Harness& child, char const* output = "output") {
        test::Result const r = child.eval(whole, *cpu, output);
        // EXPECT and not ASSERT, because the lambda returns a value and a fatal assertion can only
        // be used where the return type is void.
        EXPECT_TRUE(r.ok && r.image);
        return r.image;
    };
    test::Harness sharpen("sharpen");
    sharpen.param("amount", Value(120.0)).param("radius", Value(2.5)).param("threshold", Value(0.5)).input("input", current);
    current = run(sharpen);
    test::Harness diffusion("diffusion");
    diffusion.param("amount", Value(80.0)).param("blend", Value(std::uint32_t(1))).param("blur", Value(12.0));
    diffusion.param("color", Value(Pixel{1, 0.9f, 0.7f, 1})).param("pos", Value(70.0)).param("range", Value(50.0));
    diffusion.input("input", current);
    current = run(diffusion);
    test::Harness vignette("vignette");
    vignette.param("size", Value(70.0)).param("aspect", Value(10.0)).param("roundness", Value(80.0));
    vignette.param("blur", Value(Point2D{60, 40})).input("input", current);
    // The matte does not replace the running picture. The shade needs both: the picture as input
    // and the matte to say where the colour goes.
    ImagePtr const matte = run(vignette);
    test::Harness shade("compositeColor");
    // The vignette settings are split between two children: opacity and colour belong to this one,
    // while size, aspect, roundness and softness shape the matte above.
    shade.param("opacity", Value(75.0f)).param("color", Value(Pixel{0.1f, 0.0f, 0.2f, 1})).param("invert", Value(true));
    shade.param("channelMask", Value(std::int32_t(14))).input("input", current).input("matte", matte);
    current = run(shade);
    test::Harness grain("grain");
    // The grain has a single size and a single softness for all channels, but one amount for each.
    grain.param("mono", Value(false)).param("size", Value(1.5)).param("softness", Value(1.0)).param("amount.red", Value(40.0));
    grain.param("amount.green", Value(30.0)).param("amount.blue", Value(20.0)).param("response.pos", Value(40.0));
    grain.param("response.rng", Value(70.0)).param("response.min", Value(10.0)).input("input", current);
    current = run(grain);
    test::Harness mix("mix");
    // The whole effect is the foreground and the straight source the background, so 65 gives 65 %
    // effect and 35 % source. This is where the amount enters the hand-run chain.
    mix.param("amount", Value(65.0f)).input("foreground", current).input("background", straight);
    ImagePtr const want = run(mix);

    test::Harness h("filmStocks");
    h.input("input", source);
    set(h, p);
    // From here the same values are given through the operator's own controls. Their prefixes lead
    // to the children: s to sharpen, d to diffusion, v to the vignette and its shade, grain to
    // grain.
    h.param("sAmount", Value(120.0)).param("sRadius", Value(2.5)).param("sThreshold", Value(0.5));
    h.param("dBlend", Value(std::uint32_t(1))).param("dAmount", Value(80.0)).param("dBlur", Value(12.0));
    h.param("dColor", Value(Pixel{1, 0.9f, 0.7f, 1})).param("dPos", Value(70.0)).param("dRange", Value(50.0));
    h.param("vOpacity", Value(75.0)).param("vColor", Value(Pixel{0.1f, 0.0f, 0.2f, 1})).param("vSize", Value(70.0));
    // The two softness controls become the x and y of the vignette's single blur parameter, 60 and
    // 40.
    h.param("vAspect", Value(10.0)).param("vRoundness", Value(80.0)).param("vSoftnessX", Value(60.0)).param("vSoftnessY", Value(40.0));
    // The red size and softness stand for the whole grain, matching the 1.5 and 1.0 given to the
    // child above.
    h.param("grainEnable", Value(true)).param("grainSizeRed", Value(1.5)).param("grainSoftnessRed", Value(1.0));
    h.param("grainAmountRed", Value(40.0)).param("grainAmountGrn", Value(30.0)).param("grainAmountBlu", Value(20.0));
    h.param("grainResponsePos", Value(40.0)).param("grainResponseRange", Value(70.0)).param("grainResponseMin", Value(10.0));
    // The hidden green and blue sizes and softnesses are not the grain's.
    h.param("grainSizeGrn", Value(7.0)).param("grainSoftnessBlu", Value(9.0));
    test::Result const got = h.eval(whole, *cpu);
    ASSERT_TRUE(got.ok && got.image);
    // Fatal, since the pixel comparison reads both images over this one domain.
    ASSERT_EQ(got.image->dod, want->dod);
    EXPECT_LT(test::maxDifference(*got.image, *want, want->dod), 2e-5);
}

// The mattes run only their child, on the straightened source, whatever the amounts.
TEST(FilmStocks, MatteOutputsRunOnlyTheirChild) {
    ImagePtr const source = test::picture(kFrame, 3);
    auto cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    // At amount 0 the main output hands on its input and renders nothing, so this value shows that
    // a matte is still made.
    for (double amount : {0.0, 100.0}) {
        test::Harness h("filmStocks");
        // The diffusion amount is 0 here, and so is the vignette opacity below, yet both mattes
        // must still come out.
        h.input("input", source).param("amount", Value(amount)).param("dAmount", Value(0.0)).param("dPos", Value(60.0));
        h.param("dRange", Value(30.0)).param("vOpacity", Value(0.0)).param("vSize", Value(55.0)).param("vSoftnessX", Value(20.0));
        // The strong temperature and the black and white would change the selection matte if the
        // pixel pass ran before it.
        h.param("vSoftnessY", Value(20.0)).param("ccTemp", Value(200.0)).param("bwEnable", Value(true));
        test::Harness diffusion("diffusion");
        // The child gets the straightened source with no colour stage applied, which is what the
        // operator has to feed it.
        diffusion.param("amount", Value(0.0f)).param("pos", Value(60.0)).param("range", Value(30.0)).input("input", straightened(source));
        test::Result const selection = h.eval(whole, *cpu, "selection"), matte = diffusion.eval(whole, *cpu, "matte");
        ASSERT_TRUE(selection.image && matte.image);
        // Exactly 0: the same child on the same input leaves no room for rounding.
        EXPECT_EQ(test::maxDifference(*selection.image, *matte.image, matte.image->dod), 0.0) << amount;
        test::Harness vignette("vignette");
        // This child gets the source without straightening it first, and the mattes still have to
        // match exactly.
        vignette.param("size", Value(55.0)).param("blur", Value(Point2D{20, 20})).input("input", source);
        test::Result const shape = h.eval(whole, *cpu, "vignette"), direct = vignette.eval(whole, *cpu);
        ASSERT_TRUE(shape.image && direct.image);
        EXPECT_EQ(test::maxDifference(*shape.image, *direct.image, direct.image->dod), 0.0) << amount;
    }
}

TEST(FilmStocks, AmountZeroHandsOnTheInputItself) {
    ImagePtr const source = test::picture(kFrame, 5);
    test::Harness h("filmStocks");
    // Sharpening and temperature are set so that there would be work to do if the amount did not
    // stop it.
    h.input("input", source).param("amount", Value(0.0)).param("sAmount", Value(100.0)).param("ccTemp", Value(100.0));
    test::Result const r = h.eval(Request::whole(kFrame), *test::cpuEngine());
    ASSERT_TRUE(r.ok);
    // Compares pointers, not pixels: an equal copy would fail, because the input image itself has
    // to come out.
    EXPECT_EQ(r.image.get(), source.get());
    // The first member tells whether there is anything to prepare, and with the input handed on
    // there is not.
    auto const [prepared, out] = h.prepare(Request::whole(kFrame));
    EXPECT_FALSE(prepared);
    (void)out;
    // Below 100 the result lies between the source and the full effect.
    h.param("amount", Value(50.0)).param("sAmount", Value(0.0));
    // Sharpening is off by now, so this render and the full one differ in nothing but the amount,
    // and the halfway value can be worked out from the full render and the source.
    test::Result const half = h.eval(Request::whole(kFrame), *test::cpuEngine());
    h.param("amount", Value(100.0));
    test::Result const full = h.eval(Request::whole(kFrame), *test::cpuEngine());
    ImagePtr const straight = straightened(source);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The mix is premultiplied; with the alphas equal, half of each.
                double const a = px(*straight, x, y)[3];
                // Both pictures hold straight colour, so each is multiplied by alpha before
                // averaging. With 0.8 in the full effect, 0.4 in the source and alpha 0.5, that is
                // (0.4 + 0.2) / 2 = 0.3.
                double const want = (px(*full.image, x, y)[c] * a + px(*straight, x, y)[c] * a) / 2;
                double const alpha = px(*half.image, x, y)[3];
                // The mixed image may carry either alpha type, so its colour is brought to
                // premultiplied form before the comparison.
                double const gotPremultiplied = half.image->alphaType == Image::ALPHA_STRAIGHT ? px(*half.image, x, y)[c] * alpha
                                                                                                : px(*half.image, x, y)[c];
                worst = std::max(worst, std::fabs(gotPremultiplied - want));
            }
    EXPECT_LT(worst, 1e-5);
}

// What it asks of its input for a tile covers what each running child reads; what it prepares
// covers what each of them spreads to.
TEST(FilmStocks, RegionsComeFromTheChildren) {
    ImagePtr const source = test::picture(kFrame, 2);
    Box const tile(20, 10, 40, 30);
    Request const request = Request::tile(kFrame, tile);
    test::Harness h("filmStocks");
    h.input("input", source).param("sAmount", Value(100.0)).param("sRadius", Value(4.0)).param("dAmount", Value(50.0));
    h.param("dBlur", Value(20.0)).param("grainEnable", Value(true)).param("grainSoftnessRed", Value(3.0));
    Box const asked = h.computeROI(request);
    // These children get the settings given to the operator above, so their own answers can serve
    // as the expected regions.
    test::Harness sharpen("sharpen"), diffusion("diffusion"), grain("grain");
    sharpen.param("amount", Value(100.0f)).param("radius", Value(4.0));
    diffusion.param("amount", Value(50.0f)).param("blur", Value(20.0));
    grain.param("softness", Value(3.0));
    // Each child's reads for the next one's, within the frame.
    Box const frame(0, 0, kFrame.width, kFrame.height);
    // Worked out backwards, from the last child to the first: what grain reads is what diffusion
    // has to deliver, and what diffusion reads is what sharpen has to deliver. The pixel pass
    // reads one pixel for each it writes and adds nothing.
    Box const grainReads = grain.computeROI(request).intersect(frame);
    Box const diffusionReads = diffusion.computeROI(Request::tile(kFrame, grainReads)).intersect(frame);
    Box const sharpenReads = sharpen.computeROI(Request::tile(kFrame, diffusionReads)).intersect(frame);
    EXPECT_EQ(asked, sharpenReads);
    // A check that does not rely on the children's answers: with radius 4 the region has to reach
    // at least from (16, 6) to (44, 34).
    EXPECT_TRUE(asked.contains(tile.grown(4, 4).intersect(frame)));
    // If the region had not grown, the equality above would hold for children that read nothing
    // around the tile, and the case would test little.
    EXPECT_NE(asked, tile);

    auto const [ok, out] = h.prepare(Request::whole(kFrame));
    EXPECT_TRUE(ok);
    auto const [sharpened, sharpenOut] = sharpen.input("input", source).prepare(Request::whole(kFrame));
    EXPECT_TRUE(sharpened);
    // Contains rather than equals, because the diffusion after the sharpening may spread further.
    EXPECT_TRUE(out.dod.contains(sharpenOut.dod));
    EXPECT_TRUE(out.dod.contains(Box(0, 0, kFrame.width, kFrame.height)));
}

// Runs the operator's init against a recording context, so the declarations can be read back
// without rendering.
struct Declared {
    test::RecordingInitContext ctx;
    Declared() {
        boost::intrusive_ptr<Operator> const op(Operator::create("filmStocks"));
        // EXPECT because a constructor cannot use a fatal assertion. The null check comes first,
        // so a missing operator is a failure and not a crash.
        EXPECT_TRUE(op && op->init(ctx));
    }
};

TEST(FilmStocksControls, DeclaresItsGroupsAndPresets) {
    Declared const d;
    // Fatal because the loop below indexes eight entries. In the count that follows, each group
    // adds its controls and two brackets: black and white has 4 controls and counts 6. Of the 83,
    // 16 are brackets and 67 are parameters.
    ASSERT_EQ(d.ctx.groups.size(), 8u);
    char const* const groups[] = {"bwGroup", "frGroup", "ccGroup", "filterGroup", "sharpenGroup", "diffusionGroup", "vignetteGroup", "grainGroup"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(d.ctx.groups[i].id, ID(groups[i]));
    // Parameters and group brackets: 1 + 6 + 7 + 20 + 6 + 5 + 8 + 14 + 16.
    EXPECT_EQ(d.ctx.parameters.size() + 2 * d.ctx.groups.size(), 83u);
    auto const* preset = d.ctx.parameter(ID("fPreset"));
    ASSERT_TRUE(preset);
    // One entry for "Custom" and 193 gels, so the item index is also the gel's number counted from
    // 1.
    ASSERT_EQ(preset->definition.items.size(), 194u);
    EXPECT_EQ(preset->definition.items[0], String("Custom"));
    EXPECT_EQ(preset->definition.items[1], String("L003 Lavender Tint"));
    EXPECT_EQ(preset->definition.items[2], String("L169 Lilac Tint"));
    EXPECT_EQ(preset->definition.items[193], String("L299 1.2ND"));
    for (char const* hidden : {"grainSizeGrn", "grainSizeBlu", "grainSoftnessGrn", "grainSoftnessBlu"})
        EXPECT_TRUE(d.ctx.parameter(ID(hidden))->definition.flags & ParamDef::kFlag_Hidden) << hidden;
    // These are the controls whose changes the tests below pass to changed() and expect others to
    // follow.
    for (char const* drives : {"bwEnable", "fPreset", "dBlend", "vSoftnessX", "vSoftnessGang", "grainEnable", "grainMono"})
        EXPECT_TRUE(d.ctx.parameter(ID(drives))->definition.flags & ParamDef::kFlag_ReportChanges) << drives;
    // Entry 0 is the main output. The other two have to keep these ids, since the matte tests ask
    // for them by name.
    ASSERT_EQ(d.ctx.outputs.size(), 3u);
    EXPECT_EQ(d.ctx.outputs[1].id, ID("selection"));
    EXPECT_EQ(d.ctx.outputs[2].id, ID("vignette"));
}

UiDefinition const& ui() {
    boost::intrusive_ptr<Operator> const op(Operator::create("filmStocks"));
    return *op->uiDef();
}

TEST(FilmStocksControls, PresetsSetTheFilterColour) {
    // Differs from both gel colours expected below, so a preset that sets nothing can be told from
    // one that does.
    Pixel const start{0.25f, 0.5f, 0.75f, 1};
    struct Case {
        Value preset;
        Pixel want;
    };
    // Covers the first and the last gel, then the values that must leave the colour alone: index
    // 0, one past the end, a negative number and a floating-point value.
    for (Case const& c : {Case{Value(std::uint32_t(1)), Pixel{0.9098f, 0.8667f, 0.9765f, 1}},
                          Case{Value(std::uint32_t(193)), Pixel{0.2863f, 0.2784f, 0.2980f, 1}},
                          Case{Value(std::uint32_t(0)), start},     // "Custom"
                          Case{Value(std::uint32_t(194)), start},   // past the gels
                          Case{Value(std::int32_t(-3)), start},
                          Case{Value(2.0), start}}) {               // not a whole number: index 0
        test::RecordingUiContext ctx;
        ctx.values[ID("fPreset")] = c.preset;
        ctx.values[ID("fColor")] = Value(start);
        ui().changed(ID("fPreset"), ctx);
        Pixel const got = ctx.values[ID("fColor")].toPixel();
        EXPECT_NEAR(got.r, c.want.r, 1e-4);
        EXPECT_NEAR(got.g, c.want.g, 1e-4);
        EXPECT_NEAR(got.b, c.want.b, 1e-4);
        // The update is requested in every case, even when the colour stays as it was.
        EXPECT_EQ(ctx.transcript.back(), "update fColor");
    }
}

TEST(FilmStocksControls, SwitchesGreyWhatTheyTurnOff) {
    // Plays the host's part: reports one change, then answers the update requests that follow. The
    // returned map holds only the controls whose state was set on the way, so its size tells how
    // many were reached.
    auto enabledAfter = [](ValueMap values, char const* changed) {
        test::RecordingUiContext ctx;
        ctx.values = std::move(values);
        ui().changed(ID(changed), ctx);
        // The host answers each update request with the definition's update.
        std::vector<std::string> const asked = ctx.transcript;
        for (std::string const& line : asked)
            if (line.rfind("update ", 0) == 0) ui().update(ID(line.substr(7).c_str()), ctx);
        return ctx.enabled;
    };
    auto off = [](std::map<ID, bool> const& e) {
        int n = 0;
        for (auto const& [id, on] : e) n += on ? 0 : 1;
        return n;
    };
    // The grain group has 14 controls. Without the switch itself 13 remain, and all of them go
    // grey, whatever mono says.
    auto const grainOff = enabledAfter({{ID("grainEnable"), Value(false)}, {ID("grainMono"), Value(false)}}, "grainEnable");
    EXPECT_EQ(grainOff.size(), 13u);
    EXPECT_EQ(off(grainOff), 13);
    // Mono greys size, softness and amount for green and for blue, 2 x 3 = 6, and leaves the red
    // ones in use.
    auto const mono = enabledAfter({{ID("grainEnable"), Value(true)}, {ID("grainMono"), Value(true)}}, "grainMono");
    EXPECT_EQ(mono.size(), 6u);
    EXPECT_EQ(off(mono), 6);
    // Turning the grain on must not enable everything: the mono switch still counts.
    auto const grainOn = enabledAfter({{ID("grainEnable"), Value(true)}, {ID("grainMono"), Value(true)}}, "grainEnable");
    EXPECT_EQ(off(grainOn), 6);  // the green and blue ones, while mono
    auto const bw = enabledAfter({{ID("bwEnable"), Value(false)}}, "bwEnable");
    EXPECT_EQ(bw.size(), 3u);
    EXPECT_EQ(off(bw), 3);
    for (std::uint32_t blend : {0u, 1u, 2u}) {
        auto const d = enabledAfter({{ID("dBlend"), Value(blend)}}, "dBlend");
        // The three controls are reached for each blend, so going back from 2 to another blend
        // enables them again.
        EXPECT_EQ(d.size(), 3u);
        EXPECT_EQ(off(d), blend == 2 ? 3 : 0) << blend;  // "Normal" uses no colour, position or range
    }
    // With the gang on, Y follows X and is not to be edited by hand.
    auto const ganged = enabledAfter({{ID("vSoftnessGang"), Value(true)}}, "vSoftnessGang");
    EXPECT_FALSE(ganged.at(ID("vSoftnessY")));
}

TEST(FilmStocksControls, TheGangCopiesXIntoY) {
    test::RecordingUiContext ctx;
    ctx.values = {{ID("vSoftnessGang"), Value(true)}, {ID("vSoftnessX"), Value(140.0)}, {ID("vSoftnessY"), Value(30.0)}};
    // The context starts with 140 in X and 30 in Y, so a copy in the wrong direction would be
    // seen.
    ui().changed(ID("vSoftnessX"), ctx);
    EXPECT_EQ(ctx.values[ID("vSoftnessY")].toDouble(), 140.0);
    // Sets Y apart from X by hand. The 20 also serves the last check, where it has to survive a
    // change of X.
    ctx.values[ID("vSoftnessY")] = Value(20.0);
    ui().changed(ID("vSoftnessY"), ctx);  // Y copies nothing back
    EXPECT_EQ(ctx.values[ID("vSoftnessX")].toDouble(), 140.0);
    // With the gang off, the new 90 in X must not reach Y.
    ctx.values[ID("vSoftnessGang")] = Value(false);
    ctx.values[ID("vSoftnessX")] = Value(90.0);
    ui().changed(ID("vSoftnessX"), ctx);
    EXPECT_EQ(ctx.values[ID("vSoftnessY")].toDouble(), 20.0);
}

// The conformance tables: the colour stages alone, every child at once, and the two mattes. The
// vignette's own tiles agree to 0.03 (its coverage is drawn over each tile's grown region), and
// so do the tables that run it.
int const conformance = test::addConformance(
    {"filmStocks",
     {{"defaults", {}},
      {"colour",
       {{"bwEnable", Value(true)}, {"bwRed", Value(40.0)}, {"frRGB", Value(40.0)}, {"ccMidtones", Value(60.0)},
        {"ccRedSat", Value(50.0)}, {"ccMasGam", Value(20.0)}, {"fOpacity", Value(60.0)}, {"fHighlights", Value(50.0)}}},
      {"children",
       {{"amount", Value(70.0)}, {"sAmount", Value(90.0)}, {"sRadius", Value(2.0)}, {"dAmount", Value(60.0)},
        {"dBlur", Value(10.0)}, {"dBlend", Value(std::uint32_t(0))}, {"grainEnable", Value(true)},
        {"grainSoftnessRed", Value(2.0)}, {"grainSizeRed", Value(1.7)}}}},
     {{"input"}},
     1e-4});
int const shaded = test::addConformance({.op = "filmStocks",
                                         .cases = {{"vignetteShade", {{"vOpacity", Value(80.0)}, {"vSize", Value(60.0)}}}},
                                         .tolerance = 1e-4,
                                         .tileTolerance = 1e-4});
// Runs the table on the matte output instead of the main one. No vignette opacity is set, since
// the matte does not depend on it.
int const vignette = test::addConformance({.op = "filmStocks",
                                           .cases = {{"vignetteMatte", {{"vSize", Value(50.0)}, {"vSoftnessX", Value(30.0)}}}},
                                           .tolerance = 1e-4,
                                           .tileTolerance = 1e-4,
                                           .output = "vignette"});
// Gives no tolerances, so the defaults of the conformance description apply.
int const selection = test::addConformance({.op = "filmStocks",
                                            .cases = {{"selectionMatte", {{"dAmount", Value(40.0)}, {"dBlur", Value(8.0)}}}},
                                            .output = "selection"});

}  // namespace
}  // namespace fxx::filmStocks_test
