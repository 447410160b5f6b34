// The "guidedFilter" building block on the CPU engine, against the guided filter by brute force in
// double precision (GuidedReference.h) for every guide model.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "image/CpuEngine.h"
#include "imaging/GuidedFilter.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "ops/filter/tests/GuidedReference.h"
#include "tests/support/Conformance.h"

namespace fxx::guidedFilter_test {
namespace {

using test::Drive;
using test::Picture;

boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

// Float rounding of single-precision means and fits against double precision.
constexpr double kReference = 2e-5;

struct PixelCase {
    char const* name;
    int sourceChannels;
    int guideChannels;  // 0: no guide, the input guides itself
    int quality;
    Point2D radius;  // pixels
    float strength;
    EdgeMode mode;
};
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

double epsOf(float strength) { return double(float((1.0 - double(strength * 0.01f)) * 0.1 + 0.0001)); }

class GuidedFilterPixels : public ::testing::TestWithParam<PixelCase> {};

// At full resolution (maxDownsampling 1) the operator is the guided filter of its definition.
TEST_P(GuidedFilterPixels, MatchBruteForce) {
    PixelCase const& c = GetParam();
    auto engine = cpu();
    Box const box(0, 0, 40, 30);
    Size const frame{40, 30};
    test::ImagePtr input = test::pattern(box, frame, 7, c.sourceChannels);
    test::ImagePtr guide = c.guideChannels ? test::pattern(box, frame, 19, c.guideChannels) : nullptr;
    Drive g("guidedFilter");
    g.param("radius", Value(c.radius)).param("autoScale", Value(false)).param("guideStrength", Value(c.strength));
    g.param("quality", Value(c.quality)).param("edgeMode", Value(int(c.mode))).param("maxDownsampling", Value(1));
    bool ok = false;
    g.input("background", guide);
    auto ctx = g.eval({box, box, frame}, *engine, input, nullptr, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ctx.image);
    ASSERT_EQ(ctx.image->dod, box);
    EXPECT_EQ(ctx.image->channelMask, input->channelMask);
    Picture const source = test::pictureOf(*input);
    Picture const expected = test::guidedReference(source, guide ? test::pictureOf(*guide) : source, c.quality,
                                                   {box, c.radius.x, c.radius.y, epsOf(c.strength), c.mode});
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, box), kReference);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuidedFilterPixels,
    ::testing::Values(PixelCase{"selfGuided", 4, 0, 1, {3, 3}, 95, EdgeMode::Repeat},
                      PixelCase{"oneChannelGuide", 4, 1, 1, {2, 4}, 95, EdgeMode::Repeat},
                      PixelCase{"fasterTakesTheLuma", 4, 4, 0, {3, 2}, 95, EdgeMode::Repeat},
                      PixelCase{"normalPerChannel", 4, 4, 1, {3, 3}, 90, EdgeMode::Reflect},
                      PixelCase{"oneChannelSourceColourGuide", 1, 4, 1, {2, 2}, 95, EdgeMode::Repeat},
                      PixelCase{"smootherColour", 4, 4, 2, {3, 3}, 95, EdgeMode::Repeat},
                      PixelCase{"smootherTransparent", 4, 4, 2, {2.5f, 1.5f}, 80, EdgeMode::Transparent},
                      PixelCase{"fractionalRadiusWrap", 4, 0, 1, {1.6f, 4.3f}, 95, EdgeMode::Wrap},
                      PixelCase{"strengthZero", 4, 1, 1, {3, 3}, 0, EdgeMode::Repeat},
                      PixelCase{"strengthHundred", 1, 1, 1, {2, 2}, 100, EdgeMode::Repeat}));

// A straight input (and guide) is premultiplied first, unless the host works in straight alpha.
TEST(GuidedFilter, PremultipliesUnlessTheHostWorksStraight) {
    auto engine = cpu();
    Box const box(0, 0, 30, 24);
    test::ImagePtr input = test::pattern(box, Size{30, 24}, 3);
    input->alphaType = Image::ALPHA_STRAIGHT;
    Picture straight = test::pictureOf(*input), premultiplied = straight;
    for (std::size_t i = 0; i < premultiplied.v.size(); i += 4)
        for (int k = 0; k < 3; ++k) premultiplied.v[i + k] *= premultiplied.v[i + 3];
    for (std::uint32_t flags : {0u, 1u}) {
        Drive g("guidedFilter");
        g.param("radius", Value(Point2D{2, 2})).param("autoScale", Value(false)).param("maxDownsampling", Value(1));
        auto ctx = g.eval({box, box, Size{30, 24}, Point2D{1, 1}, 1.0f, flags}, *engine, input);
        Picture const& source = flags ? straight : premultiplied;
        Picture const expected = test::guidedReference(source, source, 1, {box, 2, 2, epsOf(95), EdgeMode::Repeat});
        EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, box), kReference) << "flags " << flags;
    }
}

