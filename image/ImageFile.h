#pragma once
// Image files to images and back: PNG, TIFF and JPEG recognised by content, EXR read by path, PNG
// and JPEG written. The resource manager's image loading and saving run through these; the codec
// libraries stay inside the .cpp files.
//
// Decoded images: size and data box (0, 0, width, height) of the file, file row 0 (the top of the
// picture) as image row 0. The channel mask asked for selects the layout:
//   0       the file's own: one channel for grey files, else four
//   A       one channel: grey, or the luma of colour files
//   R, G, B one channel: that colour's samples
//   RGB, RGBA  four channels (RGB is answered with RGBA)
// Any other mask gives no image. 8-bit four-channel pixels are stored B, G, R, A; 16-bit and float
// ones R, G, B, A. After a decode RGBA images are ALPHA_STRAIGHT, all others ALPHA_OPAQUE.
//
// Failures give an empty image (decoders, which can say why) or an empty buffer / false (encoders);
// nothing is logged or printed (the codec libraries' messages included), nothing throws except the allocator's MemoryException, which passes through. Files
// whose pixel count exceeds maxPixels() are refused before anything large is allocated.
#include <cstdint>
#include <string>

#include "core/String.h"
#include "image/Image.h"

namespace fxx {

class ImageAllocator;

namespace ImageFile {

// Decodes PNG, TIFF ("II" or "MM") or JPEG data. Images come from the allocator (kType_Engine)
// when one is given, else they are new host images.
boost::intrusive_ptr<Image> decode(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask);

// What a caller may ask of a decode besides the layout.
struct DecodeOptions {
    // 16-bit PNG files decode into 16-bit images (R, G, B, A) instead of 8-bit ones.
    bool keepDepth = false;
    // Receives, when no image comes back, why: "truncated PNG file", "damaged PNG file (...)",
    // "not a PNG, JPEG or TIFF file", the JPEG library's message...
    std::string* failure = nullptr;
};
boost::intrusive_ptr<Image> decode(StringBuffer const& data, ImageAllocator* allocator, Image::ChannelMask mask,
                                   DecodeOptions const& options);

// Reads an EXR file into a float RGBA image (ALPHA_STRAIGHT) covering the union of the display
// and data windows; missing colour channels read 0, a missing alpha 1.
boost::intrusive_ptr<Image> readEXR(String const& path, ImageAllocator* allocator);

// The image's data box encoded as "PNG" (also for a null format) or "JPEG", quality 0 to 100
// (clamped). An empty buffer for any other format, an image without host pixels or channels,
// or a codec error.
StringBuffer encode(boost::intrusive_ptr<Image> const& image, char const* format, int quality);

// Encodes as above and replaces the file with the bytes. False when nothing was encoded (the
// file is then left as it was) or the file could not be written.
bool save(boost::intrusive_ptr<Image> const& image, String const& path, char const* format, int quality);

// The largest width x height a decoder accepts (default 1 << 26, and no side above 65535).
std::uint64_t maxPixels() noexcept;
void setMaxPixels(std::uint64_t pixels) noexcept;

}  // namespace ImageFile
}  // namespace fxx
