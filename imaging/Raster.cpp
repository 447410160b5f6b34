/*
 * Copies a box of pixels between views row by row, as their strides may differ.
 */
#include "imaging/Raster.h"

#include <cstring>

namespace fxx::imaging {

void copyPixels(Plane const& src, Plane const& dst, Rect const& box) {
    if (box.empty()) return;
    // Sized from src alone, so dst must have the same pixelBytes.
    std::size_t bytes = std::size_t(box.width()) * std::size_t(src.pixelBytes);
    if (src.data == dst.data && src.rowBytes == dst.rowBytes && src.box == dst.box) return;
    for (int y = box.y0; y < box.y1; ++y) std::memmove(dst.at(box.x0, y), src.at(box.x0, y), bytes);
}

}  // namespace fxx::imaging
