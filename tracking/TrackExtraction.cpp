// Turning the tracker's per-frame results into the tracks of the extracted data.
#include "tracking/KELHostSLX.h"
#include "tracking/ParamTrackSet.h"
#include "tracking/QuireExtractedParamData.h"
#include "tracking/QuireHelper.h"

namespace fxx {

namespace {

// The surface point each corner-pin list takes: tl 2, tr 3, br 1, bl 0, centre 4.
constexpr int kSurfacePointOf[5] = {2, 3, 1, 0, 4};

}  // namespace

// Runs the fetch first, then reads the results from the wrapper by layer hash and frame. New
// tracks are appended to those already held, and a track with an unbridged gap is left out without
// an error, so a result of 0 does not mean that every track of the set was added.
std::int32_t QuireExtractedParamData::setExtractedData(QuireHelper const& helper, QuireDataWrapper const& wrapper,
                                                       KELHostSLX& host, ParamTrackSet const* tracks,
                                                       std::int32_t first, std::int32_t last) {
    std::int32_t const r = helper.FetchQuirePtData(&host);
    // Also taken for 1 and 8, which the helper does not log. The range and tracks stay as they
    // were.
    if (r != 0) return r;
    std::int32_t w = 0, h = 0;
    // A failed query or a size below 2 falls back to 1, so the conversion never receives a zero or
    // negative frame size.
    if (host.getFullWidth(&w) != 0 || w < 2) w = 1;
    if (host.getFullHeight(&h) != 0 || h < 2) h = 1;
    // Set before the null check below, so a call without a track set still records the range.
    first_ = first;
    last_ = last;
    if (!tracks) return 0;
    for (std::size_t t = 0; t < tracks->size(); ++t) {
        ParamTrackSet::ParamTrack const& track = (*tracks)[t];
        std::uint32_t const layer = QuireHelper::quireHashLayerID(track.root_id().c_str());
        // Both the dynamic type and the type tag must agree; a track matching neither branch is
        // skipped.
        if (auto const* point = dynamic_cast<ParamTrackSet::PtTrack const*>(&track);
            point && track.type() == ParamTrackSet::ParamTrack::kType_Point) {
            auto out = std::make_unique<PtTrack>(layer, first, last, ID(point->parameter));
            bool dropped = false;
            for (std::int32_t i = first; i <= last; ++i) {
                PointDataSLX record;
                if (wrapper.GetPoint(layer, i, record)) {
                    out->push_back(QuireToKYR(record.x(), record.y(), w, h));
                    continue;
                }
                // A gap at the very end is bridged by the last point; any other gap drops the track.
                if (i == first || i <= last - 2 || out->samples.empty()) {
                    dropped = true;
                    break;
                }
                // Taken as a copy, because a reference to the last sample would dangle once
                // push_back reallocates the vector.
                Point2D const held = out->samples.back();
                for (std::int32_t k = i; k <= last; ++k) out->push_back(held);
                break;
            }
            if (!dropped) tracks_.push_back(std::move(out));
        } else if (auto const* pin = dynamic_cast<ParamTrackSet::CPTrack const*>(&track);
                   pin && track.type() == ParamTrackSet::ParamTrack::kType_CornerPin) {
            auto out = std::make_unique<CornerPinTrack>(layer, first, last, ID(pin->corners[0]), ID(pin->corners[1]),
                                                        ID(pin->corners[2]), ID(pin->corners[3]));
            bool dropped = false;
            for (std::int32_t i = first; i <= last; ++i) {
                SurfaceDataSLX record;
                // Corner pins get no bridging: one missing surface, even at the last frame, drops
                // the whole track.
                if (!wrapper.GetSurface(layer, i, record)) {
                    dropped = true;
                    break;
                }
                Point2D p[5];
                for (int c = 0; c < 5; ++c) {
                    // c runs in the track's order while the record has the surface's order, so c =
                    // 0 (tl) reads surface point 2.
                    KEL::PT::Point const& s = record.point(kSurfacePointOf[c]);
                    p[c] = QuireToKYR(s.x(), s.y(), w, h);
                }
                out->push_back(p[0], p[1], p[2], p[3], p[4]);
            }
            if (!dropped) tracks_.push_back(std::move(out));
        }
    }
    return 0;
}

}  // namespace fxx
