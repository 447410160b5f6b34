#pragma once
// The software rasteriser behind the stand-in GPU: it writes pixels of the supported colour formats
// into texture memory, clears whole textures, and draws one-pixel line segments and filled
// triangles given in framebuffer coordinates (pixels, origin at the top left of the texture, y
// down, pixel (x, y) covering [x, x + 1) × [y, y + 1)).
//
// Coordinates are snapped to 1/256 pixel first, as a GPU's fixed-point rasteriser does, so
// positions that land on pixel boundaries up to float rounding hit the pixel they name.
// Segments cover the pixels that the points a + (b − a)·i/n, i = 0 … n with n = ⌈max(|dx|, |dy|)⌉,
// fall in (both end points included). Triangles cover the pixels whose centres lie inside; a centre
// exactly on an edge counts only for top and left edges, so triangles sharing an edge never both
// cover a pixel. Every write is clipped to the target's clip rectangle.
#include <cstddef>
#include <cstdint>

#include "platform/metal/Metal.h"

namespace fxx::platform::metal {

struct RasterTarget {
    std::uint8_t* base = nullptr;  // row 0, the top row
    std::size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;
    MTLPixelFormat format = MTLPixelFormatInvalid;
    // Pixels outside [clipX0, clipX1) × [clipY0, clipY1) are never written; the rectangle is
    // limited to the texture.
    int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;

    // The clip rectangle of a viewport: the pixels whose centres it contains, within the texture.
    void clipToViewport(MTLViewport const& viewport);
};

struct FramebufferPoint {
    double x = 0;
    double y = 0;
};

// One pixel in the target's format (colour clamped to 0..1 for the 8-bit format); outside the clip
// rectangle nothing is written.
void writePixel(RasterTarget const& target, int x, int y, float const rgba[4]);
// Every pixel of the texture, whatever the clip rectangle.
void clear(RasterTarget const& target, float const rgba[4]);
void drawSegment(RasterTarget const& target, FramebufferPoint a, FramebufferPoint b, float const rgba[4]);
void fillTriangle(RasterTarget const& target, FramebufferPoint a, FramebufferPoint b, FramebufferPoint c,
                  float const rgba[4]);
// One pixel read back as RGBA floats (8-bit values divided by 255).
void readPixel(RasterTarget const& target, int x, int y, float rgba[4]);

}  // namespace fxx::platform::metal
