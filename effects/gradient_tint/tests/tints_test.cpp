// The gel tints, the gradient, spot and band tints against their definitions written out in double
// precision (the gel's tint and corrections, the ramps, an HLS of the test's own, the sRGB
// curves), the documented values, the gel presets, the errors for stored values outside a menu,
// and the conformance tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/UiDefinition.h"
#include "imaging/Gels.h"
#include "ops/colour/tests/Chart.h"
#include "core/Exception.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::tints_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The 48 columns divide evenly by eight but not by five, so tiles five wide end in one of three
// columns.
Size const kFrame{48, 32};
Box const kBox(0, 0, 48, 32);

// Double counterpart of a float pixel. References are worked out in this type so that their own
// rounding stays far below the tolerances used in the tests.
struct D4 {
    double r, g, b, a;
};

D4 d4(Pixel const& p) { return {p.r, p.g, p.b, p.a}; }
// The three weights add up to 1. A grey therefore has its own value as luma, and adding d to all
// three channels raises the luma by exactly d, which the exposure correction relies on.
double lum(D4 const& p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; }

// The highlight band's weight, in double: the smoothstep from 1 - 1.6 x 0.6666 to 1, 1 above.
double band(double l) {
    // Comes to -0.06656, a little below black, so luma 0 still gets a small weight: t = 0.06656 /
    // 1.06656 = 0.0624, and the smoothstep gives about 0.0112.
    double const e0 = 1 - 1.6 * 0.6666;
    double const t = std::clamp((l - e0) / (1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The gel's corrections of m against the source p.
D4 correct(D4 const& p, D4 m, double hl, double ex) {
    // The luma is taken from the source, not from the tinted colour, and serves both corrections:
    // it picks the highlight weight and is the target of the exposure step.
    double const l0 = lum(p);
    if (hl != 0) {
        // With hl 0.5 and a source luma of 1 or more, k is 0.5 and half of the source comes back.
        // At luma 0 only about 0.0056 of it does.
        double const k = hl * band(l0);
        m = {p.r * k + m.r * (1 - k), p.g * k + m.g * (1 - k), p.b * k + m.b * (1 - k), m.a};
    }
    if (ex != 0) {
        // Runs after the highlights step, so only the luma still lost at this point is made up.
        // With a source luma of 0.6, a tinted luma of 0.4 and ex 0.5, every channel gains 0.1.
        // Nothing is clamped, so results may leave [0, 1].
        double const d = ex * (l0 - lum(m));
        m = {m.r + d, m.g + d, m.b + d, m.a};
    }
    // The result always carries the source's alpha, whatever alpha came in with m.
    m.a = p.a;
    return m;
}

// The gel at weight w with colour k.
D4 gel(D4 const& p, D4 const& k, double w, double hl, double ex) {
    // Multiplies the source by the colour and mixes by w. A channel of 0.8 with colour 0.5 and w
    // 0.5 gives 0.2 + 0.4 = 0.6. The colour's own alpha is not read here; callers that store an
    // opacity there pass it again as w.
    D4 const m{p.r * k.r * w + p.r * (1 - w), p.g * k.g * w + p.g * (1 - w), p.b * k.b * w + p.b * (1 - w), p.a};
    return correct(p, m, hl, ex);
}

// Divides premultiplied colour by alpha. Pixels with alpha 0 or below are returned as they are,
// which avoids a division by zero.
D4 straight(Pixel const& p) { return p.a > 0 ? D4{p.r / p.a, p.g / p.a, p.b / p.a, p.a} : d4(p); }

// The largest difference between an output, in straight colour, and a per-pixel reference over
// the box.
double worst(Image const& out, Box const& box, std::function<D4(int, int)> const& want) {
    // Starts at 0 and keeps the maximum over all four channels of the box, so one bad channel in
    // one pixel is enough to fail the caller's limit.
    double w = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel got = test::pixelAt(out, x, y);
            // Only an image marked premultiplied is divided, so references can be written in
            // straight colour whatever alpha type the operator returned.
            if (out.alphaType == Image::ALPHA_PREMULT && got.a > 0) got = Pixel{got.r / got.a, got.g / got.a, got.b / got.a, got.a};
            D4 const e = want(x, y);
            double const g[4] = {got.r, got.g, got.b, got.a}, ex[4] = {e.r, e.g, e.b, e.a};
            // A NaN in the output has to become infinity: std::max(w, NaN) compares false and
            // returns w, so the NaN would otherwise vanish from the result and the test would
            // pass.
            for (int c = 0; c < 4; ++c) w = std::max(w, std::isnan(g[c]) ? INFINITY : std::fabs(g[c] - ex[c]));
        }
    return w;
}

using Settings = std::vector<std::pair<char const*, Value>>;

test::Result render(char const* op, Settings const& s, ImagePtr const& input, char const* output = "output",
                    Request const& r = Request::whole(kFrame)) {
    // Each call builds its own harness, so settings from one render cannot reach the next.
    // Parameters left out of s keep the operator's defaults, and a null input leaves "input"
    // unconnected.
    Harness h(op);
    for (auto const& [id, v] : s) h.param(id, v);
    if (input) h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu, output);
}

// The gradient building block's matte for the same "grad." settings (settings of other names are
// not its own).
ImagePtr gradientMatte(Settings const& s) {
    // Gives the tests a matte to compare with that does not pass through the tint operator. With
    // no "grad." settings it is the gradient at its defaults. The tests read it from the red
    // channel.
    Harness h("gradient");
    for (auto const& [id, v] : s) {
        std::string const name(id);
        // Strips the five characters of "grad.", so "grad.type" is set as "type". "grad.enable"
        // and "grad.nd" are left out because the references apply the switch and the density
        // themselves.
        if (name.rfind("grad.", 0) == 0 && name != "grad.enable" && name != "grad.nd") h.param(name.c_str() + 5, v);
    }
    auto const cpu = test::cpuEngine();
    return h.eval(Request::whole(kFrame), *cpu).image;
}

ImagePtr chartInput(std::uint32_t seed = 3, Image::AlphaType alpha = Image::ALPHA_PREMULT) {
    // Premultiplied unless the caller asks otherwise, so tests that take the default must put the
    // input through straight() before using it in a reference.
    return test::chart(kBox, 4, seed, -0.1f, 1.2f, alpha);
}

// In 255ths this is 249, 188, 158. It is the colour expected of "gels" when a case sets none.
Pixel const kGelDefault{0.97647059f, 0.73725492f, 0.61960787f, 1};

// ---- the gel tint base and its effects ----

struct GelCase {
    char const* name;
    char const* op;
    // Only what departs from the operator's defaults. The fields below restate the complete
    // expected state, defaults included, so a changed default makes a case fail.
    Settings settings;
    D4 color;
    // Percentages as the user sets them; the test divides each by 100.
    double opacity, highlights, exposure, nd;
    // True where the gradient takes part, whether a setting turned it on or, as for "colorGrad",
    // it is on by default.
    bool gradient;
};

// The sepia row shows how its colour follows "amount". Red stays at 201, green loses 121 times the
// amount and blue falls in proportion to it. At 30 percent that is 201, 164.7 and 140.7 in 255ths.
GelCase const kGelCases[] = {
    {"gelsDefaults", "gels", {}, d4(kGelDefault), 100, 50, 0, 0, false},
    {"gelsHalfExposure", "gels", {{"opacity", Value(40.0)}, {"exposure", Value(60.0)}, {"color", Value(Pixel{0.2f, 0.9f, 0.5f, 1})}},
     {0.2, 0.9, 0.5, 1}, 40, 50, 60, 0, false},
    {"gelsGradientNd", "gels",
     {{"grad.enable", Value(true)}, {"grad.nd", Value(30.0)}, {"opacity", Value(70.0)}, {"grad.type", Value(std::uint32_t(2))}},
     d4(kGelDefault), 70, 50, 0, 30, true},
    {"gelsGradientOpacity0Nd", "gels", {{"grad.enable", Value(true)}, {"grad.nd", Value(100.0)}, {"opacity", Value(0.0)}},
     d4(kGelDefault), 0, 50, 0, 100, true},
    {"photographic", "photographic", {}, {237 / 255.0, 250 / 255.0, 135 / 255.0, 1}, 100, 50, 0, 0, false},
    {"skinTone", "skinTone", {}, {244 / 255.0, 204 / 255.0, 171 / 255.0, 1}, 100, 25, 0, 0, false},
    {"colorGrad", "colorGrad", {}, {253 / 255.0, 184 / 255.0, 18 / 255.0, 1}, 100, 0, 0, 0, true},
    {"sepiaAmount30", "sepia", {{"amount", Value(30.0)}}, {201 / 255.0, (201 - 121 * 0.3) / 255.0, 201 * 0.7 / 255.0, 1}, 100, 50, 0, 0, false},
};

// Every gel tint against the base's net table, pixel by pixel.
int const gelCases = test::cases("GelTints", "FollowTheNetTable", kGelCases, [](GelCase const& c) {
    ImagePtr const input = chartInput();
    test::Result const out = render(c.op, c.settings, input);
    ASSERT_TRUE(out.ok && out.image);
    // Null without a gradient. That is fine below because the reference returns for such cases
    // before it reads the matte.
    ImagePtr const matte = c.gradient ? gradientMatte(c.settings) : nullptr;
    double const o = c.opacity / 100, d = c.nd / 100, hl = c.highlights / 100, ex = c.exposure / 100;
    double const err = worst(*out.image, kBox, [&](int x, int y) {
        D4 const s = straight(test::pixelAt(*input, x, y));
        // Without a gradient the opacity is the gel's own weight, so the corrections work on a
        // tint that is already weakened.
        if (!c.gradient) return gel(s, c.color, o, hl, ex);
        double const m = test::pixelAt(*matte, x, y).r, k = m * o;
        // With a gradient the gel is tinted and corrected at full weight first, and only then
        // mixed over the source by matte times opacity. Swapping the two steps gives other values
        // whenever a correction is on.
        D4 const t = gel(s, c.color, 1, hl, ex);
        D4 r{t.r * k + s.r * (1 - k), t.g * k + s.g * (1 - k), t.b * k + s.b * (1 - k), t.a * k + s.a * (1 - k)};
        // The density darkens by the matte alone, not by the opacity. With opacity 0 and density
        // 100 the gel has no effect, yet the colour still goes to black where the matte is 1.
        // Alpha is not scaled.
        double const f = 1 - m * d;
        return D4{r.r * f, r.g * f, r.b * f, r.a};
    });
    EXPECT_LT(err, 2e-5);
});

TEST(GelTints, SepiaColourAndTheSourceUntouched) {
    // White through sepia with nothing handed back is the colour itself.
    ImagePtr const white = test::flat(kBox, Pixel{1, 1, 1, 1});
    // Each triple is the amount, then the expected green and blue in 255ths. At 50, green is 201 -
    // 60.5 = 140.5 and blue is 100.5.
    for (auto [amount, g, b] : {std::array<double, 3>{0, 201, 201}, {50, 140.5, 100.5}, {100, 80, 0}}) {
        // Highlights must be 0 here. White has the full highlight weight, so the default of 50
        // would hand half of the white back and hide the colour.
        test::Result const out = render("sepia", {{"amount", Value(amount)}, {"highlights", Value(0.0)}}, white);
        Pixel const p = test::pixelAt(*out.image, 5, 5);
        EXPECT_NEAR(p.r, 201 / 255.0, 1e-6) << amount;
        EXPECT_NEAR(p.g, g / 255.0, 1e-6) << amount;
        EXPECT_NEAR(p.b, b / 255.0, 1e-6) << amount;
    }
    // Opacity 0 without the gradient: the very input, premultiplied colour and all.
    ImagePtr const input = chartInput();
    Harness h("sepia");
    h.param("opacity", Value(0.0)).input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const same = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(same.ok && same.image);
    // Compares the pointers, not the pixels, so an operator that returned an equal copy would
    // fail.
    EXPECT_EQ(same.image.get(), input.get());
    // "grad" is the gradient matte, whether or not the gradient is on.
    test::Result const grad = render("sepia", {{"grad.type", Value(std::uint32_t(3))}}, input, "grad");
    ASSERT_TRUE(grad.ok && grad.image);
    // An exact match is asked for, with no tolerance: the matte output has to be the same gradient
    // as the one the building block renders.
    EXPECT_EQ(test::maxDifference(*grad.image, *gradientMatte({{"grad.type", Value(std::uint32_t(3))}}), kBox), 0.0);
}

// Reads the parameters and the UI definition straight from the harness; nothing is rendered.
TEST(GelTints, DeclarationsOfTheFive) {
    // Sepia shows "amount" and no "color"; Color Gradient starts with the gradient on.
    Harness const sepia("sepia"), colorGrad("colorGrad"), skinTone("skinTone");
    EXPECT_TRUE(sepia.adapter().declares(ID("amount")));
    EXPECT_FALSE(sepia.adapter().declares(ID("color")));
    EXPECT_TRUE(skinTone.adapter().declares(ID("color")));
    EXPECT_TRUE(colorGrad.adapter().getParam(ID("grad.enable")).toBool());
    EXPECT_FALSE(skinTone.adapter().getParam(ID("grad.enable")).toBool());
    EXPECT_EQ(skinTone.adapter().getParam(ID("highlights")).toFloat(), 25.0f);
    ASSERT_NE(sepia.op().uiDef(), nullptr);
    // Exactly one enabler is expected, so adding a second to this operator's UI fails the test
    // even if "grad.enable" stays first.
    ASSERT_EQ(sepia.op().uiDef()->enablerList().size(), 1u);
    EXPECT_EQ(sepia.op().uiDef()->enablerList()[0], ID("grad.enable"));
}

// ---- gel sets and presets ----

TEST(GelPresets, TheBuiltinSetAndItsMenu) {
    // The menu is one entry longer than the set because "Custom" takes item 0. Item i therefore
    // names gel i - 1, and the last item, 72, is gels[71].
    ASSERT_EQ(kBuiltinGels.gels.size(), 72u);
    ASSERT_EQ(builtinGelMenu().size(), 73u);
    EXPECT_EQ(builtinGelMenu()[0], String("Custom"));
    EXPECT_EQ(builtinGelMenu()[1], String("Cranberry 1"));
    EXPECT_EQ(builtinGelMenu()[72], String("Blue 5"));
    EXPECT_EQ(kBuiltinGels.gels[0].color, (Pixel{0.9529f, 0.6824f, 0.7373f, 1}));
    // Each channel must be some n / 255 rounded to four decimals. For example 0.9529 is 243 / 255
    // = 0.95294 rounded. Rounding v * 255 recovers n, and the rest rebuilds the expected value.
    for (Gel const& g : kBuiltinGels.gels)
        for (float v : {g.color.r, g.color.g, g.color.b}) EXPECT_NEAR(v, std::round(std::round(v * 255.0) / 255.0 * 1e4) / 1e4, 1e-6) << g.name.str();
    Pixel c{0.1f, 0.2f, 0.3f, 1};
    // Covers "Custom", a negative item, the first item past the end and one far past it. Each must
    // return false, and the check below makes sure that c was not written on the way.
    for (std::int32_t item : {0, -1, 73, 1000}) EXPECT_FALSE(builtinGelColor(item, c)) << item;
    EXPECT_EQ(c, (Pixel{0.1f, 0.2f, 0.3f, 1}));
}

// Preset 1 sets "Cranberry 1"; "Custom" and values naming no gel change nothing.
TEST(GelPresets, ChoosingAGelSetsItsColour) {
    for (char const* op : {"dualGrad", "tripleTint", "sunset"}) {
        SCOPED_TRACE(op);
        Harness const h(op);
        UiDefinition const* ui = h.op().uiDef();
        ASSERT_NE(ui, nullptr);
        // A grey that differs from the gels expected below, so both a change and the lack of one
        // can be seen.
        Pixel const before{0.5f, 0.5f, 0.5f, 1};
        // Plays one choice in the UI: a fresh context holds the old colour and the new preset
        // value, the definition is told that the preset changed, and the colour left in the
        // context is the result.
        auto chosen = [&](Value const& v) {
            test::RecordingUiContext ctx;
            ctx.values[ID("color2.color")] = Value(before);
            ctx.values[ID("color2.preset")] = v;
            ui->changed(ID("color2.preset"), ctx);
            return ctx.values[ID("color2.color")].toPixel();
        };
        EXPECT_EQ(chosen(Value(std::int32_t(1))), (Pixel{0.9529f, 0.6824f, 0.7373f, 1}));
        // The preset may arrive as the menu label as well as the item number, and both have to
        // lead to the same table.
        EXPECT_EQ(chosen(Value(String("Blue 5"))), kBuiltinGels.gels[71].color);
        // Item 0, a negative item, the first item past the end and an unknown label must all leave
        // the colour alone.
        for (Value const& v : {Value(std::int32_t(0)), Value(std::int32_t(-1)), Value(std::int32_t(73)), Value(String("Nothing"))})
            EXPECT_EQ(chosen(v), before);
        // A colour change is no preset: nothing happens.
        test::RecordingUiContext ctx;
        ctx.values[ID("color2.color")] = Value(before);
        ui->changed(ID("color2.color"), ctx);
        // An empty transcript means the handler made no recorded call at all, which is stricter
        // than finding the colour unchanged.
        EXPECT_TRUE(ctx.transcript.empty());
    }
}

// ---- Dual Gradient and Triple Tint ----

TEST(DualGrad, FollowsItsDefinition) {
    Pixel const c1{0.9f, 0.2f, 0.1f, 1}, c2{0.1f, 0.3f, 0.8f, 1};
    // "highlights" is not set, so its default of 50 applies and appears as the 0.5 in the
    // reference. "grad.type" is there for the operator and for the matte, which is made from the
    // same list.
    Settings const s{{"color1.color", Value(c1)}, {"color1.opacity", Value(80.0)}, {"color2.color", Value(c2)},
                     {"color2.opacity", Value(30.0)}, {"exposure", Value(40.0)},  {"grad.type", Value(std::uint32_t(4))}};
    ImagePtr const input = chartInput(5);
    test::Result const out = render("dualGrad", s, input);
    ASSERT_TRUE(out.ok && out.image);
    ImagePtr const matte = gradientMatte(s);
    EXPECT_LT(worst(*out.image, kBox,
                    [&](int x, int y) {
                        double const m = test::pixelAt(*matte, x, y).r;
                        // Colour and opacity are mixed separately along the matte: 1 gives color1
                        // at 80 percent, 0 gives color2 at 30 percent, and 0.5 gives the mean
                        // colour at 55 percent. The mixed opacity travels in the alpha slot and
                        // becomes the gel's weight.
                        D4 const k{c1.r * m + c2.r * (1 - m), c1.g * m + c2.g * (1 - m), c1.b * m + c2.b * (1 - m),
                                   0.8 * m + 0.3 * (1 - m)};
                        return gel(straight(test::pixelAt(*input, x, y)), k, k.a, 0.5, 0.4);
                    }),
              2e-5);
    // Both opacities 0: the straightened source, whatever the corrections.
    test::Result const clear = render("dualGrad", {{"color1.opacity", Value(0.0)}, {"color2.opacity", Value(0.0)}, {"exposure", Value(70.0)}}, input);
    // At weight 0 the tinted colour equals the source, so handing highlights back mixes the source
    // with itself and the exposure step finds no lost luma. Hence the tighter limit.
    EXPECT_LT(worst(*clear.image, kBox, [&](int x, int y) { return straight(test::pixelAt(*input, x, y)); }), 1e-6);
    // "grad" is the matte.
    EXPECT_EQ(test::maxDifference(*render("dualGrad", s, input, "grad").image, *matte, kBox), 0.0);
}

// The ramp runs from c3 at 0 through c2 at 0.5 to c1 at 1. At t = 0.25 it is halfway between c3
// and c2. Both halves give c2 at 0.5, so they meet without a jump. Alpha holds the opacity and is
// mixed the same way.
D4 rampColor(double t, D4 const& c1, D4 const& c2, D4 const& c3) {
    auto mix = [](D4 const& a, D4 const& b, double o) {
        return D4{a.r * (1 - o) + b.r * o, a.g * (1 - o) + b.g * o, a.b * (1 - o) + b.b * o, a.a * (1 - o) + b.a * o};
    };
    return t < 0.5 ? mix(c3, c2, 2 * t) : mix(c2, c1, 2 * (t - 0.5));
}

TEST(TripleTint, FollowsItsDefinitionAndSunsetIsTheSame) {
    ImagePtr const input = chartInput(7);
    // No colours are set, so the test also pins the three default colours; only the middle one's
    // opacity is changed.
    Settings const s{{"color2.opacity", Value(60.0)}, {"highlights", Value(80.0)}, {"exposure", Value(25.0)},
                     {"grad.type", Value(std::uint32_t(2))}, {"grad.size", Value(70.0)}, {"grad.angle", Value(20.0)}};
    test::Result const out = render("tripleTint", s, input);
    ASSERT_TRUE(out.ok && out.image);
    ImagePtr const t = gradientMatte(s);
    // The defaults are red, orange and yellow. The 0.6 in the second is "color2.opacity" 60 from
    // the settings.
    D4 const c1{1, 0, 0, 1}, c2{1, 127 / 255.0, 0, 0.6}, c3{1, 1, 0, 1};
    EXPECT_LT(worst(*out.image, kBox,
                    [&](int x, int y) {
                        D4 const k = rampColor(test::pixelAt(*t, x, y).r, c1, c2, c3);
                        return gel(straight(test::pixelAt(*input, x, y)), k, k.a, 0.8, 0.25);
                    }),
              2e-5);
    // Both operators get the same settings and must agree exactly, in the picture and in the ramp
    // output.
    EXPECT_EQ(test::maxDifference(*render("sunset", s, input).image, *out.image, kBox), 0.0);
    EXPECT_EQ(test::maxDifference(*render("sunset", s, input, "grad").image, *render("tripleTint", s, input, "grad").image, kBox), 0.0);
}

TEST(TripleTint, TheDefaultRampAndItsOutput) {
    // The half alpha is there to be found again in the "grad" output, which carries the source's
    // alpha while its colour is not multiplied by it.
    ImagePtr const input = test::flat(kBox, Pixel{0.3f, 0.3f, 0.3f, 0.5f});
    test::Result const grad = render("sunset", {}, input, "grad");
    ASSERT_TRUE(grad.ok && grad.image);
    int const h = kFrame.height;
    struct Row {
        int y;
        Pixel want;
    };
    // Top, middle and bottom rows show the three colours. The tolerance of 2 / 32 = 0.0625 allows
    // for rows that do not lie exactly on a stop, and the three columns show that the colour does
    // not change across the frame.
    for (Row const r : {Row{0, {1, 0, 0, 0.5f}}, Row{h / 2, {1, 127 / 255.0f, 0, 0.5f}}, Row{h - 1, {1, 1, 0, 0.5f}}})
        for (int x : {0, 17, kFrame.width - 1}) EXPECT_TRUE(test::near(test::pixelAt(*grad.image, x, r.y), r.want, 2.0 / h)) << r.y;
    // "exposure" 100 gives every pixel its source's luma.
    ImagePtr const chart = chartInput(9, Image::ALPHA_STRAIGHT);
    // At 100 percent the whole luma difference is added back, so neither the ramp nor the default
    // highlights may alter the final luma, only the colour around it.
    test::Result const out = render("sunset", {{"exposure", Value(100.0)}}, chart);
    double err = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            err = std::max(err, std::fabs(lum(d4(test::pixelAt(*out.image, x, y))) - lum(d4(test::pixelAt(*chart, x, y)))));
    EXPECT_LT(err, 1e-5);
}

// ---- Radial Tint ----

// An HLS of the test's own: hue from the angle of the chroma hexagon, in turns.
struct Hls {
    // The hue h is in turns, so 1 is a full circle; l and s run from 0 to 1 for colours inside
    // that range.
    double h, l, s;
};
// For (0.8, 0.3, 0.55) the largest channel is 0.8 and the smallest 0.3, so l = 0.55, d = 0.5 and s
// = 0.5 / 0.9 = 0.556. Hue is 5.5 sixths, or 0.917 of a turn.
Hls toHls(D4 const& c) {
    double const mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b}), l = (mx + mn) / 2, d = mx - mn;
    // A grey has no hue, and the divisions by d below would fail, so hue and saturation are set to
    // 0.
    if (d == 0) return {0, l, 0};
    double const s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    // Hue is counted in sixths from red. When red is largest the quotient can be negative, so 6 is
    // added and fmod brings it back into range: -0.5 becomes 5.5.
    double h;
    if (mx == c.r) h = std::fmod((c.g - c.b) / d + 6, 6);
    else if (mx == c.g) h = (c.b - c.r) / d + 2;
    else h = (c.r - c.g) / d + 4;
    return {h / 6, l, s};
}
// Back through chroma: C = (1 - |2L - 1|) S, the hexagon's sector and the lightness offset.
D4 fromHls(Hls const& k) {
    // The fmod on the hue makes a full turn the same as 0. For h = 0.917, l = 0.55, s = 0.556 this
    // gives c = 0.5, hp = 5.5 and x = 0.25.
    double const c = (1 - std::fabs(2 * k.l - 1)) * k.s, hp = std::fmod(k.h, 1.0) * 6, x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) r = c, g = x;
    else if (hp < 2) r = x, g = c;
    else if (hp < 3) g = c, b = x;
    else if (hp < 4) g = x, b = c;
    else if (hp < 5) r = x, b = c;
    else r = c, b = x;
    // Shifts all channels so that the mean of the largest and smallest is the lightness.
    // Continuing the example, 0.55 - 0.25 = 0.3 turns (0.5, 0, 0.25) back into (0.8, 0.3, 0.55).
    double const m = k.l - c / 2;
    return {r + m, g + m, b + m, 1};
}

