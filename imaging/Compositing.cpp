/*
 * Fills a box of a host image from another image, either spreading a matte value over a float RGBA
 * pixel or writing only the alpha byte of an 8-bit one. Both jobs check layout, memory and bounds
 * on the calling thread first, then hand rows to the Parallel workers, whose loops walk raw
 * pointers with no further checks. Each row derives its own pointers from its y, so bands share
 * nothing they write.
 */
#include "imaging/Compositing.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/Exception.h"
#include "core/Parallel.h"

namespace fxx {

namespace {

[[noreturn]] void refuse(char const* function, std::string const& what) {
    throw MessageException(std::string(function) + ": " + what);
}

bool holdsPixels(Image const& image) { return image.type == Image::kType_Host && image.data != nullptr; }

// A float RGBA host image whose data box holds the box.
// The messages are appended piece by piece: g++ 12 warns (-Warray-bounds, wrongly) on the
// temporaries of "the " + role + "...".
void requireFloatRGBA(char const* function, char const* role, Image const& image, Box const& box) {
    auto const about = [role](char const* what) { return std::string("the ").append(role).append(what); };
    if (image.format != Image::kFormat_Float || Image::channelCount(image.channelMask) != 4 || image.pixelBytes != 16)
        refuse(function, about(" must be a float RGBA image"));
    if (!holdsPixels(image)) refuse(function, about(" must be in host memory"));
    if (!image.dod.contains(box)) refuse(function, std::string("the box reaches beyond the ") + role + "'s data box");
}

// A one-channel matte of bytes or floats; its pixels are needed only where it meets the box.
void requireMatte(char const* function, Image const& matte, Box const& box) {
    bool const bytes = matte.format == Image::kFormat_UInt8, floats = matte.format == Image::kFormat_Float;
    if (Image::channelCount(matte.channelMask) != 1 || !(bytes || floats) || matte.pixelBytes != (bytes ? 1 : 4))
        refuse(function, "the matte must be a one-channel image of bytes or floats");
    // Memory is demanded only when the matte overlaps the box, so a matte with null data passes
    // here if the two are disjoint. A caller that reads the whole box must test containment
    // itself, as matteToRGB does.
    if (!matte.dod.intersect(box).isEmpty() && !holdsPixels(matte)) refuse(function, "the matte must be in host memory");
}

template <bool Bytes>
float matteValue(std::uint8_t const* p) {
    if constexpr (Bytes) {
        return float(*p) / 255.0f;
    } else {
        // The bytes are copied into a float because a byte pointer may not simply be read as one;
        // memcpy needs no alignment and keeps every bit, NaN included.
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

}  // namespace

void matteToRGB(Image const& matte, Image& destination, Box const& box) {
    // An empty box returns before the checks, so even unsuitable images raise nothing here.
    if (box.isEmpty()) return;
    char const* const function = "matteToRGB";
    requireFloatRGBA(function, "destination", destination, box);
    requireMatte(function, matte, box);
    if (!matte.dod.contains(box)) refuse(function, "the box reaches beyond the matte's data box");
    bool const bytes = matte.format == Image::kFormat_UInt8;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        std::uint8_t const* m = matte.pixel(box.x0, y);
        float* d = reinterpret_cast<float*>(destination.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, m += bytes ? 1 : 4, d += 4) {
            float const v = bytes ? matteValue<true>(m) : matteValue<false>(m);
            d[0] = d[1] = d[2] = v;
            d[3] = 1.0f;
        }
    });
}

void copyAlpha(Image& destination, Image const& source, Box const& box) {
    // Unsupported formats and masks return silently, ahead of the checks that throw; reordering
    // these would turn a skipped call into an exception.
    if (destination.format != Image::kFormat_UInt8 || source.format != Image::kFormat_UInt8) return;
    if (destination.channelMask != Image::kChannelMask_RGBA) return;
    bool const luma = source.channelMask == Image::kChannelMask_RGBA;
    if (!luma && source.channelMask != Image::kChannelMask_A) return;
    if (box.isEmpty()) return;
    char const* const function = "copyAlpha";
    // The mask gives the channels but not their spacing, and the loop below advances by fixed
    // steps of 4 or 1 bytes.
    if (destination.pixelBytes != 4 || source.pixelBytes != (luma ? 4 : 1))
        refuse(function, "an image's pixels are not packed bytes");
    if (!holdsPixels(destination) || !holdsPixels(source)) refuse(function, "both images must be in host memory");
    if (!destination.dod.contains(box) || !source.dod.contains(box))
        refuse(function, "the box reaches beyond an image's data box");
    int const step = luma ? 4 : 1;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        std::uint8_t const* s = source.pixel(box.x0, y);
        std::uint8_t* d = destination.pixel(box.x0, y);
        // The weights add up to 255, so the quotient never exceeds 255 and fits the byte: white
        // gives 65025 / 255 = 255, pure red 76 * 255 / 255 = 76. An RGBA source's own alpha is not
        // read.
        for (int x = box.x0; x < box.x1; ++x, s += step, d += 4)
            d[3] = luma ? std::uint8_t((76u * s[2] + 150u * s[1] + 29u * s[0]) / 255u) : s[0];
    });
}

}  // namespace fxx
