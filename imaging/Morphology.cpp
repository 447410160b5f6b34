/*
 * Turns signed sizes into non-negative radii and picks the erode or dilate kernel, which works on
 * views of the images' own pixels. The region request uses the same magnitudes, as both directions
 * reach equally far.
 */
#include "imaging/Morphology.h"

#include "imaging/FilterSizes.h"
#include "imaging/ImagePlane.h"
#include "imaging/MorphologyKernels.h"

#include <cmath>

namespace fxx {

Morphology::Morphology(float x_, float y_) : x(x_), y(y_) {}

Morphology::Morphology(Point2D const& size) : x(size.x), y(size.y) {}

void Morphology::setSize(Point2D const& size) {
    x = size.x;
    y = size.y;
}

ID Morphology::id() const {
    static ID const name("morphology", -1, true);
    return name;
}

Box Morphology::computeROI(Box const& box) const {
    return imaging::growByReach(box, std::fabs(x), std::fabs(y));
}

bool Morphology::hasEffect() const {
    return x != 0.0f || y != 0.0f;
}

void Morphology::set(ID const& key, Value const& value) {
    imaging::setSizeByKey(x, y, key, value);
}

void Morphology::process(Image const& src, Image& dst, Box const& box) {
    if (x == 0.0f && y == 0.0f) {
        copy(src, dst, box, Image::ChannelMask(0));
        return;
    }
    // Unless both images have host pixels covering the whole box, dst stays unwritten.
    if (!imaging::holds(src, box) || !imaging::holds(dst, box)) return;
    imaging::Rect const r = imaging::rectOf(box);
    // One negative size is enough to erode: (-2, 3) gives radii 2 and 0, dropping the 3.
    if (x < 0.0f || y < 0.0f)
        imaging::erode(imaging::planeOf(src), imaging::planeOf(dst), r, x < 0.0f ? -x : 0.0f, y < 0.0f ? -y : 0.0f);
    else
        imaging::dilate(imaging::planeOf(src), imaging::planeOf(dst), r, x, y);
}

}  // namespace fxx
