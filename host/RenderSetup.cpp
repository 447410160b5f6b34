/*
 * Turns the host's pixel rectangles into frame boxes and back, and derives from a setup, a driver
 * and the plug-in state what one render needs: output context, engine and output id.
 * FrameGeometry::of picks the bounds once, and size, box, boxOf and rectOf all work from them, so
 * one geometry must serve a whole render. Nothing here keeps state between calls.
 */
#include "host/RenderSetup.h"

#include <algorithm>
#include <cstdlib>

#include "host/Driver.h"
#include "host/DriverExecContext.h"
#include "host/FcpHost.h"
#include "host/PluginContext.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "platform/foundation/Object.h"

namespace FxxPlug4 {

namespace {

constexpr std::uint32_t kCpuPath = 0x1;
constexpr std::uint32_t kOpenCLPath = 0x2;

// Tests for equality only, so a flipped rectangle still counts as usable; the min, max and abs
// calls below cope with it.
bool degenerate(FxRect const& r) { return r.right == r.left || r.bottom == r.top; }

}  // namespace

FrameGeometry FrameGeometry::of(FxImageTile const& destination, std::vector<FxImageTile> const& sources) {
    if (!degenerate(destination.imagePixelBounds())) return FrameGeometry(destination.imagePixelBounds());
    if (!sources.empty() && !degenerate(sources[0].imagePixelBounds())) return FrameGeometry(sources[0].imagePixelBounds());
    return FrameGeometry(destination.tilePixelBounds());
}

fxx::Size FrameGeometry::size() const {
    return fxx::Size{std::abs(bounds_.right - bounds_.left), std::abs(bounds_.top - bounds_.bottom)};
}

fxx::Box FrameGeometry::box() const {
    fxx::Size const s = size();
    return fxx::Box(0, 0, s.width, s.height);
}

fxx::Box FrameGeometry::boxOf(FxRect const& r) const {
    std::int32_t const left = std::min(bounds_.left, bounds_.right);
    // The larger y is the frame's row 0. With bounds 0 to 1080 in y, a tile from y 0 to 256 gets
    // rows 824 to 1080.
    std::int32_t const top = std::max(bounds_.top, bounds_.bottom);
    return fxx::Box(std::min(r.left, r.right) - left, top - std::max(r.top, r.bottom), std::max(r.left, r.right) - left,
                    top - std::min(r.top, r.bottom));
}

FxRect FrameGeometry::rectOf(fxx::Box const& b) const {
    std::int32_t const left = std::min(bounds_.left, bounds_.right);
    std::int32_t const top = std::max(bounds_.top, bounds_.bottom);
    // Flipping y swaps the edges: y1 gives the lower one. Rows 824 to 1080 return as y 0 to 256.
    return FxRect{b.x0 + left, top - b.y1, b.x1 + left, top - b.y0};
}

fxx::Operator::OutputContext outputContext(RenderSetup const& setup, PluginContext const& context, fxx::Box const& roi) {
    fxx::Operator::OutputContext out;
    out.host = &FcpHost::instance();
    out.copyHostFlags();
    out.size = setup.frame.size();
    out.dod = setup.frame.box();
    out.roi = roi;
    out.channelMask = fxx::Image::kChannelMask_RGBA;
    out.format = fxx::Image::kFormat_Float;
    // The clamp comes before the aspect, so y can exceed 1: scales of 0.5 with aspect 4 give (0.5,
    // 2).
    out.downsample = fxx::Point2D{std::min(1.0f, setup.scaleX), std::min(1.0f, setup.scaleY) * setup.aspect};
    out.pixelAspect = out.downsample.x / out.downsample.y * setup.aspect;
    out.time = setup.current;
    out.duration = setup.duration;
    out.frameRate = setup.rate.fps();
    out.field = fxx::Operator::OutputContext::kField_None;
    out.resources = context.resources.get();
    return out;
}

boost::intrusive_ptr<fxx::Engine> renderEngineFor(Driver const& driver, PluginContext& context, std::int32_t precision) {
    std::uint32_t const flags = driver.flags;
    // Disabled precision alone does not force the CPU: flags 0x2 still get the render engine, 0x3
    // do not.
    if ((precision == kPrecisionDisabled && (flags & kCpuPath)) || !(flags & kOpenCLPath)) return context.cpuEngine;
    return context.renderEngine();
}

fxx::ID outputIdFor(Driver const& driver, fxx::platform::Dictionary const& state) {
    fxx::ID id("output");
    if (driver.outputs.size() >= 2) {
        std::int32_t view = state["View"].intValue();
        if (view < 0 || view >= std::int32_t(driver.outputs.size())) view = 0;
        // Matches the stored index, not the position in the container; without a match the id
        // stays "output".
        for (auto const& [outputId, o] : driver.outputs)
            if (o.index == view) id = outputId;
    }
    return id;
}

fxx::Box boundingBox(fxx::Box const& a, fxx::Box const& b) {
    // Without these tests an empty box at the origin would stretch the result to (0, 0).
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return fxx::Box(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1));
}

}  // namespace FxxPlug4
