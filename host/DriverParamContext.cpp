// Construction, time, value reads and writes, and the text forms of values.
#include "host/DriverParamContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/Base64.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/ParamDef.h"
#include "host/HostValues.h"
#include "host/Platform.h"
#include "image/Image.h"

namespace FxxPlug4 {

namespace {

using fxx::ParamDef;
using fxx::Value;

// The marker is an exact value and not a real time; getValueAtTime replaces it with the context's
// frame before it evaluates a pair.
bool isMarker(double time) { return time == fxx::kCurrentTime; }

// The pieces of "(a,b,c)" as NSString would read them: split at ",", the first without "(", the
// last without ")".
std::vector<double> tuple(std::string const& text, std::size_t count) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The result has exactly count entries, so callers index it without testing: missing pieces
    // stay 0 and surplus ones are ignored. "(0.25,0.5)" with a count of 2 splits into "(0.25" and
    // "0.5)" and gives 0.25 and 0.5.
    std::vector<double> values(count, 0.0);
    for (std::size_t i = 0; i < count && i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        if (i == 0) piece.erase(std::remove(piece.begin(), piece.end(), '('), piece.end());
        if (i == count - 1) piece.erase(std::remove(piece.begin(), piece.end(), ')'), piece.end());
        values[i] = fxx::platform::stringDoubleValue(piece);
    }
    return values;
}

// A value as two floats: numbers give (v, v), a point its components.
fxx::Point2D twoFloats(Value const& v) {
    // setValue relies on this to write a single number to a point or a pair: 0.3 sets both
    // components to 0.3, and equal components leave a pair's gang toggle alone.
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt: return fxx::Point2D{v.toFloat(), v.toFloat()};
    default: return v.toPoint();
    }
}

bool sameValue(Value const& a, Value const& b) {
    // The type counts as part of the value, so an Int 2 and a UInt 2 differ. The callers build the
    // new value in the type that a read returns.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Value::kType_None: return true;
    case Value::kType_Float: return a.toFloat() == b.toFloat();
    case Value::kType_Double: return a.toDouble() == b.toDouble();
    case Value::kType_Int:
    case Value::kType_UInt: return a.toInt() == b.toInt();
    case Value::kType_Bool: return a.toBool() == b.toBool();
    case Value::kType_Pixel: {
        fxx::Pixel p = a.toPixel(), q = b.toPixel();
        return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
    }
    case Value::kType_Point: {
        fxx::Point2D p = a.toPoint(), q = b.toPoint();
        return p.x == q.x && p.y == q.y;
    }
    case Value::kType_Size: {
        fxx::Size p = a.toSize(), q = b.toSize();
        return p.width == q.width && p.height == q.height;
    }
    case Value::kType_String: return a.toString() == b.toString() || (a.toString().length() == 0 && b.toString().length() == 0);
    // Custom values are compared by object and not by content: two objects holding the same text
    // count as different, which leads to a write.
    case Value::kType_Custom: return a.custom() == b.custom();
    // Matrices are reported as different without looking at them, so a caller goes on to write.
    case Value::kType_Matrix: return false;
    default: return a.object() == b.object();
    }
}

// The kinds whose read gives back what was written, so that a write can be compared first.
bool comparable(ParamDef const& def) {
    // Other kinds are written without a comparison because their read can differ from what is
    // stored: a colour is clamped to 0..1, a linked pair shows its first component twice, and a
    // watch folder path does not come from the parameter.
    switch (def.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle:
    case ParamDef::kType_Bool:
    case ParamDef::kType_Int:
    case ParamDef::kType_Enum:
    case ParamDef::kType_Point: return true;
    default: return false;
    }
}

// Whether writing v over the parameter's current value would leave what the host holds as it is;
// numbers compare exactly (a nudge by less than a float's step is still a change for the host).
bool holdsAlready(ParamDef const& def, Value const& current, Value const& v) {
    // The parameter's kind picks the comparison, not the type of the new value, so an integer 1
    // written to a float that holds 1.0 counts as no change.
    switch (def.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: return current.toDouble() == v.toDouble();
    case ParamDef::kType_Bool: return current.toBool() == v.toBool();
    case ParamDef::kType_Int:
    case ParamDef::kType_Enum: return current.toInt() == v.toInt();
    case ParamDef::kType_Point: {
        fxx::Point2D const a = current.toPoint(), b = v.toPoint();
        return a.x == b.x && a.y == b.y;
    }
    default: return false;
    }
}

}  // namespace

