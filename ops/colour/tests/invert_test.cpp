// "invert": pictures inverted in straight colour (premultiplied input straightened first, alpha
// kept), mattes as 1 - v, against the documented pixels and the rule over charts.
#include <gtest/gtest.h>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::invert_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Tests "invert" first on single pixels with known results, then on a chart with partial and
// disjoint regions. The helper here builds the 1 x 1 inputs: it overwrites a chart's pixel with
// the given values, and for three channels it relabels a four-channel image as opaque RGB, so the
// fourth float stays in memory and can be checked. The parameterised test feeds that image through
// a Harness and compares values and alpha state.
ImagePtr onePixel(int channels, Pixel const& v, Image::AlphaType alpha) {
    ImagePtr image = test::chart(Box(0, 0, 1, 1), channels == 3 ? 4 : channels, 1, 0, 1, alpha);
    float const values[4] = {v.r, v.g, v.b, v.a};
    for (int c = 0; c < (channels == 1 ? 1 : 4); ++c) reinterpret_cast<float*>(image->pixel(0, 0))[c] = values[c];
    if (channels == 3) image->channelMask = Image::kChannelMask_RGB, image->alphaType = Image::ALPHA_OPAQUE;
    return image;
}

// For a matte only the first component of in and out counts; the zeros after it are filler and are
// not compared.
struct PixelCase {
    char const* name;
    int channels;
    Image::AlphaType alpha;
    Pixel in, out;
    Image::AlphaType outAlpha;
};
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

class InvertPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(InvertPixel, DocumentedValues) {
    PixelCase const& c = GetParam();
    auto const cpu = test::cpuEngine();
    Harness h("invert");
    h.input("input", onePixel(c.channels, c.in, c.alpha));
    test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->alphaType, c.outAlpha);
    float const want[4] = {c.out.r, c.out.g, c.out.b, c.out.a};
    for (int k = 0; k < (c.channels == 1 ? 1 : 4); ++k) EXPECT_NEAR(test::at(*r.image, 0, 0, k), want[k], 1e-7) << k;
}

// Premultiplied 0.2 at alpha 0.5 is 0.4 straight and inverts to 0.6. At alpha 0.00005 the pixel
// counts as fully transparent: the colour becomes 0 before inverting, giving 1, and alpha becomes
// 0, where a division would have given 0.2 / 0.00005 = 4000. Values are not clamped, so a matte of
// 1.5 gives -0.5.
INSTANTIATE_TEST_SUITE_P(
    Pixels, InvertPixel,
    ::testing::Values(
        PixelCase{"premultiplied", 4, Image::ALPHA_PREMULT, {0.2f, 0.1f, 0, 0.5f}, {0.6f, 0.8f, 1, 0.5f}, Image::ALPHA_STRAIGHT},
        PixelCase{"transparent", 4, Image::ALPHA_PREMULT, {0.2f, 0.1f, 0, 0.00005f}, {1, 1, 1, 0}, Image::ALPHA_STRAIGHT},
        PixelCase{"straight", 4, Image::ALPHA_STRAIGHT, {0.25f, 0.5f, 1, 0.5f}, {0.75f, 0.5f, 0, 0.5f}, Image::ALPHA_STRAIGHT},
        PixelCase{"rgbKeepsItsSlot", 3, Image::ALPHA_OPAQUE, {0.25f, 0.5f, 1, 0.3f}, {0.75f, 0.5f, 0, 0.3f}, Image::ALPHA_OPAQUE},
        PixelCase{"matte", 1, Image::ALPHA_OPAQUE, {0.3f, 0, 0, 0}, {0.7f, 0, 0, 0}, Image::ALPHA_OPAQUE},
        PixelCase{"floatMatte", 1, Image::ALPHA_OPAQUE, {1.5f, 0, 0, 0}, {-0.5f, 0, 0, 0}, Image::ALPHA_OPAQUE}));

TEST(Invert, ChartsAndRegions) {
    auto const cpu = test::cpuEngine();
    Box const box(4, 3, 50, 40);
    ImagePtr const input = test::chart(box, 4, 6, -0.2f, 1.3f);
    Harness h("invert");
    h.input("input", input);
    test::Result r = h.eval(Request::tile(Size{160, 90}, Box(0, 10, 30, 80)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // The overlap of the request (0, 10, 30, 80) with the chart's box (4, 3, 50, 40).
    ASSERT_EQ(r.image->dod, Box(4, 10, 30, 40));
    for (int y = 10; y < 40; ++y)
        for (int x = 4; x < 30; ++x) {
            // No tolerance: without a division by alpha the result is a single float subtraction,
            // and alpha is passed on unchanged.
            for (int c = 0; c < 3; ++c) ASSERT_EQ(test::at(*r.image, x, y, c), 1.0f - test::at(*input, x, y, c));
            ASSERT_EQ(test::at(*r.image, x, y, 3), test::at(*input, x, y, 3));
        }
    // A request beside the input succeeds with an empty box, whereas an evaluation with no input
    // at all fails.
    r = h.eval(Request::tile(Size{160, 90}, Box(100, 0, 120, 10)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
    Harness none("invert");
    EXPECT_FALSE(none.eval(Request::whole(Size{160, 90}), *cpu).ok);
}

// Pictures and mattes are registered separately because the input's channel mask belongs to the
// whole call, not to a single case.
int const conformance = test::addConformance({"invert", {{"picture", {}}}});
int const matte = test::addConformance({"invert", {{"matte", {}}}, {{"input", Image::kChannelMask_A}}});

}  // namespace
}  // namespace fxx::invert_test
