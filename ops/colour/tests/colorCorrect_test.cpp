// "colorCorrect": the documented values of the curve, contrast, saturation, gains and flash, whole
// pictures against the corrector written out in double precision (the master stage alone, then
// every stage on), the range weights and mattes, the two stage orders, the pass-through when
// neutral, the straightening, the declarations and the lists other operators forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ops/colour/colorCorrect.h"
#include "ops/colour/tests/ColorReference.h"
#include "ops/colour/tests/Chart.h"
#include "ops/colour/tests/CorrectorReference.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::colorCorrect_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};

ImagePtr row(std::vector<Pixel> const& pixels, Image::AlphaType alpha = Image::ALPHA_STRAIGHT) {
    ImagePtr image(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha,
                                               Box(0, 0, int(pixels.size()), 1)}));
    for (std::size_t i = 0; i < pixels.size(); ++i) *reinterpret_cast<Pixel*>(image->pixel(int(i), 0)) = pixels[i];
    return image;
}

Pixel at(Image const& image, int x) { return *reinterpret_cast<Pixel const*>(image.pixel(x, 0)); }

test::Result correct(std::map<std::string, Value> const& values, ImagePtr const& input) {
    Harness h("colorCorrect");
    for (auto const& [id, v] : values) h.param(id.c_str(), v);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(Request::whole(kFrame), *cpu);
}

TEST(ColorCorrect, DocumentedValues) {
    ImagePtr const greys = row({Pixel{0.25f, 0.5f, 0.75f, 1}, Pixel{2, 1.5f, 1.2f, 0.5f}});
    Pixel const lifted = at(*correct({{"gamma", Value(50.0)}}, greys).image, 0);
    EXPECT_NEAR(lifted.r, 0.4821, 1e-4);
    EXPECT_NEAR(lifted.g, 0.7361, 1e-4);
    EXPECT_NEAR(lifted.b, 0.8958, 1e-4);
    Pixel const lowered = at(*correct({{"gamma", Value(-50.0)}}, greys).image, 0);
    EXPECT_NEAR(lowered.r, 0.1042, 1e-4);
    EXPECT_NEAR(lowered.g, 0.2639, 1e-4);
    EXPECT_NEAR(lowered.b, 0.5179, 1e-4);
    Pixel const bright = at(*correct({{"gamma", Value(50.0)}}, greys).image, 1);  // luminance above 1: a power
    EXPECT_NEAR(bright.r, std::pow(2.0, 1 / 2.875), 1e-6);
    EXPECT_EQ(bright.a, 0.5f);

    ImagePtr const steps = row({Pixel{0, 0.5f, 1, 1}});
    Pixel const c = at(*correct({{"contrast", Value(50.0)}}, steps).image, 0);
    EXPECT_NEAR(c.r, -0.25, 1e-6);
    EXPECT_NEAR(c.g, 0.5, 1e-6);
    EXPECT_NEAR(c.b, 1.25, 1e-6);

    ImagePtr const colour = row({Pixel{0.9f, 0.3f, 0.1f, 0.6f}});
    Pixel const grey = at(*correct({{"saturation", Value(-100.0)}}, colour).image, 0);
    double const luma = 0.299 * 0.9 + 0.587 * 0.3 + 0.114 * 0.1;
    EXPECT_NEAR(grey.r, luma, 1e-6);
    EXPECT_NEAR(grey.g, luma, 1e-6);
    EXPECT_NEAR(grey.b, luma, 1e-6);
    EXPECT_EQ(at(*correct({{"brightness", Value(-100.0)}}, colour).image, 0), (Pixel{0, 0, 0, 0.6f}));
    EXPECT_EQ(at(*correct({{"temperature", Value(100.0)}}, colour).image, 0).r, 0.0f);
    EXPECT_EQ(at(*correct({{"tintAmount", Value(100.0)}}, colour).image, 0), (Pixel{1, 1, 1, 0.6f}));  // white flash
}

