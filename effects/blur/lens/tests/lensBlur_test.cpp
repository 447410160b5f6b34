// The Lens Blur ML effect "lensBlur": its defaults against OpenCV's filter2D between the gamma
// passes, its iris against a direct Bézier evaluation of the profile, its depth layers against the
// documented tables and a naive far-to-near loop, the focus map, the highlight boost's curve, the
// noisy iris's renormalisation, its regions and its on-screen rules.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/blur/lens/LensBlurStages.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::lensBlur_test {
namespace {

using lensblur::LensBlurSettings;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};

// Each row holds only the parameters that differ from the defaults, in the operator's own units:
// percentages such as 60.0 for the bokeh, and std::int32_t for menu entries. A new row needs the
// same value types.
test::Conformance table() {
    test::Conformance c{"lensBlur",
                        {{"defaults", {}},
                         {"bokeh_noise", {{"iris.bokeh", Value(60.0)}, {"noise.intensity", Value(40.0)}}},
                         {"boost_circle", {{"iris.shape", Value(std::int32_t(0))}, {"highlight.boost", Value(100.0)},
                                           {"highlight.suppressThreshold", Value(30.0)}, {"irisScale", Value(30.0)}}},
                         {"layer_depth", {{"zmap.type", Value(std::int32_t(2))}, {"zmap.smoothness", Value(std::int32_t(2))},
                                          {"zmap.depthOfField", Value(20.0)}, {"irisScale", Value(40.0)}}},
                         {"layer_obscured", {{"zmap.type", Value(std::int32_t(2))}, {"zmap.useObscuration", Value(true)},
                                             {"zmap.channel", Value(std::int32_t(1))}, {"zmap.invert", Value(true)},
                                             {"zmap.gamma", Value(2.0)}}},
                         {"blend_normal", {{"post.applyMode", Value(std::int32_t(1))}, {"post.applyMix", Value(50.0)}}}}};
    c.inputs = {{"input"}, {"zmap"}};
    c.frame = kFrame;
    // The FFT convolution's float error (1e-5 of full scale, up to 4.5 after a boost), magnified
    // by the straightening (alpha down to 0.25) and by the 1 / 2.2 power at dark values.
    c.tolerance = 2e-3;
    c.tileTolerance = 1e-5;  // every tile is made from the whole frame
    return c;
}
// The int exists only so that its initialiser registers the table before main() runs. table()
// reads kFrame, so this has to stay below it: within one file, namespace-scope objects are
// initialised in the order they are written.
int const conformance = test::addConformance(table());

// Every call makes a new engine. The caller has to keep the pointer for as long as it uses a
// context made from it, since context() passes on only the address.
boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

// Coordinates are those of the image's box, which may be negative or start away from 0. Nothing is
// checked: the image must be float, (x, y) inside its box, and c must stay 0 for a one-channel
// image.
float at(Image const& image, int x, int y, int c = 0) {
    return reinterpret_cast<float const*>(image.pixel(x, y))[c];
}

// An opaque picture with values between 0.1 and 0.9.
ImagePtr opaque(Size frame, Box dod) {
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_OPAQUE, dod};
    ImagePtr image(new Image(d));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = 0.5f + 0.4f * std::sin(x * 0.21f + y * 0.05f);
            p[1] = 0.5f + 0.4f * std::cos(x * 0.07f - y * 0.19f);
            // Blue is made of hard-edged 5 by 3 blocks: x 0..4 with y 0..2 gives 0 % 4 = 0 and so
            // 0.9, x 5..9 gives 1 and so 0.1. Red and green vary slowly and change little under a
            // small blur, so the steps in blue are what shows a wrong kernel.
            p[2] = ((x / 5 + y / 3) % 4 == 0) ? 0.9f : 0.1f;
            p[3] = 1;
        }
    return image;
}

// A ramp from 0 at the box's left column to 1 at its right one, the same in every row; in a box 21
// wide, column 10 is 10 / 20 = 0.5. The box must be at least two pixels wide, or the division is
// by zero.
ImagePtr depthMap(Size frame, Box dod) {
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, dod};
    ImagePtr image(new Image(d));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            *reinterpret_cast<float*>(image->pixel(x, y)) = float(x - dod.x0) / float(dod.width() - 1);
    return image;
}

// Lets a test call a single stage without the operator around it. The region is the whole frame
// until the test narrows ctx.output.roi.
Operator::EvalContext context(Engine& engine, Size frame) {
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(Request::whole(frame), &engine);
    ctx.output.format = Image::kFormat_Float;
    return ctx;
}

// ---- settings ----

TEST(LensBlurSettings, FractionsScalesAndViews) {
    lensblur::LensBlurParams p;
    p.irisScale = 100;
    p.irisScaleXY = Point2D{50, 50};
    p.noiseStretch = 50;
    // The menu value is unsigned here, while the operator tests pass std::int32_t; either integer
    // has to be read as entry 4, which means six sides.
    p.shape = Value(std::uint32_t(4));
    LensBlurSettings s = lensblur::settingsFrom(ID("output"), p);
    // 100 percent is 0.23 of the frame's height, and the 50 percent per axis halves it: 0.23 * 0.5
    // = 0.115.
    EXPECT_NEAR(s.irisScale.x, 0.115f, 1e-6);
    EXPECT_NEAR(s.irisScale.y, 0.115f, 1e-6);
    // A stretch of 50 makes the noise one and a half times as large in x as in y, 6 against 4. The
    // negative stretch further down moves the enlargement to y instead of shrinking x.
    EXPECT_NEAR(s.noiseScale.x, 6, 1e-5);
    EXPECT_NEAR(s.noiseScale.y, 4, 1e-5);
    EXPECT_EQ(s.sides, 6);
    EXPECT_NEAR(s.noiseBlur, 5, 1e-6);
    p.noiseStretch = -50;
    p.shape = Value(1.5);
    s = lensblur::settingsFrom(ID("noisyIris"), p);
    EXPECT_NEAR(s.noiseScale.x, 4, 1e-5);
    EXPECT_NEAR(s.noiseScale.y, 6, 1e-5);
    EXPECT_EQ(s.sides, 2);  // neither an integer nor a menu value: a circle
    EXPECT_EQ(s.outputView, lensblur::kViewNoisyIris);
    // An unknown output name falls back to the normal picture instead of failing.
    EXPECT_EQ(lensblur::outputViewOf(ID("nothing")), lensblur::kViewOutput);
}

