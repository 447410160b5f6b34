#pragma once
// "detail" (ops/filter/detail.cpp) as its parents set it.
#include "core/Export.h"
#include "core/Geometry.h"
#include "framework/Operator.h"

namespace fxx::kit {
class BandBytes;
}

namespace fxx::ops {

struct Detail {
    static constexpr char kName[] = "detail";
    struct Params {
        float coarse = 0;
        float medium = 0;
        float fine = 0;
    };
    // One row of the luminance the operator's child "extract" gives (`rule` the parent's): n
    // pixels of four floats, premultiplied, into n floats.
    using LuminanceRow = void (*)(void const* rule, float const* rgba, float* y, int n);
    // The CPU render of the request of `ctx` (no matte) from a band whose 8-bit rows the host
    // hands (kit::BandBytes) covering it, straight into the band's output rows: the luminance
    // measured by `luminance` from the input's rows, filtered as the operator filters it, and each
    // output row rebuilt from the input's row and written as it is made, so that no picture of
    // the input's or the output's floats is made. The bytes the operator's own render writes. False,
    // with nothing done, where the amounts are all 0, the engine is not the CPU's, the host works
    // in straight alpha or the band's input does not cover the request.
    FXX_EXPORT static bool renderBytes(Params const& p, kit::BandBytes const& bytes, Operator::EvalContext& ctx,
                                       LuminanceRow luminance, void const* rule);
};

}  // namespace fxx::ops
