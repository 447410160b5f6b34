// Host tiles as images: a tile handed on byte for byte (handTileOn) against the round trip an
// identity render made before it (importTileFloat, then writeTile), in every tile format, for a
// destination inside a larger source tile; 8-bit tiles widened and narrowed against the rules
// written out one value at a time.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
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

namespace fxx::TileImage_test {

namespace {

// The byte a float becomes in an 8-bit tile, written out from the rule: 0 below 0 and for NaN,
// 255 above 1, else v x 255 + 0.5 truncated.
std::uint8_t byteOf(float v) {
    if (std::isnan(v) || v < 0.0f) return 0;
    if (v > 1.0f) return 255;
    return std::uint8_t(std::trunc(v * 255.0f + 0.5f));
}

}  // namespace

// Every byte value in every channel, in rows long enough for the wide steps and with tails left
// over, widens to exactly n / 255 in the order R, G, B, A, flipped and not, a whole tile at once or
// a stretch of a row at a time.
TEST(TileImage, EightBitTilesWidenEveryByteToItsQuotientBy255) {
    fxx::CpuEngine engine(nullptr);
    fxx::Box const box(1, 0, 1 + 267, 3);
    for (bool flip : {true, false}) {
        SCOPED_TRACE(flip ? "flipped" : "unflipped");
        Tile tile(kCVPixelFormatType_32BGRA, box, fxx::Size{270, 3}, 0);
        for (int y = 0; y < box.height(); ++y) {
            std::uint8_t* row = tile.lock.base() + std::ptrdiff_t(y) * tile.lock.rowBytes();
            for (int i = 0; i < box.width() * 4; ++i) row[i] = std::uint8_t(i * 7 + y * 3 + i / 4);
        }
        std::vector<int> seen(256, 0);
        ImagePtr const widened = FxxPlug4::importTileFloat(engine, *tile.image, flip);
        ASSERT_TRUE(widened && widened->data);
        for (int y = box.y0; y < box.y1; ++y) {
            int const memoryRow = flip ? box.y1 - 1 - y : y - box.y0;
            std::uint8_t const* s = tile.lock.base() + std::ptrdiff_t(memoryRow) * tile.lock.rowBytes();
            float const* d = widened->row<float>(y);
            for (int x = 0; x < box.width(); ++x, s += 4, d += 4)
                for (int c = 0; c < 4; ++c) {
                    std::uint8_t const n = s[(c + 1) % 4];
                    ++seen[n];
                    ASSERT_EQ(d[c], float(n) / 255.0f) << "x " << x << " y " << y << " channel " << c;
                }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
        // Pixels from the fourth, leaving a tail after the wide steps, row by row of the memory.
        std::vector<float> stretch(261 * 4);
        for (int y = box.y0; y < box.y1; ++y) {
            FxxPlug4::readTileRow(*tile.image, box.x0 + 3, 261, y, stretch.data());
            std::uint8_t const* s = tile.lock.base() + std::ptrdiff_t(y - box.y0) * tile.lock.rowBytes() + 3 * 4;
            for (int i = 0; i < 261 * 4; ++i)
                ASSERT_EQ(stretch[std::size_t(i)], float(s[i - i % 4 + (i % 4 + 1) % 4]) / 255.0f) << "row " << y << " float " << i;
        }
    }
}

// Floats become tile bytes A, R, G, B by the rounding rule, with and without the colour multiplied
// by alpha: every n / 255 and the values either side of each rounding step, values out of range,
// infinities and NaN (in colour and in alpha), in rows that start on and off the wide stores'
// alignment and leave tails.
TEST(TileImage, FloatsNarrowToTileBytesByTheRoundingRule) {
    fxx::CpuEngine engine(nullptr);
    std::vector<float> values;
    for (int n = 0; n < 256; ++n) {
        float const q = float(n) / 255.0f, step = (float(n) + 0.5f) / 255.0f;
        values.insert(values.end(), {q, step, std::nextafter(step, 0.0f), std::nextafter(step, 2.0f)});
    }
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    values.insert(values.end(), {-0.0f, -1e-9f, -0.3f, -inf, 1.0f, std::nextafter(1.0f, 2.0f), 1.7f, 1e30f, inf, nan,
                                 -nan, 0.25f, 0.75f});
    int const width = 263, height = 5;
    fxx::Size const frame{width + 2, height};
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                        fxx::Box(0, 0, width + 2, height)};
    ImagePtr const result = engine.create(d, Image::kType_Host);
    ASSERT_TRUE(result && result->data);
    std::mt19937 random(5);
    for (int y = 0; y < height; ++y) {
        float* row = result->row<float>(y);
        for (int i = 0; i < (width + 2) * 4; ++i) row[i] = values[(std::size_t(i) * 13 + std::size_t(y) * 5) % values.size()];
        // Some pixels of every row with an alpha that scales their colour down.
        for (int x = 0; x < width + 2; x += 3) row[x * 4 + 3] = float(random() % 256) / 255.0f;
    }
    for (bool premultiply : {false, true})
        for (int x0 : {0, 1, 2}) {
            SCOPED_TRACE(std::string(premultiply ? "premultiplied" : "as it is") + ", from x " + std::to_string(x0));
            fxx::Box const box(x0, 0, x0 + width, height);
            Tile tile(kCVPixelFormatType_32BGRA, fxx::Box(0, 0, width + 2, height), frame, 9);
            FxxPlug4::writeTile(*result, *tile.image, box, premultiply, true);
            for (int y = 0; y < height; ++y) {
                float const* s = result->row<float>(height - 1 - y) + x0 * 4;
                std::uint8_t const* t = tile.lock.base() + std::ptrdiff_t(y) * tile.lock.rowBytes() + x0 * 4;
                for (int x = 0; x < width; ++x, s += 4, t += 4) {
                    float const a = s[3], k = premultiply ? a : 1.0f;
                    std::uint8_t const want[4] = {byteOf(a), byteOf(s[0] * k), byteOf(s[1] * k), byteOf(s[2] * k)};
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(int(t[c]), int(want[c])) << "x " << x << " y " << y << " byte " << c << " of "
                                                           << s[0] << " " << s[1] << " " << s[2] << " " << a;
                }
            }
        }
}

}  // namespace fxx::TileImage_test

