#include "tracking/QuireHelper.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/MurmurHash3.h"
#include "tracking/KELHostSLX.h"

namespace {

void log(char const* text, std::int32_t result) {
    if (fxx::Log::enabled()) *fxx::Log::instance() << text << result << "\n";
}

bool normal(std::int32_t r) { return r == 0 || r == 1 || r == 8; }

}  // namespace

std::int32_t QuireHelper::LaunchQuireUI(KELHostSLX* host) {
    if (!host) return KEL::kInvalid;
    std::int32_t const r = platform_ ? platform_->quireMain(host) : KEL::kNotSupported;
    if (r != 0) log("Error: quire Pickwell launch UI error: ", r);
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
    std::uint32_t hash = 0;
    if (text) fxx::MurmurHash3_x86_32(text, int(std::strlen(text)), 0, &hash);
    return hash == 0 ? 1 : hash;
}

void QuireHelper::AddPointToTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers, std::uint32_t id,
                                       char const* name, bool selected, bool active, fxx::Point2D p, float aspect) {
    float const cx = p.x + 0.5f;
    float const cy = 1.0f - (0.5f + p.y);
    float const w = 0.04f;
    float const h = aspect * 0.04f;
    layers.emplace_back(id, name, selected, active, false, 0.0, cx, cy, w, h);
}

void QuireHelper::AddPinToTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers, std::uint32_t id,
                                     char const* name, bool selected, bool active, fxx::Point2D tl, fxx::Point2D tr,
                                     fxx::Point2D br, fxx::Point2D bl) {
    auto shift = [](fxx::Point2D p) { return fxx::Point2D{p.x + 0.5f, p.y + 0.5f}; };
    tl = shift(tl);
    tr = shift(tr);
    br = shift(br);
    bl = shift(bl);
    float const cx = (tl.x + tr.x + bl.x + br.x) * 0.25f;
    float const cy = 1.0f - (tl.y + tr.y + bl.y + br.y) * 0.25f;
    double const w = std::fabs((double(tl.x) + bl.x) * 0.5 - (double(tr.x) + br.x) * 0.5) * 0.25;
    double const h = std::fabs((double(tl.y) + tr.y) * 0.5 - (double(br.y) + bl.y) * 0.5) * 0.25;
    PointTrackingSuite::LayerDataSLX layer(id, name, selected, active, true, 0.0, cx, cy, w, h);
    layer.surface.points[0] = PointSLX(bl.x, 1.0 - bl.y);
    layer.surface.points[1] = PointSLX(br.x, 1.0 - br.y);
    layer.surface.points[2] = PointSLX(tl.x, 1.0 - tl.y);
    layer.surface.points[3] = PointSLX(tr.x, 1.0 - tr.y);
    layer.surface.points[4] = PointSLX(cx, cy);
    layers.push_back(std::move(layer));
}
