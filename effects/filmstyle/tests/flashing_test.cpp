// "flashing" and the photographic filter presets: the preset table (its size, ends, names and
// colours), the declarations, every pixel against the definition written out in double precision
// (the band weight from its smoothstep definition), the documented cases (defaults, a pull to
// black, a white pull, a zero-width band), the band mattes against "extract" run alone, the preset
// menus, a picture whose box starts away from the frame's corner, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "effects/filmstyle/PhotographicFilters.h"
#include "effects/filmstyle/tests/FilmStyleReference.h"
#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::flashing_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Boxes in the tests below are chosen against this size, so changing it means working out their
// clipped results again. For example, Box(4, -2, 44, 26) ends exactly at the right edge and begins
// two rows outside the frame.
Size const kFrame{44, 30};

// Reads four floats at once, so the image has to be float RGBA and the coordinates have to lie in
// its box. The mattes hold alpha alone and are compared with maxDifference instead.
Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

// ---- the presets ----

TEST(PhotographicFilters, HoldNinetyFiveNamedFilters) {
    Gels const& set = kPhotographic;
    EXPECT_EQ(set.name, String("Photographic"));
    // An ASSERT, because front() and back() below may not be called on an empty table.
    ASSERT_EQ(set.gels.size(), 95u);
    ASSERT_EQ(set.itemList().size(), 95u);
    EXPECT_EQ(set.gels.front().name, String("1A Pale Pink"));
    EXPECT_EQ(set.gels.front().color, (Pixel{0.9536f, 0.9295f, 0.9351f, 1.0f}));
    EXPECT_EQ(set.gels.back().name, String("CC50M"));
    EXPECT_EQ(set.gels.back().color, (Pixel{0.8894f, 0.5877f, 0.8980f, 1.0f}));
    std::set<std::string> names;
    for (Gel const& g : set.gels) {
        EXPECT_FALSE(g.name.empty());
        EXPECT_EQ(g.color.a, 1.0f) << g.name.c_str();
        for (float c : {g.color.r, g.color.g, g.color.b}) EXPECT_TRUE(c >= 0.0f && c <= 1.0f) << g.name.c_str();
        // The set drops repeated names, so its final size counts distinct ones: a single duplicate
        // among the 95 would leave 94.
        names.insert(g.name.c_str());
    }
    EXPECT_EQ(names.size(), 95u);
    // Names are matched to the letter, hyphens included, because a preset can also be chosen by
    // its name and a changed spelling would no longer be found.
    for (char const* name : {"44 Light Blue-Green", "44A Light-Blue-Green", "74 Dark Green Monochromat", "81EF Yellowish"})
        EXPECT_EQ(names.count(name), 1u) << name;
    // The menu is one longer than the table: item 0 is "Custom" and item i stands for gel i - 1,
    // so item 95 is the last gel, at index 94.
    StringList const& menu = photographicMenu();
    ASSERT_EQ(menu.size(), 96u);
    EXPECT_EQ(menu[0], String("Custom"));
    EXPECT_EQ(menu[1], String("1A Pale Pink"));
    EXPECT_EQ(menu[95], String("CC50M"));
}

// ---- declarations ----

