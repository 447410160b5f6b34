// "linearColorKey" on the CPU engine: its declarations (ports, parameters, limits as the host sees
// them, UI rules), the key of each matching mode against a double-precision reference, the region,
// the post-processing passes against their definitions and against the children run by hand, the
// views, errors and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "effects/keyer/ColorMatching.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "framework/Operator.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::linearColorKey_test {
namespace {

using keyer_testing::at;
using keyer_testing::straightPixels;
using test::ImagePtr;
using test::Request;

// 3072 pixels, the frame most tests here render. The region tests turn corner fractions into
// pixels of the frame in use, so expectations written for one size don't carry over to another.
Size const kFrame{64, 48};

using Values = std::vector<std::pair<char const*, Value>>;

// Builds a fresh harness on every call, so a parameter not listed in the values keeps its declared
// default and nothing carries over from an earlier render. It checks the result with EXPECT, since
// ASSERT cannot be used in a function that returns a value. The test goes on after a failure here,
// which is why some callers assert the image again before reading pixels.
test::Result render(ImagePtr const& input, Values const& values, Engine& engine, char const* port = "output",
                    Request request = Request()) {
    test::Harness h("linearColorKey");
    for (auto const& [id, v] : values) h.param(id, v);
    h.input("input", input);
    // An empty region of interest stands for "no request given" and becomes the whole input. A
    // caller therefore cannot ask for an empty region through this helper; a tile that merely lies
    // beside the input is not empty and passes through unchanged.
    if (request.roi.isEmpty()) request = Request::whole(input->size);
    test::Result r = h.eval(request, engine, port);
    EXPECT_TRUE(r.ok && r.image);
    return r;
}

// Passes the pixels in one run with only the row width, so the count has to be width times height:
// 64 x 48 gives 3072 pixels in rows of 64.
ImagePtr uniform(Pixel p, Size frame = kFrame) {
    return straightPixels(std::vector<Pixel>(std::size_t(frame.width * frame.height), p), frame.width);
}

// ---- declarations ----

TEST(LinearColorKey, DeclaresFivePortsAndItsParametersInOrder) {
    boost::intrusive_ptr<Operator> op(Operator::create("linearColorKey"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    // init writes its declarations into the recording context, and the checks below read them from
    // there. No picture or engine is involved.
    ASSERT_TRUE(op->init(ctx));
    // ASSERT rather than EXPECT, because the next line indexes the first input.
    ASSERT_EQ(ctx.inputs.size(), 1u);
    EXPECT_EQ(ctx.inputs[0].id, ID("input"));
    std::vector<std::string> outputs;
    for (auto const& o : ctx.outputs) outputs.push_back(o.id.c_str());
    EXPECT_EQ(outputs, (std::vector<std::string>{"output", "matte", "invmatte", "maskTrans"}));
    EXPECT_EQ(ctx.outputs[1].definition.label, "Matte");
    EXPECT_EQ(ctx.outputs[3].definition.label, "Mask Transparent Pixels");
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.c_str());
    // The order is part of the contract of this test: the checks below address parameters by
    // position. Counting from 0, "choke" is 18, "region" 19, "topLeft" 20 and "outsideregion" 22,
    // so a parameter inserted before them shifts those indexes too.
    EXPECT_EQ(ids, (std::vector<std::string>{"colorMatching", "output", "gelColor", "keyColor", "similarity", "redWeight",
                                             "greenWeight", "blueWeight", "hueWeight", "satWeight", "lightWeight",
                                             "lchhueWeight", "lchchromaWeight", "lchlightWeight", "softness", "postBlur",
                                             "gamma", "alphaOffset", "choke", "region", "topLeft", "botRight",
                                             "outsideregion"}));
    // The first and the last region parameter carry the group and "choke", just before them,
    // carries none, which pins where the group begins.
    EXPECT_EQ(ctx.parameters[19].groups, std::vector<ID>{ID("regionGroup")});
    EXPECT_EQ(ctx.parameters[22].groups, std::vector<ID>{ID("regionGroup")});
    EXPECT_TRUE(ctx.parameters[18].groups.empty());
    // The two menus at 0 and 1 have the same flags, while "region" lacks the 0x4 bit. The exact
    // values are compared, so adding any flag to one of them fails here.
    EXPECT_EQ(ctx.parameters[0].definition.flags, 0x5u);
    EXPECT_EQ(ctx.parameters[1].definition.flags, 0x5u);
    EXPECT_EQ(ctx.parameters[19].definition.flags, 0x1u);
    EXPECT_EQ(ctx.parameters[0].definition.label, "Color Matching");
    EXPECT_EQ(ctx.parameters[20].definition.label, "Top-Left");
}

// What the host is told: "choke" slides -30 to 30 and takes -100 to 100; "gamma" slides 0 to 5 and
// takes 0 to 100; a parameter without limits takes its slider range.
TEST(LinearColorKey, TheHostTakesTheHardLimits) {
    headless::Host host;
    auto instance = host.createInstance("SLX_linearColorKey");
    ASSERT_TRUE(instance->valid());
    ASSERT_TRUE(instance->addParameters());
    // Two ranges per parameter: what the host accepts as a value and what its slider spans. "Alpha
    // Offset" has the same numbers in both, being the case without separate limits.
    struct Slider {
        char const* name;
        double paramMin, paramMax, sliderMin, sliderMax;
    } const sliders[] = {
        {"Choke", -100, 100, -30, 30}, {"Gamma", 0, 100, 0, 5}, {"Alpha Offset", -100, 100, -100, 100}};
    for (Slider const& s : sliders) {
        headless::HostParameter const* found = nullptr;
        // Finds the parameter by its label, since the test doesn't fix which id the host gave it.
        // It scans ids 100 to 199 and stops at the first match, so a parameter with an id outside
        // that span would be reported as not found.
        for (std::uint32_t id = 100; id < 200 && !found; ++id) {
            headless::HostParameter const* p = instance->parameters().find(id);
            if (p && p->name == s.name) found = p;
        }
        ASSERT_NE(found, nullptr) << s.name;
        EXPECT_EQ(found->parameterMin, s.paramMin) << s.name;
        EXPECT_EQ(found->parameterMax, s.paramMax) << s.name;
        EXPECT_EQ(found->sliderMin, s.sliderMin) << s.name;
        EXPECT_EQ(found->sliderMax, s.sliderMax) << s.name;
    }
}

TEST(LinearColorKey, TheMatchingModeEnablesItsWeights) {
    boost::intrusive_ptr<Operator> op(Operator::create("linearColorKey"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    // Three blocks of three, one block per mode that has weights, in the order the UI rule asks
    // for updates. The LCH block runs light, chroma, hue, the reverse of the declaration order.
    // The index arithmetic below depends on these blocks.
    std::vector<std::string> const weights = {"redWeight", "greenWeight", "blueWeight", "hueWeight", "satWeight",
                                              "lightWeight", "lchlightWeight", "lchchromaWeight", "lchhueWeight"};
    for (std::int32_t mode = 0; mode < 5; ++mode) {
        // A new context for each mode keeps the transcript to this mode's calls; a shared one
        // would pile up the updates of earlier modes and break the exact comparison.
        test::RecordingUiContext ctx;
        ctx.values[ID("colorMatching")] = Value(mode);
        ui.changed(ID("colorMatching"), ctx);
        std::vector<std::string> updated;
        // Keeps only the transcript lines that ask for an update and cuts off the 7 characters of
        // "update ", leaving the parameter id.
        for (std::string const& line : ctx.transcript)
            if (line.rfind("update ", 0) == 0) updated.push_back(line.substr(7));
        EXPECT_EQ(updated, weights) << mode;  // exactly the nine, in this order
        for (std::size_t i = 0; i < weights.size(); ++i) {
            ui.update(ID(weights[i].c_str()), ctx);
            // Mode 0 enables entries 0 to 2, mode 1 entries 3 to 5 and mode 4 entries 6 to 8. For
            // modes 2 and 3 no clause holds, so all nine must be disabled. For example, mode 1
            // with i = 4 expects "satWeight" enabled.
            bool const want = (mode == 0 && i < 3) || (mode == 1 && i >= 3 && i < 6) || (mode == 4 && i >= 6);
            EXPECT_EQ(ctx.enabled[ID(weights[i].c_str())], want) << mode << " " << weights[i];
        }
    }
    // Runs over all seven output values. A change must ask for the update of "gelColor" and
    // nothing else, and the colour is enabled just for 4 and 5, the two views that are filled with
    // it.
    for (std::int32_t output = 0; output < 7; ++output) {
        test::RecordingUiContext ctx;
        ctx.values[ID("output")] = Value(output);
        ui.changed(ID("output"), ctx);
        std::vector<std::string> updated;
        for (std::string const& line : ctx.transcript)
            if (line.rfind("update ", 0) == 0) updated.push_back(line.substr(7));
        EXPECT_EQ(updated, std::vector<std::string>{"gelColor"});
        ui.update(ID("gelColor"), ctx);
        EXPECT_EQ(ctx.enabled[ID("gelColor")], output == 4 || output == 5) << output;
    }
}

// ---- the key ----

// The key value in double precision from the definitions, with the textbook HLS conversion and CIE
// L*a*b* (D65); `edge` tells a distance within rounding of a threshold, where float and double may
// fall on different sides.
struct Ref {
    // The factor on the input's alpha: 0 removes the pixel, 1 leaves its alpha as it was, and
    // values between form the soft edge.
    double k;
    bool edge;
};

struct KeyCase {
    char const* name;
    int mode;  // RGB, HSL, Chroma, Hue, LCH
    // In percent, as the parameters take them; referenceKey() divides by 100.
    double similarity, softness;
    Pixel key;
    // In the order of kWeightIds for the mode, so light, chroma, hue for LCH. Three zeros select
    // the unweighted formula where the mode has two.
    double w[3];  // the mode's weights, percent
};

// Maps a distance to the key factor: 0 below t0, 1 from t on, and (d - t0) / s between. With T =
// 0.24375 and S = 0.1, t0 is 0.14375 and a distance of 0.19375 gives 0.5. At softness 0 the
// callers pass t0 equal to t (except the weighted RGB one), the middle branch is never reached and
// nothing is divided by zero.
Ref ramp(double d, double t0, double t, double s) {
    double const eps = 1e-5;
    // Both thresholds count, because the result can jump there: with s = 0 it goes from 0 to 1 at
    // once, and a last-digit difference between float and double would flip the pixel.
    bool const edge = std::fabs(d - t0) < eps || std::fabs(d - t) < eps;
    if (d < t0) return {0, edge};
    if (d < t) return {std::clamp((d - t0) / s, 0.0, 1.0), edge};
    return {1, edge};
}

Ref referenceKey(KeyCase const& c, Pixel const& p) {
    // Similarity is scaled before use, by 1.5 for LCH and by 0.8125 for the other modes: 30 %
    // becomes T = 0.24375 in RGB, 20 % becomes T = 0.3 in LCH. Softness is not scaled, so the two
    // percentages can't be compared directly.
    double const T = c.similarity / 100 * (c.mode == 4 ? 1.5 : 0.8125), S = c.softness / 100;
    double const w0 = c.w[0] / 100, w1 = c.w[1] / 100, w2 = c.w[2] / 100;
    // One weight above zero is enough to switch RGB to a different formula, not just to a weighted
    // sum of the same one.
    bool const weighted = w0 > 0 || w1 > 0 || w2 > 0;
    if (c.mode == 0) {
        double const dr = std::fabs(p.r - double(c.key.r)), dg = std::fabs(p.g - double(c.key.g)),
                     db = std::fabs(p.b - double(c.key.b));
        if (weighted) {
            // A weight lowers its channel's share, and above about 25.6 % (1/32 divided by
            // 0.1220703125) the share turns negative. With weights 10, 60 and 30 a unit of red
            // difference adds about 0.206 after scaling, while green subtracts about 0.455 and
            // blue about 0.058. That is why the sum has to be cut at 0 before the ramp.
            double r = (dr + dg + db) / 32 - (w0 * dr + w1 * dg + w2 * db) * 0.1220703125;
            r = r > 0 ? r * 10.8365808683 : 0;
            // The start of the ramp is stretched by 1.22 but its end and slope are not, so the
            // ramp need not reach 1 by itself. With similarity 40 and softness 20, T is 0.325 and
            // t0 is 0.1525; just below T the factor is 0.8625 and then it jumps to 1.
            return ramp(std::min(r, 1.0), 1.22 * (T - S), T, S);
        }
        return ramp(std::min((dr + dg + db) / 3, 1.0), T - S, T, S);
    }
    if (c.mode == 4) {
        keyer_testing::LabPolar const v = keyer_testing::cieLch(p.r, p.g, p.b), k = keyer_testing::cieLch(c.key.r, c.key.g, c.key.b);
        // Takes the shorter way round the hue circle. Hues of 350 and 10 degrees differ by 340;
        // adding 180 and wrapping gives 160, and taking 180 off leaves 20 degrees, or 0.056 of a
        // turn. The largest possible value is 0.5.
        double dh = std::fmod(v.h - k.h + M_PI, 2 * M_PI);
        // fmod keeps the sign of its first argument, so a negative remainder is lifted by one turn
        // before the half turn is taken off again.
        if (dh < 0) dh += 2 * M_PI;
        dh = std::fabs(dh - M_PI) / (2 * M_PI);
        double const dl = std::fabs(v.l - k.l) / 100, dc = std::fabs(v.c - k.c) / 120, m = 0.85;
        double d = (dl + dc + dh) * m;
        // Here a weight removes that percentage of its own term and can't push the term below zero
        // up to 100: weights 50, 10 and 80 leave half the lightness, nine tenths of the chroma and
        // a fifth of the hue difference.
        if (weighted) d -= (dl * w0 + dc * w1 + dh * w2) * m;
        Ref r = ramp(d, T - S, T, S);
        r.edge = r.edge || v.c < 2;  // near grey the hue rests on the rounding of a* and b*
        return r;
    }
    // One row per mode: factors for hue, saturation and light, then an overall scale. Row 0 is an
    // empty placeholder so that the mode can be the index, and LCH needs no row; both return
    // before this point. The 0.05 in the last two rows makes light count for little in the Chroma
    // and Hue modes.
    static double const factors[4][4] = {{}, {1.0 / 90, 1, 1, 2.5}, {1.5 / 180, 1.5, 0.05, 2.5}, {2.0 / 180, 2.0 / 180, 0.05, 1.75}};
    double const* f = factors[c.mode];
    keyer_testing::HslTerms const t = keyer_testing::hslTerms(p, c.key);
    double const hd = t.hue, sd = t.saturation, light = t.light;
    double d = f[3] * (f[0] * hd + f[1] * sd + f[2] * light) * 0.33333;
    // Only HSL takes weights here. Chroma and Hue ignore them, whatever the case holds.
    if (c.mode == 1 && weighted) d -= f[3] * (f[0] * hd * w0 + f[1] * sd * w1 + f[2] * light * w2) * 0.33333;
    // HSL doubles both thresholds and the ramp's width together. Similarity 25 and softness 8 give
    // T = 0.203125 and S = 0.08, so the ramp runs from 0.24625 to 0.40625.
    if (c.mode == 1) return ramp(d, 2 * T - 2 * S, 2 * T, 2 * S);
    return ramp(d, T - S, T, S);
}

// Indexed by mode, then in the order of KeyCase::w. Modes 2 and 3 have no weights of their own;
// their rows hold valid ids so that keyValues() can index every mode without a special case.
char const* const kWeightIds[5][3] = {{"redWeight", "greenWeight", "blueWeight"},
                                      {"hueWeight", "satWeight", "lightWeight"},
                                      {"lchlightWeight", "lchchromaWeight", "lchhueWeight"},
                                      {"lchlightWeight", "lchchromaWeight", "lchhueWeight"},
                                      {"lchlightWeight", "lchchromaWeight", "lchhueWeight"}};

// Turns a case into parameters, leaving the percentages unscaled. The reference reads the same
// case in double, so both sides start from one description. The mode must be 0 to 4, as it indexes
// kWeightIds.
Values keyValues(KeyCase const& c) {
    Values v{{"colorMatching", Value(std::int32_t(c.mode))},
             {"similarity", Value(float(c.similarity))},
             {"softness", Value(float(c.softness))},
             {"keyColor", Value(c.key)}};
    for (int i = 0; i < 3; ++i) v.emplace_back(kWeightIds[c.mode][i], Value(float(c.w[i])));
    return v;
}

// Shared by the reference test, the bit-exact test and the key colour test, so a new row has to
// suit all three. The weighted rows use three different weights, so that two weights swapped by
// mistake change the result. For the key colour test the scaled similarity must not be below the
// softness; "hue" is the closest, with 0.1625 against 0.15.
KeyCase const kKeyCases[] = {
    {"rgb", 0, 30, 10, {0.2f, 0.7f, 0.3f, 1}, {0, 0, 0}},
    {"rgbWeighted", 0, 40, 20, {0.6f, 0.3f, 0.5f, 1}, {10, 60, 30}},
    {"hsl", 1, 25, 8, {0.2f, 0.7f, 0.3f, 1}, {0, 0, 0}},
    {"hslWeighted", 1, 35, 12, {0.8f, 0.4f, 0.1f, 1}, {40, 20, 70}},
    {"chroma", 2, 30, 10, {0.1f, 0.3f, 0.8f, 1}, {0, 0, 0}},
    {"hue", 3, 20, 15, {0.7f, 0.2f, 0.6f, 1}, {0, 0, 0}},
    {"lch", 4, 20, 6, {0.2f, 0.7f, 0.3f, 1}, {0, 0, 0}},
    {"lchWeighted", 4, 15, 5, {0.5f, 0.4f, 0.2f, 1}, {50, 10, 80}},
};

// Each mode's alpha over a picture of every colour: a k with k from the reference (the CPU's
// own formula for unweighted RGB and LCH).
int const keyCases = test::cases("LinearColorKeyCpu", "MatchesTheReference", kKeyCases, [](KeyCase const& c) {
    Size const frame{80, 56};
    ImagePtr const input = keyer_testing::straightPattern(frame, 11);
    auto const cpu = test::cpuEngine();
    test::Result const r = render(input, keyValues(c), *cpu);
    ASSERT_TRUE(r.image);
    int compared = 0, keyed = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const p = at(*input, x, y), o = at(*r.image, x, y);
            // Keying touches alpha alone: the colour must come through exactly, even where the
            // pixel is removed.
            EXPECT_EQ(o.r, p.r);
            EXPECT_EQ(o.b, p.b);
            Ref const k = referenceKey(c, p);
            // Skipped before counting, so the count below tells how much of the picture was really
            // compared.
            if (k.edge) continue;
            ++compared;
            keyed += k.k < 1;
            ASSERT_NEAR(o.a, p.a * k.k, 1e-4) << x << "," << y;
        }
    // Keeps the skipping from hollowing out the test: more than 4032 of the 4480 pixels must have
    // been compared.
    EXPECT_GT(compared, frame.width * frame.height * 9 / 10);
    EXPECT_GT(keyed, 0);  // the case keys something
});

// Eight pixels at a time: each mode's alpha is the one-pixel rule's (ColorMatching.h) to the bit,
// at row ends, for colours beyond 0..1 and not finite (their eight go through the one-pixel rule),
// and for a premultiplied input straightened as it is read (the engine's straightening).
int const laneCases = test::cases("LinearColorKeyLanes", "EqualTheOnePixelRule", kKeyCases, [](KeyCase const& c) {
    Size const frame{37, 23};  // rows end past their last eight pixels
    ImagePtr const input = keyer_testing::straightPattern(frame, 17);
    // Row 3 gets its odd values by float index, four floats to a pixel: red of x = 5, green of x =
    // 20, blue of x = 30 and red of x = 31. They fall in three different groups of eight, the last
    // one holding two. They are written before the premultiplied copy is made, so that both
    // pictures derive from them.
    float* odd = input->row<float>(3);
    odd[4 * 5] = std::numeric_limits<float>::quiet_NaN();
    odd[4 * 20 + 1] = std::numeric_limits<float>::infinity();
    odd[4 * 30 + 2] = 7.5f;
    odd[4 * 31] = -2.0f;
    auto const cpu = test::cpuEngine();
    ImagePtr const premultiplied = cpu->premultiply(input);
    // The expected values come from the one-pixel rule set up with the same numbers in float that
    // the effect receives as parameters. The cast needs the Matching values to follow the order of
    // the "colorMatching" menu.
    keyer::KeySetup const k = keyer::KeySetup::make(keyer::Matching(c.mode), float(c.similarity), float(c.softness),
                                                    c.key, float(c.w[0]), float(c.w[1]), float(c.w[2]), false);
    for (ImagePtr const& picture : {input, premultiplied}) {
        bool const straighten = picture == premultiplied;
        test::Result const r = render(picture, keyValues(c), *cpu);
        ASSERT_TRUE(r.image);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                Pixel p = at(*picture, x, y);
                // The effect sees a premultiplied picture only after straightening, so the
                // expected value must start from the straightened pixel too; the colour check
                // below is against that pixel as well.
                if (straighten) p = kit::straightened(p);
                float const want = keyer::keyedAlpha(k, p.a, keyer::keyValue(k, p));
                Pixel const o = at(*r.image, x, y);
                // Compares bits instead of values because a NaN is not equal to itself under ==,
                // and because 0 and -0 would pass as equal.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(o.a), std::bit_cast<std::uint32_t>(want)) << x << "," << y;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(o.g), std::bit_cast<std::uint32_t>(p.g)) << x << "," << y;
            }
    }
});

// The key colour itself is keyed out in every mode (alpha 0), and made opaque with "Keep Color".
TEST(LinearColorKey, TheKeyColourIsKeyedInEveryMode) {
    auto const cpu = test::cpuEngine();
    // An alpha of 0.6 makes both results telling: 0 can't be the input's alpha passed on, and
    // neither can the 1 that "Keep Color" gives. That one is 1 - (1 - a) k, which is 1 - 0.4 x 0
    // for the key colour.
    Pixel const key{0.2f, 0.7f, 0.3f, 0.6f};
    for (KeyCase const& c : kKeyCases) {
        KeyCase k = c;
        k.key = key;
        Values v = keyValues(k);
        EXPECT_EQ(at(*render(uniform(key), v, *cpu).image, 5, 5).a, 0.0f) << c.name;
        // Added to the same values after the first render. The result is read from the "matte"
        // port, where the alpha stands in the red channel.
        v.emplace_back("output", Value(std::int32_t(6)));
        EXPECT_EQ(at(*render(uniform(key), v, *cpu, "matte").image, 5, 5).r, 1.0f) << c.name;
    }
}

// Weights of 100 drive the weighted RGB distance below 0: clamped to 0, every pixel keyed.
TEST(LinearColorKey, FullRgbWeightsKeyEverything) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = keyer_testing::straightPattern(kFrame, 4);
    // Each channel's share becomes 1/32 - 0.1220703125, about -0.091, so no difference in colour
    // can raise the distance above 0. The ramp starts at 1.22 x (0.24375 - 0.1), about 0.175, so a
    // distance of 0 always lands below it.
    test::Result const r = render(input, keyValues({"", 0, 30, 10, {0.9f, 0.1f, 0.4f, 1}, {100, 100, 100}}), *cpu);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) ASSERT_EQ(at(*r.image, x, y).a, 0.0f) << x << "," << y;
}

