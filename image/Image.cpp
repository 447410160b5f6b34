/*
 * Sets up images over borrowed, own or device pixels, routes their last release, and clears, fills
 * and copies boxes of host pixels. The pixel functions clip the box to the data boxes, return
 * silently when nothing is left, and then move whole rows, in parallel bands once the work is
 * large. A channel mask that selects part of a pixel leads to a component loop on the calling
 * thread instead. Device images carry no data pointer, so these functions never write to them.
 */
#include "image/Image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/Parallel.h"
#include "image/ImageAllocator.h"
#include "image/ImageCache.h"
#include "image/PixelMath.h"

namespace fxx {

namespace {

// One function for the whole process, null until installed; atomic because installing and
// releasing can happen on different threads.
std::atomic<Image::DeviceRelease> deviceRelease{nullptr};

// Row length in bytes of a data box of own pixels; rows must be addressable with 32 bits.
std::int32_t ownRowBytes(Image::Descriptor const& d) {
    // Multiplying in 64 bits lets the limit be tested before narrowing: at 16 bytes a pixel, a
    // width of 134217727 gives 2147483632 and passes, one more pixel gives 2147483648 and throws.
    std::int64_t bytes = std::int64_t(d.pixelBytes()) * Image::boxWidth(d.dod);
    if (bytes > 0x7fffffff) throw std::bad_alloc();
    return std::int32_t(bytes);
}

// Boxes that don't meet come out inverted, not empty at zero: x 0..10 against 20..30 gives x0 =
// 20, x1 = 10. Callers therefore test hasArea before using the result.
Box clipped(Box const& box, Box const& dod) {
    return Box(std::max(box.x0, dod.x0), std::max(box.y0, dod.y0), std::min(box.x1, dod.x1), std::min(box.y1, dod.y1));
}

bool hasArea(Box const& box) { return box.x0 < box.x1 && box.y0 < box.y1; }

// Whether the box is the whole data box and its rows follow one another without gaps.
bool isWholeBlock(Image const& image, Box const& box) {
    // A negative rowBytes fails this test too, as it must: one block operation from the first row
    // would run towards higher addresses while the rows go down.
    return box == image.dod && std::int64_t(image.rowBytes) == std::int64_t(image.pixelBytes) * image.dodWidth();
}

// Memory positions of the components a mask names in a four-component pixel: 8-bit pixels are
// stored B, G, R, A, the other formats R, G, B, A.
unsigned componentBits(Image::Format format, unsigned mask) {
    // Bit c of the result stands for the c-th component in memory. R with A gives bits 2 and 3 for
    // 8-bit pixels, bits 0 and 3 otherwise; a mask naming none of the four gives 0.
    unsigned bits = 0;
    bool bgra = format == Image::kFormat_UInt8;
    if (mask & Image::kChannelMask_R) bits |= 1u << (bgra ? 2 : 0);
    if (mask & Image::kChannelMask_G) bits |= 1u << 1;
    if (mask & Image::kChannelMask_B) bits |= 1u << (bgra ? 0 : 2);
    if (mask & Image::kChannelMask_A) bits |= 1u << 3;
    return bits;
}

// Runs body(offset, bytes) for every run of consecutive selected components of a pixel.
template <class Body>
void forEachRun(unsigned bits, int componentBytes, Body&& body) {
    // With bits 0, 2 and 3 set and 2-byte components, body gets (0, 2) and then (4, 4), so
    // neighbours share one call.
    int c = 0;
    while (c < 4) {
        if (!(bits & (1u << c))) {
            ++c;
            continue;
        }
        int start = c;
        while (c < 4 && (bits & (1u << c))) ++c;
        body(start * componentBytes, (c - start) * componentBytes);
    }
}

}  // namespace

std::uint64_t Image::Descriptor::byteSize() const noexcept {
    return std::uint64_t(pixelBytes()) * std::uint64_t(boxWidth(dod)) * std::uint64_t(boxHeight(dod));
}

Image::Image() = default;

Image::Image(int width, int height, Format format, ChannelMask mask, std::uint8_t* data, int rowBytes)
    : data(data),
      rowBytes(rowBytes),
      pixelBytes(pixelSize(format, mask)),
      size{width, height},
      format(format),
      channelMask(mask),
      alphaType(mask == kChannelMask_RGBA ? ALPHA_UNKNOWN : ALPHA_OPAQUE),
      dod(0, 0, width, height) {}

Image::Image(Descriptor const& d, std::uint8_t* data, int rowBytes)
    : data(data),
      rowBytes(rowBytes),
      pixelBytes(d.pixelBytes()),
      size(d.size),
      format(d.format),
      channelMask(d.channelMask),
      alphaType(alphaFor(d.channelMask, d.alphaType)),
      dod(d.dod) {}

// Leaves data null and pixelBytes 0; the reference in clMem is given back by the destructor.
Image::Image(Descriptor const& d, _cl_mem* memory)
    : size(d.size),
      format(d.format),
      channelMask(d.channelMask),
      alphaType(alphaFor(d.channelMask, d.alphaType)),
      dod(d.dod),
      type(kType_Device),
      clMem(memory) {}

// Members are initialised in the order the class declares them, so rowBytes must stay declared
// before memory, whose size is computed from it. A row that is too long throws before anything is
// allocated.
Image::Image(Descriptor const& d)
    : rowBytes(ownRowBytes(d)),
      pixelBytes(d.pixelBytes()),
      size(d.size),
      format(d.format),
      channelMask(d.channelMask),
      alphaType(alphaFor(d.channelMask, d.alphaType)),
      dod(d.dod),
      memory(std::size_t(rowBytes) * std::size_t(boxHeight(d.dod))) {
    data = static_cast<std::uint8_t*>(memory.data());
}

Image::Image(int width, int height, Format format, ChannelMask mask)
    : Image(Descriptor{Size{width, height}, format, mask, mask == kChannelMask_RGBA ? ALPHA_UNKNOWN : ALPHA_OPAQUE,
                       Box(0, 0, width, height)}) {}

Image::Image(Size const& size, Format format, ChannelMask mask) : Image(size.width, size.height, format, mask) {}

Image::~Image() {
    if (clMem) releaseDeviceMemory(clMem);
}

void Image::destroy() {
    // Once release returns true the cache has the image, so nothing here may touch it afterwards.
    // A detached image skips the cache and goes on to its allocator or to delete.
    if (cache && !detached.load() && cache->release(this)) return;  // kept for reuse
    if (allocator) {
        allocator->destroy(this);
        return;
    }
    delete this;
}

void Image::setDeviceRelease(DeviceRelease release) noexcept { deviceRelease.store(release); }

void Image::releaseDeviceMemory(_cl_mem* memory) noexcept {
    // Loading once makes the pointer tested and the pointer called the same, even if another is
    // installed meanwhile.
    if (DeviceRelease release = deviceRelease.load(); release && memory) release(memory);
}

// ---------------------------------------------------------------------------------------------
// Free functions

namespace {

// Rows y0..y1 of `rowBytes` bytes each, in parallel bands when there are enough of them to pay for
// the workers (a frame-sized clear or copy on one thread takes about as long as a frame copy; the
// workers, a fraction of it), else in turn on the calling thread.
template <class Body>
void rowsOf(Box const& b, std::size_t rowBytes, Body&& body) {
    constexpr std::size_t kParallelBytes = std::size_t(1) << 20;
    // A 512 x 256 box of 4-byte pixels is 524288 bytes and stays on this thread; 512 x 512 reaches
    // 1048576 and is split. Since bands may run at once, body must write only to its own rows.
    if (rowBytes * std::size_t(Image::boxHeight(b)) < kParallelBytes) {
        body(b.y0, b.y1);
        return;
    }
    Parallel::forEachBand(b.y0, b.y1, body);
}

}  // namespace

void clear(Image& image, Box const& box, Image::ChannelMask mask) {
    if (!image.data) return;
    Box b = clipped(box, image.dod);
    if (!hasArea(b)) return;
    int channels = Image::channelCount(image.channelMask);
    bool whole = mask == image.channelMask || (channels == 1 && image.channelMask == Image::kChannelMask_A);
    // A one-channel image is cleared if the mask shares a bit with its own: RGB clears an R image,
    // A alone leaves it as it is.
    if (!whole && channels == 1) whole = (unsigned(mask) & unsigned(image.channelMask)) != 0;
    unsigned bits = 0;
    if (!whole && channels == 4) {
        bits = componentBits(image.format, mask);
        if (bits == 0xf) whole = true;
    }
    if (whole) {
        if (isWholeBlock(image, b)) {
            std::size_t const rowBytes = std::size_t(image.rowBytes);
            rowsOf(b, rowBytes, [&](int y0, int y1) {
                std::memset(image.pixel(b.x0, y0), 0, rowBytes * std::size_t(y1 - y0));
            });
            return;
        }
        std::size_t bytes = std::size_t(Image::boxWidth(b)) * std::size_t(image.pixelBytes);
        rowsOf(b, bytes, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) std::memset(image.pixel(b.x0, y), 0, bytes);
        });
        return;
    }
    // Reached with no bits when the mask names nothing stored here, and for dual images under any
    // mask but their own.
    if (bits == 0) return;
    int cs = Image::componentSize(image.format);
    for (int y = b.y0; y < b.y1; ++y) {
        std::uint8_t* p = image.pixel(b.x0, y);
        for (int x = b.x0; x < b.x1; ++x, p += image.pixelBytes)
            forEachRun(bits, cs, [p](int offset, int bytes) { std::memset(p + offset, 0, std::size_t(bytes)); });
    }
}

