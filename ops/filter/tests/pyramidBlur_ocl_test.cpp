// The "pyramidBlur" building block on the OpenCL engine against the CPU engine (which its own
// tests hold to OpenCV) and, for the whole-frame cases, against OpenCV directly.
#include <gtest/gtest.h>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Cases.h"
#include "tests/support/OclFixture.h"

namespace fxx::pyramidBlur_ocl_test {
namespace {

using test::Drive;
using test::Picture;

// The passes sum the same weights in the same order; they differ by float rounding (sums of up to
// (r + 1)^2 weighted samples before normalising).
constexpr double kEngines = 3e-5;

// One blur to run on both engines. source is the data box of the input and roi the region asked
// for; where the two differ, the row tests a tile or a region reaching past the input. The last
// two members have defaults, so a row names them just when it wants one channel or a kept alpha.
struct Case {
    char const* name;
    int quality;
    EdgeMode mode;
    Point2D radius;  // pixels
    Box source;
    Box roi;
    int channels = 4;
    bool blurAlpha = true;
};

Box const kSmall(0, 0, 64, 48);

Case const kCases[] = {
    Case{"boxTransparent", 0, EdgeMode::Transparent, {3, 2}, kSmall, kSmall},
    Case{"boxRepeatFractional", 0, EdgeMode::Repeat, {4.3f, 9.6f}, kSmall, kSmall},
    Case{"pyramidReflect", 1, EdgeMode::Reflect, {2.5f, 4.2f}, kSmall, kSmall},
    Case{"pyramidWrap", 1, EdgeMode::Wrap, {7, 0.5f}, kSmall, kSmall},
    Case{"smootherReflect", 2, EdgeMode::Reflect, {10, 6}, kSmall, kSmall},
    Case{"smootherSmallRadius", 2, EdgeMode::Repeat, {0.06f, 3}, kSmall, kSmall},
    Case{"horizontalOnly", 1, EdgeMode::Repeat, {4, 0.01f}, kSmall, kSmall},
    Case{"verticalOnly", 0, EdgeMode::Reflect, {0, 3}, kSmall, kSmall},
    Case{"regionBeyondReflect", 1, EdgeMode::Reflect, {4, 5}, Box(8, 6, 50, 40), kSmall},
    Case{"regionBeyondTransparent", 0, EdgeMode::Transparent, {4, 5}, Box(8, 6, 50, 40), kSmall},
    Case{"tileReflect", 1, EdgeMode::Reflect, {6, 8}, Box(0, 0, 160, 120), Box(40, 30, 100, 80)},
    Case{"tileSmootherWrap", 2, EdgeMode::Wrap, {9, 7}, Box(0, 0, 160, 120), Box(130, 0, 160, 50)},
    Case{"oneChannel", 1, EdgeMode::Repeat, {3, 5}, kSmall, kSmall, 1},
    Case{"alphaKept", 1, EdgeMode::Reflect, {3, 5}, Box(4, 4, 60, 44), kSmall, 4, false},
    Case{"alphaKeptSmoother", 2, EdgeMode::Repeat, {3, 5}, kSmall, kSmall, 4, false}};

int const agreement = test::cases("PyramidBlurOcl", "AgreesWithTheCpuEngine", kCases, [](Case const& c) {
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 21, c.channels);
    Drive blur("pyramidBlur");
    // With autoScale off the radius is taken as pixels, so the 640 x 400 frame does not change it
    // and the reference can use c.radius as it stands.
    blur.param("radius", Value(c.radius)).param("autoScale", Value(false)).param("quality", Value(c.quality));
    blur.param("edgeMode", Value(int(c.mode))).param("blurAlpha", Value(c.blurAlpha));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Picture const expected = test::pictureOf(*blur.eval({c.roi, c.source, frame}, *cpu, input).image);

    bool ok = false;
    auto ctx = blur.eval({c.roi, c.source, frame}, test::oclEngine(), input, nullptr, &ok);
    ASSERT_TRUE(ok);
    // A host image here would mean the result was not left on the device, so the type is checked
    // before toHost brings the pixels back.
    ASSERT_EQ(ctx.image->type, Image::kType_Device);
    test::ImagePtr const result = test::toHost(ctx.image);
    EXPECT_EQ(result->dod, c.roi);
    Picture const got = test::pictureOf(*result);
    EXPECT_LT(test::maxDifference(got, expected, c.roi), kEngines);
    // The reference filters once and blurs the alpha too, so it can stand neither for the
    // smoother, which filters twice, nor for a kept alpha. tileReflect has unequal boxes and is
    // compared with the CPU engine alone.
    if (c.source == c.roi && c.quality != 2 && c.blurAlpha) {
        Picture const reference =
            test::separableReference(test::pictureOf(*input), c.roi, c.quality == 1, c.radius.x, c.radius.y, c.mode);
        EXPECT_LT(test::maxDifference(got, reference, c.roi), 2e-5);
    }
});

// An 8-bit input keeps its format; the passes run in float and round once at the end.
TEST(PyramidBlurOcl, EightBitInputRoundsOnlyAtTheEnd) {
    Size const frame{640, 400};
    test::ImagePtr floats = test::pattern(kSmall, frame, 8);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::ImagePtr bytes = cpu->convert(floats, Image::kFormat_UInt8, Image::ChannelMask(0));
    Drive blur("pyramidBlur");
    blur.param("radius", Value(Point2D{5, 3})).param("autoScale", Value(false)).param("quality", Value(2));
    Picture const expected = test::pictureOf(*blur.eval({kSmall, kSmall, frame}, *cpu, bytes).image);
    test::ImagePtr const result = test::toHost(blur.eval({kSmall, kSmall, frame}, test::oclEngine(), bytes).image);
    ASSERT_EQ(result->format, Image::kFormat_UInt8);
    Picture const got = test::pictureOf(*cpu->convert(result, Image::kFormat_Float, Image::ChannelMask(0)));
    // Half an 8-bit step, 0.5 / 255 or about 0.00196, is the most that one rounding to nearest can
    // move a value, and kEngines covers the float differences. A whole step, about 0.0039, fails.
    EXPECT_LE(test::maxDifference(got, expected, kSmall), 0.5 / 255 + kEngines);
}

}  // namespace
}  // namespace fxx::pyramidBlur_ocl_test
