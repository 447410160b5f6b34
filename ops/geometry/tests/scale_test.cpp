// "scale" on the CPU engine: the fitted sizes and placements of the three modes against the
// direct bilinear formula, the render scale, the pass-through, and inputs without area.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exception.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::scale_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

// Output (x, y) bilinear at ((x, y) + O) F, taps clamped into the data box or zero beyond it.
double expected(Image const& src, Point2D F, Point2D O, bool pad, int x, int y, int c) {
    float const u = (float(x) + O.x) * F.x, v = (float(y) + O.y) * F.y;
    int const i = int(std::floor(u)), j = int(std::floor(v));
    double const fx = u - std::floor(u), fy = v - std::floor(v);
    auto tap = [&](int a, int b) {
        Box const d = src.dod;
        if (pad && !d.contains(a, b)) return 0.0;
        return test::geo::at(src, std::min(std::max(a, d.x0), d.x1 - 1), std::min(std::max(b, d.y0), d.y1 - 1), c);
    };
    return (1 - fx) * (1 - fy) * tap(i, j) + fx * (1 - fy) * tap(i + 1, j) + (1 - fx) * fy * tap(i, j + 1) +
           fx * fy * tap(i + 1, j + 1);
}

double worst(Image const& out, Image const& src, Point2D F, Point2D O, bool pad, Box const& box) {
    double w = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < 4; ++c) w = std::max(w, std::fabs(test::geo::at(out, x, y, c) - expected(src, F, O, pad, x, y, c)));
    return w;
}

ImagePtr scaled(ImagePtr const& input, int mode, Request const& r) {
    Harness h("scale");
    h.param("mode", Value(mode)).input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const res = h.eval(r, *cpu);
    EXPECT_TRUE(res.ok);
    return res.image;
}

// A square 1080 x 1080 picture in a 1920 x 1080 frame: FitInside centres it with transparent
// bars of 420 pixels left and right; FitOutside makes it 1920 x 1920, cropped top and bottom;
// Fill stretches it.
TEST(Scale, SquareInAWideFrame) {
    Size const frame{1920, 1080};
    ImagePtr const square = test::geo::noise({1080, 1080}, Box(0, 0, 1080, 1080), Image::kChannelMask_RGBA, 5);
    Request const r = Request::whole(frame);
    ImagePtr const inside = scaled(square, 1, r);
    ASSERT_EQ(inside->dod, r.roi);
    ASSERT_EQ(inside->size, frame);
    for (int y = 0; y < 1080; y += 7) {
        for (int x : {0, 200, 419, 1500, 1700, 1919}) ASSERT_EQ(test::geo::at(*inside, x, y, 3), 0.0) << x << "," << y;
        for (int x : {420, 421, 960, 1499})
            ASSERT_EQ(test::geo::at(*inside, x, y, 1), test::geo::at(*square, x - 420, y, 1)) << x << "," << y;
    }
    EXPECT_LT(worst(*inside, *square, {1, 1}, {-420, 0}, true, Box(400, 0, 440, 1080)), 1e-6);
    float const k = 1080.0f / 1920.0f;
    EXPECT_LT(worst(*scaled(square, 2, r), *square, {k, k}, {0, 420}, false, Box(0, 0, 1920, 1080)), 1e-5);
    EXPECT_LT(worst(*scaled(square, 0, r), *square, {k, 1}, {0, 0}, false, Box(0, 0, 1920, 1080)), 1e-5);
}

// At half render scale (960 x 540) the picture scales by the same factors against the
// full-resolution frame: the step doubles, the offset halves.
TEST(Scale, HalfRenderScale) {
    ImagePtr const square = test::geo::noise({1080, 1080}, Box(0, 0, 1080, 1080), Image::kChannelMask_RGBA, 6);
    Request r = Request::whole({960, 540});
    r.renderScale = {0.5f, 0.5f};
    ImagePtr const inside = scaled(square, 1, r);
    ASSERT_EQ(inside->dod, Box(0, 0, 960, 540));
    EXPECT_LT(worst(*inside, *square, {2, 2}, {-210, 0}, true, Box(0, 0, 960, 540)), 1e-6);
    EXPECT_EQ(test::geo::at(*inside, 209, 100, 3), 0.0);
    EXPECT_EQ(test::geo::at(*inside, 210, 100, 0), test::geo::at(*square, 0, 200, 0));
}

