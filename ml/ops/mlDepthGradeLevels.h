#pragma once
// "mlDepthGradeLevels" (ml/ops/mlDepthGradeLevels.cpp) as its parents set it.

namespace fxx::ops {

struct MLDepthGradeLevels {
    static constexpr char kName[] = "mlDepthGradeLevels";
    struct Params {
        // Handed to "colorCorrect" as they are (its -100 ... 100 scale).
        float brightness = 0;
        float contrast = 0;
        float gamma = 0;
        // "Level Far" and "Level Near": the input black and white of "levels", in percent.
        float blackLevel = 0;
        float whiteLevel = 100;
    };
};

}  // namespace fxx::ops