// With autoScale the radius is in pixels of a 1080-line frame: 20 is 10 pixels at 540 lines.
TEST(GuidedFilter, AutoScaleReadsPixelsOfA1080LineFrame) {
    auto engine = cpu();
    Box const box(0, 0, 48, 40);
    test::ImagePtr input = test::pattern(box, Size{960, 540}, 5);
    Drive scaled("guidedFilter"), pixels("guidedFilter");
    scaled.param("radius", Value(20.0f)).param("maxDownsampling", Value(1));
    pixels.param("radius", Value(10.0f)).param("autoScale", Value(false)).param("maxDownsampling", Value(1));
    Picture const a = test::pictureOf(*scaled.eval({box, box, Size{960, 540}}, *engine, input).image);
    Picture const b = test::pictureOf(*pixels.eval({box, box, Size{960, 540}}, *engine, input).image);
    EXPECT_EQ(test::maxDifference(a, b, box), 0.0);
}

// Below a quarter pixel the input itself is handed on (never the context's old image).
TEST(GuidedFilter, TinyRadiusHandsTheInputOn) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(Box(0, 0, 16, 8), Size{16, 8}, 3);
    Drive g("guidedFilter");
    g.param("radius", Value(Point2D{0.2f, 0.2f})).param("autoScale", Value(false));
    bool ok = false;
    auto ctx = g.eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{16, 8}}, *engine, input, nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ctx.image.get(), input.get());
}

TEST(GuidedFilter, NoInputMeansNoOutput) {
    auto engine = cpu();
    bool ok = true;
    auto ctx = Drive("guidedFilter").eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{16, 8}}, *engine, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.image, nullptr);
}

// The working scale: factor, reduced box and radius as the OpenCL pipeline and the CPU routine
// both take them from the working box.
TEST(GuidedFilter, WorkingScale) {
    struct Case {
        Box box;
        int maxDownsampling;
        Point2D radius;
        int factor;
        Box reduced;
        Point2D reducedRadius;
    };
    Case const cases[] = {
        {Box(0, 0, 1920, 1080), 4, {20, 20}, 4, Box(0, 0, 480, 270), {5, 5}},
        {Box(10, 10, 1930, 1090), 4, {20, 20}, 4, Box(2, 2, 483, 273), {5, 5}},
        {Box(0, 0, 300, 100), 4, {20, 20}, 3, Box(0, 0, 100, 34), {20.0f / 3.0f, 20.0f / 3.0f}},
        {Box(0, 0, 1920, 1080), 4, {1.5f, 40}, 1, Box(0, 0, 1920, 1080), {1.5f, 40}},
        {Box(0, 0, 1920, 1080), 1, {20, 20}, 1, Box(0, 0, 1920, 1080), {20, 20}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.box.x0 << "," << c.box.y0 << " " << c.box.x1 << "," << c.box.y1);
        guided::Reduction const r = guided::reduction(c.box, c.maxDownsampling, c.radius);
        EXPECT_EQ(r.factor, c.factor);
        EXPECT_EQ(r.reduces() ? guided::scaleBox(c.box, r.scale) : c.box, c.reduced);
        EXPECT_NEAR(r.radius.x, c.reducedRadius.x, 1e-4);
        EXPECT_NEAR(r.radius.y, c.reducedRadius.y, 1e-4);
    }
}

// Only an integer "maxDownsampling" counts: a parent's float value works at full resolution.
TEST(GuidedFilter, FloatMaxDownsamplingMeansFullResolution) {
    auto engine = cpu();
    Box const box(0, 0, 160, 128);
    test::ImagePtr input = test::pattern(box, Size{160, 128}, 11);
    auto render = [&](Value maxDownsampling) {
        Drive g("guidedFilter");
        g.param("radius", Value(8.0f)).param("autoScale", Value(false)).param("maxDownsampling", maxDownsampling);
        return test::pictureOf(*g.eval({box, box, Size{160, 128}}, *engine, input).image);
    };
    Picture const full = render(Value(1));
    EXPECT_EQ(test::maxDifference(render(Value(4.0f)), full, box), 0.0);
    EXPECT_GT(test::maxDifference(render(Value(4)), full, box), 1e-4);  // the integer reduces
}

