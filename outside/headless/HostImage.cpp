/*
 * Converts between the host's float images and tile surfaces, and moves tiles in and out of frames
 * kept as surfaces. packPixel and unpackPixel convert single pixels, so the copy loops deal only
 * with geometry: clipping a tile rectangle to the image or frame and finding the matching row.
 * Rows are flipped only between a HostImage and a surface; surface to surface copies keep their
 * order. Surface memory is touched only between a lock and its unlock, done by hand in the first
 * two functions and by Locked in the later ones, which spread their rows over parallel workers.
 */
#include "outside/headless/HostImage.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Parallel.h"

namespace fxx::headless {

namespace {

std::uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    // The earlier tests leave only values between 0 and 1, so the cast cannot overflow. Halves
    // round up: 0.5 gives 127.5 and is stored as 128.
    return std::uint8_t(std::lround(v * 255.0f));
}

// Byte index of R, G, B, A within a pixel.
void byteSlots(EightBitOrder order, int slot[4]) {
    // Slots are listed by channel, not by position. Opaque red in ARGB order is stored as 255,
    // 255, 0, 0: alpha in byte 0, red in byte 1.
    switch (order) {
    case EightBitOrder::ARGB: slot[0] = 1, slot[1] = 2, slot[2] = 3, slot[3] = 0; break;
    case EightBitOrder::BGRA: slot[0] = 2, slot[1] = 1, slot[2] = 0, slot[3] = 3; break;
    case EightBitOrder::RGBA: slot[0] = 0, slot[1] = 1, slot[2] = 2, slot[3] = 3; break;
    }
}

int rectWidth(FxRect r) { return r.right - r.left; }
// Pixel space grows upwards, so top is the larger edge. An inverted rectangle gives a negative
// size.
int rectHeight(FxRect r) { return r.top - r.bottom; }

}  // namespace

// The order matters only for the 8-bit format. Values are copied with memcpy, so out needs no
// particular alignment. An unknown format leaves out untouched, while unpackPixel answers one with
// transparent black.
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
            h.setBits(bits);
            rgba[c] = float(h);
        }
        break;
    case kCVPixelFormatType_32BGRA: {
        int slot[4];
        byteSlots(order, slot);
        // Inverse of toByte: 128 reads as about 0.502, which packs to 128 again, so 8-bit pixels
        // survive a round trip unchanged.
        for (int c = 0; c < 4; ++c) rgba[c] = float(in[slot[c]]) / 255.0f;
        break;
    }
    default: std::fill(rgba, rgba + 4, 0.0f); break;
    }
}

IOSurfaceRef makeTileSurface(HostImage const& image, FxRect tile, OSType format, EightBitOrder order) {
    int w = rectWidth(tile), h = rectHeight(tile);
    if (w <= 0 || h <= 0) return nullptr;
    IOSurfaceRef surface = IOSurfaceCreate({std::size_t(w), std::size_t(h), format});
    if (!surface) return nullptr;
    IOSurfaceLock(surface, 0, nullptr);
    auto* base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface));
    std::size_t rowBytes = IOSurfaceGetBytesPerRow(surface), element = IOSurfaceGetBytesPerElement(surface);
    float const transparent[4] = {0, 0, 0, 0};
    for (int row = 0; row < h; ++row) {
        int py = tile.bottom + row;          // pixel-space row
        // With an image height of 10 and a tile bottom of 4, surface row 0 is pixel row 4 and
        // image row 5.
        int iy = image.height - 1 - py;      // image row
        // Rows are stepped by the surface's own row size, which can be larger than width times
        // element size.
        std::uint8_t* out = base + std::size_t(row) * rowBytes;
        for (int col = 0; col < w; ++col) {
            int px = tile.left + col;
            // The test must precede image.at, which does no bounds check of its own.
            bool inside = px >= 0 && px < image.width && iy >= 0 && iy < image.height;
            packPixel(inside ? image.at(px, iy) : transparent, format, order, out + std::size_t(col) * element);
        }
    }
    IOSurfaceUnlock(surface, 0, nullptr);
    return surface;
}

void readTileSurface(IOSurfaceRef const& surface, FxRect tile, HostImage& image, EightBitOrder order) {
    if (!surface) return;
    // Limited by the surface as well as the rectangle, so a tile smaller than its rectangle is not
    // read past its end.
    int w = std::min<int>(rectWidth(tile), int(IOSurfaceGetWidth(surface)));
    int h = std::min<int>(rectHeight(tile), int(IOSurfaceGetHeight(surface)));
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
            // Pixels outside the image are skipped one by one, so the rest of the tile still lands
            // in its right place.
            if (px < 0 || px >= image.width) continue;
            unpackPixel(in + std::size_t(col) * element, format, order, image.at(px, iy));
        }
    }
    IOSurfaceUnlock(surface, kIOSurfaceLockReadOnly, nullptr);
}

}  // namespace fxx::headless

