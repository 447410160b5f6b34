#pragma once
// A reference-counted image: pixels in host memory (owned or borrowed) or in a device memory
// object, described by size, format, channel mask, alpha type and data box. See image/README.md
// for the rules every image operation shares (regions, ownership, premultiplication, threading).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "core/Memory.h"

// The OpenCL memory object type (cl_mem is a pointer to it); images only hold it.
struct _cl_mem;

namespace fxx {

class ImageAllocator;
class ImageCache;

class Image : public intrusive_base {
public:
    // Component type: 1, 2, 4 and 2 bytes per component.
    enum Format : int {
        kFormat_UInt8 = 0,
        kFormat_UInt16 = 1,
        kFormat_Float = 2,
        kFormat_Half = 3,
    };

    // Channels held. RGB and RGBA images store four components per pixel, dual images two, every
    // other mask one (0: none).
    enum ChannelMask : unsigned {
        kChannelMask_A = 1,
        kChannelMask_R = 2,
        kChannelMask_G = 4,
        kChannelMask_B = 8,
        kChannelMask_RGB = 14,
        kChannelMask_RGBA = 15,
        kChannelMask_Dual = 768,
    };

    enum AlphaType : int {
        ALPHA_UNKNOWN = 0,
        ALPHA_OPAQUE = 1,
        ALPHA_STRAIGHT = 2,   // colour not multiplied by alpha
        ALPHA_PREMULT = 3,    // colour multiplied by alpha
    };

    // Where the pixels live. An image holds kType_Host or kType_Device; kType_Engine is a request
    // for whatever the creating engine uses natively.
    enum Type : int {
        kType_Host = 0,
        kType_Device = 1,
        kType_Engine = 100,
    };

    // The row origin of a picture; images do not store it, the code that takes it gives it meaning.
    enum Origin : int {
        kOrigin_Top = 0,     // rows count from the top of the frame
        kOrigin_Bottom = 1,  // rows count from the bottom of the frame
    };

    // What an image is, and how callers ask engines and allocators for one.
    struct Descriptor {
        Size size;                                    // nominal frame size
        Format format = kFormat_UInt8;
        ChannelMask channelMask = kChannelMask_RGBA;
        AlphaType alphaType = ALPHA_UNKNOWN;
        Box dod;                                      // data box: the only region with pixels

        int pixelBytes() const noexcept { return pixelSize(format, channelMask); }
        // pixelBytes x data-box width x height, in 64 bits.
        std::uint64_t byteSize() const noexcept;
        bool operator==(Descriptor const&) const noexcept = default;
    };

    // 4 for RGB and RGBA, 2 for dual, 0 for no channels, 1 for every other mask.
    static int channelCount(ChannelMask mask) noexcept {
        switch (unsigned(mask)) {
        case 0: return 0;
        case kChannelMask_RGB:
        case kChannelMask_RGBA: return 4;
        case kChannelMask_Dual: return 2;
        default: return 1;
        }
    }
    // 1, 2, 4, 2 bytes for the four formats, 4 for any other value.
    static int componentSize(Format format) noexcept {
        switch (format) {
        case kFormat_UInt8: return 1;
        case kFormat_UInt16:
        case kFormat_Half: return 2;
        default: return 4;
        }
    }
    static int pixelSize(Format format, ChannelMask mask) noexcept { return channelCount(mask) * componentSize(format); }
    // Width and height of a box, each 0 when not positive (no overflow for the empty box).
    static std::int32_t boxWidth(Box const& box) noexcept {
        std::int64_t w = std::int64_t(box.x1) - box.x0;
        return w > 0 ? std::int32_t(w) : 0;
    }
    static std::int32_t boxHeight(Box const& box) noexcept {
        std::int64_t h = std::int64_t(box.y1) - box.y0;
        return h > 0 ? std::int32_t(h) : 0;
    }
    // The image's alpha type by the alpha rule: only RGBA images carry one other than opaque.
    static AlphaType alphaFor(ChannelMask mask, AlphaType alpha) noexcept {
        return mask == kChannelMask_RGBA ? alpha : ALPHA_OPAQUE;
    }

