#pragma once
// The post-processing passes of the linear keys, written once for the colour key and the luma and
// two-way keys: each makes a new image over `box` (within its source's data box) from the source
// and returns it, on the OpenCL engine through the kernel of program "linearLumaKey" named beside
// it, on the CPU engine through the same per-pixel rule (kit::mapPixels), so both engines agree to
// float rounding (pow on the device within its few ulps). A kernel the engine cannot supply is an
// OpenCL error naming it (the host renders again on the CPU); errors start with `op`.
#include "core/Geometry.h"
#include "framework/Filter.h"

namespace fxx::keyer {

using ImagePtr = boost::intrusive_ptr<Image>;

// The views of a key, in the order of the colour key's "output" menu; MaskTransparent is the view
// of its "maskTrans" port.
enum class View { Key, KeyInvert, Matte, MatteInvert, Gel, GelInvert, KeepColor, MaskTransparent };

// The two alpha rules change the value of a one-channel matte on the CPU (LinearKey.h).
// alpha^(1 / gamma) ("applyGamma"). A gamma within 0.0001 of 0 is taken as +-0.0001.
ImagePtr applyGamma(char const* op, Engine& engine, ImagePtr const& src, Box const& box, float gamma);
// alpha + offset, at most 1 for a positive offset, else at least 0 ("addAlphaOffset").
ImagePtr addAlphaOffset(char const* op, Engine& engine, ImagePtr const& src, Box const& box, float offset);
// The alpha as a one-channel opaque matte ("makeAlphaMap").
ImagePtr alphaMap(char const* op, Engine& engine, ImagePtr const& src, Box const& box);
// The picture with its alpha taken from the matte's first channel ("maskAlpha").
ImagePtr maskAlpha(char const* op, Engine& engine, ImagePtr const& src, ImagePtr const& matte, Box const& box);
// A view of the keyed picture (not Key, which is the picture itself): inverted alpha, the grey matte
// or its inverse (opaque), the gel colour with the alpha or its inverse, or the picture, opaque,
// over a half-strength red where it is transparent.
ImagePtr view(char const* op, Engine& engine, ImagePtr const& src, Box const& box, View v, Pixel const& gel);

// The gamma a render uses: 1 skips the pass, values within 0.0001 of 0 become +-0.0001.
float effectiveGamma(float g);

}  // namespace fxx::keyer
