/*
 * Converts between a host image of float RGBA pixels and tile surfaces in three pixel formats.
 * makeTileSurface creates a surface and fills it through packPixel; readTileSurface goes the other
 * way through unpackPixel. Tile rows count up from the bottom while image rows run the opposite
 * way, so both flip the row. Surface memory is touched only between a lock and its matching
 * unlock.
 */
#include "platform/headless/HostImage.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fxx::headless {

namespace {

std::uint8_t toByte(float v) {
    // NaN fails every comparison, so the negated test catches it; v <= 0 would let it through to
    // lround.
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    // Rounds to nearest, halves away from zero: 0.5 gives 127.5, stored as 128.
    return std::uint8_t(std::lround(v * 255.0f));
}

// Byte index of R, G, B, A within a pixel.
void byteSlots(EightBitOrder order, int slot[4]) {
    switch (order) {
    case EightBitOrder::ARGB: slot[0] = 1, slot[1] = 2, slot[2] = 3, slot[3] = 0; break;
    case EightBitOrder::BGRA: slot[0] = 2, slot[1] = 1, slot[2] = 0, slot[3] = 3; break;
    case EightBitOrder::RGBA: slot[0] = 0, slot[1] = 1, slot[2] = 2, slot[3] = 3; break;
    }
}

int width(FxRect r) { return r.right - r.left; }
int height(FxRect r) { return r.top - r.bottom; }

}  // namespace

// Writes 16, 8 or 4 bytes to out, and nothing for an unknown format. Only the 8-bit format clamps
// to 0..1 and heeds the order, which must be the same when unpacking.
void packPixel(float const rgba[4], OSType format, EightBitOrder order, std::uint8_t* out) {
    switch (format) {
    case kCVPixelFormatType_128RGBAFloat: std::memcpy(out, rgba, 16); break;
    case kCVPixelFormatType_64RGBAHalf:
        for (int c = 0; c < 4; ++c) {
            Imath::half h(rgba[c]);
            std::uint16_t bits = h.bits();
            std::memcpy(out + 2 * c, &bits, 2);
        }
        break;
    case kCVPixelFormatType_32BGRA: {
        int slot[4];
        byteSlots(order, slot);
        for (int c = 0; c < 4; ++c) out[slot[c]] = toByte(rgba[c]);
        break;
    }
    default: break;
    }
}

void unpackPixel(std::uint8_t const* in, OSType format, EightBitOrder order, float rgba[4]) {
    switch (format) {
    case kCVPixelFormatType_128RGBAFloat: std::memcpy(rgba, in, 16); break;
    case kCVPixelFormatType_64RGBAHalf:
        for (int c = 0; c < 4; ++c) {
            std::uint16_t bits;
            std::memcpy(&bits, in + 2 * c, 2);
            Imath::half h;
            // The stored bits are taken as they are; building a half from the integer would
            // convert its numeric value instead.
            h.setBits(bits);
            rgba[c] = float(h);
        }
        break;
    case kCVPixelFormatType_32BGRA: {
        int slot[4];
        byteSlots(order, slot);
        for (int c = 0; c < 4; ++c) rgba[c] = float(in[slot[c]]) / 255.0f;
        break;
    }
    default: std::fill(rgba, rgba + 4, 0.0f); break;
    }
}

IOSurfaceRef makeTileSurface(HostImage const& image, FxRect tile, OSType format, EightBitOrder order) {
    int w = width(tile), h = height(tile);
    // Must precede the casts to size_t, which would turn a negative side into a huge one.
    if (w <= 0 || h <= 0) return nullptr;
    IOSurfaceRef surface = IOSurfaceCreate({std::size_t(w), std::size_t(h), format});
    if (!surface) return nullptr;
    IOSurfaceLock(surface, 0, nullptr);
    auto* base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface));
    std::size_t rowBytes = IOSurfaceGetBytesPerRow(surface), element = IOSurfaceGetBytesPerElement(surface);
    float const transparent[4] = {0, 0, 0, 0};
    for (int row = 0; row < h; ++row) {
        int py = tile.bottom + row;          // pixel-space row
        // With an image height of 10, pixel row 0 is image row 9.
        int iy = image.height - 1 - py;      // image row
        std::uint8_t* out = base + std::size_t(row) * rowBytes;
        for (int col = 0; col < w; ++col) {
            int px = tile.left + col;
            bool inside = px >= 0 && px < image.width && iy >= 0 && iy < image.height;
            // A tile may reach past the image; the pixels outside it become transparent black.
            packPixel(inside ? image.at(px, iy) : transparent, format, order, out + std::size_t(col) * element);
        }
    }
    IOSurfaceUnlock(surface, 0, nullptr);
    return surface;
}

void readTileSurface(IOSurfaceRef const& surface, FxRect tile, HostImage& image, EightBitOrder order) {
    if (!surface) return;
    // Taking the smaller extent keeps the reads inside the surface; an inverted tile gives a
    // negative count and the loops do nothing.
    int w = std::min<int>(width(tile), int(IOSurfaceGetWidth(surface)));
    int h = std::min<int>(height(tile), int(IOSurfaceGetHeight(surface)));
    OSType format = IOSurfaceGetPixelFormat(surface);
    IOSurfaceLock(surface, kIOSurfaceLockReadOnly, nullptr);
    auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(surface));
    std::size_t rowBytes = IOSurfaceGetBytesPerRow(surface), element = IOSurfaceGetBytesPerElement(surface);
    for (int row = 0; row < h; ++row) {
        int iy = image.height - 1 - (tile.bottom + row);
        if (iy < 0 || iy >= image.height) continue;
        std::uint8_t const* in = base + std::size_t(row) * rowBytes;
        for (int col = 0; col < w; ++col) {
            int px = tile.left + col;
            if (px < 0 || px >= image.width) continue;
            unpackPixel(in + std::size_t(col) * element, format, order, image.at(px, iy));
        }
    }
    // The option must match the lock's, or the unlock is refused and the lock stays counted.
    IOSurfaceUnlock(surface, kIOSurfaceLockReadOnly, nullptr);
}

}  // namespace fxx::headless
