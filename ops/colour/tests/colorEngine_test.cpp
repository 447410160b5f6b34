// "colorEngine" on the CPU engine: against a double-precision run of its definition (each range's
// stages applied one after the other, not through a composed matrix), known answers of the curve
// and the band weights, its band mattes and its regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "ops/colour/colorEngine.h"
#include "ops/colour/colorEngineWidths.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorEngine_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Values = std::map<std::string, double>;  // "<group>.<parameter>" -> value

// ---- the definition in double precision ----

struct Rgb {
    double r, g, b;
};

double luma(Rgb const& p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; }

double smoothstep(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double smh(double position, double range, double l) {
    l = std::clamp(l, 0.0, 1.0);
    return l < position ? smoothstep(position - range * 0.6666, position, l)
                        : 1 - smoothstep(position, position + range * 0.6666, l);
}

// Set when a curve took the square root of a value within 0.04 of 0: there the curve's slope
// (2 / sqrt(d) - 1) exceeds 9 and grows without bound, amplifying the float rounding of its input,
// so such pixels are held to a looser tolerance.
bool sensitive = false;

Rgb curve(Rgb p, double g) {
    if (g == 0) return p;
    if (luma(p) > 1) {
        // The power of the non-negative value; beyond 1, where it steepens (e > 1), its tangent there.
        double const e = 1 / (0.25 + (g + 1) * 1.75);
        auto power = [e](double v) {
            double const x = std::max(v, 0.0);
            return x > 1 && e > 1 ? 1 + e * (x - 1) : std::pow(x, e);
        };
        return {power(p.r), power(p.g), power(p.b)};
    }
    auto q = [g](double x) {
        if (x < 0) return x;
        double const d = (1 - g) * (1 - g) + 4 * g * x;
        if (std::fabs(d) < 0.04) sensitive = true;
        return -((1 - g) + g * x - (d > 0 ? std::sqrt(d) : 0)) / g;
    };
    return {q(p.r), q(p.g), q(p.b)};
}

// One range: its parameters as set, scaled as the operator scales them.
struct Range {
    double hue, s, brightness, k, gamma, t, m, gains[3], biases[3], position, width;

    Range(Values const& v, std::string const& group) {
        auto get = [&](char const* id, double fallback = 0) {
            auto it = v.find(group + "." + id);
            return it == v.end() ? fallback : it->second;
        };
        hue = get("hue");
        s = get("saturation") / 100;
        brightness = get("brightness") / 100 + 1;
        k = get("contrast") / 100;
        gamma = get("gamma") / 100;
        t = get("temperature") / 100;
        m = get("cyanMagenta") / 100;
        gains[0] = get("redGain") / 100 + 1, gains[1] = get("greenGain") / 100 + 1, gains[2] = get("blueGain") / 100 + 1;
        biases[0] = get("redBias") / 100, biases[1] = get("greenBias") / 100, biases[2] = get("blueBias") / 100;
        double const defaultPos = group == "shadows" ? 0 : group == "midtones" ? 50 : 100;
        position = get("pos", defaultPos) / 100;
        width = get("range", group == "midtones" ? 40 : 80) / 50;
    }

    // Gains, then hue and saturation about the luma axis, then contrast about 0.5, then biases; the
    // hue and contrast stages only when set (the hue matrix's constants keep chroma only to about
    // 0.001 even at no rotation).
    Rgb stages(Rgb p) const {
        p = {p.r * (1 + m) * (1 - t) * gains[0] * brightness, p.g * (1 - m) * gains[1] * brightness,
             p.b * (1 + std::fabs(m)) * (1 + t) * gains[2] * brightness};
        if (hue != 0 || s != 0) p = hueSaturation(p);
        if (k != 0) p = {(p.r - 0.5) * (1 + k) + 0.5, (p.g - 0.5) * (1 + k) + 0.5, (p.b - 0.5) * (1 + k) + 0.5};
        return {p.r + biases[0], p.g + biases[1], p.b + biases[2]};
    }
    Rgb hueSaturation(Rgb const& p) const {
        double const theta = hue * 3.1415927 / 180, a = (1 + s) * std::cos(theta), q = (1 + s) * std::sin(theta);
        return {p.r * (0.299 + 0.701 * a + 0.168 * q) + p.g * (0.587 - 0.587 * a + 0.33 * q) + p.b * (0.114 - 0.114 * a - 0.497 * q),
             p.r * (0.299 - 0.299 * a - 0.328 * q) + p.g * (0.587 + 0.413 * a + 0.035 * q) + p.b * (0.114 - 0.114 * a + 0.292 * q),
             p.r * (0.299 - 0.3 * a + 1.25 * q) + p.g * (0.587 - 0.588 * a - 1.05 * q) + p.b * (0.114 + 0.886 * a - 0.203 * q)};
    }
    Rgb apply(Rgb const& p) const { return stages(curve(p, gamma)); }
};

// The expected straight output pixel of a straight input pixel.
Rgb expected(Rgb p, Values const& v) {
    p = Range(v, "master").apply(p);
    double const l = luma(p);
    for (char const* band : {"shadows", "midtones", "highlights"}) {
        Range const r(v, band);
        double const w = smh(r.position, r.width, l);
        Rgb const t = r.apply(p);
        p = {t.r * w + p.r * (1 - w), t.g * w + p.g * (1 - w), t.b * w + p.b * (1 - w)};
    }
    return p;
}

Harness engineWith(Values const& v, ImagePtr const& input) {
    Harness h("colorEngine");
    for (auto const& [id, value] : v) h.param(id.c_str(), Value(value));
    h.input("input", input);
    return h;
}

Box const kBox(3, 2, 67, 41);

// ---- the whole transform ----

struct ReferenceCase {
    char const* name;
    Values values;
    Image::AlphaType alpha = Image::ALPHA_STRAIGHT;
};
void PrintTo(ReferenceCase const& c, std::ostream* os) { *os << c.name; }

Values const kAllFour{
    {"master.hue", 30},          {"master.saturation", 20},   {"master.brightness", 10},   {"master.contrast", 15},
    {"master.gamma", 20},        {"master.temperature", 30},  {"master.cyanMagenta", -40}, {"master.redGain", 10},
    {"master.greenGain", -5},    {"master.blueGain", 20},     {"master.redBias", 2},       {"master.greenBias", -3},
    {"master.blueBias", 5},      {"shadows.pos", 10},         {"shadows.range", 70},       {"shadows.hue", -45},
    {"shadows.saturation", 50},  {"shadows.gamma", -30},      {"shadows.blueBias", 4},     {"midtones.pos", 45},
    {"midtones.range", 30},      {"midtones.brightness", -20}, {"midtones.contrast", 40},  {"midtones.gamma", 60},
    {"midtones.temperature", -50}, {"highlights.pos", 90},    {"highlights.range", 60},    {"highlights.saturation", -60},
    {"highlights.gamma", -40},   {"highlights.cyanMagenta", 60}, {"highlights.redGain", 40}};

class ColorEngineReference : public ::testing::TestWithParam<ReferenceCase> {};

// Every pixel within 1e-5 of the double-precision result (relative above 1); alpha untouched;
// the output straight over the request.
TEST_P(ColorEngineReference, MatchesTheDefinitionInDoublePrecision) {
    ReferenceCase const& c = GetParam();
    ImagePtr const input = test::chart(kBox, 4, 5, -0.2f, 1.4f, c.alpha);
    auto const cpu = test::cpuEngine();
    test::Result const r = engineWith(c.values, input).eval(Request::tile(Size{160, 90}, kBox), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, kBox);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    double worst = 0;
    int sensitivePixels = 0;
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            double const a = test::at(*input, x, y, 3);
            sensitive = false;
            double const div = c.alpha == Image::ALPHA_PREMULT ? a : 1.0;
            Rgb const want = expected({test::at(*input, x, y, 0) / div, test::at(*input, x, y, 1) / div,
                                       test::at(*input, x, y, 2) / div},
                                      c.values);
            double const got[3] = {test::at(*r.image, x, y, 0), test::at(*r.image, x, y, 1), test::at(*r.image, x, y, 2)};
            double const ref[3] = {want.r, want.g, want.b};
            for (int k = 0; k < 3; ++k) {
                double const e = std::fabs(got[k] - ref[k]) / std::max(1.0, std::fabs(ref[k]));
                if (sensitive) {
                    EXPECT_LT(e, 1e-3) << x << "," << y;
                } else {
                    worst = std::max(worst, e);
                }
            }
            sensitivePixels += sensitive ? 1 : 0;
            ASSERT_EQ(test::at(*r.image, x, y, 3), float(a)) << x << "," << y;
        }
    EXPECT_LT(worst, 1e-5);
    EXPECT_LT(sensitivePixels, kBox.width() * kBox.height() / 10);  // most pixels held to 1e-5
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorEngineReference,
    ::testing::Values(
        ReferenceCase{"allFourRanges", kAllFour},
        ReferenceCase{"premultipliedInputIsStraightened", kAllFour, Image::ALPHA_PREMULT},
        ReferenceCase{"masterOnly",
                      {{"master.hue", 120}, {"master.saturation", -30}, {"master.contrast", -20}, {"master.gamma", 45},
                       {"master.redGain", -40}, {"master.blueBias", -10}}},
        ReferenceCase{"masterNegativeGamma", {{"master.gamma", -60}, {"master.temperature", -120}}},
        ReferenceCase{"oneBandGammaOnly", {{"midtones.gamma", 50}}},
        ReferenceCase{"cyanMagentaAndTemperatureAtTheirEnds",
                      {{"master.cyanMagenta", 200}, {"shadows.temperature", 200}, {"highlights.cyanMagenta", -200}}},
        ReferenceCase{"zeroWidthBand", {{"midtones.range", 0}, {"midtones.brightness", 50}}},
        ReferenceCase{"hue360", {{"master.hue", 360}}}));

