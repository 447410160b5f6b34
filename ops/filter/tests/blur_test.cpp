// The "blur" building block on the CPU engine, against a direct double-precision run of
// Deriche's recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/OperatorManager.h"
#include "image/CpuEngine.h"
#include "imaging/Blur.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Cases.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/Conformance.h"

namespace fxx::blur_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

// The picture a blur starts from: premultiplied unless the request says the host works straight.
Picture startingPicture(Image const& input, bool straightHost) {
    Picture p = test::pictureOf(input);
    if (input.alphaType == Image::ALPHA_STRAIGHT && !straightHost && p.channels == 4)
        for (std::size_t i = 0; i < p.v.size(); i += 4)
            for (int c = 0; c < 3; ++c) p.v[i + c] *= p.v[i + 3];
    return p;
}

// sigma of an axis: half the pixel size (size / 1000 x H x 1.25), at most the region's extent.
double sigmaOf(float size, int frameHeight, int extent) {
    float const pixels = size / 1000.0f * float(frameHeight) * 1.25f;
    return std::min<double>(pixels / 2.0f, extent);
}

TEST(Blur, DeclaresItsPortsAndSize) {
    boost::intrusive_ptr<Operator> op(Operator::create("blur"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.inputs.size(), 2u);
    EXPECT_EQ(ctx.inputs[0].id, "input");
    EXPECT_EQ(ctx.inputs[0].definition.channelMask, 15u);
    EXPECT_EQ(ctx.inputs[0].definition.portFlags, 0u);
    EXPECT_EQ(ctx.inputs[1].id, "matte");
    EXPECT_EQ(ctx.inputs[1].definition.label, "Matte");
    EXPECT_EQ(ctx.inputs[1].definition.channelMask, 1u);
    EXPECT_EQ(ctx.inputs[1].definition.portFlags, 3u);  // optional, never supplied by a host
    ASSERT_EQ(ctx.outputs.size(), 1u);
    EXPECT_EQ(ctx.outputs[0].id, "output");
    ASSERT_EQ(ctx.parameters.size(), 1u);
    ParamDef const& size = ctx.parameters[0].definition;
    EXPECT_EQ(ctx.parameters[0].id, "size");
    EXPECT_EQ(size.label, "Blur");
    EXPECT_EQ(size.type, ParamDef::kType_Pair);
    EXPECT_EQ(size.defaultValue.toPoint(), (Point2D{20, 20}));
    EXPECT_EQ(size.sliderMin.toPoint(), (Point2D{0, 0}));
    EXPECT_EQ(size.sliderMax.toPoint(), (Point2D{300, 300}));
    EXPECT_EQ(std::uint32_t(size.flags), 0x30u);
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("blur")), 0x80003u);
    EXPECT_EQ(OperatorManager::get().operatorLabel(ID("blur")), "Blur");
}

