#pragma once
// The weight of a tonal band, colorengine::smhCurve(position, range, l) (ops/colour/colorEngine.h,
// the kernels' smhCurve), for rows that take it at every pixel of a frame with one band: what
// depends only on the band (the two ramps' edges and reciprocal widths) worked out once, the clamps
// inline rather than through the library's fmin and fmax, and both sides of the position worked
// out and one taken, so pixels on either side cost no mispredicted branch. The same operations in
// the same order: the same values, bit for bit (a NaN luminance counts as 0, as there).
#include <algorithm>

#include "core/Geometry.h"

namespace fxx::kit {

class BandWeight {
public:
    BandWeight(float position, float range)
        : position_(position),
          below_(position - range * 0.6666f),
          belowWidth_(position - below_),
          belowScale_(belowWidth_ != 0.0f ? 1.0f / belowWidth_ : 0.0f),
          aboveWidth_(position + range * 0.6666f - position),
          aboveScale_(aboveWidth_ != 0.0f ? 1.0f / aboveWidth_ : 0.0f) {}
    // (position, range) as a pair.
    explicit BandWeight(Point2D band) : BandWeight(band.x, band.y) {}

    [[gnu::always_inline]] float operator()(float l) const {
        l = unit(l);
        float const rising = ramp(below_, belowScale_, belowWidth_ == 0.0f, l);
        float const falling = 1.0f - ramp(position_, aboveScale_, aboveWidth_ == 0.0f, l);
        return l < position_ ? rising : falling;
    }

private:
    // fmin(fmax(v, 0), 1), a NaN counting as 0.
    [[gnu::always_inline]] static float unit(float v) { return std::min(1.0f, std::max(0.0f, v)); }
    // colorengine::smoothRamp from e0 over a width of 1 / scale (a step at e0 for width 0).
    [[gnu::always_inline]] static float ramp(float e0, float scale, bool step, float x) {
        float const t = step ? (x > e0 ? 1.0f : 0.0f) : unit((x - e0) * scale);
        return t * t * (3.0f - 2.0f * t);
    }

    float position_, below_, belowWidth_, belowScale_, aboveWidth_, aboveScale_;
};

}  // namespace fxx::kit
