// "fluorescent": the documented values, a chart against (R, G - t, B + t)(1 + t) in double
// (straight and premultiplied), eight pixels at a time against one by one, the missing input, and
// the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The CPU rows take eight pixels at a time and the rest of a row one by one: a frame rendered
// whole equals, to the bit, the same frame rendered in tiles narrower than eight pixels (every
// pixel one by one), premultiplied and straight, alpha 0 and values beyond 0..1 among them.
TEST(Fluorescent, EightPixelsAtATimeEqualOneByOne) {
    Box const box(0, 0, 40, 24);
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const chart = test::chart(box, 4, 11, -0.2f, 1.4f, alpha);
        for (int y = 0; y < 3; ++y) reinterpret_cast<float*>(chart->pixel(7 * y, y))[3] = 0.0f;
        for (double temperature : {0.0, 7.0, 20.0}) {
            SCOPED_TRACE(::testing::Message() << "alpha " << alpha << " temperature " << temperature);
            test::Result const whole = fluorescent(temperature, chart);
            ASSERT_TRUE(whole.ok && whole.image);
            for (int x0 = box.x0; x0 < box.x1; x0 += 5) {
                Box const tile(x0, box.y0, std::min(x0 + 5, box.x1), box.y1);
                test::Result const part = fluorescent(temperature, chart, Request::tile(kFrame, tile));
                ASSERT_TRUE(part.ok && part.image);
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x) {
                        Pixel const a = test::pixelAt(*part.image, x, y), b = test::pixelAt(*whole.image, x, y);
                        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << ", " << y;
                    }
            }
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
