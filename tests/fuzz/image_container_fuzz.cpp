// fuzz-links: fxx_image
// Image containers and enciphered image data come from the resource folder: whatever the bytes,
// loading gives an image or nothing. The first byte picks the file name (container or plain) and
// the requested size (thumbnail, one side large, both sides large).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/ResourceProvider.h"
#include "image/ImageFile.h"
#include "image/ResourceManager.h"

using namespace fxx;

namespace {

class Bytes : public ResourceProvider {
public:
    StringBuffer load(char const*) const override { return data; }
    StringBuffer data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const limited = (ImageFile::setMaxPixels(1u << 20), true);
    (void)limited;
    if (size < 1) return 0;
    static std::uint8_t const key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes provider;
    provider.data = StringBuffer(data + 1, size - 1);
    ResourceManager manager(provider, String("/nowhere"));
    manager.setContentKey(key, 16);
    static Size const sizes[] = {{64, 64}, {200, 100}, {256, 256}};
    char const* const path = (data[0] & 1) ? "image.fxi" : "image.png";
    boost::intrusive_ptr<Image> image = manager.loadImage(String(path), sizes[(data[0] >> 1) % 3], Image::ChannelMask(0));
    if (image && (!image->data || image->dodWidth() <= 0)) std::abort();
    return 0;
}
