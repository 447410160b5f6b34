// The "dilateErode" building block on the CPU engine, against a naive maximum or minimum over the
// structuring element.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "ops/filter/tests/MorphologyReference.h"
#include "tests/support/Conformance.h"

namespace fxx::dilateErode_test {
namespace {

using test::Drive;
using test::Picture;

boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

// The input in straight alpha, as the operator filters it.
Picture straightened(Image const& input) {
    // Works on the copied values, so the image stays as it was. Colour is divided by the alpha at
    // i + 3 and alpha itself is kept; the division has no guard, so premultiplied input needs a
    // nonzero alpha in every pixel.
    Picture p = test::pictureOf(input);
    if (input.alphaType == Image::ALPHA_PREMULT && p.channels == 4)
        for (std::size_t i = 0; i < p.v.size(); i += 4)
            for (int c = 0; c < 3; ++c) p.v[i + c] /= p.v[i + 3];
    return p;
}

// One row of the table below. The two defaulted members come last so that most rows can leave them
// out.
struct PixelCase {
    char const* name;
    int quality;
    // The sign chooses the operation: above 0 the reference takes the maximum, otherwise the
    // minimum.
    float dilation;
    float renderScale;
    // Written out by hand instead of computed, so the test does not share the operator's
    // arithmetic. The rows follow 2 x |dilation| x renderScale + 1 cut to a whole number: -6.5 at
    // scale 1 gives 14, 3 at scale 0.5 gives 4, and 0.4 gives 1, a single pixel.
    int side;  // the element's, at render resolution
    Box source;
    Box roi;
    int channels = 4;
    Image::AlphaType alpha = Image::ALPHA_STRAIGHT;
};
// GoogleTest finds this overload through the namespace of its argument and prints the case name in
// place of the raw bytes.
void PrintTo(PixelCase const& c, std::ostream* os) { *os << c.name; }

class DilateErodePixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DilateErodePixels, MatchTheNaiveExtremeOverTheElement) {
    PixelCase const& c = GetParam();
    auto engine = cpu();
    Size const frame{640, 400};
    test::ImagePtr input = test::pattern(c.source, frame, 43, c.channels);
    // Overrides the alpha type that the pattern comes with; a one-channel image is opaque whatever
    // the case says.
    input->alphaType = c.channels == 4 ? c.alpha : Image::ALPHA_OPAQUE;
    Drive op("dilateErode");
    op.param("quality", Value(c.quality)).param("dilation", Value(c.dilation));
    bool ok = false;
    auto ctx = op.eval({c.roi, c.source, frame, Point2D{c.renderScale, c.renderScale}}, *engine, input, nullptr, &ok);
    ASSERT_TRUE(ok);
    // The output does not grow past the input. In regionBeyondTheInput the request 0..48 x 0..40
    // shrinks to the source, 10..40 x 8..36.
    Box const box = c.roi.intersect(c.source);
    ASSERT_EQ(ctx.image->dod, box);
    EXPECT_EQ(ctx.image->channelMask, input->channelMask);
    if (c.channels == 4) {
        // Straight alpha is expected even from premultiplied input, because the result is not
        // multiplied by alpha again.
        EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_STRAIGHT);
    }
    // The reference reads the whole source and not just the requested box. For tileInsideTheInput,
    // side 11 reaches 5 pixels past the tile, so an operator that looked only inside the tile
    // would differ along its borders.
    Picture const expected =
        test::morphologyReference(straightened(*input), box, c.side, c.quality == 1, c.dilation > 0);
    EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), expected, box), 1e-6);
}

Box const kSmall(0, 0, 48, 40);

