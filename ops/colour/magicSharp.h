#pragma once
// "magicSharp" (effects/color/magicSharp.cpp) as its parents set it: its public header lives with
// the colour blocks, below the learning operators that create it as a child (UpRes ML sharpens
// its enlargement with it).

namespace fxx::ops {

struct MagicSharp {
    static constexpr char kName[] = "magicSharp";
    struct Params {
        float amount = 30, threshold = 0.9f, radius = 1.6f, edgeSensitivity = 95;
        bool enable1 = true;
        float sharpen1 = 250;
        bool enable2 = false;
        float sharpen2 = 50;
        bool enable3 = false;
        float sharpen3 = 100;
        bool enable4 = false;
        float sharpen4 = 100;
    };
};

}  // namespace fxx::ops