// FitInside rounds the fitted size down: a 1000 x 3 picture in 1920 x 1080 fits as 1920 x 5.
TEST(Scale, FitInsideRoundsDown) {
    ImagePtr const strip = test::geo::noise({1000, 3}, Box(0, 0, 1000, 3), Image::kChannelMask_RGBA, 7);
    ImagePtr const out = scaled(strip, 1, Request::whole({1920, 1080}));
    EXPECT_LT(worst(*out, *strip, {1000.0f / 1920.0f, 3.0f / 5.0f}, {0, 2 - 540}, true, Box(0, 530, 1920, 550)), 1e-5);
    EXPECT_EQ(test::geo::at(*out, 900, 530, 3), 0.0);
    EXPECT_GT(test::geo::at(*out, 900, 540, 3), 0.0);
}

// A picture of the frame's size at full resolution with Fill is handed back itself; with the
// fit modes (same aspect) too. A tile of another size's picture equals the whole frame's.
TEST(Scale, PassThroughAndTiles) {
    Size const frame{80, 56};
    ImagePtr const same = test::geo::noise(frame, Box(0, 0, 80, 56), Image::kChannelMask_RGBA, 1);
    for (int mode : {0, 1, 2}) EXPECT_EQ(scaled(same, mode, Request::whole(frame)).get(), same.get()) << mode;
    ImagePtr const other = test::geo::noise({50, 30}, Box(0, 0, 50, 30), Image::kChannelMask_RGBA, 2);
    for (int mode : {0, 1, 2}) {
        ImagePtr const whole = scaled(other, mode, Request::whole(frame));
        for (Box const tile : {Box(0, 0, 27, 20), Box(27, 20, 80, 56), Box(60, 0, 80, 30)}) {
            ImagePtr const part = scaled(other, mode, Request::tile(frame, tile));
            ASSERT_EQ(part->dod, tile);
            EXPECT_EQ(test::geo::maxDiff(*part, *whole, tile), 0.0) << mode;
        }
    }
}

// No picture, no output; a picture without area scales to transparent black; a mode outside the
// list is an error naming the operator.
TEST(Scale, Refusals) {
    Size const frame{40, 30};
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(Harness("scale").eval(Request::whole(frame), *cpu).ok);
    for (Size const size : {Size{0, 10}, Size{10, 0}, Size{0, 0}}) {
        ImagePtr const flat = test::geo::noise(size, Box(0, 0, 10, 10), Image::kChannelMask_RGBA, 3);
        for (int mode : {0, 1, 2}) {
            ImagePtr const out = scaled(flat, mode, Request::whole(frame));
            ASSERT_TRUE(out);
            EXPECT_TRUE(test::allFinite(*out, out->dod));
            EXPECT_EQ(test::geo::maxDiff(*out, *out, out->dod), 0.0);
            EXPECT_EQ(test::geo::at(*out, 20, 15, 3), 0.0) << size.width << "x" << size.height << " mode " << mode;
        }
    }
    Harness bad("scale");
    bad.param("mode", Value(5)).input("input", test::geo::noise({10, 10}, Box(0, 0, 10, 10), Image::kChannelMask_RGBA, 3));
    try {
        bad.eval(Request::whole(frame), *cpu);
        ADD_FAILURE() << "mode 5 accepted";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("scale: ", 0), 0u) << e.what();
    }
}

// The conformance suite sees pictures of the frame's size, which pass through.
int const conformance = test::addConformance(
    {"scale", {{"fill", {{"mode", Value(0)}}}, {"fitInside", {{"mode", Value(1)}}}, {"fitOutside", {{"mode", Value(2)}}}}});

}  // namespace
}  // namespace fxx::scale_test
