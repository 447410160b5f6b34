// "effectScaler" against its three stages and the range preview written in double precision, its
// neutral settings (the foreground itself) and its regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "ops/colour/effectScaler.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "framework/UiDefinition.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::effectScaler_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Values = std::map<std::string, Value>;
using Px = std::array<double, 4>;

// Compares the operator with a double-precision model of its rule, built from value(), luma(),
// Limits, scaled() and previewed(). A case's map of parameter values goes both to the operator,
// through scaler(), and to the model, so one list describes both sides. Settings that change
// nothing are tested in a suite of their own, because there the result must be the foreground
// image itself and not a computed copy. The remaining tests use fixed pixels, boxes or the
// recorded interface calls. The tests share kBox but no mutable state.
Box const kBox(0, 0, 64, 40);

// A case lists only what it changes, so the fallback given for an id has to equal the operator's
// own default, or the two sides would compute with different settings.
double value(Values const& v, char const* id, double fallback) {
    auto it = v.find(id);
    return it == v.end() ? fallback : it->second.toDouble();
}

double luma(Px const& p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// Turns a background luma into three tonal weights that add up to 1. The limits are percentages
// and are expected in rising order: shadow, low midtone, high midtone, highlight.
struct Limits {
    double h, mh, ml, s;
    explicit Limits(Values const& v)
        : h(value(v, "range.highlightLimit", 88) / 100), mh(value(v, "range.midtoneHighLimit", 64) / 100),
          ml(value(v, "range.midtoneLowLimit", 36) / 100), s(value(v, "range.shadowLimit", 12) / 100) {}
    // (shadow, midtone, highlight)
    std::array<double, 3> weights(double l) const {
        if (l < s) return {1, 0, 0};
        // Shadows fade into midtones linearly: with the default limits 0.12 and 0.36, a luma of
        // 0.24 gives (0.5, 0.5, 0). If both limits are equal this branch is never reached, so the
        // division by zero does not arise.
        if (l < ml) return {1 - (l - s) / (ml - s), (l - s) / (ml - s), 0};
        if (l < mh) return {0, 1, 0};
        // The same ramp on the upper side: a luma of 0.76 lies halfway between 0.64 and 0.88 and
        // gives (0, 0.5, 0.5).
        if (l < h) return {0, 1 - (l - mh) / (h - mh), (l - mh) / (h - mh)};
        return {0, 0, 1};
    }
    // The operator's float luma and the double luma here can fall on different sides of a limit,
    // so callers leave out pixels this close to one.
    bool near(double l) const {
        for (double e : {h, mh, ml, s})
            if (std::fabs(l - e) < 1e-6) return true;
        return false;
    }
};

// The expected pixel from foreground f over background b. The stages run in a fixed order, each on
// the result of the one before, and each scales the distance from the background, so a scale of 0
// gives the background's value and 1 keeps the current one.
Px scaled(Px const& f, Px const& b, Values const& v) {
    // A scale closer to 1 than 0.0001 counts as neutral: 100.005 percent is ignored, 100.01
    // percent is not.
    auto changes = [](double s) { return std::fabs(s - 1) >= 0.0001; };
    double const red = value(v, "red", 100) / 100, green = value(v, "green", 100) / 100, blue = value(v, "blue", 100) / 100;
    double const lumaScale = value(v, "luma", 100) / 100, chroma = value(v, "chroma", 100) / 100;
    Px d = f;
    // The channel scales leave alpha alone: even with all three at 0 the colour is the
    // background's but alpha stays the foreground's.
    if (changes(red) || changes(green) || changes(blue))
        d = {b[0] + (f[0] - b[0]) * red, b[1] + (f[1] - b[1]) * green, b[2] + (f[2] - b[2]) * blue, f[3]};
    // Skipping the neutral case matters because the rounded YIQ coefficients do not invert
    // exactly: pure red would come back with a blue of about 0.001.
    if (changes(lumaScale) || changes(chroma)) {
        auto yiq = [](Px const& p) {
            return std::array<double, 3>{0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2], 0.596 * p[0] - 0.275 * p[1] - 0.321 * p[2],
                                         0.212 * p[0] - 0.523 * p[1] + 0.311 * p[2]};
        };
        auto const yb = yiq(b), yd = yiq(d);
        double const y = yb[0] + (yd[0] - yb[0]) * lumaScale, i = yb[1] + (yd[1] - yb[1]) * chroma,
                     q = yb[2] + (yd[2] - yb[2]) * chroma;
        d = {y + 0.956 * i + 0.621 * q, y - 0.272 * i - 0.647 * q, y - 1.105 * i + 1.702 * q, d[3]};
    }
    double const hs = value(v, "range.highlight", 100) / 100, ms = value(v, "range.midtone", 100) / 100,
                 ss = value(v, "range.shadow", 100) / 100;
    if (value(v, "range.enable", 0) != 0 && (changes(hs) || changes(ms) || changes(ss))) {
        // The background's luma chooses the tonal range, however bright the foreground is.
        auto const w = Limits(v).weights(luma(b));
        // With midtones at 40 percent and limits at 20 and 30, a background luma of 0.25 weighs
        // shadow and midtone by half each, so k = 0.5 * 0.4 + 0.5 * 1 = 0.7.
        double const k = hs * w[2] + ms * w[1] + ss * w[0];
        // Unlike the two stages before it, this one scales alpha as well.
        for (int c = 0; c < 4; ++c) d[c] = b[c] + (d[c] - b[c]) * k;
    }
    return d;
}

