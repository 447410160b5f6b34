#pragma once
// "edgeCleaner" (edgeCleaner.cpp) as its parents set it (the studio keyer runs it on its key).

namespace fxx::ops {

struct EdgeCleaner {
    static constexpr char kName[] = "edgeCleaner";
    struct Params {
        float radius = 4;  // thousandths of the frame height, times 0.6
        bool enableTemporal = false;
        float strength = 90;         // percent
        float alphaContrast = 0;     // percent
        float edgeSensitivity = 90;  // percent: the guided filter's guide strength
    };
};

}  // namespace fxx::ops
