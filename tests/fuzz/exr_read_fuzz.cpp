// fuzz-links: fxx_image dep::openexr
// EXR files are read from resource folders: any bytes must give a float RGBA image or nothing.
#include <OpenEXR/ImfIO.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/EXR.h"
#include "image/ImageFile.h"

namespace {

// An OpenEXR input stream over the fuzzer's bytes.
class MemoryStream : public Imf::IStream {
public:
    MemoryStream(std::uint8_t const* data, std::size_t size) : Imf::IStream("memory"), data_(data), size_(size) {}
    bool read(char c[], int n) override {
        if (n < 0 || std::uint64_t(n) > size_ - std::min<std::uint64_t>(at_, size_))
            throw std::runtime_error("read past the end");
        std::memcpy(c, data_ + at_, std::size_t(n));
        at_ += std::uint64_t(n);
        return at_ < size_;
    }
    std::uint64_t tellg() override { return at_; }
    void seekg(std::uint64_t pos) override { at_ = pos; }

private:
    std::uint8_t const* data_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const limited = (fxx::ImageFile::setMaxPixels(1u << 20), true);
    (void)limited;
    MemoryStream stream(data, size);
    boost::intrusive_ptr<fxx::Image> image = fxx::EXR::read(stream, size, nullptr);
    if (image && (image->format != fxx::Image::kFormat_Float || image->channelMask != fxx::Image::kChannelMask_RGBA))
        std::abort();
    return 0;
}