// The preview depends on the background alone; neither the foreground nor any scale enters it.
Px previewed(Px const& b, Values const& v) {
    auto const w = Limits(v).weights(luma(b));
    int const preview = int(value(v, "range.rangePreview", 0));
    // 1 selects highlights, 2 midtones and any other value shadows. The caller has already ruled
    // out 0, which means no preview.
    double const m = preview == 1 ? w[2] : preview == 2 ? w[1] : w[0];
    // Blends from opaque red at weight 0 to the background at weight 1. A grey of 0.4 with alpha
    // 0.8 at weight 0.5 gives (0.7, 0.2, 0.2, 0.9).
    return {1 + (b[0] - 1) * m, b[1] * m, b[2] * m, 1 + (b[3] - 1) * m};
}

Px at(Image const& image, int x, int y) {
    return {test::at(image, x, y, 0), test::at(image, x, y, 1), test::at(image, x, y, 2), test::at(image, x, y, 3)};
}

Harness scaler(Values const& v, ImagePtr const& fg, ImagePtr const& bg) {
    Harness h("effectScaler");
    for (auto const& [id, value] : v) h.param(id.c_str(), value);
    h.input("foreground", fg).input("background", bg);
    return h;
}

struct Case {
    char const* name;
    Values values;
};
// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class EffectScalerRule : public ::testing::TestWithParam<Case> {};

TEST_P(EffectScalerRule, MatchesTheDefinition) {
    Case const& c = GetParam();
    ImagePtr const fg = test::chart(kBox, 4, 11, -0.1f, 1.2f, Image::ALPHA_PREMULT);
    ImagePtr const bg = test::chart(kBox, 4, 12, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    auto const cpu = test::cpuEngine();
    test::Result const r = scaler(c.values, fg, bg).eval(Request::whole(Size{160, 90}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // Had the operator taken these settings for neutral, it would have returned the foreground;
    // this reports that before any pixel is compared.
    ASSERT_NE(r.image.get(), fg.get());
    ASSERT_EQ(r.image->dod, kBox);
    bool const preview = value(c.values, "range.rangePreview", 0) != 0;
    Limits const limits(c.values);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            Px const b = at(*bg, x, y);
            if (limits.near(luma(b))) continue;  // at a limit float decides the side
            Px const want = preview ? previewed(b, c.values) : scaled(at(*fg, x, y), b, c.values);
            Px const got = at(*r.image, x, y);
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1e-5) << x << "," << y << " component " << k;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectScalerRule,
    ::testing::Values(
        Case{"channels", {{"red", Value(50.0f)}, {"green", Value(140.0f)}, {"blue", Value(0.0f)}}},
        Case{"noColourChangeKeepsTheForegroundsAlpha", {{"red", Value(0.0f)}, {"green", Value(0.0f)}, {"blue", Value(0.0f)}}},
        Case{"lumaOnly", {{"luma", Value(0.0f)}}},
        Case{"chroma", {{"chroma", Value(180.0f)}, {"luma", Value(60.0f)}}},
        Case{"tonal", {{"range.enable", Value(true)}, {"range.shadow", Value(0.0f)}, {"range.highlight", Value(250.0f)}}},
        Case{"allStages",
             {{"red", Value(80.0f)}, {"chroma", Value(120.0f)}, {"range.enable", Value(true)}, {"range.midtone", Value(40.0f)},
              {"range.midtoneLowLimit", Value(30.0f)}, {"range.shadowLimit", Value(20.0f)}}},
        Case{"scaleJustAboveTheNeutralBand", {{"blue", Value(100.01f)}}},
        Case{"previewMidtones", {{"range.enable", Value(true)}, {"range.rangePreview", Value(std::int32_t(2))}}},
        Case{"previewShadowsOverridesScales",
             {{"range.enable", Value(true)}, {"range.rangePreview", Value(std::int32_t(3))}, {"red", Value(10.0f)}}},
        Case{"previewHighlights", {{"range.enable", Value(true)}, {"range.rangePreview", Value(std::int32_t(1))}}}));

// A separate fixture type, because these cases would fail the rule above that the result is a new
// image.
class EffectScalerNeutral : public ::testing::TestWithParam<Case> {};

// Neutral settings hand back the foreground image itself.
TEST_P(EffectScalerNeutral, HandsBackTheForeground) {
    ImagePtr const fg = test::chart(kBox, 4, 1), bg = test::chart(kBox, 4, 2);
    auto const cpu = test::cpuEngine();
    test::Result const r = scaler(GetParam().values, fg, bg).eval(Request::whole(Size{160, 90}), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), fg.get());
}

// The band case stays 0.00005 from a scale of 1, half the threshold. The last two cases set range
// parameters with the switch off, where they must have no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectScalerNeutral,
    ::testing::Values(Case{"defaults", {}}, Case{"defaultsWithRangesOn", {{"range.enable", Value(true)}}},
                      Case{"withinTheNeutralBand", {{"red", Value(100.005f)}, {"luma", Value(99.995f)}}},
                      Case{"tonalScalesWhileRangesOff", {{"range.shadow", Value(0.0f)}}},
                      Case{"previewWhileRangesOff", {{"range.rangePreview", Value(std::int32_t(2))}}}));