    // An image without pixels (no channels, empty data box).
    Image();
    // Borrowed host pixels: data box (0, 0, width, height); ALPHA_UNKNOWN when RGBA, else opaque.
    Image(int width, int height, Format format, ChannelMask mask, std::uint8_t* data, int rowBytes);
    // Borrowed host pixels; `data` is the data box's first pixel. Alpha by the alpha rule.
    Image(Descriptor const& descriptor, std::uint8_t* data, int rowBytes);
    // A device image taking over one reference to the memory object.
    Image(Descriptor const& descriptor, _cl_mem* memory);
    // Host pixels of its own for the descriptor's data box, rows without gaps, not initialised.
    // Allocation failure (or a row too long to address) throws std::bad_alloc.
    explicit Image(Descriptor const& descriptor);
    // Own pixels with data box (0, 0, width, height); alpha as for borrowed pixels.
    Image(int width, int height, Format format, ChannelMask mask);
    Image(Size const& size, Format format, ChannelMask mask);
    Image(Image const&) = delete;
    Image& operator=(Image const&) = delete;
    ~Image() override;

    // The last release: back to the cache that recycles the image, else to the allocator that
    // made it, else deleted.
    void destroy() override;

    // Pixels that belong to someone else, who keeps them alive.
    bool isShared() const noexcept { return data != nullptr && memory.data() == nullptr; }

    Descriptor descriptor() const noexcept { return Descriptor{size, format, channelMask, alphaType, dod}; }
    // Overwrites the five descriptor fields (the pixels stay where they are).
    void setDescriptor(Descriptor const& d) noexcept {
        size = d.size;
        format = d.format;
        channelMask = d.channelMask;
        alphaType = d.alphaType;
        dod = d.dod;
    }
    std::int32_t dodWidth() const noexcept { return boxWidth(dod); }
    std::int32_t dodHeight() const noexcept { return boxHeight(dod); }
    // Pixel size x data-box width x height, in 64 bits.
    std::uint64_t byteSize() const noexcept { return descriptor().byteSize(); }

    // Address of pixel (x, y) of a host image; (x, y) must lie inside the data box.
    std::uint8_t* pixel(int x, int y) const noexcept {
        return data + std::ptrdiff_t(y - dod.y0) * rowBytes + std::ptrdiff_t(x - dod.x0) * pixelBytes;
    }
    template <class T>
    T* row(int y) const noexcept {
        return reinterpret_cast<T*>(data + std::ptrdiff_t(y - dod.y0) * rowBytes);
    }

    // Device memory objects are released through this function, which the OpenCL engine installs
    // (clReleaseMemObject); until then they are left alone.
    using DeviceRelease = void (*)(_cl_mem*);
    static void setDeviceRelease(DeviceRelease release) noexcept;
    static void releaseDeviceMemory(_cl_mem* memory) noexcept;

    std::uint8_t* data = nullptr;  // pixel (dod.x0, dod.y0); null for device images
    std::int32_t rowBytes = 0;     // may be negative: rows at decreasing addresses
    std::int32_t pixelBytes = 0;   // 0 for device images
    Size size;
    Format format = kFormat_UInt8;
    ChannelMask channelMask = ChannelMask(0);
    AlphaType alphaType = ALPHA_UNKNOWN;
    Box dod;
    Type type = kType_Host;
    _cl_mem* clMem = nullptr;      // owned reference of a device image
    Memory memory;                 // own pixels; empty for borrowed and device pixels
    ImageCache* cache = nullptr;   // the cache that recycles the image, if registered
    ImageAllocator* allocator = nullptr;  // the allocator that made it
    std::atomic<bool> detached{false};    // set by ImageCache::clear: bypass the cache on release
};

// Free functions on boxes of host images. The box is clipped to the data box(es) involved, so
// nothing outside them is touched. See image/README.md for the channel-mask rules.

// Zeroes the channels of `mask` in the box: whole pixels when the mask is the image's own (or the
// image is a one-channel alpha image), otherwise only the components the mask names.
void clear(Image& image, Box const& box, Image::ChannelMask mask);
// Writes the pixel (converted to the image's format) into the box; 8-bit and float images with
// four or one channel only (others are left untouched).
void fill(Image& image, Box const& box, Pixel const& pixel);
// Copies the box at the same coordinates: whole pixels for mask 0 or the source's own mask,
// otherwise only the components the mask names, between images of the same pixel layout.
void copy(Image const& source, Image& destination, Box const& box, Image::ChannelMask mask);
// Fills the destination's box from the source, with zero bytes where the box lies outside the
// source's data box. Rows run in parallel bands.
void copyPadded(Image const& source, Image& destination, Box const& box);

}  // namespace fxx