void fill(Image& image, Box const& box, Pixel const& px) {
    if (!image.data) return;
    Box b = clipped(box, image.dod);
    if (!hasArea(b)) return;
    int channels = Image::channelCount(image.channelMask);
    if (channels != 1 && channels != 4) return;
    if (image.format != Image::kFormat_UInt8 && image.format != Image::kFormat_Float) return;

    int width = Image::boxWidth(b);
    std::uint8_t* first = image.pixel(b.x0, b.y0);
    if (image.format == Image::kFormat_UInt8) {
        if (channels == 4) {
            // Building the word from bytes in memory order keeps the result independent of the
            // machine's byte order.
            std::uint8_t const bgra[4] = {pixel::q8(px.b), pixel::q8(px.g), pixel::q8(px.r), pixel::q8(px.a)};
            std::uint32_t word;
            std::memcpy(&word, bgra, 4);
            std::uint32_t* row = reinterpret_cast<std::uint32_t*>(first);
            std::fill(row, row + width, word);
        } else {
            // One-channel images take the red value whichever channel they hold, alpha included.
            std::memset(first, pixel::q8(px.r), std::size_t(width));
        }
    } else if (channels == 4) {
        Pixel* row = reinterpret_cast<Pixel*>(first);
        std::fill(row, row + width, px);
    } else {
        float* row = reinterpret_cast<float*>(first);
        std::fill(row, row + width, px.r);
    }
    std::size_t bytes = std::size_t(width) * std::size_t(image.pixelBytes);
    // The first row is finished before the bands start and is only read from then on. Starting at
    // y0 + 1 keeps it from being copied onto itself; a one-row box leaves an empty range.
    rowsOf(Box(b.x0, b.y0 + 1, b.x1, b.y1), bytes, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(image.pixel(b.x0, y), first, bytes);
    });
}