// Range preview: a mid-grey background shows itself among the midtones; black shows opaque red.
TEST(EffectScaler, PreviewOfMidtones) {
    Image::Descriptor const d{Size{2, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, Box(0, 0, 2, 1)};
    ImagePtr bg(new Image(d));
    float* p = reinterpret_cast<float*>(bg->data);
    // The grey has luma 0.5, inside the midtones from 0.36 to 0.64, so its weight is 1; black has
    // weight 0.
    float const pixels[8] = {0.5f, 0.5f, 0.5f, 0.8f, 0, 0, 0, 0.4f};
    std::copy(pixels, pixels + 8, p);
    auto const cpu = test::cpuEngine();
    test::Result const r = scaler({{"range.enable", Value(true)}, {"range.rangePreview", Value(std::int32_t(2))}},
                                  test::chart(Box(0, 0, 2, 1), 4, 3), bg)
                               .eval(Request::whole(Size{2, 1}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    Px const grey = at(*r.image, 0, 0), black = at(*r.image, 1, 0);
    // The expected alpha is written as a float because the result is a widened float, which
    // differs from the double 0.8.
    EXPECT_EQ(grey, (Px{0.5, 0.5, 0.5, 0.8f}));
    EXPECT_EQ(black, (Px{1, 0, 0, 1}));
}

// Shadows scaled to 0: dark background pixels keep the background exactly; from the midtones up
// the change stays as the foreground made it.
TEST(EffectScaler, ShadowScaleZeroKeepsTheDarkBackground) {
    ImagePtr const fg = test::chart(kBox, 4, 5), bg = test::chart(kBox, 4, 6, -0.4f, 1.0f);
    auto const cpu = test::cpuEngine();
    test::Result const r =
        scaler({{"range.enable", Value(true)}, {"range.shadow", Value(0.0f)}}, fg, bg).eval(Request::whole(Size{160, 90}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    int dark = 0, bright = 0;
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            double const l = luma(at(*bg, x, y));
            // Just inside the default limits of 0.12 and 0.36. Pixels on the ramp between them get
            // a partial scale and are not checked here.
            if (l < 0.1199) {
                ++dark;
                // Exact, since a factor of 0 removes the whole difference from the background. The
                // bright side needs a tolerance, because adding the difference back to the
                // background may round.
                ASSERT_EQ(at(*r.image, x, y), at(*bg, x, y));
            } else if (l > 0.3601) {
                ++bright;
                for (int c = 0; c < 4; ++c) ASSERT_NEAR(test::at(*r.image, x, y, c), test::at(*fg, x, y, c), 1e-6);
            }
        }
    // Both counts must be positive, or the loop could pass without having compared anything.
    EXPECT_GT(dark, 0);
    EXPECT_GT(bright, 0);
}

TEST(EffectScaler, MissingInputs) {
    ImagePtr const fg = test::chart(kBox, 4, 1);
    auto const cpu = test::cpuEngine();
    // Red at 50 would normally change the picture, so getting the foreground back shows that the
    // missing background decides the result.
    Harness noBackground("effectScaler");
    noBackground.param("red", Value(50.0f)).input("foreground", fg);
    test::Result r = noBackground.eval(Request::whole(Size{160, 90}), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), fg.get());

    Harness noForeground("effectScaler");
    noForeground.param("red", Value(50.0f)).input("background", fg);
    // The roles are not symmetric: a background alone is not passed through, and the evaluation
    // fails without an image.
    r = noForeground.eval(Request::whole(Size{160, 90}), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

struct RegionCase {
    char const* name;
    Box fg, bg, roi, dod;
};
void PrintTo(RegionCase const& c, std::ostream* os) { *os << c.name; }

class EffectScalerRegion : public ::testing::TestWithParam<RegionCase> {};

// The output covers the request within both inputs; an input without pixels there leaves an empty
// box and no pixel work.
TEST_P(EffectScalerRegion, OutputCoversTheRequestWithinBothInputs) {
    RegionCase const& c = GetParam();
    auto image = [](Box const& box, std::uint32_t seed) {
        // Empty boxes skip the chart and get a bare image with the same format and frame, so the
        // operator still receives an input, only one without pixels.
        if (!box.isEmpty()) return test::chart(box, 4, seed);
        Image::Descriptor const d{Size{160, 90}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
        return ImagePtr(new Image(d));
    };
    Request request = Request::whole(Size{160, 90});
    request.roi = c.roi;
    auto const cpu = test::cpuEngine();
    // The green scale keeps the settings from being neutral; otherwise the foreground would come
    // back with its own box instead of the intersection.
    test::Result const r = scaler({{"green", Value(30.0f)}}, image(c.fg, 1), image(c.bg, 2)).eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, c.dod);
    EXPECT_EQ(r.image->dod.isEmpty(), c.dod.isEmpty());
}

// In the first case the largest lower edges are 10 and 5 and the smallest upper edges 50 and 30.
// In the second, the inputs overlap in y but not in x, which must be enough to empty the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectScalerRegion,
    ::testing::Values(
        RegionCase{"allThreeMeet", Box(0, 0, 50, 40), Box(10, 5, 60, 45), Box(-5, 0, 55, 30), Box(10, 5, 50, 30)},
        RegionCase{"backgroundMissingInXOnly", Box(0, 0, 50, 40), Box(60, 0, 90, 40), Box(0, 0, 100, 40), Box()},
        RegionCase{"emptyForeground", Box(), Box(0, 0, 50, 40), Box(0, 0, 50, 40), Box()},
        RegionCase{"emptyBackground", Box(0, 0, 50, 40), Box(), Box(0, 0, 50, 40), Box()}));

// "range.enable" switches the range parameters: a change asks for an update of "range.*", and the
// update enables them exactly while it is on.
TEST(EffectScaler, RangeSwitchEnablesTheRangeParameters) {
    Harness const h("effectScaler");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    using Scaler = test::TypedValues<ops::EffectScaler>;
    using P = Scaler::Params;
    test::RecordingUiContext ctx;
    // The change handler is expected to request the update by pattern; the handler for the
    // individual parameters is called directly below.
    ui->changed(Scaler::id(&P::rangeEnable), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update range.*"), ctx.transcript.end());
    ID const highlight = Scaler::id(&P::highlight), preview = Scaler::id(&P::preview);
    // Both states are tried on the same context, with one scale and the preview menu standing in
    // for the group.
    for (bool on : {false, true}) {
        ctx.values = Scaler::of({.rangeEnable = on});
        ui->update(highlight, ctx);
        ui->update(preview, ctx);
        EXPECT_EQ(ctx.enabled[highlight], on);
        EXPECT_EQ(ctx.enabled[preview], on);
    }
}

int const conformance = test::addConformance(
    {"effectScaler",
     {{"stages",
       {{"red", Value(60.0f)},
        {"luma", Value(130.0f)},
        {"chroma", Value(70.0f)},
        {"range.enable", Value(true)},
        {"range.highlight", Value(200.0f)},
        {"range.shadow", Value(30.0f)}}},
      {"preview", {{"range.enable", Value(true)}, {"range.rangePreview", Value(std::int32_t(2))}}}},
     {{"foreground"}, {"background"}}});

}  // namespace
}  // namespace fxx::effectScaler_test
