#pragma once
// The shutter of a temporal motion blur, for the parents of "motionBlur" (ops/filter/motionBlur.cpp).
//
// A parent declares the group "motionBlur" ("Motion Blur"), creates "motionBlur" there with its
// parameters forwarded, and per frame reads them back through an input context scoped to
// "motionBlur" with getContext. For i = 0 ... samples - 1 it renders itself at getFrameNum(t, i)
// and, when enable is set, runs the child with "input" = that rendering and "previous" = the
// accumulated image, evaluating "accum" for every sample but the last and "output" for the last;
// each result becomes the new accumulated image. The first sample passes through, the others add,
// the last adds and divides: the parent's output is the mean of its renderings.
//
// The accumulated image is handed over, not lent: on the CPU the child may write the new sum into
// it (when an engine made it with the output's box and channels), so that one frame holds the sum
// for every sample. A parent that still needs a rendering it passes as "previous" (its first
// sample, say) hands a copy.
#include "core/Value.h"
#include "core/Geometry.h"
#include <cstdint>

#include "core/Export.h"
#include "core/Intrusive.h"
#include "framework/Operator.h"
#include "image/Image.h"

namespace fxx::op_motionBlur {

struct FXX_EXPORT Context {
    bool enable = false;
    std::int32_t samples = 1;
    double shutterPhase = 0;  // degrees; 360 is one frame
    double shutterAngle = 0;  // degrees
    boost::intrusive_ptr<Image> accumulated;  // the running sum the parent keeps between samples

    // The time of sample i for frame time t: t itself for fewer than two samples, else evenly
    // spaced from t + phase / 360 to that plus angle / 360.
    double getFrameNum(double t, int i) const;
};

// The shutter from the parameters at the current time: one sample at the frame time when
// "enable" is off; otherwise the angles and "samples" (0 when it holds no integer).
FXX_EXPORT Context getContext(Operator::InputContext const& in);

}  // namespace fxx::op_motionBlur

namespace fxx::ops {

struct MotionBlur {
    static constexpr char kName[] = "motionBlur";
    struct Params {
        bool enable = false;
        double shutterAngle = 180;
        double shutterPhase = 0;
        Value samples = Value(std::int32_t(16));
    };
};

}  // namespace fxx::ops
