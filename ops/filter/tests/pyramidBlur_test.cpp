// The "pyramidBlur" building block on the CPU engine, against OpenCV's bordered separable
// filtering with the box and pyramid taps, and against published tap values.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exception.h"
#include "framework/OperatorManager.h"
#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Cases.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/Conformance.h"

namespace fxx::pyramidBlur_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

// Each call makes a new engine and hands its ownership to the caller, so a test keeps the pointer
// in a local for as long as it evaluates.
boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

TEST(PyramidBlur, DeclaresItsPortsAndParameters) {
    boost::intrusive_ptr<Operator> op(Operator::create("pyramidBlur"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.inputs.size(), 1u);
    EXPECT_EQ(ctx.inputs[0].id, "input");
    ASSERT_EQ(ctx.outputs.size(), 1u);
    EXPECT_EQ(ctx.outputs[0].id, "output");
    // One declared parameter. items is the number of choices of an enum and 0 for the other types;
    // flags holds the raw bits.
    struct Expected {
        char const* id;
        char const* label;
        ParamDef::Type type;
        Value value;
        std::uint32_t flags;
        std::size_t items;
    };
    // The rows stand in the order in which init declares the parameters, since the loop pairs them
    // by index. A parameter inserted in the operator needs its row at the same place, and the
    // fixed indices 0, 1 and 3 used after the loop must follow.
    Expected const expected[] = {
        {"quality", "Blur Quality", ParamDef::kType_Enum, Value(1), 0x1, 3},
        {"radius", "Blur Radius", ParamDef::kType_Pair, Value(Point2D{20, 20}), 0x30, 0},
        {"blurAlpha", "Blur Alpha", ParamDef::kType_Bool, Value(true), 0x1, 0},
        {"edgeMode", "Edge Mode", ParamDef::kType_Enum, Value(2), 0x1, 4},
        {"autoScale", "Autoscale to Image Size", ParamDef::kType_Bool, Value(true), 0x3, 0},
    };
    // This has to stop the test on a mismatch, because the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(ctx.parameters.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].id);
        ParamDef const& d = ctx.parameters[i].definition;
        EXPECT_EQ(ctx.parameters[i].id, expected[i].id);
        EXPECT_EQ(d.label, expected[i].label);
        EXPECT_EQ(d.type, expected[i].type);
        // Values of different types share this one comparison through their text form.
        EXPECT_EQ(d.defaultValue.toString(), expected[i].value.toString());
        EXPECT_EQ(std::uint32_t(d.flags), expected[i].flags);
        EXPECT_EQ(d.items.size(), expected[i].items);
    }
    ParamDef const& quality = ctx.parameters[0].definition;
    EXPECT_EQ(quality.items[2], "Pyramid Smoother");
    ParamDef const& edgeMode = ctx.parameters[3].definition;
    EXPECT_EQ(edgeMode.items[3], "Wrap");
    EXPECT_EQ(ctx.parameters[1].definition.sliderMax.toPoint(), (Point2D{300, 300}));
    // Flags and label come from the manager under the operator's ID, not from the instance created
    // above.
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("pyramidBlur")), 0x3u);
    EXPECT_EQ(OperatorManager::get().operatorLabel(ID("pyramidBlur")), "Pyramid Blur");
}

// request carries the region asked for, then the data box of the input, and optionally the frame
// size, the resolution scale and the pixel aspect. roi and dod are the boxes prepare must answer
// with. Rows that leave out the last two members get the pyramid with reflected edges.
struct PrepareCase {
    char const* name;
    Point2D radius;
    bool autoScale;
    Request request;
    Box roi;
    Box dod;
    int quality = 1;
    int edgeMode = 2;
};

Box const kFrame(0, 0, 1920, 1080);

