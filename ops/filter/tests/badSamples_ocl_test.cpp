// The blurs that many effects build on ("blur", "pyramidBlur", "channelBoxBlur"; "fft" takes the
// same rule) read a sample that is not finite as 0, as they read the transparent black beyond the
// data box: one NaN or infinity must not ride their recursions and running sums across the frame.
// The oracle is the same blur of the picture with those samples set to 0: the same bits on the CPU,
// the engines' own tolerance on OpenCL.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/OclFixture.h"

namespace fxx::badSamples_ocl_test {
namespace {

using test::Drive;
using test::Picture;

constexpr double kEngines = 3e-5;  // the loosest of the three blurs' engine agreements
Box const kFrame(0, 0, 64, 48);

struct Bad {
    int x, y, channel;
    float value;
};
Bad const kBad[] = {{20, 14, 0, std::numeric_limits<float>::quiet_NaN()},
                    {41, 30, 1, std::numeric_limits<float>::infinity()},
                    {41, 31, 3, -std::numeric_limits<float>::infinity()},
                    {7, 40, 2, std::numeric_limits<float>::quiet_NaN()}};

test::ImagePtr withSamples(test::ImagePtr const& image, bool zero) {
    test::ImagePtr copy(new Image(image->descriptor()));
    for (int y = kFrame.y0; y < kFrame.y1; ++y)
        std::copy_n(image->row<float const>(y), 4 * kFrame.width(), copy->row<float>(y));
    for (Bad const& b : kBad) copy->row<float>(b.y)[4 * b.x + b.channel] = zero ? 0.0f : b.value;
    return copy;
}

struct Case {
    char const* name;
    char const* op;
    void (*set)(Drive&);
};

Case const kCases[] = {
    {"gaussian", "blur", [](Drive& d) { d.param("size", Value(Point2D{30, 20})); }},
    {"gaussianAcrossOnly", "blur", [](Drive& d) { d.param("size", Value(Point2D{0, 25})); }},
    {"box", "pyramidBlur",
     [](Drive& d) {
         d.param("radius", Value(Point2D{6, 4})).param("autoScale", Value(false)).param("quality", Value(0));
     }},
    {"pyramidWrap", "pyramidBlur",
     [](Drive& d) {
         d.param("radius", Value(Point2D{9, 7})).param("autoScale", Value(false)).param("quality", Value(1));
         d.param("edgeMode", Value(int(EdgeMode::Wrap)));
     }},
    {"smoother", "pyramidBlur",
     [](Drive& d) {
         d.param("radius", Value(Point2D{5, 8})).param("autoScale", Value(false)).param("quality", Value(2));
     }},
    {"perChannel", "channelBoxBlur",
     [](Drive& d) {
         d.param("red", Value(Point2D{3, 5})).param("green", Value(Point2D{8, 2})).param("blue", Value(Point2D{0, 4}));
         d.param("alpha", Value(Point2D{6, 6})).param("autoScale", Value(false));
     }},
};

TEST(BadSamples, readAsZeroOnBothEngines) {
    Size const frame{640, 400};
    test::ImagePtr const clean = test::pattern(kFrame, frame, 5);
    test::ImagePtr const bad = withSamples(clean, false), zeroed = withSamples(clean, true);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Drive blur(c.op);
        c.set(blur);
        test::Request const whole{kFrame, kFrame, frame};
        test::ImagePtr const expected = blur.eval(whole, *cpu, zeroed).image;
        test::ImagePtr const got = blur.eval(whole, *cpu, bad).image;
        ASSERT_TRUE(expected && got);
        EXPECT_EQ(test::firstChangedBits(*got, *expected, kFrame, {0, 1, 2, 3}), "");

        test::ImagePtr const device = test::toHost(blur.eval(whole, test::oclEngine(), bad).image);
        ASSERT_TRUE(device);
        Picture const onDevice = test::pictureOf(*device);
        int nonFinite = 0;
        for (double v : onDevice.v) nonFinite += !std::isfinite(v);
        EXPECT_EQ(nonFinite, 0);
        EXPECT_LT(test::maxDifference(onDevice, test::pictureOf(*expected), kFrame), kEngines);
    }
}

}  // namespace
}  // namespace fxx::badSamples_ocl_test
