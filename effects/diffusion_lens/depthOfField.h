#pragma once
// "depthOfField" (effects/diffusion_lens/depthOfField.cpp) as its tests set it.
#include <cstdint>

#include "core/Geometry.h"
#include "core/String.h"

namespace fxx::ops {

struct DepthOfField {
    static constexpr char kName[] = "depthOfField";
    // "depthSource": where the depth matte comes from.
    enum class Source : std::int32_t { Matte, Grad, Input };
    // The gradient child's rows and on-screen control, under this scope.
    static constexpr char kGradScope[] = "grad";
    struct Params {
        Source source = Source::Matte;
        String path{};  // "depthPath", for hosts that take depth files
        Point2D blur{20, 20};
        double pos = 100, range = 80, matteBlur = 10;  // "matte.pos", "matte.range", "matte.blur"
        bool invert = false;                           // "matte.invert"
    };
};

}  // namespace fxx::ops
