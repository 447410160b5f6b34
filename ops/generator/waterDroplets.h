#pragma once
// "waterDroplets" (ops/generator/waterDroplets.cpp) as its parents and tests set it; its matte's
// extraction is the "extract" child's, forwarded under "matte." (ops/matte/extract.h).
#include "ops/composite/colorBlend.h"

namespace fxx::ops {

struct WaterDroplets {
    static constexpr char kName[] = "waterDroplets";
    // "rainbow.blend": the layer alone, or confined to the matte.
    enum class Blend { RainbowOnly, Matte };
    // "rainbow.type": the droplet picture.
    enum class Type { Corona, Fogbow, Glory };
    // The scope of the extract child's rows.
    static constexpr char kMatteScope[] = "matte";
    struct Params {
        ColorBlend::Mode lightBlend = ColorBlend::kAdd;  // "light.blend"
        float brightness = 75;  // "light.brightness", read as the blend reads its amount
        float displacement = 0;  // "light.displacement"
        float lightBlur = 0;     // "light.blur"
        Blend blend = Blend::RainbowOnly;
        Type type = Type::Glory;
        float matteBlur = 0;  // "matte.blur"
    };
};

}  // namespace fxx::ops