TEST(Flashing, DeclaresTwoToneGroupsAndTheirMattes) {
    boost::intrusive_ptr<Operator> const op(Operator::create("flashing"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.outputs.size(), 3u);
    EXPECT_EQ(ctx.outputs[1].id.str(), "shadows");
    EXPECT_EQ(ctx.outputs[2].id.str(), "highlights");
    // Starts at 1 to look at the two mattes only, which declare the alpha channel and nothing
    // else.
    for (int i = 1; i < 3; ++i) EXPECT_EQ(ctx.outputs[std::size_t(i)].definition.channelMask, std::uint32_t(Image::kChannelMask_A));
    struct Want {
        char const* id;
        double value;
    };
    // With the shadow brightness at 50 and the highlight brightness at 0, only the shadow lift
    // acts at the defaults.
    Want const numbers[] = {{"shadows.brightness", 50},  {"shadows.position", 0},     {"shadows.range", 80},
                            {"highlights.brightness", 0}, {"highlights.position", 100}, {"highlights.range", 80}};
    for (Want const& w : numbers) {
        // Stops before the next line reads through a null pointer when the parameter is missing.
        ASSERT_TRUE(ctx.parameter(ID(w.id))) << w.id;
        ParamDef const& d = ctx.parameter(ID(w.id))->definition;
        EXPECT_EQ(d.defaultValue.toDouble(), w.value) << w.id;
        EXPECT_EQ(d.sliderMin.toDouble(), 0.0) << w.id;
        EXPECT_EQ(d.sliderMax.toDouble(), 100.0) << w.id;
    }
    EXPECT_EQ(ctx.parameter(ID("shadows.color"))->definition.defaultValue.toPixel(), (Pixel{1, 1, 1, 1}));
    // Alpha plays no part in the highlight formula. Black means a full pull, since 1 - 0 = 1, but
    // it shows only once the highlight brightness is raised above 0.
    EXPECT_EQ(ctx.parameter(ID("highlights.color"))->definition.defaultValue.toPixel(), (Pixel{0, 0, 0, 0}));
    // The preset test further down calls changed() directly and would pass without the report
    // flag, so the flag is checked here.
    for (char const* id : {"shadows.preset", "highlights.preset"}) {
        ParamDef const& d = ctx.parameter(ID(id))->definition;
        EXPECT_EQ(d.items, photographicMenu()) << id;
        EXPECT_NE(d.flags & ParamDef::kFlag_ReportChanges, 0u) << id;
    }
    // Two groups of five: brightness, position, range, color and preset.
    EXPECT_EQ(ctx.parameters.size(), 10u);
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("flashing")), 0x4000003u);
}

// ---- pixels ----

struct Settings {
    // Gains, positions and ranges are in slider units. The values repeat the declared defaults, so
    // an empty Settings describes the untouched effect, and they have to change together with the
    // declarations.
    double shadowGain = 50, shadowPosition = 0, shadowRange = 80;
    Pixel shadowColor{1, 1, 1, 1};
    double highlightGain = 0, highlightPosition = 100, highlightRange = 80;
    Pixel highlightColor{0, 0, 0, 0};
};

// Both weights come from the luminance of the input pixel, not from the result of the other band,
// so the order of lift and pull does not matter. Both terms are multiples of the input, which is
// why black stays black.
Pixel expected(Pixel const& p, Settings const& s) {
    double const l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    // The slider's position is divided by 100 and its range by 50: a range of 80 becomes a width
    // of 1.6 on the luminance scale, and 100 becomes 2.
    double const sv = filmstyletest::bandWeight(s.shadowPosition / 100, s.shadowRange / 50, l);
    double const hv = filmstyletest::bandWeight(s.highlightPosition / 100, s.highlightRange / 50, l);
    double const sg = s.shadowGain / 100, hg = s.highlightGain / 100;
    double const in[3] = {p.r, p.g, p.b};
    double const sc[3] = {s.shadowColor.r * sg, s.shadowColor.g * sg, s.shadowColor.b * sg};
    // The highlight colour says what is kept, so its complement is removed. Red 0.2 at gain 70
    // gives (1 - 0.2) x 0.7 = 0.56 of the red taken away at weight 1, and white takes away
    // nothing.
    double const hc[3] = {(1 - s.highlightColor.r) * hg, (1 - s.highlightColor.g) * hg, (1 - s.highlightColor.b) * hg};
    double o[3];
    // Nothing is clamped, so over-range input stays over-range. With both weights 1, an input of
    // 0.8, a shadow factor of 0.72 and a highlight factor of 0.56 give 0.8 + 0.576 - 0.448 =
    // 0.928.
    for (int i = 0; i < 3; ++i) o[i] = in[i] + in[i] * sc[i] * sv - in[i] * hc[i] * hv;
    return Pixel{float(o[0]), float(o[1]), float(o[2]), p.a};
}

// Sets eight parameters, defaults included, and leaves the two preset menus alone. It returns the
// harness, so a call to eval can follow directly.
Harness& set(Harness& h, Settings const& s) {
    return h.param("shadows.brightness", Value(s.shadowGain))
        .param("shadows.position", Value(s.shadowPosition))
        .param("shadows.range", Value(s.shadowRange))
        .param("shadows.color", Value(s.shadowColor))
        .param("highlights.brightness", Value(s.highlightGain))
        .param("highlights.position", Value(s.highlightPosition))
        .param("highlights.range", Value(s.highlightRange))
        .param("highlights.color", Value(s.highlightColor));
}

