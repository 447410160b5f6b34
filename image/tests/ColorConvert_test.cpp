// The colour conversions on host images against their definitions in double precision.
#include "image/ColorConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/tests/ColorReference.h"
#include "tests/support/ImageFixture.h"

namespace fxx::ColorConvert_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::D4;

// A float RGBA image of the values, one pixel each along a row starting at (x0, y0).
ImagePtr row(std::vector<D4> const& values, int x0 = 3, int y0 = -2) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA,
                                              Box(x0, y0, x0 + int(values.size()), y0 + 1), Image::ALPHA_STRAIGHT)));
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int c = 0; c < 4; ++c) test::setComponent(*image, x0 + int(i), y0, c, float(values[i][std::size_t(c)]));
    return image;
}

ImagePtr converted(ImagePtr const& source, ColorConversion mode) {
    ImagePtr out(new Image(source->descriptor()));
    convertColor(nullptr, source, out, source->dod, mode);
    return out;
}

TEST(ColorConvert, EveryConversionFollowsItsFormulas) {
    for (ColorConversion mode : test::kConversions) {
        SCOPED_TRACE(test::nameOf(mode));
        std::vector<D4> const inputs = test::colorInputsFor(mode);
        ImagePtr const out = converted(row(inputs), mode);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            D4 const want = test::colorReference(mode, inputs[i]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(test::component<float>(*out, 3 + int(i), -2, c), want[std::size_t(c)],
                            test::colorTolerance(mode) * (1 + std::fabs(want[std::size_t(c)])))
                    << "input " << i << " component " << c;
            // Alpha passes through untouched.
            EXPECT_EQ(test::component<float>(*out, 3 + int(i), -2, 3), float(inputs[i][3]));
        }
    }
}

TEST(ColorConvert, KnownAnswers) {
    ImagePtr const whiteBlack = row({{1, 1, 1, 1}, {0, 0, 0, 1}});
    ImagePtr const yuv = converted(whiteBlack, ColorConversion::RGB2YUV);
    // The three Y weights add up to 0.859, not 219/255.
    EXPECT_NEAR(test::component<float>(*yuv, 3, -2, 0), 0.921745f, 1e-6);
    EXPECT_NEAR(test::component<float>(*yuv, 3, -2, 1), 0.5f, 1e-6);
    EXPECT_NEAR(test::component<float>(*yuv, 3, -2, 2), 0.5f, 1e-6);
    EXPECT_NEAR(test::component<float>(*yuv, 4, -2, 0), 0.0627451f, 1e-7);
    EXPECT_NEAR(test::component<float>(*yuv, 4, -2, 1), 0.5f, 1e-7);

    ImagePtr const lab = converted(whiteBlack, ColorConversion::RGB2LAB);
    EXPECT_NEAR(test::component<float>(*lab, 3, -2, 0), 100.0f, 1e-3);
    EXPECT_NEAR(test::component<float>(*lab, 3, -2, 1), 0.0f, 1e-3);
    EXPECT_NEAR(test::component<float>(*lab, 3, -2, 2), 0.0f, 1e-3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(test::component<float>(*lab, 4, -2, c), 0.0f);

    // YCbCr and back comes close to the start, not exactly: the matrices are not inverses.
    std::vector<D4> const colours = {{0.2, 0.7, 0.1, 1}, {0.9, 0.35, 0.6, 1}};
    ImagePtr const back = converted(converted(row(colours), ColorConversion::RGB2YCbCr), ColorConversion::YCbCr2RGB);
    double largest = 0;
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c) {
            double const d = std::fabs(test::component<float>(*back, 3 + i, -2, c) - colours[std::size_t(i)][std::size_t(c)]);
            EXPECT_LT(d, 0.01);
            largest = std::max(largest, d);
        }
    EXPECT_GT(largest, 1e-4);
}

TEST(ColorConvert, EightBitSourcesAreReadAsBgra) {
    ImagePtr bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(0, 0, 1, 1))));
    std::uint8_t const bgra[4] = {0, 0, 255, 128};
    std::memcpy(bytes->data, bgra, 4);
    ImagePtr const floats = row({{1, 0, 0, 128.0 / 255}}, 0, 0);
    for (ColorConversion mode : test::kConversions) {
        ImagePtr a(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 1, 1))));
        ImagePtr b(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 1, 1))));
        convertColor(nullptr, bytes, a, Box(0, 0, 1, 1), mode);
        convertColor(nullptr, floats, b, Box(0, 0, 1, 1), mode);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(test::component<float>(*a, 0, 0, c), test::component<float>(*b, 0, 0, c)) << test::nameOf(mode) << " " << c;
    }
}

TEST(ColorConvert, OnlyTheBoxInsideBothImagesIsWritten) {
    std::vector<D4> const values(12, D4{0.3, 0.6, 0.9, 0.5});
    ImagePtr const source = row(values, 0, 0);
    test::GuardedImage destination(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(-4, 0, 8, 1)));
    test::fillPattern(*destination, 9);
    std::vector<std::uint8_t> const before = test::snapshot(*destination);
    convertColor(nullptr, source, destination.image, Box(2, -5, 100, 5), ColorConversion::RGB2YCbCr);
    EXPECT_TRUE(destination.guardsIntact());
    D4 const want = test::colorReference(ColorConversion::RGB2YCbCr, values[0]);
    for (int x = -4; x < 8; ++x)
        for (int c = 0; c < 4; ++c) {
            float const v = test::component<float>(*destination, x, 0, c);
            if (x >= 2)
                EXPECT_NEAR(v, want[std::size_t(c)], 1e-6);
            else
                EXPECT_EQ(std::memcmp(&v, before.data() + ((x + 4) * 4 + c) * 4, 4), 0) << x;
        }
}

// Layouts other than four components per pixel are left to the caller: nothing is written.
TEST(ColorConvert, OtherLayoutsWriteNothing) {
    ImagePtr const matte(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 6, 4))));
    test::fillPattern(*matte, 3);
    ImagePtr const colour = row(std::vector<D4>(6, D4{0.5, 0.25, 0.125, 1}), 0, 0);
    for (auto [from, to] : {std::pair{matte, colour}, std::pair{colour, matte}}) {
        EXPECT_FALSE(convertsColorOnHost(*from, *to));
        std::vector<std::uint8_t> const before = test::snapshot(*to);
        convertColor(nullptr, from, to, Box(0, 0, 6, 4), ColorConversion::RGB2YUV);
        EXPECT_EQ(test::snapshot(*to), before);
    }
    EXPECT_TRUE(convertsColorOnHost(*colour, *colour));
}

}  // namespace
}  // namespace fxx::ColorConvert_test
