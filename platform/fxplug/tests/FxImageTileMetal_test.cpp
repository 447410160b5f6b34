/*
 * Checks the Metal texture that a tile gives for its surface: pixel format, size and backing
 * memory for three known surface formats, and no texture for a format outside them. One device
 * serves the whole table, while each case builds a fresh tile and surface.
 */
#include <gtest/gtest.h>

#include "platform/fxplug/FxImageTile.h"

namespace fxx::FxImageTileMetal_test {

namespace {

TEST(FxImageTileMetal, TextureFormatFollowsTheSurface) {
    struct Case {
        OSType surfaceFormat;
        MTLPixelFormat textureFormat;  // invalid: no texture
    };
    Case const cases[] = {
        {kCVPixelFormatType_32BGRA, MTLPixelFormatBGRA8Unorm},
        {kCVPixelFormatType_64RGBAHalf, MTLPixelFormatRGBA16Float},
        {kCVPixelFormatType_128RGBAFloat, MTLPixelFormatRGBA32Float},
        {IOSurfaceFourCC("L008"), MTLPixelFormatInvalid},
    };
    auto device = MTLCreateSystemDefaultDevice();
    for (Case const& c : cases) {
        FxImageTile tile;
        // The unknown format needs its element size given.
        std::size_t const element = c.textureFormat == MTLPixelFormatInvalid ? 1 : 0;
        // The unequal sides would expose a swapped width and height. Rows are wider than their
        // pixels too: 7 BGRA pixels take 28 bytes, padded to 64.
        tile.setIOSurface(IOSurfaceCreate({7, 5, c.surfaceFormat, element}));
        auto texture = tile.metalTextureForDevice(device);
        if (c.textureFormat == MTLPixelFormatInvalid) {
            EXPECT_FALSE(texture);
            continue;
        }
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->pixelFormat(), c.textureFormat);
        EXPECT_EQ(texture->width(), 7u);
        EXPECT_EQ(texture->height(), 5u);
        EXPECT_EQ(texture->iosurface(), tile.ioSurface()) << "the texture draws into the tile's own memory";
        EXPECT_FALSE(tile.metalTextureForDevice(nullptr));
    }
}

}  // namespace

}  // namespace fxx::FxImageTileMetal_test