// ---- the region ----

// Alphas after keying a picture of the key colour (opaque) under a region: 0 where keyed.
std::vector<float> alphas(Values v, Size frame = kFrame) {
    // The picture is the opaque key colour throughout, so alpha shows what happened to a pixel: 0
    // when keyed, 1 when copied. With "Crop" a copied pixel is 0 as well, so only "Use Existing
    // Alpha" can tell the two apart. The result is row by row, indexed y * width + x.
    auto const cpu = test::cpuEngine();
    Pixel const key{0.2f, 0.7f, 0.3f, 1};
    v.emplace_back("keyColor", Value(key));
    test::Result const r = render(uniform(key, frame), v, *cpu);
    std::vector<float> a;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) a.push_back(at(*r.image, x, y).a);
    return a;
}

// Menu positions. The region test below relies on their order: from kInsideOval on it treats the
// region as an oval, so it must not be handed kAll.
std::int32_t const kInsideRect = 0, kOutsideRect = 1, kInsideOval = 2, kOutsideOval = 3, kAll = 4;
std::int32_t const kCrop = 0, kExisting = 1;

TEST(LinearColorKey, TheDefaultRectangleAndAllKeyEveryPixel) {
    std::size_t const n = std::size_t(kFrame.width * kFrame.height);
    EXPECT_EQ(alphas({}), std::vector<float>(n, 0.0f));
    // The corners are crossed horizontally, 0.3 on the left against 0.1 on the right, which would
    // leave a rectangle empty. That every pixel is still keyed shows that "All" ignores them.
    EXPECT_EQ(alphas({{"region", Value(kAll)},
                      {"topLeft", Value(Point2D{0.3f, 0.2f})},
                      {"botRight", Value(Point2D{0.1f, 0.25f})}}),
              std::vector<float>(n, 0.0f));
    // The outside of the whole frame is nothing: every pixel copied, transparent with "Crop".
    EXPECT_EQ(alphas({{"region", Value(kOutsideRect)}}), std::vector<float>(n, 0.0f));
    // The same region as above with the existing alpha kept. The 1s prove that the pixels were
    // copied and not keyed, which the zeros of "Crop" can't show.
    EXPECT_EQ(alphas({{"region", Value(kOutsideRect)}, {"outsideregion", Value(kExisting)}}), std::vector<float>(n, 1.0f));
}

