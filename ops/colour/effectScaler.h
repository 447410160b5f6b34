#pragma once
// "effectScaler" (ops/colour/effectScaler.cpp): its identifier for the parents that forward its
// parameters whole, and its Params.

namespace fxx::ops {

struct EffectScaler {
    static constexpr char kName[] = "effectScaler";
    // "range.rangePreview": the tonal range shown instead of the result.
    enum class Preview { Off, Highlights, Midtones, Shadows };
    struct Params {
        float luma = 100, chroma = 100, red = 100, green = 100, blue = 100;  // percent
        bool rangeEnable = false;  // "range.enable": the tonal scales apply
        Preview preview = Preview::Off;
        float highlightLimit = 88, midtoneHighLimit = 64, midtoneLowLimit = 36, shadowLimit = 12;
        float highlight = 100, midtone = 100, shadow = 100;
    };
};

}  // namespace fxx::ops
