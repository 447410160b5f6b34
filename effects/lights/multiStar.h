#pragma once
// "multiStar" (effects/lights/multiStar.cpp) as its parents set it. Its blend is the "colorBlend"
// child's mode (a value outside the menu adds, as the child takes it); a spoke count that is not an
// integer draws no star.
#include "core/Geometry.h"
#include "core/Value.h"
#include "ops/composite/colorBlend.h"

namespace fxx::ops {

struct MultiStar {
    static constexpr char kName[] = "multiStar";
    struct Params {
        ColorBlend::Mode blend = ColorBlend::kScreen;
        float brightness = 200;
        Value spokes{std::int32_t(4)};
        float size = 20;  // percent of the frame height
        float angle = 0;  // degrees
        Pixel color{1, 1, 1, 1};
        float underSource = 0;  // percent

        // An integer (or a menu position); any other value draws no star.
        int spokeCount() const {
            return spokes.type() == Value::kType_Int || spokes.type() == Value::kType_UInt ? spokes.toInt() : 0;
        }
    };
};

}  // namespace fxx::ops