TEST(LinearColorKey, AnEmptyOvalCopiesEveryPixel) {
    std::size_t const n = std::size_t(kFrame.width * kFrame.height);
    // Left lies to the right of right, while top and bottom are in order, so the oval is empty
    // through its width alone.
    Values const corners{{"topLeft", Value(Point2D{0.2f, -0.3f})}, {"botRight", Value(Point2D{0.1f, 0.3f})}};
    auto with = [&](std::int32_t region, std::int32_t outside) {
        Values v = corners;
        v.emplace_back("region", Value(region));
        v.emplace_back("outsideregion", Value(outside));
        return alphas(v);
    };
    EXPECT_EQ(with(kInsideOval, kCrop), std::vector<float>(n, 0.0f));      // copied, transparent
    EXPECT_EQ(with(kInsideOval, kExisting), std::vector<float>(n, 1.0f));  // copied as it is
    EXPECT_EQ(with(kOutsideOval, kExisting), std::vector<float>(n, 0.0f)); // keyed everywhere
}

// Rectangles and ovals against the region's definition, pixel by pixel.
TEST(LinearColorKey, RegionsFollowTheirDefinition) {
    Size const frame{70, 50};
    Point2D const tl{-0.31f, -0.22f}, br{0.27f, 0.36f};
    // Corners are fractions of the frame measured from its centre, and the pixel edge is
    // truncated: (-0.31 + 0.5) x 70 = 13.3 gives 13. The others come to top 14, right 53 and
    // bottom 43, with right and bottom exclusive.
    int const left = int((tl.x + 0.5) * frame.width), top = int((tl.y + 0.5) * frame.height);
    int const right = int((br.x + 0.5) * frame.width), bottom = int((br.y + 0.5) * frame.height);
    for (std::int32_t region : {kInsideRect, kOutsideRect, kInsideOval, kOutsideOval}) {
        for (std::int32_t outside : {kCrop, kExisting}) {
            std::vector<float> const a = alphas({{"region", Value(region)},
                                                 {"outsideregion", Value(outside)},
                                                 {"topLeft", Value(tl)},
                                                 {"botRight", Value(br)}},
                                                frame);
            bool const oval = region >= kInsideOval, insideRegion = region == kInsideRect || region == kInsideOval;
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    bool in = y >= top && y < bottom;
                    if (in && oval) {
                        // Each row's span comes from the ellipse at the integer y, not at the
                        // pixel's centre, so top and bottom differ. Here the centre is 33, 28.5
                        // and the half sizes are 20 and 14.5. Row 14 has t = 0 and an empty span,
                        // while the last row, 42, has w of about 7.3 and covers x = 25 to 39.
                        double const hh = (bottom - top) / 2.0, hw = (right - left) / 2.0;
                        double const cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
                        double const t = 1 - (y - cy) * (y - cy) / (hh * hh);
                        double const w = t > 0 ? hw * std::sqrt(t) : 0;
                        in = int(cx - w) <= x && x < int(cx + w);
                    } else if (in) {
                        in = left <= x && x < right;
                    }
                    // A pixel is keyed when its place matches the side the region names, so for
                    // the outside regions "not in" is the match. The others take 0 with "Crop" and
                    // the input's 1 otherwise.
                    float const want = in == insideRegion ? 0.0f : outside == kCrop ? 0.0f : 1.0f;
                    ASSERT_EQ(a[std::size_t(y * frame.width + x)], want)
                        << "region " << region << " outside " << outside << " at " << x << "," << y;
                }
        }
    }
}

