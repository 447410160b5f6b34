#pragma once
// "dilateErode" (ops/filter/dilateErode.cpp): grey-scale dilation or erosion by a signed number of
// pixels, as its parents set it.

namespace fxx::ops {

struct DilateErode {
    static constexpr char kName[] = "dilateErode";
    enum class Quality { Fast, High };  // a square element, an ellipse
    struct Params {
        Quality quality = Quality::Fast;
        float dilation = 0;  // pixels at full resolution; positive dilates
    };
};

}  // namespace fxx::ops
