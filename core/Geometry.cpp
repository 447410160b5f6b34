#include "core/Geometry.h"

#include <algorithm>

#include "core/Log.h"

namespace fxx {

namespace {

// Products of two sizes may leave the 32-bit range: compute wide and clamp the result.
std::int32_t clampedQuotient(std::int64_t a, std::int64_t b, std::int64_t d) {
    std::int64_t q = a * b / d;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(q, INT32_MIN, INT32_MAX));
}

}  // namespace

Size Size::scale(Size const& target, AspectRatioMode mode) const noexcept {
    if (mode == kIgnoreAspectRatio) return target;
    if (target.width == 0 && target.height == 0) return target;
    if (width == 0 || height == 0) return target;
    std::int32_t e = clampedQuotient(target.height, width, height);
    bool useHeight = mode == kKeepAspectRatio ? e <= target.width : e >= target.width;
    if (useHeight) return Size{e, target.height};
    return Size{target.width, clampedQuotient(target.width, height, width)};
}

Log& operator<<(Log& log, Box const& box) {
    return log << "(" << box.x0 << "," << box.y0 << "," << box.x1 << "," << box.y1 << ")";
}

Log& operator<<(Log& log, Point2D const& point) { return log << "(" << point.x << "," << point.y << ")"; }

Log& operator<<(Log& log, Size const& size) { return log << "(" << size.width << "," << size.height << ")"; }

}  // namespace fxx
