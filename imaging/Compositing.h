#pragma once
// Small per-pixel compositing jobs on host images, rows spread over fxx::Parallel bands.
//
// Layouts: a float RGBA image holds four 32-bit floats per pixel (red, green, blue, alpha); an
// 8-bit RGBA image four bytes (blue, green, red, alpha); a matte is a one-channel image of bytes
// (value = byte / 255) or of 32-bit floats. The box is in absolute pixels and must lie inside the
// data boxes of the images the function writes or reads in full (each function says which). An
// image of another layout, or a box outside those data boxes, is refused with an fxx::Exception
// naming the function, before any pixel is touched: nothing is ever read or written past an
// image's pixels.
#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx {

// Lays `color` (straight) over `source` through `matte` into `destination` (both float RGBA, holding
// the box): with coverage x = m a (or (1 - m) a when inverted), m the matte value and a the colour's
// alpha, unclamped, colour channels become src (1 - x) + color x and alpha src.a (1 - x) + x.
// Pixels of the box outside the matte's data box are copies of the source.
void compositeColorA(Image const& source, Image const& matte, Image& destination, Box const& box, Pixel const& color,
                     bool invert);

// Every pixel of the box of `destination` (float RGBA, holding the box) becomes the opaque grey
// (v, v, v, 1) of the matte value v (the matte holding the box; float values copied bit for bit).
void matteToRGB(Image const& matte, Image& destination, Box const& box);

// Writes the alpha bytes of the box of an 8-bit RGBA destination: the source byte of an 8-bit
// one-channel source, or (76 red + 150 green + 29 blue) / 255 (rounded down) of an 8-bit RGBA
// source. Does nothing unless both images are 8-bit, the destination RGBA and the source RGBA or
// one-channel; colour bytes are never touched. Both images must hold the box.
void copyAlpha(Image& destination, Image const& source, Box const& box);

}  // namespace fxx