namespace fxx::TileImage_test {

// A frame larger than the cache (its floats are written past it): every byte widens to n / 255
// and the narrowing gives the tile's bytes back, flipped both ways.
TEST(TileImage, AFrameLargerThanTheCacheTakesTheSameRoundTrip) {
    fxx::CpuEngine engine(nullptr);
    fxx::Box const box(0, 0, 2056, 1024);  // 33 MB of floats
    Tile const from(kCVPixelFormatType_32BGRA, box, fxx::Size{box.width(), box.height()}, 21);
    Tile back(kCVPixelFormatType_32BGRA, box, fxx::Size{box.width(), box.height()}, 22);
    ImagePtr const widened = FxxPlug4::importTileFloat(engine, *from.image, true);
    ASSERT_TRUE(widened && widened->data);
    for (int y : {0, 517, box.y1 - 1}) {
        std::uint8_t const* s = from.lock.base() + std::ptrdiff_t(box.y1 - 1 - y) * from.lock.rowBytes();
        float const* d = widened->row<float>(y);
        for (int x = 0; x < box.width(); ++x, s += 4, d += 4)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(d[c], float(s[(c + 1) % 4]) / 255.0f) << "x " << x << " y " << y;
    }
    FxxPlug4::writeTile(*widened, *back.image, box, false, true);
    EXPECT_EQ(back.bytes(), from.bytes());
}

}  // namespace fxx::TileImage_test

namespace fxx::TileImage_test {

// Float tiles multiplied by alpha on their way out: each colour times its alpha, 0 where the alpha
// is 0 (either zero, whatever the colour: an infinite or NaN colour too), NaN alphas kept.
TEST(TileImage, FloatTilesPremultiplyByTheRule) {
    fxx::CpuEngine engine(nullptr);
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> const values{0.0f, -0.0f, 1.0f, 0.5f, 0.3f, -0.7f, 1.7f, 1e30f, inf, -inf, nan, 1e-40f};
    int const width = 37, height = 3;
    fxx::Size const frame{width, height};
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT,
                        fxx::Box(0, 0, width, height)};
    ImagePtr const result = engine.create(d, Image::kType_Host);
    ASSERT_TRUE(result && result->data);
    for (int y = 0; y < height; ++y) {
        float* row = result->row<float>(y);
        for (int i = 0; i < width * 4; ++i) row[i] = values[(std::size_t(i) * 7 + std::size_t(y) * 3) % values.size()];
    }
    fxx::Box const box(0, 0, width, height);
    Tile tile(kCVPixelFormatType_128RGBAFloat, box, frame, 4);
    FxxPlug4::writeTile(*result, *tile.image, box, true, false);
    for (int y = 0; y < height; ++y) {
        float const* s = result->row<float>(y);
        auto const* t = reinterpret_cast<float const*>(tile.image->pixel(0, y));
        for (int x = 0; x < width; ++x, s += 4, t += 4) {
            float const a = s[3];
            for (int c = 0; c < 3; ++c) {
                float const want = a == 0.0f ? 0.0f : s[c] * a;
                std::uint32_t wb, tb;
                std::memcpy(&wb, &want, 4);
                std::memcpy(&tb, &t[c], 4);
                if (std::isnan(want)) EXPECT_TRUE(std::isnan(t[c])) << "x " << x << " y " << y << " channel " << c;
                else EXPECT_EQ(tb, wb) << "x " << x << " y " << y << " channel " << c << ": " << s[c] << " x " << a;
            }
            if (std::isnan(a)) EXPECT_TRUE(std::isnan(t[3]));
            else EXPECT_EQ(t[3], a);
        }
    }
}

}  // namespace fxx::TileImage_test
