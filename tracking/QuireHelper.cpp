/*
 * Passes a host to the engine entry and sorts its answers, turns parameter positions into layer
 * descriptors, and copies rows between frames and fields. The three entry calls share one pattern:
 * refuse a null host, run quireMain or answer kNotSupported without an engine, then log unusual
 * answers. The layer builders only append to the caller's vector, so they can be called repeatedly
 * to describe several parameters. The row tools check the image pair first and leave the row and
 * column limits to copyRow.
 */
#include "tracking/QuireHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/Parallel.h"
#include "core/MurmurHash3.h"
#include "tracking/KELHostSLX.h"

namespace {

void log(char const* text, std::int32_t result) {
    if (fxx::Log::enabled()) *fxx::Log::instance() << text << result << "\n";
}

// Decides only what gets logged. QuireRender and FetchQuirePtData still hand 1 and 8 to their
// callers, and setExtractedData stops on either.
bool normal(std::int32_t r) { return r == 0 || r == 1 || r == 8; }

// A frame and a field the field tools can pair: host pixels of one layout, heights 2 : 1.
bool fieldPair(fxx::Image const& frame, fxx::Image const& field) {
    return frame.format == field.format && frame.pixelBytes == field.pixelBytes && frame.pixelBytes > 0 &&
           frame.data && field.data && frame.size.height == 2 * field.size.height;
}

// Row `from` of src into row `to` of dst: the pixels of the columns both data boxes hold, nothing
// when either row lies outside its image's data box.
void copyRow(fxx::Image const& src, int from, fxx::Image& dst, int to) {
    if (from < src.dod.y0 || from >= src.dod.y1 || to < dst.dod.y0 || to >= dst.dod.y1) return;
    int const x0 = std::max(src.dod.x0, dst.dod.x0), x1 = std::min(src.dod.x1, dst.dod.x1);
    // Without this exit, data boxes that do not overlap across would give a negative width, which
    // becomes a huge size_t in the memcpy.
    if (x1 <= x0) return;
    std::memcpy(dst.pixel(x0, to), src.pixel(x0, from), std::size_t(x1 - x0) * std::size_t(dst.pixelBytes));
}

}  // namespace

std::int32_t QuireHelper::LaunchQuireUI(KELHostSLX* host) {
    if (!host) return KEL::kInvalid;
    std::int32_t const r = platform_ ? platform_->quireMain(host) : KEL::kNotSupported;
    if (r != 0) log("Error: quire Pickwell launch UI error: ", r);
    // The usage report follows the engine run even when that run failed; a GUI mode other than
    // mask or track reports nothing.
    if (platform_) {
        if (host->guiMode() == kQuireGuiMode_Mask) platform_->usage(effect_, "Launch Quire Mask");
        else if (host->guiMode() == kQuireGuiMode_Track) platform_->usage(effect_, "Launch Quire Track");
    }
    return 0;
}

std::int32_t QuireHelper::QuireRender(KELHostSLX* host) {
    if (!host) return KEL::kInvalid;
    std::int32_t const r = platform_ ? platform_->quireMain(host) : KEL::kNotSupported;
    if (!normal(r)) log("quire render error: ", r);
    return r;
}

std::int32_t QuireHelper::FetchQuirePtData(KELHostSLX* host) const {
    if (!host) {
        if (fxx::Log::enabled()) *fxx::Log::instance() << "Error: FetchQuirePtData extraction error: invalid host\n";
        return KEL::kInvalid;
    }
    std::int32_t const r = platform_ ? platform_->quireMain(host) : KEL::kNotSupported;
    if (!normal(r)) log("Error: FetchQuirePtData error: ", r);
    return r;
}

std::uint32_t QuireHelper::quireHashLayerID(char const* text) {
    // Stays 0 for a null text, which the return then turns into 1, so 0 is never handed out as a
    // layer identifier.
    std::uint32_t hash = 0;
    if (text) fxx::MurmurHash3_x86_32(text, int(std::strlen(text)), 0, &hash);
    return hash == 0 ? 1 : hash;
}

void QuireHelper::AddPointToTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers, std::uint32_t id,
                                       char const* name, bool selected, bool active, fxx::Point2D p, float aspect) {
    float const cx = p.x + 0.5f;
    // Flips y from down to up: a point at (0.1, 0.2) gets cx 0.6 and cy 1 − 0.7 = 0.3.
    float const cy = 1.0f - (0.5f + p.y);
    float const w = 0.04f;
    float const h = aspect * 0.04f;
    layers.emplace_back(id, name, selected, active, false, 0.0, cx, cy, w, h);
}

void QuireHelper::AddPinToTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers, std::uint32_t id,
                                     char const* name, bool selected, bool active, fxx::Point2D tl, fxx::Point2D tr,
                                     fxx::Point2D br, fxx::Point2D bl) {
    // Moves the origin to the frame's corner but keeps y down; the flip comes later, separately
    // for the centre and for each surface point.
    auto shift = [](fxx::Point2D p) { return fxx::Point2D{p.x + 0.5f, p.y + 0.5f}; };
    tl = shift(tl);
    tr = shift(tr);
    br = shift(br);
    bl = shift(bl);
    float const cx = (tl.x + tr.x + bl.x + br.x) * 0.25f;
    float const cy = 1.0f - (tl.y + tr.y + bl.y + br.y) * 0.25f;
    // The box is a quarter of the pin's mean width and height. Corners at ±0.25 shift to 0.25 and
    // 0.75, so w = |0.25 − 0.75| × 0.25 = 0.125.
    double const w = std::fabs((double(tl.x) + bl.x) * 0.5 - (double(tr.x) + br.x) * 0.5) * 0.25;
    double const h = std::fabs((double(tl.y) + tr.y) * 0.5 - (double(br.y) + bl.y) * 0.5) * 0.25;
    PointTrackingSuite::LayerDataSLX layer(id, name, selected, active, true, 0.0, cx, cy, w, h);
    // Surface order is bl, br, tl, tr, centre, unlike the argument order. setExtractedData reads
    // tracked surfaces back with the same indices through kSurfacePointOf, so the two must change
    // together.
    layer.surface.points[0] = PointSLX(bl.x, 1.0 - bl.y);
    layer.surface.points[1] = PointSLX(br.x, 1.0 - br.y);
    layer.surface.points[2] = PointSLX(tl.x, 1.0 - tl.y);
    layer.surface.points[3] = PointSLX(tr.x, 1.0 - tr.y);
    layer.surface.points[4] = PointSLX(cx, cy);
    layers.push_back(std::move(layer));
}

void QuireHelper::StripFieldFromFrame(fxx::Image const& frame, fxx::Image& field, bool upper) {
    if (!fieldPair(frame, field)) return;
    int const offset = upper ? 0 : 1;
    fxx::Parallel::forEachRow(0, field.size.height, [&](int i) { copyRow(frame, 2 * i + offset, field, i); });
}

void QuireHelper::InterpolateFrameFromField(fxx::Image const& field, fxx::Image& frame, bool) {
    if (!fieldPair(frame, field)) return;
    // Each i writes only frame rows 2i and 2i + 1, so rows running in parallel never share a
    // destination.
    fxx::Parallel::forEachRow(0, field.size.height, [&](int i) {
        copyRow(field, i, frame, 2 * i);
        copyRow(field, i, frame, 2 * i + 1);
    });
}