// At quarter resolution 20 / 1000 x 270 = 5.4 rounds up to 6, so the domain grows by 6 and the
// region by 6 + 2 = 8. A pixel aspect of 1.5 divides the x radius alone: 21.6 / 1.5 = 14.4 gives
// 15 and 17, while y keeps 22 and 24. In the wrap row the y radius is 0, and that axis does not
// grow at all, not even by the two extra samples.
PrepareCase const kPrepareCases[] = {
    // 20 / 1000 x 1080 = 21.6 pixels, no 1.25 here: 22 + 2
    PrepareCase{"autoScaled", {20, 20}, true, {Box(0, 0, 10, 10), kFrame}, Box(-24, -24, 34, 34),
                Box(-22, -22, 1942, 1102)},
    PrepareCase{"quarterResolution", {20, 20}, true,
                {Box(0, 0, 10, 10), Box(0, 0, 480, 270), Size{480, 270}, Point2D{0.25f, 0.25f}},
                Box(-8, -8, 18, 18), Box(-6, -6, 486, 276)},
    PrepareCase{"pixelAspect", {20, 20}, true, {Box(0, 0, 10, 10), kFrame, Size{1920, 1080}, Point2D{1, 1}, 1.5f},
                Box(-17, -24, 27, 34), Box(-15, -22, 1935, 1102)},
    PrepareCase{"pixels", {20, 2.5f}, false, {Box(0, 0, 10, 10), kFrame}, Box(-22, -5, 32, 15),
                Box(-20, -3, 1940, 1083)},
    PrepareCase{"box", {20, 2.5f}, false, {Box(0, 0, 10, 10), kFrame}, Box(-22, -5, 32, 15),
                Box(-20, -3, 1940, 1083), 0},
    // 0.7037 x 21.6 = 15.2: two passes of 16 + 2
    PrepareCase{"smoother", {20, 20}, true, {Box(0, 0, 10, 10), kFrame}, Box(-36, -36, 46, 46),
                Box(-22, -22, 1942, 1102), 2},
    PrepareCase{"wrap", {20, 0}, false, {Box(0, 0, 10, 10), kFrame},
                Box(Box::kInfiniteMin, 0, Box::kInfiniteMax, 10), Box(-20, 0, 1940, 1080), 1, 3},
    PrepareCase{"infinite", {20, 20}, true, {Box::infiniteBox(), Box::infiniteBox()}, Box::infiniteBox(),
                Box::infiniteBox()},
    PrepareCase{"empty", {20, 20}, true, {Box(), Box()}, Box(), Box()}};

// The region asked of the input grows by what the passes read: the radius rounded up and the two
// samples past it that the running sums load, twice over (at 0.7037 of the radius) for the
// smoother, the whole input along a wrapped axis. The domain grows by the radius rounded up.
int const prepare =
    test::cases("PyramidBlurPrepare", "GrowsBothBoxesByWhatThePassesRead", kPrepareCases, [](PrepareCase const& c) {
        Drive blur("pyramidBlur");
        blur.param("radius", Value(c.radius)).param("autoScale", Value(c.autoScale));
        blur.param("quality", Value(c.quality)).param("edgeMode", Value(c.edgeMode));
        auto [result, out] = blur.prepare(c.request);
        // prepare reports success exactly when the domain has something in it: the infinite row
        // must succeed and the empty one must fail.
        EXPECT_EQ(result, !out.dod.isEmpty());
        EXPECT_EQ(out.roi, c.roi);
        EXPECT_EQ(out.dod, c.dod);
    });