struct FormulaCase {
    char const* name;
    Settings settings;
    Image::AlphaType alpha;
    float scale;  // the picture's colours times this (above 1: over-range input)
};

FormulaCase const kFormulaCases[] = {
    {"defaults", {}, Image::ALPHA_PREMULT, 1.0f},
    {"tintedBothBands", {80, 20, 60, Pixel{0.9f, 0.6f, 0.3f, 1}, 70, 75, 40, Pixel{0.2f, 0.5f, 0.95f, 1}}, Image::ALPHA_STRAIGHT, 1.0f},
    {"narrowBands", {100, 40, 5, Pixel{1, 0.2f, 0.2f, 1}, 100, 60, 3, Pixel{0, 0, 0, 1}}, Image::ALPHA_PREMULT, 1.0f},
    {"overRange", {60, 10, 90, Pixel{0.5f, 1, 0.7f, 1}, 45, 90, 100, Pixel{0.1f, 0.1f, 0.4f, 1}}, Image::ALPHA_STRAIGHT, 1.8f},
};

// The variable exists for its initialiser, which hands the table and the check to the test support
// at start-up; its value is not read here.
int const formula = test::cases("FlashingPixels", "MatchTheDefinition", kFormulaCases, [](FormulaCase const& c) {
    auto const cpu = test::cpuEngine();
    Box const dod(4, -2, 44, 26);
    ImagePtr const input = test::picture(kFrame, 5, dod);
    input->alphaType = c.alpha;
    // Six pixels get alpha 0 but keep a colour. Premultiplied colour cannot be divided by such an
    // alpha, so these pixels exercise that special case.
    for (int x = 6; x < 12; ++x) *reinterpret_cast<Pixel*>(input->pixel(x, 9)) = Pixel{0.25f, 0.5f, 0.75f, 0};
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            // Only the three colour floats are scaled; alpha stays as it was. The loop covers the
            // whole box of the picture, including the two rows outside the frame.
            auto* px = reinterpret_cast<float*>(input->pixel(x, y));
            for (int i = 0; i < 3; ++i) px[i] *= c.scale;
        }
    Harness h("flashing");
    h.input("input", input);
    test::Result const r = set(h, c.settings).eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    // The picture's box clipped to the frame: rows -2 and -1 are gone, while the left edge stays
    // at 4 instead of growing to 0.
    EXPECT_EQ(r.image->dod, Box(4, 0, 44, 26));
    filmstyletest::Comparison const cmp =
        filmstyletest::compareStraight(*input, *r.image, Box(4, 0, 44, 26), [&c](Pixel const& s) { return expected(s, c.settings); });
    // Colours may differ by float rounding against the double formula, but alpha has to come
    // through unchanged.
    EXPECT_LT(cmp.worst, 1e-5);
    EXPECT_EQ(cmp.alphaChanged, 0);
});

// One straight pixel through the effect.
Pixel flash(Pixel p, Settings const& s) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture({1, 1}, 1);
    *reinterpret_cast<Pixel*>(input->pixel(0, 0)) = p;
    // Marks the colour as not multiplied by alpha. Without it, the half-transparent pixel of the
    // black pull below would be read as a different colour.
    input->alphaType = Image::ALPHA_STRAIGHT;
    Harness h("flashing");
    h.input("input", input);
    test::Result const r = set(h, s).eval(Request::whole({1, 1}), *cpu);
    // A failed evaluation gives NaN, which fails the callers' comparisons, instead of reading
    // through a null image.
    return r.image ? at(*r.image, 0, 0) : Pixel{NAN, NAN, NAN, NAN};
}

