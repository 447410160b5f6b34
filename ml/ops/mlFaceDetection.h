#pragma once
// "mlFaceDetection" (ml/ops/mlFaceDetection.cpp) as its parents create it: they forward its
// parameters whole, so only its name is public.

namespace fxx::ops {

struct MLFaceDetection {
    static constexpr char kName[] = "mlFaceDetection";
};

}  // namespace fxx::ops