// The live form: there is no state, so values are read from the host and written back to it. Each
// interface can be missing and is tested before use.
DriverParamContext::DriverParamContext(Driver const* driver, FxAPIManager* apiManager, bool startAction, CMTime time)
    : driver_(const_cast<Driver*>(driver)), apiManager_(apiManager), currentTime_(time) {
    if (apiManager_) {
        action_ = apiManager_->apiForProtocol<FxCustomParameterActionAPI_v4>();
        retrieval_ = apiManager_->apiForProtocol<FxParameterRetrievalAPI_v6>();
        setting_ = apiManager_->apiForProtocol<FxParameterSettingAPI_v5>();
    }
    if (startAction && action_) {
        // actionStarted_ is set only when an action was really opened, so the destructor closes
        // exactly that one.
        action_->startAction(nullptr);
        actionStarted_ = true;
    }
}

// The form for a render. With a state no host interface is fetched, so reads come from the state
// alone and setValue returns at once. The state is kept by pointer and has to outlive the context.
// Without one, values are read live. The action interface is not fetched in either case, so
// startAction and endAction do nothing here.
DriverParamContext::DriverParamContext(Driver const* driver, FxAPIManager* apiManager, double frame,
                                       fxx::platform::Dictionary const* state, std::map<int, ImagePtr> inputImages,
                                       std::vector<FrameImage> frameImages, CMTime time)
    : driver_(const_cast<Driver*>(driver)),
      apiManager_(apiManager),
      state_(state),
      inputImages_(std::move(inputImages)),
      frameImages_(std::move(frameImages)),
      currentTime_(time),
      frame_(frame) {
    if (!state_ && apiManager_) {
        retrieval_ = apiManager_->apiForProtocol<FxParameterRetrievalAPI_v6>();
        setting_ = apiManager_->apiForProtocol<FxParameterSettingAPI_v5>();
    }
}

DriverParamContext::~DriverParamContext() {
    // Every write of the context's life falls in the one action opened at construction.
    if (actionStarted_ && action_) action_->endAction(nullptr);
}

// This does not set actionStarted_, so the destructor will not close an action opened here: the
// caller has to pair it with endAction.
void DriverParamContext::startAction() const {
    if (action_) action_->startAction(nullptr);
}

void DriverParamContext::endAction() const {
    if (action_) action_->endAction(nullptr);
}

void DriverParamContext::setOverlaySize(std::int32_t width, std::int32_t height) {
    overlayWidth_ = width;
    overlayHeight_ = height;
}

// Each out pointer can be null and is then skipped. The current time is written only together with
// one of the two start times, so asking for it alone leaves the caller's variable as it was.
void DriverParamContext::getTimeDurationRate(CMTime* inputStart, CMTime* effectStart, double* durationSeconds,
                                             double* framesPerSecond, CMTime* current) const {
    FxTimingAPI_v4* timing = apiManager_ ? apiManager_->apiForProtocol<FxTimingAPI_v4>() : nullptr;
    CMTime duration = kCMTimeZero;
    if (timing) timing->durationTimeForEffect(&duration);
    if (durationSeconds) {
        // A zero duration over a zero timescale is 0 / 0, a NaN, and is reported as 0 seconds.
        double const seconds = double(duration.value) / double(duration.timescale);
        *durationSeconds = std::isnan(seconds) ? 0.0 : seconds;
    }
    CMTime now{};
    // The current time comes from the action interface, so a context without one reports a zeroed
    // time.
    if (action_) now = action_->currentTime();
    CMTime input{}, effect{};
    if (timing) {
        timing->startTimeOfInputToFilter(&input);
        timing->startTimeForEffect(&effect);
    }
    if (inputStart) {
        if (current) *current = now;
        *inputStart = input;
    }
    if (effectStart) {
        if (current) *current = now;
        *effectStart = effect;
    }
    if (framesPerSecond) {
        // The rate is the inverse of one frame's duration: 1001 / 30000 of a second gives about
        // 29.97. It is not checked here, so a caller that divides by it or sizes a buffer from it
        // has to test that it is finite and positive, as getAudio does.
        CMTime frameDuration{};
        if (timing) timing->frameDuration(&frameDuration);
        *framesPerSecond = 1.0 / CMTimeGetSeconds(frameDuration);
    }
}