// Gives all four corners the same colour and opacity, so the tint no longer depends on position
// and a mode can be checked pixel by pixel from the source alone.
Settings uniform(Pixel const& c, double opacity) {
    Settings s;
    for (char const* g : {"color1", "color2", "color3", "color4"}) {
        s.push_back({(new std::string(std::string(g) + ".color"))->c_str(), Value(c)});
        s.push_back({(new std::string(std::string(g) + ".opacity"))->c_str(), Value(opacity)});
    }
    return s;
}

TEST(RadialTint, ModesAgainstIndependentReferences) {
    ImagePtr const input = test::chart(kBox, 4, 11, 0.0f, 1.0f, Image::ALPHA_STRAIGHT);
    Pixel const k{0.8f, 0.3f, 0.55f, 1};
    D4 const kd = d4(k);
    // Pairs a value of the "mode" parameter with the full-strength tint it should give for a
    // source pixel; the opacity is applied later, in the comparison.
    struct Mode {
        std::uint32_t index;
        std::function<D4(D4 const&)> t;
    };
    Hls const kh = toHls(kd);
    // Mode 1 takes hue and saturation from the tint and lightness from the source. Mode 2 takes
    // only the hue from the tint. Modes 3 and 4 keep the larger and the smaller value of each
    // channel.
    for (Mode const& m : {Mode{1, [&](D4 const& s) { return fromHls({kh.h, toHls(s).l, kh.s}); }},
                          Mode{2, [&](D4 const& s) { Hls const sh = toHls(s); return fromHls({kh.h, sh.l, sh.s}); }},
                          Mode{3, [&](D4 const& s) { return D4{std::max(s.r, kd.r), std::max(s.g, kd.g), std::max(s.b, kd.b), 1}; }},
                          Mode{4, [&](D4 const& s) { return D4{std::min(s.r, kd.r), std::min(s.g, kd.g), std::min(s.b, kd.b), 1}; }}}) {
        SCOPED_TRACE(m.index);
        Settings s = uniform(k, 70);
        s.push_back({"mode", Value(m.index)});
        // Turns the highlight correction off, since the reference below is a plain 70 to 30 mix of
        // tint and source.
        s.push_back({"highlights", Value(0.0)});
        test::Result const out = render("radialTint", s, input);
        ASSERT_TRUE(out.ok && out.image);
        EXPECT_LT(worst(*out.image, kBox,
                        [&](int x, int y) {
                            D4 const p = d4(test::pixelAt(*input, x, y)), t = m.t(p);
                            return D4{t.r * 0.7 + p.r * 0.3, t.g * 0.7 + p.g * 0.3, t.b * 0.7 + p.b * 0.3, p.a};
                        }),
                  2e-5);
    }
    // Normal with a grey colour: the source's grey, here at full opacity.
    test::Result const grey = render("radialTint", [] { Settings s = uniform(Pixel{0.5f, 0.5f, 0.5f, 1}, 100); s.push_back({"highlights", Value(0.0)}); return s; }(), input);
    // "mode" is left at its default here. The expected colour is the source's luma in all three
    // channels, with no factor of 0.5 from the tint's grey.
    EXPECT_LT(worst(*grey.image, kBox, [&](int x, int y) { D4 const p = d4(test::pixelAt(*input, x, y)); double const l = lum(p); return D4{l, l, l, p.a}; }), 1e-5);
}