// ---- post-processing ----

// A key that keeps every pixel (k = 1): the alpha after it is the input's.
Values const kKeepAll{{"similarity", Value(0.0f)}, {"softness", Value(0.0f)}, {"colorMatching", Value(std::int32_t(0))}};

TEST(LinearColorKey, GammaAndOffsetFollowTheirDefinitions) {
    auto const cpu = test::cpuEngine();
    std::vector<Pixel> px;
    // Four of the alphas crowd below 1 because a power of 10000 flattens everything else: 0.99995
    // gives about 0.61, 0.9999 about 0.37, 0.9995 about 0.007, and 0.5 gives practically 0.
    for (float a : {1.0f, 0.99995f, 0.9999f, 0.9995f, 0.999f, 0.5f, 0.25f, 0.0f}) px.push_back(Pixel{0.3f, 0.6f, 0.2f, a});
    ImagePtr const input = straightPixels(px, 8);
    struct Case {
        float gamma, offset;
        double (*alpha)(double);
    } const cases[] = {
        {0.0f, 0, [](double a) { return std::pow(a, 10000.0); }},      // gamma 0 acts as 0.0001
        {0.00005f, 0, [](double a) { return std::pow(a, 10000.0); }},
        {2.5f, 0, [](double a) { return std::pow(a, 0.4); }},
        {1.0f, 30, [](double a) { return std::min(1.0, a + 0.3); }},
        {1.0f, -40, [](double a) { return std::max(0.0, a - 0.4); }},
        {0.5f, -10, [](double a) { return std::max(0.0, a * a - 0.1); }},
    };
    // Gamma acts as the exponent 1 / gamma and comes before the offset, which the last case shows:
    // 0.5 becomes 0.25 and then 0.15, whereas the offset first would give 0.4 squared, 0.16.
    for (Case const& c : cases) {
        Values v = kKeepAll;
        v.emplace_back("gamma", Value(c.gamma));
        v.emplace_back("alphaOffset", Value(c.offset));
        test::Result const r = render(input, v, *cpu);
        for (int x = 0; x < 8; ++x) {
            // Widened from the stored float on purpose. A power of 10000 magnifies the rounding of
            // 0.9999 to float about ten thousand times, so the reference has to start from the
            // same rounded number.
            double const a = px[std::size_t(x)].a;
            EXPECT_NEAR(at(*r.image, x, 0).a, c.alpha(a), 2e-4 * std::max(1.0, c.alpha(a))) << c.gamma << " " << c.offset << " " << a;
            EXPECT_EQ(at(*r.image, x, 0).g, 0.6f);
        }
    }
}

