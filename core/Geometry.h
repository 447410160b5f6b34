#pragma once
// Plain geometry and pixel types, copied by value. Their layouts are fixed: kernels receive them
// as raw bytes (a box as int4, a point as float2 or int2, a pixel as float4) and values store them
// in their payload.
#include <cstdint>

namespace fxx {

class Log;

// A half-open pixel rectangle: x0 <= x < x1, y0 <= y < y1. Empty unless x0 < x1 and y0 < y1.
struct Box {
    std::int32_t x0, y0, x1, y1;

    static constexpr std::int32_t kEmptyMin = 2147483647;
    static constexpr std::int32_t kEmptyMax = -2147483647 - 1;
    static constexpr std::int32_t kInfiniteMin = -1073741824;  // 0xc0000000
    static constexpr std::int32_t kInfiniteMax = 1073741823;   // 0x3fffffff

    // The empty box (2147483647, 2147483647, -2147483648, -2147483648).
    constexpr Box() noexcept : x0(kEmptyMin), y0(kEmptyMin), x1(kEmptyMax), y1(kEmptyMax) {}
    constexpr Box(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) noexcept
        : x0(x0), y0(y0), x1(x1), y1(y1) {}

    static constexpr Box emptyBox() noexcept { return Box(); }
    // The unbounded region (generators, for example).
    static constexpr Box infiniteBox() noexcept { return Box(kInfiniteMin, kInfiniteMin, kInfiniteMax, kInfiniteMax); }

    constexpr bool isEmpty() const noexcept { return !(x0 < x1 && y0 < y1); }
    constexpr bool isInfinite() const noexcept {
        return x0 == kInfiniteMin && y0 == kInfiniteMin && x1 == kInfiniteMax && y1 == kInfiniteMax;
    }
    // Sizes of the box, 0 when it is empty: the empty box's corners are the ends of the type, so
    // x1 - x0 taken on it overflows.
    constexpr std::int32_t width() const noexcept { return span(x0, x1); }
    constexpr std::int32_t height() const noexcept { return span(y0, y1); }
    constexpr bool contains(std::int32_t x, std::int32_t y) const noexcept { return x >= x0 && y >= y0 && x < x1 && y < y1; }

    // Where two regions meet: the empty box when either is empty or (neither being infinite) they
    // do not overlap; otherwise the larger minimum and the smaller maximum.
    constexpr Box intersect(Box const& o) const noexcept {
        if (isEmpty() || o.isEmpty()) return Box();
        if (!isInfinite() && !o.isInfinite() && !(x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1)) return Box();
        return Box(x0 > o.x0 ? x0 : o.x0, y0 > o.y0 ? y0 : o.y0, x1 < o.x1 ? x1 : o.x1, y1 < o.y1 ? y1 : o.y1);
    }

    // The box grown by rx left and right and ry above and below (negative values shrink it). The
    // one rule of growth for every operator: the empty and the infinite box stay as they are, and
    // no coordinate leaves the infinite box.
    constexpr Box grown(std::int32_t rx, std::int32_t ry) const noexcept {
        if (isEmpty() || isInfinite()) return *this;
        auto clamp = [](std::int64_t v) {
            return std::int32_t(v < kInfiniteMin ? kInfiniteMin : v > kInfiniteMax ? kInfiniteMax : v);
        };
        return Box(clamp(std::int64_t(x0) - rx), clamp(std::int64_t(y0) - ry), clamp(std::int64_t(x1) + rx),
                   clamp(std::int64_t(y1) + ry));
    }

    // Whether `inner` lies inside this box (an empty inner box lies anywhere, nothing lies inside
    // an empty box).
    constexpr bool contains(Box const& inner) const noexcept {
        if (inner.isEmpty()) return true;
        if (isEmpty()) return false;
        return inner.x0 >= x0 && inner.y0 >= y0 && inner.x1 <= x1 && inner.y1 <= y1;
    }

    // The smallest box holding both (the other one when either is empty).
    constexpr Box unite(Box const& o) const noexcept {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        return Box(x0 < o.x0 ? x0 : o.x0, y0 < o.y0 ? y0 : o.y0, x1 > o.x1 ? x1 : o.x1, y1 > o.y1 ? y1 : o.y1);
    }

    // Equal when both are empty (whatever they hold) or all four fields are equal.
    constexpr bool operator==(Box const& o) const noexcept {
        if (isEmpty() && o.isEmpty()) return true;
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }

    static void test() {}

private:
    static constexpr std::int32_t span(std::int32_t lo, std::int32_t hi) noexcept {
        std::int64_t const n = std::int64_t(hi) - lo;
        return n <= 0 ? 0 : n > kEmptyMin ? kEmptyMin : std::int32_t(n);
    }
};

struct Point {
    std::int32_t x = 0, y = 0;
    constexpr bool operator==(Point const&) const noexcept = default;
};

struct Point2D {
    float x = 0, y = 0;
    constexpr bool operator==(Point2D const&) const noexcept = default;
};

struct Point4D {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr bool operator==(Point4D const&) const noexcept = default;
};

struct Size {
    std::int32_t width = 0, height = 0;

    enum AspectRatioMode : std::int32_t {
        kIgnoreAspectRatio = 0,           // the target itself
        kKeepAspectRatio = 1,             // the largest size of this aspect inside the target
        kKeepAspectRatioByExpanding = 2,  // the smallest size of this aspect covering the target
    };

    // The size this size's content takes in `target` under `mode`; integer arithmetic truncates
    // toward zero. A size without area has no aspect to keep and gives the target.
    Size scale(Size const& target, AspectRatioMode mode) const noexcept;

    constexpr bool operator==(Size const&) const noexcept = default;
    static void test() {}
};

// Four float channels.
struct Pixel {
    float r = 0, g = 0, b = 0, a = 0;
    constexpr bool operator==(Pixel const&) const noexcept = default;
};

// Four 8-bit channels in memory order blue, green, red, alpha.
struct Pixel32 {
    std::uint8_t b = 0, g = 0, r = 0, a = 0;

    constexpr Pixel toPixel() const noexcept { return Pixel{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
    constexpr operator Pixel() const noexcept { return toPixel(); }
    constexpr bool operator==(Pixel32 const&) const noexcept = default;
};

// "(" fields separated by "," ")", each through the log's number output: (0,0,1920,1080).
Log& operator<<(Log& log, Box const& box);
Log& operator<<(Log& log, Point2D const& point);
Log& operator<<(Log& log, Size const& size);

}  // namespace fxx
