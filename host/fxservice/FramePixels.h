#pragma once
// Frame surfaces as the file readers and writers see them, and the pixel conversions between the
// tile formats and file samples.
//
// A frame surface holds a whole picture in a tile format (see outside/headless/HostImage.h):
// bottom row first, colour premultiplied by alpha; 'BGRA' pixels are the bytes A, R, G, B, 'RGhA'
// and 'RGfA' pixels half or single floats R, G, B, A. Files hold straight colour (PNG, TIFF),
// colour over black (JPEG) or premultiplied colour (EXR, by that format's convention).
#include <cstddef>
#include <cstdint>

#include "platform/iosurface/IOSurface.h"

namespace fxservice {

// Half floats (their bits) to floats and back, eight at a time with the processor's conversion
// where it has one; to half rounds to nearest.
void halvesToFloats(std::uint16_t const* in, float* out, std::size_t count);
void floatsToHalves(float const* in, std::uint16_t* out, std::size_t count);

// A frame surface locked for reading or writing while the object lives, seen top row first.
class FrameRows {
public:
    FrameRows(IOSurfaceRef surface, bool write);
    ~FrameRows();
    FrameRows(FrameRows const&) = delete;
    FrameRows& operator=(FrameRows const&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    OSType format() const { return format_; }
    // Picture row y, 0 at the top (the surface's last row).
    std::uint8_t* row(int y) const { return base_ + std::size_t(height_ - 1 - y) * rowBytes_; }

    // Whether every pixel's alpha is full in samples of that many bits, rounded as they are
    // written: alpha less than half a step from 1 (a float render's 0.99999) leaves none to keep.
    bool opaque(int bits) const;

    // Picture row y as straight 8-bit (or 16-bit, in the machine's byte order) samples R, G, B and,
    // with four channels, A; rounded to nearest, clamped.
    void straight8(int y, int channels, std::uint8_t* out) const;
    void straight16(int y, int channels, std::uint16_t* out) const;
    // Picture row y as 8-bit R, G, B of the picture over black (the premultiplied colour).
    void overBlack8(int y, std::uint8_t* out) const;
    // Picture row y as premultiplied floats R, G, B, A.
    void premultipliedFloat(int y, float* out) const;

    // Sets picture row y from straight samples R, G, B, A (8-bit, 16-bit or float; `alpha` false
    // for R, G, B samples of an opaque picture), premultiplying.
    void setStraight8(int y, std::uint8_t const* in, bool alpha) const;
    void setStraight16(int y, std::uint16_t const* in, bool alpha) const;
    void setStraightFloat(int y, float const* in) const;
    // Sets picture row y from premultiplied floats R, G, B, A.
    void setPremultipliedFloat(int y, float const* in) const;

private:
    IOSurfaceRef surface_;
    std::uint32_t options_;
    std::uint8_t* base_;
    std::size_t rowBytes_;
    int width_, height_;
    OSType format_;
};

}  // namespace fxservice
