// Host tiles as images: a tile handed on byte for byte (handTileOn) against the round trip an
// identity render made before it (importTileFloat, then writeTile), in every tile format, for a
// destination inside a larger source tile.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cstring>
#include <random>
#include <vector>

#include "host/TileImage.h"
#include "image/CpuEngine.h"

namespace fxx::TileImage_test {

namespace {

using FxxPlug4::ImagePtr;

// A locked surface of `format` over `box` of a frame, filled with seeded bytes (finite values for
// the float formats), wrapped as the render wraps its tiles.
struct Tile {
    Tile(OSType format, fxx::Box const& box, fxx::Size frame, unsigned seed) {
        surface = IOSurfaceCreate({std::size_t(box.width()), std::size_t(box.height()), format});
        lock = FxxPlug4::TileLock(surface, false);
        std::mt19937 random(seed);
        auto* base = lock.base();
        for (int y = 0; y < box.height(); ++y) {
            std::uint8_t* row = base + std::ptrdiff_t(y) * lock.rowBytes();
            for (int x = 0; x < box.width() * 4; ++x) {
                if (format == kCVPixelFormatType_32BGRA)
                    row[x] = std::uint8_t(random());
                else if (format == kCVPixelFormatType_64RGBAHalf)
                    reinterpret_cast<Imath::half*>(row)[x] = Imath::half(float(random() % 4000) / 1000.0f - 1.0f);
                else
                    reinterpret_cast<float*>(row)[x] = float(random() % 400000) / 100000.0f - 1.0f;
            }
        }
        image = FxxPlug4::wrapTile(lock, box, frame, FxxPlug4::tileFormat(format, fxx::Image::kFormat_Float));
    }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        std::size_t const row = std::size_t(image->dodWidth()) * std::size_t(image->pixelBytes);
        for (int y = 0; y < image->dodHeight(); ++y) {
            std::uint8_t const* p = lock.base() + std::ptrdiff_t(y) * lock.rowBytes();
            out.insert(out.end(), p, p + row);
        }
        return out;
    }
    IOSurfaceRef surface;
    FxxPlug4::TileLock lock;
    ImagePtr image;
};

}  // namespace

TEST(TileImage, AHandedOnTileHasTheBytesOfTheRoundTrip) {
    fxx::CpuEngine engine(nullptr);
    fxx::Size const frame{40, 30};
    fxx::Box const source(3, 2, 37, 29), inside(5, 6, 31, 21);
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat}) {
        SCOPED_TRACE(format);
        for (fxx::Box const& box : {inside, source}) {
            Tile const from(format, source, frame, 7);
            Tile roundTrip(format, box, frame, 1), handed(format, box, frame, 2);
            ASSERT_TRUE(from.image && roundTrip.image && handed.image);
            ImagePtr const widened = FxxPlug4::importTileFloat(engine, *from.image, true);
            FxxPlug4::writeTile(*widened, *roundTrip.image, roundTrip.image->dod, false, true);
            ASSERT_TRUE(FxxPlug4::handTileOn(*from.image, *handed.image));
            EXPECT_EQ(handed.bytes(), roundTrip.bytes());
        }
    }
}

TEST(TileImage, ATileIsHandedOnlyFromASourceOfItsFormatThatCoversIt) {
    fxx::Size const frame{40, 30};
    Tile const from(kCVPixelFormatType_32BGRA, fxx::Box(3, 2, 37, 29), frame, 7);
    Tile wider(kCVPixelFormatType_32BGRA, fxx::Box(2, 2, 20, 20), frame, 1);
    Tile other(kCVPixelFormatType_128RGBAFloat, fxx::Box(5, 5, 20, 20), frame, 1);
    std::vector<std::uint8_t> const before = wider.bytes(), otherBefore = other.bytes();
    EXPECT_FALSE(FxxPlug4::handTileOn(*from.image, *wider.image));
    EXPECT_FALSE(FxxPlug4::handTileOn(*from.image, *other.image));
    EXPECT_EQ(wider.bytes(), before);
    EXPECT_EQ(other.bytes(), otherBefore);
}

}  // namespace fxx::TileImage_test

namespace fxx::TileImage_test {

// A float tile read in place gives every pixel the copying import gives, flipped and not, and the
// view takes pixels of its own that stay when the tile's memory changes after it.
TEST(TileImage, AFloatTileReadInPlaceIsItsImportAndOutlivesTheTileWhenItOwnsItsPixels) {
    fxx::CpuEngine engine(nullptr);
    fxx::Box const box(3, 2, 11, 7);
    for (bool flip : {true, false}) {
        SCOPED_TRACE(flip ? "flipped" : "unflipped");
        Tile tile(kCVPixelFormatType_128RGBAFloat, box, fxx::Size{16, 9}, 11);
        ImagePtr const copied = FxxPlug4::importTileFloat(engine, *tile.image, flip);
        ImagePtr const view = FxxPlug4::viewTileFloat(*tile.image, flip);
        ASSERT_TRUE(copied && view);
        EXPECT_EQ(view->dod, box);
        EXPECT_EQ(view->size.width, 16);
        EXPECT_EQ(view->size.height, 9);
        EXPECT_EQ(view->alphaType, copied->alphaType);
        EXPECT_TRUE(view->isShared());
        auto same = [&](fxx::Image const& a) {
            for (int y = box.y0; y < box.y1; ++y)
                ASSERT_EQ(std::memcmp(a.row<float>(y), copied->row<float>(y), std::size_t(box.width()) * 16), 0) << y;
        };
        same(*view);
        FxxPlug4::ownPixels(*view);
        EXPECT_FALSE(view->isShared());
        EXPECT_EQ(view->rowBytes, box.width() * 16);
        std::memset(tile.lock.base(), 0x55, std::size_t(tile.lock.rowBytes()) * std::size_t(box.height()));
        same(*view);
    }
    // Other formats are not read in place.
    Tile bytes(kCVPixelFormatType_32BGRA, box, fxx::Size{16, 9}, 3);
    EXPECT_FALSE(FxxPlug4::viewTileFloat(*bytes.image, true));
}

}  // namespace fxx::TileImage_test