// The highlight weight at h = 0.5: 0.2734, 0.4876, 0.5, 0.0056 at luma 0.5, 0.9, 1 or more, 0.
// Black in "Darken" tints to 0, so what is left of a channel is the weight handed back.
TEST(RadialTint, HighlightWeights) {
    // A source luma and the share of the source that must come back at that luma.
    struct Known {
        double l0, w;
    };
    for (Known const k : {Known{0.5, 0.2734}, Known{0.9, 0.4876}, Known{1.0, 0.5}, Known{1.5, 0.5}, Known{0.0, 0.0056}}) {
        // Checks the test's own weight function against the documented figures first, so a failure
        // in the render below can be told from a wrong reference.
        EXPECT_NEAR(0.5 * band(k.l0), k.w, 1e-4) << k.l0;
        // A pixel of that luma whose red is 1 (green makes up the rest).
        float const g = float((k.l0 - 0.299) / 0.587);
        // Green is solved from 0.299 + 0.587 g = l0. Luma 0.5 needs g = 0.342, luma 1.5 needs
        // 2.046 and luma 0 needs -0.509, so the pixel may lie well outside [0, 1].
        ImagePtr const input = test::flat(kBox, Pixel{1, g, 0, 1});
        // "highlights" is not added to these settings: the default of 50 is the h = 0.5 that the
        // figures are for.
        Settings s = uniform(Pixel{0, 0, 0, 1}, 100);
        s.push_back({"mode", Value(std::uint32_t(4))});
        test::Result const out = render("radialTint", s, input);
        EXPECT_NEAR(test::pixelAt(*out.image, 3, 3).r, k.w, 1e-4) << k.l0;
    }
}