// The defaults lift a near-black pixel by almost half and leave black black; a black pull at full
// strength zeroes a pixel at full weight, a white one changes nothing; a band of no width weighs 1
// at its position only.
TEST(Flashing, DocumentedCases) {
    Pixel const nearBlack = flash(Pixel{0.01f, 0.01f, 0.01f, 1}, {});
    // The ratio is 1 + 0.5 x weight. Luminance 0.01 lies close to the band's centre at 0, so the
    // weight is nearly 1 and 0.01 becomes about 0.015.
    EXPECT_NEAR(nearBlack.r / 0.01, 1.5, 2e-3);
    EXPECT_GT(nearBlack.r / 0.01, 1.49);
    EXPECT_EQ(flash(Pixel{0, 0, 0, 1}, {}), (Pixel{0, 0, 0, 1}));
    Pixel const white = flash(Pixel{1, 1, 1, 1}, {});
    // The arguments are the defaults after scaling, 0 / 100 and 80 / 50, and the luminance of
    // white. The bound below it, 1.006, allows a weight of at most 0.012.
    EXPECT_NEAR(white.r, 1.0 + 0.5 * filmstyletest::bandWeight(0.0, 1.6, 1.0), 1e-6) << "the lift has almost faded out at white";
    EXPECT_LT(white.r, 1.006f);

    Settings pull;
    // Turns the lift off, so that what follows shows the highlight pull alone.
    pull.shadowGain = 0;
    pull.highlightGain = 100;
    pull.highlightColor = Pixel{0, 0, 0, 1};
    // 1 - 1 x (1 - 0) x 1 x 1 = 0 for the three colours, while alpha 0.5 shows that the pull does
    // not reach the alpha.
    EXPECT_EQ(flash(Pixel{1, 1, 1, 0.5f}, pull), (Pixel{0, 0, 0, 0.5f})) << "weight 1 at luminance 1";
    pull.highlightColor = Pixel{1, 1, 1, 1};
    Pixel const p{0.7f, 0.9f, 0.95f, 1};
    // With white the removed share is 1 - 1 = 0 whatever the weight, so the pixel has to come back
    // exactly.
    EXPECT_EQ(flash(p, pull), p);

    Settings narrow;
    narrow.shadowGain = 100;
    narrow.shadowPosition = 50;
    // A width of 0 leaves no slope to divide by, so the weight needs a case of its own; the finite
    // check below would catch a NaN. At the position 0.5 becomes 0.5 + 0.5 x 1 = 1, while 0.4 and
    // 0.6 lie outside the band.
    narrow.shadowRange = 0;
    Pixel const grey = flash(Pixel{0.5f, 0.5f, 0.5f, 1}, narrow);
    EXPECT_FLOAT_EQ(grey.r, 1.0f) << "weight 1 at the position";
    EXPECT_TRUE(std::isfinite(grey.g));
    EXPECT_EQ(flash(Pixel{0.4f, 0.4f, 0.4f, 1}, narrow), (Pixel{0.4f, 0.4f, 0.4f, 1}));
    EXPECT_EQ(flash(Pixel{0.6f, 0.6f, 0.6f, 1}, narrow), (Pixel{0.6f, 0.6f, 0.6f, 1}));
}

// Both gains 0 hand on the evaluated input object itself (not straightened); no input gives no
// output, for the picture and the mattes.
TEST(Flashing, NoGainAndNoInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 2);
    Harness h("flashing");
    h.input("input", input).param("shadows.brightness", Value(0.0)).param("highlights.brightness", Value(0.0));
    test::Result const same = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(same.ok);
    // Compares addresses, not pixels: a copy with equal contents would fail.
    EXPECT_EQ(same.image.get(), input.get());
    Harness none("flashing");
    for (char const* output : {"output", "shadows", "highlights"}) EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu, output).ok) << output;
}

// "shadows" and "highlights" are "extract" at the band's position x 100 and width x 50, whatever
// the gains.
TEST(Flashing, BandMattesAreTheExtractWindow) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 9, Box(2, 1, 40, 30));
    // Both gains are 0 here, the setting at which the picture is handed on untouched. The mattes
    // still have to be computed.
    Settings s;
    s.shadowGain = 0;
    s.shadowPosition = 30;
    s.shadowRange = 45;
    s.highlightPosition = 85;
    s.highlightRange = 20;
    for (auto [output, position, range] : {std::tuple{"shadows", 30.0, 45.0}, std::tuple{"highlights", 85.0, 20.0}}) {
        Harness h("flashing");
        h.input("input", input);
        test::Result const got = set(h, s).eval(Request::whole(kFrame), *cpu, output);
        Harness extract("extract");
        extract.input("input", input).param("position", Value(float(position))).param("range", Value(float(range)));
        test::Result const want = extract.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(got.image && want.image) << output;
        EXPECT_EQ(got.image->channelMask, std::uint32_t(Image::kChannelMask_A)) << output;
        EXPECT_EQ(got.image->dod, want.image->dod) << output;
        // No tolerance: a matte has to give the very values "extract" gives for the same position
        // and range.
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, want.image->dod), 0.0) << output;
    }
}