void copy(Image const& source, Image& destination, Box const& box, Image::ChannelMask mask) {
    // Only pixel sizes are compared, and bytes are never converted. The two images must not
    // overlap in memory, because rows go through memcpy.
    if (!source.data || !destination.data || source.pixelBytes != destination.pixelBytes) return;
    Box b = clipped(clipped(box, source.dod), destination.dod);
    if (!hasArea(b)) return;
    int srcChannels = Image::channelCount(source.channelMask);
    int dstChannels = Image::channelCount(destination.channelMask);
    bool whole = mask == 0 || mask == source.channelMask;
    unsigned bits = 0;
    if (!whole) {
        if (srcChannels == 4 && dstChannels == 4 && source.format == destination.format) {
            bits = componentBits(source.format, mask);
            if (bits == 0xf) whole = true;
        } else if (srcChannels == 1 && dstChannels == 1) {
            // Only the source's channel is tested, so mask R copies an R image into a one-channel
            // alpha image.
            whole = (unsigned(mask) & unsigned(source.channelMask)) != 0;
        }
    }
    if (whole) {
        if (isWholeBlock(source, b) && isWholeBlock(destination, b) && source.rowBytes == destination.rowBytes) {
            std::size_t const rowBytes = std::size_t(source.rowBytes);
            rowsOf(b, rowBytes, [&](int y0, int y1) {
                std::memcpy(destination.pixel(b.x0, y0), source.pixel(b.x0, y0), rowBytes * std::size_t(y1 - y0));
            });
            return;
        }
        std::size_t bytes = std::size_t(Image::boxWidth(b)) * std::size_t(source.pixelBytes);
        rowsOf(b, bytes, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) std::memcpy(destination.pixel(b.x0, y), source.pixel(b.x0, y), bytes);
        });
        return;
    }
    if (bits == 0) return;
    int cs = Image::componentSize(source.format);
    int step = source.pixelBytes;
    for (int y = b.y0; y < b.y1; ++y) {
        std::uint8_t const* s = source.pixel(b.x0, y);
        std::uint8_t* d = destination.pixel(b.x0, y);
        for (int x = b.x0; x < b.x1; ++x, s += step, d += step)
            forEachRun(bits, cs, [s, d](int offset, int bytes) { std::memcpy(d + offset, s + offset, std::size_t(bytes)); });
    }
}

