// The Channel Blur YUV effect "channelYUVMultiBlur": its pixels against a direct computation
// (the YUV formulas in doubles, OpenCV's bordered filtering per component), the luma it keeps,
// the regions it asks for, and its fused CPU rows against the chain of blocks they stand for.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/blur/channelYUVMultiBlur.h"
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

// ---- The fused rows against the chain: the same picture to the bit ----

Size const kRowsFrame{150, 100};  // radii in pixels: blur / 10 x the scales

struct FusedCase {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    Box roi;                 // empty: the whole frame
    bool straightHost = false;
    bool eightBit = false;
    float renderScale = 1.0f;
    bool opaque = false;
};
void PrintTo(FusedCase const& c, std::ostream* os) { *os << c.name; }

// The pattern with transparent and nearly transparent pixels among the rest; premultiplied, or for
// a straight host marked straight (its colours then taken as they are).
test::ImagePtr rowsSource(FusedCase const& c) {
    Size const frame{int(kRowsFrame.width * c.renderScale), int(kRowsFrame.height * c.renderScale)};
    test::ImagePtr image = test::pattern(Box(0, 0, frame.width, frame.height), frame, 11);
    for (int y = 0; y < frame.height; ++y) {
        float* p = reinterpret_cast<float*>(image->pixel(0, y));
        for (int x = 0; x < frame.width; ++x, p += 4) {
            if ((x * 7 + y * 3) % 41 == 0) p[0] = p[1] = p[2] = p[3] = 0.0f;
            if ((x * 5 + y * 11) % 53 == 0) p[3] = 0.00005f;
            if (c.opaque) p[3] = 1.0f;
        }
    }
    image->alphaType = c.opaque ? Image::ALPHA_OPAQUE : c.straightHost ? Image::ALPHA_STRAIGHT : Image::ALPHA_PREMULT;
    return image;
}

// The effect's output for the case, the domain as the host's prepare gives it.
test::ImagePtr renderRows(FusedCase const& c, bool fused) {
    Drive blur("channelYUVMultiBlur");
    blur.param("premultiply", Value(true));
    for (auto const& [id, value] : c.params) blur.param(id, value);
    Request r = Request::whole(Size{int(kRowsFrame.width * c.renderScale), int(kRowsFrame.height * c.renderScale)});
    if (!c.roi.isEmpty()) r.roi = c.roi;
    r.renderScale = Point2D{c.renderScale, c.renderScale};
    if (c.straightHost) r.flags |= Operator::OutputContext::kFlag_StraightAlpha;
    auto const [ok, prepared] = blur.prepare(r);
    EXPECT_TRUE(ok);
    r.dod = prepared.dod;
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    OpAdapter::ExecContext ec(blur.adapter);
    for (auto const& [id, value] : blur.values) ec.setParam(id, value);
    ec.setInput(ID("input"), rowsSource(c));
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(r, cpu.get());
    if (c.eightBit) ctx.output.format = Image::kFormat_UInt8;
    channelyuv::fuseRows(fused);
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    channelyuv::fuseRows(true);
    return ctx.image;
}

class ChannelYuvFusedRows : public ::testing::TestWithParam<FusedCase> {};

TEST_P(ChannelYuvFusedRows, EqualTheChainToTheBit) {
    FusedCase const& c = GetParam();
    test::ImagePtr const chain = renderRows(c, false), fused = renderRows(c, true);
    ASSERT_TRUE(chain && fused);
    ASSERT_EQ(fused->dod, chain->dod);
    EXPECT_EQ(fused->format, chain->format);
    EXPECT_EQ(fused->alphaType, chain->alphaType);
    ASSERT_EQ(fused->pixelBytes, chain->pixelBytes);
    std::size_t const bytes = std::size_t(chain->dodWidth()) * std::size_t(chain->pixelBytes);
    for (int y = chain->dod.y0; y < chain->dod.y1; ++y) {
        std::uint8_t const* a = chain->pixel(chain->dod.x0, y);
        std::uint8_t const* b = fused->pixel(chain->dod.x0, y);
        if (std::memcmp(a, b, bytes) == 0) continue;
        std::size_t i = 0;
        while (a[i] == b[i]) ++i;
        ADD_FAILURE() << "row " << y << " differs at pixel " << chain->dod.x0 + int(i) / chain->pixelBytes;
        break;
    }
}

