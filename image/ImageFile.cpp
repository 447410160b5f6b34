#include "image/ImageFile.h"

#include <Imath/half.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/System.h"
#include "image/ImageAllocator.h"
#include "image/ImageFileCodecs.h"
#include "image/PixelMath.h"

namespace fxx::ImageFile {

using detail::ImagePtr;

namespace {
std::atomic<std::uint64_t> pixelLimit{std::uint64_t(1) << 26};
constexpr std::uint64_t kMaxSide = 65535;
}  // namespace

std::uint64_t maxPixels() noexcept { return pixelLimit.load(); }
void setMaxPixels(std::uint64_t pixels) noexcept { pixelLimit.store(pixels); }

namespace detail {

bool acceptableSize(std::uint64_t width, std::uint64_t height) noexcept {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= maxPixels();
}

ImagePtr createImage(int width, int height, Image::Format format, Image::ChannelMask mask, ImageAllocator* allocator) {
    if (width <= 0 || height <= 0 || !acceptableSize(std::uint64_t(width), std::uint64_t(height))) return nullptr;
    Image::Descriptor d;
    d.size = Size{width, height};
    d.format = format;
    d.channelMask = mask;
    d.alphaType = mask == Image::kChannelMask_RGBA ? Image::ALPHA_UNKNOWN : Image::ALPHA_OPAQUE;
    d.dod = Box(0, 0, width, height);
    ImagePtr image;
    try {
        image = allocator ? allocator->create(d, Image::kType_Engine) : ImagePtr(new Image(d));
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    // Decoders write host rows; anything else (a device image, a different box) cannot take them.
    if (!image || !image->data || image->format != format || image->channelMask != mask ||
        !(image->dod == d.dod))
        return nullptr;
    return image;
}

void rowToBytes(Image const& image, int y, int channels, std::uint8_t* out) noexcept {
    int const components = Image::channelCount(image.channelMask);
    int const width = image.dodWidth();
    std::uint8_t const* row = image.data + std::ptrdiff_t(y - image.dod.y0) * image.rowBytes;
    // 8-bit four-channel pixels sit in memory as B, G, R, A.
    bool const bgra = image.format == Image::kFormat_UInt8 && components == 4;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) {
            int const i = bgra && c < 3 ? 2 - c : c;
            std::uint8_t v = 0;
            switch (image.format) {
            case Image::kFormat_UInt8: v = row[x * components + i]; break;
            case Image::kFormat_UInt16: {
                std::uint16_t s;
                std::memcpy(&s, row + (x * components + i) * 2, 2);
                v = pixel::q8(float(s) / 65535.0f);
                break;
            }
            case Image::kFormat_Float: {
                float s;
                std::memcpy(&s, row + (x * components + i) * 4, 4);
                v = pixel::q8(s);
                break;
            }
            case Image::kFormat_Half: {
                Imath::half s;
                std::memcpy(&s, row + (x * components + i) * 2, 2);
                v = pixel::q8(float(s));
                break;
            }
            }
            out[x * channels + c] = v;
        }
    }
}

}  // namespace detail

ImagePtr decode(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask) {
    return decode(data, allocator, mask, DecodeOptions{});
}

ImagePtr decode(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask, DecodeOptions const& options) {
    using namespace detail;
    if (data.empty() || data.size() < 9) {
        if (options.failure) *options.failure = isPng(data) ? "truncated PNG file" : "not a PNG, JPEG or TIFF file";
        return nullptr;
    }
    ImagePtr image;
    unsigned char const* p = data.ptr();
    if (isPng(data)) {
        image = decodePng(data, allocator, mask, options);
    } else if ((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M')) {
        image = decodeTiff(data, allocator, mask, options);
    } else if (p[0] == 0xFF && p[1] == 0xD8) {
        image = decodeJpeg(data, allocator, mask, options);
    } else {
        if (options.failure) *options.failure = "not a PNG, JPEG or TIFF file";
        return nullptr;
    }
    if (image)
        image->alphaType = image->channelMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE;
    return image;
}

namespace {

// Whether the image's host pixels can be read as its descriptor says.
bool encodable(Image const& image) {
    return image.data && Image::channelCount(image.channelMask) > 0 && image.dodWidth() > 0 && image.dodHeight() > 0 &&
           image.format >= Image::kFormat_UInt8 && image.format <= Image::kFormat_Half;
}

}  // namespace

StringBuffer encode(ImagePtr const& image, char const* format, int quality) {
    if (!image || !encodable(*image)) return StringBuffer();
    quality = std::clamp(quality, 0, 100);
    if (!format || std::strcmp(format, "PNG") == 0) return detail::encodePng(*image, quality);
    if (std::strcmp(format, "JPEG") == 0) return detail::encodeJpeg(*image, quality);
    return StringBuffer();
}

bool save(ImagePtr const& image, String const& path, char const* format, int quality) {
    StringBuffer const bytes = encode(image, format, quality);
    if (bytes.empty() || path.empty()) return false;
    return System::writeFile(path, bytes);
}

}  // namespace fxx::ImageFile
