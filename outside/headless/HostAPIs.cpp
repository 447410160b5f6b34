/*
 * Answers an effect's host API calls from the state of one EffectInstance. A protocol name is
 * matched to one of the API objects built together in Objects, and each of them holds a reference
 * to the same instance. A call is first recorded on the instance; then, except for analysis
 * requests and the action counters, it takes the instance's state mutex and reads or changes
 * parameters, timeline or viewer. Parameter calls go by ID: Creation registers a HostParameter
 * with its kind, and the value calls of Retrieval and Setting later accept or refuse an access by
 * that kind or by the type of the stored value.
 */
#include "outside/headless/HostAPIs.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "outside/headless/HeadlessHost.h"

namespace fxx::headless {

// Named, not anonymous: the API objects are members of HostAPIManager::Objects, which the header
// declares, and a member of a type with internal linkage draws a warning once this file shares a
// unity batch with others.
namespace host_apis {
namespace {

using Lock = std::lock_guard<std::mutex>;

// A real host keeps slider values inside the parameter's range.
double clampToRange(HostParameter const& p, double v) {
    // Equal or reversed bounds count as no range, and the value passes through unchanged. The test
    // also keeps std::clamp within its precondition, since its result is undefined when the lower
    // bound exceeds the upper. With a range of 0 to 10, 12.7 becomes 10.
    if (p.parameterMin < p.parameterMax) return std::clamp(v, p.parameterMin, p.parameterMax);
    return v;
}

}  // namespace

// The add methods share one order: record the call, fill a HostParameter without the lock, then
// pass it to add. A call is therefore on record even when the registration is refused.
class Creation final : public FxParameterCreationAPI_v5 {
public:
    explicit Creation(EffectInstance& i) : i_(i) {}

    // Takes the parameter by value so that callers can move it in, and holds the mutex just for
    // the registration. std::mutex is not recursive, so nothing called from here may lock the
    // state mutex again. The result of create goes straight back to the effect.
    bool add(HostParameter p) {
        Lock lock(i_.stateMutex());
        return i_.parameters().create(std::move(p));
    }
    // Fills the four fields that the parameter kinds have in common. Range, default, menu entries
    // and selector keep HostParameter's own initial values until the calling method sets them.
    static HostParameter base(std::string const& name, std::uint32_t id, ParameterKind kind, FxParameterFlags flags) {
        HostParameter p;
        p.id = id;
        p.kind = kind;
        p.name = name;
        p.flags = flags;
        return p;
    }

