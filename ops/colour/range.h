#pragma once
// "range" (ops/colour/range.cpp): a matte of the pixels whose luminance lies in a band, as its
// parents set it.

namespace fxx::ops {

struct Range {
    static constexpr char kName[] = "range";
    struct Params {
        float from = 0;  // percent of the luminance scale ("rangeFrom")
        float to = 100;  // ("rangeTo")
        float softness = 0;
    };
};

}  // namespace fxx::ops