void copyPadded(Image const& source, Image& destination, Box const& box) {
    if (!destination.data) return;
    Box b = clipped(box, destination.dod);
    if (!hasArea(b)) return;
    std::size_t const pb = std::size_t(destination.pixelBytes);
    // Without usable source pixels, or with another pixel size, the destination box is zeroed
    // throughout.
    bool sourceRows = source.data && source.pixelBytes == destination.pixelBytes;
    if (sourceRows && isWholeBlock(source, b) && isWholeBlock(destination, b) && source.rowBytes == destination.rowBytes) {
        std::size_t const rowBytes = std::size_t(source.rowBytes);
        rowsOf(b, rowBytes, [&](int y0, int y1) {
            std::memcpy(destination.pixel(b.x0, y0), source.pixel(b.x0, y0), rowBytes * std::size_t(y1 - y0));
        });
        return;
    }
    // For a box of x 0..10 and source columns 2..7, each shared row gets 2 zero pixels, 5 copied
    // ones and 3 zero ones.
    int left = std::max(source.dod.x0, b.x0);
    int right = std::min(source.dod.x1, b.x1);
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        std::uint8_t* d = destination.pixel(b.x0, y);
        // Ruling out left >= right here also keeps the three lengths below from going negative
        // before they become std::size_t.
        if (!sourceRows || y < source.dod.y0 || y >= source.dod.y1 || left >= right) {
            std::memset(d, 0, std::size_t(Image::boxWidth(b)) * pb);
            return;
        }
        std::memset(d, 0, std::size_t(left - b.x0) * pb);
        std::memcpy(destination.pixel(left, y), source.pixel(left, y), std::size_t(right - left) * pb);
        std::memset(destination.pixel(right, y), 0, std::size_t(b.x1 - right) * pb);
    });
}

}  // namespace fxx
