// Point parameters served from the tracks the planar tracker extracted.
#include "core/Exception.h"
#include "core/Log.h"
#include "core/ParamDef.h"
#include "host/DriverParamContext.h"
#include "host/HostValues.h"

namespace FxxPlug4 {

namespace {

// The parameter id passed to the host's retrieval call, used when there is no saved state to look
// the data up in by name.
constexpr std::uint32_t kQuireExtractedData = 11;

// A value as a float: numbers convert; any other kind reads as 0.
float asFloat(fxx::Value const& v) {
    switch (v.type()) {
    case fxx::Value::kType_Int: return float(v.toInt());
    case fxx::Value::kType_Double: return float(v.toDouble());
    default: return v.toFloat();
    }
}

}  // namespace

// Parses the stored tracks once and keeps them in quireData_. The reference returned is to that
// member, so a later call may change what it refers to.
boost::intrusive_ptr<fxx::QuireExtractedParamData> const& DriverParamContext::quireExtractedData() const {
    if (quireData_) return quireData_;
    // Set before anything is read: each early return below leaves this empty object cached, so
    // absent data is not asked for again. It also does the parsing further down.
    quireData_.reset(new fxx::QuireExtractedParamData);
    fxx::platform::Bytes bytes;
    if (state_) {
        fxx::platform::Object const& data = (*state_)[fxx::platform::Key("QuireExtractedData")];
        if (!data.isData()) return quireData_;
        bytes = data.dataValue();
    } else {
        fxx::platform::Object data = fxx::platform::Object::data(fxx::platform::Bytes{});
        // Read at time zero whatever frame is wanted, which lets one cached result serve every
        // time.
        if (!retrieval_ || !retrieval_->getCustomParameterValue(&data, kQuireExtractedData, kCMTimeZero) ||
            !data.isData())
            return quireData_;
        bytes = data.dataValue();
    }
    if (bytes.empty()) return quireData_;
    // The length is passed along because the bytes need not end in a terminator.
    fxx::String const text = fxx::String::copy(reinterpret_cast<char const*>(bytes.data()), std::int32_t(bytes.size()));
    boost::intrusive_ptr<fxx::CustomValueType> made;
    try {
        made = quireData_->createFromString(text);
    } catch (fxx::Exception const& e) {
        if (fxx::Log::enabled()) *fxx::Log::instance() << "ERROR: QuireExtractedData: " << e.what() << "\n";
        made = quireData_->readStored(text);
    }
    // A value that does not parse leaves no cache: the next read tries again.
    quireData_.reset(dynamic_cast<fxx::QuireExtractedParamData*>(made.get()));
    return quireData_;
}

// False without a valid track; otherwise the track's "use" companion decides, read at the given
// time, so the answer can change between frames.
bool DriverParamContext::isTracked(Driver::Param const& param, double time) const {
    fxx::ParamTrackSet const* tracks = driver_->paramTrackSet();
    fxx::ParamTrackSet::ParamTrack const* track = tracks ? tracks->get_track(param.id) : nullptr;
    if (!track || !track->isValid()) return false;
    return getValue(track->companionParamID(fxx::ID("use")), time).toBool();
}

// Does not consult isTracked, so the "use" switch is left to the caller. Wherever tracks are
// lacking, the parameter's own value is returned.
fxx::Value DriverParamContext::getTrackedValue(fxx::ID const& id, double time) const {
    auto own = [&] { return getValueAtTime(true, id, time, currentTime_, nullptr); };
    // Null after a failed parse, empty when nothing was stored.
    boost::intrusive_ptr<fxx::QuireExtractedParamData> const& data = quireExtractedData();
    if (!data || data->empty()) return own();
    // The track lookup needs a real frame, so the current-time marker becomes frame_; the
    // parameter reads still get `time` unchanged.
    double const frame = time == fxx::kCurrentTime ? frame_ : time;
    float const smooth = asFloat(getValue(fxx::ID("_paramTrack.smooth"), time));
    fxx::Value tracked;
    // A true result means no tracked value was obtained.
    if (data->get_tracked_value(id, frame, smooth, tracked)) return own();
    fxx::ParamTrackSet const* tracks = driver_->paramTrackSet();
    fxx::ParamTrackSet::ParamTrack const* track = tracks ? tracks->get_track(id) : nullptr;
    if (!track || !track->isValid()) return own();
    // The offsets are percentages of the frame.
    float const dx = asFloat(getValue(track->id_offset_x(id), time)) * 0.01f;
    float const dy = asFloat(getValue(track->id_offset_y(id), time)) * 0.01f;
    // An x offset of 25 gives dx 0.25, moving a tracked x of 0.5 to 0.75.
    fxx::Point2D const p = pointOf(tracked);
    return fxx::Value(fxx::Point2D{p.x + dx, p.y + dy});
}

}  // namespace FxxPlug4
