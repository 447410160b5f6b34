#pragma once
// The bytes of an uncompressed 8-bit RGBA TIFF (straight alpha) whose directory comes before its
// pixels, as some writers lay files out: cut short, such a file still opens and names its rows,
// but the rows past the cut are not there to read.
#include <cstdint>
#include <string>

namespace fxx::test {

// `pixel(x, y, c)` gives channel c (R, G, B, A) of pixel (x, y).
template <class Pixel>
std::string tiffDirectoryFirst(int width, int height, Pixel const& pixel) {
    std::string b;
    auto u16 = [&](std::uint32_t v) { b += char(v & 0xff), b += char((v >> 8) & 0xff); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    int const entries = 11;
    std::uint32_t const bits = 8 + 2 + 12 * entries + 4;  // the four bits-per-sample values follow the directory
    std::uint32_t const data = bits + 8;
    b += "II";
    u16(42), u32(8);
    u16(entries);
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag), u16(type), u32(count);
        if (type == 3 && count == 1) u16(value), u16(0);
        else u32(value);
    };
    entry(256, 4, 1, std::uint32_t(width));   // ImageWidth
    entry(257, 4, 1, std::uint32_t(height));  // ImageLength
    entry(258, 3, 4, bits);                   // BitsPerSample: 8, 8, 8, 8
    entry(259, 3, 1, 1);                      // no compression
    entry(262, 3, 1, 2);                      // RGB
    entry(273, 4, 1, data);                   // one strip
    entry(277, 3, 1, 4);                      // four samples a pixel
    entry(278, 4, 1, std::uint32_t(height));  // all rows in it
    entry(279, 4, 1, std::uint32_t(width) * std::uint32_t(height) * 4);
    entry(284, 3, 1, 1);  // contiguous
    entry(338, 3, 1, 2);  // the fourth sample is straight alpha
    u32(0);
    for (int i = 0; i < 4; ++i) u16(8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) b += char(pixel(x, y, c));
    return b;
}

}  // namespace fxx::test
