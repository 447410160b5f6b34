#pragma once
// Colour-space conversions of RGBA images: RGB to and from YUV with studio offsets, YCbCr without
// offsets, or CIE L*a*b* under a D65 white; alpha passes through. The host loops and program
// kernels/color.cl use the same formulas in single precision. Nothing is clamped: formats with a
// range clamp as they store.
#include "core/String.h"
#include "image/Image.h"

namespace fxx {

class Engine;

// The conversions, in the order of their menu texts (the kernel reads the same numbers).
enum class ColorConversion { RGB2YUV, YUV2RGB, RGB2YCbCr, YCbCr2RGB, RGB2LAB, LAB2RGB };

// "RGB2YUV", "YUV2RGB", "RGB2YCbCr", "YCbCr2RGB", "RGB2LAB", "LAB2RGB".
StringList const& colorConversionNames();

// Converts the box (clipped to both data boxes, absolute coordinates) from the source into the
// destination; destination pixels outside it are not touched. On an OpenCL engine both images are
// device images and the kernel "color.convert" runs (its absence is an OpenCL error, so the host
// falls back to the CPU); otherwise host images with four components per pixel, read and written
// through the usual rounding rules (8-bit pixels B, G, R, A). Other layouts write nothing.
void convertColor(Engine* engine, boost::intrusive_ptr<Image> const& source,
                  boost::intrusive_ptr<Image> const& destination, Box const& box, ColorConversion conversion);

// n float RGBA pixels of a row through the conversion, with the host loops' arithmetic to the bit
// (in and out may be the same memory): for callers that convert rows as they make them.
void convertColorRow(ColorConversion conversion, float const* in, float* out, int n);

// Whether the host loops write the destination from the source (both host images with four
// components per pixel).
bool convertsColorOnHost(Image const& source, Image const& destination);

}  // namespace fxx
