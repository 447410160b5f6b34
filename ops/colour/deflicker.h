#pragma once
// "deflicker" (ops/colour/deflicker.cpp) as its parents set it.
#include "core/Geometry.h"

namespace fxx::ops {

struct Deflicker {
    static constexpr char kName[] = "deflicker";
    enum class Mode { ReferenceImage, FirstFrame };
    struct Params {
        Mode mode = Mode::ReferenceImage;
    };
};

}  // namespace fxx::ops