// The post blur is the "channelBlur" child's alpha blur of (p W / 20, p H / 20) over the keyed
// picture, and the choke the "choke" child's matte put back as the alpha: both run here by hand.
TEST(LinearColorKey, PostBlurAndChokeAreTheirChildren) {
    auto const cpu = test::cpuEngine();
    Size const frame{96, 64};
    ImagePtr const input = keyer_testing::straightPattern(frame, 21);
    Values const key{{"keyColor", Value(Pixel{0.7f, 0.4f, 0.5f, 1})}, {"similarity", Value(35.0f)}};
    // Rendered without any later stage; it is the starting point for both children below.
    ImagePtr const keyed = render(input, key, *cpu).image;

    float const p = 0.3f;
    Values blurred = key;
    blurred.emplace_back("postBlur", Value(p * 100));
    ImagePtr const got = render(input, blurred, *cpu).image;
    test::Harness blur("channelBlur");
    // For 30 % on 96 x 64 the blur is 1.44 across and 0.96 down, so it follows the frame's shape
    // instead of being equal in both directions.
    blur.param("alpha", Value(Point2D{p * frame.width / 20, p * frame.height / 20})).input("input", keyed);
    ImagePtr const want = blur.eval(Request::whole(frame), *cpu).image;
    EXPECT_LT(test::maxDifference(*got, *want, Box(0, 0, frame.width, frame.height)), 1e-6);

    // One value of each sign, and 60, which lies beyond the slider's 30 but within the limit of
    // 100.
    for (float choke : {4.0f, -2.5f, 60.0f}) {
        Values choked = key;
        choked.emplace_back("choke", Value(choke));
        ImagePtr const out = render(input, choked, *cpu).image;
        // A one-channel float image, so a row is indexed by x alone and not by 4 x. It takes over
        // the keyed picture's defined area, so the child works on the same extent as the effect.
        Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, keyed->dod};
        ImagePtr const matte(new Image(d));
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) matte->row<float>(y)[x] = at(*keyed, x, y).a;
        test::Harness chokeOp("choke");
        chokeOp.param("choke", Value(choke)).input("input", matte);
        ImagePtr const m = chokeOp.eval(Request::whole(frame), *cpu).image;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                Pixel const o = at(*out, x, y), k = at(*keyed, x, y);
                ASSERT_EQ(o.r, k.r);
                ASSERT_NEAR(o.a, at(*m, x, y).r, 1e-6) << choke << " at " << x << "," << y;
            }
    }
}

