#pragma once
// "stMap" (effects/warp/stMap.cpp) as its tests set it.
#include "core/String.h"

namespace fxx::ops {

struct StMap {
    static constexpr char kName[] = "stMap";
    // "filter": how the layer is sampled at the map's coordinates.
    enum class Filter { Bilinear = 0, Bicubic = 1 };
    // "edgeMode": what the map's coordinates outside the layer read.
    enum class Edge { Transparent = 0, Repeat = 1, Reflect = 2, Wrap = 3 };
    // The post transform's rows, the "dveV2" block's, under this scope.
    static constexpr char kDveScope[] = "dve";
    struct Params {
        bool useExternalMap = true;
        String imagePath{};
        String watchFolder{};
        bool displayMapInfo = false;
        Filter filter = Filter::Bilinear;
        Edge edgeMode = Edge::Transparent;
        float top = 0, bottom = 0, left = 0, right = 0;  // "crop.top" ...
        bool dveEnable = false;                          // "dve.enable"
    };
};

}  // namespace fxx::ops