TEST(ColorCorrect, MasterStageFollowsItsDefinition) {
    Box const box(0, 0, 40, 24);
    ImagePtr const input = test::chart(box, 4, 7, -0.2f, 1.4f);
    for (std::map<std::string, double> const& v :
         {std::map<std::string, double>{{"gamma", 35}, {"saturation", 40}, {"contrast", -30}},
          std::map<std::string, double>{{"temperature", 60}, {"cyanMagenta", -40}, {"red", 20}, {"blue", -10}, {"brightness", 15}},
          std::map<std::string, double>{{"gamma", -70}, {"tintAmount", 25}, {"green", 50}, {"saturation", -60}, {"contrast", 45}},
          std::map<std::string, double>{{"hue", 75}, {"saturation", 20}}}) {
        std::map<std::string, Value> values;
        for (auto const& [id, x] : v) values[id] = Value(x);
        test::Result const r = correct(values, input);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const want = test::masterReference(*reinterpret_cast<Pixel const*>(input->pixel(x, y)), v);
                Pixel const got = *reinterpret_cast<Pixel const*>(r.image->pixel(x, y));
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR((&got.r)[c], (&want.r)[c], 5e-6 * std::max(1.0f, std::fabs((&want.r)[c]))) << x << "," << y;
            }
    }
}

TEST(ColorCorrect, NeutralLeavesTheInputAndPremultipliedIsStraightened) {
    ImagePtr const input = test::chart(Box(0, 0, 30, 20), 4, 4, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    test::Result const same = correct({{"hue", Value(0.0)}, {"tintColor", Value(Pixel{1, 0, 0, 1})}}, input);
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.image.get(), input.get());
    test::Result const lifted = correct({{"gamma", Value(20.0)}}, input);
    ASSERT_TRUE(lifted.image);
    EXPECT_EQ(lifted.image->alphaType, Image::ALPHA_STRAIGHT);
    Pixel const p = *reinterpret_cast<Pixel const*>(input->pixel(3, 4));
    Pixel const want = test::masterReference(Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a}, {{"gamma", 20}});
    EXPECT_NEAR(reinterpret_cast<float const*>(lifted.image->pixel(3, 4))[1], want.g, 1e-5);
    EXPECT_FALSE(correct({{"gamma", Value(20.0)}}, ImagePtr()).ok);
}

// It says it hands its input on exactly when its render gives the input itself: neutral settings
// (a tint colour without an amount) yes, any one control, range control or flash amount no, and
// never for a range's matte.
TEST(ColorCorrect, HandsItsInputOnExactlyWhenNeutral) {
    ImagePtr const input = test::chart(Box(0, 0, 30, 20), 4, 4, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    struct Case {
        char const* id;
        double value;
        bool handsOn;
    };
    for (Case const& c : {Case{"hue", 0.0, true}, Case{"gamma", 20.0, false}, Case{"brightness", -10.0, false},
                          Case{"contrast", 15.0, false}, Case{"blue", 5.0, false}, Case{"mGamma", 30.0, false},
                          Case{"hSaturation", 40.0, false}, Case{"sPos", 70.0, true}, Case{"tintAmount", 25.0, false}}) {
        SCOPED_TRACE(c.id);
        Harness h("colorCorrect");
        h.param(c.id, Value(c.value)).param("tintColor", Value(Pixel{1, 0, 0, 1})).input("input", input);
        EXPECT_EQ(h.handsInputOn(Request::whole(kFrame)), c.handsOn);
        EXPECT_FALSE(h.handsInputOn(Request::whole(kFrame), "shadows"));
        auto const cpu = test::cpuEngine();
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.image.get() == input.get(), c.handsOn);
    }
}

