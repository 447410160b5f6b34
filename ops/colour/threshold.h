#pragma once
// "threshold" (ops/colour/threshold.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Threshold {
    static constexpr char kName[] = "threshold";
    struct Params {
        float level = 50;  // percent
        float softness = 0;
        bool clip = false;
    };

    // The rule of a four-channel pixel (the operator's CPU rows take it; a caller that needs only
    // some pixels thresholded takes it too, for the same values).
    struct Levels {
        float lo, hi, scale;
        bool clip;

        static Levels of(Params const& p) {
            float const lo = p.level * 0.01f - p.softness * 0.01f * 0.5f;
            float const hi = p.level * 0.01f + p.softness * 0.01f * 0.5f;
            return Levels{lo, hi, p.clip ? 1.0f : hi, p.clip};
        }

        Pixel operator()(Pixel const& p) const {
            float const l = (0.299f * p.r + 0.587f * p.g) + 0.114f * p.b;  // kit::luminance
            if (l <= lo) return Pixel{};
            if (l >= hi) return clip ? Pixel{1.0f, 1.0f, 1.0f, 1.0f} : p;
            float const k = scale * (l - lo) / (hi - lo);
            return Pixel{p.r * k, p.g * k, p.b * k, p.a * k};
        }
    };
};

}  // namespace fxx::ops
