#pragma once
// "detail" (ops/filter/detail.cpp) as its parents set it.
#include <cstdint>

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
    // That luminance straight from n pixels of an 8-bit row as the host lends it (alpha, red,
    // green, blue, premultiplied): the bits LuminanceRow gives of the floats the host widens them
    // to, for as many of the pixels as it does (from the first, in whole groups of eight: the
    // pixels a LuminanceRow of the run takes in its eight-pixel steps); it returns that count.
    using LuminanceBytes = int (*)(void const* rule, std::uint8_t const* bytes, float* y, int n);
    // The CPU render of the request of `ctx` (no matte) from a band whose 8-bit rows the host
    // hands (kit::BandBytes) covering it, straight into the band's output rows: the luminance
    // measured by `luminance` from the input's rows, filtered as the operator filters it, and each
    // output row rebuilt from the input's row and written as it is made, so that no picture of
    // the input's or the output's floats is made; `fromBytes`, where given, measures what it can of
    // each run from the input's bytes themselves. The bytes the operator's own render writes. False,
    // with nothing done, where the amounts are all 0, the engine is not the CPU's, the host works
    // in straight alpha or the band's input does not cover the request.
    FXX_EXPORT static bool renderBytes(Params const& p, kit::BandBytes const& bytes, Operator::EvalContext& ctx,
                                       LuminanceRow luminance, void const* rule, LuminanceBytes fromBytes = nullptr);
};

}  // namespace fxx::ops