// Published taps: radius 2.5 gives 1/12, 1/6, 1/6, 1/6, 1/6, 1/6, 1/12 (box) and 0.04, 0.12,
// 0.2, 0.28, 0.2, 0.12, 0.04 (pyramid); radius 2 gives the exact triangle (3 - |k|) / 9.
TEST(PyramidBlur, ImpulseGivesTheTaps) {
    // taps is centred on the impulse and has an odd length, so its middle entry is the weight at
    // distance 0.
    struct TapCase {
        int quality;
        float radius;
        std::vector<double> taps;
    };
    // The pyramid weights fall off as r + 1 - |k|. At radius 2.5 they are 3.5, 2.5, 1.5 and 0.5,
    // which sum to 12.5 over both sides, so the centre is 3.5 / 12.5 = 0.28 and the end 0.5 / 12.5
    // = 0.04.
    TapCase const cases[] = {
        {0, 2.5f, {1 / 12.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 12.0}},
        {1, 2.5f, {0.04, 0.12, 0.2, 0.28, 0.2, 0.12, 0.04}},
        {1, 2.0f, {1 / 9.0, 2 / 9.0, 3 / 9.0, 2 / 9.0, 1 / 9.0}},
        {0, 2.0f, {0.2, 0.2, 0.2, 0.2, 0.2}},
    };
    auto engine = cpu();
    for (TapCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "quality " << c.quality << " radius " << c.radius);
        // The impulse sits at x = 10 of 21 and the widest row of taps reaches 3 samples either
        // way, so no weight meets an edge.
        Box const row(0, 0, 21, 1);
        test::ImagePtr impulse = test::pattern(row, Size{21, 1}, 1, 1);
        // pattern serves here just to allocate a one-channel float picture; its values are
        // overwritten.
        for (int x = 0; x < 21; ++x) reinterpret_cast<float*>(impulse->pixel(x, 0))[0] = x == 10 ? 1.0f : 0.0f;
        Drive blur("pyramidBlur");
        blur.param("radius", Value(Point2D{c.radius, 0})).param("autoScale", Value(false));
        blur.param("quality", Value(c.quality)).param("edgeMode", Value(0));
        Picture const out = test::pictureOf(*blur.eval({row, row, Size{21, 1}}, *engine, impulse).image);
        // Seven taps give half = 3, so k from -3 to 3 picks entries 0 to 6. Every other pixel must
        // be zero, which also catches a kernel that reaches too far.
        int const half = int(c.taps.size()) / 2;
        for (int x = 0; x < 21; ++x) {
            int const k = x - 10;
            double const want = std::abs(k) <= half ? c.taps[std::size_t(k + half)] : 0.0;
            EXPECT_NEAR(out.at(x, 0, 0), want, 1e-6) << "x " << x;
        }
    }
}

// One blur compared with expectedPicture. alpha is the tag put on the input and decides whether
// the colours are to be multiplied by alpha before the blur.
struct PixelCase {
    char const* name;
    int quality;
    EdgeMode mode;
    Point2D radius;  // pixels (autoScale off) unless autoScaled
    Box source;
    Box roi;
    int channels = 4;
    bool blurAlpha = true;
    bool autoScaled = false;  // frame 640 x 400: 20 gives 8 pixels
    Image::AlphaType alpha = Image::ALPHA_PREMULT;
};

// The independent expectation: OpenCV's filtering of the premultiplied input with the edge mode
// at the input's data box; the smoother filters twice at 0.7037 times the radius, the second time
// from the first result over the whole input when the region lies inside it (a tile), else over
// the region; without "blurAlpha" the alpha is the input's (zero outside it).
Picture expectedPicture(PixelCase const& c, Image const& input) {
    // This is a working copy: the premultiplying below changes it and leaves the input alone.
    Picture src = test::pictureOf(input);
    // The step of 4 takes for granted that a straight picture has four channels, so a one-channel
    // row must not be tagged straight.
    if (input.alphaType == Image::ALPHA_STRAIGHT)
        for (std::size_t i = 0; i < src.v.size(); i += 4)
            for (int k = 0; k < 3; ++k) src.v[i + k] *= src.v[i + 3];
    double rx = c.radius.x, ry = c.radius.y;
    // Both axes scale with the frame height of 400, not x with the width: a radius of {20, 10}
    // becomes 8 and 4 pixels. The sum is done in float before widening, so the result carries
    // float rounding.
    if (c.autoScaled) {
        rx = double(c.radius.x / 1000.0f * 400.0f);
        ry = double(c.radius.y / 1000.0f * 400.0f);
    }
    Picture out(c.roi, src.channels);
    if (c.quality == 2) {
        double const sx = double(0.7037f * float(rx)), sy = double(0.7037f * float(ry));
        // Equal boxes count as a tile too. For tileSmootherWrap the region is x 130 to 160 of a
        // source 160 wide, and the second pass wraps round to samples near x = 0, which exist just
        // because the first pass covered the whole source.
        bool const tile = c.roi.x0 >= c.source.x0 && c.roi.y0 >= c.source.y0 && c.roi.x1 <= c.source.x1 &&
                          c.roi.y1 <= c.source.y1;
        Picture const first = test::separableReference(src, tile ? c.source : c.roi, true, sx, sy, c.mode);
        out = test::separableReference(first, c.roi, true, sx, sy, c.mode);
    } else {
        out = test::separableReference(src, c.roi, c.quality == 1, rx, ry, c.mode);
    }
    // read is used for the source because the region can reach past it: in alphaKept the source
    // starts at 4, 4 while the region starts at 0, 0, and those outer pixels must get alpha 0.
    if (!c.blurAlpha && src.channels == 4)
        for (int y = c.roi.y0; y < c.roi.y1; ++y)
            for (int x = c.roi.x0; x < c.roi.x1; ++x) out.at(x, y, 3) = src.read(x, y, 3);
    return out;
}