std::int32_t DriverParamContext::duration() const {
    double seconds = 0;
    getTimeDurationRate(nullptr, nullptr, &seconds, nullptr, nullptr);
    // The fraction is dropped: 12.9 seconds gives 12.
    return std::int32_t(seconds);
}

double DriverParamContext::frameRate() const {
    FxTimingAPI_v4* timing = apiManager_ ? apiManager_->apiForProtocol<FxTimingAPI_v4>() : nullptr;
    CMTime frameDuration{};
    if (timing) timing->frameDuration(&frameDuration);
    return 1.0 / CMTimeGetSeconds(frameDuration);
}

// Answers the null object without a state, so that getValueForParamAtTime can fetch its entry
// before it knows where the value will come from.
fxx::platform::Object const& DriverParamContext::entry(fxx::ID const& id) const {
    return state_ ? (*state_)[fxx::platform::Key(id.str())] : fxx::platform::Object::null();
}

// The host is read at currentTime_ whatever time is passed. The argument matters only for tracked
// points and for values run through the audio graph.
Value DriverParamContext::getValue(fxx::ID const& id, double time) const {
    return getValueAtTime(false, id, time, currentTime_, nullptr);
}

// Raw leaves out the tracker, so a tracked point gives its stored position. The audio graph still
// applies.
Value DriverParamContext::getValueRaw(fxx::ID const& id, double time) const {
    return getValueAtTime(true, id, time, currentTime_, nullptr);
}

Value DriverParamContext::getValueManaged(bool raw, fxx::ID const& id, double time) const {
    return getValueAtTime(raw, id, time, currentTime_, nullptr);
}

// Goes straight to the read by kind, without the branches for pairs and custom values in
// getValueAtTime. A pair gives an empty value here, which is why getValueAsString deals with it
// before calling this.
Value DriverParamContext::getValueForParam(Driver::Param const& param) const {
    return getValueForParamAtTime(false, param, fxx::kCurrentTime, currentTime_);
}

// The parameter's name only has to exist: once the graph is there with status 0, each known
// parameter is reported as varying, whether or not the graph changes it.
bool DriverParamContext::audioDrives(fxx::ID const& id) const {
    return driver_->findParam(id) && driver_->pulsewindUiDef && graph_ && graph_->status == 0;
}

// Each numeric, point and pair read ends here. Without a definition the value passes unchanged and
// keeps its double precision. Otherwise the graph's answer is turned back into the kind that came
// in, a point for a point and a double for the rest.
Value DriverParamContext::applyPulsewind(Driver::Param const& p, Value const& value, double time) const {
    if (!driver_->pulsewindUiDef) return value;
    // The graph gets the addresses of the value, name and definition, which are good only for the
    // length of the call.
    fxx::GEN3::AudioReactor::GraphEvalContext ctx{time, &value, &p.id, &p.def};
    Value const answer = driver_->pulsewind.evaluateGraph(graph_, ctx);
    // The answer is read back at float precision.
    if (value.type() == Value::kType_Point) {
        // A single number from the graph moves both components of a point alike.
        switch (answer.type()) {
        case Value::kType_Float:
        case Value::kType_Double:
        case Value::kType_Int: return Value(fxx::Point2D{answer.toFloat(), answer.toFloat()});
        default: return Value(answer.toPoint());
        }
    }
    // Going through float rounds the number: an answer of 0.1 comes back as about 0.100000001.
    float number = answer.type() == Value::kType_Int ? float(answer.toInt())
                   : answer.type() == Value::kType_Double ? float(answer.toDouble())
                                                          : answer.toFloat();
    return Value(double(number));
}

