#pragma once
// Straightening inside an effect's own pixel pass: the per-pixel colour effects take their input
// as it comes and divide the colour by alpha in the same pass as their rule, instead of a
// straightened copy of the frame first (one frame less to allocate and walk). The arithmetic is the
// engines' own (Engine::straighten): colour over alpha, and a pixel whose alpha is below 0.0001
// (or NaN) all 0; the kernels of programs "vyx" and "color" take the same steps.
#include "framework/Filter.h"

namespace fxx::color {

// Whether a ready picture's colour is multiplied by its alpha (premultiplied or of unknown state).
inline bool premultiplied(Image const& picture) {
    return picture.channelMask == Image::kChannelMask_RGBA && !kit::isStraight(picture);
}

inline Pixel straightened(Pixel const& x) {
    if (!(x.a >= 0.0001f)) return Pixel{0, 0, 0, 0};
    return Pixel{x.r / x.a, x.g / x.a, x.b / x.a, x.a};
}

// The output of such a pass over the box: the picture's, marked straight when it was not.
inline Image::Descriptor straightOutput(Image const& picture, Box const& box) {
    Image::Descriptor d = kit::outputDescriptor(picture, box);
    if (premultiplied(picture)) d.alphaType = Image::ALPHA_STRAIGHT;
    return d;
}

}  // namespace fxx::color
