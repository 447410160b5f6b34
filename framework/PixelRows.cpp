#include "framework/PixelRows.h"

#include "framework/Kit.h"

namespace fxx::kit::pixels {

int channelsOf(char const* op, Image const& image, Box const& box) {
    if (box.isEmpty()) return Image::channelCount(image.channelMask);
    if (image.type != Image::kType_Host || image.data == nullptr)
        fail(op, "the CPU path needs its images in host memory");
    if (image.format != Image::kFormat_Float) fail(op, "the CPU path needs 32-bit float images");
    int const channels = Image::channelCount(image.channelMask);
    if (image.pixelBytes != channels * int(sizeof(float))) fail(op, "an image's pixels are not packed floats");
    if (!image.dod.contains(box)) fail(op, "the region reaches beyond an image's data box");
    return channels;
}

}  // namespace fxx::kit::pixels
