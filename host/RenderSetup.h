#pragma once
// What a render and the source-tile question share: where the host's tiles lie in the frame, the
// timing and output description read from the plug-in state, and the engine and output a render
// uses. Both must agree exactly, or a tile would be rendered from another region than the one
// its source tile was cut for.
//
// Operators work in frame coordinates: the whole output image, top row first, (0, 0) at its
// upper left corner. The output context's size is the frame's, its domain of definition the whole
// frame and its requested region the destination tile, so that whatever follows the frame (blur
// sizes in thousandths of its height, positions in fractions of it, margins) comes out the same
// in every tile. Each tile becomes an image whose data box is where the tile lies in the frame.
#include <cstdint>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/Geometry.h"
#include "core/ID.h"
#include "framework/Operator.h"
#include "host/FrameTime.h"
#include "platform/fxplug/FxImageTile.h"
#include "platform/fxplug/FxTypes.h"

class PluginContext;

namespace fxx {
class Engine;
namespace platform {
class Dictionary;
}
}  // namespace fxx

namespace FxxPlug4 {

class Driver;

// The output image in pixel space (y up) and the boxes of frame coordinates (y down) its tiles
// map to.
class FrameGeometry {
public:
    FrameGeometry() = default;
    explicit FrameGeometry(FxRect const& bounds) : bounds_(bounds) {}
    // The destination's image bounds, else the first source's, else the destination tile itself
    // (a host that tells nothing of the image gets each tile rendered as a frame of its own).
    static FrameGeometry of(FxImageTile const& destination, std::vector<FxImageTile> const& sources);

    FxRect const& bounds() const { return bounds_; }
    fxx::Size size() const;
    fxx::Box box() const;  // (0, 0, width, height)
    // A pixel-space rectangle as a box of the frame, and a box back as a rectangle.
    fxx::Box boxOf(FxRect const& rect) const;
    FxRect rectOf(fxx::Box const& box) const;

private:
    FxRect bounds_;
};

// Timing and scales of one render, from the plug-in state and the first source.
struct RenderSetup {
    FrameRate rate;
    double start = 0;     // the effect's first frame in the clip (0 unless the host trims)
    double current = 0;   // the rendered frame, from the effect start
    double duration = 0;  // frames
    float scaleX = 1;     // the first source's pixel transform, 1 without one
    float scaleY = 1;
    float aspect = 1;
    FrameGeometry frame;
};

// The output context a render starts from: the frame's size, domain the whole frame, requested
// region `roi` (a box of the frame), float RGBA, the render scales, time and rate.
fxx::Operator::OutputContext outputContext(RenderSetup const& setup, PluginContext const& context, fxx::Box const& roi);

// The engine of a render: the CPU when GPU rendering is "Disabled" for an operator that can run
// there, or for an operator without an OpenCL path; otherwise the process's render engine.
boost::intrusive_ptr<fxx::Engine> renderEngineFor(Driver const& driver, PluginContext& context, std::int32_t precision);

// The output a render evaluates: "output", or with several outputs the one "View" shows.
fxx::ID outputIdFor(Driver const& driver, fxx::platform::Dictionary const& state);

// The smallest box holding both (an empty box adds nothing).
fxx::Box boundingBox(fxx::Box const& a, fxx::Box const& b);

}  // namespace FxxPlug4
