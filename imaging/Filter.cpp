#include "imaging/Filter.h"

#include "imaging/FilterSizes.h"

#include <cmath>

namespace fxx {

Filter::~Filter() = default;

Box Filter::computeROI(Box const& box) const {
    return box;
}

bool Filter::hasEffect() const {
    return true;
}

void Filter::set(ID const&, Value const&) {}

void Filter::set(Operator::InputContext const&) {}

namespace imaging {

float valueAsFloat(Value const& value) {
    switch (value.type()) {
        case Value::kType_Point:
            return value.toPoint().x;
        case Value::kType_Pixel:
            return value.toPixel().r;
        default:
            return value.toFloat();
    }
}

void setSizeByKey(float& x, float& y, ID const& key, Value const& value) {
    if (key == "x") {
        x = valueAsFloat(value);
    } else if (key == "y") {
        y = valueAsFloat(value);
    } else if (key == "size") {
        switch (value.type()) {
            case Value::kType_Float:
            case Value::kType_Double:
            case Value::kType_Int:
            case Value::kType_UInt:
                x = y = value.toFloat();
                break;
            case Value::kType_Pixel: {
                Pixel p = value.toPixel();
                x = p.r;
                y = p.g;
                break;
            }
            default: {
                Point2D p = value.toPoint();
                x = p.x;
                y = p.y;
                break;
            }
        }
    }
}

namespace {
// ceil(size) as a reach in pixels, 0 for NaN and never past the infinite box's corners.
std::int32_t reach(float size) {
    if (!(size > 0.0f)) return 0;
    if (size > float(Box::kInfiniteMax)) return Box::kInfiniteMax;
    return std::int32_t(std::ceil(size));
}
std::int32_t grow(std::int32_t v, std::int32_t by) {
    std::int64_t r = std::int64_t(v) + by;
    if (r < Box::kInfiniteMin) return Box::kInfiniteMin;
    if (r > Box::kInfiniteMax) return Box::kInfiniteMax;
    return std::int32_t(r);
}
}  // namespace

Box growByReach(Box const& box, float reachX, float reachY) {
    if (box.isInfinite()) return box;
    std::int32_t rx = reach(reachX), ry = reach(reachY);
    if (box.x1 <= box.x0 || box.y1 <= box.y0) return Box(-rx, -ry, rx, ry);
    // Each axis grows by its own reach: a blur along one axis still needs its neighbours along that
    // axis, or tiles rendered side by side would not meet.
    return Box(grow(box.x0, -rx), grow(box.y0, -ry), grow(box.x1, rx), grow(box.y1, ry));
}

}  // namespace imaging
}  // namespace fxx