struct PrepareCase {
    char const* name;
    Value size;
    Request request;
    Box roi;
    Box dod;
    bool result;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
Box const kFrame(0, 0, 1920, 1080);
Box const kInfinite = Box::infiniteBox();

PrepareCase const kPrepareCases[] = {
    // 20 / 1000 x 1080 x 1.25 = 27 pixels: lines of 162
    PrepareCase{"size20", Value(Point2D{20, 20}), {Box(0, 0, 100, 50), kFrame}, Box(-162, -162, 262, 212),
                Box(-27, -27, 1947, 1107), true},
    PrepareCase{"plainNumber", Value(10.0), {Box(0, 0, 100, 50), kFrame}, Box(-81, -81, 181, 131),
                Box(-14, -14, 1934, 1094), true},
    PrepareCase{"halfResolution", Value(Point2D{20, 20}),
                {Box(0, 0, 100, 50), Box(0, 0, 960, 540), Size{960, 540}, Point2D{0.5f, 0.5f}},
                Box(-81, -81, 181, 131), Box(-14, -14, 974, 554), true},
    PrepareCase{"pixelAspect2", Value(Point2D{20, 20}),
                {Box(0, 0, 100, 50), kFrame, Size{1920, 1080}, Point2D{1, 1}, 2.0f}, Box(-81, -162, 181, 212),
                Box(-14, -27, 1934, 1107), true},
    PrepareCase{"horizontalHalfScale", Value(Point2D{20, 20}),
                {Box(0, 0, 100, 50), kFrame, Size{1920, 1080}, Point2D{0.5f, 1.0f}}, Box(-81, -162, 181, 212),
                Box(-14, -27, 1934, 1107), true},
    PrepareCase{"horizontalOnly", Value(Point2D{20, 0}), {Box(0, 0, 100, 50), kFrame}, Box(-162, 0, 262, 50),
                Box(-27, 0, 1947, 1080), true},
    PrepareCase{"zero", Value(Point2D{0, 0}), {Box(0, 0, 100, 50), kFrame}, Box(0, 0, 100, 50), kFrame, true},
    PrepareCase{"notANumberBlursNothing", Value(Point2D{kNaN, 20}), {Box(0, 0, 100, 50), kFrame},
                Box(0, -162, 100, 212), Box(0, -27, 1920, 1107), true},
    PrepareCase{"infinite", Value(Point2D{20, 20}), {kInfinite, kInfinite}, kInfinite, kInfinite, true},
    PrepareCase{"empty", Value(Point2D{20, 20}), {Box(), Box()}, Box(), Box(), false}};

// The size is in thousandths of the frame height x 1.25, corrected horizontally for pixel aspect
// and render scales: the same part of the picture at every resolution. The region asked of the
// input grows by six sizes (the reach of the lines), the domain by one, both rounded up.
int const prepare = test::cases("BlurPrepare", "GrowsBothBoxesByTheReach", kPrepareCases, [](PrepareCase const& c) {
    Drive blur("blur");
    blur.param("size", c.size);
    auto [result, out] = blur.prepare(c.request);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out.roi, c.roi);
    EXPECT_EQ(out.dod, c.dod);
    EXPECT_TRUE(out.roi.isInfinite() == c.roi.isInfinite());
});

TEST(Blur, ZeroSizeHandsBackTheInputItself) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(Box(0, 0, 16, 8), Size{640, 400}, 3);
    input->alphaType = Image::ALPHA_STRAIGHT;  // would be premultiplied by any blur
    Drive blur("blur");
    blur.param("size", Value(Point2D{0, 0}));
    bool ok = false;
    auto ctx = blur.eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{640, 400}}, *engine, input, nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ctx.image.get(), input.get());
    EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_STRAIGHT);
}

TEST(Blur, NoInputMeansNoOutput) {
    auto engine = cpu();
    bool ok = true;
    auto ctx = Drive("blur").eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8)}, *engine, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.image, nullptr);
}

struct PixelCase {
    char const* name;
    Point2D size;   // thousandths of the frame height (frame 640 x 400: 20 gives 10 pixels)
    Box source;
    Box roi;
    int channels;
    Image::AlphaType alpha;
    std::uint32_t flags;
    Box lines = Box();  // where the recursion runs when not the region: a region inside the input
                        // runs it over the region grown by three pixel sizes within the input
};

PixelCase const kPixelCases[] = {
    PixelCase{"bothAxes", {20, 20}, Box(0, 0, 64, 48), Box(0, 0, 64, 48), 4, Image::ALPHA_PREMULT, 0},
    PixelCase{"unequalAxes", {35, 8}, Box(-5, 3, 70, 41), Box(-5, 3, 70, 41), 4, Image::ALPHA_PREMULT, 0},
    PixelCase{"horizontalOnly", {30, 0}, Box(0, 0, 50, 20), Box(0, 0, 50, 20), 4, Image::ALPHA_PREMULT, 0},
    PixelCase{"verticalOnly", {0, 16}, Box(0, 0, 50, 40), Box(0, 0, 50, 40), 4, Image::ALPHA_PREMULT, 0},
    PixelCase{"regionBeyondTheInput", {20, 12}, Box(8, 6, 56, 40), Box(0, 0, 64, 48), 4, Image::ALPHA_PREMULT, 0},
    // 4 gives 2 pixels: the lines run 6 pixels beyond the region
    PixelCase{"regionInsideTheInput", {4, 4}, Box(0, 0, 64, 48), Box(30, 20, 34, 24), 4, Image::ALPHA_PREMULT, 0,
              Box(24, 14, 40, 30)},
    PixelCase{"regionAtTheInputsEdge", {4, 8}, Box(0, 0, 64, 48), Box(0, 40, 20, 48), 4, Image::ALPHA_PREMULT, 0,
              Box(0, 28, 26, 48)},
    PixelCase{"oneChannel", {20, 20}, Box(0, 0, 40, 30), Box(0, 0, 40, 30), 1, Image::ALPHA_OPAQUE, 0},
    PixelCase{"straightInputPremultiplied", {20, 20}, Box(0, 0, 40, 30), Box(0, 0, 40, 30), 4,
              Image::ALPHA_STRAIGHT, 0},
    PixelCase{"straightHostKeepsTheInput", {20, 20}, Box(0, 0, 40, 30), Box(0, 0, 40, 30), 4,
              Image::ALPHA_STRAIGHT, 1},
    PixelCase{"sigmaCappedByTheRegion", {300, 300}, Box(0, 0, 24, 16), Box(0, 0, 24, 16), 4,
              Image::ALPHA_PREMULT, 0}};