TEST(RadialTint, CornersGradSpotAndRegions) {
    // The colours go round the box: at the first column and row, then the last column, then the
    // opposite corner, then the first column of the last row.
    Pixel const c[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    Settings s;
    char const* groups[4] = {"color1", "color2", "color3", "color4"};
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        s.push_back({(new std::string(std::string(groups[i]) + ".color"))->c_str(), Value(c[i])});
        // The "grad" output is expected to hold the plain colours. An opacity other than 100 would
        // show up there if it were mixed in by mistake.
        s.push_back({(new std::string(std::string(groups[i]) + ".opacity"))->c_str(), Value(30.0)});
    }
    ImagePtr const input = test::flat(kBox, Pixel{0.2f, 0.4f, 0.6f, 0.5f}, Image::ALPHA_STRAIGHT);
    for (std::int32_t origin : {0, 1}) {
        Request r = Request::whole(kFrame);
        // The other origin swaps the corners top for bottom, which the choice of a, b, cc and d
        // below mirrors.
        r.origin = origin;
        Harness h("radialTint");
        for (auto const& [id, v] : s) h.param(id, v);
        h.input("input", input);
        auto const cpu = test::cpuEngine();
        test::Result const grad = h.eval(r, *cpu, "grad");
        ASSERT_TRUE(grad.ok && grad.image);
        // Column x of the default box is x / W of the way across; the source's alpha is kept.
        for (int y : {0, kFrame.height - 1})
            for (int x : {0, 24, kFrame.width - 1}) {
                // There is no half-pixel offset, so the last column is at 47 / 48 and never quite
                // reaches the far corners.
                double const xw = double(x) / kFrame.width, yw = double(y) / kFrame.height;
                // With origin 1, row 0 takes color4 and color3 and the last rows approach color1
                // and color2. The weights stay as they are; only the colours change places.
                Pixel const a = c[origin ? 3 : 0], b = c[origin ? 2 : 1], cc = c[origin ? 1 : 2], d = c[origin ? 0 : 3];
                auto at = [&](int ch) {
                    float const* q[4] = {&a.r, &b.r, &cc.r, &d.r};
                    // Bilinear mix of the four corners. With origin 0, x = 24 and y = 0 the shares
                    // are 0.5, 0.5, 0 and 0, so red and green give (0.5, 0.5, 0).
                    return q[0][ch] * (1 - xw) * (1 - yw) + q[1][ch] * xw * (1 - yw) + q[2][ch] * xw * yw + q[3][ch] * (1 - xw) * yw;
                };
                EXPECT_TRUE(test::near(test::pixelAt(*grad.image, x, y), Pixel{float(at(0)), float(at(1)), float(at(2)), 0.5f}, 1e-5))
                    << origin << " " << x << "," << y;
            }
    }
    // All opacities 0: the straightened source.
    ImagePtr const chart = chartInput(13);
    test::Result const clear = render("radialTint", uniform(Pixel{0.3f, 0.9f, 0.2f, 1}, 0), chart);
    EXPECT_LT(worst(*clear.image, kBox, [&](int x, int y) { return straight(test::pixelAt(*chart, x, y)); }), 1e-6);
    // The spot: inside it the source, far outside it the tint; "spot" is the matte even while off.
    Settings spot = uniform(Pixel{0, 0, 0, 1}, 100);
    // Black in mode 4 with no highlights handed back makes the tint min(source, 0), which is easy
    // to tell from the source.
    spot.push_back({"mode", Value(std::uint32_t(4))});
    spot.push_back({"highlights", Value(0.0)});
    spot.push_back({"spot.radius", Value(10.0)});
    spot.push_back({"spot.falloffRadius", Value(5.0)});
    test::Result const matte = render("radialTint", spot, chart, "spot");
    ASSERT_TRUE(matte.ok && matte.image);
    // Added only after the matte has been rendered, so that the render above really runs with the
    // spot off.
    spot.push_back({"spot.enable", Value(true)});
    test::Result const out = render("radialTint", spot, chart);
    int const cx = kFrame.width / 2, cy = kFrame.height / 2;
    // The matte is 0 inside the spot and 1 outside: it says where the tint goes, not where the
    // spot is.
    EXPECT_NEAR(test::pixelAt(*matte.image, cx, cy).r, 0.0, 1e-6);
    EXPECT_NEAR(test::pixelAt(*matte.image, 0, 0).r, 1.0, 1e-6);
    EXPECT_TRUE(test::near(test::pixelAt(*out.image, cx, cy), [&] { D4 const p = straight(test::pixelAt(*chart, cx, cy)); return Pixel{float(p.r), float(p.g), float(p.b), float(p.a)}; }(), 1e-6));
    // The expected red is min(0, source) and not plain 0, so a corner whose red is negative is
    // still judged correctly.
    EXPECT_NEAR(test::pixelAt(*out.image, 0, 0).r, std::min(0.0, straight(test::pixelAt(*chart, 0, 0)).r), 1e-6);
    // A request beyond the source: the overlap only.
    test::Result const part = render("radialTint", {}, test::flat(Box(0, 0, 20, 20), Pixel{0.5f, 0.5f, 0.5f, 1}), "output",
                                     Request::tile(kFrame, Box(10, 5, 40, 30)));
    // The source covers 0 to 20 and the request runs from (10, 5) to (40, 30). The result must be
    // defined on the part they share, (10, 5) to (20, 20).
    EXPECT_EQ(part.image->dod, Box(10, 5, 20, 20));
}

