#pragma once
// "bleachBypass" (effects/filmstyle/bleachBypass.cpp) as its parents set it (the Looks shows its
// amount, saturation and contrast under "bleach.").
namespace fxx::ops {

struct BleachBypass {
    static constexpr char kName[] = "bleachBypass";
    struct Params {
        float amount = 100;      // percent of the bleached colour over the pixel
        float saturation = 0;    // percent, -100 (grey) to 100 (twice)
        float contrast = 0;      // percent of the luminance layer's contrast about mid grey
        float temperature = 0;   // percent: red scaled by 1 - T, blue by 1 + T
    };
};

}  // namespace fxx::ops