// The region blurred by the recursion with sigma = pixel size / 2 (at most the region's extent),
// the input premultiplied and zero outside its data box.
int const pixels = test::cases("BlurPixels", "MatchDirectRecursion", kPixelCases, [](PixelCase const& c) {
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 7, c.channels);
    input->alphaType = c.alpha;
    Drive blur("blur");
    blur.param("size", Value(c.size));
    bool ok = false;
    auto ctx = blur.eval({c.roi, c.source, frame, Point2D{1, 1}, 1.0f, c.flags}, *engine, input, nullptr, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ctx.image);
    EXPECT_EQ(ctx.image->dod, c.roi);
    EXPECT_EQ(ctx.image->channelMask, input->channelMask);
    Box const lines = c.lines.isEmpty() ? c.roi : c.lines;
    Picture const expected =
        test::gaussianReference(startingPicture(*input, c.flags & 1), lines, sigmaOf(c.size.x, 400, lines.width()),
                                sigmaOf(c.size.y, 400, lines.height()));
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, c.roi), 2e-5);
    // Handed over by a parent that reads it no more, a frame whose region is its data box is
    // blurred where it lies (unless premultiplying it made another picture), to the same bits.
    bool const over = c.roi == c.source && !(c.alpha == Image::ALPHA_STRAIGHT && !(c.flags & 1));
    test::expectHandedOverTheSame(
        blur, {c.roi, c.source, frame, Point2D{1, 1}, 1.0f, c.flags}, *engine,
        [&] {
            test::ImagePtr p = test::pattern(c.source, frame, 7, c.channels);
            p->alphaType = c.alpha;
            return p;
        },
        *ctx.image, over);
});

// A tile of a frame whose input holds the whole frame meets the whole-frame render: the lines run
// over the tile's surroundings within the input.
TEST(Blur, TileMeetsTheWholeFrame) {
    auto engine = cpu();
    Size const frame{640, 400};
    Box const whole(0, 0, 200, 150);
    test::ImagePtr input = test::pattern(whole, frame, 11);
    Drive blur("blur");
    blur.param("size", Value(Point2D{16, 12}));
    Picture const full = test::pictureOf(*blur.eval({whole, whole, frame}, *engine, input).image);
    EXPECT_LT(test::maxDifference(full, test::gaussianReference(test::pictureOf(*input), whole, 4.0, 3.0), whole), 2e-5);
    for (Box tile : {Box(64, 64, 128, 128), Box(0, 0, 64, 64), Box(150, 100, 200, 150)}) {
        auto ctx = blur.eval({tile, whole, frame}, *engine, input);
        ASSERT_EQ(ctx.image->dod, tile);
        EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), full, tile), 1e-4) << tile.x0 << "," << tile.y0;
    }
}

