/*
 * Hands the planar tracker its layers and files what it finds by layer and frame. The constructor
 * has the host fill the layer list; the tracker then walks it by index, asks for the frame range
 * and sends back points or surfaces. Each record must pass a check of index, layer and time before
 * the wrapper stores it, and readers fetch it from the same wrapper by layer id and frame. The
 * suite does not own the wrapper, which must outlive it.
 */
#include "tracking/PointTrackingSuite.h"

#include <cmath>
#include <limits>

#include "tracking/KELHostSLX.h"
#include "tracking/KELObjects.h"

KEL::PT::Point const& SurfaceDataSLX::point(std::int32_t index) const {
    return points[index < 0 || index > 4 ? 4 : index];
}

// The wrapper

QuireDataWrapper::QuireDataWrapper(std::int32_t first, std::int32_t last)
    : first_(first), last_(last), count_(last >= first ? last - first + 1 : 0) {}

void QuireDataWrapper::SetPoint(std::int32_t frame, KEL::PT::PointData const& data) {
    auto& list = points_[data.layerId()];
    // The first record of a layer sizes its whole table, even if its frame is then refused.
    // GetPoint relies on this: once a layer has a table, every frame that ContainsFrame accepts is
    // a valid slot.
    if (list.empty()) list.resize(std::size_t(count_));
    if (!ContainsFrame(frame)) return;
    // For frames 10 to 14 the table has 5 slots, and frame 12 goes to slot 2. A second record for
    // the same frame replaces the first.
    auto& stored = list[std::size_t(frame - first_)];
    stored.layer = data.layerId();
    stored.x_ = data.x();
    stored.y_ = data.y();
    stored.set = true;
}

void QuireDataWrapper::SetSurface(std::int32_t frame, KEL::PT::SurfaceData const& data) {
    auto& list = surfaces_[data.layerId()];
    if (list.empty()) list.resize(std::size_t(count_));
    if (!ContainsFrame(frame)) return;
    auto& stored = list[std::size_t(frame - first_)];
    stored.layer = data.layerId();
    for (int k = 0; k < 5; ++k) {
        KEL::PT::Point const& p = data.point(k);
        stored.points[k] = PointSLX(p.x(), p.y());
    }
    stored.set = true;
}

bool QuireDataWrapper::GetPoint(std::uint32_t layer, std::int32_t frame, PointDataSLX& out) const {
    auto it = points_.find(layer);
    if (it == points_.end() || !ContainsFrame(frame)) return false;
    PointDataSLX const& stored = it->second[std::size_t(frame - first_)];
    out.layer = stored.layer;
    out.x_ = stored.x_;
    out.y_ = stored.y_;
    out.set = stored.set;
    // A frame in range that was never set still overwrites out, with zeros and a false flag.
    return stored.set;
}

bool QuireDataWrapper::GetSurface(std::uint32_t layer, std::int32_t frame, SurfaceDataSLX& out) const {
    auto it = surfaces_.find(layer);
    if (it == surfaces_.end() || !ContainsFrame(frame)) return false;
    SurfaceDataSLX const& stored = it->second[std::size_t(frame - first_)];
    out.layer = stored.layer;
    for (int k = 0; k < 5; ++k) out.points[k] = stored.points[k];
    out.set = stored.set;
    return stored.set;
}

// Layers

PointTrackingSuite::LayerDataSLX::LayerDataSLX(std::uint32_t id, char const* name, bool selected, bool active,
                                               bool hasInitialSurface, double time, double cx, double cy, double w,
                                               double h)
    : id(id),
      name(name ? name : ""),
      time_(time),
      cx(cx),
      cy(cy),
      w(w),
      h(h),
      selected(selected),
      active(active),
      hasSurface(hasInitialSurface) {
    surface.layer = id;
    // With y up, the bottom corners come first: centre (0.5, 0.5) and size 0.2 by 0.4 give (0.4,
    // 0.3), (0.6, 0.3), (0.4, 0.7) and (0.6, 0.7). This is not the corner order of a corner pin
    // track.
    surface.points[0] = PointSLX(cx - w / 2, cy - h / 2);
    surface.points[1] = PointSLX(cx + w / 2, cy - h / 2);
    surface.points[2] = PointSLX(cx - w / 2, cy + h / 2);
    surface.points[3] = PointSLX(cx + w / 2, cy + h / 2);
    surface.points[4] = PointSLX(cx, cy);
}

KEL::Ptr<KELStringT<char>> PointTrackingSuite::LayerDataSLX::layerName() const {
    return KEL::Ptr<KELStringT<char>>(new KEL::StringHandle(name));
}

KEL::Ptr<KEL::PT::Surface> PointTrackingSuite::LayerDataSLX::initialSurfacePoints() const {
    if (!hasSurface) return {};
    // The handle holds its own copy, so it does not depend on this descriptor staying in place.
    return KEL::Ptr<KEL::PT::Surface>(new SurfaceHandle(surface));
}

// The suite

PointTrackingSuite::PointTrackingSuite(KELHostSLX* host, QuireDataWrapper* wrapper) : host_(host), wrapper_(wrapper) {
    if (host_) host_->initializePointTrackerVec(layers);
}

KEL::PT::LayerData const* PointTrackingSuite::pointTracker(std::uint64_t index) const {
    // The pointer leads into the vector, so it holds only until layers grows or is destroyed.
    return index < layers.size() ? &layers[std::size_t(index)] : nullptr;
}

bool PointTrackingSuite::getPointDataRange(std::uint64_t index, double& first, double& last) const {
    if (index < layers.size() && wrapper_) {
        first = wrapper_->firstFrame();
        last = wrapper_->lastFrame();
        return true;
    }
    // An inverted range: a loop from first to last runs zero times even if the caller ignores the
    // result.
    first = std::numeric_limits<double>::max();
    last = -std::numeric_limits<double>::max();
    return false;
}

namespace {

// The frame a time stands for (truncated toward zero), or nothing for a time outside int range.
bool frameOf(double time, std::int32_t& frame) {
    // Tested before the cast, since converting a double outside the int range is undefined. 12.9
    // gives frame 12, and -0.5 gives frame 0.
    if (!std::isfinite(time) || time <= -2147483649.0 || time >= 2147483648.0) return false;
    frame = std::int32_t(time);
    return true;
}

}  // namespace

void PointTrackingSuite::setPointData(std::uint64_t index, double time, KEL::View const&,
                                      KEL::PT::PointData const& data) {
    std::int32_t frame = 0;
    // The wrapper files by the record's own layer id, not by index, so a mismatch would land in
    // another layer's table. The index test comes first because the layer test reads
    // layers[index].
    if (index >= layers.size() || !wrapper_ || data.layerId() != layers[std::size_t(index)].id || !frameOf(time, frame))
        return;
    wrapper_->SetPoint(frame, data);
}

void PointTrackingSuite::setSurfaceData(std::uint64_t index, double time, KEL::View const&,
                                        KEL::PT::SurfaceData const& data) {
    std::int32_t frame = 0;
    if (index >= layers.size() || !wrapper_ || data.layerId() != layers[std::size_t(index)].id || !frameOf(time, frame))
        return;
    wrapper_->SetSurface(frame, data);
}
