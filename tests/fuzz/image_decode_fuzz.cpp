// fuzz-links: fxx_image
// Image files come from resource folders and projects: decoding any bytes as PNG, TIFF or JPEG
// must give an image or nothing. The first byte picks the channel layout asked for. A decoded
// 8-bit image must survive a PNG round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/ImageFile.h"

using namespace fxx;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const limited = (ImageFile::setMaxPixels(1u << 20), true);
    (void)limited;
    if (size < 1) return 0;
    static unsigned const masks[] = {0, 1, 2, 4, 8, 14, 15, 768};
    Image::ChannelMask const mask = Image::ChannelMask(masks[data[0] % 8]);
    StringBuffer const bytes(data + 1, size - 1);
    boost::intrusive_ptr<Image> image = ImageFile::decode(bytes, nullptr, mask);
    if (!image) return 0;
    if (image->dodWidth() <= 0 || image->dodHeight() <= 0 || !image->data) std::abort();
    if (image->format != Image::kFormat_UInt8) return 0;
    StringBuffer const png = ImageFile::encode(image, "PNG", 90);
    boost::intrusive_ptr<Image> again = ImageFile::decode(png, nullptr, Image::ChannelMask(0));
    if (!again || again->channelMask != image->channelMask || !(again->dod == image->dod)) std::abort();
    std::size_t const row = std::size_t(image->dodWidth()) * std::size_t(image->pixelBytes);
    for (int y = image->dod.y0; y < image->dod.y1; ++y)
        if (std::memcmp(image->row<std::uint8_t>(y), again->row<std::uint8_t>(y), row) != 0) std::abort();
    return 0;
}