// A picture over kBox of pixels with NaN, infinities, values outside [0, 1] and alpha 0 or below
// the straightening's 1e-4, for the tests that the eight-pixel rows equal the one-pixel rule.
ImagePtr tableImage(Image::AlphaType alpha) {
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    Pixel const table[] = {{0.2f, 0.5f, 0.7f, 1},   {1.4f, -0.3f, 0.6f, 1},  {nan, 0.4f, 0.1f, 1},   {0.3f, 0.3f, 0.3f, 0},
                           {0.5f, 0.1f, 0.9f, 0.00005f}, {0.02f, 0.03f, 0.01f, 0.0001f}, {inf, 0.2f, 0.2f, 0.5f},
                           {0.2f, -inf, 0.2f, 0.5f}, {0.4f, 0.4f, 0.4f, nan}, {-0.0f, -0.0f, -0.0f, 1},
                           {2.0f, 3.0f, 0.5f, 0.8f}, {0.9f, 0.95f, 1.0f, 1},  {0.1f, 0.6f, 0.3f, -0.5f}};
    std::size_t const n = std::size(table);
    // The fill is only a start; the loops below write every pixel of the box.
    ImagePtr const img = test::flat(kBox, Pixel{0, 0, 0, 0}, alpha);
    for (int y = 0; y < kFrame.height; ++y) {
        float* row = img->row<float>(y);
        for (int x = 0; x < kFrame.width; ++x) {
            // The table has 13 entries, and 7 shares no factor with 13, so any 13 neighbours in a
            // row show every entry once. Since 13 and 8 share no factor either, an entry moves
            // through different positions within the groups of eight.
            Pixel const p = table[std::size_t(x * 7 + y * 3) % n];
            row[4 * x] = p.r, row[4 * x + 1] = p.g, row[4 * x + 2] = p.b, row[4 * x + 3] = p.a;
        }
    }
    return img;
}

