// "fluorescent": the documented values, a chart against (R, G - t, B + t)(1 + t) in double
// (straight and premultiplied), the missing input, and the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::fluorescent_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

test::Result fluorescent(double temperature, ImagePtr const& input, Request r = Request::whole(kFrame)) {
    Harness h("fluorescent");
    h.param("temperature", Value(temperature)).input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

TEST(Fluorescent, DocumentedValues) {
    ImagePtr const grey = test::flat(Box(0, 0, 2, 2), Pixel{0.5f, 0.5f, 0.5f, 0.8f}, Image::ALPHA_STRAIGHT);
    EXPECT_TRUE(test::near(test::pixelAt(*fluorescent(20, grey).image, 1, 1), Pixel{0.6f, 0.36f, 0.84f, 0.8f}));
    ImagePtr const black = test::flat(Box(0, 0, 2, 2), Pixel{0, 0, 0, 1}, Image::ALPHA_OPAQUE);
    EXPECT_TRUE(test::near(test::pixelAt(*fluorescent(20, black).image, 0, 0), Pixel{0, -0.24f, 0.24f, 1}));
    // A premultiplied pixel is straightened first; the output is straight.
    ImagePtr const half = test::flat(Box(0, 0, 2, 2), Pixel{0.25f, 0.25f, 0.25f, 0.5f}, Image::ALPHA_PREMULT);
    test::Result const r = fluorescent(20, half);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 0, 0), Pixel{0.6f, 0.36f, 0.84f, 0.5f}));
    // At 0 the straightened copy.
    EXPECT_TRUE(test::near(test::pixelAt(*fluorescent(0, half).image, 0, 0), Pixel{0.5f, 0.5f, 0.5f, 0.5f}, 0));
}

TEST(Fluorescent, ChartFollowsTheDefinition) {
    ImagePtr const chart = test::chart(Box(-3, 2, 40, 30), 4, 8, -0.2f, 1.3f, Image::ALPHA_PREMULT);
    ImagePtr const straight = test::cpuEngine()->straighten(chart);
    for (double temperature : {5.0, 13.0, 20.0}) {
        test::Result const r = fluorescent(temperature, chart);
        ASSERT_TRUE(r.ok && r.image);
        double const t = temperature / 100;
        EXPECT_EQ(r.image->dod, chart->dod.intersect(Box(0, 0, kFrame.width, kFrame.height)));
        for (int y = r.image->dod.y0; y < r.image->dod.y1; ++y)
            for (int x = r.image->dod.x0; x < r.image->dod.x1; ++x) {
                Pixel const s = test::pixelAt(*straight, x, y);
                Pixel const want{float(s.r * (1 + t)), float((s.g - t) * (1 + t)), float((s.b + t) * (1 + t)), s.a};
                ASSERT_TRUE(test::near(test::pixelAt(*r.image, x, y), want, 1e-6)) << x << "," << y;
            }
    }
}

TEST(Fluorescent, MissingInputSucceedsWithoutOutput) {
    test::Result const r = fluorescent(10, ImagePtr());
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
    ImagePtr const input = test::flat(Box(0, 0, 10, 10), Pixel{0.2f, 0.4f, 0.6f, 1});
    test::Result const beside = fluorescent(10, input, Request::tile(kFrame, Box(20, 20, 30, 30)));
    ASSERT_TRUE(beside.ok && beside.image);
    EXPECT_TRUE(beside.image->dod.isEmpty());
}

int const conformance = test::addConformance({"fluorescent", {{"defaults", {}}, {"full", {{"temperature", Value(20.0)}}}}});

}  // namespace
}  // namespace fxx::fluorescent_test
