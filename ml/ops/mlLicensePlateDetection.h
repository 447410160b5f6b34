#pragma once
// "mlLicensePlateDetection" (ml/ops/mlLicensePlateDetection.cpp) as its parents set it.
#include <cstdint>

namespace fxx::ops {

struct MLLicensePlateDetection {
    static constexpr char kName[] = "mlLicensePlateDetection";
    enum class DeInterlace { Off, FieldDouble, Interpolate };
    struct Params {
        // A position in the learning library's model list (see ops::MLDepthEstimation).
        std::int32_t modelNum = 0;
        float feather = 2;  // the blur of the matte, thousandths of the frame height; 0.001 or less: none
        float scale = 100;  // the size of each marked plate, percent, and per axis
        float scaleX = 100;
        float scaleY = 100;
        DeInterlace deInterlace = DeInterlace::Interpolate;
    };
};

}  // namespace fxx::ops
