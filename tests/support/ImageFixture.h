#pragma once
// Image fixtures for tests: host images whose rows sit between guard bytes (so a write outside
// the rows shows without a sanitizer), deterministic pixel patterns, component access in memory
// order and pixel comparison.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "image/Image.h"

namespace fxx::test {

// The five descriptor fields in one call.
Image::Descriptor descriptor(Image::Format format, Image::ChannelMask mask, Box const& dod,
                             Image::AlphaType alpha = Image::ALPHA_UNKNOWN);

// A host image over borrowed memory: every row is followed by `pad` guard bytes and the block
// starts and ends with `pad` guard bytes, all holding kGuard until something writes outside the
// pixels.
class GuardedImage {
public:
    static constexpr std::uint8_t kGuard = 0xA5;

    explicit GuardedImage(Image::Descriptor const& d, int pad = 32);
    Image& operator*() const { return *image; }
    Image* operator->() const { return image.get(); }
    // Whether every byte outside the pixels still holds kGuard.
    bool guardsIntact() const;

    boost::intrusive_ptr<Image> image;

private:
    std::vector<std::uint8_t> block_;
    int pad_;
    std::size_t rowPixels_;
};

// Fills every pixel of the data box with values from a fixed generator: random bytes for the
// integer formats; for float and half, values spread over [-0.25, 1.25] with exact 0 and 1 mixed
// in.
void fillPattern(Image& image, std::uint32_t seed);

// Component i (memory order) of pixel (x, y).
template <class T>
T component(Image const& image, int x, int y, int i) {
    T v;
    std::memcpy(&v, image.pixel(x, y) + i * sizeof(T), sizeof(T));
    return v;
}
template <class T>
void setComponent(Image& image, int x, int y, int i, T v) {
    std::memcpy(image.pixel(x, y) + i * sizeof(T), &v, sizeof(T));
}

// Whether both images hold the same bytes over the box (pixel size of the first).
bool samePixels(Image const& a, Image const& b, Box const& box);

// A copy of the bytes of every pixel of the data box, row after row, to compare with later.
std::vector<std::uint8_t> snapshot(Image const& image);

// Rows that take eight pixels at a time and the rest one by one, tested against each other: a
// float RGBA picture 15 pixels wide whose pixels 0-7 of each row mix `values` over their
// channels and pixels 8-14 repeat pixels 0-6, so an operator's lanes and its one-pixel rule each
// get the same pixels.
boost::intrusive_ptr<Image> laneTailPicture(std::span<float const> values, int rows, Image::AlphaType alpha);
// Where pixels 0-6 of a row differ from pixels 8-14 in some bit: "row r pixel i channel c", or
// empty when every row gives the same bits both ways.
std::string laneTailMismatch(Image const& image);

}  // namespace fxx::test