// The output covers the request where the input and the guide hold pixels; boxes that miss each
// other give an empty output (never an inverted box to allocate from).
TEST(GuidedFilter, WorkingBoxStaysWithinTheRequestAndTheOperands) {
    auto engine = cpu();
    Size const frame{100, 40};
    struct Case {
        char const* name;
        Box source, guide, roi, expected;
    };
    Case const cases[] = {
        {"requestInside", Box(0, 0, 60, 40), Box(), Box(10, 5, 30, 25), Box(10, 5, 30, 25)},
        {"requestAcrossTheEdge", Box(0, 0, 60, 40), Box(), Box(50, 30, 80, 60), Box(50, 30, 60, 40)},
        {"guideNarrower", Box(0, 0, 60, 40), Box(20, 0, 100, 40), Box(0, 0, 100, 40), Box(20, 0, 60, 40)},
        {"requestMissesTheInput", Box(0, 0, 60, 40), Box(), Box(70, 0, 100, 40), Box()},
        {"guideMissesTheRequest", Box(0, 0, 40, 40), Box(60, 0, 100, 40), Box(0, 0, 40, 40), Box()},
        {"emptyInputTakesTheGuide", Box(), Box(20, 0, 100, 40), Box(0, 0, 50, 40), Box(20, 0, 50, 40)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::ImagePtr input = test::pattern(c.source, frame, 2);
        test::ImagePtr guide = c.guide.isEmpty() ? nullptr : test::pattern(c.guide, frame, 5);
        Drive g("guidedFilter");
        g.param("radius", Value(Point2D{3, 3})).param("autoScale", Value(false));
        bool ok = false;
        g.input("background", guide);
        auto ctx = g.eval({c.roi, Box(0, 0, 100, 40), frame}, *engine, input, nullptr, &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(ctx.image);
        EXPECT_EQ(ctx.image->dod, c.expected);
        EXPECT_TRUE(test::allFinite(*ctx.image, ctx.image->dod));
    }
}

TEST(GuidedFilter, RefusesTwoChannelImages) {
    auto engine = cpu();
    Image::Descriptor d{Size{16, 8}, Image::kFormat_Float, Image::kChannelMask_Dual, Image::ALPHA_OPAQUE,
                        Box(0, 0, 16, 8)};
    test::ImagePtr input(new Image(d));
    Drive g("guidedFilter");
    g.param("radius", Value(Point2D{2, 2})).param("autoScale", Value(false));
    try {
        g.eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{16, 8}}, *engine, input);
        FAIL() << "no error";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("guidedFilter: ", 0), 0u) << e.what();
    }
}

// Radii in pixels of a 1080-line frame: 60 / 1080 x 56 = 3.1 pixels on the 56-line test frame.
int const conformance = test::addConformance(
    {"guidedFilter",
     {{"selfGuided", {{"radius", Value(Point2D{60, 60})}}},
      {"guided", {{"radius", Value(Point2D{40, 80})}, {"quality", Value(1)}, {"edgeMode", Value(2)}}},
      {"luma", {{"radius", Value(50.0f)}, {"quality", Value(0)}, {"guideStrength", Value(60.0f)}}},
      {"colour", {{"radius", Value(Point2D{60, 40})}, {"quality", Value(2)}, {"edgeMode", Value(0)}}}},
     {{"input"}, {"background"}},
     2e-5,
     2e-5});

// A frame large enough for the reduced grid (radius 40 of a 1080-line frame is 5 pixels of this
// one's 136: a fourth of the resolution): the tiles work on the frame's working pixels and equal it.
int const reduced = [] {
    test::Conformance c{"guidedFilter",
                        {{"reduced", {{"radius", Value(Point2D{40, 40})}}},
                         {"reducedColour", {{"radius", Value(Point2D{48, 40})}, {"quality", Value(2)}, {"edgeMode", Value(2)}}}},
                        {{"input"}, {"background"}},
                        2e-5,
                        2e-5};
    c.frame = Size{242, 136};
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::guidedFilter_test
