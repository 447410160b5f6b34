#pragma once
// "lightness" (ops/colour/lightness.cpp): the colour darkened towards black or lightened towards
// white by one signed amount, as its parents set it.

namespace fxx::ops {

struct Lightness {
    static constexpr char kName[] = "lightness";
    struct Params {
        float lightness = 0;  // a fraction: -1 halves the colour, 1 moves it halfway to white
    };
};

}  // namespace fxx::ops
