/*
 * Describes, fills and copies host images over their dod box, with sample as the one typed way to
 * a channel, used by both fill helpers. fillRandom picks the pixel type from the image's format,
 * while fillValue writes floats.
 */
#pragma once
// Host images for the imaging tests, filled and read by coordinates.
#include "image/Image.h"

#include <cstdint>
#include <cstring>
#include <random>

namespace fxx::imaging::test {

inline Image::Descriptor describe(Box dod, Image::Format format, Image::ChannelMask mask) {
    Image::Descriptor d;
    // The size is measured from the origin, not from the box's corner: a dod of {2, 3, 43, 36}
    // gives 43 by 36.
    d.size = Size{dod.x1, dod.y1};
    d.format = format;
    d.channelMask = mask;
    d.alphaType = Image::ALPHA_PREMULT;
    d.dod = dod;
    return d;
}

template <class T>
T& sample(Image const& image, int x, int y, int c) {
    int channels = Image::channelCount(image.channelMask);
    // A channel the image lacks falls back to the first, so c = 3 on a one-channel image gives
    // channel 0.
    return reinterpret_cast<T*>(image.pixel(x, y))[c < channels ? c : 0];
}

inline void fillRandom(Image& image, std::uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    int channels = Image::channelCount(image.channelMask);
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x)
            for (int c = 0; c < channels; ++c) {
                // lo and hi bound float images only; integer formats take the generator's full
                // range.
                if (image.format == Image::kFormat_Float)
                    sample<float>(image, x, y, c) = d(rng);
                else if (image.format == Image::kFormat_UInt8)
                    sample<std::uint8_t>(image, x, y, c) = std::uint8_t(rng() % 256);
                else
                    sample<std::uint16_t>(image, x, y, c) = std::uint16_t(rng() % 65536);
            }
}

inline void fillValue(Image& image, float v) {
    int channels = Image::channelCount(image.channelMask);
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x)
            for (int c = 0; c < channels; ++c) sample<float>(image, x, y, c) = v;
}

// Copies the pixels both images hold.
inline void copyAll(Image const& from, Image& to) {
    // Rows are copied as raw bytes, so both images must share one pixel layout.
    Box b = from.dod.intersect(to.dod);
    for (int y = b.y0; y < b.y1; ++y)
        std::memcpy(to.pixel(b.x0, y), from.pixel(b.x0, y), std::size_t(b.width()) * from.pixelBytes);
}

}  // namespace fxx::imaging::test