// A small region of a large input is made from the rows of its lines and its own columns: its
// pixels are, to the bit, those of the plain blur of the lines (the region widened by six pixel
// sizes within the input) cut to the region, and near the whole input's blur there. Regions
// inside the input, at its corner and across most of it; both axes or one; four channels or one.
TEST(Blur, RegionIsTheLinesBlurCutToIt) {
    auto engine = cpu();
    Size const frame{640, 400};
    Box const whole(0, 0, 240, 160);
    struct Case {
        Box region;
        Point2D size;  // thousandths of the frame height: 4 gives 2 pixels, the lines 12 beyond
        int channels;
    };
    for (Case const c : {Case{Box(100, 60, 130, 84), {4, 4}, 4}, Case{Box(0, 0, 40, 24), {6, 2}, 4},
                         Case{Box(10, 30, 230, 70), {4, 4}, 4}, Case{Box(100, 60, 130, 84), {4, 0}, 4},
                         Case{Box(100, 60, 130, 84), {0, 6}, 4}, Case{Box(60, 20, 90, 110), {4, 6}, 1}}) {
        SCOPED_TRACE(testing::Message() << c.region.x0 << "," << c.region.y0 << " size " << c.size.x << ","
                                        << c.size.y << " channels " << c.channels);
        test::ImagePtr input = test::pattern(whole, frame, 5, c.channels);
        Drive blur("blur");
        blur.param("size", Value(c.size));
        auto ctx = blur.eval({c.region, whole, frame}, *engine, input);
        ASSERT_TRUE(ctx.image);
        ASSERT_EQ(ctx.image->dod, c.region);
        Point2D const px{c.size.x / 1000.0f * 400.0f * 1.25f, c.size.y / 1000.0f * 400.0f * 1.25f};
        Box const lines =
            c.region.grown(int(std::ceil(6.0f * px.x)), int(std::ceil(6.0f * px.y))).intersect(whole);
        Image::Descriptor d = input->descriptor();
        d.dod = lines;
        Image linesBlur(d);
        Blur(px).blur(*input, linesBlur, lines);
        std::initializer_list<int> const channels = c.channels == 4 ? std::initializer_list<int>{0, 1, 2, 3}
                                                                    : std::initializer_list<int>{0};
        EXPECT_EQ(test::firstChangedBits(*ctx.image, linesBlur, c.region, channels), "");
        Picture const full = test::gaussianReference(test::pictureOf(*input), whole, px.x / 2.0, px.y / 2.0);
        EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), full, c.region), 1e-4);
    }
}

struct DepthCase {
    char const* name;
    float low, high;  // the matte runs from low (left) to high (right)
};

DepthCase const kDepthCases[] = {
    DepthCase{"zeroKeepsTheInput", 0, 0}, DepthCase{"oneIsThePlainBlur", 1, 1},
    DepthCase{"ramp", 0, 1}, DepthCase{"beyondTheRangeClamps", -0.5f, 1.8f}};

// Each pixel blurs with sigma x clamp(matte, 0, 1): a zero keeps it exactly, and the alpha of
// blurred pixels stays within [0, 1].
int const depth = test::cases("DepthBlur", "MatchesPerPixelRecursion", kDepthCases, [](DepthCase const& c) {
    auto engine = cpu();
    Size const frame{640, 400};
    Box const box(0, 0, 48, 36);
    test::ImagePtr input = test::pattern(box, frame, 5);
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, Box(0, 0, 40, 36)};
    test::ImagePtr matte(new Image(d));  // narrower than the box: zero (no blur) beyond it
    Picture m(box, 1);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 40; ++x) {
            float v = c.low + (c.high - c.low) * float(x) / 39.0f;
            reinterpret_cast<float*>(matte->pixel(x, y))[0] = v;
            m.at(x, y, 0) = v;
        }
    Drive blur("blur");
    blur.param("size", Value(Point2D{24, 18}));
    auto ctx = blur.eval({box, box, frame}, *engine, input, matte);
    Picture const result = test::pictureOf(*ctx.image);
    Picture const expected = test::gaussianReference(test::pictureOf(*input), box, 6.0, 4.5, &m);
    EXPECT_LT(test::maxDifference(result, expected, box), 5e-5);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double const a = result.at(x, y, 3);
            EXPECT_TRUE(a >= 0.0 && a <= 1.0) << x << "," << y;
        }
});

// The conformance suite over sizes in thousandths of the 56-pixel test frame's height.
int const conformance = test::addConformance({"blur",
                                              {{"both", {{"size", Value(Point2D{90, 90})}}},
                                               {"horizontal", {{"size", Value(Point2D{120, 0})}}},
                                               {"plainNumber", {{"size", Value(40.0)}}}}});

}  // namespace
}  // namespace fxx::blur_test