// "irisScaleXY" given one number counts for both axes, through the operator's own reading.
TEST(LensBlurSettings, OneNumberForBothAxes) {
    test::Harness h("lensBlur");
    h.param("irisScale", Value(100.0)).param("irisScaleXY", Value(50.0));
    Size const hd{1920, 1080};
    auto const [ok, out] = h.prepare(Request::whole(hd));
    EXPECT_TRUE(ok);
    // 0.115 * 1080 = 124.2, rounded up to 125 on all four sides, since the fraction is of the
    // height for x as well. Were the single number ignored, the padding would be the 249 of the
    // full scale.
    int const pad = int(std::ceil(0.115f * 1080));
    EXPECT_EQ(out.dod, Box(-pad, -pad, 1920 + pad, 1080 + pad));
}

// ---- iris ----

// The profile value at a position, from the curve directly in doubles: 32 samples of the cubic
// Bézier (x controls p0..p3, y controls 1, 1, 0, 0), mirrored for a positive bokeh, ordered by
// position and joined by straight lines, the ends held flat.
double bezierProfile(double bokeh, double shading, double position) {
    double const b = std::fabs(bokeh);
    // Below 0.01 the bokeh counts as none and the iris is flat; the case with bokeh 0.005 checks
    // that its shading of 0.7 then has no effect.
    if (b < 0.01) return 1;
    // For bokeh 1 and shading 0: h = 0.2, p0 = 0, p3 = 2 - 1 - 0.15 = 0.85, and the inner points
    // are 0.17 and 0.68. Mirrored, the curve runs from position 1 down to 0.15, so the iris is
    // empty inside 0.15. With shading 1, h = 1 and p3 = 0.25, which moves that limit out to 0.75.
    double const h = 0.8 * shading + 0.2, p0 = 2 * std::max(0.0, 0.5 - b), p3 = 2 - b - 0.75 * h;
    double const p1 = p0 + (p3 - p0) * h, p2 = p3 - (p3 - p0) * h;
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 32; ++i) {
        double const w = i / 31.0, u = 1 - w;
        double const X = p0 * u * u * u + 3 * p1 * u * u * w + 3 * p2 * u * w * w + p3 * w * w * w;
        pts.push_back({bokeh < 0 ? X : 1 - X, u * u * u + 3 * u * u * w});
    }
    // Mirroring leaves the positions in falling order, while the search below takes the first
    // sample at or beyond the position and so needs them rising.
    std::stable_sort(pts.begin(), pts.end(), [](auto const& a, auto const& c) { return a.first < c.first; });
    if (position <= pts.front().first) return pts.front().second;
    for (std::size_t i = 1; i < pts.size(); ++i)
        if (position <= pts[i].first) {
            double const d = pts[i].first - pts[i - 1].first;
            double const t = d > 0 ? (position - pts[i - 1].first) / d : 1;
            return pts[i - 1].second + (pts[i].second - pts[i - 1].second) * t;
        }
    return pts.back().second;
}

