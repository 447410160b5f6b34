// "resize" on the CPU engine: the corner box, the six fit methods against their maps written out
// in double with a transparent bilinear blend, and the layouts and alpha it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::resize_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

test::Result resized(ImagePtr const& input, int method, Value p1, Value p2, Request const& r = Request::whole({64, 48})) {
    Harness h("resize");
    if (input) h.input("input", input);
    h.param("method", Value(method));
    if (!p1.empty()) h.param("p1", p1);
    if (!p2.empty()) h.param("p2", p2);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// Output (x, y) of the box samples the source at where(x, y): a bilinear blend with taps outside
// the source's data box reading zero.
double worstAgainst(Image const& out, Image const& src, std::function<void(double, double, double&, double&)> const& where) {
    double worst = 0;
    auto lerp = [](double d) { return std::fabs(d) < 1 ? 1 - std::fabs(d) : 0.0; };
    int const n = Image::channelCount(src.channelMask);
    for (int y = out.dod.y0; y < out.dod.y1; ++y)
        for (int x = out.dod.x0; x < out.dod.x1; ++x) {
            double px, py;
            where(x, y, px, py);
            std::vector<double> const want = test::geo::filtered(src, src.dod, 0, lerp, 1.0, px, py);
            for (int c = 0; c < n; ++c) worst = std::max(worst, std::fabs(test::geo::at(out, x, y, c) - want[std::size_t(c)]));
        }
    return worst;
}

TEST(Resize, TheCornerBox) {
    ImagePtr const src = test::geo::noise({64, 48}, Box(0, 0, 64, 48), Image::kChannelMask_RGBA, 1);
    test::Result const defaults = resized(src, 0, Value(), Value());
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.image->dod, Box(0, 0, 100, 100));
    EXPECT_EQ(defaults.image->size, (Size{100, 100}));
    for (auto const& [a, b] : {std::pair{Point2D{10.2f, 10.2f}, Point2D{0.5f, 0.5f}}, {Point2D{0.5f, 0.5f}, Point2D{10.2f, 10.2f}}})
        EXPECT_EQ(resized(src, 0, Value(a), Value(b)).image->dod, Box(0, 0, 11, 11));
    // Whatever region was asked for.
    EXPECT_EQ(resized(src, 0, Value(), Value(), Request::tile({64, 48}, Box(5, 5, 9, 9))).image->dod, Box(0, 0, 100, 100));
    // A single number counts for both coordinates.
    EXPECT_EQ(resized(src, 0, Value(3.5f), Value(20)).image->dod, Box(3, 3, 20, 20));
}

// A 200 x 100 source into the default box (0, 0, 100, 100): the box's extent plus one over the
// source's gives (101 / 200, 101 / 100).
TEST(Resize, FitFillAndTheirAxes) {
    ImagePtr const src = test::geo::noise({200, 100}, Box(0, 0, 200, 100), Image::kChannelMask_RGBA, 2);
    auto fitted = [&](int method) { return resized(src, method, Value(), Value()).image; };
    EXPECT_LT(worstAgainst(*fitted(0), *src, [](double x, double y, double& px, double& py) { px = x * 200 / 101, py = y * 100 / 101; }),
              1e-4);
    // Fill: s = 1.01, the source's centre (100, 50) on the box's (50, 50).
    EXPECT_LT(worstAgainst(*fitted(1), *src,
                           [](double x, double y, double& px, double& py) { px = (x - 50) / 1.01 + 100, py = (y - 50) / 1.01 + 50; }),
              1e-4);
    EXPECT_LT(worstAgainst(*fitted(2), *src,
                           [](double x, double y, double& px, double& py) { px = (x - 50) / 0.505 + 100, py = (y - 50) / 0.505 + 50; }),
              1e-4);
    EXPECT_LT(worstAgainst(*fitted(3), *src,
                           [](double x, double y, double& px, double& py) { px = (x - 50) / 1.01 + 100, py = (y - 50) / 1.01 + 50; }),
              1e-4);
}