// The common path of the reads by name. It resolves the marker time and handles the kinds that
// need several host parameters or a stored object, then leaves the plain kinds to
// getValueForParamAtTime. An unknown name gives an empty value.
Value DriverParamContext::getValueAtTime(bool raw, fxx::ID const& id, double time, CMTime hostTime,
                                         bool* custom) const {
    if (custom) *custom = false;
    Driver::Param const* p = driver_->findParam(id);
    if (!p) return Value();
    // The pair and custom branches below use retrieval_ without testing it, so this check has to
    // stay ahead of them. With no source at all, a number reads as 0 and a switch as false.
    if (!retrieval_ && !state_) return getValueForParamAtTime(raw, *p, time, hostTime);
    if (isMarker(time)) time = frame_;
    std::uint32_t const h = std::uint32_t(p->hostId);

    // A pair occupies consecutive host parameters: h and h + 1 for the components and, when there
    // are three, h + 2 for the gang toggle. A linked pair of 3 and 7 reads as (3, 3). The state's
    // text is taken as it stands, without asking for the toggle.
    if (p->def.type == ParamDef::kType_Pair) {
        double a = 0, b = 0;
        bool linked = false;
        if (state_) {
            std::vector<double> v = tuple(entry(id).stringValue(), 2);
            a = v[0], b = v[1];
        } else {
            retrieval_->getFloatValue(&a, h, hostTime);
            retrieval_->getFloatValue(&b, h + 1, hostTime);
            if (p->hostCount == 3) retrieval_->getBoolValue(&linked, h + 2, hostTime);
        }
        if (linked) b = a;
        return applyPulsewind(*p, Value(fxx::Point2D{float(a), float(b)}), time);
    }
    // The type of the default value decides this, not the parameter's kind. The default object
    // also serves as the factory that parses the stored text.
    if (p->def.defaultValue.type() == Value::kType_Custom) {
        if (custom) *custom = true;
        boost::intrusive_ptr<fxx::CustomValueType> object = p->def.defaultValue.custom();
        if (!object) return Value();
        fxx::platform::Bytes bytes;
        if (state_) {
            fxx::platform::Object const& e = entry(id);
            // The state may keep the text as data or as a string; both become the same bytes for
            // the parser.
            if (e.isData()) bytes = e.dataValue();
            else {
                std::string const s = e.stringValue();
                bytes.assign(s.begin(), s.end());
            }
        } else {
            fxx::platform::Object data;
            retrieval_->getCustomParameterValue(&data, h, hostTime);
            bytes = data.dataValue();
        }
        // Nothing stored yet means the default. The object returned is the definition's own and
        // not a copy.
        if (bytes.empty()) return Value(object);
        fxx::String const text = fxx::String::copy(reinterpret_cast<char const*>(bytes.data()), std::int32_t(bytes.size()));
        try {
            return Value(object->createFromString(text));
        } catch (fxx::Exception const& e) {
            // A damaged stored value: said in the log, and read by the kind's own rules for stored
            // values (what it can make of it, often nothing) rather than failing every render.
            if (fxx::Log::enabled()) *fxx::Log::instance() << "ERROR: " << id.c_str() << ": " << e.what() << "\n";
            return Value(object->readStored(text));
        }
    }
    // An image input answers with this fixed text, whatever the host or the state holds for it.
    if (p->def.type == ParamDef::kType_Input) return Value(fxx::String("kFx4InputParameter"));
    return getValueForParamAtTime(raw, *p, time, hostTime);
}