// ---- known answers ----

TEST(ColorEngine, DefaultsHandBackTheInputItself) {
    ImagePtr const input = test::chart(kBox, 4, 2, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    auto const cpu = test::cpuEngine();
    test::Result const r = engineWith({}, input).eval(Request::tile(Size{160, 90}, Box(10, 10, 20, 20)), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), input.get());
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);
}

struct KnownCase {
    char const* name;
    Values values;
    Rgb (*want)(Rgb const&);
    double tolerance = 2e-6;
};
void PrintTo(KnownCase const& c, std::ostream* os) { *os << c.name; }

class ColorEngineKnown : public ::testing::TestWithParam<KnownCase> {};

TEST_P(ColorEngineKnown, GivesTheKnownColour) {
    KnownCase const& c = GetParam();
    ImagePtr const input = test::chart(kBox, 4, 8, 0.0f, 1.0f);
    auto const cpu = test::cpuEngine();
    test::Result const r = engineWith(c.values, input).eval(Request::tile(Size{160, 90}, kBox), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_NE(r.image.get(), input.get());  // processed, even where the colour comes back unchanged
    for (int y = kBox.y0; y < kBox.y1; y += 3)
        for (int x = kBox.x0; x < kBox.x1; x += 3) {
            Rgb const want = c.want({test::at(*input, x, y, 0), test::at(*input, x, y, 1), test::at(*input, x, y, 2)});
            EXPECT_NEAR(test::at(*r.image, x, y, 0), want.r, c.tolerance) << x << "," << y;
            EXPECT_NEAR(test::at(*r.image, x, y, 1), want.g, c.tolerance) << x << "," << y;
            EXPECT_NEAR(test::at(*r.image, x, y, 2), want.b, c.tolerance) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorEngineKnown,
    ::testing::Values(
        KnownCase{"saturationMinus100IsLumaGrey", {{"master.saturation", -100}},
                  [](Rgb const& p) { return Rgb{luma(p), luma(p), luma(p)}; }},
        KnownCase{"contrastMinus100IsHalfBeforeBiases", {{"master.contrast", -100}, {"master.redBias", 10}},
                  [](Rgb const&) { return Rgb{0.6, 0.5, 0.5}; }},
        KnownCase{"brightnessMinus100IsBlackBeforeContrastAndBiases",
                  {{"master.brightness", -100}, {"master.contrast", 50}, {"master.blueBias", 20}},
                  [](Rgb const&) { return Rgb{-0.25, -0.25, -0.05}; }},
        // A full turn is not bit for bit the identity: the picture is processed, and comes back within
        // the hue matrix's own accuracy.
        KnownCase{"hue360CountsAsAChange", {{"master.hue", 360}}, [](Rgb const& p) { return p; }, 2e-3}));

// The curve's quadratic branch keeps 0 and 1, lifts for g > 0 and lowers for g < 0; pixels
// brighter than 1 take the power branch, which first raises negative values to 0.
TEST(ColorEngineCurve, KnownValues) {
    using colorengine::computeGamma;
    EXPECT_NEAR(computeGamma(Pixel{0.25f, 0, 1, 0.5f}, 0.5f).r, (std::sqrt(0.75) - 0.625) / 0.5, 1e-6);  // about 0.482
    EXPECT_NEAR(computeGamma(Pixel{0.25f, 0, 1, 0.5f}, 0.5f).r, 0.482, 1e-3);
    EXPECT_NEAR(computeGamma(Pixel{0.5f, 0, 0, 1}, -1.0f).r, 1.5 - std::sqrt(2.0), 1e-6);  // about 0.086
    EXPECT_NEAR(computeGamma(Pixel{0.5f, 0, 0, 1}, -1.0f).r, 0.086, 1e-3);
    Pixel const ends = computeGamma(Pixel{0, 1, 0, 1}, 0.5f);
    EXPECT_FLOAT_EQ(ends.r, 0.0f);
    EXPECT_FLOAT_EQ(ends.g, 1.0f);
    EXPECT_EQ(computeGamma(Pixel{-0.3f, 0.2f, 0.1f, 0.7f}, 0.4f).r, -0.3f);
    EXPECT_EQ(computeGamma(Pixel{-0.3f, 0.2f, 0.1f, 0.7f}, 0.4f).a, 0.7f);

    // Brighter than 1 at g = 0.1: exponent 1 / (0.25 + 1.1 x 1.75), about 0.461.
    Pixel const bright = computeGamma(Pixel{-0.5f, 2.0f, 3.0f, 1}, 0.1f);
    EXPECT_EQ(bright.r, 0.0f);
    EXPECT_NEAR(bright.g, std::pow(2.0, 1 / (0.25 + 1.1 * 1.75)), 1e-6);
    EXPECT_NEAR(1 / (0.25 + 1.1 * 1.75), 0.461, 2e-3);

    // At g = -1 the exponent is 4: beyond 1 a channel goes along the power's tangent at 1, 1 + 4 (x - 1),
    // so a highlight of 65504 gives 262013 rather than 1.8e19, and 1e10 no infinity; up to 1 the power.
    Pixel const steep = computeGamma(Pixel{65504.0f, 3.0f, 0.5f, 1}, -1.0f);
    EXPECT_FLOAT_EQ(steep.r, 1.0f + 4.0f * 65503.0f);
    EXPECT_FLOAT_EQ(steep.g, 9.0f);
    EXPECT_NEAR(steep.b, std::pow(0.5, 4.0), 1e-7);
    EXPECT_TRUE(std::isfinite(computeGamma(Pixel{1e10f, 1e10f, 1e10f, 1}, -1.0f).r));

    // A pixel of luminance exactly 1 takes the quadratic branch (the test is strictly above 1).
    Pixel p{0, 0, 8.0f, 1};
    while (kit::luminance(p) < 1.0f) p.b = std::nextafter(p.b, 100.0f);
    while (kit::luminance(p) > 1.0f) p.b = std::nextafter(p.b, 0.0f);
    ASSERT_EQ(kit::luminance(p), 1.0f);
    double const g = 0.5, x = p.b;
    EXPECT_NEAR(computeGamma(p, 0.5f).b, -((1 - g) + g * x - std::sqrt((1 - g) * (1 - g) + 4 * g * x)) / g, 1e-5);
}

struct WeightCase {
    float position, range, l, weight;
};

// The default bands after scaling: shadows (0, 1.6), midtones (0.5, 0.8), highlights (1, 1.6).
TEST(ColorEngineCurve, BandWeights) {
    WeightCase const cases[] = {
        {0, 1.6f, 0, 1},          {0.5f, 0.8f, 0, 0.0112f},   {1, 1.6f, 0, 0.0112f},   {0, 1.6f, 0.5f, 0.5467f},
        {0.5f, 0.8f, 0.5f, 1},    {1, 1.6f, 0.5f, 0.5467f},   {0, 1.6f, 1, 0.0112f},   {0.5f, 0.8f, 1, 0.0112f},
        {1, 1.6f, 1, 1},          {1, 1.6f, 7.5f, 1},         {0, 1.6f, -3, 1},        // clamped luminance
        {0.3f, 0, 0.3f, 1},       {0.3f, 0, 0.2999f, 0},      {0.3f, 0, 0.3001f, 0},   // a band of no width
        {0.5f, 0.8f, std::nanf(""), 0.0112f},                                         // NaN counts as 0
    };
    for (WeightCase const& c : cases) {
        float const w = colorengine::smhCurve(c.position, c.range, c.l);
        EXPECT_NEAR(w, c.weight, 1e-4) << c.position << " " << c.range << " at " << c.l;
        if (!std::isnan(c.l) && c.range > 0) {
            EXPECT_NEAR(w, smh(c.position, c.range, c.l), 1e-6);
        }
    }
}

// The rows (four pixels at a time where they can) give every pixel exactly what the one-pixel
// rule gives, bright pixels (the power branch) and a ragged row end included.
TEST(ColorEngineRows, EqualThePixelRuleToTheBit) {
    Box const box(1, 0, 40, 9);  // 39 pixels a row
    ImagePtr const input = test::chart(box, 4, 3, -0.3f, 1.6f);
    Image::Descriptor d = input->descriptor();
    ImagePtr const out(new Image(d));
    colorengine::RangeTransform master, bands[3];
    master.matrix = Matrix::hueSaturationMatrix(20, 0.4f) * Matrix::contrastMatrix(0.3f);
    master.gamma = 0.35f;
    float const positions[3] = {0.1f, 0.5f, 0.8f}, ranges[3] = {1.2f, 0.0f, 0.6f}, gammas[3] = {-0.5f, 0.3f, 0.7f};
    for (int i = 0; i < 3; ++i) {
        bands[i].matrix = Matrix::hueSaturationMatrix(15.0f * float(i), 0.2f);
        bands[i].position = positions[i], bands[i].range = ranges[i], bands[i].gamma = gammas[i];
        bands[i].enabled = true;
    }
    auto same = [&](auto rule) {
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const want = rule(Pixel{test::at(*input, x, y, 0), test::at(*input, x, y, 1), test::at(*input, x, y, 2),
                                              test::at(*input, x, y, 3)});
                float const w[4] = {want.r, want.g, want.b, want.a};
                for (int c = 0; c < 4; ++c) ASSERT_EQ(test::at(*out, x, y, c), w[c]) << x << "," << y << " component " << c;
            }
    };
    colorengine::rangeRows(*input, *out, box, master, bands);
    same([&](Pixel const& p) { return colorengine::transformPixel(p, master, bands); });
    colorengine::masterRows(*input, *out, box, master);
    same([&](Pixel const& p) { return colorengine::xformMatrix(master.matrix, colorengine::computeGamma(p, master.gamma)); });
    master.gamma = 0;
    colorengine::masterRows(*input, *out, box, master);
    same([&](Pixel const& p) { return colorengine::xformMatrix(master.matrix, p); });
}

// The rows with their steps (straightening as they read, a flash mixed in after) on a picture whose
// pixels repeat after the eight-pixel lanes, so lanes and the row's end meet the same pixels, and
// on one 45 pixels wide (sixteen-, eight- and four-pixel steps with pixels left after each): NaN,
// infinities, values below 0 and above 1 (the power branch), alpha 0 and too small to divide.
// Every pixel is the one-pixel rule's to the bit, with the bands and with the master stage alone, at
// every width the processor runs (four pixels a step always, eight and sixteen where it has them).
decltype(&colorengine::widths::fourRows) const kWidths[] = {
    colorengine::widths::fourRows, colorengine::widths::eightRows, colorengine::widths::sixteenRows};
decltype(&colorengine::widths::fourRunner) const kRunners[] = {
    colorengine::widths::fourRunner, colorengine::widths::eightRunner, colorengine::widths::sixteenRunner};

TEST(ColorEngineRows, StepsAndOddValuesEqualThePixelRuleToTheBit) {
    float const nan = std::nanf(""), inf = INFINITY;
    float const values[] = {0.0f, 0.3f, 1.0f, -0.2f, 0.7f, 2.5f,  nan, 0.00005f, 0.5f,
                            inf,  0.9f, -inf, 0.15f, 1.4f, 0.6f, 0.0f, 0.8f};
    int const rows = 24;
    colorengine::RangeTransform master, bands[3];
    master.matrix = Matrix::contrastMatrix(0.2f) * Matrix::hueSaturationMatrix(-30, 0.3f);
    master.enabled = true;
    float const positions[3] = {0.0f, 0.5f, 1.0f}, ranges[3] = {1.6f, 0.8f, 0.0f}, gammas[3] = {-0.3f, 0.0f, 0.4f};
    for (int i = 0; i < 3; ++i) {
        bands[i].matrix = Matrix::hueSaturationMatrix(25.0f * float(i), -0.2f);
        bands[i].position = positions[i], bands[i].range = ranges[i], bands[i].gamma = gammas[i];
        bands[i].enabled = true;
    }
    std::size_t const n = std::size(values);
    auto wide = [&](Image::AlphaType alpha) {
        ImagePtr const image(new Image(Image::Descriptor{Size{45, rows}, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha,
                                                         Box(0, 0, 45, rows)}));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 45; ++x)
                for (int c = 0; c < 4; ++c)
                    reinterpret_cast<float*>(image->pixel(x, y))[c] =
                        values[std::size_t(x * 5 + y * 3 + c * 7 + (c == 3 ? x / 3 : 0)) % n];
        return image;
    };
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT})
        for (float gamma : {0.0f, 0.2f, -0.6f})
            for (bool tinted : {false, true})
                for (ImagePtr const& input : {test::laneTailPicture(values, rows, alpha), wide(alpha)}) {
                    master.gamma = gamma;
                    Box const box = input->dod;
                    ImagePtr const out(new Image(input->descriptor()));
                    colorengine::RowSteps const steps{.straighten = alpha == Image::ALPHA_PREMULT, .tinted = tinted,
                                                      .tint = Pixel{0.3f, 0.1f, 0.05f, 0.4f}};
                    // Where two NaNs meet in a sum or product, which one's sign a result keeps is the
                    // compiler's choice of operand order in each place the rows are built into: the
                    // runs' checks take any NaN for a NaN.
                    bool anyNaN = false;
                    auto same = [&](auto rule) {
                        for (int y = box.y0; y < box.y1; ++y)
                            for (int x = box.x0; x < box.x1; ++x) {
                                Pixel p{test::at(*input, x, y, 0), test::at(*input, x, y, 1),
                                        test::at(*input, x, y, 2), test::at(*input, x, y, 3)};
                                if (steps.straighten) p = kit::straightened(p);
                                Pixel want = rule(p);
                                if (tinted) want = colorengine::tinted(want, steps.tint);
                                float const w[4] = {want.r, want.g, want.b, want.a};
                                for (int c = 0; c < 4; ++c) {
                                    float const have = test::at(*out, x, y, c);
                                    if (anyNaN && std::isnan(have) && std::isnan(w[c])) continue;
                                    ASSERT_EQ(std::memcmp(&have, &w[c], sizeof have), 0)
                                        << x << "," << y << " component " << c << ": " << have << ", not " << w[c];
                                }
                            }
                    };
                    auto const ranged = [&](Pixel const& p) { return colorengine::transformPixel(p, master, bands); };
                    auto const masterOnly = [&](Pixel const& p) {
                        return colorengine::xformMatrix(master.matrix, colorengine::computeGamma(p, master.gamma));
                    };
                    colorengine::rangeRows(*input, *out, box, master, bands, steps);
                    same(ranged);
                    colorengine::masterRows(*input, *out, box, master, steps);
                    same(masterOnly);
                    // Every width this processor has, not only the widest the rows above chose.
                    for (std::size_t k = 0; k < std::size(kWidths); ++k) {
                        auto* const rows = kWidths[k];
                        SCOPED_TRACE("width " + std::to_string(k));
                        if (!rows(*input, *out, box, master, &bands, steps)) continue;
                        same(ranged);
                        rows(*input, *out, box, master, nullptr, steps);
                        same(masterOnly);
                    }
                    // And a run at a time (an 8-bit band's runs): each width's, and the widest.
                    anyNaN = true;
                    auto const runs = [&](colorengine::RowRunner const& run) {
                        for (int y = box.y0; y < box.y1; ++y)
                            run(reinterpret_cast<float const*>(input->pixel(box.x0, y)),
                                reinterpret_cast<float*>(out->pixel(box.x0, y)), box.width());
                    };
                    for (std::size_t k = 0; k < std::size(kRunners); ++k) {
                        SCOPED_TRACE("runs of width " + std::to_string(k));
                        if (auto const run = kRunners[k](master, &bands, steps)) {
                            runs(*run);
                            same(ranged);
                            runs(*kRunners[k](master, nullptr, steps));
                            same(masterOnly);
                        }
                    }
                    runs(*colorengine::runner(master, &bands, steps));
                    same(ranged);
                }
}