// Renders op whole (eight-pixel rows) and in tiles five pixels wide (the one-pixel rule alone) and
// expects the same bits everywhere (NaN as any NaN), reporting the first three pixels that differ.
void expectTilesOfFiveEqualTheWhole(char const* op, Settings const& s, ImagePtr const& input, char const* output = "output") {
    // Compares the bits and not the values, so 0 and -0 count as different. NaNs are let through
    // first because their bits may differ without meaning anything.
    auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
    test::Result const whole = render(op, s, input, output);
    ASSERT_TRUE(whole.ok && whole.image);
    int mismatches = 0;
    for (int x0 = 0; x0 < kFrame.width; x0 += 5) {
        Box const tile(x0, 0, std::min(x0 + 5, kFrame.width), kFrame.height);
        // The tile is a part of the same frame, so positions that depend on the frame, such as a
        // ramp, stay where they are in the whole render.
        test::Result const part = render(op, s, input, output, Request::tile(kFrame, tile));
        ASSERT_TRUE(part.ok && part.image);
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x) {
                Pixel const a = test::pixelAt(*whole.image, x, y), b = test::pixelAt(*part.image, x, y);
                bool const ok = same(a.r, b.r) && same(a.g, b.g) && same(a.b, b.b) && same(a.a, b.a);
                // The counter goes up for every differing pixel because it is part of the
                // condition, while only the first three are printed. The total is checked at the
                // end.
                if (!ok && mismatches++ < 3) ADD_FAILURE() << x << "," << y << ": " << a.r << " " << a.g << " " << a.b << " " << a.a
                                                           << " vs " << b.r << " " << b.g << " " << b.b << " " << b.a;
            }
    }
    EXPECT_EQ(mismatches, 0);
}

// The rows take eight pixels at a time where they can; tiles narrower than eight take the one-pixel
// rule alone. Both give the same bits (NaN as any NaN) over a table of pixels with NaN, infinities,
// values outside [0, 1] and alpha 0 or below the straightening's 1e-4, premultiplied (divided as
// read) and straight, in every mode the eight-pixel rows take, with each pair of corrections, a
// turn and a box smaller than the frame (so that some pixels take a corner's colour exactly:
// color1 black makes the Normal body's grey case in some lanes and not in others).
TEST(RadialTint, EightPixelRowsEqualTheOnePixelRule) {
    struct Corrections {
        double highlights, exposure;
    };
    for (Image::AlphaType const alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = tableImage(alpha);
        // Two alpha types, three modes, four pairs of corrections and two outputs make 48
        // combinations, each with one whole render and ten tiles.
        for (std::uint32_t const mode : {0u, 3u, 4u})
            for (Corrections const c : {Corrections{50, 0}, Corrections{0, 0}, Corrections{0, 40}, Corrections{70, 40}})
                for (char const* output : {"output", "grad"}) {
                    SCOPED_TRACE(::testing::Message() << alpha << " mode " << mode << " " << c.highlights << "/" << c.exposure << " " << output);
                    Settings s{{"mode", Value(mode)},           {"highlights", Value(c.highlights)},
                               {"exposure", Value(c.exposure)}, {"size", Value(50.0)},
                               {"rotation", Value(30.0)},       {"color1.color", Value(Pixel{0, 0, 0, 1})},
                               {"color2.opacity", Value(60.0)}};
                    expectTilesOfFiveEqualTheWhole("radialTint", s, input, output);
                }
    }
}

// The gel tints, the grad tints and Split Tone also take eight pixels at a time: whole renders
// (lanes) and tiles of five (the one-pixel rule) give the same bits over the table, premultiplied
// and straight, with each pair of corrections, turned and shortened ramps (both halves of the
// triple tint's colours) and, for Split Tone, windows of range 0 (steps) beside smooth ones.
TEST(Tints, GelGradAndSplitToneLanesEqualTheOnePixelRule) {
    struct Case {
        char const* op;
        Settings settings;
    };
    // For "splitTone", "highlights" is the correction that hands the source back, while
    // "highlights.opacity" and "highlights.range" belong to the band of that name.
    Case const cases[] = {
        {"sepia", {{"highlights", Value(50.0)}, {"exposure", Value(0.0)}}},
        {"sepia", {{"highlights", Value(0.0)}, {"exposure", Value(0.0)}, {"opacity", Value(60.0)}}},
        {"gels", {{"highlights", Value(70.0)}, {"exposure", Value(40.0)}}},
        {"skinTone", {{"highlights", Value(0.0)}, {"exposure", Value(40.0)}}},
        {"splitTone", {{"shadows.opacity", Value(80.0)}, {"midtones.opacity", Value(50.0)}, {"highlights.opacity", Value(100.0)},
                       {"highlights.range", Value(30.0)}, {"exposure", Value(35.0)}}},
        {"splitTone", {{"midtones.opacity", Value(100.0)}, {"midtones.range", Value(0.0)}, {"shadows.opacity", Value(40.0)},
                       {"shadows.range", Value(0.0)}, {"highlights", Value(0.0)}}},
        {"dualGrad", {{"exposure", Value(30.0)}, {"color2.opacity", Value(40.0)}}},
        {"sunset", {{"highlights", Value(0.0)}, {"exposure", Value(40.0)}, {"grad.angle", Value(30.0)}}},
        {"tripleTint", {{"grad.size", Value(60.0)}}},
    };
    for (Image::AlphaType const alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = tableImage(alpha);
        for (Case const& c : cases) {
            SCOPED_TRACE(::testing::Message() << alpha << " " << c.op << " " << c.settings.size());
            expectTilesOfFiveEqualTheWhole(c.op, c.settings, input);
        }
    }
}

// ---- Split Tone, ND Gradient, Color Spot ----