// Reads one host parameter or one state entry by kind. A host read that fails leaves the zero it
// started with, so the caller still gets a value of the right type.
Value DriverParamContext::getValueForParamAtTime(bool raw, Driver::Param const& p, double time, CMTime hostTime) const {
    std::uint32_t const h = std::uint32_t(p.hostId);
    fxx::platform::Object const& e = entry(p.id);
    switch (p.def.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: {
        double v = 0;
        // The host keeps a percentage and the effect a fraction, so a host value of 50 reads as
        // 0.5. The state's number is not divided: it has to be stored as a fraction.
        if (state_) v = e.doubleValue();
        else if (retrieval_ && retrieval_->getFloatValue(&v, h, hostTime) && (p.def.flags & ParamDef::kFlag_Percent))
            v /= 100;
        return applyPulsewind(p, Value(v), time);
    }
    case ParamDef::kType_Bool: {
        bool v = false;
        if (state_) v = e.boolValue();
        else if (retrieval_) retrieval_->getBoolValue(&v, h, hostTime);
        return Value(v);
    }
    case ParamDef::kType_Int:
    case ParamDef::kType_Enum: {
        std::int32_t v = 0;
        if (state_) v = e.intValue();
        else if (retrieval_) retrieval_->getIntValue(&v, h, hostTime);
        // An enum gives an unsigned value. setValueFromString builds the same type, so that
        // sameValue can find the two equal.
        return p.def.type == ParamDef::kType_Enum ? Value(std::uint32_t(v)) : Value(v);
    }
    case ParamDef::kType_Color: {
        double r = 0, g = 0, b = 0;
        // Components missing from the state's text read as 0. Alpha is fixed at 1 because the
        // host's colour carries none.
        if (state_) {
            std::vector<double> v = tuple(e.stringValue(), 3);
            r = v[0], g = v[1], b = v[2];
        } else if (retrieval_) {
            retrieval_->getRedValue(&r, &g, &b, h, hostTime);
        }
        auto clamp = [](double c) { return float(std::clamp(c, 0.0, 1.0)); };
        return Value(fxx::Pixel{clamp(r), clamp(g), clamp(b), 1.0f});
    }
    case ParamDef::kType_Point: {
        // A tracked point is replaced only during a render from a state and only when the read is
        // not raw. The tracker's answer is returned directly, without passing through the audio
        // graph.
        if (state_ && !raw && isTracked(p, time)) return getTrackedValue(p.id, time);
        fxx::Point2D point{};
        // The state holds points measured from the centre. The host's run from 0 to 1 with y the
        // other way round, so a host point of (0.75, 0.25) becomes (0.25, 0.25) and its (0.5, 0.5)
        // becomes the origin.
        if (state_) {
            std::vector<double> v = tuple(e.stringValue(), 2);
            point = fxx::Point2D{float(v[0]), float(v[1])};
        } else {
            double x = 0, y = 0;
            if (retrieval_) retrieval_->getXValue(&x, &y, h, hostTime);
            point = fxx::Point2D{float(x - 0.5), float((1 - y) - 0.5)};
        }
        return applyPulsewind(p, Value(point), time);
    }
    case ParamDef::kType_String:
    case ParamDef::kType_Path: {
        std::string text;
        // With this flag the platform's watch folder is the value, even when a state is present.
        // Without a platform the text is empty.
        if (p.def.flags & ParamDef::kFlag_PathWatchFolder) {
            Platform* platform = driver_->platform();
            if (platform) text = platform->watchFolder().str();
        } else if (state_) {
            // Texts that are not UTF-8 are kept as data.
            text = e.isData() ? std::string(e.dataValue().begin(), e.dataValue().end()) : e.stringValue();
        } else if (retrieval_) {
            retrieval_->getStringParameterValue(&text, h);
        }
        return Value(fxx::String(text));
    }
    default: return Value();
    }
}

void DriverParamContext::setValue(fxx::ID const& id, Value const& v) const {
    // A context with a state describes one fixed frame, so a write to it is dropped without an
    // error, like one to an unknown name below.
    if (state_ || !setting_) return;
    Driver::Param const* p = driver_->findParam(id);
    if (!p) return;
    // A value the parameter already has is neither written nor reported: a UI definition that
    // copies values between parameters (a gang) would otherwise be told of its own copies.
    if (comparable(p->def) && holdsAlready(p->def, getValue(id, fxx::kCurrentTime), v)) return;
    std::uint32_t const h = std::uint32_t(p->hostId);
    CMTime const t = currentTime_;
    switch (p->def.type) {
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle: {
        double d = v.toDouble();
        // The reverse of the division in the read: 0.5 is sent to the host as 50.
        if (p->def.flags & ParamDef::kFlag_Percent) d *= 100;
        setting_->setFloatValue(d, h, t);
        break;
    }
    case ParamDef::kType_Bool: setting_->setBoolValue(v.toBool(), h, t); break;
    case ParamDef::kType_Int:
    case ParamDef::kType_Enum: setting_->setIntValue(v.toInt(), h, t); break;
    case ParamDef::kType_Color: {
        // Only the three colour channels are sent. Alpha is dropped, and a later read gives 1 for
        // it.
        fxx::Pixel const c = v.toPixel();
        setting_->setRedValue(c.r, c.g, c.b, h, t);
        break;
    }
    case ParamDef::kType_Point: {
        fxx::Point2D const q = twoFloats(v);
        // The reverse of the read: (0.25, 0.25) is sent as x = 0.75 and y = 1 - 0.75 = 0.25. Both
        // formulas have to change together.
        setting_->setXValue(double(q.x) + 0.5, 1 - (double(q.y) + 0.5), h, t);
        break;
    }
    case ParamDef::kType_Pair: {
        // While the toggle is on, a read returns the first component twice, so (1, 2) would come
        // back as (1, 1).
        fxx::Point2D const q = twoFloats(v);
        // Different components release the gang toggle first.
        if (q.x != q.y && p->hostCount == 3) setting_->setBoolValue(false, h + 2, t);
        setting_->setFloatValue(q.x, h, t);
        setting_->setFloatValue(q.y, h + 1, t);
        break;
    }
    case ParamDef::kType_String:
    case ParamDef::kType_Path: setting_->setStringParameterValue(v.toString().str(), h); break;
    // The object is stored as its text in data form, the same bytes that getValueAtTime hands to
    // createFromString.
    case ParamDef::kType_Custom: setting_->setCustomParameterValue(textData(v.toString()), h, t); break;
    default: break;
    }
    // This comes after the write, so a listener that reads the parameter gets the new value. If
    // the listener writes a comparable kind back unchanged, the test at the top returns before
    // reporting again and the chain ends.
    if (reportChanges_ && (p->def.flags & ParamDef::kFlag_ReportChanges)) changed(id);
}

