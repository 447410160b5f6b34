#pragma once
// Small per-pixel compositing jobs on host images, rows spread over fxx::Parallel bands (the flat
// colour over a matte, fxx::compositeColorA, is in imaging/CompositeColor.h).
//
// Layouts: a float RGBA image holds four 32-bit floats per pixel (red, green, blue, alpha); an
// 8-bit RGBA image four bytes (blue, green, red, alpha); a matte is a one-channel image of bytes
// (value = byte / 255) or of 32-bit floats. The box is in absolute pixels and must lie inside the
// data boxes of both images. An image of another layout, or a box outside those data boxes, is
// refused with an fxx::Exception naming the function, before any pixel is touched: nothing is ever
// read or written past an image's pixels.
#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx {

// Every pixel of the box of `destination` (float RGBA, holding the box) becomes the opaque grey
// (v, v, v, 1) of the matte value v (the matte holding the box; float values copied bit for bit).
void matteToRGB(Image const& matte, Image& destination, Box const& box);

// Writes the alpha bytes of the box of an 8-bit RGBA destination: the source byte of an 8-bit
// one-channel source, or (76 red + 150 green + 29 blue) / 255 (rounded down) of an 8-bit RGBA
// source. Does nothing unless both images are 8-bit, the destination RGBA and the source RGBA or
// one-channel; colour bytes are never touched. Both images must hold the box.
void copyAlpha(Image& destination, Image const& source, Box const& box);

}  // namespace fxx
