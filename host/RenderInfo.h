#pragma once
// The render information of one frame: what the render entry learned of the frame (time, scale,
// frame numbers, the input and output images). Each render fills its own record for its execution
// context; the effect instance keeps a copy of the last one for the readers outside renders.
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "core/Geometry.h"
#include "image/Image.h"
#include "platform/coremedia/CMTime.h"

namespace FxxPlug4 {

struct xFxRenderInfo {
    CMTime time{};
    std::uint64_t qualityLevel = 0;
    std::uint64_t fieldOrder = 0;
    double scaleX = 1;
    double scaleY = 1;
    double pixelAspect = 1;
    void* sharedContext = nullptr;  // the OpenCL engine's shared context, when it renders
    std::uint64_t depth = 0;
    boost::intrusive_ptr<fxx::Image> input;   // the effect's own input, top row first
    boost::intrusive_ptr<fxx::Image> output;  // the destination
    fxx::Size size;                           // destination tile size
    std::int32_t quireDataParam = 0;
    double fps = 0;
    double part = 0;     // frame of the render, from the clip start
    double total = 0;    // frames of the effect, from the clip start
    double start = 0;    // the effect's first frame in the clip (0 unless the host trims)
    double current = 0;  // frame of the render, from the effect start
};

}  // namespace FxxPlug4