// The text is meant to go back in through setValueFromString, so a change to a format here needs
// the matching change there.
fxx::String DriverParamContext::getValueAsString(fxx::ID const& id) const {
    Driver::Param const* p = driver_->findParam(id);
    if (!p) return fxx::String();
    if (p->def.type == ParamDef::kType_Pair) return getValue(id, fxx::kCurrentTime).toString();
    if (p->def.defaultValue.type() == Value::kType_Custom) {
        Value const v = getValue(id, fxx::kCurrentTime);
        boost::intrusive_ptr<fxx::CustomValueType> object = v.custom();
        // Binary objects are compressed and then encoded, so the result is plain text. Reading it
        // back decodes first and decompresses second.
        if (object && object->isBinary()) return fxx::Base64::encode(fxx::StringBuffer(object->toString()).compress());
        return v.toString();
    }
    Value const v = getValueForParam(*p);
    if (p->def.type == ParamDef::kType_Color) {
        fxx::Pixel const c = v.toPixel();
        // Rounds to the nearest step: 0.5 gives 128, written as 80. The mask keeps each channel to
        // two digits, so the text fits its 8 characters with the ending zero.
        auto byte = [](float channel) { return int(channel * 255.0f + 0.5f) & 0xFF; };
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
        return fxx::String::copy(text);
    }
    if (p->def.type == ParamDef::kType_Enum) {
        // A value that is not an integer counts as index 0, the first menu item.
        std::int32_t const index =
            v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toInt() : 0;
        fxx::StringList const& items = getMenuItems(id);
        if (index >= 0 && std::size_t(index) < items.size()) return items[std::size_t(index)];
        // Outside the list: the index itself, which reads back to the same value.
        return fxx::String(std::to_string(index));
    }
    return v.toString();
}

void DriverParamContext::setValueFromString(fxx::ID const& id, fxx::String const& text) const {
    Driver::Param const* p = driver_->findParam(id);
    if (!p) return;
    // The current value supplies the type: the text is parsed into a copy of it, so the result
    // stays of the parameter's kind.
    Value const current = getValue(id, fxx::kCurrentTime);
    Value next;
    bool made = false;
    boost::intrusive_ptr<fxx::CustomValueType> object = current.custom();
    if (current.type() == Value::kType_Custom && object && object->isBinary()) {
        next = current;
        next.fromString(fxx::StringBuffer(fxx::Base64::decode(text)).decompress());
        made = true;
    } else if (p->def.type == ParamDef::kType_Enum) {
        fxx::StringList const& items = getMenuItems(id);
        // The whole label has to match and the first match wins, so a label that appears twice
        // reads back as the lower index. Text that matches no label, such as a bare index, is left
        // to the general parse below.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == text) {
                next = Value(std::uint32_t(i));
                made = true;
                break;
            }
    }
    if (!made) {
        next = current;
        next.fromString(text);
    }
    // Text that gives the current value again causes no host write and no change report.
    if (!sameValue(next, current)) setValue(id, next);
}

}  // namespace FxxPlug4