TEST(LensBlurIris, ProfilesFollowTheCurve) {
    struct Case {
        float bokeh, shading;
    };
    for (Case c : {Case{1, 0}, Case{-1, 0}, Case{1, 1}, Case{0.2f, 0}, Case{-0.6f, 0.5f}, Case{0.005f, 0.7f}}) {
        auto engine = cpu();
        Size const frame{300, 300};
        Operator::EvalContext ctx = context(*engine, frame);
        LensBlurSettings s;
        s.sides = 2;
        s.bokeh = c.bokeh;
        s.bokehShading = c.shading;
        s.irisScale = Point2D{0.4f, 0.4f};  // 120 pixels
        ASSERT_TRUE(lensblur::renderIrisKernel(s, ctx, 1.0f));
        Image const& k = *ctx.image;
        // The kernel is square with an odd width, so half the width, rounded down, is the centre
        // pixel in x and also its row.
        int const cx = k.dod.width() / 2;
        double const r = 120;
        // Each pixel against the profile within a pixel of its position (steep stretches move fast),
        // to 8-bit steps.
        double worst = 0;
        // The walk goes right from the centre and stops five pixels short of the rim at 120, where
        // partly covered edge pixels would mix with the profile.
        for (int x = cx; x < cx + 115; ++x) {
            double const pos = (x - cx) / r;
            double lo = 1, hi = 0;
            // 21 samples in steps of a tenth of a pixel cover one pixel to each side. The starting
            // lo = 1 and hi = 0 are replaced by the first sample, because the profile stays within
            // 0..1.
            for (int i = -10; i <= 10; ++i) {
                double const v = bezierProfile(c.bokeh, c.shading, pos + i / (10 * r));
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
            double const got = at(k, x, cx);
            // Both differences are negative or zero while the pixel lies between lo and hi, so
            // worst grows only by the distance outside that range.
            worst = std::max(worst, std::max(lo - got, got - hi));
        }
        EXPECT_LT(worst, 3.0 / 255) << c.bokeh << " " << c.shading;
    }
    // The documented table, on the rendered iris: bokeh 1 shading 0 is 0 up to 0.15 and about 0.39
    // at 0.5; bokeh 1 shading 1 is 0 up to 0.75; bokeh 0.2 is about 0.65 at the centre and 1 from
    // 0.4 outward.
    auto rendered = [](float bokeh, float shading, double position) {
        auto engine = cpu();
        Operator::EvalContext ctx = context(*engine, Size{300, 300});
        LensBlurSettings s;
        s.sides = 2;
        s.bokeh = bokeh;
        s.bokehShading = shading;
        s.irisScale = Point2D{0.4f, 0.4f};
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a lambda that
        // returns a float does not allow.
        EXPECT_TRUE(lensblur::renderIrisKernel(s, ctx, 1.0f));
        int const c = ctx.image->dod.width() / 2;
        return at(*ctx.image, c + int(std::lround(position * 120)), c);
    };
    EXPECT_EQ(rendered(1, 0, 0.1), 0.0f);
    // The curve passes position 0.5 at w of about 0.574, where its height is 0.426 * 0.426 *
    // (0.426 + 3 * 0.574), about 0.39.
    EXPECT_NEAR(rendered(1, 0, 0.5), 0.39, 0.02);
    EXPECT_EQ(rendered(1, 1, 0.7), 0.0f);
    EXPECT_NEAR(rendered(0.2f, 0, 0.0), 0.65, 0.02);
    EXPECT_NEAR(rendered(0.2f, 0, 0.6), 1.0, 1.0 / 255);
}

TEST(LensBlurIris, KernelIsAnOddSquareAtTheOrigin) {
    auto engine = cpu();
    for (int sides : {2, 3, 6, 16})
        for (float scale : {1.0f, 2.0f}) {
            Operator::EvalContext ctx = context(*engine, Size{200, 120});
            LensBlurSettings s;
            s.sides = sides;
            s.rotation = 17;
            // The larger fraction sets the size: 0.1 * 120 = 12 pixels in x against 6 in y, and
            // the kernel stays square around the longer reach.
            s.irisScale = Point2D{0.1f, 0.05f};
            ASSERT_TRUE(lensblur::renderIrisKernel(s, ctx, scale));
            Box const b = ctx.image->dod;
            EXPECT_EQ(b.x0, 0);
            EXPECT_EQ(b.y0, 0);
            EXPECT_EQ(b.width(), b.height());
            // An odd width gives the kernel a true centre pixel; with an even one the blurred
            // picture would sit half a pixel off.
            EXPECT_EQ(b.width() % 2, 1);
            // The kernel is its own little frame and does not keep the 200 by 120 of the request.
            EXPECT_EQ(ctx.image->size.width, b.width());
            // The radius (12 pixels at scale 1) fits, without much room to spare.
            EXPECT_GE(b.width(), int(2 * 12 * scale));
            // At scale 1 the width has to lie in 24..29, at scale 2 in 48..53. The upper bound
            // catches a kernel with a wide empty margin, which would still blur correctly but cost
            // more.
            EXPECT_LE(b.width(), int(2 * 12 * scale) + 5);
        }
    Operator::EvalContext ctx = context(*engine, Size{200, 120});
    LensBlurSettings s;
    // 0.001 * 120 is 0.12 of a pixel. The stage then returns false and gives no kernel, so a
    // caller has to test the result before it uses ctx.image.
    s.irisScale = Point2D{0.001f, 0.001f};  // a reach below a pixel
    EXPECT_FALSE(lensblur::renderIrisKernel(s, ctx, 1.0f));
}

TEST(LensBlurIris, TriangleTurnsWithRotation) {
    auto engine = cpu();
    auto topRow = [&](float rotation) {
        Operator::EvalContext ctx = context(*engine, Size{200, 200});
        LensBlurSettings s;
        s.sides = 3;
        s.rotation = rotation;
        // The corners lie 0.3 * 200 = 60 pixels from the centre. Unrotated, one corner points at
        // the probe, 50 pixels away, so it is filled. Turned by 60 degrees, half of the triangle's
        // 120-degree period, a side faces it at 60 * cos(60°) = 30 pixels and the probe falls
        // outside.
        s.irisScale = Point2D{0.3f, 0.3f};
        EXPECT_TRUE(lensblur::renderIrisKernel(s, ctx, 1.0f));
        Image const& k = *ctx.image;
        int const c = k.dod.width() / 2;
        // Filled straight above the centre, near the top, for the unrotated triangle only.
        return at(k, c, c - 50) > 0.5f;
    };
    EXPECT_TRUE(topRow(0));
    EXPECT_FALSE(topRow(60));
}

// ---- the noisy iris ----

TEST(LensBlurNoisyIris, NormalisesToOneAndKeepsAnErasedKernel) {
    Image::Descriptor d{Size{5, 5}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, Box(0, 0, 5, 5)};
    ImagePtr k(new Image(d)), b(new Image(d));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            *reinterpret_cast<float*>(k->pixel(x, y)) = 0.1f * float(x + y);
            *reinterpret_cast<float*>(b->pixel(x, y)) = 0.5f;
        }
    // The products are 0.05 * (x + y), the largest being 0.4 at (4, 4). Dividing by it gives (x +
    // y) / 8, so the peak becomes exactly the 1 that the test's name speaks of; it is the maximum
    // that is normalised here and not the sum.
    ImagePtr const r = lensblur::normalizeNoisyIris(k, b);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_NEAR(at(*r, x, y), float(x + y) / 8, 1e-6);
    // Every product 0: no division by zero, and the clean kernel stays (so the convolution never
    // gets a kernel summing to 0).
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) *reinterpret_cast<float*>(b->pixel(x, y)) = 0;
    ImagePtr const kept = lensblur::normalizeNoisyIris(k, b);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(*kept, x, y), at(*k, x, y));
}

TEST(LensBlurNoisyIris, FullNoiseErasesTheKernelWithoutFailing) {
    auto engine = cpu();
    test::Harness h("lensBlur");
    h.input("input", opaque(kFrame, Box(0, 0, kFrame.width, kFrame.height)));
    // Noise this coarse hardly varies across a small kernel, so at full intensity it can take away
    // the whole kernel at once instead of leaving a few bright spots.
    h.param("noise.intensity", Value(100.0)).param("noise.scale", Value(10000.0)).param("noise.blur", Value(0.0));
    test::Result r = h.eval(Request::whole(kFrame), *engine);
    ASSERT_TRUE(r.ok);
    // A division by a kernel sum of 0 would show up here as infinities or NaNs, even though the
    // render reports success.
    EXPECT_TRUE(test::allFinite(*r.image, r.image->dod));
}

// ---- depth layers ----

struct LayerCase {
    // Fractions of the depth range, where the operator's parameters are percentages: 0.2 here is
    // "zmap.depthOfField" 20. The focal point may lie outside 0..1, and then everything is out of
    // focus.
    float focal, dof;
    int smoothness;
    std::vector<lensblur::ZLayer> layers;
};

