// The "channelBoxBlur" building block on the CPU engine: every channel against OpenCV's bordered
// separable filtering at that channel's own radius, and against published tap values.
#include <gtest/gtest.h>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"

namespace fxx::channelBoxBlur_test {
namespace {

using test::Drive;
using test::Picture;

// Each call makes a new engine, so no engine object is shared between tests.
boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

// Radii in pixels (autoScale off), red, green, blue, alpha.
struct Lanes {
    // Indexed by channel; x is the horizontal radius and y the vertical one.
    Point2D r[4];
};

// Sets the four radii and turns autoScale off, without which the numbers would be read as
// thousandths of the frame height. Quality and edge mode are left to the caller, so a test that
// sets neither gets the defaults.
void setRadii(Drive& blur, Lanes const& lanes) {
    char const* const ids[4] = {"red", "green", "blue", "alpha"};
    for (int k = 0; k < 4; ++k) blur.param(ids[k], Value(lanes.r[k]));
    blur.param("autoScale", Value(false));
}

// Each channel filtered on its own by OpenCV at its radius (the smoother twice at 0.7037 of it,
// the second time over the whole input when the region lies inside it).
Picture perChannelReference(Picture const& src, Box const& roi, int quality, Lanes const& lanes, EdgeMode mode) {
    Picture out(roi, src.channels);
    for (int c = 0; c < src.channels; ++c) {
        Point2D const r = lanes.r[c];
        // The filter runs over every channel of the picture with this channel's radii, and the
        // copy at the end of the loop keeps channel c alone. Starting again from src each time
        // keeps one channel's filtering out of the next.
        Picture lane = src;
        if (quality == 2) {
            // The product is rounded in float before it is widened: a radius of 10 becomes about
            // 7.037 for each of the two passes.
            double const sx = double(0.7037f * r.x), sy = double(0.7037f * r.y);
            // The second pass needs once-blurred neighbours around the region. For "tileSmoother"
            // the region 130..160 by 0..50 lies inside the 160 by 120 input, so the first pass
            // covers the whole input; cutting it to the tile would make the edge mode act at the
            // tile's borders instead of the picture's.
            Box const first = src.box.contains(roi) ? src.box : roi;
            lane = test::separableReference(test::separableReference(src, first, true, sx, sy, mode), roi, true, sx, sy,
                                            mode);
        } else {
            // The flag chooses the kernel: true gives the pyramid for quality 1, false the box for
            // quality 0.
            lane = test::separableReference(src, roi, quality == 1, r.x, r.y, mode);
        }
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) out.at(x, y, c) = lane.at(x, y, c);
    }
    return out;
}

struct PixelCase {
    char const* name;
    int quality;
    EdgeMode mode;
    Lanes lanes;
    Box source;
    Box roi;
    int channels = 4;
};
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

class ChannelBoxBlurPixels : public ::testing::TestWithParam<PixelCase> {};

// Renders one case through the operator and compares it with the per-channel reference built from
// the same input. The extent is asserted before the pixels because the comparison covers the whole
// region, and the channel mask must survive, so a one-channel input stays one-channel.
TEST_P(ChannelBoxBlurPixels, EachChannelIsItsSingleRadiusFilter) {
    PixelCase const& c = GetParam();
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 17, c.channels);
    input->alphaType = Image::ALPHA_STRAIGHT;  // taken as it comes: never premultiplied
    Drive blur("channelBoxBlur");
    setRadii(blur, c.lanes);
    blur.param("quality", Value(c.quality)).param("edgeMode", Value(int(c.mode)));
    bool ok = false;
    auto ctx = blur.eval({c.roi, c.source, frame}, *engine, input, nullptr, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ctx.image->dod, c.roi);
    EXPECT_EQ(ctx.image->channelMask, input->channelMask);
    Picture const expected = perChannelReference(test::pictureOf(*input), c.roi, c.quality, c.lanes, c.mode);
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, c.roi), 2e-5);
}

Box const kSmall(0, 0, 64, 48);

