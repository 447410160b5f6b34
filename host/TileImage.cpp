#include "host/TileImage.h"

#include <Imath/half.h>

#include <cstring>
#include <utility>

#include "core/Parallel.h"
#include "image/PixelMath.h"

namespace FxxPlug4 {

using fxx::Image;

TileLock::TileLock(IOSurfaceRef surface, bool readOnly) : surface_(std::move(surface)), readOnly_(readOnly) {
    if (surface_)
        locked_ = IOSurfaceLock(surface_, readOnly_ ? std::uint32_t(kIOSurfaceLockReadOnly) : 0u, nullptr) == kIOReturnSuccess;
}

TileLock::~TileLock() { unlock(); }

TileLock::TileLock(TileLock&& other) noexcept
    : surface_(std::move(other.surface_)), readOnly_(other.readOnly_), locked_(other.locked_) {
    other.locked_ = false;
}

TileLock& TileLock::operator=(TileLock&& other) noexcept {
    if (this != &other) {
        unlock();
        surface_ = std::move(other.surface_);
        readOnly_ = other.readOnly_;
        locked_ = other.locked_;
        other.locked_ = false;
    }
    return *this;
}

void TileLock::unlock() {
    if (locked_) IOSurfaceUnlock(surface_, readOnly_ ? std::uint32_t(kIOSurfaceLockReadOnly) : 0u, nullptr);
    locked_ = false;
}

std::uint8_t* TileLock::base() const {
    return locked_ ? static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface_)) : nullptr;
}

std::int32_t TileLock::rowBytes() const { return std::int32_t(IOSurfaceGetBytesPerRow(surface_)); }

OSType TileLock::pixelFormat() const { return surface_ ? IOSurfaceGetPixelFormat(surface_) : 0; }

Image::Format tileFormat(OSType pixelFormat, Image::Format otherwise) {
    switch (pixelFormat) {
    case kCVPixelFormatType_32BGRA: return Image::kFormat_UInt8;
    case kCVPixelFormatType_128RGBAFloat: return Image::kFormat_Float;
    case kCVPixelFormatType_64RGBAHalf: return Image::kFormat_Half;
    default: return otherwise;
    }
}

ImagePtr wrapTile(TileLock const& lock, fxx::Size size, Image::Format format) {
    if (!lock.locked() || size.width < 0 || size.height < 0) return nullptr;
    std::size_t const pixelBytes = std::size_t(Image::pixelSize(format, Image::kChannelMask_RGBA));
    if (std::size_t(size.width) > IOSurfaceGetWidth(lock.surface()) ||
        std::size_t(size.height) > IOSurfaceGetHeight(lock.surface()) ||
        std::size_t(size.width) * pixelBytes > std::size_t(lock.rowBytes()))
        return nullptr;
    Image::Descriptor d{size, format, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                        fxx::Box(0, 0, size.width, size.height)};
    return ImagePtr(new Image(d, lock.base(), lock.rowBytes()));
}

ImagePtr importTileFloat(fxx::Engine& engine, Image const& tile, bool flip) {
    Image::Descriptor d = tile.descriptor();
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    ImagePtr out = engine.create(d, Image::kType_Host);
    if (!out || !out->data) return out;
    fxx::Box const box = tile.dod;
    int const width = tile.dodWidth();
    fxx::Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        std::uint8_t const* src = tile.data + std::ptrdiff_t((flip ? box.y1 - 1 - y : y) - box.y0) * tile.rowBytes;
        float* dst = out->row<float>(y);
        switch (tile.format) {
        case Image::kFormat_UInt8:
            // Tile bytes A, R, G, B.
            for (int x = 0; x < width; ++x, src += 4, dst += 4) {
                dst[0] = float(src[1]) / 255.0f;
                dst[1] = float(src[2]) / 255.0f;
                dst[2] = float(src[3]) / 255.0f;
                dst[3] = float(src[0]) / 255.0f;
            }
            break;
        case Image::kFormat_Half: {
            auto const* h = reinterpret_cast<Imath::half const*>(src);
            for (int x = 0; x < width * 4; ++x) dst[x] = float(h[x]);
            break;
        }
        default: std::memcpy(dst, src, std::size_t(width) * 16); break;
        }
    });
    return out;
}

ImagePtr importTile(fxx::Engine& engine, ImagePtr const& tile, bool flip, int swizzleFlags) {
    if (!tile) return nullptr;
    ImagePtr source = engine.type() == fxx::Engine::kType_OpenCL ? engine.upload(tile) : tile;
    fxx::Engine::SwizzleMode const mode =
        tile->format == Image::kFormat_UInt8 ? fxx::Engine::SWIZZLE_ARGB_BGRA : fxx::Engine::SWIZZLE_NONE;
    int const flags = swizzleFlags | (flip ? fxx::Engine::SWIZZLE_FLAGS_FLIP : 0);
    return engine.swizzle(source, source->dod, mode, flags);
}

namespace {

// One row of float pixels into a tile row, colour multiplied by alpha when asked.
template <bool Premultiply, class Store>
void writeRow(float const* src, std::uint8_t* dst, int width, Store store) {
    for (int x = 0; x < width; ++x, src += 4) {
        float r = src[0], g = src[1], b = src[2];
        float const a = src[3];
        if constexpr (Premultiply) {
            if (a == 0.0f) r = g = b = 0.0f;
            else r *= a, g *= a, b *= a;
        }
        dst = store(dst, r, g, b, a);
    }
}

template <class Store>
void writeRow(float const* src, std::uint8_t* dst, int width, bool premultiply, Store store) {
    if (premultiply) writeRow<true>(src, dst, width, store);
    else writeRow<false>(src, dst, width, store);
}

constexpr auto storeBytes = [](std::uint8_t* d, float r, float g, float b, float a) {
    d[0] = fxx::pixel::q8(a);
    d[1] = fxx::pixel::q8(r);
    d[2] = fxx::pixel::q8(g);
    d[3] = fxx::pixel::q8(b);
    return d + 4;
};

constexpr auto storeHalf = [](std::uint8_t* d, float r, float g, float b, float a) {
    Imath::half const h[4] = {Imath::half(r), Imath::half(g), Imath::half(b), Imath::half(a)};
    std::memcpy(d, h, sizeof h);
    return d + sizeof h;
};

constexpr auto storeFloat = [](std::uint8_t* d, float r, float g, float b, float a) {
    float const f[4] = {r, g, b, a};
    std::memcpy(d, f, sizeof f);
    return d + sizeof f;
};

}  // namespace

void writeTile(Image const& result, Image& tile, fxx::Box const& box, bool premultiply, bool flip) {
    int const width = box.width();
    fxx::Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* src =
            result.row<float>(flip ? box.y0 + box.y1 - 1 - y : y) + std::ptrdiff_t(box.x0 - result.dod.x0) * 4;
        std::uint8_t* dst = tile.pixel(box.x0, y);
        switch (tile.format) {
        case Image::kFormat_UInt8: writeRow(src, dst, width, premultiply, storeBytes); break;
        case Image::kFormat_Half: writeRow(src, dst, width, premultiply, storeHalf); break;
        default: writeRow(src, dst, width, premultiply, storeFloat); break;
        }
    });
}

}  // namespace FxxPlug4