// "Center" moves a 100 x 100 source onto the middle of (0, 0, 200, 200) unscaled, zero around it;
// "Align" (and any value outside the list) leaves it in place, the box only cutting it.
TEST(Resize, CenterAndAlign) {
    ImagePtr const src = test::geo::noise({100, 100}, Box(0, 0, 100, 100), Image::kChannelMask_RGBA, 3);
    ImagePtr const centred = resized(src, 4, Value(Point2D{0, 0}), Value(Point2D{200, 200})).image;
    EXPECT_EQ(centred->dod, Box(0, 0, 200, 200));
    EXPECT_LT(worstAgainst(*centred, *src, [](double x, double y, double& px, double& py) { px = x - 50, py = y - 50; }), 1e-6);
    EXPECT_EQ(test::geo::at(*centred, 49, 120, 2), 0.0);
    EXPECT_EQ(test::geo::at(*centred, 150, 120, 2), 0.0);
    EXPECT_EQ(test::geo::at(*centred, 50, 120, 2), test::geo::at(*src, 0, 70, 2));
    for (int method : {5, 9, -2}) {
        ImagePtr const aligned = resized(src, method, Value(Point2D{-20, 30}), Value(Point2D{60, 130})).image;
        EXPECT_EQ(aligned->dod, Box(-20, 30, 60, 130)) << method;
        EXPECT_LT(worstAgainst(*aligned, *src, [](double x, double y, double& px, double& py) { px = x, py = y; }), 1e-6) << method;
        EXPECT_EQ(test::geo::at(*aligned, -1, 50, 0), 0.0);
    }
}

// A one-channel source gives a one-channel output; an RGB source reads alpha 1 wherever it is
// read; a straight source is premultiplied unless the host works in straight alpha.
TEST(Resize, LayoutsAndAlpha) {
    ImagePtr const gray = test::geo::noise({40, 20}, Box(0, 0, 40, 20), Image::kChannelMask_A, 4);
    ImagePtr const g = resized(gray, 0, Value(), Value(Point2D{30, 30})).image;
    EXPECT_EQ(g->channelMask, Image::kChannelMask_A);
    EXPECT_LT(worstAgainst(*g, *gray, [](double x, double y, double& px, double& py) { px = x * 40 / 31, py = y * 20 / 31; }), 1e-4);
    ImagePtr const rgb = test::geo::noise({40, 20}, Box(0, 0, 40, 20), Image::kChannelMask_RGB, 5);
    ImagePtr const r = resized(rgb, 5, Value(), Value(Point2D{30, 30})).image;
    EXPECT_EQ(test::geo::at(*r, 10, 10, 3), 1.0);
    EXPECT_EQ(test::geo::at(*r, 10, 25, 3), 0.0);  // beyond the source: transparent
    ImagePtr const straight = test::geo::noise({40, 20}, Box(0, 0, 40, 20), Image::kChannelMask_RGBA, 6);
    straight->alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr const pre = resized(straight, 5, Value(), Value(Point2D{30, 30})).image;
    EXPECT_EQ(pre->alphaType, Image::ALPHA_PREMULT);
    EXPECT_FLOAT_EQ(float(test::geo::at(*pre, 7, 9, 1)), float(test::geo::at(*straight, 7, 9, 1) * test::geo::at(*straight, 7, 9, 3)));
    Request host = Request::whole({64, 48});
    host.flags = Operator::OutputContext::kFlag_StraightAlpha;
    ImagePtr const kept = resized(straight, 5, Value(), Value(Point2D{30, 30}), host).image;
    EXPECT_EQ(test::geo::at(*kept, 7, 9, 1), test::geo::at(*straight, 7, 9, 1));
}

// No input, no output; an input without data gives a transparent box, whatever the method.
TEST(Resize, NothingToResize) {
    EXPECT_FALSE(resized(nullptr, 0, Value(), Value()).ok);
    ImagePtr const none = test::geo::noise({40, 20}, Box(), Image::kChannelMask_RGBA, 7);
    for (int method = 0; method < 6; ++method) {
        test::Result const r = resized(none, method, Value(), Value(Point2D{10, 10}));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.image->dod, Box(0, 0, 10, 10));
        EXPECT_TRUE(test::allFinite(*r.image, r.image->dod));
        EXPECT_EQ(test::geo::at(*r.image, 5, 5, 3), 0.0) << method;
    }
}

// Boxes inside the suite's inner tile (the output covers its box whatever the request).
int const conformance = test::addConformance(
    {"resize",
     {{"fit", {{"p1", Value(Point2D{22, 20})}, {"p2", Value(Point2D{43.5f, 33.5f})}, {"method", Value(0)}}},
      {"fill", {{"p1", Value(Point2D{22, 20})}, {"p2", Value(Point2D{43.5f, 33.5f})}, {"method", Value(1)}}},
      {"center", {{"p1", Value(Point2D{22, 20})}, {"p2", Value(Point2D{43.5f, 33.5f})}, {"method", Value(4)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::resize_test
