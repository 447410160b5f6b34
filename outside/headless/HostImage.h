#pragma once
// The headless host's own frames and their trip through tile surfaces.
//
// A HostImage is four-channel float pixels (premultiplied alpha), stored top row first. Tiles go
// the other way up: pixel space has y growing upwards, so the tile's bottom row is row 0 of its
// surface and image row h - 1 - y of a tile at bottom b is pixel-space row y.
//
// Tile memory by format:
//   'RGfA'  four 32-bit floats, R G B A;
//   'RGhA'  four 16-bit floats, R G B A;
//   'BGRA'  four bytes, by default A R G B (the order the effect's output stage writes 8-bit
//           destinations in); EightBitOrder selects another order. Bytes are value × 255 rounded
//           and clamped to 0..255.
// Pixels of a tile that lie outside the image are transparent black.
#include <cstdint>
#include <vector>

#include "platform/fxplug/FxTypes.h"
#include "platform/iosurface/IOSurface.h"

namespace fxx::headless {

struct HostImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // width × height × 4, top row first

    HostImage() = default;
    HostImage(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4, 0.0f) {}
    bool empty() const { return width <= 0 || height <= 0; }
    float* at(int x, int y) { return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    float const* at(int x, int y) const {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
    // The image's pixel bounds: (0, 0) to (width, height).
    FxRect bounds() const { return FxRect{0, 0, width, height}; }
    bool operator==(HostImage const&) const = default;
};

enum class EightBitOrder { ARGB, BGRA, RGBA };

// A surface for the tile rectangle (pixel space) of the image, in the given format.
IOSurfaceRef makeTileSurface(HostImage const& image, FxRect tile, OSType format,
                             EightBitOrder order = EightBitOrder::ARGB);

// Copies a tile surface into the image at the tile rectangle (parts outside the image dropped).
void readTileSurface(IOSurfaceRef const& surface, FxRect tile, HostImage& image,
                     EightBitOrder order = EightBitOrder::ARGB);

// A tile of a frame that the host holds as a surface (the frame's size, bottom row first, 8-bit
// pixels in `order`): the frame's own surface when the tile is the whole frame in the same format
// (no copy), else a new surface with the tile's rows, converted when the formats differ; parts of
// the tile outside the frame are transparent black.
IOSurfaceRef tileOfSurface(IOSurfaceRef const& frame, FxRect tile, OSType format,
                           EightBitOrder order = EightBitOrder::ARGB);

// Copies a tile surface into a frame surface of the same format at the tile rectangle (pixel
// space of the frame, origin at the frame's lower left; parts outside the frame dropped).
void placeTileSurface(IOSurfaceRef const& tile, FxRect rect, IOSurfaceRef const& frame);

// Sets every byte of a surface to zero (transparent black in every format).
void clearSurface(IOSurfaceRef const& surface);

// The surface of a frame as a float image (top row first).
HostImage imageOfSurface(IOSurfaceRef const& frame, EightBitOrder order = EightBitOrder::ARGB);

// One pixel of a surface row, as the format stores it.
void packPixel(float const rgba[4], OSType format, EightBitOrder order, std::uint8_t* out);
void unpackPixel(std::uint8_t const* in, OSType format, EightBitOrder order, float rgba[4]);

}  // namespace fxx::headless
