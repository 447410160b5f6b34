#pragma once
// "mlOpticalFlow" (ml/ops/mlOpticalFlow.cpp) as its parents set it. Its "source" layer is a port
// (and the parameter naming it), not a value of the Params.
#include <cstdint>

namespace fxx::ops {

struct MLOpticalFlow {
    static constexpr char kName[] = "mlOpticalFlow";
    // Its layer: the port, and the parameter naming it, that a parent leaves to itself.
    static constexpr char kSource[] = "source";
    enum class DeInterlace { Off, FieldDouble, Interpolate };
    struct Params {
        // A position in the learning library's model list; a number, since parents choose models the
        // library offers (mlMotionBlur takes the second) that a build without one does not list.
        std::int32_t modelNum = 0;
        DeInterlace deInterlace = DeInterlace::Off;
    };
};

}  // namespace fxx::ops
