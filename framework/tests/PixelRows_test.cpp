// kit::mapLayers (pictures that need not cover the region): every layout read as an OpenCL kernel
// reads it (prelude.cl), transparent black outside the data box, results stored as the output holds
// them, the same pixels for every number of row bands, and clear errors for pictures the CPU rows
// cannot address.
#include "framework/PixelRows.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"

namespace fxx::PixelRows_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

float componentOf(Pixel const& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a; }

test::GuardedImage floats(Image::ChannelMask mask, Box const& dod, std::uint32_t seed) {
    test::GuardedImage image(test::descriptor(Image::kFormat_Float, mask, dod));
    test::fillPattern(*image, seed);
    return image;
}

Box const kBox(-3, -2, 29, 17);  // reaches past every picture below on some side

TEST(MapLayers, EveryLayoutReadsAsAKernelReadsIt) {
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_RGB, Image::kChannelMask_A,
                                    Image::kChannelMask_Dual}) {
        for (Box const& dod : {Box(-3, -2, 29, 17), Box(2, 1, 21, 13), Box(-9, 4, 40, 9)}) {
            SCOPED_TRACE(std::to_string(mask) + " over " + std::to_string(dod.x0) + "," + std::to_string(dod.y0));
            test::GuardedImage in = floats(mask, dod, 5);
            test::GuardedImage out = floats(Image::kChannelMask_RGBA, kBox, 6);
            kit::mapLayers("t", *out, kBox, [](Pixel const& p) { return p; }, kit::pixelsOf(*in));
            test::GuardedImage one = floats(Image::kChannelMask_RGBA, kBox, 7);
            for (int c = 0; c < 4; ++c) {
                kit::mapLayers("t", *one, kBox, [](float v) { return v; }, kit::channelOf(*in, c));
                for (int y = kBox.y0; y < kBox.y1; ++y)
                    for (int x = kBox.x0; x < kBox.x1; ++x) {
                        Pixel const want = test::pixelAt(*in, x, y);
                        ASSERT_EQ(test::pixelAt(*out, x, y), want) << x << "," << y;
                        ASSERT_EQ(test::pixelAt(*one, x, y).r, componentOf(want, c)) << x << "," << y << " c" << c;
                    }
            }
            EXPECT_TRUE(out.guardsIntact() && one.guardsIntact() && in.guardsIntact());
        }
    }
}

TEST(MapLayers, PicturesWithoutPixelsReadAsTransparentBlack) {
    using namespace kit::pixelmath;
    ImagePtr none(new Image(test::descriptor(Image::kFormat_Float, Image::ChannelMask(0), Box(0, 0, 8, 8))));
    test::GuardedImage out = floats(Image::kChannelMask_RGBA, Box(0, 0, 8, 8), 3);
    kit::mapLayers("t", *out, Box(0, 0, 8, 8), [](Pixel const& a, Pixel const& b) { return a + b; }, kit::pixelsOf(none),
                   kit::pixelsOf(ImagePtr()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(test::pixelAt(*out, x, y), Pixel{});
}

TEST(MapLayers, ResultsAreStoredAsTheOutputHoldsThem) {
    using namespace kit::pixelmath;
    Box const box(0, 0, 9, 5);
    test::GuardedImage a = floats(Image::kChannelMask_RGBA, box, 1), b = floats(Image::kChannelMask_RGBA, box, 2);
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_Dual, Image::kChannelMask_A}) {
        test::GuardedImage pixel = floats(mask, box, 3), scalar = floats(mask, box, 4);
        kit::mapLayers("t", *pixel, box, [](Pixel const& p, Pixel const& q) { return p * q; }, kit::pixelsOf(*a),
                       kit::pixelsOf(*b));
        kit::mapLayers("t", *scalar, box, [](float p, float q) { return p - q; }, kit::alphaOf(*a), kit::channelOf(*b, 1));
        int const n = Image::channelCount(mask);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const p = test::pixelAt(*a, x, y) * test::pixelAt(*b, x, y);
                float const s = test::pixelAt(*a, x, y).a - test::pixelAt(*b, x, y).g;
                for (int c = 0; c < n; ++c) {
                    ASSERT_EQ(test::component<float>(*pixel, x, y, c), componentOf(p, c));
                    ASSERT_EQ(test::component<float>(*scalar, x, y, c), s);
                }
            }
        EXPECT_TRUE(pixel.guardsIntact() && scalar.guardsIntact());
    }
}

TEST(MapLayers, EveryNumberOfBandsGivesTheSamePixels) {
    using namespace kit::pixelmath;
    test::GuardedImage f = floats(Image::kChannelMask_RGBA, Box(1, 0, 30, 12), 8);
    test::GuardedImage m = floats(Image::kChannelMask_A, Box(0, 3, 24, 20), 9);
    auto body = [](Pixel const& p, float v) { return p * v + Pixel{v, 0, 0, 1} * (1.0f - v); };
    for (int rows = 1; rows <= 9; ++rows) {
        Box const box(0, 2, 27, 2 + rows);
        test::GuardedImage want = floats(Image::kChannelMask_RGBA, box, 1);
        kit::mapLayersWith("t", 0, *want, box, body, kit::pixelsOf(*f), kit::alphaOf(*m));
        for (int workers : {1, 2, 3, 7, -1}) {
            test::GuardedImage got = floats(Image::kChannelMask_RGBA, box, 2);
            kit::mapLayersWith("t", workers, *got, box, body, kit::pixelsOf(*f), kit::alphaOf(*m));
            EXPECT_TRUE(test::samePixels(*got, *want, box)) << rows << " rows, " << workers << " workers";
        }
    }
}

TEST(MapLayers, PicturesTheRowsCannotAddressAreErrorsNamingTheOperator) {
    Box const box(0, 0, 4, 4);
    ImagePtr bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    test::GuardedImage out = floats(Image::kChannelMask_RGBA, box, 1);
    test::GuardedImage small = floats(Image::kChannelMask_RGBA, Box(0, 0, 2, 4), 1);
    auto same = [](Pixel const& p) { return p; };
    auto message = [&](auto&& call) {
        try {
            call();
        } catch (Exception const& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { kit::mapLayers("mix", *out, box, same, kit::pixelsOf(bytes)); }),
              "mix: the CPU path needs 32-bit float images");
    EXPECT_EQ(message([&] { kit::mapLayers("mix", *small, box, same, kit::pixelsOf(*out)); }),
              "mix: the region reaches beyond an image's data box");
}

}  // namespace
}  // namespace fxx::PixelRows_test
