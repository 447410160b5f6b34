/*
 * Implements the byte block and the image view that the engine reads through counted interfaces.
 * The image view copies no pixels: it derives its answers from the fxx::Image it holds, and has
 * fixed ones for a null image.
 */
#include "tracking/KELObjects.h"

#include <cstdlib>
#include <new>

std::int32_t KELHandleImp::alloc(std::uint64_t n) {
    // Releasing first keeps the old and new blocks from being in memory together, and means a
    // failed alloc leaves the handle empty. The new bytes are zero.
    free();
    try {
        bytes_.resize(std::size_t(n));
    } catch (std::bad_alloc const&) {
        bytes_.clear();
        return KEL::kNoMemory;
    } catch (std::length_error const&) {
        bytes_.clear();
        return KEL::kNoMemory;
    }
    return KEL::kOK;
}

std::int32_t KELHandleImp::free() {
    // The swap gives the memory back; clear() would keep the capacity.
    std::vector<unsigned char>().swap(bytes_);
    return KEL::kOK;
}

void* KELHandleImp::lock() {
    ++depth_;
    return bytes_.data();
}

void KELHandleImp::unlock() {
    // An unlock without a lock is ignored, so the count never goes below zero.
    if (depth_ > 0) --depth_;
}

KELImageSLXSrc::KELImageSLXSrc(boost::intrusive_ptr<fxx::Image> image, bool readOnly, KEL::HostCallMode mode,
                               ByteOrder order)
    : image_(std::move(image)), readOnly_(readOnly), mode_(mode), order_(order) {}

std::int32_t KELImageSLXSrc::getWidth() const { return image_ ? image_->size.width : 0; }

std::int32_t KELImageSLXSrc::getHeight() const { return image_ ? image_->size.height : 0; }

std::int32_t KELImageSLXSrc::getRowBytes() const { return image_ ? std::abs(image_->rowBytes) : 0; }

void* KELImageSLXSrc::getRowBaseAddress(std::int32_t) const {
    if (!image_ || !image_->data) return nullptr;
    // With origin (10, 20), 400 bytes a row and 4 a pixel, this is data - 8000 - 40. The stride
    // keeps its sign here, unlike in getRowBytes.
    return image_->data - std::ptrdiff_t(image_->dod.y0) * image_->rowBytes -
           std::ptrdiff_t(image_->dod.x0) * image_->pixelBytes;
}

std::int32_t KELImageSLXSrc::getImageFormat() const {
    if (!image_) return 9;
    int column;
    switch (image_->format) {
    case fxx::Image::kFormat_UInt8: column = 0; break;
    case fxx::Image::kFormat_UInt16: column = 1; break;
    case fxx::Image::kFormat_Float: column = 2; break;
    default: column = 3; break;
    }
    // Rows are byte orders, columns depths: order 1 with 16-bit pixels gives 2.
    static constexpr std::int32_t kCodes[4][4] = {{1, 3, 12, 3}, {0, 2, 12, 2}, {10, 11, 12, 11}, {6, 6, 6, 6}};
    if (order_ < 0 || order_ > 3) return 9;
    return kCodes[order_][column];
}

std::int32_t KELImageSLXSrc::getBitDepth() const {
    if (!image_) return 16;
    switch (image_->format) {
    case fxx::Image::kFormat_UInt8: return 32;
    case fxx::Image::kFormat_UInt16: return 64;
    case fxx::Image::kFormat_Float: return 128;
    default: return 16;
    }
}
