#pragma once
// "flare_noise" (effects/flare/flare_noise.cpp) as its parents set it: the lens flare shows every
// parameter in its "noise" group.
namespace fxx::ops {

struct FlareNoise {
    static constexpr char kName[] = "flare_noise";
    struct Params {
        float amount = 25;  // percent
        float scale = 20;   // the first octave's frequency over the frame
        float biasX = 0;    // "bias.x"
        float biasY = 0;    // "bias.y"
        float octaves = 80;
        float lacunarity = 50;
        float increment = 20;
    };
};

}  // namespace fxx::ops
