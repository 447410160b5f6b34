// "defog": the haze taken off along the depth ramp against its formula in double precision, the
// depths' order, density 0, the colour correction after it (its parameters set by a parent), and
// the regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "ops/colour/tests/ColorReference.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::defog_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Builds the operator from a test::Haze, so the same five values drive both the operator and the
// expected numbers. FollowsTheDepthRamp compares pixels with test::hazeRemoved, DepthsAndDensity
// uses a formula of its own at two pixels, and CorrectsColourAfterwards compares with a separate
// "colorCorrect" run. Parameters and inputs must be set on the returned harness before eval is
// called.
Harness defog(test::Haze const& h) {
    Harness op("defog");
    op.param("color", Value(h.color)).param("vanishingPoint", Value(h.point)).param("density", Value(h.density));
    op.param("minDepth", Value(h.minDepth)).param("maxDepth", Value(h.maxDepth));
    return op;
}

TEST(Defog, FollowsTheDepthRamp) {
    Size const frame{64, 40};
    // The box starts left of the frame and ends three rows short of it, so the expected output is
    // cut by the frame on one side and by the input on the other: x from 0 to 64, y from 0 to 37.
    Box const box(-3, 0, 64, 37);
    ImagePtr const input = test::chart(box, 4, 5, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    auto const cpu = test::cpuEngine();
    for (test::Haze const& h : {test::Haze{}, test::Haze{Pixel{0.8f, 0.7f, 0.95f, 0.3f}, Point2D{0.1f, -0.2f}, 35, 20, 80},
                                test::Haze{Pixel{0.5f, 0.5f, 0.6f, 1}, Point2D{-0.6f, 0.4f}, 80, 90, 10}}) {
        test::Result const r = defog(h).input("input", input).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, Box(0, 0, 64, 37));
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 64; ++x) {
                Pixel const p = *reinterpret_cast<Pixel const*>(input->pixel(x, y));
                // The input is premultiplied while the output is straight, so the colour is
                // divided by alpha before the haze is removed.
                Pixel const want = test::hazeRemoved(h, Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a}, x, y, frame.width, frame.height);
                Pixel const got = *reinterpret_cast<Pixel const*>(r.image->pixel(x, y));
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR((&got.r)[c], (&want.r)[c], 2e-6 * std::max(1.0f, std::fabs((&want.r)[c]))) << x << "," << y;
            }
    }
}

// The vanishing point gets the far depth, the farthest corner the near one; the depths' order does
// not matter; density 0 leaves the straightened picture.
TEST(Defog, DepthsAndDensity) {
    Size const frame{16, 10};
    ImagePtr const input = test::chart(Box(0, 0, 16, 10), 4, 2, 0.2f, 0.9f);
    auto const cpu = test::cpuEngine();
    test::Haze h;
    h.density = 50;
    test::Result const r = defog(h).input("input", input).eval(Request::whole(frame), *cpu);
    // Density 50 enters as 0.5. Depth 100 gives E = exp(2.5), about 12.18, and depth 50 gives
    // exp(1.25), about 3.49. A red of 0.9 comes back as 0.9 at either depth, while 0.5 at depth 50
    // gives about -0.50, since nothing is clamped.
    auto haze = [&](int x, int y, double depth) {
        double const E = std::exp(0.5 * depth / 20);
        return float((reinterpret_cast<float const*>(input->pixel(x, y))[0] - 0.9 * (1 - 1 / E)) * E);
    };
    EXPECT_NEAR(reinterpret_cast<float const*>(r.image->pixel(8, 5))[0], haze(8, 5, 100), 1e-5);  // at the point
    // The corner is 8 by 5 pixels from the point at (8, 5), farther than any other pixel of the
    // frame.
    EXPECT_NEAR(reinterpret_cast<float const*>(r.image->pixel(0, 0))[0], haze(0, 0, 50), 1e-5);   // at distance R
    test::Haze swapped = h;
    std::swap(swapped.minDepth, swapped.maxDepth);
    test::Result const s = defog(swapped).input("input", input).eval(Request::whole(frame), *cpu);
    // Exact equality: swapping the two depths may not even change the rounding.
    EXPECT_EQ(test::maxDifference(*s.image, *r.image, input->dod), 0.0);
    test::Haze none;
    none.density = 0;
    test::Result const z = defog(none).input("input", input).eval(Request::whole(frame), *cpu);
    EXPECT_EQ(test::maxDifference(*z.image, *input, input->dod), 0.0);
    EXPECT_FALSE(defog(h).eval(Request::whole(frame), *cpu).ok);
}

// The colour correction's parameters, set on "defog" by a parent, reach its child.
TEST(Defog, CorrectsColourAfterwards) {
    Size const frame{40, 30};
    ImagePtr const input = test::chart(Box(0, 0, 40, 30), 4, 8, 0.1f, 0.9f);
    auto const cpu = test::cpuEngine();
    test::Haze h;
    test::Result const plain = defog(h).input("input", input).eval(Request::whole(frame), *cpu);
    test::Result const warm =
        defog(h).param("temperature", Value(-40.0f)).param("cyanMagenta", Value(10.0f)).input("input", input).eval(Request::whole(frame), *cpu);
    Harness cc("colorCorrect");
    // The reference run starts from the defogged picture, which fixes the order: haze first,
    // colour correction second.
    cc.param("temperature", Value(-40.0f)).param("cyanMagenta", Value(10.0f)).input("input", plain.image);
    test::Result const want = cc.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(warm.image && want.image);
    // Without this check the exact comparison below would also pass if both runs ignored the two
    // parameters.
    EXPECT_GT(test::maxDifference(*warm.image, *plain.image, input->dod), 1e-2);
    EXPECT_EQ(test::maxDifference(*warm.image, *want.image, input->dod), 0.0);
}

int const conformance = test::addConformance(
    {"defog",
     {{"defaults", {}},
      {"thick", {{"density", Value(60.0)}, {"vanishingPoint", Value(Point2D{0.2f, -0.1f})}, {"temperature", Value(30.0)}}}}});

}  // namespace
}  // namespace fxx::defog_test
