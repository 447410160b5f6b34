// The Channel Blur effect "channelMultiBlur": its regions, and each channel against an independent
// reference at the radius the effect derives for it (OpenCV's bordered filtering for box and
// pyramid, a direct recursion for the Gaussian), with its alpha conversion and its edge rule.
#include <gtest/gtest.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"

namespace fxx::channelMultiBlur_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

int const conformance = test::addConformance(
    {"channelMultiBlur",
     {{"defaults", {}},
      {"box", {{"quality", Value(0)}, {"blur", Value(60.0f)}, {"scaleY", Value(30.0f)}}},
      {"smoother_repeat", {{"quality", Value(2)}, {"blur", Value(50.0f)}, {"edgeMode", Value(1)}}},
      {"gaussian", {{"quality", Value(3)}, {"blur", Value(40.0f)}, {"scaleA", Value(0.0f)}}},
      {"straight", {{"premultiply", Value(false)}, {"blur", Value(30.0f)}}},
      {"zero", {{"blur", Value(0.0f)}}}},
     {{"input"}},
     3e-5});  // the children's engines sum the same weights in the same order, 3e-5 apart

struct MarginCase {
    char const* name;
    float blur;
    float scaleX, scaleY;
    Request request;
    Box dod;
};
void PrintTo(MarginCase const& c, std::ostream* os) { *os << c.name; }

class ChannelMultiBlurMargin : public ::testing::TestWithParam<MarginCase> {};

// The domain grows by the largest channel radius in pixels, rounded up; the region by at least as
// much (what the child reads).
TEST_P(ChannelMultiBlurMargin, GrowsTheDomainByTheLargestRadius) {
    MarginCase const& c = GetParam();
    Drive blur("channelMultiBlur");
    blur.param("blur", Value(c.blur)).param("scaleX", Value(c.scaleX)).param("scaleY", Value(c.scaleY));
    auto [result, out] = blur.prepare(c.request);
    EXPECT_EQ(result, !c.dod.isEmpty());
    EXPECT_EQ(out.dod, c.dod);
    EXPECT_TRUE(out.roi.contains(c.request.roi.grown(c.dod.x1 - c.request.dod.x1, c.dod.y1 - c.request.dod.y1)) ||
                c.request.roi.isEmpty());
}

Box const kHd(0, 0, 1920, 1080);
Box const kTile(100, 200, 164, 264);

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelMultiBlurMargin,
    ::testing::Values(
        // blue: 20 x 150 % = 30 thousandths, 32.4 pixels at 1080 lines
        MarginCase{"defaults", 20, 100, 100, {kTile, kHd}, Box(-33, -33, 1953, 1113)},
        MarginCase{"horizontalOnly", 20, 100, 0, {kTile, kHd}, Box(-33, 0, 1953, 1080)},
        MarginCase{"zero", 0, 100, 100, {kTile, kHd}, kHd},
        MarginCase{"infinite", 20, 100, 100, {Box::infiniteBox(), Box::infiniteBox()}, Box::infiniteBox()},
        MarginCase{"empty", 20, 100, 100, {Box(), Box()}, Box()}));

// ---- pixels ----------------------------------------------------------------------------------

Size const kFrame{160, 120};
Box const kWhole(0, 0, 160, 120);
constexpr double kTolerance = 2e-5;

// Channel scales of the defaults: red 50 %, green 100 %, blue 150 %, alpha 100 %.
double const kChannelScale[4] = {0.5, 1.0, 1.5, 1.0};

// One channel of a picture as a one-channel picture.
Picture channelOf(Picture const& p, int c) {
    Picture out(p.box, 1);
    for (int y = p.box.y0; y < p.box.y1; ++y)
        for (int x = p.box.x0; x < p.box.x1; ++x) out.at(x, y, 0) = p.at(x, y, c);
    return out;
}

struct PixelCase {
    char const* name;
    int quality;  // 0 box, 1 pyramid
    int edgeMode;
    float scaleX, scaleY;
};
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

class ChannelMultiBlurPixels : public ::testing::TestWithParam<PixelCase> {};