    bool addFloatSliderWithName(std::string const& name, std::uint32_t id, double value, double parameterMin,
                                double parameterMax, double sliderMin, double sliderMax, double delta,
                                FxParameterFlags flags) override {
        i_.recordCall("addFloatSliderWithName", id);
        HostParameter p = base(name, id, ParameterKind::FloatSlider, flags);
        p.parameterMin = parameterMin, p.parameterMax = parameterMax, p.sliderMin = sliderMin, p.sliderMax = sliderMax;
        p.delta = delta;
        p.defaultValue = value;
        return add(std::move(p));
    }
    bool addIntSliderWithName(std::string const& name, std::uint32_t id, std::int32_t value, std::int32_t parameterMin,
                              std::int32_t parameterMax, std::int32_t sliderMin, std::int32_t sliderMax,
                              std::int32_t delta, FxParameterFlags flags) override {
        i_.recordCall("addIntSliderWithName", id);
        HostParameter p = base(name, id, ParameterKind::IntSlider, flags);
        // The integer bounds go into the same fields that the float slider fills with doubles. A
        // double holds each 32-bit integer exactly, so nothing is lost and clampToRange serves
        // both slider kinds.
        p.parameterMin = parameterMin, p.parameterMax = parameterMax, p.sliderMin = sliderMin, p.sliderMax = sliderMax;
        p.delta = delta;
        p.defaultValue = value;
        return add(std::move(p));
    }
    bool addToggleButtonWithName(std::string const& name, std::uint32_t id, bool value,
                                 FxParameterFlags flags) override {
        i_.recordCall("addToggleButtonWithName", id);
        HostParameter p = base(name, id, ParameterKind::Toggle, flags);
        p.defaultValue = value;
        return add(std::move(p));
    }
    bool addPopupMenuWithName(std::string const& name, std::uint32_t id, std::uint32_t value,
                              std::vector<std::string> const& entries, FxParameterFlags flags) override {
        i_.recordCall("addPopupMenuWithName", id);
        HostParameter p = base(name, id, ParameterKind::Popup, flags);
        p.menuEntries = entries;
        p.parameterMin = 0;
        // Entries are numbered from zero, so three entries give a range of 0 to 2. The empty case
        // needs its own branch because size() is unsigned and 0 - 1 would wrap to a huge maximum.
        p.parameterMax = entries.empty() ? 0 : double(entries.size() - 1);
        // The cast picks the signed 32-bit type, which is the type getIntValue looks for in a
        // stored value.
        p.defaultValue = std::int32_t(value);
        return add(std::move(p));
    }
    bool addColorParameterWithName(std::string const& name, std::uint32_t id, double r, double g, double b,
                                   FxParameterFlags flags) override {
        i_.recordCall("addColorParameterWithName", id);
        HostParameter p = base(name, id, ParameterKind::Color, flags);
        p.defaultValue = Color{r, g, b};
        return add(std::move(p));
    }
    bool addPointParameterWithName(std::string const& name, std::uint32_t id, double x, double y,
                                   FxParameterFlags flags) override {
        i_.recordCall("addPointParameterWithName", id);
        HostParameter p = base(name, id, ParameterKind::Point, flags);
        p.defaultValue = FxPoint2D{x, y};
        return add(std::move(p));
    }
    bool addStringParameterWithName(std::string const& name, std::uint32_t id, std::string const& value,
                                    FxParameterFlags flags) override {
        i_.recordCall("addStringParameterWithName", id);
        HostParameter p = base(name, id, ParameterKind::String, flags);
        p.defaultValue = value;
        return add(std::move(p));
    }
    bool addPushButtonWithName(std::string const& name, std::uint32_t id, FxSelector const& selector,
                               FxParameterFlags flags) override {
        i_.recordCall("addPushButtonWithName", id);
        HostParameter p = base(name, id, ParameterKind::PushButton, flags);
        p.selector = selector;
        // A button carries a bool like a toggle does, which is why setBoolValue accepts both
        // kinds. The selector is only stored here; nothing in this method calls it.
        p.defaultValue = false;
        return add(std::move(p));
    }
    bool addCustomParameterWithName(std::string const& name, std::uint32_t id, fxx::platform::Object const& value,
                                    FxParameterFlags flags) override {
        i_.recordCall("addCustomParameterWithName", id);
        HostParameter p = base(name, id, ParameterKind::Custom, flags);
        p.defaultValue = value;
        return add(std::move(p));
    }
    bool addImageReferenceWithName(std::string const& name, std::uint32_t id, FxParameterFlags flags) override {
        i_.recordCall("addImageReferenceWithName", id);
        // No default is set for an image reference. Its footage is looked up by parameter ID
        // instead, as Timing's durationTime does through imageParameterClip.
        return add(base(name, id, ParameterKind::ImageReference, flags));
    }
    bool startParameterSubGroup(std::string const& name, std::uint32_t id, FxParameterFlags flags) override {
        i_.recordCall("startParameterSubGroup", id);
        Lock lock(i_.stateMutex());
        // Opening and closing a group changes state that is kept between calls, so the order in
        // which the effect makes its start, add and end calls matters. This path bypasses add, so
        // it takes the lock itself.
        return i_.parameters().startGroup(name, id, flags);
    }
    bool endParameterSubGroup() override {
        i_.recordCall("endParameterSubGroup");
        Lock lock(i_.stateMutex());
        return i_.parameters().endGroup();
    }

private:
    EffectInstance& i_;
};

// The getters write through their output pointers only when they return true; on an unknown ID or
// a value of another type the caller's variables keep what they held. The pointers are not tested,
// so they must not be null, unlike those of the Timing calls.
class Retrieval final : public FxParameterRetrievalAPI_v6 {
public:
    explicit Retrieval(EffectInstance& i) : i_(i) {}

