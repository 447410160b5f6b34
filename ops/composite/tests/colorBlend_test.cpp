// "colorBlend": matte and colour foregrounds against the formulas written out per pixel, the
// known cases (Add doubling, Screen 0.75, under-source over an opaque background, channel masks 14
// and 15), foregrounds smaller than the background, modes out of the list; the blend written over a
// layer its caller holds alone, and the pictures it refuses so; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/Exception.h"
#include "ops/composite/colorBlend.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorBlend_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// Runs the blend two ways, through the operator harness and through a direct call of blendInto,
// and compares the pixels with formulas written out again here. Those formulas scale the
// foreground by amount and color, weaken it by the background's alpha for under-source, then add
// or screen it onto the background. The in-place tests also cover who holds the layer, its data
// box and the engine, because blendInto reports a refusal by returning false. The remaining tests
// cover regions, absent inputs and an engine without the kernel, and two constants register
// conformance variants.
Size const kFrame{40, 30};

// The outer maximum matters once a value passes 1, where the plain screen formula would darken: b
// = 2 and p = 0.5 give 2 + 0.5 - 1 = 1.5, and the result stays at 2. Within 0 to 1 the last term
// is the largest, as in 0.5 and 0.5 giving 0.75.
double screen(double b, double p) { return std::max(std::max(b, p), b + p - b * p); }
// Applied to the expected alpha only; colour sums may pass 1 and are compared unclamped.
double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// Either picture may be null, which the handing-on test uses. A case can replace the mode set here
// by calling param again on the returned harness.
test::Harness colorBlend(int mode, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h("colorBlend");
    h.param("mode", Value(std::int32_t(mode))).input("foreground", fg).input("background", bg);
    return h;
}