// The unequal radii make a mix-up of lanes visible; "oneChannelTakesRed" gives the other three
// lanes 9 so that reading one of them would show. "tile" starts 40 and 30 pixels into the input
// with radii of at most 9, so its filters see real neighbours on every side, while "tileSmoother"
// touches the top and right borders and needs the edge mode there as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBoxBlurPixels,
    ::testing::Values(
        PixelCase{"boxFourRadii", 0, EdgeMode::Reflect, {{{2.5f, 1}, {1, 4}, {7, 0}, {0.3f, 12}}}, kSmall, kSmall},
        PixelCase{"pyramidFourRadii", 1, EdgeMode::Repeat, {{{3, 2}, {0, 5.5f}, {9.2f, 1}, {1, 1}}}, kSmall, kSmall},
        PixelCase{"pyramidWrap", 1, EdgeMode::Wrap, {{{4, 4}, {2, 6}, {6, 2}, {0, 0}}}, kSmall, kSmall},
        PixelCase{"boxTransparent", 0, EdgeMode::Transparent, {{{5, 3}, {5, 3}, {5, 3}, {1, 8}}}, kSmall, kSmall},
        PixelCase{"smootherReflect", 2, EdgeMode::Reflect, {{{10, 6}, {3, 3}, {0, 8}, {6, 0}}}, kSmall, kSmall},
        PixelCase{"onlyAlpha", 1, EdgeMode::Reflect, {{{0, 0}, {0, 0}, {0, 0}, {6, 4}}}, kSmall, kSmall},
        PixelCase{"horizontalOnly", 0, EdgeMode::Repeat, {{{3, 0}, {1, 0}, {6, 0}, {2, 0}}}, kSmall, kSmall},
        PixelCase{"regionBeyondTheInput", 1, EdgeMode::Reflect, {{{4, 5}, {2, 1}, {0, 3}, {5, 5}}},
                  Box(8, 6, 50, 40), kSmall},
        PixelCase{"tile", 0, EdgeMode::Reflect, {{{6, 8}, {2, 2}, {9, 1}, {0, 4}}}, Box(0, 0, 160, 120),
                  Box(40, 30, 100, 80)},
        PixelCase{"tileSmoother", 2, EdgeMode::Repeat, {{{6, 8}, {2, 2}, {9, 1}, {0, 4}}}, Box(0, 0, 160, 120),
                  Box(130, 0, 160, 50)},
        PixelCase{"oneChannelTakesRed", 1, EdgeMode::Repeat, {{{3, 5}, {9, 9}, {9, 9}, {9, 9}}}, kSmall, kSmall,
                  1}));

// Published taps on one row: red radius 2.5 box 1/12, 1/6 x 5, 1/12; blue radius 1 box 1/3 x 3;
// green 2.5 pyramid 0.04, 0.12, 0.2, 0.28, 0.2, 0.12, 0.04 (in a second run).
TEST(ChannelBoxBlur, ImpulseGivesEachLanesTaps) {
    // A single lit pixel at x = 10 turns the output row into the kernel itself: the value at x is
    // the weight at offset x - 10. The widest kernel here reaches 3 pixels, to 7 and 13, well
    // clear of both ends of the row, so the edge mode has no part in the result.
    auto engine = cpu();
    Box const row(0, 0, 21, 1);
    Image::Descriptor d{Size{21, 1}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, row};
    test::ImagePtr impulse(new Image(d));
    for (int x = 0; x < 21; ++x)
        for (int c = 0; c < 4; ++c) reinterpret_cast<float*>(impulse->pixel(x, 0))[c] = x == 10 ? 1.0f : 0.0f;
    struct Want {
        int quality;
        int lane;
        std::vector<double> taps;
    };
    // A box of radius 2.5 spans 2 x 2.5 + 1 = 6 pixels: five whole taps of 1/6 and two
    // half-covered ends of 1/12, adding up to 1. Alpha has radius 0, so its only tap is 1.
    Want const wants[] = {
        {0, 0, {1 / 12.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 6.0, 1 / 12.0}},
        {0, 2, {1 / 3.0, 1 / 3.0, 1 / 3.0}},
        {0, 3, {1.0}},
        {1, 1, {0.04, 0.12, 0.2, 0.28, 0.2, 0.12, 0.04}},
    };
    for (Want const& w : wants) {
        SCOPED_TRACE(::testing::Message() << "quality " << w.quality << " lane " << w.lane);
        Drive blur("channelBoxBlur");
        // Red and green share the radius 2.5, which lets the box and the pyramid be compared at
        // the same size. Vertical radii stay 0 because the picture is one row high.
        setRadii(blur, {{{2.5f, 0}, {2.5f, 0}, {1, 0}, {0, 0}}});
        blur.param("quality", Value(w.quality)).param("edgeMode", Value(0));
        Picture const out = test::pictureOf(*blur.eval({row, row, Size{21, 1}}, *engine, impulse).image);
        // Seven taps give half = 3, so offsets -3..3 map to indices 0..6. Beyond them the expected
        // value is 0, which also catches a kernel that reaches too far.
        int const half = int(w.taps.size()) / 2;
        for (int x = 0; x < 21; ++x) {
            int const k = x - 10;
            double const want = std::abs(k) <= half ? w.taps[std::size_t(k + half)] : 0.0;
            EXPECT_NEAR(out.at(x, 0, w.lane), want, 1e-6) << "x " << x;
        }
    }
}

// A channel whose radius is 0 keeps its values bit for bit, whatever the other lanes do (the
// pyramid's running sums would only approach them).
TEST(ChannelBoxBlur, ZeroRadiusChannelsComeOutBitIdentical) {
    auto engine = cpu();
    Box const box(0, 0, 70, 50);
    test::ImagePtr input = test::pattern(box, Size{70, 50}, 9);
    // Red and blue have radius 0 while green and alpha are blurred, so the blur does run and the
    // input cannot simply be handed back. Only channels 0 and 2 are compared.
    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "quality " << quality);
        Drive blur("channelBoxBlur");
        setRadii(blur, {{{0, 0}, {7.3f, 2}, {0, 0}, {3, 11.5f}}});
        blur.param("quality", Value(quality));
        auto ctx = blur.eval({box, box, Size{70, 50}}, *engine, input);
        ASSERT_EQ(test::firstChangedBits(*ctx.image, *input, box, {0, 2}), "");
    }
}