using P = std::vector<std::pair<char const*, Value>>;
Box const kInner(37, 21, 101, 77);     // a tile inside the frame
Box const kCorner(0, 0, 64, 40);       // a tile at the frame's corner
Box const kBeyond(-12, -9, 70, 45);    // a request reaching beyond the source

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelYuvFusedRows,
    ::testing::Values(
        FusedCase{"defaults", {}, {}},
        FusedCase{"radius0", P{{"blur", Value(0.0f)}}, {}},
        FusedCase{"radius0Tile", P{{"blur", Value(0.0f)}}, kInner},
        FusedCase{"small", P{{"blur", Value(15.0f)}}, {}},
        FusedCase{"radius43", P{{"blur", Value(430.0f)}}, {}},
        FusedCase{"large", P{{"blur", Value(1000.0f)}, {"scaleU", Value(500.0f)}}, {}},
        FusedCase{"lumaAlone", P{{"scaleLuma", Value(60.0f)}, {"scaleU", Value(0.0f)}, {"scaleV", Value(0.0f)}, {"scaleAlpha", Value(0.0f)}}, {}},
        FusedCase{"uAlone", P{{"scaleU", Value(130.0f)}, {"scaleV", Value(0.0f)}, {"scaleAlpha", Value(0.0f)}}, {}},
        FusedCase{"vAlone", P{{"scaleU", Value(0.0f)}, {"scaleAlpha", Value(0.0f)}}, kInner},
        FusedCase{"alphaAlone", P{{"scaleU", Value(0.0f)}, {"scaleV", Value(0.0f)}, {"scaleAlpha", Value(250.0f)}}, {}},
        FusedCase{"xOnly", P{{"scaleY", Value(0.0f)}}, kInner},
        FusedCase{"yOnly", P{{"scaleX", Value(0.0f)}, {"blur", Value(60.0f)}}, kCorner},
        FusedCase{"box", P{{"quality", Value(0)}, {"blur", Value(43.0f)}}, {}},
        FusedCase{"tileInside", P{{"blur", Value(80.0f)}}, kInner},
        FusedCase{"tileCorner", P{{"blur", Value(80.0f)}, {"edgeMode", Value(3)}}, kCorner},
        FusedCase{"beyondReflect", P{{"blur", Value(40.0f)}}, kBeyond},
        FusedCase{"beyondTransparent", P{{"blur", Value(40.0f)}, {"edgeMode", Value(0)}}, kBeyond},
        FusedCase{"repeat", P{{"edgeMode", Value(1)}, {"blur", Value(90.0f)}}, kCorner},
        FusedCase{"straightHost", P{{"blur", Value(60.0f)}}, {}, true},
        FusedCase{"straightHostTile", P{{"blur", Value(60.0f)}, {"premultiply", Value(false)}}, kInner, true},
        FusedCase{"premultiplyOff", P{{"premultiply", Value(false)}}, {}},
        FusedCase{"eightBit", P{{"blur", Value(50.0f)}}, {}, false, true},
        FusedCase{"eightBitStraightTile", P{{"blur", Value(50.0f)}}, kInner, true, true},
        FusedCase{"renderScaleHalf", P{{"blur", Value(70.0f)}}, {}, false, false, 0.5f},
        FusedCase{"renderScaleTile", P{{"blur", Value(70.0f)}}, Box(10, 5, 50, 40), false, false, 0.5f},
        FusedCase{"opaque", P{{"blur", Value(50.0f)}}, kInner, false, false, 1.0f, true}));

TEST(ChannelYUVMultiBlur, NoInputGivesNoOutput) {
    test::expectNoOutputWithoutInput("channelYUVMultiBlur", kFrame);
}

}  // namespace
}  // namespace fxx::channelYUVMultiBlur_test