// ---- views ----

TEST(LinearColorKey, ViewsAndPorts) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = keyer_testing::straightPattern(kFrame, 8);
    Pixel const gel{0.9f, 0.1f, 0.4f, 1};
    Values const key{{"keyColor", Value(Pixel{0.6f, 0.5f, 0.3f, 1})}, {"similarity", Value(30.0f)}, {"gelColor", Value(gel)}};
    ImagePtr const keyed = render(input, key, *cpu).image;
    // Renders one view with the key's settings unchanged. Since just "output" and the port vary,
    // the expected pixels can all be derived from the single keyed picture.
    auto view = [&](std::int32_t output, char const* port) {
        Values v = key;
        v.emplace_back("output", Value(output));
        return render(input, v, *cpu, port).image;
    };
    using Rule = Pixel (*)(Pixel, Pixel);
    struct Case {
        std::int32_t output;
        char const* port;
        Rule rule;
    } const cases[] = {
        {1, "output", [](Pixel k, Pixel) { return Pixel{k.r, k.g, k.b, 1 - k.a}; }},
        {2, "output", [](Pixel k, Pixel) { return Pixel{k.a, k.a, k.a, 1}; }},
        {3, "output", [](Pixel k, Pixel) { return Pixel{1 - k.a, 1 - k.a, 1 - k.a, 1}; }},
        {4, "output", [](Pixel k, Pixel g) { return Pixel{g.r, g.g, g.b, k.a}; }},
        {5, "output", [](Pixel k, Pixel g) { return Pixel{g.r, g.g, g.b, 1 - k.a}; }},
        {0, "maskTrans", [](Pixel k, Pixel) {
             // Mixes the colour towards pure red by half the transparency. A fully keyed pixel of
             // 0.2, 0.8, 0.4 has m = 0.5 and becomes 0.6, 0.4, 0.2; an opaque one has m = 0 and
             // stays as it is.
             float const m = (1 - k.a) * 0.5f;
             return Pixel{k.r + m * (1 - k.r), k.g - m * k.g, k.b - m * k.b, 1};
         }},
    };
    for (Case const& c : cases) {
        ImagePtr const got = view(c.output, c.port);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const want = c.rule(at(*keyed, x, y), gel), o = at(*got, x, y);
                ASSERT_NEAR(o.r, want.r, 1e-6) << c.output << c.port;
                ASSERT_NEAR(o.g, want.g, 1e-6) << c.output << c.port;
                ASSERT_NEAR(o.b, want.b, 1e-6) << c.output << c.port;
                ASSERT_NEAR(o.a, want.a, 1e-6) << c.output << c.port;
            }
    }
    // The "matte" port is the grey matte whatever "output" says ("Keep Color" keys the other way).
    for (std::int32_t output = 0; output < 6; ++output) {
        ImagePtr const m = view(output, "matte"), inv = view(output, "invmatte");
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const a = at(*keyed, x, y).a;
                // Exact, unlike the views above: the matte carries the alpha over without
                // arithmetic, and the inverse is the one float subtraction repeated here.
                ASSERT_EQ(at(*m, x, y).r, a) << output;
                ASSERT_EQ(at(*m, x, y).a, 1.0f) << output;
                ASSERT_EQ(at(*inv, x, y).g, 1.0f - a) << output;
            }
    }
}

