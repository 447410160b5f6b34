#pragma once
// Separable erode (running minimum) and dilate (running maximum) of one-channel float views, by
// radii that may be fractional: the taps at the outermost distance then count only in part, so an
// edge moves smoothly as the radius changes. A horizontal pass over the rows of the box (src into
// dst) is followed by a vertical pass over its columns (dst in place). The window minimum and
// maximum cost three comparisons per pixel whatever the radius (van Herk / Gil-Werman).
#include "imaging/Raster.h"

namespace fxx::imaging {

// Radii are magnitudes in pixels (0: the pass copies); NaN counts as 0. With radius r, R = ceil(r)
// and f = r - R + 1:
//  - erode: taps outside the source's data box count as 0; inside it the source's pixels beyond the
//    box count (rows above and below the box are eroded along x first), so a frame eroded tile by
//    tile equals the frame eroded whole when each tile's source reaches R pixels past the tile.
//    With f < 1 the tap at distance R replaces the running value v only when it is below f * v:
//    the near one is checked before the inner window, the far one after.
//  - dilate: taps never leave the box; the window is cut at the box's edges and, with f < 1, its
//    two (possibly cut) ends count with weight f.
void erode(Plane const& src, Plane const& dst, Rect const& box, float radiusX, float radiusY);
void dilate(Plane const& src, Plane const& dst, Rect const& box, float radiusX, float radiusY);

// Radii are limited to this many pixels.
inline constexpr float kMaxMorphologyRadius = 65536.0f;

}  // namespace fxx::imaging