// Flat pictures make each expected pixel computable by hand. Parameters a case doesn't list keep
// the operator's defaults, so the table also pins those: amount at full strength, a channelMask
// that keeps the background's alpha, and no under-source.
TEST(ColorBlend, KnownCases) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    // With an alpha-only foreground the blend takes its colour from the background, scaled by the
    // matte. A matte of 1 under Add therefore doubles 0.3 to 0.6 and leaves the background's alpha
    // at 0.5.
    ImagePtr const matteOne = test::flat(box, Pixel{1, 1, 1, 1}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    ImagePtr const grey = test::flat(box, Pixel{0.3f, 0.5f, 0.2f, 0.5f});
    struct Case {
        char const* name;
        int mode;
        ImagePtr fg, bg;
        std::vector<std::pair<char const*, Value>> params;
        Pixel want;
    };
    // In "amount 800" the factor is 8, so red gains 0.3 * 8 * 0.25 = 0.6 and green gains 0.5 * 8 *
    // 0.5 = 2.0, which shows that colour isn't clamped. In the under-source cases the background's
    // alpha is 1 and the weight is 1 - 1 * 1 = 0, so nothing is added. The last case passes 14.0
    // as a double, which isn't taken as mask 14: alpha becomes 0.5 + 0.25 = 0.75.
    Case const cases[] = {
        {"matte add doubles", 0, matteOne, grey, {}, Pixel{0.6f, 1.0f, 0.4f, 0.5f}},
        {"matte screen", 1, matteOne, test::flat(box, Pixel{0.5f, 0.5f, 0.5f, 1}), {}, Pixel{0.75f, 0.75f, 0.75f, 1}},
        {"matte amount 0", 0, matteOne, grey, {{"amount", Value(0.0)}}, Pixel{0.3f, 0.5f, 0.2f, 0.5f}},
        {"amount 800", 0, matteOne, grey, {{"amount", Value(800.0)}, {"color", Value(Pixel{0.25f, 0.5f, 1, 1})}},
         Pixel{0.3f + 0.6f, 0.5f + 2.0f, 0.2f + 1.6f, 0.5f}},
        // Colour foreground, alpha computed: the CPU adds the alphas.
        {"colour add mask 15", 0, test::flat(box, Pixel{0.1f, 0.1f, 0.1f, 0.5f}), grey,
         {{"channelMask", Value(std::int32_t(15))}}, Pixel{0.4f, 0.6f, 0.3f, 1.0f}},
        {"colour mask 14 keeps alpha", 1, test::flat(box, Pixel{0.1f, 0.1f, 0.1f, 0.9f}), grey, {},
         Pixel{float(screen(0.3, 0.1)), float(screen(0.5, 0.1)), float(screen(0.2, 0.1)), 0.5f}},
        // Under the source: an opaque background stays as it is, at mask 15 and at mask 14.
        {"under source 100 mask 15", 0, test::flat(box, Pixel{0.4f, 0.4f, 0.4f, 0.8f}), test::flat(box, Pixel{0.3f, 0.5f, 0.2f, 1}),
         {{"channelMask", Value(std::int32_t(15))}, {"underSource", Value(100.0)}}, Pixel{0.3f, 0.5f, 0.2f, 1}},
        {"under source 100 mask 14", 0, test::flat(box, Pixel{0.4f, 0.4f, 0.4f, 0.8f}), test::flat(box, Pixel{0.3f, 0.5f, 0.2f, 1}),
         {{"underSource", Value(100.0)}}, Pixel{0.3f, 0.5f, 0.2f, 1}},
        // Mode by name; modes outside the list are Add.
        {"screen by name", 0, matteOne, test::flat(box, Pixel{0.5f, 0.5f, 0.5f, 1}), {{"mode", Value(String("Screen"))}},
         Pixel{0.75f, 0.75f, 0.75f, 1}},
        {"mode 7 is add", 7, matteOne, grey, {}, Pixel{0.6f, 1.0f, 0.4f, 0.5f}},
        {"a non-integer mask computes alpha", 0, test::flat(box, Pixel{0.1f, 0.1f, 0.1f, 0.25f}), grey,
         {{"channelMask", Value(14.0)}}, Pixel{0.4f, 0.6f, 0.3f, 0.75f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h = colorBlend(c.mode, c.fg, c.bg);
        // Runs after colorBlend has set the mode, so "screen by name" replaces its 0 with the
        // string. Had the 0 remained, Add would give 1.0 instead of 0.75.
        for (auto const& [id, v] : c.params) h.param(id, v);
        test::Result const r = h.eval(Request::whole(Size{4, 4}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 2), c.want, 2e-6));
    }
}

// Every pixel against the rules, a colour foreground smaller than the background (zero outside it).
TEST(ColorBlend, ColourForegroundsFollowTheRules) {
    auto cpu = test::cpuEngine();
    // The foreground box lies inside the background box, so the compared area holds both pixels
    // with a foreground and pixels without one, where the background must come through unchanged.
    ImagePtr const fg = test::picture(kFrame, 4, Box(6, 5, 30, 22)), bg = test::picture(kFrame, 8, Box(0, 0, 36, 30));
    // Blue is above 1 and the four factors differ, so a tint that is clamped or applied to the
    // wrong channel shows up.
    Pixel const color{0.9f, 0.6f, 1.2f, 0.8f};
    for (int mode : {0, 1})
        for (std::int32_t mask : {14, 15}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " mask " << mask);
            test::Harness h = colorBlend(mode, fg, bg);
            h.param("amount", Value(150.0)).param("color", Value(color)).param("underSource", Value(40.0));
            h.param("channelMask", Value(mask));
            test::Result const r = h.eval(Request::tile(kFrame, Box(2, 2, 40, 28)), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            // The result covers the requested region cut by the background's data box: the request
            // runs to x = 40, the background ends at 36. The loops below use the same limits.
            ASSERT_EQ(r.image->dod, Box(2, 2, 36, 28));
            double worst = 0;
            for (int y = 2; y < 28; ++y)
                for (int x = 2; x < 36; ++x) {
                    Pixel const f = pixelAt(*fg, x, y), b = pixelAt(*bg, x, y), o = pixelAt(*r.image, x, y);
                    // Under-source 40 weakens the foreground in proportion to the background's
                    // alpha. At b.a = 0.5 the weight is 1 - 0.4 * 0.5 = 0.8.
                    double const e = 1 - 0.4 * b.a;
                    // Amount 150 is the factor 1.5. A foreground red of 0.2 over b.a = 0.5 gives
                    // 0.2 * 1.5 * 0.9 * 0.8 = 0.216. Alpha goes through the same scaling, with
                    // color.a as its tint.
                    double const p[4] = {f.r * 1.5 * color.r * e, f.g * 1.5 * color.g * e, f.b * 1.5 * color.b * e,
                                         f.a * 1.5 * color.a * e};
                    double const bc[4] = {b.r, b.g, b.b, b.a}, oc[4] = {o.r, o.g, o.b, o.a};
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::fabs(oc[c] - (mode == 0 ? bc[c] + p[c] : screen(bc[c], p[c]))));
                    // Mask 14 copies the background's alpha. Mask 15 blends it by the mode and
                    // clamps: under Add, 0.8 and 0.4 give 1, not 1.2.
                    double const a = mask == 14 ? b.a : clamp01(mode == 0 ? b.a + p[3] : screen(b.a, p[3]));
                    worst = std::max(worst, std::fabs(oc[3] - a));
                }
            EXPECT_LT(worst, 2e-6);
        }
}