Box const kSmall(0, 0, 64, 48);

// The radius of 52 on a picture 20 lines high makes the reflection fold back several times.
// horizontalOnly and verticalOnly leave one axis with next to no radius, and the regionBeyond rows
// ask for pixels the source lacks.
PixelCase const kPixelCases[] = {
    PixelCase{"boxTransparent", 0, EdgeMode::Transparent, {3, 2}, kSmall, kSmall},
    PixelCase{"boxRepeat", 0, EdgeMode::Repeat, {10, 10}, kSmall, kSmall},
    PixelCase{"boxWrapFractional", 0, EdgeMode::Wrap, {4.3f, 1.6f}, kSmall, kSmall},
    PixelCase{"pyramidReflect", 1, EdgeMode::Reflect, {2.5f, 4.2f}, kSmall, kSmall},
    PixelCase{"pyramidWrap", 1, EdgeMode::Wrap, {7, 0.5f}, kSmall, kSmall},
    PixelCase{"pyramidRadiusBeyondTheImage", 1, EdgeMode::Reflect, {30, 52}, Box(0, 0, 24, 20), Box(0, 0, 24, 20)},
    PixelCase{"smootherReflect", 2, EdgeMode::Reflect, {10, 6}, kSmall, kSmall},
    PixelCase{"smootherTransparent", 2, EdgeMode::Transparent, {5, 9}, kSmall, kSmall},
    PixelCase{"horizontalOnly", 1, EdgeMode::Repeat, {4, 0.01f}, kSmall, kSmall},
    PixelCase{"verticalOnly", 0, EdgeMode::Reflect, {0, 3}, kSmall, kSmall},
    PixelCase{"regionBeyondTransparent", 1, EdgeMode::Transparent, {4, 5}, Box(8, 6, 50, 40), kSmall},
    PixelCase{"regionBeyondReflect", 1, EdgeMode::Reflect, {4, 5}, Box(8, 6, 50, 40), kSmall},
    PixelCase{"regionBeyondWrap", 0, EdgeMode::Wrap, {3, 6}, Box(8, 6, 50, 40), Box(0, 10, 64, 48)},
    PixelCase{"tileReflect", 1, EdgeMode::Reflect, {6, 8}, Box(0, 0, 160, 120), Box(40, 30, 100, 80)},
    PixelCase{"tileAtTheEdgeRepeat", 0, EdgeMode::Repeat, {6, 8}, Box(0, 0, 160, 120), Box(0, 90, 60, 120)},
    PixelCase{"tileSmootherWrap", 2, EdgeMode::Wrap, {9, 7}, Box(0, 0, 160, 120), Box(130, 0, 160, 50)},
    PixelCase{"oneChannel", 1, EdgeMode::Repeat, {3, 5}, kSmall, kSmall, 1},
    PixelCase{"alphaKept", 1, EdgeMode::Reflect, {3, 5}, Box(4, 4, 60, 44), kSmall, 4, false},
    PixelCase{"autoScaled", 1, EdgeMode::Reflect, {20, 10}, kSmall, kSmall, 4, true, true},
    PixelCase{"straightInputPremultiplied", 0, EdgeMode::Repeat, {2, 2}, kSmall, kSmall, 4, true, false,
              Image::ALPHA_STRAIGHT}};