// "Keep Color" never lowers an alpha, and its output is the red-over view.
TEST(LinearColorKey, KeepColorNeverLowersAlpha) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = keyer_testing::straightPattern(kFrame, 13);
    Values const v{{"keyColor", Value(Pixel{0.6f, 0.5f, 0.3f, 1})},
                   {"similarity", Value(40.0f)},
                   {"output", Value(std::int32_t(6))},
                   {"region", Value(kInsideOval)},
                   {"topLeft", Value(Point2D{-0.3f, -0.3f})}};
    // The result is read from the matte, because the "output" port shows the view with its alpha
    // set to 1. The oval leaves part of the frame outside, and the loop covers that part too, so
    // the handling of the outside must not lower an alpha either.
    ImagePtr const m = render(input, v, *cpu, "matte").image;
    // Without this count the test would also pass for an effect that did nothing at all.
    int raised = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const a = at(*input, x, y).a, got = at(*m, x, y).r;
            ASSERT_GE(got, a - 1e-7f) << x << "," << y;  // 1 - (1 - a) k rounds within an ulp of a at k = 1
            raised += got > a;
        }
    EXPECT_GT(raised, 0);
    ImagePtr const out = render(input, v, *cpu).image;
    EXPECT_EQ(at(*out, 3, 3).a, 1.0f);
}