// A preset sets its group's colour from the table; "Custom", items past it and other parameters
// leave the colour.
TEST(Flashing, APresetSetsItsGroupsColour) {
    boost::intrusive_ptr<Operator> const op(Operator::create("flashing"));
    ASSERT_TRUE(op && op->uiDef());
    // The filters in the table have alpha 1, so alpha 0.5 cannot come from a preset, and finding
    // it again proves the colour was left alone.
    Pixel const mine{0.3f, 0.2f, 0.1f, 0.5f};
    // Starts from a fresh context for each call, puts the preset and a known colour in it, reports
    // one parameter as changed and returns the colour afterwards. The reported parameter is
    // separate from the preset, so a change elsewhere can be tried too.
    auto chosen = [&](char const* group, char const* changed, Value const& preset) {
        test::RecordingUiContext ctx;
        std::string const g(group);
        ctx.values[ID((g + ".preset").c_str())] = preset;
        ctx.values[ID((g + ".color").c_str())] = Value(mine);
        op->uiDef()->changed(ID(changed), ctx);
        return ctx.values[ID((g + ".color").c_str())].toPixel();
    };
    for (char const* group : {"shadows", "highlights"}) {
        std::string const preset = std::string(group) + ".preset";
        for (std::int32_t i = 1; i <= 95; ++i)
            ASSERT_EQ(chosen(group, preset.c_str(), Value(i)), kPhotographic.gels[std::size_t(i - 1)].color) << group << i;
        // Compared with written-out numbers as well, so that the check does not rest on the table
        // alone.
        EXPECT_EQ(chosen(group, preset.c_str(), Value(std::int32_t(95))), (Pixel{0.8894f, 0.5877f, 0.8980f, 1.0f}));
        EXPECT_EQ(chosen(group, preset.c_str(), Value(String("1A Pale Pink"))), (Pixel{0.9536f, 0.9295f, 0.9351f, 1.0f}));
        // "Custom", one past the end, a negative item and an unknown name. Item 96 would mean gel
        // index 95, while the last one is 94.
        for (Value const& v : {Value(std::int32_t(0)), Value(std::int32_t(96)), Value(std::int32_t(-1)), Value(String("No Such"))})
            EXPECT_EQ(chosen(group, preset.c_str(), v), mine) << group;
        // The preset holds the valid item 3 here, yet the colour stays, because the parameter
        // reported as changed is the range.
        EXPECT_EQ(chosen(group, (std::string(group) + ".range").c_str(), Value(std::int32_t(3))), mine);
    }
}

int const conformance = test::addConformance(
    {"flashing",
     {{"defaults", {}},
      {"bothBands",
       {{"shadows.brightness", Value(90.0)},
        {"shadows.color", Value(Pixel{1.0f, 0.5f, 0.2f, 1.0f})},
        {"shadows.position", Value(25.0)},
        {"highlights.brightness", Value(70.0)},
        {"highlights.color", Value(Pixel{0.3f, 0.6f, 1.0f, 1.0f})},
        {"highlights.range", Value(35.0)}}},
      {"zeroRange", {{"shadows.range", Value(0.0)}, {"shadows.position", Value(40.0)}, {"highlights.brightness", Value(50.0)}}}}});

// The last member names the output under test, so the shadow matte needs an entry separate from
// the picture's.
int const conformanceMatte = test::addConformance(
    {"flashing", {{"shadowsMatte", {{"shadows.position", Value(35.0)}}}}, {{"input"}}, 1e-5, 1e-5, {80, 56}, true, true, true,
     nullptr, "shadows"});

}  // namespace
}  // namespace fxx::flashing_test
