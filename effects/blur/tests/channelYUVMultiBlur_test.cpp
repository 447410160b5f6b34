// The Channel Blur YUV effect "channelYUVMultiBlur": its pixels against a direct computation
// (the YUV formulas in doubles, OpenCV's bordered filtering per component), the luma it keeps,
// and the regions it asks for.
#include <gtest/gtest.h>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"

namespace fxx::channelYUVMultiBlur_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

int const conformance = test::addConformance(
    {"channelYUVMultiBlur",
     {{"defaults", {}},
      {"luma_box", {{"scaleLuma", Value(60.0f)}, {"quality", Value(0)}, {"blur", Value(50.0f)}}},
      {"gaussian_500", {{"quality", Value(3)}, {"scaleU", Value(500.0f)}}},
      {"straight_repeat", {{"premultiply", Value(false)}, {"edgeMode", Value(1)}, {"scaleY", Value(20.0f)}}}},
     {{"input"}},
     // The channel blur's engines are 3e-5 apart, its tiles 1e-5 from the whole frame; the result
     // is then divided by the blurred alpha (down to a quarter here) and converted back with
     // coefficients up to 2.018, which scale those by up to 8.
     3e-4,
     1e-4});

Size const kFrame{120, 90};
Box const kWhole(0, 0, 120, 90);

// An opaque picture (alpha 1) from the pattern's colours.
test::ImagePtr opaque(std::uint32_t seed) {
    test::ImagePtr image = test::pattern(kWhole, kFrame, seed);
    for (int y = 0; y < kFrame.height; ++y) {
        float* p = reinterpret_cast<float*>(image->pixel(0, y));
        for (int x = 0; x < kFrame.width; ++x, p += 4) p[3] = 1.0f;
    }
    image->alphaType = Image::ALPHA_OPAQUE;
    return image;
}

// The studio-range YUV of the system's conversions, in doubles.
void toYuv(double const* c, double* o) {
    o[0] = 0.257 * c[0] + 0.504 * c[1] + 0.098 * c[2] + 16.0 / 255;
    o[1] = -0.148 * c[0] - 0.291 * c[1] + 0.439 * c[2] + 0.5;
    o[2] = 0.439 * c[0] - 0.368 * c[1] - 0.071 * c[2] + 0.5;
}
void toRgb(double const* c, double* o) {
    double const y = c[0] - 16.0 / 255, u = c[1] - 0.5, v = c[2] - 0.5;
    o[0] = 1.164 * y + 1.596 * v;
    o[1] = 1.164 * y - 0.813 * v - 0.391 * u;
    o[2] = 1.164 * y + 2.018 * u;
}

Picture component(Picture const& p, int c) {
    Picture out(p.box, 1);
    for (int y = p.box.y0; y < p.box.y1; ++y)
        for (int x = p.box.x0; x < p.box.x1; ++x) out.at(x, y, 0) = p.at(x, y, c);
    return out;
}

struct YuvCase {
    char const* name;
    float luma, u, v;  // percent
    int edgeMode;
};
void PrintTo(YuvCase const& c, std::ostream* os) { *os << c.name; }

class ChannelYuvPixels : public ::testing::TestWithParam<YuvCase> {};

// An opaque frame: YUV of the input, each component blurred at its own radius (blur 30 at 90
// lines: 2.7 pixels times the scale), converted back.
TEST_P(ChannelYuvPixels, BlursEachComponentAtItsOwnRadius) {
    YuvCase const& c = GetParam();
    test::ImagePtr input = opaque(7);
    Picture const src = test::pictureOf(*input);
    Picture yuv(kWhole, 3);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const rgb[3] = {src.at(x, y, 0), src.at(x, y, 1), src.at(x, y, 2)};
            toYuv(rgb, &yuv.at(x, y, 0));
        }
    double const r = 30.0 / 1000 * kFrame.height;
    float const scales[3] = {c.luma, c.u, c.v};
    Picture blurred[3] = {Picture(kWhole, 1), Picture(kWhole, 1), Picture(kWhole, 1)};
    for (int k = 0; k < 3; ++k)
        blurred[k] = test::separableReference(component(yuv, k), kWhole, true, r * scales[k] / 100,
                                              r * scales[k] / 100, EdgeMode(c.edgeMode));

    Drive blur("channelYUVMultiBlur");
    blur.param("blur", Value(30.0f)).param("scaleLuma", Value(c.luma)).param("scaleU", Value(c.u));
    blur.param("scaleV", Value(c.v)).param("edgeMode", Value(c.edgeMode));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx = blur.eval(Request::whole(kFrame), *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const got = test::pictureOf(*ctx.image);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const b[3] = {blurred[0].at(x, y, 0), blurred[1].at(x, y, 0), blurred[2].at(x, y, 0)};
            double want[3];
            toRgb(b, want);
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got.at(x, y, k) - want[k]));
            worst = std::max(worst, std::abs(got.at(x, y, 3) - 1.0));
        }
    EXPECT_LT(worst, 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelYuvPixels,
                         ::testing::Values(YuvCase{"defaults", 0, 100, 100, 2}, YuvCase{"lumaOnly", 80, 0, 0, 1},
                                           YuvCase{"above400", 0, 500, 450, 2}, YuvCase{"all", 50, 120, 30, 1}));

// At its defaults an opaque frame keeps its luma: the output's Y (by the same formula) is the
// input's to single precision.
TEST(ChannelYUVMultiBlur, DefaultsKeepAnOpaqueFramesLuma) {
    test::ImagePtr input = opaque(3);
    Drive blur("channelYUVMultiBlur");
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext ctx = blur.eval(Request::whole(kFrame), *cpu, input);
    ASSERT_TRUE(ctx.image);
    Picture const got = test::pictureOf(*ctx.image), src = test::pictureOf(*input);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double a[3], b[3], ya[3], yb[3];
            for (int k = 0; k < 3; ++k) a[k] = got.at(x, y, k), b[k] = src.at(x, y, k);
            toYuv(a, ya);
            toYuv(b, yb);
            // The formulas' rounded coefficients make the round trip 1e-3 from exact: compare the
            // output's Y with the input's carried through the same round trip.
            double u[3] = {yb[0], ya[1], ya[2]}, back[3], yback[3];
            toRgb(u, back);
            toYuv(back, yback);
            worst = std::max(worst, std::abs(ya[0] - yback[0]));
        }
    EXPECT_LT(worst, 1e-5);
}

// It asks its input for what the channel blur reads; the domain grows by the largest radius.
TEST(ChannelYUVMultiBlur, AsksForWhatTheBlurReads) {
    Drive blur("channelYUVMultiBlur");
    Box const tile(100, 200, 164, 264);
    auto [ok, out] = blur.prepare(Request::tile(Size{1920, 1080}, tile));
    EXPECT_TRUE(ok);
    // U, V and alpha at 100 %: 20 / 1000 x 1080 = 21.6 pixels, a pyramid pass reading 22 + 2.
    EXPECT_EQ(out.roi, tile.grown(24, 24));
    EXPECT_EQ(out.dod, Box(-22, -22, 1942, 1102));
}

TEST(ChannelYUVMultiBlur, NoInputGivesNoOutput) {
    test::expectNoOutputWithoutInput("channelYUVMultiBlur", kFrame);
}

}  // namespace
}  // namespace fxx::channelYUVMultiBlur_test