// ---- errors ----

TEST(LinearColorKey, OutOfMenuValuesAreNamedErrors) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = keyer_testing::straightPattern(kFrame, 2);
    // Each id gets its own harness, so a single menu is out of range at a time and the message
    // must name that one.
    for (char const* id : {"colorMatching", "output", "region", "outsideregion"}) {
        test::Harness h("linearColorKey");
        h.param(id, Value(std::int32_t(9))).input("input", input);
        try {
            h.eval(Request::whole(kFrame), *cpu);
            // Reached only when the render returns normally; a failed result without an exception
            // counts as a failure too.
            ADD_FAILURE() << id << ": no error";
        } catch (Exception const& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("linearColorKey: \"") + id + "\""), std::string::npos) << e.what();
        }
    }
}

// A request beside the input: an empty picture from either effect, with post-processing or not.
TEST(LinearColorKey, ARequestBesideTheInputGivesAnEmptyPicture) {
    auto const cpu = test::cpuEngine();
    // The picture is defined only in 0..20 by 0..16, and the request covers 40..60 by 30..40, so
    // the two don't touch.
    ImagePtr const input = test::picture(kFrame, 6, Box(0, 0, 20, 16));
    // The second set switches on the blur, the choke and a view that writes opaque grey, so each
    // of these stages also has to cope with an empty input and leave the result empty.
    for (Values const& v : {Values{}, Values{{"postBlur", Value(10.0f)}, {"choke", Value(2.0f)}, {"output", Value(std::int32_t(2))}}}) {
        test::Result const r = render(input, v, *cpu, "output", Request::tile(kFrame, Box(40, 30, 60, 40)));
        ASSERT_TRUE(r.image);
        EXPECT_TRUE(r.image->dod.isEmpty());
    }
    test::Harness spill("spillRemover");
    spill.input("input", input);
    test::Result const r = spill.eval(Request::tile(kFrame, Box(40, 30, 60, 40)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
}

TEST(LinearColorKey, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("linearColorKey");
    h.input("input", test::picture(kFrame, 3));
    // The type matters: the failure has to leave eval as an OpenCL exception, not as a result that
    // merely isn't ok.
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

// The conformance suite, every matching mode (one rule on both engines). The device's cube root,
// arctangent and power round their own way, and the key's ramp multiplies the distance's rounding
// by 1 / S (the choke's levels window by its own slope): within 1e-4 of alpha, and the cases with a
// ramp and a choke keep it gentle.
int const conformance = test::addConformance(
    {"linearColorKey",
     {{"defaults", {}},
      {"hsl", {{"keyColor", Value(Pixel{0.7f, 0.5f, 0.4f, 1})}, {"similarity", Value(40.0f)}, {"hueWeight", Value(20.0f)}}},
      {"rgbWeighted",
       {{"colorMatching", Value(std::int32_t(0))},
        {"keyColor", Value(Pixel{0.5f, 0.5f, 0.8f, 1})},
        {"similarity", Value(50.0f)},
        {"greenWeight", Value(30.0f)}}},
      {"chromaOval",
       {{"colorMatching", Value(std::int32_t(2))},
        {"keyColor", Value(Pixel{0.4f, 0.7f, 0.4f, 1})},
        {"similarity", Value(50.0f)},
        {"softness", Value(15.0f)},
        {"region", Value(kOutsideOval)},
        {"outsideregion", Value(kExisting)},
        {"topLeft", Value(Point2D{-0.3f, -0.25f})}}},
      {"hueGel",
       {{"colorMatching", Value(std::int32_t(3))},
        {"keyColor", Value(Pixel{0.8f, 0.3f, 0.5f, 1})},
        {"similarity", Value(45.0f)},
        {"output", Value(std::int32_t(4))},
        {"gelColor", Value(Pixel{0.1f, 0.9f, 0.3f, 1})}}},
      {"postBlurGammaOffset",
       {{"keyColor", Value(Pixel{0.7f, 0.5f, 0.4f, 1})},
        {"similarity", Value(45.0f)},
        {"postBlur", Value(8.0f)},
        {"gamma", Value(1.7f)},
        {"alphaOffset", Value(-6.0f)}}},
      {"chokeMatte",
       {{"keyColor", Value(Pixel{0.7f, 0.5f, 0.4f, 1})},
        {"similarity", Value(45.0f)},
        {"softness", Value(20.0f)},
        {"choke", Value(0.5f)},
        {"output", Value(std::int32_t(2))}}},
      {"keepColor",
       {{"keyColor", Value(Pixel{0.7f, 0.5f, 0.4f, 1})}, {"similarity", Value(45.0f)}, {"output", Value(std::int32_t(6))}}},
      {"rgb",
       {{"colorMatching", Value(std::int32_t(0))}, {"keyColor", Value(Pixel{0.2f, 0.7f, 0.3f, 1})}, {"similarity", Value(30.0f)},
        {"softness", Value(10.0f)}}},
      {"lch",
       {{"colorMatching", Value(std::int32_t(4))}, {"keyColor", Value(Pixel{0.2f, 0.7f, 0.3f, 1})}, {"similarity", Value(20.0f)},
        {"softness", Value(10.0f)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::linearColorKey_test
