#pragma once
// A flat colour laid over an image through a matte, on host images.
//
// compositeColorA: for every pixel of the box, with m the matte's value (byte / 255 for an 8-bit
// one-channel matte, the first component of a float matte of any layout) and the coverage
// x = m * colour.a (or (1 - m) * colour.a when `invert` is set), the destination becomes
// source * (1 - x) + colour * x in red, green and blue and source.alpha * (1 - x) + x in alpha: the
// colour enters as a premultiplied layer of opacity x. Nothing is clamped. Pixels of the box
// outside the matte's data box (all of them when it is empty) are copies of the source. Source and
// destination are float RGBA (or RGB) images; the box is clipped to both, so nothing outside them
// is read or written. Other mattes (8-bit with several channels, 16-bit, half) are refused with an
// Exception. Rows run in fxx::Parallel bands.
namespace fxx {

class Image;
struct Box;
struct Pixel;

void compositeColorA(Image const& source, Image const& matte, Image& destination, Box const& box, Pixel const& color,
                     bool invert);

}  // namespace fxx
