// The plug-in state of a frame (pluginState:atTime:quality:error:); its strict decoding is in
// PluginStateDecode.cpp.
#include "host/PluginState.h"

#include <cmath>
#include <exception>
#include <string>

#include "core/Log.h"
#include "host/DriverExecContext.h"
#include "host/Effect.h"
#include "host/FcpHost.h"
#include "host/FrameTime.h"
#include "host/PluginContext.h"
#include "host/Progress.h"
#include "platform/foundation/KeyedArchive.h"

namespace FxxPlug4 {

namespace {

using fxx::platform::Array;
using fxx::platform::Dictionary;
using fxx::platform::Object;

// True when the text can be archived as a text (UTF-8 without zero bytes).
bool archivableText(std::string const& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char const c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || s.size() - i <= std::size_t(extra)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + std::size_t(k)]) >> 6) != 2) return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}

Object timeValue(CMTime t) { return Object::integer(t.value); }
Object timeScale(CMTime t) { return Object::integer(t.timescale); }

}  // namespace

}  // namespace FxxPlug4

bool SLX_FxxEffect::pluginState(fxx::platform::Bytes* pluginState, CMTime renderTime, FxQuality qualityLevel,
                                FxError* error) {
    using namespace FxxPlug4;
    auto* retrieval = m_apiManager ? m_apiManager->apiForProtocol<FxParameterRetrievalAPI_v6>() : nullptr;
    if (!retrieval) {
        if (error)
            *error = FxError{kFxPlugErrorDomain, kFxError_APIUnavailable,
                             "Unable to get the FxParameterRetrievalAPI_v6 in "
                             "-[SLX_FxxEffect pluginState:atTime:quality:error:]"};
        return false;
    }
    if (!m_driver || !m_driver->hasOperator()) return false;
    FxTimingAPI_v4* timing = m_apiManager->apiForProtocol<FxTimingAPI_v4>();
    DriverParamContext params(m_driver, m_apiManager.get(), false, kCMTimeZero);

    // The state's entries, gathered and then sorted into its dictionary once: set one by one,
    // each moved the entries after it (a fifth of the state's work at a hundred parameters).
    std::vector<Dictionary::Entry> entries;
    auto const put = [&entries](fxx::platform::Key key, Object value) {
        entries.emplace_back(std::move(key), std::move(value));
    };
    // Timing.
    std::uint64_t const numerator = timing ? timing->timelineFpsNumeratorForEffect() : 0;
    std::uint64_t const denominator = timing ? timing->timelineFpsDenominatorForEffect() : 0;
    CMTime duration = kCMTimeZero, start{}, frameDuration = kCMTimeInvalid;
    FxFieldOrder fieldOrder = kFxFieldOrder_Progressive;
    if (timing) {
        timing->durationTimeForEffect(&duration);
        timing->startTimeForEffect(&start);
        timing->frameDuration(&frameDuration);
        fieldOrder = timing->fieldOrderForInputToFilter();
    }
    // Frames are counted on the exact fraction of the rate (1 frame per second without a
    // denominator, none at all at a rate of 0).
    FrameRate const rate = FrameRate::of(numerator, denominator == 0 ? 1 : denominator);
    double const fps = denominator == 0 ? 1.0 : double(numerator) / double(denominator);
    double total = 0, part = 0;
    if (denominator == 0 || numerator != 0) {
        FrameRate const r = denominator == 0 ? FrameRate{} : rate;
        total = r.halfFrames(duration);
        part = std::min(total - 1, r.halfFrames(CMTimeSubtract(renderTime, start)));
    }
    put("renderTime.value", timeValue(renderTime));
    put("renderTime.timescale", timeScale(renderTime));
    put("rate_num", Object::integer(std::int64_t(numerator)));
    put("rate_den", Object::integer(std::int64_t(denominator)));
    put("effectDuration.value", timeValue(duration));
    put("effectDuration.timescale", timeScale(duration));
    put("effectStart.value", timeValue(start));
    put("effectStart.timescale", timeScale(start));
    put("qualityLevel", Object::integer(std::int64_t(std::int32_t(qualityLevel))));
    put("source.part", Object::real(part));
    put("source.total", Object::real(total));
    put("frameDuration.value", timeValue(frameDuration));
    put("frameDuration.timescale", timeScale(frameDuration));

    // The host parameters a render needs.
    std::int32_t gpu = 0;
    retrieval->getIntValue(&gpu, 6, renderTime);
    put("GPU Rendering", Object::integer(gpu));
    for (auto const& [id, name] : {std::pair<std::uint32_t, char const*>{9, "QuireData"}, {11, "QuireExtractedData"}}) {
        Object data;
        retrieval->getCustomParameterValue(&data, id, renderTime);
        if (!data.isNull()) put(name, data);
    }
    if (m_effectHasViewMenu) {
        std::int32_t view = 0;
        retrieval->getIntValue(&view, 99, renderTime);
        put("View", Object::integer(view));
    }

    // Every operator parameter in its text form.
    Dictionary inputMap;
    for (fxx::ID id : m_driver->paramOrder) {
        if (id.lastSuffix() == "quireLaunch") id = id.lastBase() + "quireData";
        bool custom = false;
        fxx::Value const value = params.getValueAtTime(false, id, fxx::kCurrentTime, renderTime, &custom);
        fxx::String const text = value.toString();
        std::string const bytes(text.c_str(), std::size_t(text.length()));
        if (bytes == "kFx4InputParameter") {
            fxx::Value const index = params.getParamIndex(id);
            inputMap.set(id.str(), Object::integer(index.type() == fxx::Value::kType_Int ? index.toInt() : 0));
        }
        if (custom || !archivableText(bytes)) put(id.str(), Object::data(bytes.data(), bytes.size()));
        else put(id.str(), Object::string(bytes));
    }

    // The input schedule: which inputs the operator prepares at which frames.
    PrepareContext::Schedule schedule;
    {
        boost::intrusive_ptr<fxx::Engine> engine = getRenderEngine();
        xFxRenderInfo info;
        info.fps = fps;
        info.part = info.current = part;
        info.total = total;
        info.start = 0;
        info.time = renderTime;
        PrepareContext prepare(m_driver, engine, m_apiManager.get(), &info, schedule);
        prepare.setCurrentTime(renderTime);
        prepare.setFrame(part);
        fxx::Operator::OutputContext out;
        out.host = &FcpHost::instance();
        out.copyHostFlags();
        out.roi = fxx::Box();
        out.dod = fxx::Box();
        PluginContext* context = PluginContext::instance();
        out.resources = context ? context->resources.get() : nullptr;
        out.time = part;
        out.duration = total;
        out.frameRate = fps;
        out.field = fieldOrder == kFxFieldOrder_UpperFirst   ? fxx::Operator::OutputContext::kField_Even
                    : fieldOrder == kFxFieldOrder_LowerFirst ? fxx::Operator::OutputContext::kField_Odd
                                                             : fxx::Operator::OutputContext::kField_None;
        out.engine = engine.get();
        try {
            m_driver->op->prepare(fxx::ID("output"), prepare, out);
        } catch (std::exception const& e) {
            if (fxx::Log* l = fxx::Log::instance()) *l << "ERROR: SLX+ plug-in state - prepare: " << e.what() << "\n";
        } catch (...) {
            if (fxx::Log* l = fxx::Log::instance()) *l << "ERROR: SLX+ plug-in state - prepare failed\n";
        }
    }
    Dictionary scheduleMap;
    for (auto const& [index, frame] : schedule) {
        Object* frames = scheduleMap.find(std::int64_t(index));
        if (!frames) {
            scheduleMap.set(std::int64_t(index), Object(Array{}));
            frames = scheduleMap.find(std::int64_t(index));
        }
        frames->mutableArray()->push_back(Object::real(frame));
    }
    put(kInputScheduleMap, Object(std::move(scheduleMap)));
    put(kInputParameterMap, Object(std::move(inputMap)));

    Object root(Dictionary(std::move(entries)));
    std::optional<fxx::platform::Bytes> archive = fxx::platform::KeyedArchiver::archivedData(root);
    if (!archive) return false;
    // The host hands these very bytes back for the frame's schedule and render: what they decode
    // to is this dictionary (the archive keeps every value as it is), kept as the last state
    // decoded, so that neither decodes them again (a fifth of a frame's state work, 0.24 ms for
    // License Plate ML's 134 parameters).
    keepDecodedState(*archive, std::move(*root.mutableDictionary()));
    if (pluginState) *pluginState = std::move(*archive);
    return true;
}
