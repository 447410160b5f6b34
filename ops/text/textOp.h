#pragma once
// "textOp" (ops/text/textOp.cpp) as its parents set it.
#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx::ops {

struct TextOp {
    static constexpr char kName[] = "textOp";
    struct Params {
        String text;
        String defaultFont;
        String boldFont;
        String italicFont;
        Pixel background;
        bool composite = false;  // over the input instead of in its place
    };
};

}  // namespace fxx::ops
