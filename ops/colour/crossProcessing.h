#pragma once
// "crossProcessing" (ops/colour/crossProcessing.cpp) as its parents set it.

namespace fxx::ops {

struct CrossProcessing {
    static constexpr char kName[] = "crossProcessing";
    // The "mode" menu.
    enum class Mode { PrintToSlide, SlideToPrint };
    struct Params {
        float amount = 100;  // percent
        Mode mode = Mode::SlideToPrint;
    };
};

}  // namespace fxx::ops