// Every channel is the single-radius filter at its own radius: blur x scale x channel scale
// thousandths of the frame height.
TEST_P(ChannelMultiBlurPixels, EachChannelIsTheFilterAtItsOwnRadius) {
    PixelCase const& c = GetParam();
    test::ImagePtr input = test::pattern(kWhole, kFrame, 5);
    Drive blur("channelMultiBlur");
    float const amount = 40;
    blur.param("quality", Value(c.quality)).param("edgeMode", Value(c.edgeMode)).param("blur", Value(amount));
    blur.param("scaleX", Value(c.scaleX)).param("scaleY", Value(c.scaleY));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx = blur.eval(Request::whole(kFrame), *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const got = test::pictureOf(*ctx.image);
    Picture const src = test::pictureOf(*input);
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(ch);
        double const r = amount / 1000.0 * kFrame.height * kChannelScale[ch];
        Picture const want = test::separableReference(channelOf(src, ch), kWhole, c.quality == 1, r * c.scaleX / 100,
                                                      r * c.scaleY / 100, EdgeMode(c.edgeMode));
        EXPECT_LT(test::maxDifference(channelOf(got, ch), want, kWhole), kTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelMultiBlurPixels,
                         ::testing::Values(PixelCase{"pyramidReflect", 1, 2, 100, 100},
                                           PixelCase{"boxRepeat", 0, 1, 100, 100},
                                           PixelCase{"pyramidTransparent", 1, 0, 100, 100},
                                           PixelCase{"verticalOnly", 1, 2, 0, 100},
                                           PixelCase{"wrapWide", 0, 3, 250, 40}));

// The Gaussian child: a Deriche recursion per channel with sigma half the reach, no edge mode.
TEST(ChannelMultiBlur, GaussianBlursEachChannelWithItsOwnSigma) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 9);
    Drive blur("channelMultiBlur");
    blur.param("quality", Value(3)).param("blur", Value(30.0f)).param("edgeMode", Value(1));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx = blur.eval(Request::whole(kFrame), *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const got = test::pictureOf(*ctx.image);
    Picture const src = test::pictureOf(*input);
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(ch);
        double const sigma = 0.5 * 30.0 / 1000.0 * kFrame.height * kChannelScale[ch];
        Picture const want = test::gaussianReference(channelOf(src, ch), kWhole, sigma, sigma);
        EXPECT_LT(test::maxDifference(channelOf(got, ch), want, kWhole), 1e-4);
    }
}

// "premultiply" off blurs straight colour and hands it on straight; on, premultiplied.
TEST(ChannelMultiBlur, PremultiplyDecidesTheAlphaStateBlurred) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 3);
    Picture const src = test::pictureOf(*input);
    Picture straight(kWhole, 4);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const a = src.at(x, y, 3);
            for (int ch = 0; ch < 3; ++ch) straight.at(x, y, ch) = a > 0 ? src.at(x, y, ch) / a : 0;
            straight.at(x, y, 3) = a;
        }
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (bool premultiply : {false, true}) {
        SCOPED_TRACE(premultiply);
        Drive blur("channelMultiBlur");
        blur.param("premultiply", Value(premultiply)).param("blur", Value(25.0f));
        Operator::EvalContext ctx = blur.eval(Request::whole(kFrame), *cpu, input);
        ASSERT_TRUE(ctx.image);
        EXPECT_EQ(ctx.image->alphaType, premultiply ? Image::ALPHA_PREMULT : Image::ALPHA_STRAIGHT);
        Picture const got = test::pictureOf(*ctx.image);
        Picture const& base = premultiply ? src : straight;
        for (int ch = 0; ch < 4; ++ch) {
            double const r = 25.0 / 1000.0 * kFrame.height * kChannelScale[ch];
            Picture const want = test::separableReference(channelOf(base, ch), kWhole, true, r, r, EdgeMode::Reflect);
            EXPECT_LT(test::maxDifference(channelOf(got, ch), want, kWhole), 1e-4) << ch;
        }
    }
}

// A domain grown beyond the input reads transparent outside it, whatever the edge mode says.
TEST(ChannelMultiBlur, GrownDomainReadsTransparentBeyondTheInput) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 4);
    Request r = Request::whole(kFrame);
    r.dod = r.roi = kWhole.grown(6, 6);
    Drive blur("channelMultiBlur");
    blur.param("blur", Value(30.0f)).param("edgeMode", Value(1)).param("quality", Value(0));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx = blur.eval(r, *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const got = test::pictureOf(*ctx.image);
    Picture const src = test::pictureOf(*input);
    for (int ch = 0; ch < 4; ++ch) {
        double const rad = 30.0 / 1000.0 * kFrame.height * kChannelScale[ch];
        Picture const want =
            test::separableReference(channelOf(src, ch), r.roi, false, rad, rad, EdgeMode::Transparent);
        EXPECT_LT(test::maxDifference(channelOf(got, ch), want, r.roi), kTolerance) << ch;
    }
}

TEST(ChannelMultiBlur, NoInputGivesNoOutput) {
    test::expectNoOutputWithoutInput("channelMultiBlur", kFrame);
}

}  // namespace
}  // namespace fxx::channelMultiBlur_test