TEST(ColorCorrect, ForwardedLists) {
    StringList const& base = colorcorrect::baseParams();
    StringList const& master = colorcorrect::masterParams();
    ASSERT_EQ(base.size(), 10u);
    ASSERT_EQ(master.size(), 12u);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), master.begin()));
    EXPECT_EQ(master[10], String("tintAmount"));
    // Every listed identifier is one the corrector reads: setting it changes the picture.
    ImagePtr const input = test::chart(Box(0, 0, 8, 4), 4, 2, 0.1f, 0.9f);
    for (String const& id : master) {
        SCOPED_TRACE(id.str());
        Value const v = id == String("tintColor") ? Value(Pixel{0, 1, 0, 1}) : Value(30.0);
        std::map<std::string, Value> values{{id.str(), v}};
        if (id == String("tintColor")) values["tintAmount"] = Value(50.0);
        test::Result const r = correct(values, input);
        ASSERT_TRUE(r.image);
        EXPECT_GT(test::maxDifference(*r.image, *input, input->dod), 1e-3);
    }
}

// The largest difference of the corrector's render of `input` from the double-precision corrector,
// relative where a value exceeds 1 in magnitude.
double worstAgainstReference(Image const& got, Image const& input, test::Settings const& v, Pixel tintColor = Pixel{1, 1, 1, 1}) {
    double worst = 0;
    for (int y = input.dod.y0; y < input.dod.y1; ++y)
        for (int x = input.dod.x0; x < input.dod.x1; ++x) {
            Pixel const want = test::correctorReference(*reinterpret_cast<Pixel const*>(input.pixel(x, y)), v, tintColor);
            Pixel const have = *reinterpret_cast<Pixel const*>(got.pixel(x, y));
            for (int c = 0; c < 4; ++c) {
                double const d = std::fabs(double((&have.r)[c]) - (&want.r)[c]) / std::max(1.0, std::fabs(double((&want.r)[c])));
                worst = std::isnan(d) ? INFINITY : std::max(worst, d);
            }
        }
    return worst;
}

std::map<std::string, Value> valuesOf(test::Settings const& v) {
    std::map<std::string, Value> values;
    for (auto const& [id, x] : v) values[id] = Value(x);
    return values;
}

struct RangeCase {
    char const* name;
    test::Settings values;
};

// Every stage on, against the double-precision corrector on a chart with values beyond 0..1 (both
// branches of every curve run).
RangeCase const kRangeCases[] = {
    {"everyStage",
     {{"gamma", 25}, {"saturation", 30}, {"contrast", 15}, {"hue", -20}, {"temperature", 20}, {"tintAmount", 15},
      {"sGamma", -40}, {"sHue", 30}, {"sBrightness", 20}, {"sContrast", 25}, {"sSaturation", -30},
      {"mSaturation", 60}, {"mGamma", 30}, {"mTemperature", -50}, {"mCyanMagenta", 40}, {"mRed", 10},
      {"hBrightness", -30}, {"hGamma", 70}, {"hTemperature", 80}, {"hGreen", -20}, {"hBlue", 15}}},
    {"movedRangesNoMaster",
     {{"sPos", 20}, {"sRange", 30}, {"sContrast", 60}, {"mPos", 70}, {"mRange", 90}, {"mHue", 120},
      {"hPos", 60}, {"hRange", 10}, {"hSaturation", -100}}},
    {"onlyRangeCurves", {{"sGamma", 60}, {"mGamma", -50}, {"hGamma", 30}}},
    {"rangesWithFlash", {{"mBrightness", 40}, {"tintAmount", 60}, {"hCyanMagenta", -70}}},
};

int const rangeCases = test::cases("ColorCorrect", "EveryStageFollowsItsDefinition", kRangeCases, [](RangeCase const& c) {
    ImagePtr const input = test::chart(Box(0, 0, 40, 24), 4, 13, -0.2f, 1.4f);
    test::Result const r = correct(valuesOf(c.values), input);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_LT(worstAgainstReference(*r.image, *input, c.values), 1e-5);
});