namespace fxx::headless {

namespace {

// A surface locked for the life of the object.
class Locked {
public:
    Locked(IOSurfaceRef surface, bool readOnly)
        : surface_(std::move(surface)), options_(readOnly ? std::uint32_t(kIOSurfaceLockReadOnly) : 0u) {
        if (surface_) IOSurfaceLock(surface_, options_, nullptr);
    }
    ~Locked() {
        // Unlocks with the same options as the lock, which IOSurface expects. Copying is disabled
        // because a copy would unlock a second time.
        if (surface_) IOSurfaceUnlock(surface_, options_, nullptr);
    }
    Locked(Locked const&) = delete;
    Locked& operator=(Locked const&) = delete;
    // Needs a non-null surface and a row within its height; neither is checked. The pointer is
    // writable even under a read-only lock, so callers must then only read.
    std::uint8_t* row(std::size_t y) const {
        return static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface_)) + y * IOSurfaceGetBytesPerRow(surface_);
    }

private:
    IOSurfaceRef surface_;
    std::uint32_t options_;
};

}  // namespace

IOSurfaceRef tileOfSurface(IOSurfaceRef const& frame, FxRect tile, OSType format, EightBitOrder order) {
    if (!frame) return nullptr;
    int const fw = int(IOSurfaceGetWidth(frame)), fh = int(IOSurfaceGetHeight(frame));
    OSType const from = IOSurfaceGetPixelFormat(frame);
    // The result shares the frame's memory here, so writing to it would change the frame.
    if (from == format && tile.left == 0 && tile.bottom == 0 && tile.right == fw && tile.top == fh) return frame;
    int const w = rectWidth(tile), h = rectHeight(tile);
    if (w <= 0 || h <= 0) return nullptr;
    IOSurfaceRef out = IOSurfaceCreate({std::size_t(w), std::size_t(h), format});
    if (!out) return nullptr;
    std::size_t const inElement = IOSurfaceGetBytesPerElement(frame), outElement = IOSurfaceGetBytesPerElement(out);
    // The columns of the tile that lie in the frame; the rest stays transparent (zeroed).
    int const x0 = std::max(tile.left, 0), x1 = std::min(tile.right, fw);
    Locked const in(frame, true);
    Locked const target(out, false);
    fxx::Parallel::forEachRow(0, h, [&](int row) {
        int const y = tile.bottom + row;
        // An empty column span must stop here, since x1 - x0 would turn into a huge unsigned size
        // below.
        if (y < 0 || y >= fh || x0 >= x1) return;
        std::uint8_t const* src = in.row(std::size_t(y)) + std::size_t(x0) * inElement;
        // A tile from -10 to 40 copies frame columns 0 to 39 and starts at its own column 10. Each
        // row writes only its own target row, so workers do not collide.
        std::uint8_t* dst = target.row(std::size_t(row)) + std::size_t(x0 - tile.left) * outElement;
        if (from == format) {
            std::memcpy(dst, src, std::size_t(x1 - x0) * inElement);
            return;
        }
        for (int x = x0; x < x1; ++x, src += inElement, dst += outElement) {
            float rgba[4];
            unpackPixel(src, from, order, rgba);
            packPixel(rgba, format, order, dst);
        }
    });
    return out;
}

void placeTileSurface(IOSurfaceRef const& tile, FxRect rect, IOSurfaceRef const& frame) {
    // Differing formats are not converted; the frame is simply left unchanged.
    if (!tile || !frame || IOSurfaceGetPixelFormat(tile) != IOSurfaceGetPixelFormat(frame)) return;
    int const fw = int(IOSurfaceGetWidth(frame)), fh = int(IOSurfaceGetHeight(frame));
    int const w = std::min(rectWidth(rect), int(IOSurfaceGetWidth(tile)));
    int const h = std::min(rectHeight(rect), int(IOSurfaceGetHeight(tile)));
    // A 64-wide tile at left 80 in a 100-wide frame copies columns 80 to 99.
    int const x0 = std::max(rect.left, 0), x1 = std::min(rect.left + w, fw);
    if (x0 >= x1) return;
    std::size_t const element = IOSurfaceGetBytesPerElement(frame);
    Locked const in(tile, true);
    Locked const out(frame, false);
    fxx::Parallel::forEachRow(0, h, [&](int row) {
        int const y = rect.bottom + row;
        if (y < 0 || y >= fh) return;
        // Replaces the frame's pixels without blending. With left at -8, reading starts at the
        // tile's column 8.
        std::memcpy(out.row(std::size_t(y)) + std::size_t(x0) * element,
                    in.row(std::size_t(row)) + std::size_t(x0 - rect.left) * element, std::size_t(x1 - x0) * element);
    });
}

void clearSurface(IOSurfaceRef const& surface) {
    if (!surface) return;
    Locked const out(surface, false);
    // In bands on the service's workers: one thread clearing a 4K float frame takes about half
    // the time of a frame copy.
    std::size_t const rowBytes = IOSurfaceGetBytesPerRow(surface);
    fxx::Parallel::forEachBand(0, int(IOSurfaceGetHeight(surface)), [&](int begin, int end) {
        // One memset covers the whole band, row padding included, because rows lie one after
        // another in memory.
        std::memset(out.row(std::size_t(begin)), 0, std::size_t(end - begin) * rowBytes);
    });
}

HostImage imageOfSurface(IOSurfaceRef const& frame, EightBitOrder order) {
    if (!frame) return {};
    int const w = int(IOSurfaceGetWidth(frame)), h = int(IOSurfaceGetHeight(frame));
    HostImage image(w, h);
    // The whole-frame rectangle makes readTileSurface do the flip: in a frame of height 4, surface
    // row 0 becomes image row 3.
    readTileSurface(frame, FxRect{0, 0, w, h}, image, order);
    return image;
}

}  // namespace fxx::headless