double smh(double p, double r, double l) {
    // Luma outside [0, 1] is treated as the nearer end, so very bright pixels keep the weight of
    // white.
    l = std::clamp(l, 0.0, 1.0);
    auto ramp = [](double e0, double e1, double x) {
        // With a width of 0 the division below would be 0 / 0 at the edge. A strict step replaces
        // it, which is 0 at the edge itself.
        if (e1 == e0) return x > e0 ? 1.0 : 0.0;
        double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    // Rises to 1 at p and falls after it, each side 0.6666 r wide. For p = 0, r = 1.6 and l = 1, t
    // is 0.9376 and about 0.011 is left. With r = 0 only l equal to p takes the second branch with
    // a ramp of 0, which gives 1.
    return l < p ? ramp(p - 0.6666 * r, p, l) : 1 - ramp(p, p + 0.6666 * r, l);
}

TEST(SplitTone, FollowsItsDefinition) {
    ImagePtr const input = chartInput(17);
    // sc and hc are not passed to the operator: they are its default shadow and highlight colours,
    // and the test pins them. Only the midtone colour is set.
    Pixel const sc{1, 153 / 255.0f, 99 / 255.0f, 1}, mc{0.2f, 0.9f, 0.4f, 1}, hc{1 / 3.0f, 2 / 3.0f, 1, 1};
    Settings const s{{"shadows.opacity", Value(80.0)}, {"midtones.opacity", Value(50.0)}, {"midtones.color", Value(mc)},
                     {"highlights.opacity", Value(100.0)}, {"highlights.range", Value(30.0)}, {"exposure", Value(35.0)}};
    test::Result const out = render("splitTone", s, input);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_LT(worst(*out.image, kBox,
                    [&](int x, int y) {
                        D4 const p = straight(test::pixelAt(*input, x, y));
                        double const l0 = lum(p);
                        D4 t = p;
                        struct B {
                            Pixel c;
                            double o, pos, r;
                        };
                        // The bands run in this order, shadows, midtones, highlights, and each
                        // multiplies what the one before left. The ranges 1.6 and 0.8 are
                        // defaults, while "highlights.range" 30 stands as 0.6.
                        for (B const b : {B{sc, 0.8, 0, 1.6}, B{mc, 0.5, 0.5, 0.8}, B{hc, 1, 1, 0.6}}) {
                            // The weight uses the source's luma for all three bands, not the luma
                            // of the colour tinted so far, so an earlier band does not move a
                            // later one's window.
                            double const v = smh(b.pos, b.r, l0) * b.o;
                            t = {t.r * (1 - v) + b.c.r * t.r * v, t.g * (1 - v) + b.c.g * t.g * v, t.b * (1 - v) + b.c.b * t.b * v, t.a};
                        }
                        // 0.5 is the default of "highlights" and 0.35 the "exposure" that was set.
                        // The corrections run once, after all three bands.
                        return correct(p, t, 0.5, 0.35);
                    }),
              2e-5);
    // The shadows' window at luma 1 is still about 0.011; it is the "shadows" output too.
    ImagePtr const white = test::flat(kBox, Pixel{1, 1, 1, 1});
    // White under a black shadow tint loses exactly the window's weight, so 1 minus the red that
    // is left reads that weight directly.
    test::Result const dark = render("splitTone", {{"shadows.opacity", Value(100.0)}, {"shadows.color", Value(Pixel{0, 0, 0, 1})}, {"highlights", Value(0.0)}}, white);
    EXPECT_NEAR(1 - test::pixelAt(*dark.image, 2, 2).r, 0.0112, 5e-4);
    EXPECT_NEAR(test::pixelAt(*render("splitTone", {}, white, "shadows").image, 2, 2).r, smh(0, 1.6, 1), 1e-5);
}

// Range 0 is the step at the position: 1 only there, never a NaN.
TEST(SplitTone, RangeZeroIsAStep) {
    Box const row(0, 0, 3, 1);
    ImagePtr const input(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, row}));
    // One grey below the midtones' position of 0.5, one exactly on it and one above it. Only the
    // middle one may turn black.
    float const greys[3] = {0.3f, 0.5f, 0.7f};
    for (int x = 0; x < 3; ++x) {
        float* p = reinterpret_cast<float*>(input->pixel(x, 0));
        p[0] = p[1] = p[2] = greys[x];
        p[3] = 1;
    }
    test::Result const out = render("splitTone",
                                    {{"midtones.opacity", Value(100.0)}, {"midtones.range", Value(0.0)}, {"midtones.color", Value(Pixel{0, 0, 0, 1})},
                                     {"highlights", Value(0.0)}},
                                    input, "output", Request::tile(kFrame, row));
    ASSERT_TRUE(out.ok && out.image);
    // Checked before the values, because a zero-wide window that is divided by its width would
    // show up here as a NaN.
    EXPECT_TRUE(test::allFinite(*out.image, row));
    EXPECT_NEAR(test::pixelAt(*out.image, 0, 0).r, 0.3f, 1e-6);
    EXPECT_NEAR(test::pixelAt(*out.image, 1, 0).r, 0.0f, 1e-6);
    EXPECT_NEAR(test::pixelAt(*out.image, 2, 0).r, 0.7f, 1e-6);
}