TEST(LensBlurZLayers, DocumentedTables) {
    // Each layer reads far limit, ramp limit, near limit, blur scale, from far to near. In the
    // first row the sharp range is 0.5 ± 0.1. The far layer ends at 0.6 and blurs by 1 - 0.6 =
    // 0.4, the middle one is sharp, and the near one starts at 0.4 and blurs by 0.4. The limits 2
    // and -1 leave the ends open beyond 0..1. In the fourth row the sharp range starts at 1.1, so
    // the blur begins at 1.1 - 1 = 0.1 and grows by a third per layer.
    LayerCase const cases[] = {
        {0.5f, 0.2f, 2, {{2, 1, 0.6f, 0.4f}, {1, 0.6f, 0, 0}, {0.4f, 0, -1, 0.4f}}},
        {0.5f, 0.2f, 4, {{2, 1, 0.8f, 0.4f}, {1, 0.8f, 0.6f, 0.2f}, {0.8f, 0.6f, 0.2f, 0}, {0.4f, 0.2f, 0, 0.2f}, {0.2f, 0, -1, 0.4f}}},
        {0.5f, 2, 5, {{2, 1, -1, 0}}},
        {1.2f, 0.2f, 3, {{2, 1, 0.6667f, 0.1f}, {1, 0.6667f, 0.3333f, 0.4333f}, {0.6667f, 0.3333f, -1, 0.7667f}}},
        {-0.3f, 0.2f, 2, {{2, 1, 0.5f, 1.2f}, {1, 0.5f, -1, 0.7f}}},
    };
    for (LayerCase const& c : cases) {
        LensBlurSettings s;
        s.zmapType = 2;
        s.focalPoint = c.focal;
        s.depthOfField = c.dof;
        s.smoothness = c.smoothness;
        std::vector<lensblur::ZLayer> const got = lensblur::buildZLayers(s);
        // An ASSERT, because the loop below indexes the expected list with the length of the
        // computed one.
        ASSERT_EQ(got.size(), c.layers.size()) << c.focal << " " << c.smoothness;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].farLimit, c.layers[i].farLimit, 1e-4) << i;
            EXPECT_NEAR(got[i].rampLimit, c.layers[i].rampLimit, 1e-4) << i;
            EXPECT_NEAR(got[i].nearLimit, c.layers[i].nearLimit, 1e-4) << i;
            EXPECT_NEAR(got[i].blurScale, c.layers[i].blurScale, 1e-4) << i;
        }
    }
    LensBlurSettings s;
    s.zmapType = 2;
    s.smoothness = 20;
    s.focalPoint = 0.5f;
    // A very narrow sharp range leaves almost all of the depth to be divided at the highest
    // smoothness tried here. The count below is only an upper bound, not the exact number of
    // layers.
    s.depthOfField = 0.02f;
    EXPECT_LE(lensblur::buildZLayers(s).size(), 41u);
}

// The composite equals a naive far-to-near loop over the single layers the effect shows.
TEST(LensBlurZLayers, CompositeEqualsNaiveLoop) {
    auto engine = cpu();
    Box const frame(0, 0, kFrame.width, kFrame.height);
    auto run = [&](char const* output, int layer) {
        test::Harness h("lensBlur");
        h.input("input", opaque(kFrame, frame)).input("zmap", depthMap(kFrame, frame));
        h.param("zmap.type", Value(std::int32_t(2))).param("zmap.smoothness", Value(std::int32_t(2)));
        // Gamma 1 is needed for the comparison: with another gamma the single layers would be seen
        // after the closing power, and mixing those is not the same as mixing before it.
        h.param("zmap.depthOfField", Value(20.0)).param("irisScale", Value(60.0)).param("gamma", Value(1.0));
        h.param("viewLayer", Value(std::int32_t(layer)));
        test::Result r = h.eval(Request::whole(kFrame), *engine, output);
        EXPECT_TRUE(r.ok) << output;
        return r.image;
    };
    // These settings repeat the operator's parameters above as fractions (20 percent becomes 0.2).
    // The two must change together, or the loop below would blend with other limits than the
    // effect used.
    LensBlurSettings s;
    s.zmapType = 2;
    s.smoothness = 2;
    s.focalPoint = 0.5f;
    s.depthOfField = 0.2f;
    std::vector<lensblur::ZLayer> const layers = lensblur::buildZLayers(s);
    ASSERT_EQ(layers.size(), 3u);
    std::vector<ImagePtr> single;
    for (std::size_t i = 0; i < layers.size(); ++i) single.push_back(run("blurredLayer", int(i)));
    ImagePtr const whole = run("output", 0);
    ImagePtr const depth = depthMap(kFrame, frame);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double out[4];
            // The farthest layer is taken in full as the background, with no weight; the nearer
            // ones are then laid over it in order, so the loop must run from far to near.
            for (int c = 0; c < 4; ++c) out[c] = at(*single[0], x, y, c);
            // In the map 1 is near, while the layer limits count 1 as far, hence the inversion. A
            // depth of 0.2 gives z = 0.8: the middle layer (1, 0.6, 0) weighs (1 - 0.8) / 0.4 =
            // 0.5 and the near layer, with far limit 0.4, is skipped. A depth of 0.8 gives z =
            // 0.2: the middle layer covers fully, then the near one mixes in by (0.4 - 0.2) / 0.4
            // = 0.5.
            double const z = 1 - at(*depth, x, y);
            for (std::size_t i = 1; i < layers.size(); ++i) {
                lensblur::ZLayer const& l = layers[i];
                if (!(l.nearLimit <= z && z < l.farLimit)) continue;
                // The floor of 0.001 keeps a ramp of no width from dividing by zero.
                double const w = std::clamp((l.farLimit - z) / std::max(0.001, double(l.farLimit - l.rampLimit)), 0.0, 1.0);
                for (int c = 0; c < 4; ++c) out[c] += (at(*single[i], x, y, c) - out[c]) * w;
            }
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(out[c] - at(*whole, x, y, c)));
        }
    EXPECT_LT(worst, 1e-5);
}

