/*
 * Builds the images that tests render from and compares them byte by byte. GuardedImage lays an
 * image over its own block of guard bytes, and guardsIntact later walks that block with the same
 * row arithmetic, so the two must change together. fillPattern, samePixels and snapshot work on
 * the data box in any position, while laneTailPicture and laneTailMismatch share a fixed layout of
 * 15 float RGBA pixels a row.
 */
#include "tests/support/ImageFixture.h"

#include <Imath/half.h>

#include <random>

namespace fxx::test {

Image::Descriptor descriptor(Image::Format format, Image::ChannelMask mask, Box const& dod, Image::AlphaType alpha) {
    return Image::Descriptor{Size{Image::boxWidth(dod), Image::boxHeight(dod)}, format, mask, alpha, dod};
}

// The row stride is pixels plus pad, which puts a guard after each row. Four float RGBA pixels
// with pad 32 give 64 + 32 = 96 bytes a row, so two rows take 32 + 192 + 32 = 256 bytes. The image
// borrows block_, which must therefore not be resized afterwards.
GuardedImage::GuardedImage(Image::Descriptor const& d, int pad)
    : pad_(pad), rowPixels_(std::size_t(d.pixelBytes()) * std::size_t(Image::boxWidth(d.dod))) {
    std::size_t rowBytes = rowPixels_ + std::size_t(pad);
    block_.assign(std::size_t(pad) + rowBytes * std::size_t(Image::boxHeight(d.dod)) + std::size_t(pad), kGuard);
    image = new Image(d, block_.data() + pad, int(rowBytes));
}

bool GuardedImage::guardsIntact() const {
    std::size_t rowBytes = rowPixels_ + std::size_t(pad_);
    std::size_t rows = std::size_t(image->dodHeight());
    for (std::size_t i = 0; i < block_.size(); ++i) {
        bool inPixels = false;
        // Bytes of the leading guard are settled first, because the unsigned subtraction would
        // wrap for them.
        if (i >= std::size_t(pad_)) {
            std::size_t offset = i - std::size_t(pad_);
            // The quotient is the row and the remainder the byte within it. With 96-byte rows
            // holding 64 pixel bytes, offset 100 is byte 4 of row 1, a pixel, and offset 170 is
            // byte 74, a guard. The closing guard has a quotient equal to rows.
            inPixels = offset / rowBytes < rows && offset % rowBytes < rowPixels_;
        }
        if (!inPixels && block_[i] != kGuard) return false;
    }
    return true;
}

void fillPattern(Image& image, std::uint32_t seed) {
    std::mt19937 rng(seed);
    int components = Image::channelCount(image.channelMask);
    std::uniform_real_distribution<float> spread(-0.25f, 1.25f);
    // One draw in sixteen gives exact 0 and one gives exact 1; the others take a further draw from
    // the spread. The order of draws fixes the pattern, so changing the loops or this lambda
    // changes the picture of every seed.
    auto value = [&]() -> float {
        std::uint32_t pick = rng() % 16;
        if (pick == 0) return 0.0f;
        if (pick == 1) return 1.0f;
        return spread(rng);
    };
    for (int y = image.dod.y0; y < image.dod.y1; ++y) {
        for (int x = image.dod.x0; x < image.dod.x1; ++x) {
            for (int c = 0; c < components; ++c) {
                switch (image.format) {
                case Image::kFormat_UInt8: setComponent<std::uint8_t>(image, x, y, c, std::uint8_t(rng())); break;
                case Image::kFormat_UInt16: setComponent<std::uint16_t>(image, x, y, c, std::uint16_t(rng())); break;
                case Image::kFormat_Float: setComponent<float>(image, x, y, c, value()); break;
                case Image::kFormat_Half: setComponent<Imath::half>(image, x, y, c, Imath::half(value())); break;
                }
            }
        }
    }
}

// Compares bits: 0 and -0 differ, equal NaN patterns match. The box isn't clipped, so it must lie
// inside both data boxes.
bool samePixels(Image const& a, Image const& b, Box const& box) {
    std::size_t bytes = std::size_t(Image::boxWidth(box)) * std::size_t(a.pixelBytes);
    for (int y = box.y0; y < box.y1; ++y)
        if (std::memcmp(a.pixel(box.x0, y), b.pixel(box.x0, y), bytes) != 0) return false;
    return true;
}

std::vector<std::uint8_t> snapshot(Image const& image) {
    std::vector<std::uint8_t> bytes;
    // Just the pixels of a row are copied, without the stride's padding.
    std::size_t row = std::size_t(image.dodWidth()) * std::size_t(image.pixelBytes);
    for (int y = image.dod.y0; y < image.dod.y1; ++y) {
        std::uint8_t const* p = image.pixel(image.dod.x0, y);
        bytes.insert(bytes.end(), p, p + row);
    }
    return bytes;
}

boost::intrusive_ptr<Image> laneTailPicture(std::span<float const> values, int rows, Image::AlphaType alpha) {
    boost::intrusive_ptr<Image> const image(
        new Image(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 15, rows), alpha)));
    // The indices below are taken modulo n, so values must not be empty.
    std::size_t const n = values.size();
    for (int y = 0; y < rows; ++y)
        for (int i = 0; i < 8; ++i) {
            std::size_t const k = std::size_t(y) * 8 + std::size_t(i);
            // Each channel steps through values at its own pace, so that they meet in varied
            // combinations. With ten values, row 1 and pixel 2 give k = 10 and the indices 0, 2, 3
            // and 1. Red reaches every value once rows * 8 is at least n.
            float const px[4] = {values[k % n], values[(k / n + std::size_t(y)) % n], values[(k * 7 + 3) % n],
                                 values[std::size_t(y + i * 5) % n]};
            for (int c = 0; c < 4; ++c) {
                setComponent(*image, i, y, c, px[c]);
                // Pixel 7 has no twin, as 7 + 8 would fall outside the 15 pixels.
                if (i < 7) setComponent(*image, i + 8, y, c, px[c]);
            }
        }
    return image;
}

std::string laneTailMismatch(Image const& image) {
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int i = 0; i < 7; ++i)
            for (int c = 0; c < 4; ++c) {
                float const lane = component<float>(image, i, y, c), one = component<float>(image, i + 8, y, c);
                // Bits are compared, so equal NaNs pass and 0 against -0 is reported.
                if (std::memcmp(&lane, &one, sizeof lane) != 0)
                    return "row " + std::to_string(y) + " pixel " + std::to_string(i) + " channel " + std::to_string(c);
            }
    return {};
}

}  // namespace fxx::test