int const pixels = test::cases("PyramidBlurPixels", "MatchOpenCV", kPixelCases, [](PixelCase const& c) {
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 13, c.channels);
    // Only the tag changes, not the pixels, so the straight row feeds the same kind of numbers but
    // expects them premultiplied in the result.
    input->alphaType = c.alpha;
    Drive blur("pyramidBlur");
    blur.param("radius", Value(c.radius)).param("autoScale", Value(c.autoScaled));
    blur.param("quality", Value(c.quality)).param("edgeMode", Value(int(c.mode))).param("blurAlpha", Value(c.blurAlpha));
    bool ok = false;
    auto ctx = blur.eval({c.roi, c.source, frame}, *engine, input, nullptr, &ok);
    // The checks below dereference the image, so a failed evaluation has to end the case here.
    ASSERT_TRUE(ok);
    EXPECT_EQ(ctx.image->dod, c.roi);
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expectedPicture(c, *input), c.roi), 2e-5);
    // Handed over by a parent that reads it no more, a frame whose region is its data box is
    // blurred where it lies (not when the input's alpha is kept, nor when the output is another
    // kind of picture: premultiplied from straight, or a single channel tagged other than opaque),
    // to the same bits.
    bool const over = c.roi == c.source && c.blurAlpha && c.alpha != Image::ALPHA_STRAIGHT && c.channels == 4;
    // The result just checked against OpenCV is the one the second run must equal, and over tells
    // whether the input's storage should be reused. It is true for boxTransparent, but false for
    // tileReflect, whose boxes differ, and for oneChannel.
    test::expectHandedOverTheSame(
        blur, {c.roi, c.source, frame}, *engine,
        [&] {
            // A new picture with the same arguments as input, since a blur in place writes over
            // the one it is given.
            test::ImagePtr p = test::pattern(c.source, frame, 13, c.channels);
            p->alphaType = c.alpha;
            return p;
        },
        *ctx.image, over);
});

// The same picture must come back, not an equal copy, so the last check compares addresses. The
// input is tagged straight to show that a blur too small to run does not premultiply either.
TEST(PyramidBlur, RadiiBelowAPointZeroFiveHandBackTheInput) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(Box(0, 0, 16, 8), Size{64, 40}, 3);
    input->alphaType = Image::ALPHA_STRAIGHT;
    // 1 / 1000 x 40 = 0.04 pixels on a 40-line frame
    for (auto [radius, autoScale] : {std::pair{Point2D{1, 1}, true}, std::pair{Point2D{0, 0}, false},
                                     std::pair{Point2D{0.049f, 0.0f}, false}}) {
        Drive blur("pyramidBlur");
        blur.param("radius", Value(radius)).param("autoScale", Value(autoScale));
        auto ctx = blur.eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{64, 40}}, *engine, input);
        EXPECT_EQ(ctx.image.get(), input.get());
    }
}

TEST(PyramidBlur, RefusesUnknownQualityAndEdgeMode) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(Box(0, 0, 16, 8), Size{64, 40}, 3);
    // Quality runs from 0 to 2 and edge mode from 0 to 3. Each pair puts one of them a step
    // outside its range and keeps the other valid, so a throw can be laid to that one value.
    for (auto [quality, mode] : {std::pair{3, 2}, std::pair{-1, 2}, std::pair{1, 4}, std::pair{1, -1}}) {
        Drive blur("pyramidBlur");
        // Two pixels are well above the 0.05 under which the input is handed straight back, so the
        // settings really come into use.
        blur.param("radius", Value(Point2D{2, 2})).param("autoScale", Value(false));
        blur.param("quality", Value(quality)).param("edgeMode", Value(mode));
        EXPECT_THROW(blur.eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{64, 40}}, *engine, input), Exception);
    }
}

TEST(PyramidBlur, NoInputMeansNoOutput) {
    auto engine = cpu();
    // It starts as true so that the false checked below must have been written by eval.
    bool ok = true;
    auto ctx = Drive("pyramidBlur").eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8)}, *engine, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.image, nullptr);
}

// autoScale is not set here, so it keeps its default of true and the radii are thousandths of the
// frame height: 60 means 6 percent of it. alphaKept also leaves quality and edge mode at their
// defaults, pyramid and reflect.
int const conformance = test::addConformance(
    {"pyramidBlur",
     {{"boxTransparent", {{"radius", Value(Point2D{60, 40})}, {"quality", Value(0)}, {"edgeMode", Value(0)}}},
      {"pyramidReflect", {{"radius", Value(Point2D{80, 80})}, {"quality", Value(1)}, {"edgeMode", Value(2)}}},
      {"smootherRepeat", {{"radius", Value(Point2D{70, 50})}, {"quality", Value(2)}, {"edgeMode", Value(1)}}},
      {"pyramidWrap", {{"radius", Value(Point2D{50, 50})}, {"quality", Value(1)}, {"edgeMode", Value(3)}}},
      {"alphaKept", {{"radius", Value(Point2D{40, 40})}, {"blurAlpha", Value(false)}}}},
     {{"input"}},
     3e-5});

}  // namespace
}  // namespace fxx::pyramidBlur_test