// On the CPU a premultiplied float picture is straightened as the rows read it and the flash is
// mixed in by the same rows: to the bit what straightening the frame first, correcting it and
// mixing the flash over the result give, with every stage and the master stage alone, at the row
// ends too (widths that leave pixels after the four-pixel steps) and where alpha cannot divide.
TEST(ColorCorrect, StraightenedAndFlashedInTheRowsToTheBit) {
    ImagePtr const input = test::chart(Box(0, 0, 31, 9), 4, 6, -0.2f, 1.3f, Image::ALPHA_PREMULT);
    for (int x = 0; x < 31; x += 5) reinterpret_cast<float*>(input->pixel(x, 2))[3] = x % 2 ? 0.00005f : NAN;
    ImagePtr const straight = test::cpuEngine()->straighten(input);
    Pixel const colour{0.8f, 0.4f, 0.1f, 0.6f};
    for (test::Settings const& stages : {test::Settings{{"gamma", 20}, {"saturation", 30}},
                                         test::Settings{{"gamma", 20}, {"contrast", 10}, {"sGamma", -30}, {"sHue", 20},
                                                        {"mSaturation", 40}, {"hGamma", 40}, {"hTemperature", 50}}}) {
        std::map<std::string, Value> values = valuesOf(stages);
        test::Result const plain = correct(values, straight);
        values["tintAmount"] = Value(35.0);
        values["tintColor"] = Value(colour);
        test::Result const fused = correct(values, input);
        ASSERT_TRUE(plain.ok && plain.image && fused.ok && fused.image);
        EXPECT_EQ(fused.image->alphaType, Image::ALPHA_STRAIGHT);
        ASSERT_EQ(fused.image->dod, plain.image->dod);
        float const k = 0.35f;
        Pixel const tint{colour.r * k, colour.g * k, colour.b * k, colour.a * k};
        float const w = 1.0f - tint.a;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 31; ++x) {
                Pixel const q = *reinterpret_cast<Pixel const*>(plain.image->pixel(x, y));
                Pixel const want{q.r * w + tint.r, q.g * w + tint.g, q.b * w + tint.b, q.a};
                Pixel const got = *reinterpret_cast<Pixel const*>(fused.image->pixel(x, y));
                ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << ", " << y;
            }
    }
}

// A coloured flash: the tint colour scaled by the amount, its alpha the share of the tint.
TEST(ColorCorrect, ColouredFlashWithRanges) {
    ImagePtr const input = test::chart(Box(0, 0, 24, 16), 4, 5, -0.1f, 1.2f);
    Pixel const colour{0.8f, 0.4f, 0.1f, 0.6f};
    test::Settings const v{{"tintAmount", 70}, {"mGamma", 40}};
    std::map<std::string, Value> values = valuesOf(v);
    values["tintColor"] = Value(colour);
    test::Result const r = correct(values, input);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_LT(worstAgainstReference(*r.image, *input, v, colour), 1e-5);
}