// A depth map smaller than the picture: the obscured layers exist only where both are (outside
// the depth map the result stays transparent), and inside each is read in its own box.
TEST(LensBlurZLayers, DepthReadClampedToItsBox) {
    auto engine = cpu();
    // compositeZLayers is called directly here, so the test itself has to initialise each child
    // operator before the bundle c is used.
    OpAdapter depth;
    ASSERT_TRUE(depth.init(ID("mlDepthEstimation"), static_cast<Host const*>(nullptr)));
    kit::Child<ops::Fft> fft;
    ASSERT_TRUE(fft.init(static_cast<Host const*>(nullptr)));
    kit::Child<ops::Extract> extract;
    kit::Child<ops::Invert> invert;
    kit::Child<ops::AlphaComposite> alphaComposite;
    kit::Child<ops::BicubicNoise> noise;
    kit::Child<ops::PyramidBlur> pyramid;
    ASSERT_TRUE(extract.init(static_cast<Host const*>(nullptr)));
    ASSERT_TRUE(invert.init(static_cast<Host const*>(nullptr)));
    ASSERT_TRUE(alphaComposite.init(static_cast<Host const*>(nullptr)));
    ASSERT_TRUE(noise.init(static_cast<Host const*>(nullptr)));
    ASSERT_TRUE(pyramid.init(static_cast<Host const*>(nullptr)));
    lensblur::Children const c{fft, extract, invert, alphaComposite, noise, depth, pyramid};
    Size const frame{24, 6};
    ImagePtr const input = opaque(frame, Box(0, 0, 24, 6));
    ImagePtr const d = depthMap(frame, Box(0, 0, 12, 6));  // 0 .. 1 over the left half
    LensBlurSettings s;
    s.zmapType = 2;
    s.smoothness = 2;
    s.depthOfField = 0.2f;
    s.useObscuration = true;
    s.irisScale = Point2D{0.0001f, 0.0001f};  // no iris: every layer is the picture, masked
    Operator::EvalContext ctx = context(*engine, frame);
    OpAdapter::ExecContext in(fft.adapter());
    ImagePtr const out = lensblur::compositeZLayers(input, d, s, c, in, ctx);
    std::vector<lensblur::ZLayer> const layers = lensblur::buildZLayers(s);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 24; ++x) {
            double const dv = at(*d, std::min(x, 11), y);  // (unused beyond the map)
            // S chooses what each layer contains and z how strongly it is laid on. They differ for
            // depths above 1, where S stays at 0 and z goes negative.
            double const S = 1 - std::min(dv, 1.0), z = 1 - dv;
            double o[4];
            for (int k = 0; k < 4; ++k) {
                auto layer = [&](lensblur::ZLayer const& l) {
                    // The mask includes both limits, while the blend below leaves out the far one.
                    // A pixel exactly on a shared limit thus belongs to both neighbouring layers
                    // and no gap opens between them.
                    return l.nearLimit <= S && S <= l.farLimit ? at(*input, x, y, k) : 0.0;
                };
                // At x = 6 the depth is 6 / 11 and z is about 0.455: the far layer, which ends at
                // 0.6, gives 0 here, and the middle layer then replaces it with the picture at
                // weight 1.
                o[k] = layer(layers[0]);
                for (std::size_t i = 1; i < layers.size(); ++i) {
                    lensblur::ZLayer const& l = layers[i];
                    if (!(l.nearLimit <= z && z < l.farLimit)) continue;
                    double const w = z <= l.rampLimit ? 1.0 : std::clamp((l.farLimit - z) / (l.farLimit - l.rampLimit), 0.0, 1.0);
                    o[k] += (layer(l) - o[k]) * w;
                }
                // Beyond the map's twelve columns the expected pixel is fully transparent, its
                // alpha included, although the picture itself covers them.
                if (x >= 12) o[k] = 0;
                EXPECT_NEAR(at(*out, x, y, k), o[k], 1e-6) << x << " " << y << " " << k;
            }
        }
}

TEST(LensBlurGamma, SameImageAtOneAndZeroForNegatives) {
    auto engine = cpu();
    ImagePtr const image = depthMap(Size{4, 1}, Box(0, 0, 4, 1));
    // At gamma 1 the very same image comes back, not a copy, so a caller that writes into the
    // result would also change its source.
    EXPECT_EQ(lensblur::applyGamma(image, *engine, 1.0f), image);
    *reinterpret_cast<float*>(image->pixel(0, 0)) = -0.5f;
    // The map has one channel, stored as alpha, and that channel is raised; only in a four-channel
    // picture is the alpha left alone. The negative value becomes 0, since a negative base with a
    // fractional power is NaN.
    ImagePtr const g = lensblur::applyGamma(image, *engine, 2.2f);
    EXPECT_EQ(at(*g, 0, 0), 0.0f);
    EXPECT_NEAR(at(*g, 3, 0), 1.0f, 1e-6);
    EXPECT_NEAR(at(*g, 1, 0), std::pow(1.0 / 3, 2.2), 1e-6);
}

// A picture with every kind of value (negatives, zero, dark values the power lanes leave to the
// library, bright values past 1, an odd alpha), rows whose length is no multiple of eight: each
// colour is max(v, 0)^gamma to the library's bits, the alpha as it was.
TEST(LensBlurGamma, FourChannelsHaveThePowersBits) {
    auto engine = cpu();
    // 37 pixels per row, four groups of eight and five left over, starting at a negative x.
    Box const box(-3, 2, 34, 7);
    ImagePtr const image = opaque(Size{40, 10}, box);
    float const odd[] = {-0.5f, 0.0f, 1e-4f, 0.001f, 1.0f, 3.5f, 40.0f};
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            if ((x + y) % 3 == 0) p[(x + 2 * y) % 3] = odd[((x * 7 + y) % 7 + 7) % 7];  // x runs below 0
            // The alpha runs from 0.25 to 0.61 and never reaches 1. With an opaque picture a power
            // wrongly applied to the alpha would go unseen, as 1 to any power is 1.
            p[3] = 0.25f + 0.01f * float(x - box.x0);
        }
    for (float gamma : {2.2f, 1 / 2.2f, 0.1f, 10.0f}) {
        ImagePtr const g = lensblur::applyGamma(image, *engine, gamma);
        ASSERT_EQ(g->dod, box);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    float const v = at(*image, x, y, c);
                    // Both arguments are float, so this is the float power. A double power rounded
                    // to float could differ in the last bit, and the comparison is exact.
                    float const want = c < 3 ? std::pow(std::max(v, 0.0f), gamma) : v;
                    EXPECT_EQ(at(*g, x, y, c), want) << "gamma " << gamma << " at " << x << " " << y << " " << c;
                }
    }
}

// A premultiplied picture, alphas at and around the engine's smallest divisor (0.0001) among
// ordinary ones: each pixel straightened by the direct rule (colour / alpha, or the whole pixel 0
// below that alpha) and raised, to the bits, into a new picture while the caller keeps the source
// and in place when it gives up the only reference; a straight picture is only raised.
TEST(LensBlurGamma, StraightGammaIsTheStraightenedPower) {
    auto engine = cpu();
    Box const box(0, 0, 29, 3);
    auto premultiplied = [&] {
        ImagePtr const image = opaque(Size{29, 3}, box);
        image->alphaType = Image::ALPHA_PREMULT;
        // 0.0001 is the smallest alpha that still divides and 0.00009 is just below it, so the
        // pair pins down which side of the limit the equal value falls on.
        float const alphas[] = {1.0f, 0.5f, 0.0001f, 0.00009f, 0.0f, 0.3f, 0.75f};
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                float* p = reinterpret_cast<float*>(image->pixel(x, y));
                float const a = alphas[(x + y) % 7];
                // In every fifth column green is negative before the alpha is multiplied in, so it
                // is still negative after straightening and has to be raised as 0.
                for (int c = 0; c < 3; ++c) p[c] = (x % 5 == 1 && c == 1 ? -0.2f : p[c]) * a;
                p[3] = a;
            }
        return image;
    };
    float const gamma = 1 / 2.2f;
    ImagePtr const source = premultiplied();
    auto check = [&](Image const& g) {
        EXPECT_EQ(g.alphaType, Image::ALPHA_STRAIGHT);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                float const a = at(*source, x, y, 3);
                bool const divides = a >= 0.0001f;
                for (int c = 0; c < 3; ++c) {
                    float const want = divides ? std::pow(std::max(at(*source, x, y, c) / a, 0.0f), gamma) : 0.0f;
                    EXPECT_EQ(at(g, x, y, c), want) << x << " " << y << " " << c;
                }
                // Below the limit the alpha becomes 0 too: 0.00009 does not survive as a faint
                // pixel without colour.
                EXPECT_EQ(at(g, x, y, 3), divides ? a : 0.0f) << x << " " << y;
            }
    };
    // source still holds its reference during the call, so the stage may not write into those
    // pixels.
    ImagePtr const kept = lensblur::straightGamma(source, *engine, gamma);
    EXPECT_NE(kept, source);
    EXPECT_EQ(source->alphaType, Image::ALPHA_PREMULT);
    check(*kept);
    // A second picture with the same values, so check() can still compare the result with source
    // after this one is overwritten.
    ImagePtr given = premultiplied();
    // The address is taken before the move, because given no longer points to the image
    // afterwards.
    Image const* const where = given.get();
    ImagePtr const inPlace = lensblur::straightGamma(std::move(given), *engine, gamma);
    EXPECT_EQ(inPlace.get(), where);
    check(*inPlace);

    ImagePtr const straight = premultiplied();
    straight->alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr const raised = lensblur::straightGamma(straight, *engine, gamma);
    // Only the label was changed, not the pixels. At (3, 0) the alpha is 0.00009, which
    // straightening would have turned into 0; here the colour is raised undivided and the alpha
    // survives.
    EXPECT_EQ(at(*raised, 3, 0, 0), std::pow(std::max(at(*straight, 3, 0, 0), 0.0f), gamma));
    EXPECT_EQ(at(*raised, 3, 0, 3), at(*straight, 3, 0, 3));
}