// The blend written over a layer the caller holds alone: every pixel against the rules, over the
// background or over the foreground, a matte or a colour foreground, both modes and masks.
TEST(ColorBlend, WrittenOverALayerHeldAlone) {
    auto cpu = test::cpuEngine();
    // This is the request Box(2, 2, 40, 28) cut by the background's right edge at 36. The layer to
    // be written over is built with exactly this data box, because a wider one is refused.
    Box const region(2, 2, 36, 28);
    Pixel const color{0.9f, 0.6f, 1.2f, 0.8f};
    struct Case {
        char const* name;
        bool matte, overForeground;
        int mode;
        std::int32_t mask;
    };
    Case const cases[] = {
        {"matte add over the background", true, false, 0, 14},
        {"matte screen over the background", true, false, 1, 14},
        {"colour screen over the background", false, false, 1, 14},
        {"colour add mask 15 over the foreground", false, true, 0, 15},
        {"colour screen mask 15 over the foreground", false, true, 1, 15},
        {"colour screen mask 14 over the foreground", false, true, 1, 14},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // When the foreground is the target it must fill the whole region, since the result is
        // stored in its pixels. Otherwise it stays smaller, so the blend also meets pixels without
        // a foreground.
        ImagePtr fg = c.matte ? test::picture(kFrame, 4, Box(6, 5, 30, 22), Image::kChannelMask_A)
                              : test::picture(kFrame, 4, c.overForeground ? region : Box(6, 5, 30, 22));
        ImagePtr bg = test::picture(kFrame, 8, c.overForeground ? Box(0, 0, 36, 30) : region);
        // The blend destroys one of its inputs, so the expected values need untouched twins. They
        // are built again from the same arguments; copying the pointer would share the pixels and
        // add a second holder.
        ImagePtr const fgWas = c.matte ? test::picture(kFrame, 4, Box(6, 5, 30, 22), Image::kChannelMask_A)
                                       : test::picture(kFrame, 4, fg->dod);
        ImagePtr const bgWas = test::picture(kFrame, 8, bg->dod);
        ops::ColorBlend::Params const p{.mode = Value(std::int32_t(c.mode)), .amount = 150, .color = color,
                                        .channelMask = Value(c.mask), .underSource = 40};
        // A reference, not a copy: another ImagePtr to the same layer would be a second holder,
        // and blendInto would return false.
        ImagePtr& into = c.overForeground ? fg : bg;
        // A raw pointer remembers the identity without counting as a holder. The check after the
        // call then proves that the layer itself was written, not swapped for a new one.
        Image* const written = into.get();
        ASSERT_TRUE(op_colorBlend::blendInto(*cpu, p, Box(2, 2, 40, 28), *fg, *bg, into));
        ASSERT_EQ(into.get(), written);
        double worst = 0;
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                Pixel const f = pixelAt(*fgWas, x, y), b = pixelAt(*bgWas, x, y), o = pixelAt(*into, x, y);
                double const bc[4] = {b.r, b.g, b.b, b.a}, oc[4] = {o.r, o.g, o.b, o.a};
                // Under-source has no effect with a matte foreground, although the parameters set
                // it to 40 in every case.
                double const e = c.matte ? 1.0 : 1 - 0.4 * b.a;
                // A matte turns the background into its own foreground colour. With f.a = 0.5 and
                // b.r = 0.4 this gives 0.2, which the next step scales to 0.2 * 1.5 * 0.9 = 0.27,
                // so Add ends at 0.67.
                double const fc[4] = {c.matte ? f.a * b.r : f.r, c.matte ? f.a * b.g : f.g, c.matte ? f.a * b.b : f.b, f.a};
                double const tint[4] = {color.r, color.g, color.b, color.a};
                double q[4];
                for (int k = 0; k < 4; ++k) q[k] = fc[k] * 1.5 * tint[k] * e;
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::fabs(oc[k] - (c.mode == 0 ? bc[k] + q[k] : screen(bc[k], q[k]))));
                // A matte leaves the background's alpha alone, just as mask 14 does; only a colour
                // foreground at mask 15 reaches the clamped formula.
                double const a = c.matte || c.mask == 14 ? b.a : clamp01(c.mode == 0 ? b.a + q[3] : screen(b.a, q[3]));
                worst = std::max(worst, std::fabs(oc[3] - a));
            }
        EXPECT_LT(worst, 2e-6);
        // The alpha type has to be the background's even when the pixels were stored in the
        // foreground layer.
        EXPECT_EQ(into->alphaType, bgWas->alphaType);
    }
}