    // Common path of the getters: record, lock, find the parameter, evaluate it at the given time,
    // then let the reader check the type and copy the result out. The reader runs with the state
    // mutex held, so it must not call another API method that locks it.
    template <class Reader>
    bool read(char const* method, std::uint32_t id, CMTime time, Reader reader) {
        i_.recordCall(method, id, time);
        Lock lock(i_.stateMutex());
        HostParameter const* p = i_.parameters().find(id);
        if (!p) return false;
        // The lookup, the evaluation and the copy happen under one lock, so p stays usable and a
        // concurrent setter cannot change the value halfway through.
        return reader(*p, i_.parameters().valueAt(id, time));
    }

    bool getFloatValue(double* value, std::uint32_t id, CMTime time) override {
        return read("getFloatValue", id, time, [&](HostParameter const&, ParameterValue const& v) {
            if (auto const* d = std::get_if<double>(&v)) return *value = *d, true;
            // An integer is widened, so int sliders and popups can be read as floats too: a stored
            // 3 arrives as 3.0. The reverse does not hold, as getIntValue refuses a double.
            if (auto const* n = std::get_if<std::int32_t>(&v)) return *value = *n, true;
            return false;
        });
    }
    bool getIntValue(std::int32_t* value, std::uint32_t id, CMTime time) override {
        return read("getIntValue", id, time, [&](HostParameter const&, ParameterValue const& v) {
            if (auto const* n = std::get_if<std::int32_t>(&v)) return *value = *n, true;
            return false;
        });
    }
    bool getBoolValue(bool* value, std::uint32_t id, CMTime time) override {
        return read("getBoolValue", id, time, [&](HostParameter const&, ParameterValue const& v) {
            if (auto const* b = std::get_if<bool>(&v)) return *value = *b, true;
            return false;
        });
    }
    bool getRedValue(double* r, double* g, double* b, std::uint32_t id, CMTime time) override {
        return read("getRedValue", id, time, [&](HostParameter const&, ParameterValue const& v) {
            auto const* c = std::get_if<Color>(&v);
            if (!c) return false;
            *r = c->red, *g = c->green, *b = c->blue;
            return true;
        });
    }
    bool getXValue(double* x, double* y, std::uint32_t id, CMTime time) override {
        return read("getXValue", id, time, [&](HostParameter const&, ParameterValue const& v) {
            auto const* p = std::get_if<FxPoint2D>(&v);
            if (!p) return false;
            *x = p->x, *y = p->y;
            return true;
        });
    }
    bool getStringParameterValue(std::string* value, std::uint32_t id) override {
        // The protocol's string getter has no time argument, so the invalid time stands in for it,
        // both in the recorded call and in the evaluation.
        return read("getStringParameterValue", id, kCMTimeInvalid, [&](HostParameter const&, ParameterValue const& v) {
            auto const* s = std::get_if<std::string>(&v);
            if (!s) return false;
            *value = *s;
            return true;
        });
    }
    bool getCustomParameterValue(fxx::platform::Object* value, std::uint32_t id, CMTime time) override {
        return read("getCustomParameterValue", id, time, [&](HostParameter const& p, ParameterValue const& v) {
            // The kind decides here, not the stored type. A custom parameter without an object
            // still succeeds and yields an empty Object, so the caller can tell "no value yet"
            // from "no such parameter", which returns false.
            if (p.kind != ParameterKind::Custom) return false;
            auto const* o = std::get_if<fxx::platform::Object>(&v);
            *value = o ? *o : fxx::platform::Object();
            return true;
        });
    }
    bool getParameterFlags(FxParameterFlags* flags, std::uint32_t id) override {
        // Flags belong to the parameter and not to its value, so the evaluated value is ignored
        // and the call works for each kind.
        return read("getParameterFlags", id, kCMTimeInvalid, [&](HostParameter const& p, ParameterValue const&) {
            *flags = p.flags;
            return true;
        });
    }

private:
    EffectInstance& i_;
};

class Setting final : public FxParameterSettingAPI_v5 {
public:
    explicit Setting(EffectInstance& i) : i_(i) {}