// ---- constant image and boxes ----

TEST(LensBlurBoxes, UniteAndOffset) {
    Box a;
    EXPECT_EQ(lensblur::uniteBoxes(a, Box(0, 0, 10, 10)), Box(0, 0, 10, 10));
    Box b(0, 0, 10, 10);
    // An empty box adds nothing, whichever of the two arguments it is.
    EXPECT_EQ(lensblur::uniteBoxes(b, Box()), Box(0, 0, 10, 10));
    EXPECT_EQ(lensblur::uniteBoxes(b, Box(5, -5, 20, 8)), Box(0, -5, 20, 10));
    Image::Descriptor d{Size{4, 4}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, Box()};
    ImagePtr empty(new Image(d));
    // Moving an empty box has to leave it empty, or an image without pixels would seem to cover
    // some.
    lensblur::offsetImageBox(*empty, Point{3, 3});
    EXPECT_TRUE(empty->dod.isEmpty());
}

TEST(LensBlurConstant, CoversTheRegionOfInterest) {
    auto engine = cpu();
    Operator::EvalContext ctx = context(*engine, kFrame);
    // The region runs past the 8 by 8 template on the right and at the bottom, so the result's box
    // can only come from the context. The mask is likewise alpha alone, although the template has
    // four channels.
    ctx.output.roi = Box(3, 4, 20, 9);
    ImagePtr like = opaque(kFrame, Box(0, 0, 8, 8));
    for (float v : {0.0f, 1.0f}) {
        ImagePtr const c = lensblur::makeConstantImage(like, ctx, v);
        EXPECT_EQ(c->dod, ctx.output.roi);
        EXPECT_EQ(c->channelMask, Image::kChannelMask_A);
        for (int y = 4; y < 9; ++y)
            for (int x = 3; x < 20; ++x) EXPECT_EQ(at(*c, x, y), v);
    }
}

// ---- focus views ----

TEST(LensBlurFocus, FocusMapAndDefocusMask) {
    LensBlurSettings s;  // focal point 0.5, depth of field 0.05, scales 1
    for (float z : {0.475f, 0.49f, 0.5f, 0.525f}) EXPECT_NEAR(lensblur::defocusAmount(z, s), 0, 1e-6) << z;
    // The sharp range is 0.475..0.525 with both ends included. The amount is the distance to its
    // nearer end: 0.475 - 0 on one side and 1 - 0.525 on the other.
    EXPECT_NEAR(lensblur::defocusAmount(0, s), 0.475f, 1e-6);
    EXPECT_NEAR(lensblur::defocusAmount(1, s), 0.475f, 1e-6);
    // The depth is clamped to 0..1 first; without that, -3 would give 3.475 before any limit on
    // the result.
    EXPECT_NEAR(lensblur::defocusAmount(-3, s), 0.475f, 1e-6);
    s.farScale = 10;
    // 0.475 * 10 = 4.75 is cut to 1. Depth 0 answers to farScale because small values in the map
    // are the far ones.
    EXPECT_NEAR(lensblur::defocusAmount(0.0f, s), 1, 1e-6);

    auto engine = cpu();
    ImagePtr const depth = depthMap(Size{21, 1}, Box(0, 0, 21, 1));
    LensBlurSettings d;
    ImagePtr const focus = lensblur::renderFocusMap(depth, d, *engine);
    for (int x = 0; x < 21; ++x) EXPECT_NEAR(at(*focus, x, 0), 1 - lensblur::defocusAmount(x / 20.0f, d), 1e-6);
    // The input covers only part of the depth map: outside it reads transparent.
    ImagePtr const input = opaque(Size{21, 1}, Box(5, 0, 15, 1));
    // The mask fades the picture towards opaque white by the defocus amount a. At x = 0 there is
    // no picture and a is 0.475, so colour and alpha are both 0.475; at x = 10 a is 0 and the
    // picture shows unchanged.
    ImagePtr const mask = lensblur::renderDefocusMask(input, depth, d, *engine);
    EXPECT_EQ(mask->dod, depth->dod);
    for (int x = 0; x < 21; ++x) {
        float const a = lensblur::defocusAmount(x / 20.0f, d);
        float const r = x >= 5 && x < 15 ? at(*input, x, 0, 0) : 0.0f;
        float const alpha = x >= 5 && x < 15 ? 1.0f : 0.0f;
        EXPECT_NEAR(at(*mask, x, 0, 0), r * (1 - a) + a, 1e-6) << x;
        EXPECT_NEAR(at(*mask, x, 0, 3), alpha * (1 - a) + a, 1e-6) << x;
    }
}

// ---- highlights ----

