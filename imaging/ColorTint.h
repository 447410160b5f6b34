#pragma once
// Recolouring towards one colour in five modes, the same arithmetic on the CPU (row bands) and in
// the kernel "color.tint" (image/kernels/color.cl): the colorize and tint building blocks use it,
// and hslToRgb serves every operator that turns hue, lightness and saturation into colour.
//
// The colour vector v (tintVector) carries the mode's form of the colour in x, y, z and the
// opacity fraction o in w. Per pixel p (no clamping anywhere):
//   Normal   t = the pixel's luma Y with the colour's I and Q (YIQ back to RGB; (Y, Y, Y) when
//            both are 0)
//   Tint     t = hslToRgb(colour hue, the pixel's (max + min) / 2, colour saturation)
//   Hue      t = hslToRgb(colour hue, the pixel's lightness and saturation)
//   Lighten  t = per-channel maximum of p and the colour; Darken the minimum
// and the result is t o + p (1 - o) in red, green and blue, alpha the pixel's. An unknown mode
// leaves the pixel as it is.
#include "core/Geometry.h"
#include "core/String.h"

namespace fxx {

class Engine;
class Image;

enum TintMode : int {
    kTint_Normal = 0,
    kTint_Tint = 1,
    kTint_Hue = 2,
    kTint_Lighten = 3,
    kTint_Darken = 4,
};

// The mode menu: "Normal", "Tint", "Hue", "Lighten", "Darken", at the positions above.
StringList const& tintModeItems();

// Hue, lightness, saturation to red, green, blue (hue in turns, 1/3 and 2/3 as the floats
// 0.33333334 and 0.6666667): hslToRgb(1/3, 0.5, 1) is exactly (0, 1, 0).
void hslToRgb(float hue, float lightness, float saturation, float& red, float& green, float& blue);
// Red, green, blue to hue (in turns, [0, 1)), lightness, saturation.
void rgbToHls(float red, float green, float blue, float& hue, float& lightness, float& saturation);
// Luma and the two chroma components of YIQ.
void rgbToYiq(float red, float green, float blue, float& y, float& i, float& q);

// The colour vector of a mode: (Y, I, Q) for Normal, (H, L, S) for Tint and Hue, the colour
// itself for Lighten and Darken; w is the opacity fraction.
Pixel tintVector(int mode, Pixel const& color, float opacity);
// One pixel by the rule above.
Pixel tintPixel(int mode, Pixel const& pixel, Pixel const& vector);

// The rule over the box (clipped to both images): on the OpenCL engine through the kernel
// "color.tint" between device images, else in row bands between float host images, one row body
// per mode. Every layout is read as a kernel reads it (a one-channel image as its value in all
// four components) and stored in the destination's own, so both engines agree on every image.
// Errors start with `who` (the calling operator's identifier): other images are refused with an
// Exception, a missing kernel throws ocl::Exception.
void tintImage(Engine& engine, Image const& source, Image& destination, Box const& box, int mode,
               Pixel const& vector, char const* who = "tintImage");

}  // namespace fxx