// The documented weights of the default ranges at luminance 0, 0.25, 0.5, 0.75, 1, through the
// mattes and through the picture (a range's brightness 100 doubles what its weight lets in).
TEST(ColorCorrect, DefaultRangeWeights) {
    double const L[5] = {0, 0.25, 0.5, 0.75, 1};
    std::map<std::string, std::array<double, 5>> const weights{{"shadows", {1, 0.8609, 0.5467, 0.212, 0.0112}},
                                                               {"midtones", {0.0112, 0.5467, 1, 0.5467, 0.0112}},
                                                               {"highlights", {0.0112, 0.212, 0.5467, 0.8609, 1}}};
    std::vector<Pixel> greys;
    for (double l : L) greys.push_back(Pixel{float(l), float(l), float(l), 1});
    ImagePtr const input = row(greys, Image::ALPHA_OPAQUE);
    auto const cpu = test::cpuEngine();
    for (auto const& [output, w] : weights) {
        SCOPED_TRACE(output);
        Harness h("colorCorrect");
        h.input("input", input);
        test::Result const matte = h.eval(Request::whole(kFrame), *cpu, output.c_str());
        ASSERT_TRUE(matte.ok && matte.image);
        EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
        std::string const brightness = std::string(1, output[0]) + "Brightness";
        test::Result const lifted = correct({{brightness, Value(100.0)}}, input);
        ASSERT_TRUE(lifted.ok && lifted.image);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(*reinterpret_cast<float const*>(matte.image->pixel(i, 0)), w[std::size_t(i)], 1e-4) << L[i];
            if (i > 0) {
                EXPECT_NEAR(at(*lifted.image, i).g / L[i] - 1, w[std::size_t(i)], 1e-4) << L[i];
            }
        }
    }
    // Any other output name is the highlights matte.
    Harness h("colorCorrect");
    h.input("input", input);
    test::Result const other = h.eval(Request::whole(kFrame), *cpu, "somethingElse");
    ASSERT_TRUE(other.ok && other.image);
    EXPECT_NEAR(*reinterpret_cast<float const*>(other.image->pixel(3, 0)), 0.8609, 1e-4);
}

// The "shadows" matte is "extract" on the input as it came, with the range's position and width.
TEST(ColorCorrect, RangeMatteIsTheExtractorsMatte) {
    ImagePtr const input = test::chart(Box(3, 2, 45, 30), 4, 21, -0.2f, 1.3f, Image::ALPHA_PREMULT);
    auto const cpu = test::cpuEngine();
    for (auto const& [pos, range] : {std::pair{0.0, 80.0}, std::pair{35.0, 20.0}}) {
        Harness cc("colorCorrect");
        cc.param("sPos", Value(pos)).param("sRange", Value(range)).param("sGamma", Value(50.0)).input("input", input);
        Harness extract("extract");
        extract.param("position", Value(pos)).param("range", Value(range)).input("input", input);
        test::Result const got = cc.eval(Request::whole(kFrame), *cpu, "shadows");
        test::Result const want = extract.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(got.ok && got.image && want.image);
        ASSERT_EQ(got.image->dod, want.image->dod);
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, want.image->dod), 0.0) << pos;
    }
}

// With contrast and hue and saturation set, the master and a fully weighted range give different
// colours: the master turns before the contrast, a range after it, and the hue matrix does not
// keep grey exactly (its rows sum to 1 + 0.001 b, 1, 1 - 0.002 a - 0.003 b), so the contrast's
// offset comes out turned in one order only.
TEST(ColorCorrect, MasterAndRangeOrdersDiffer) {
    ImagePtr const bright = row({Pixel{1.2f, 0.9f, 1.0f, 1}});  // luminance above 1: highlights weigh 1
    test::Settings const master{{"contrast", 100}, {"saturation", 100}, {"hue", 90}};
    test::Settings const range{{"hContrast", 100}, {"hSaturation", 100}, {"hHue", 90}};
    test::Result const a = correct(valuesOf(master), bright), b = correct(valuesOf(range), bright);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_LT(worstAgainstReference(*a.image, *bright, master), 2e-6);
    EXPECT_LT(worstAgainstReference(*b.image, *bright, range), 2e-6);
    double const want = test::correctorReference(at(*bright, 0), master).b - test::correctorReference(at(*bright, 0), range).b;
    EXPECT_GT(std::fabs(want), 2e-3);
    EXPECT_NEAR(at(*a.image, 0).b - at(*b.image, 0).b, want, 2e-6);
}