TEST(LensBlurHighlights, BoostAndSuppressCurve) {
    LensBlurSettings s;
    s.irisScale = Point2D{0.0345f, 0.0345f};
    s.highlightBoost = 1;
    lensblur::BoostShape const b = lensblur::boostShape(s);
    EXPECT_NEAR(b.highlightBoost, 4.5f, 1e-6);
    for (float x : {0.01f, 0.3f, 0.5f, 0.8f}) EXPECT_EQ(lensblur::channelBoost(x, b), 1.0f) << x;
    EXPECT_NEAR(lensblur::channelBoost(0.92f, b), 4.5f, 1e-3);
    EXPECT_EQ(lensblur::channelBoost(0.95f, b), 4.5f);
    EXPECT_GT(lensblur::channelBoost(0.86f, b), 1.0f);
    EXPECT_LT(lensblur::channelBoost(0.86f, b), 4.5f);

    // Without a boost only the suppression is left in the curve: 0 up to 0.18, a straight rise up
    // to the threshold 0.3, and 1 from there on.
    s.highlightBoost = 0;
    s.suppressThreshold = 0.3f;
    lensblur::BoostShape const q = lensblur::boostShape(s);
    EXPECT_NEAR(q.suppressMinLevel, 0.18f, 1e-6);
    for (float x : {0.05f, 0.1f, 0.18f}) EXPECT_EQ(lensblur::channelBoost(x, q), 0.0f) << x;
    EXPECT_NEAR(lensblur::channelBoost(0.24f, q), 0.5f, 1e-4);  // (x - 0.18) / 0.12
    EXPECT_EQ(lensblur::channelBoost(0.5f, q), 1.0f);
    EXPECT_EQ(lensblur::channelBoost(0.000005f, q), 1.0f);  // black stays black
}

TEST(LensBlurHighlights, PixelsMatchTheDirectFormula) {
    auto engine = cpu();
    ImagePtr const src = test::picture(Size{40, 30}, 5);
    for (int mode = 0; mode < 4; ++mode) {
        LensBlurSettings s;
        s.irisScale = Point2D{0.0345f, 0.0345f};
        s.highlightBoost = 1;
        s.highlightThreshold = 0.5f;
        s.suppressThreshold = 0.2f;
        s.highlightMode = mode;
        lensblur::BoostShape const b = lensblur::boostShape(s);
        ImagePtr const out = lensblur::boostHighlights(src, s, *engine);
        double worst = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                float const* p = reinterpret_cast<float const*>(src->pixel(x, y));
                double const luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                // Modes 0 and 1 take one level from the luma, mode 3 from the brightest channel;
                // mode 2 passes each channel by itself in the loop below.
                double const m = mode == 3 ? std::max({p[0], p[1], p[2]}) : luma;
                for (int c = 0; c < 3; ++c) {
                    double const f = lensblur::channelBoost(mode == 2 ? p[c] : float(m), b);
                    // The factor is found from the values as stored, but it multiplies the colour
                    // after the 2.2 power, since the stage does both in one pass.
                    double const g = std::pow(std::max(double(p[c]), 0.0), 2.2);
                    // Mode 1 adds the same amount to all three channels when it brightens: a
                    // factor of 4.5 at luma 0.8 adds 3.5 * 0.8 = 2.8 to each. For factors up to 1
                    // it multiplies like the others, so suppression works the same in every mode.
                    double const expect = mode == 1 && f > 1 ? g + (f - 1) * luma : g * f;
                    // The error is relative for results above 1 and absolute below, so dark pixels
                    // do not blow it up.
                    worst = std::max(worst, std::abs(expect - at(*out, x, y, c)) / std::max(1.0, std::abs(expect)));
                }
                EXPECT_EQ(at(*out, x, y, 3), p[3]);
            }
        EXPECT_LT(worst, 1e-5) << mode;
    }
}

// ---- the render ----

// On an opaque frame the defaults are gamma 2.2, the normalised iris kernel through filter2D with
// replicated borders, and gamma 1 / 2.2.
TEST(LensBlurRender, DefaultsEqualFilter2DBetweenGammas) {
    auto engine = cpu();
    Box const frame(0, 0, kFrame.width, kFrame.height);
    ImagePtr const src = opaque(kFrame, frame);
    test::Harness h("lensBlur");
    h.input("input", src);
    test::Result r = h.eval(Request::whole(kFrame), *engine);
    ASSERT_TRUE(r.ok);

    Operator::EvalContext ctx = context(*engine, kFrame);
    LensBlurSettings s;
    s.irisScale = Point2D{0.15f * 0.23f, 0.15f * 0.23f};
    ASSERT_TRUE(lensblur::renderIrisKernel(s, ctx, 1.0f));
    // The kernel is rounded to 8 bits before it is normalised. In the other order, or with the
    // float kernel, the weights would differ slightly from those this test expects of the effect.
    ImagePtr const k8 = engine->convert(ctx.image, Image::kFormat_UInt8, Image::kChannelMask_A);
    int const n = k8->dod.width();
    cv::Mat kernel(n, n, CV_32F);
    double sum = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) sum += kernel.at<float>(y, x) = float(*k8->pixel(x, y)) / 255.0f;
    kernel /= sum;
    // filter2D correlates; the effect convolves.
    cv::flip(kernel, kernel, -1);
    cv::Mat linear(kFrame.height, kFrame.width, CV_32FC4);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            for (int c = 0; c < 4; ++c)
                linear.at<cv::Vec4f>(y, x)[c] = c < 3 ? std::pow(at(*src, x, y, c), 2.2f) : at(*src, x, y, c);
    cv::Mat blurred;
    cv::filter2D(linear, blurred, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            for (int c = 0; c < 4; ++c) {
                double v = blurred.at<cv::Vec4f>(y, x)[c];
                // The clamp comes before the power because a tiny negative value would turn into
                // NaN.
                if (c < 3) v = std::pow(std::max(v, 0.0), 1 / 2.2);
                worst = std::max(worst, std::abs(v - at(*r.image, x, y, c)));
            }
    // Float FFT error, amplified by the 1 / 2.2 power at the darkest values (0.1^2.2).
    EXPECT_LT(worst, 5e-4);
}

TEST(LensBlurRender, IrisScaleZeroLeavesOnlyTheGammas) {
    auto engine = cpu();
    ImagePtr const src = opaque(kFrame, Box(0, 0, kFrame.width, kFrame.height));
    test::Harness h("lensBlur");
    h.input("input", src).param("irisScale", Value(0.0));
    test::Result r = h.eval(Request::whole(kFrame), *engine);
    ASSERT_TRUE(r.ok);
    // With no iris there is nothing to blur with, and the powers 2.2 and 1 / 2.2 cancel up to
    // rounding.
    EXPECT_LT(test::maxDifference(*r.image, *src, src->dod), 1e-5);
    test::Result iris = h.eval(Request::whole(kFrame), *engine, "iris");
    // The iris view has nothing to show at this scale and fails, although the normal output still
    // renders.
    EXPECT_FALSE(iris.ok);
}

