// "smhSelection": the table against the closed-form natural spline through the three weights,
// the lookup by luminance, the clamping, the one-channel output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::smhSelection_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The natural cubic spline through (0, s), (0.5, m), (1, h): second derivatives 0 at the ends and
// 6 (s - 2 m + h) in the middle.
double spline(double s, double m, double h, double x) {
    x = std::clamp(x, 0.0, 1.0);
    // M is the second derivative at the middle knot and k the length of each half. For weights (1,
    // 0, 0) M is 6.
    double const M = 6 * (s - 2 * m + h), k = 0.5;
    // In each half a is the distance to the right knot and b the distance to the left one. The
    // cubic term of the outer knot is missing because the second derivative there is 0. At x = 0.5
    // both branches reduce to m, so the curve is continuous.
    if (x <= 0.5) {
        double const a = 0.5 - x, b = x;
        return M * b * b * b / (6 * k) + (s) * a / k + (m - M * k * k / 6) * b / k;
    }
    double const a = 1 - x, b = x - 0.5;
    return M * a * a * a / (6 * k) + (m - M * k * k / 6) * a / k + h * b / k;
}

// The lookup of the definition: 64 samples at i / 63, linear between them.
double lookUp(double s, double m, double h, double l) {
    double const position = std::clamp(l, 0.0, 1.0) * 63;
    // The limit of 62 keeps k + 1 on the last sample. For l = 1 the position is 63, k becomes 62
    // and the fraction 1, which gives sample 63 itself.
    int const k = std::min(int(position), 62);
    double const a = spline(s, m, h, k / 63.0), b = spline(s, m, h, (k + 1) / 63.0);
    return a + (b - a) * (position - k);
}

// Makes one row with a pixel per level. The three colours are equal and the luminance weights add
// up to 1, so the luminance of pixel i is levels[i] to float rounding.
ImagePtr greys(std::vector<float> const& levels) {
    ImagePtr const image = test::chart(Box(0, 0, int(levels.size()), 1), 4, 1);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        float* p = reinterpret_cast<float*>(image->pixel(int(i), 0));
        p[0] = p[1] = p[2] = levels[i];
        p[3] = 1;
    }
    return image;
}

// The settings are percentages: 100 here corresponds to a weight of 1 in spline and lookUp.
test::Result run(double s, double m, double h, ImagePtr const& input) {
    Harness op("smhSelection");
    op.param("shadows", Value(s)).param("midtones", Value(m)).param("highlights", Value(h)).input("input", input);
    auto const cpu = test::cpuEngine();
    return op.eval(Request::whole(Size{160, 90}), *cpu);
}

TEST(SmhSelection, ClosedFormSpline) {
    // Checks the reference formula by hand before it is used: M = 6 and a = b = 0.25 give 6 *
    // 0.015625 / 3 = 0.03125, plus (0 - 0.25) * 0.25 / 0.5 = -0.125, together -0.09375.
    EXPECT_DOUBLE_EQ(spline(1, 0, 0, 0.75), -0.09375);
    // The last level is exactly sample 47 of the table, where the linear lookup and the spline
    // agree, so it can be held to the spline at the tight tolerance.
    ImagePtr const input = greys({0.0f, 0.5f, 1.0f, 0.75f, 47.0f / 63.0f});
    test::Result const r = run(100, 0, 0, input);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    EXPECT_NEAR(test::at(*r.image, 0, 0, 0), 1.0, 1e-6);
    EXPECT_NEAR(test::at(*r.image, 1, 0, 0), lookUp(1, 0, 0, 0.5), 1e-6);  // 0.5 lies between two samples
    // Measured against the spline itself the tolerance has to be wider, since the lookup is linear
    // between samples. With a second derivative of at most 6 and a step of 1/63 the error stays
    // below 6 / (8 * 63 * 63), about 1.9e-4.
    EXPECT_NEAR(test::at(*r.image, 1, 0, 0), 0.0, 2e-4);
    EXPECT_NEAR(test::at(*r.image, 2, 0, 0), 0.0, 1e-6);
    EXPECT_NEAR(test::at(*r.image, 3, 0, 0), lookUp(1, 0, 0, 0.75), 1e-6);
    EXPECT_NEAR(test::at(*r.image, 3, 0, 0), -0.09375, 2e-4);
    EXPECT_NEAR(test::at(*r.image, 4, 0, 0), spline(1, 0, 0, 47.0 / 63), 1e-6);
}

TEST(SmhSelection, LooksUpTheLuminance) {
    Box const box(0, 0, 40, 24);
    // The chart's range of -0.2 to 1.3 is wider than the table's 0 to 1, so luminances beyond the
    // ends can occur and exercise the clamping.
    ImagePtr const input = test::chart(box, 4, 6, -0.2f, 1.3f);
    struct W {
        double s, m, h;
    };
    // Three equal weights make M zero and the curve a constant 1; the other sets bend it, and
    // 20/70/35 keeps all three weights in play at once.
    for (W const w : {W{100, 100, 100}, W{100, 0, 0}, W{0, 100, 0}, W{20, 70, 35}, W{0, 0, 100}}) {
        SCOPED_TRACE(testing::Message() << w.s << "/" << w.m << "/" << w.h);
        test::Result const r = run(w.s, w.m, w.h, input);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, box);
        for (int y = 0; y < box.y1; ++y)
            for (int x = 0; x < box.x1; ++x) {
                double const l = 0.299 * test::at(*input, x, y, 0) + 0.587 * test::at(*input, x, y, 1) +
                                 0.114 * test::at(*input, x, y, 2);
                ASSERT_NEAR(test::at(*r.image, x, y, 0), lookUp(w.s / 100, w.m / 100, w.h / 100, l), 2e-6)
                    << x << "," << y;
            }
    }
}

// Here the evaluation itself has to report failure, not just deliver no image.
TEST(SmhSelection, NoInputNoOutput) {
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(Harness("smhSelection").eval(Request::whole(Size{160, 90}), *cpu).ok);
}

// A lambda is used because the tolerance must be set on the object before it is registered.
int const conformance = [] {
    test::Conformance c{"smhSelection",
                        {{"flat", {}},
                         {"shadows", {{"midtones", Value(0.0)}, {"highlights", Value(0.0)}}},
                         {"mixed", {{"shadows", Value(25.0)}, {"midtones", Value(90.0)}, {"highlights", Value(10.0)}}}}};
    c.tolerance = 1e-6;
    return test::addConformance(c);
}();
// Registers a further run in which the input is a one-channel image.
int const matte = [] {
    test::Conformance c{"smhSelection", {{"matte", {{"highlights", Value(0.0)}}}}, {{"input", Image::kChannelMask_A}}};
    c.tolerance = 1e-6;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::smhSelection_test