INSTANTIATE_TEST_SUITE_P(
    Cases, DilateErodePixels,
    ::testing::Values(PixelCase{"squareDilate", 0, 3, 1, 7, kSmall, kSmall},
                      PixelCase{"ellipseDilate", 1, 3, 1, 7, kSmall, kSmall},
                      PixelCase{"squareErode", 0, -3, 1, 7, kSmall, kSmall},
                      PixelCase{"ellipseErodeLarge", 1, -6.5f, 1, 14, kSmall, kSmall},
                      PixelCase{"halfResolutionEvenElement", 0, 3, 0.5f, 4, kSmall, kSmall},
                      PixelCase{"halfResolutionEllipse", 1, -3, 0.5f, 4, kSmall, kSmall},
                      PixelCase{"belowHalfAPixelKeepsValues", 0, 0.4f, 1, 1, kSmall, kSmall},
                      PixelCase{"premultipliedInputStraightened", 0, 2, 1, 5, kSmall, kSmall, 4, Image::ALPHA_PREMULT},
                      PixelCase{"oneChannel", 1, 4, 1, 9, kSmall, kSmall, 1},
                      PixelCase{"tileInsideTheInput", 1, 5, 1, 11, Box(0, 0, 120, 90), Box(30, 20, 70, 60)},
                      PixelCase{"regionBeyondTheInput", 0, -4, 1, 9, Box(10, 8, 40, 36), Box(0, 0, 48, 40)}));

// No dilation is set, so this relies on the default being the value that changes nothing. The
// pointers are compared: an equal copy would fail.
TEST(DilateErode, ZeroHandsTheInputOnUntouched) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(kSmall, Size{640, 400}, 3);  // premultiplied: not straightened
    Drive op("dilateErode");
    auto ctx = op.eval({kSmall, kSmall, Size{640, 400}}, *engine, input);
    EXPECT_EQ(ctx.image.get(), input.get());
    EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_PREMULT);
}

// The caller's image keeps its pixels: the morphology works on a copy.
TEST(DilateErode, NeverAltersTheCallersImage) {
    auto engine = cpu();
    for (int channels : {1, 4}) {
        test::ImagePtr input = test::pattern(kSmall, Size{640, 400}, 5, channels);
        // With straight or opaque alpha there is nothing to divide out, so an operator that
        // skipped its copy would write straight into this image.
        input->alphaType = channels == 4 ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE;
        Picture const before = test::pictureOf(*input);
        Drive op("dilateErode");
        op.param("dilation", Value(2.0f));
        auto ctx = op.eval({kSmall, kSmall, Size{640, 400}}, *engine, input);
        EXPECT_NE(ctx.image.get(), input.get());
        EXPECT_EQ(test::maxDifference(test::pictureOf(*input), before, kSmall), 0.0) << channels;
    }
}

TEST(DilateErode, RefusesTwoChannelImages) {
    auto engine = cpu();
    Image::Descriptor d{Size{16, 8}, Image::kFormat_Float, Image::kChannelMask_Dual, Image::ALPHA_OPAQUE,
                        Box(0, 0, 16, 8)};
    // The pixels are left unfilled because the channel layout alone has to cause the refusal.
    test::ImagePtr input(new Image(d));
    Drive op("dilateErode");
    op.param("dilation", Value(2.0f));
    try {
        op.eval({Box(0, 0, 16, 8), Box(0, 0, 16, 8), Size{16, 8}}, *engine, input);
        FAIL() << "no error";
    } catch (Exception const& e) {
        // With a start position of 0, rfind can match only at the very beginning, so this checks
        // that the message starts with the operator's name.
        EXPECT_EQ(std::string(e.what()).rfind("dilateErode: ", 0), 0u) << e.what();
    }
}

// The variable exists for its initialiser, which registers these parameter sets when the program
// starts, without a TEST in this file.
int const conformance = test::addConformance(
    {"dilateErode",
     {{"squareDilate", {{"dilation", Value(3.0f)}}},
      {"ellipseErode", {{"dilation", Value(-4.5f)}, {"quality", Value(1)}}},
      {"ellipseDilate", {{"dilation", Value(2.0f)}, {"quality", Value(1)}}}},
     {{"input"}},
     1e-6,  // the engines' straightening (a division) may differ in the last bit
     0.0});

}  // namespace
}  // namespace fxx::dilateErode_test
