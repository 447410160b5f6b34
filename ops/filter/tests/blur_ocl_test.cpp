// The "blur" building block on the OpenCL engine: the same filter as on the CPU (the reference),
// to 1e-5 of full scale (they differ by float rounding, a few 1e-6 at most).
#include <gtest/gtest.h>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Cases.h"
#include "tests/support/OclFixture.h"

namespace fxx::blur_ocl_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

// Both tests put one Drive through the CPU engine and then the OpenCL engine, fetch the device
// image with toHost, and bound the largest sample difference by this value. The 8-bit test adds
// half a code step to it.
constexpr double kEngines = 1e-5;

struct Case {
    char const* name;
    Point2D size;  // frame 640 x 400: 20 gives 10 pixels
    Box source;
    // The region requested; the result's data box must equal it even where it reaches beyond
    // source.
    Box roi;
    int channels;
    bool withMatte;
};

// Sizes turn into pixels as size / 1000 x 400 x 1.25, so largeSigma blurs by 60 and 45 pixels. The
// 300 of sigmaCappedByTheRegion gives 150 pixels, a sigma of 75, far more than its 24 x 16 region.
Case const kCases[] = {
    Case{"bothAxes", {20, 20}, Box(0, 0, 64, 48), Box(0, 0, 64, 48), 4, false},
    Case{"largeSigma", {120, 90}, Box(0, 0, 180, 120), Box(0, 0, 180, 120), 4, false},
    Case{"horizontalOnly", {30, 0}, Box(0, 0, 50, 20), Box(0, 0, 50, 20), 4, false},
    Case{"verticalOnly", {0, 16}, Box(0, 0, 50, 40), Box(0, 0, 50, 40), 4, false},
    Case{"regionBeyondTheInput", {20, 12}, Box(8, 6, 56, 40), Box(0, 0, 64, 48), 4, false},
    Case{"tileInsideTheInput", {12, 12}, Box(0, 0, 160, 120), Box(40, 30, 100, 80), 4, false},
    Case{"sigmaCappedByTheRegion", {300, 300}, Box(0, 0, 24, 16), Box(0, 0, 24, 16), 4, false},
    Case{"oneChannel", {20, 20}, Box(0, 0, 40, 30), Box(0, 0, 40, 30), 1, false},
    Case{"depth", {24, 18}, Box(0, 0, 48, 36), Box(0, 0, 48, 36), 4, true},
    Case{"depthHorizontalOnly", {24, 0}, Box(0, 0, 48, 36), Box(0, 0, 48, 36), 4, true},
    Case{"depthOneChannel", {24, 18}, Box(0, 0, 48, 36), Box(0, 0, 48, 36), 1, true}};

// The constant is there so that its initialiser, the call taking the table and the body, runs at
// start-up.
int const agreement = test::cases("BlurOcl", "AgreesWithTheCpuEngine", kCases, [](Case const& c) {
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 9, c.channels);
    test::ImagePtr matte;
    if (c.withMatte) {
        matte = test::pattern(c.roi, frame, 4, 1);
        // Even offsets from the left edge get 1.5, which acts as 1, and odd ones 0, so fully
        // blurred and untouched columns alternate over the first six.
        for (int y = c.roi.y0; y < c.roi.y1; ++y)  // some pixels unblurred, some clamped
            for (int x = c.roi.x0; x < c.roi.x0 + 6; ++x)
                reinterpret_cast<float*>(matte->pixel(x, y))[0] = (x - c.roi.x0) % 2 ? 0.0f : 1.5f;
    }
    Drive blur("blur");
    blur.param("size", Value(c.size));
    Request const request{c.roi, c.source, frame};
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Picture const expected = test::pictureOf(*blur.eval(request, *cpu, input, matte).image);

    bool ok = false;
    auto ctx = blur.eval(request, test::oclEngine(), input, matte ? test::toDevice(matte) : nullptr, &ok);
    ASSERT_TRUE(ok);
    // Without this check, an image computed on the host could pass the comparison without testing
    // the device path.
    ASSERT_EQ(ctx.image->type, Image::kType_Device);
    test::ImagePtr const result = test::toHost(ctx.image);
    EXPECT_EQ(result->dod, c.roi);
    EXPECT_EQ(result->channelMask, input->channelMask);
    EXPECT_LT(test::maxDifference(test::pictureOf(*result), expected, c.roi), kEngines);
});

// An 8-bit input stays 8-bit on the device; its result is the float result rounded once.
TEST(BlurOcl, EightBitInputRoundsOnlyAtTheEnd) {
    Size const frame{640, 400};
    Box const box(0, 0, 64, 48);
    test::ImagePtr floats = test::pattern(box, frame, 2);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    // Both engines start from these same bytes, so the loss in quantising the input cancels out of
    // the comparison.
    test::ImagePtr bytes = cpu->convert(floats, Image::kFormat_UInt8, Image::ChannelMask(0));
    Drive blur("blur");
    blur.param("size", Value(Point2D{20, 20}));
    Picture const expected = test::pictureOf(*blur.eval({box, box, frame}, *cpu, bytes).image);
    auto ctx = blur.eval({box, box, frame}, test::oclEngine(), bytes);
    test::ImagePtr const result = test::toHost(ctx.image);
    ASSERT_EQ(result->format, Image::kFormat_UInt8);
    Picture const got = test::pictureOf(*cpu->convert(result, Image::kFormat_Float, Image::ChannelMask(0)));
    // One rounding to 8 bits moves a sample by at most half a step, 0.5 / 255 or about 0.00196;
    // another rounding between passes could exceed that.
    EXPECT_LE(test::maxDifference(got, expected, box), 0.5 / 255 + kEngines);
}

}  // namespace
}  // namespace fxx::blur_ocl_test