TEST(LensBlurRender, PreparePadsByTheIrisOnBothAxes) {
    test::Harness h("lensBlur");
    h.param("irisScale", Value(100.0));
    Size const hd{1920, 1080};
    auto const [ok, out] = h.prepare(Request::whole(hd));
    EXPECT_TRUE(ok);
    // 0.23 * 1080 = 248.4, rounded up to 249.
    EXPECT_EQ(out.dod, Box(-249, -249, 1920 + 249, 1080 + 249));
    // Even a 64 by 64 tile asks for the whole padded frame and not for the tile grown by 249. That
    // is why tiles can match the whole frame so closely in the conformance table.
    EXPECT_EQ(h.computeROI(Request::tile(hd, Box(0, 0, 64, 64))), Box(-249, -249, 1920 + 249, 1080 + 249));
}

TEST(LensBlurRender, ViewsAndMissingInput) {
    auto engine = cpu();
    Box const frame(0, 0, kFrame.width, kFrame.height);
    test::Harness none("lensBlur");
    test::Result nothing = none.eval(Request::whole(kFrame), *engine);
    EXPECT_FALSE(nothing.ok);
    // A failed render leaves the image pointer null, so a caller has to look at ok before it reads
    // pixels.
    EXPECT_FALSE(nothing.image);

    test::Harness h("lensBlur");
    h.input("input", opaque(kFrame, frame)).input("zmap", depthMap(kFrame, frame));
    h.param("zmap.type", Value(std::int32_t(2)));
    for (char const* view : {"iris", "noisyIris", "noise", "unfilteredNoise", "zMap", "focusMap", "maskedLayer",
                             "blurredLayer", "blendedLayer", "maskDefocusedPixels"}) {
        test::Result r = h.eval(Request::whole(kFrame), *engine, view);
        EXPECT_TRUE(r.ok) << view;
        // An ASSERT, because the next line reads through the pointer.
        ASSERT_TRUE(r.image) << view;
        EXPECT_TRUE(test::allFinite(*r.image, r.image->dod.intersect(frame))) << view;
    }
    // The depth map in use is the layer as given.
    test::Result z = h.eval(Request::whole(kFrame), *engine, "zMap");
    EXPECT_NEAR(at(*z.image, 95, 10), 1.0f, 1e-6);
    // The iris view is centred on the frame.
    test::Result iris = h.eval(Request::whole(kFrame), *engine, "iris");
    EXPECT_GT(at(*iris.image, 48, 32), 0.9f);
    EXPECT_EQ(at(*iris.image, 2, 2), 0.0f);
}

// ---- declarations and on-screen rules ----

TEST(LensBlurDeclarations, ChildrenStayInside) {
    boost::intrusive_ptr<Operator> op(Operator::create("lensBlur"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids.front(), "viewLayer");
    EXPECT_EQ(ids.back(), "post.applyMix");
    // These names belong to the child operators. If one of them were declared by the effect, it
    // would appear among the user's own controls.
    for (char const* inside : {"zmap.depthML.outputMode", "channelMask", "selection", "mode", "radius", "seed",
                               "scale", "zmap.depthML.modelNum.x"})
        EXPECT_EQ(std::find(ids.begin(), ids.end(), inside), ids.end()) << inside;
    for (char const* forwarded : {"zmap.depthML.modelNum", "zmap.depthML.cc.enable", "zmap.depthML.rm.enable"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), forwarded), ids.end()) << forwarded;
    ASSERT_NE(ctx.parameter(ID("viewLayer")), nullptr);
    EXPECT_EQ(ctx.parameter(ID("viewLayer"))->definition.flags, 3u);
    EXPECT_EQ(ctx.parameter(ID("zmap.zmap"))->definition.flags, 17u);
}

TEST(LensBlurUi, EnablingRules) {
    boost::intrusive_ptr<Operator> op(Operator::create("lensBlur"));
    test::RecordingInitContext init;
    ASSERT_TRUE(op && op->init(init));
    UiDefinition const* ui = op->uiDef();
    ASSERT_NE(ui, nullptr);
    test::RecordingUiContext ctx;
    // The state is worked out anew from ctx.values at each call. Those values stay set from one
    // check to the next, so the checks below build on each other and cannot be reordered freely.
    auto enabled = [&](char const* id) {
        ui->update(ID(id), ctx);
        return ctx.enabled[ID(id)];
    };
    ctx.values[ID("iris.shape")] = Value(std::int32_t(0));
    ctx.values[ID("zmap.type")] = Value(std::int32_t(0));
    EXPECT_FALSE(enabled("iris.rotation"));
    EXPECT_FALSE(enabled("iris.curvature"));
    EXPECT_TRUE(enabled("iris.bokeh"));
    EXPECT_TRUE(enabled("zmap.type"));
    EXPECT_FALSE(enabled("zmap.focalPoint"));
    EXPECT_FALSE(enabled("viewLayer"));
    EXPECT_TRUE(enabled("gamma"));
    ctx.values[ID("iris.shape")] = Value(std::int32_t(4));
    EXPECT_TRUE(enabled("iris.rotation"));
    // Type 1 takes the depth from the model and type 2 from a layer, so the model choice and the
    // layer's channel are never enabled together, while the focus controls serve both.
    ctx.values[ID("zmap.type")] = Value(std::int32_t(1));
    EXPECT_TRUE(enabled("zmap.focalPoint"));
    EXPECT_TRUE(enabled("zmap.useObscuration"));
    EXPECT_TRUE(enabled("zmap.depthML.modelNum"));
    EXPECT_FALSE(enabled("zmap.channel"));
    ctx.values[ID("zmap.type")] = Value(std::int32_t(2));
    EXPECT_FALSE(enabled("zmap.depthML.modelNum"));
    EXPECT_TRUE(enabled("zmap.channel"));
    EXPECT_TRUE(enabled("zmap.farScale"));
    // A view that shows the iris only.
    ctx.values[ID("outputView")] = Value(std::int32_t(1));
    EXPECT_FALSE(enabled("highlight.boost"));
    EXPECT_TRUE(enabled("iris.bokeh"));
    EXPECT_FALSE(enabled("zmap.type"));
    // The shape's change asks for the rotation and curvature updates.
    ctx.transcript.clear();
    ui->changed(ID("iris.shape"), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update iris.rotation"), ctx.transcript.end());
}

}  // namespace
}  // namespace fxx::lensBlur_test