// Pictures the blend is not written over: false, nothing written, and the caller runs the operator.
TEST(ColorBlend, LayersNotHeldAloneAreLeftAlone) {
    auto cpu = test::cpuEngine();
    // A request for the frame, cut by region, gives region again, so the box fits in the cases
    // that use it. Each case then breaks one other condition, while the 20-column request breaks
    // the box condition itself.
    Box const region(0, 0, 36, 30), frame(0, 0, 40, 30);
    ops::ColorBlend::Params const p{};
    ImagePtr const fg = test::picture(kFrame, 4);
    struct Case {
        char const* name;
        Image::ChannelMask mask;
        Box roi;
        bool heldTwice, intoNeither;
    };
    Case const cases[] = {
        {"held twice", Image::kChannelMask_RGBA, frame, true, false},
        {"a data box wider than the region", Image::kChannelMask_RGBA, Box(0, 0, 20, 30), false, false},
        {"neither layer", Image::kChannelMask_RGBA, frame, false, true},
        {"a matte background", Image::kChannelMask_A, frame, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const into = test::picture(kFrame, 8, region, c.mask);
        ImagePtr const before = test::picture(kFrame, 8, region, c.mask);
        // Never read again: it exists to keep a second holder alive during the call.
        ImagePtr const second = c.heldTwice ? into : nullptr;
        ImagePtr const other = c.intoNeither ? test::picture(kFrame, 7, region) : nullptr;
        // In "neither layer" the background is a separate picture, so the target is neither of the
        // two inputs.
        Image const& background = c.intoNeither ? *other : *into;
        EXPECT_FALSE(op_colorBlend::blendInto(*cpu, p, c.roi, *fg, background, into));
        // A tolerance of 0 demands untouched values. Pixel (3, 4) lies inside each requested
        // region, so a blend that had started would have reached it.
        EXPECT_TRUE(test::near(pixelAt(*into, 3, 4), pixelAt(*before, 3, 4), 0));
    }
    // Alone, the same pictures are written over; on another engine they are not.
    ImagePtr alone = test::picture(kFrame, 8, region);
    test::KernelLessEngine engine;
    // The refusal comes first, while the layer is still unwritten and held once. The next call
    // differs only in its engine and succeeds, so the engine must be the reason for the refusal.
    EXPECT_FALSE(op_colorBlend::blendInto(engine, p, frame, *fg, *alone, alone));
    EXPECT_TRUE(op_colorBlend::blendInto(*cpu, p, frame, *fg, *alone, alone));
}

// The result never reaches beyond the background, even for an infinite request and a foreground
// that fills the frame. A request that misses the background still yields a picture, with an empty
// data box. With one input absent the other is returned as the same object, hence the pointer
// comparisons; with both absent there is no picture.
TEST(ColorBlend, RegionsAndPicturesHandedOn) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 1), bg = test::picture(kFrame, 2, Box(10, 10, 30, 30));
    test::Result r = colorBlend(0, fg, bg).eval(Request::tile(kFrame, Box::infiniteBox()), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->dod, bg->dod);
    r = colorBlend(0, fg, bg).eval(Request::tile(kFrame, Box(0, 0, 8, 8)), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
    EXPECT_EQ(colorBlend(1, nullptr, bg).eval(Request::whole(kFrame), *cpu).image.get(), bg.get());
    EXPECT_EQ(colorBlend(1, fg, nullptr).eval(Request::whole(kFrame), *cpu).image.get(), fg.get());
    EXPECT_FALSE(colorBlend(1, nullptr, nullptr).eval(Request::whole(kFrame), *cpu).image);
}

// Evaluating on such an engine throws, whereas blendInto merely returns false on one.
TEST(ColorBlend, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    EXPECT_THROW(colorBlend(1, test::picture(kFrame, 1), test::picture(kFrame, 2)).eval(Request::whole(kFrame), engine),
                 ocl::Exception);
}

// Initialising the constant makes the registering call, so no test body is needed. No variant here
// names Add together with channelMask 15, the combination where the two engines' alphas differ by
// design.
int const conformance = test::addConformance(
    {"colorBlend",
     {{"screen", {}},
      {"addUnderSource", {{"mode", Value(std::int32_t(0))}, {"underSource", Value(60.0)}, {"color", Value(Pixel{0.5f, 1, 0.7f, 1})}}},
      {"screenAlpha15", {{"channelMask", Value(std::int32_t(15))}, {"amount", Value(80.0)}}}},
     {{"foreground"}, {"background"}},
     1e-5});

// A separate entry because the foreground's channels belong to the inputs, not to a variant: alpha
// alone selects the matte rule.
int const matteConformance = test::addConformance(
    {"colorBlend",
     {{"matteAdd", {{"mode", Value(std::int32_t(0))}, {"color", Value(Pixel{0.5f, 1, 0.7f, 1})}}}, {"matteScreen", {}}},
     {{"foreground", Image::kChannelMask_A}, {"background"}},
     1e-5});

}  // namespace
}  // namespace fxx::colorBlend_test
