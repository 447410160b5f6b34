#pragma once
// "channelBlur" (ops/filter/channelBlur.cpp) as its parents set it.
#include "core/Export.h"
#include "core/Geometry.h"
#include "framework/Operator.h"
#include "imaging/ChannelBlur.h"

namespace fxx::ops {

struct ChannelBlur {
    static constexpr char kName[] = "channelBlur";
    struct Params {
        Point2D red, green, blue, alpha;  // thousandths of the frame height
    };
    // The sigmas in pixels, per channel, that its CPU blur takes for p on `out`, and in `largest`
    // the largest size per axis, by which its lines reach (blursize::gaussianLines).
    FXX_EXPORT static ChannelBlurRadii sigmas(Params const& p, Operator::OutputContext const& out, Point2D& largest);
};

}  // namespace fxx::ops
