#pragma once
// "convert" (ops/colour/convert.cpp): the colour-space conversions of image/ColorConvert.h as a
// building block, as its parents set it. Data only, so it sits on the floor of its lowest parent
// (imaging/GradientShop), below the block.
#include "image/ColorConvert.h"

namespace fxx::ops {

struct Convert {
    static constexpr char kName[] = "convert";
    struct Params {
        ColorConversion mode = ColorConversion::RGB2YUV;
    };
};

}  // namespace fxx::ops