    // Counterpart of Retrieval's read. The writer sees the parameter and returns the value to
    // store, or nullopt when the kind does not take this type. An unknown ID and a refused kind
    // both return false and leave the parameter as it was; otherwise the result of setValueAt is
    // returned.
    template <class Writer>
    bool write(char const* method, std::uint32_t id, CMTime time, Writer writer) {
        i_.recordCall(method, id, time);
        Lock lock(i_.stateMutex());
        HostParameter* p = i_.parameters().find(id);
        if (!p) return false;
        std::optional<ParameterValue> v = writer(*p);
        if (!v) return false;
        return i_.parameters().setValueAt(id, time, std::move(*v));
    }

    bool setFloatValue(double value, std::uint32_t id, CMTime time) override {
        return write("setFloatValue", id, time, [&](HostParameter const& p) -> std::optional<ParameterValue> {
            // The returned type must match the parameter's kind, because the getters test the
            // stored type. That is why an int slider gets an int32 even though the caller passed a
            // double.
            if (p.kind == ParameterKind::FloatSlider) return clampToRange(p, value);
            // Clamping comes before rounding, so a slider with a range never hands lround a number
            // beyond its int32 bounds. With a range of 0 to 10, 12.7 gives 10 and 3.5 gives 4,
            // since lround rounds halves away from zero.
            if (p.kind == ParameterKind::IntSlider) return std::int32_t(std::lround(clampToRange(p, value)));
            return std::nullopt;
        });
    }
    bool setIntValue(std::int32_t value, std::uint32_t id, CMTime time) override {
        return write("setIntValue", id, time, [&](HostParameter const& p) -> std::optional<ParameterValue> {
            // The value passes through double for the clamp and comes back exact, because the
            // bounds of both kinds were set from whole numbers. A popup with three entries turns 7
            // into 2. Float sliders are refused here, although setFloatValue accepts int sliders.
            if (p.kind == ParameterKind::IntSlider || p.kind == ParameterKind::Popup)
                return std::int32_t(clampToRange(p, value));
            return std::nullopt;
        });
    }
    bool setBoolValue(bool value, std::uint32_t id, CMTime time) override {
        return write("setBoolValue", id, time, [&](HostParameter const& p) -> std::optional<ParameterValue> {
            if (p.kind == ParameterKind::Toggle || p.kind == ParameterKind::PushButton) return value;
            return std::nullopt;
        });
    }
    bool setRedValue(double r, double g, double b, std::uint32_t id, CMTime time) override {
        return write("setRedValue", id, time, [&](HostParameter const& p) -> std::optional<ParameterValue> {
            if (p.kind == ParameterKind::Color) return Color{r, g, b};
            return std::nullopt;
        });
    }
    bool setXValue(double x, double y, std::uint32_t id, CMTime time) override {
        return write("setXValue", id, time, [&](HostParameter const& p) -> std::optional<ParameterValue> {
            if (p.kind == ParameterKind::Point) return FxPoint2D{x, y};
            return std::nullopt;
        });
    }
    bool setStringParameterValue(std::string const& value, std::uint32_t id) override {
        return write("setStringParameterValue", id, kCMTimeInvalid,
                     [&](HostParameter const& p) -> std::optional<ParameterValue> {
                         if (p.kind == ParameterKind::String) return value;
                         return std::nullopt;
                     });
    }
    bool setCustomParameterValue(fxx::platform::Object const& value, std::uint32_t id, CMTime time) override {
        return write("setCustomParameterValue", id, time, [&](HostParameter const& p) -> std::optional<ParameterValue> {
            if (p.kind == ParameterKind::Custom) return value;
            return std::nullopt;
        });
    }
    bool setParameterFlags(FxParameterFlags flags, std::uint32_t id) override {
        // Does not go through write, because flags have no time and no type to check. It repeats
        // the same order of recording first and locking second.
        i_.recordCall("setParameterFlags", id);
        Lock lock(i_.stateMutex());
        return i_.parameters().setFlags(id, flags);
    }

private:
    EffectInstance& i_;
};

// Counts the actions that the effect opens and closes. Nothing checks that the calls pair up: the
// object passed in is ignored, and the manager's openActions works out the difference, so three
// starts and two ends leave 1.
class Action final : public FxCustomParameterActionAPI_v4 {
public:
    explicit Action(EffectInstance& i) : i_(i) {}
    void startAction(FxObject*) override {
        i_.recordCall("startAction");
        ++started;
    }
    void endAction(FxObject*) override {
        i_.recordCall("endAction");
        ++ended;
    }
    CMTime currentTime() override {
        i_.recordCall("currentTime");
        Lock lock(i_.stateMutex());
        return i_.timeline().currentTime;
    }
    // Atomic because they are raised and read without the state mutex. They are public so that
    // HostAPIManager can report them.
    std::atomic<int> started{0}, ended{0};

private:
    EffectInstance& i_;
};

class Timing final : public FxTimingAPI_v4 {
public:
    explicit Timing(EffectInstance& i) : i_(i) {}
    // Common path of the calls that return a time through a pointer. A null pointer is accepted:
    // the call is still recorded, but get does not run. Like the readers above, get runs with the
    // lock held.
    template <class Get>
    void time(char const* method, CMTime* out, Get get) {
        i_.recordCall(method);
        Lock lock(i_.stateMutex());
        if (out) *out = get(i_.timeline());
    }
    void durationTimeForEffect(CMTime* d) override {
        time("durationTimeForEffect", d, [](Timeline const& t) { return t.effectDuration; });
    }
    void startTimeForEffect(CMTime* s) override {
        time("startTimeForEffect", s, [](Timeline const& t) { return t.effectStart; });
    }
    void startTimeOfInputToFilter(CMTime* s) override {
        time("startTimeOfInputToFilter", s, [](Timeline const& t) { return t.inputStart; });
    }
    void frameDuration(CMTime* d) override {
        time("frameDuration", d, [](Timeline const& t) { return t.frameDuration(); });
    }
    std::uint64_t timelineFpsNumeratorForEffect() override {
        i_.recordCall("timelineFpsNumeratorForEffect");
        Lock lock(i_.stateMutex());
        return i_.timeline().fpsNumerator;
    }
    std::uint64_t timelineFpsDenominatorForEffect() override {
        i_.recordCall("timelineFpsDenominatorForEffect");
        Lock lock(i_.stateMutex());
        return i_.timeline().fpsDenominator;
    }
    FxFieldOrder fieldOrderForInputToFilter() override {
        i_.recordCall("fieldOrderForInputToFilter");
        Lock lock(i_.stateMutex());
        return i_.timeline().fieldOrder;
    }
    void durationTime(CMTime* duration, std::uint32_t parameterID) override {
        i_.recordCall("durationTime", parameterID);
        Lock lock(i_.stateMutex());
        // The clip pointer comes from the instance's state, so it is looked up and used under the
        // same lock. With no clip, or an empty one, the duration is zero; 50 frames of 1/25 s give
        // 2 s.
        Clip const* clip = i_.imageParameterClip(parameterID);
        if (duration)
            *duration = clip && !clip->empty()
                            ? CMTimeMultiply(i_.timeline().frameDuration(), std::int32_t(clip->frameCount))
                            : kCMTimeZero;
    }

private:
    EffectInstance& i_;
};

// These calls go to the instance without taking the state mutex here, unlike those of the other
// API objects. Adding a lock around them would need a check of what requestAnalysis locks or calls
// in turn.
class Analysis final : public FxAnalysisAPI_v2 {
public:
    explicit Analysis(EffectInstance& i) : i_(i) {}
    FxAnalysisState analysisStateForEffect() override {
        i_.recordCall("analysisStateForEffect");
        return i_.analysisState();
    }
    bool startForwardAnalysis(FxAnalysisLocation, FxError* error) override {
        i_.recordCall("startForwardAnalysis");
        // The location argument is ignored, and 0 is passed as the parameter ID. Calling the other
        // overload with ID 0 makes the same request.
        return i_.requestAnalysis(0, error);
    }
    bool startForwardAnalysis(FxAnalysisLocation, std::uint32_t parameterID, FxError* error) override {
        i_.recordCall("startForwardAnalysis", parameterID);
        return i_.requestAnalysis(parameterID, error);
    }

private:
    EffectInstance& i_;
};

class OnScreen final : public FxOnScreenControlAPI_v4 {
public:
    explicit OnScreen(EffectInstance& i) : i_(i) {}
    double canvasPixelAspectRatio() override {
        i_.recordCall("canvasPixelAspectRatio");
        Lock lock(i_.stateMutex());
        return i_.viewer().pixelAspect;
    }
    std::optional<FxMatrix44> objectToScreenTransform() override {
        i_.recordCall("objectToScreenTransform");
        Lock lock(i_.stateMutex());
        // An empty result tells the effect that the viewer has no transform, which it could not
        // tell from an identity matrix.
        if (!i_.viewer().hasTransform) return std::nullopt;
        return i_.viewer().objectToScreen();
    }
    void convertPointFromSpace(FxDrawingCoordinates from, double x, double y, FxDrawingCoordinates to, double* toX,
                               double* toY) override {
        i_.recordCall("convertPointFromSpace");
        Lock lock(i_.stateMutex());
        // Both coordinates are converted together before either is written, so a caller that needs
        // just one may pass null for the other.
        FxPoint2D p = i_.viewer().convert(from, {x, y}, to);
        if (toX) *toX = p.x;
        if (toY) *toY = p.y;
    }

private:
    EffectInstance& i_;
};

}  // namespace host_apis

// Defined here so that the header need not know the API classes. The constructors only bind the
// reference and call nothing on the instance, but the instance must outlive the manager, since
// each later call goes through that reference.
struct HostAPIManager::Objects {
    explicit Objects(EffectInstance& i)
        : creation(i), retrieval(i), setting(i), action(i), timing(i), analysis(i), onScreen(i) {}
    host_apis::Creation creation;
    host_apis::Retrieval retrieval;
    host_apis::Setting setting;
    host_apis::Action action;
    host_apis::Timing timing;
    host_apis::Analysis analysis;
    host_apis::OnScreen onScreen;
};

HostAPIManager::HostAPIManager(EffectInstance& instance) : objects_(std::make_unique<Objects>(instance)) {}

// Defaulted here and not in the header, because unique_ptr needs the complete Objects type to
// delete it.
HostAPIManager::~HostAPIManager() = default;

// Returns a pointer owned by the manager. The same name gives the same object each time, and it
// stays valid until the manager is destroyed. The match is on the exact name, version included; an
// unknown name gives null.
FxAPIObject* HostAPIManager::apiForProtocolNamed(std::string_view name) {
    // Tested first, so withholding wins over any match below. It affects lookups only: a pointer
    // that the effect obtained earlier keeps working. The set's transparent comparator lets a
    // string_view be looked up without building a string.
    if (withheld_.count(name)) return nullptr;
    if (name == FxParameterCreationAPI_v5::protocolName) return &objects_->creation;
    if (name == FxParameterRetrievalAPI_v6::protocolName) return &objects_->retrieval;
    if (name == FxParameterSettingAPI_v5::protocolName) return &objects_->setting;
    if (name == FxCustomParameterActionAPI_v4::protocolName) return &objects_->action;
    if (name == FxTimingAPI_v4::protocolName) return &objects_->timing;
    if (name == FxAnalysisAPI_v2::protocolName) return &objects_->analysis;
    if (name == FxOnScreenControlAPI_v4::protocolName) return &objects_->onScreen;
    return nullptr;
}

// The names form a set, so withholding twice is undone by one offer. Neither call takes a lock, so
// the set should not change while another thread is looking up an API.
void HostAPIManager::withhold(std::string protocolName) { withheld_.insert(std::move(protocolName)); }

void HostAPIManager::offer(std::string const& protocolName) {
    auto it = withheld_.find(protocolName);
    // Offering a protocol that was not withheld does nothing; erasing the end iterator would be
    // undefined.
    if (it != withheld_.end()) withheld_.erase(it);
}

int HostAPIManager::actionsStarted() const { return objects_->action.started; }
int HostAPIManager::actionsEnded() const { return objects_->action.ended; }

}  // namespace fxx::headless
