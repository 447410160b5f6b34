#pragma once
// SLT Blur's blur under a matte (effects/blur/sltBlur.cpp), on the CPU: at each pixel the box of
// the pixel's own radii on both axes at once, from a summed area table of the source.
//
// A box that varies from pixel to pixel is no longer separable: blurring the rows at each row's
// radii, then the columns at each pixel's, mixes into a pixel rows blurred by other radii than its
// own (under a soft matte, rows outside it bring their sharp detail into the columns within it:
// streaks along the second axis that grow with the radius). So each pixel here takes the
// two-dimensional window of its own radii directly: with R = r x m per axis (m the matte at the
// pixel, clamped to [0, 1]; below 0.05 the axis is left as it is), K = floor(R), f = R - K, the
// window is the line formula's blend of the widths 2K + 1 and 2K + 3 on each axis, their product
// on both: the four boxes (2 Kx + 1 + 2a) x (2 Ky + 1 + 2b), a, b in {0, 1}, weighed (1 - fx or fx)
// (1 - fy or fy), each the mean of its pixels from four reads of the table. Under a constant matte
// this is the separable passes' blur exactly; every position of a window counts, outside the
// source's data box as zeros ("Transparent") or as its nearest edge pixel ("Repeat"), and a bad
// sample (a NaN or an infinity) sums as 0. The table holds the sums in double, so a small window's
// mean keeps its precision far down a large frame. A window is its sixteen values of the table
// (four columns on four rows) weighed by the product of its axes' weights, so its cost is the same
// whatever its radii; the region is walked in tiles, whose windows share the table's cache lines.
#include "core/Export.h"
#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx::sltarea {

struct Settings {
    float rx = 0, ry = 0;  // the pass radii in pixels
    bool blurAlpha = true;
    bool repeat = true;  // the edge mode: "Repeat", else "Transparent"
    // Four lanes at once where the processor has AVX2; off, the plain form of the same operations
    // in the same order (the same bits), which a processor without it runs.
    bool lanes = true;
};

// How far the windows reach from their pixel on an axis of radius r (none below 0.05 pixels):
// floor(r) + 1, the reads one further.
int reachOf(float r);

// The region of `target` (float RGBA over it, host memory) from `source` (float RGBA, host memory),
// the matte `matte` (one float a pixel, host memory, 0 outside its box) or, when it is null, a
// matte of 1 over `matteBox` (0 outside it).
FXX_EXPORT void blur(Image const& source, Image const* matte, Box const& matteBox, Image& target, Box const& region,
                     Settings const& s);

}  // namespace fxx::sltarea