// A quality or an edge mode outside its list renders as the default (Pyramid, Reflect) instead of
// leaving the output unwritten.
TEST(ChannelBoxBlur, UnknownQualityOrEdgeModeTakesTheDefault) {
    auto engine = cpu();
    Box const box(0, 0, 40, 30);
    test::ImagePtr input = test::pattern(box, Size{40, 30}, 4);
    // Renders with everything fixed except the two settings, so any difference between two results
    // comes from them.
    auto render = [&](Value quality, Value mode) {
        Drive blur("channelBoxBlur");
        setRadii(blur, {{{3, 2}, {1, 4}, {2, 2}, {5, 1}}});
        blur.param("quality", quality).param("edgeMode", mode);
        return test::pictureOf(*blur.eval({box, box, Size{40, 30}}, *engine, input).image);
    };
    Picture const defaults = render(Value(1), Value(2));
    // Covers a quality above and below the list, an edge mode above it, and an unknown name
    // together with a negative mode. Each must match the defaults exactly, with no tolerance.
    for (auto const& [quality, mode] : {std::pair{Value(7), Value(2)}, std::pair{Value(-1), Value(2)},
                                        std::pair{Value(1), Value(9)}, std::pair{Value(String("Gaussian")), Value(-3)}})
        EXPECT_EQ(test::maxDifference(render(quality, mode), defaults, box), 0.0)
            << quality.toString().str() << " " << mode.toString().str();
}

TEST(ChannelBoxBlur, RadiiBelowAPointZeroFiveHandBackTheInput) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(Box(0, 0, 16, 8), Size{64, 40}, 3);
    Drive blur("channelBoxBlur");
    // 1 / 1000 x 40 = 0.04 pixels on a 40-line frame
    for (char const* id : {"red", "green", "blue", "alpha"}) blur.param(id, Value(1.0f));
    auto ctx = blur.eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{64, 40}}, *engine, input);
    // Compares pointers: the result must be the input image itself, not an equal copy.
    EXPECT_EQ(ctx.image.get(), input.get());
}

TEST(ChannelBoxBlur, AutoScaleReadsThousandthsOfTheFrameHeight) {
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(kSmall, frame, 5);
    Drive scaled("channelBoxBlur"), pixels("channelBoxBlur");
    // 10, 5, 20, 0 thousandths of 400 lines: 4, 2, 8, 0 pixels
    float const amounts[4] = {10, 5, 20, 0};
    char const* const ids[4] = {"red", "green", "blue", "alpha"};
    // One operator gets the raw amounts and leaves autoScale unset, so the test also holds the
    // default to being on. The other gets pixels worked out by hand, 400 / 1000 = 0.4 per unit,
    // with the scaling off. The small tolerance leaves room for the two products to round
    // differently.
    for (int k = 0; k < 4; ++k) {
        scaled.param(ids[k], Value(amounts[k]));
        pixels.param(ids[k], Value(amounts[k] * 0.4f));
    }
    pixels.param("autoScale", Value(false));
    Picture const a = test::pictureOf(*scaled.eval({kSmall, kSmall, frame}, *engine, input).image);
    Picture const b = test::pictureOf(*pixels.eval({kSmall, kSmall, frame}, *engine, input).image);
    EXPECT_LT(test::maxDifference(a, b, kSmall), 1e-6);
}

// Settings left out take their defaults, Pyramid and Reflect, so the four entries together cover
// all three qualities and all four edge modes. autoScale is not set either, which makes these
// radii thousandths of the frame height.
int const conformance = test::addConformance(
    {"channelBoxBlur",
     {{"boxReflect",
       {{"red", Value(Point2D{60, 40})}, {"green", Value(Point2D{20, 0})}, {"blue", Value(0.0f)},
        {"alpha", Value(Point2D{90, 30})}, {"quality", Value(0)}}},
      {"pyramidTransparent",
       {{"red", Value(Point2D{80, 10})}, {"green", Value(Point2D{0, 70})}, {"blue", Value(Point2D{30, 30})},
        {"alpha", Value(0.0f)}, {"edgeMode", Value(0)}}},
      {"smootherRepeat",
       {{"red", Value(Point2D{70, 50})}, {"green", Value(40.0f)}, {"blue", Value(Point2D{10, 90})},
        {"alpha", Value(Point2D{50, 0})}, {"quality", Value(2)}, {"edgeMode", Value(1)}}},
      {"pyramidWrap",
       {{"red", Value(Point2D{50, 50})}, {"green", Value(Point2D{20, 60})}, {"blue", Value(0.0f)},
        {"alpha", Value(Point2D{40, 40})}, {"edgeMode", Value(3)}}}},
     {{"input"}},
     3e-5});

}  // namespace
}  // namespace fxx::channelBoxBlur_test