// ---- band mattes ----

struct MatteCase {
    char const* output;
    Values values;
    double position, width;
};
void PrintTo(MatteCase const& c, std::ostream* os) { *os << c.output; }

class ColorEngineMatte : public ::testing::TestWithParam<MatteCase> {};

// The band's weight of the premultiplied input's luminance, whatever the colour parameters.
TEST_P(ColorEngineMatte, IsTheBandWeightOfTheUncorrectedInput) {
    MatteCase const& c = GetParam();
    ImagePtr const input = test::chart(kBox, 4, 4, -0.2f, 1.4f);
    auto const cpu = test::cpuEngine();
    Box const roi(0, 10, 40, 30);  // beyond the input on the left
    test::Result const r = engineWith(c.values, input).eval(Request::tile(Size{160, 90}, roi), *cpu, c.output);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(r.image->dod, roi.intersect(kBox));
    for (int y = r.image->dod.y0; y < r.image->dod.y1; ++y)
        for (int x = r.image->dod.x0; x < r.image->dod.x1; ++x) {
            double const a = test::at(*input, x, y, 3);
            double const l = luma({test::at(*input, x, y, 0) * a, test::at(*input, x, y, 1) * a, test::at(*input, x, y, 2) * a});
            ASSERT_NEAR(test::at(*r.image, x, y, 0), std::clamp(smh(c.position, c.width, l), 0.0, 1.0), 2e-6) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, ColorEngineMatte,
                         ::testing::Values(MatteCase{"shadows", {}, 0, 1.6}, MatteCase{"midtones", kAllFour, 0.45, 0.6},
                                           MatteCase{"midtones", {{"master.gamma", 80}}, 0.5, 0.8},
                                           MatteCase{"highlights", {{"highlights.pos", 70}, {"highlights.range", 10}}, 0.7,
                                                     0.2}));

// ---- regions ----

struct RegionCase {
    char const* name;
    Box roi;
    Box dod;  // of the result
};
void PrintTo(RegionCase const& c, std::ostream* os) { *os << c.name; }

class ColorEngineRegion : public ::testing::TestWithParam<RegionCase> {};

// The output covers the request within the input; a request that misses it gives an empty data
// box (and no pixel is computed).
TEST_P(ColorEngineRegion, OutputCoversTheRequestWithinTheInput) {
    RegionCase const& c = GetParam();
    ImagePtr const input = test::chart(kBox, 4, 6);
    auto const cpu = test::cpuEngine();
    Request request = Request::whole(Size{160, 90});
    request.roi = c.roi;
    test::Result const r = engineWith({{"master.gamma", 30}}, input).eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, c.dod);
    EXPECT_TRUE(r.image->dod.isEmpty() == c.dod.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ColorEngineRegion,
                         ::testing::Values(RegionCase{"inside", Box(10, 5, 20, 30), Box(10, 5, 20, 30)},
                                           RegionCase{"overlapping", Box(-10, 30, 20, 80), Box(3, 30, 20, 41)},
                                           RegionCase{"unbounded", Box::infiniteBox(), kBox},
                                           RegionCase{"missing", Box(100, 50, 120, 60), Box()},
                                           RegionCase{"missingInXOnly", Box(80, 5, 120, 30), Box()}));

TEST(ColorEngine, NoInputNoOutput) {
    auto const cpu = test::cpuEngine();
    for (char const* output : {"output", "midtones"}) {
        test::Result const r = Harness("colorEngine").eval(Request::whole(Size{160, 90}), *cpu, output);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.image);
    }
}

int const conformance = test::addConformance(
    {"colorEngine",
     {{"master", {{"master.hue", Value(40.0)}, {"master.saturation", Value(30.0)}, {"master.gamma", Value(25.0)}}},
      {"allRanges",
       {{"master.contrast", Value(20.0)},
        {"shadows.gamma", Value(-40.0)},
        {"midtones.saturation", Value(60.0)},
        {"midtones.gamma", Value(30.0)},
        {"highlights.brightness", Value(-30.0)},
        {"highlights.gamma", Value(70.0)}}},
      {"bandOnly", {{"shadows.blueGain", Value(50.0)}}}}});

}  // namespace
}  // namespace fxx::colorEngine_test