TEST(ColorCorrect, NeutralRangesAndEdges) {
    ImagePtr const input = test::chart(Box(0, 0, 16, 8), 4, 3, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    // Moved ranges without a correction are still off; the input itself is the output.
    test::Result const same = correct({{"sPos", Value(40.0)}, {"mRange", Value(10.0)}, {"hPos", Value(20.0)}}, input);
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.image.get(), input.get());
    // A range with only its curve set changes the picture.
    test::Result const curved = correct({{"mGamma", Value(50.0)}}, input);
    ASSERT_TRUE(curved.image);
    EXPECT_NE(curved.image.get(), input.get());
    EXPECT_GT(test::maxDifference(*curved.image, *test::cpuEngine()->straighten(input), input->dod), 1e-3);
    // A request beside the input writes nothing.
    Harness h("colorCorrect");
    h.param("sHue", Value(40.0)).input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const beside = h.eval(Request::tile(kFrame, Box(60, 40, 70, 50)), *cpu);
    ASSERT_TRUE(beside.ok && beside.image);
    EXPECT_TRUE(beside.image->dod.isEmpty());
}

// NaN settings and NaN pixels render without failing: the ranges' weights stay within their
// bounds and nothing is read outside the pictures.
TEST(ColorCorrect, NaNNeverFails) {
    double const nan = std::nan("");
    ImagePtr const input = row({Pixel{NAN, 0.5f, 0.2f, 1}, Pixel{0.3f, 0.6f, 0.9f, 1}, Pixel{INFINITY, -1, 2, 0.5f}});
    for (char const* id : {"hue", "gamma", "sPos", "mRange", "hGamma", "tintAmount", "sBrightness"}) {
        SCOPED_TRACE(id);
        test::Result const r = correct({{id, Value(nan)}, {"mSaturation", Value(20.0)}}, input);
        EXPECT_TRUE(r.ok && r.image);
    }
    Harness h("colorCorrect");
    h.param("mPos", Value(nan)).input("input", input);
    auto const cpu = test::cpuEngine();
    EXPECT_TRUE(h.eval(Request::whole(kFrame), *cpu, "midtones").ok);
}

// What a fresh instance declares: five ports, four groups of parameters in order, and the range
// controls with the labels, ranges and markers of their master rows.
TEST(ColorCorrect, Declarations) {
    boost::intrusive_ptr<Operator> const op(Operator::create("colorCorrect"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    EXPECT_EQ(ctx.inputs.size(), 1u);
    ASSERT_EQ(ctx.outputs.size(), 4u);
    EXPECT_EQ(ctx.outputs[1].id, ID("shadows"));
    ASSERT_EQ(ctx.parameters.size(), 48u);
    ASSERT_EQ(ctx.groups.size(), 4u);
    EXPECT_EQ(ctx.groups[0].mode, Operator::InitContext::kGroup_Open);
    for (std::size_t g = 1; g < 4; ++g) EXPECT_EQ(ctx.groups[g].mode, Operator::InitContext::kGroup_Collapsed);
    EXPECT_EQ(op->uiDef(), nullptr);
}

int const conformance = test::addConformance(
    {"colorCorrect",
     {{"grade", {{"gamma", Value(30.0)}, {"saturation", Value(50.0)}, {"hue", Value(40.0)}, {"contrast", Value(20.0)}}},
      {"warmFlash", {{"temperature", Value(-50.0)}, {"tintAmount", Value(30.0)}, {"tintColor", Value(Pixel{1, 0.5f, 0.2f, 0.8f})}}},
      {"everyRange",
       {{"gamma", Value(20.0)}, {"sGamma", Value(-30.0)}, {"sHue", Value(50.0)}, {"mSaturation", Value(40.0)},
        {"mContrast", Value(30.0)}, {"hBrightness", Value(-25.0)}, {"hGamma", Value(60.0)}, {"tintAmount", Value(10.0)}}}}});

// The weight mattes, through the extractor.
int const matteConformance = test::addConformance(
    {"colorCorrect", {{"midtonesMatte", {{"mPos", Value(40.0)}, {"mRange", Value(30.0)}}}}, {{"input"}}, 1e-5, 1e-5,
     Size{80, 56}, true, true, true, nullptr, "midtones"});

}  // namespace
}  // namespace fxx::colorCorrect_test