// The sRGB curve to linear light. The straight branch also takes negative values, so pow is never
// given a negative base.
double lin(double v) { return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// The inverse of lin. The switch point is the same one carried over to linear light, 0.04045 /
// 12.92 = 0.00313, so the two agree on which branch a value belongs to.
double enc(double x) { return x < 0.04045 / 12.92 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

TEST(NDGrad, FollowsItsDefinition) {
    ImagePtr const white = test::flat(kBox, Pixel{1, 1, 1, 1});
    test::Result const one = render("ndGrad", {{"exposure", Value(1.0)}, {"grad.enable", Value(false)}}, white);
    // One stop halves the linear light, so white becomes enc(0.5) = 0.7354 and not 0.5. With the
    // gradient off the change covers the whole frame.
    EXPECT_NEAR(test::pixelAt(*one.image, 4, 4).r, 0.7354, 1e-4);
    ImagePtr const input = chartInput(19, Image::ALPHA_STRAIGHT);
    Settings const s{{"exposure", Value(2.5)}, {"highlights", Value(60.0)}, {"grad.type", Value(std::uint32_t(1))}};
    test::Result const out = render("ndGrad", s, input);
    ImagePtr const matte = gradientMatte(s);
    // For this operator "exposure" counts stops: 2.5 of them leave 1 / 5.657 = 0.177 of the light.
    double const e = 1 / std::exp2(2.5);
    EXPECT_LT(worst(*out.image, kBox,
                    [&](int x, int y) {
                        D4 const p = d4(test::pixelAt(*input, x, y));
                        // The darkening happens in linear light, but the highlights are handed
                        // back on the encoded values. The last argument is 0 because "exposure" is
                        // already used up as the stops.
                        D4 d = correct(p, D4{enc(lin(p.r) * e), enc(lin(p.g) * e), enc(lin(p.b) * e), p.a}, 0.6, 0);
                        double const m = test::pixelAt(*matte, x, y).r;
                        // The matte mixes in the corrected result, so the highlight step comes
                        // before the gradient and fades out with it.
                        return D4{d.r * m + p.r * (1 - m), d.g * m + p.g * (1 - m), d.b * m + p.b * (1 - m), p.a};
                    }),
              5e-5);
    // No input is connected here: the matte must be available without a source picture.
    EXPECT_EQ(test::maxDifference(*render("ndGrad", s, nullptr, "grad").image, *matte, kBox), 0.0);
}

TEST(ColorSpot, OpacityActsTwice) {
    ImagePtr const input = chartInput(23, Image::ALPHA_STRAIGHT);
    Settings const small{{"spot.radius", Value(5.0)}, {"spot.falloffRadius", Value(5.0)}};
    // Renders the same small spot at a given opacity, so that the images differ in nothing else.
    auto at = [&](double opacity) {
        Settings s = small;
        s.push_back({"opacity", Value(opacity)});
        return render("colorSpot", s, input).image;
    };
    ImagePtr const full = at(100), half = at(50);
    // At a corner the matte is 1: the full change is the colour "#c30059" times the source.
    Pixel const k{195 / 255.0f, 0, 89 / 255.0f, 1};
    // Two opposite corners, both far enough from the small spot for the tint to apply in full.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{47, 31}}) {
        D4 const s = d4(test::pixelAt(*input, x, y));
        Pixel const f = test::pixelAt(*full, x, y), h = test::pixelAt(*half, x, y);
        EXPECT_NEAR(f.r, s.r * k.r, 1e-6);
        EXPECT_NEAR(f.g, 0.0, 1e-6);
        // Opacity 50 enters as 0.5 twice, so a quarter of the full change is expected and not a
        // half.
        EXPECT_NEAR(h.r - s.r, 0.25 * (f.r - s.r), 1e-6);
        EXPECT_NEAR(h.b - s.b, 0.25 * (f.b - s.b), 1e-6);
    }
    // Opacity 0: the input itself.
    EXPECT_EQ(at(0).get(), input.get());
    // The centre of the spot is the source.
    EXPECT_TRUE(test::near(test::pixelAt(*full, 24, 16), test::pixelAt(*input, 24, 16), 1e-6));
}

// ---- on-screen controls and enabling ----

// The gradient's control under "grad" while "grad.enable" is on (always for Dual Gradient and
// Sunset), the spot's under "spot" (Radial Tint: while "spot.enable" is on; Color Spot: always).
TEST(TintsUi, ControlsShowWhileTheirSwitchIsOn) {
    struct Shown {
        char const* op;
        char const* enable;  // null: always shown
    };
    for (Shown const s : {Shown{"sepia", "grad.enable"}, Shown{"colorGrad", "grad.enable"}, Shown{"ndGrad", "grad.enable"},
                          Shown{"dualGrad", nullptr}, Shown{"sunset", nullptr}, Shown{"radialTint", "spot.enable"},
                          Shown{"colorSpot", nullptr}}) {
        SCOPED_TRACE(s.op);
        Harness const h(s.op);
        ASSERT_NE(h.op().uiDef(), nullptr);
        // The caller owns the overlay it is given, hence the unique_ptr.
        std::unique_ptr<Overlay> const overlay(h.op().uiDef()->overlay());
        auto const* proxy = dynamic_cast<ScopedOverlayProxy const*>(overlay.get());
        // The cast must succeed before the loop: a control that is not wrapped in the proxy would
        // have no switch to ask.
        ASSERT_NE(proxy, nullptr);
        for (bool on : {false, true}) {
            test::RecordingUiContext ctx;
            // Operators without a switch get an empty context, so their control has to show
            // without looking up any value.
            if (s.enable) ctx.values[ID(s.enable)] = Value(on);
            EXPECT_EQ(proxy->isEnabled(ctx), s.enable ? on : true) << on;
        }
    }
}

// Radial Tint's "exposure" is enabled in every mode but "Normal"; a change of mode updates it.
TEST(TintsUi, RadialExposureFollowsTheMode) {
    Harness const h("radialTint");
    UiDefinition const* ui = h.op().uiDef();
    for (std::int32_t mode : {0, 1, 2, 3, 4}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("mode")] = Value(mode);
        // The update writes its answer into the context, where the next line finds it; nothing is
        // returned.
        ui->update(ID("exposure"), ctx);
        EXPECT_EQ(ctx.enabled[ID("exposure")], mode != 0) << mode;
    }
    test::RecordingUiContext ctx;
    ctx.values[ID("mode")] = Value(std::int32_t(2));
    ui->changed(ID("mode"), ctx);
    // The change handler is expected to ask the context to update "exposure"; whether it is then
    // enabled is what the loop above checks.
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update exposure"), ctx.transcript.end());
}

// ---- bad input ----

TEST(Tints, StoredMenuValuesOutsideTheirListsAreNamedErrors) {
    ImagePtr const input = chartInput();
    struct Bad {
        char const* op;
        char const* param;
        std::uint32_t value;
    };
    // Modes run from 0 to 4, so 5 is the first value outside. The three-colour ramps refuse
    // "grad.type" 4, a value that "dualGrad" takes.
    for (Bad const b : {Bad{"radialTint", "mode", 5}, Bad{"sunset", "grad.type", 4}, Bad{"tripleTint", "grad.type", 9}}) {
        try {
            render(b.op, {{b.param, Value(b.value)}}, input);
            // Reached only if the render did not throw. Exceptions of another type are not caught
            // here and fail the test by themselves.
            ADD_FAILURE() << b.op << " took " << b.param << " = " << b.value;
        } catch (Exception const& e) {
            EXPECT_NE(std::string(e.what()).find(b.param), std::string::npos) << e.what();
            // The message has to begin with the operator's name and a colon and to mention the
            // parameter, so a user can find the bad setting.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(b.op) + ":", 0), 0u) << e.what();
        }
    }
}

// ---- conformance ----

std::vector<test::ConformanceCase> gradCases(char const* extra, Value const& value) {
    // Two runs for a gel operator: untouched, and with the gradient on, density 40 and one more
    // setting that the caller picks to suit the operator.
    return {{"defaults", {}}, {"gradientOn", {{"grad.enable", Value(true)}, {"grad.nd", Value(40.0)}, {extra, value}}}};
}

// The array's values matter less than its initialisers: they run before main, so the cases are
// registered by the time GoogleTest starts.
int const conformance[] = {
    test::addConformance({"sepia", gradCases("amount", Value(80.0))}),
    test::addConformance({"photographic", gradCases("exposure", Value(50.0))}),
    test::addConformance({"skinTone", gradCases("opacity", Value(60.0))}),
    test::addConformance({"colorGrad", gradCases("grad.type", Value(std::uint32_t(5)))}),
    test::addConformance({"gels", gradCases("grad.angle", Value(30.0))}),
    test::addConformance({"dualGrad", {{"defaults", {}}, {"exposure", {{"exposure", Value(60.0)}, {"grad.type", Value(std::uint32_t(2))}}}}}),
    test::addConformance({"radialTint",
                          {{"defaults", {}},
                           {"tintSpot", {{"mode", Value(std::uint32_t(1))}, {"spot.enable", Value(true)}, {"exposure", Value(30.0)}}},
                           {"hue", {{"mode", Value(std::uint32_t(2))}, {"rotation", Value(30.0)}, {"aspect", Value(50.0)}}},
                           {"lighten", {{"mode", Value(std::uint32_t(3))}, {"size", Value(60.0)}}},
                           {"darken", {{"mode", Value(std::uint32_t(4))}, {"position", Value(Point2D{0.2f, -0.1f})}}}}}),
    test::addConformance({"colorSpot", {{"defaults", {}}, {"half", {{"opacity", Value(50.0)}, {"spot.invert", Value(false)}}}}}),
    test::addConformance({"sunset", {{"defaults", {}}, {"turned", {{"grad.angle", Value(40.0)}, {"exposure", Value(50.0)}}}}}),
    test::addConformance({"tripleTint", {{"defaults", {}}, {"leftToRight", {{"grad.type", Value(std::uint32_t(2))}}}}}),
    test::addConformance({"splitTone",
                          {{"defaults", {}},
                           {"bands", {{"shadows.opacity", Value(90.0)}, {"midtones.opacity", Value(60.0)}, {"highlights.opacity", Value(40.0)}, {"exposure", Value(20.0)}}}}}),
    [] {
        // The case is built by hand inside a lambda so that its tolerance can be changed before it
        // is registered.
        test::Conformance c{"ndGrad", {{"defaults", {}}, {"flat", {{"grad.enable", Value(false)}, {"highlights", Value(50.0)}}}}};
        c.tolerance = 1e-4;
        return test::addConformance(c);
    }(),
};

}  // namespace
}  // namespace fxx::tints_test
