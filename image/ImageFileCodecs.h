#pragma once
// Shared by the codec sources of image/ only (not a public header).
#include <cstdint>
#include <cstring>

#include "core/String.h"
#include "image/Image.h"
#include "image/ImageFile.h"

namespace fxx {

class ImageAllocator;

namespace ImageFile::detail {

using ImagePtr = boost::intrusive_ptr<Image>;

// What a decoder writes, from the mask asked for and whether the file holds one grey channel.
// 0 means "no image": a mask the decoders have no layout for.
inline unsigned effectiveMask(Image::ChannelMask requested, bool greyFile) noexcept {
    switch (unsigned(requested)) {
    case 0: return greyFile ? 1u : 15u;
    case Image::kChannelMask_A:
    case Image::kChannelMask_R:
    case Image::kChannelMask_G:
    case Image::kChannelMask_B: return unsigned(requested);
    case Image::kChannelMask_RGB:
    case Image::kChannelMask_RGBA: return 15u;
    default: return 0u;
    }
}

inline Image::ChannelMask imageMask(unsigned effective) noexcept {
    return effective == 15u ? Image::kChannelMask_RGBA : Image::kChannelMask_A;
}

// Which colour sample a one-channel mask picks (R 0, G 1, B 2); -1 for luma.
inline int pickedSample(unsigned effective) noexcept {
    switch (effective) {
    case Image::kChannelMask_R: return 0;
    case Image::kChannelMask_G: return 1;
    case Image::kChannelMask_B: return 2;
    default: return -1;
    }
}

// Whether a decoder may allocate an image of this size.
bool acceptableSize(std::uint64_t width, std::uint64_t height) noexcept;

// A new image of the decoded layout: ALPHA_UNKNOWN when RGBA, else opaque; data box (0, 0, w, h).
// Through the allocator (kType_Engine) when there is one, else a host image. Null when the size is
// refused, memory is short (std::bad_alloc) or the image has no host pixels; the allocator's
// MemoryException passes through.
ImagePtr createImage(int width, int height, Image::Format format, Image::ChannelMask mask, ImageAllocator* allocator);

ImagePtr decodePng(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask,
                   DecodeOptions const& options);
ImagePtr decodeTiff(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask,
                    DecodeOptions const& options);
ImagePtr decodeJpeg(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask,
                    DecodeOptions const& options);
bool isPng(StringBuffer const& data) noexcept;

StringBuffer encodePng(Image const& image, int quality);
StringBuffer encodeJpeg(Image const& image, int quality);

// One row of an image as 8-bit samples in R, G, B(, A) order (`channels` 1 to 4 per pixel):
// four-channel images give their colour and alpha, one- and two-channel images their components.
// Float and half go through the rounding rule of every host path, 16-bit through 0..1 as well.
void rowToBytes(Image const& image, int y, int channels, std::uint8_t* out) noexcept;

}  // namespace ImageFile::detail
}  // namespace fxx
