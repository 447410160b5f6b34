// The effect side of a planar tracker run: the launch requests and the run on the main thread.
#include <cmath>
#include <exception>
#include <memory>

#include "core/Log.h"
#include "host/BrowserFrameSource.h"
#include "host/DriverExecContext.h"
#include "host/Effect.h"
#include "host/HostValues.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "host/TrackerHost.h"
#include "tracking/QuireExtractedParamData.h"
#include "tracking/QuireHelper.h"

namespace {

// The host looks custom parameters up by these ids, so they must match the ids the effect
// registers them under. The first holds the project for the effect-wide mask and track launches,
// and the second receives the extracted track data.
constexpr std::int32_t kQuireData = 9;
constexpr std::int32_t kQuireExtractedData = 11;

// The constant is the largest double below 0.5. Adding 0.5 itself would lift 0.49999999999999994
// to 1, while this sum stays below 1 and truncates to 0. Exact halves still round outwards, 2.5 to
// 3 and -2.5 to -3, because the addition itself rounds up to the whole number.
double roundHalfAway(double x) { return double(std::int64_t(x + (x < 0 ? -0.49999999999999994 : 0.49999999999999994))); }

// The bytes of a custom parameter at time zero as a byte string; false when it cannot be read.
bool readCustom(FxParameterRetrievalAPI_v6* retrieval, std::int32_t id, fxx::String& bytes) {
    fxx::platform::Object value;
    if (!retrieval || !retrieval->getCustomParameterValue(&value, std::uint32_t(id), kCMTimeZero)) return false;
    // A value that can be read but is empty or no data counts as success with an empty string. An
    // effect without a project can therefore still open the GUI; only a failed read stops the run.
    bytes = fxx::String();
    if (value.isData() && !value.dataValue().empty())
        bytes = fxx::String::copy(reinterpret_cast<char const*>(value.dataValue().data()),
                                  std::int32_t(value.dataValue().size()));
    return true;
}

}  // namespace

void SLX_FxxEffect::launchQuireMask() {
    if (m_inRunOutProcess) return;
    m_quireGuiMode = kQuireGuiMode_Mask;
    m_quireDataParamIdx = kQuireData;
    // The closure carries its own mode and parameter id, so the posted run does not depend on what
    // the members hold by the time the main thread gets to it.
    postToMain([](SLX_FxxEffect& self) { self.runQuire(kQuireGuiMode_Mask, kQuireData); });
}

void SLX_FxxEffect::launchQuireParamTrack() {
    if (m_inRunOutProcess) return;
    m_quireGuiMode = kQuireGuiMode_Track;
    m_quireDataParamIdx = kQuireData;
    postToMain([](SLX_FxxEffect& self) { self.runQuire(kQuireGuiMode_Track, kQuireData); });
}

void SLX_FxxEffect::launchQuireOpMask(std::int32_t hostId) {
    if (m_inRunOutProcess) return;
    // Each operator mask keeps its project in a parameter at a fixed offset from the operator's
    // own host id. runQuire later looks this same sum up in the driver's hostIds.
    std::int32_t const dataParam = hostId + FxxPlug4::Driver::kQuireDataOffset;
    m_quireGuiMode = kQuireGuiMode_Mask;
    m_quireDataParamIdx = dataParam;
    postToMain([dataParam](SLX_FxxEffect& self) { self.runQuire(kQuireGuiMode_Mask, dataParam); });
}

// Runs one GUI session from start to end: gather the timing, build the frame source, find a frame
// size, launch the GUI on the stored project, read back what it saved, then apply the mask
// settings or extract the tracks. The work sits in a lambda so that its early returns, its
// exceptions and its normal end all reach the one shutDownOutProcess call after it.
void SLX_FxxEffect::runQuire(std::int32_t guiMode, std::int32_t dataParam) {
    m_inRunOutProcess = true;
    m_cancelAnalysis = false;
    PluginContext* plugin = PluginContext::instance();
    if (!m_driver || !plugin) {
        shutDownOutProcess();
        return;
    }
    boost::intrusive_ptr<fxx::Engine> const engine = plugin->cpuEngine;
    FxAPIManager* api = m_apiManager.get();
    // Every way out of the run releases what it made (the parameter context last, closing the undo
    // action) before the run is ended.
    auto run = [&] {
        FxxPlug4::DriverParamContext context(m_driver, api, true, kCMTimeZero);
        CMTime clipStart{}, effectStart{}, current{};
        double seconds = 0, fps = 0;
        context.getTimeDurationRate(&clipStart, &effectStart, &seconds, &fps, &current);
        {
            // The timing is fetched into locals first and the lock covers only the copies, so the
            // mutex is not held while the host is being asked.
            std::lock_guard lock(m_fxeMutex);
            m_clipStartTime = clipStart;
            m_effectStartTime = effectStart;
            m_clipFPS = fps;
            m_currentTime = current;
        }
        std::int32_t first = 0, end = 0, currentFrame = 0;
        getFramesForDuration(seconds, &first, &end, &currentFrame, hasTrimData());

        // The old source is dropped before the new one is built. Assigning the make_unique result
        // alone would keep both alive during the construction.
        m_frameSource.reset();
        fxx::String const inputName = m_driver->inputs.empty() ? fxx::String() : fxx::String(m_driver->inputs[0].id.str());
        m_frameSource = std::make_unique<FxxPlug4::BrowserFrameSource>(context, inputName, engine, end, m_fps,
                                                                       currentFrame, first);
        m_frameSource->m_effect = this;

        // The size is tried in three steps: the analysis size already known, the same after
        // waiting for the current frame, then the effect's frame size. If all of them are zero,
        // the run ends without opening the GUI.
        if (analysisFrameSize().width == 0 || analysisFrameSize().height == 0) waitForImage(fxx::ID(), currentFrame);
        fxx::Size size = analysisFrameSize();
        if (size.width == 0 || size.height == 0) size = frameSize();
        if (size.width == 0 || size.height == 0) return;

        // This is a local copy, so the changes do not reach the effect's own render information.
        // exec keeps a pointer to it, which is why it is declared first and must stay in scope as
        // long as exec does.
        FxxPlug4::xFxRenderInfo info = renderInfo();
        info.size = size;
        // This field decides where a save made in the GUI lands, because saveHandle writes to the
        // parameter it names.
        info.quireDataParam = dataParam;
        info.fps = m_fps;
        info.part = info.current = currentFrame;
        // At 29.97 frames per second, 10 seconds give 299.7, which becomes 300 frames.
        info.total = roundHalfAway(m_fps * seconds);
        info.start = first;

        auto* retrieval = api ? api->apiForProtocol<FxParameterRetrievalAPI_v6>() : nullptr;
        auto* setting = api ? api->apiForProtocol<FxParameterSettingAPI_v5>() : nullptr;
        fxx::String bytes;
        if (!readCustom(retrieval, dataParam, bytes)) return;
        boost::intrusive_ptr<fxx::QuireProjectData> project = fxx::QuireProjectData::makeFromString(bytes);

        FxxPlug4::DriverExecContext exec(m_driver, engine, api, &info, info.input, 0, FxxPlug4::kPrecisionDisabled);
        FxxPlug4::TrackerEngine platform(m_driver->platform());
        QuireHelper helper(&platform, m_driver->libraryHandle);
        KELHostSLXFxPlug gui(KEL::kCallMode_Gui, QuireGuiMode(guiMode), project.get(), &exec, m_frameSource.get());
        helper.LaunchQuireUI(&gui);

        fxx::String saved;
        // The GUI's saves go to the parameter through a temporary project, so the text is read
        // again here and loaded into the local project, which the extraction below works from.
        readCustom(retrieval, dataParam, saved);
        project->fromString(saved);

        if (saved.length() > 0 && guiMode == kQuireGuiMode_Mask) {
            if (dataParam == kQuireData) {
                fxx::Value const mode = exec.getValue(fxx::ID("_pc.pcMode"));
                bool const integral = mode.type() == fxx::Value::kType_Int || mode.type() == fxx::Value::kType_UInt;
                // A mode that is already a non-zero integer is the user's choice and is kept: 2
                // stays 2, while 0 or a non-integer value becomes 1. The shape below is written
                // only if it is not yet 5, which avoids needless parameter changes.
                if (!integral || mode.toInt() == 0) exec.setValue(fxx::ID("_pc.pcMode"), fxx::Value(std::int32_t(1)));
                fxx::Value const shape = exec.getValue(fxx::ID("_pc.mask.shape"));
                bool const isSpline = (shape.type() == fxx::Value::kType_Int || shape.type() == fxx::Value::kType_UInt) &&
                                      shape.toInt() == 5;
                if (!isSpline) exec.setValue(fxx::ID("_pc.mask.shape"), fxx::Value(std::int32_t(5)));
            } else {
                // at() throws for an id the driver does not know, and the outer catch then ends
                // the run.
                fxx::ID const id = m_driver->hostIds.at(dataParam);
                fxx::ID const owner = id.base();
                fxx::UiDefinition const* ui = nullptr;
                // Each test also requires the definition to exist, so an owner whose definition is
                // missing falls through to the operator's own.
                if (owner == "_pc" && m_driver->maskAndTrackUiDef) ui = m_driver->maskAndTrackUiDef;
                else if (owner == "_br" && m_driver->pulsewindUiDef) ui = m_driver->pulsewindUiDef;
                else if (owner == "_cm" && m_driver->compareModeUiDef) ui = m_driver->compareModeUiDef;
                else if (m_driver->op) ui = m_driver->op->uiDef();
                if (ui) ui->changed(id, exec);
            }
        }

        std::int32_t trimFirst = 0, trimLast = 0;
        gui.getTrim(&trimFirst, &trimLast);
        std::int32_t const total = gui.getTotal();
        trimFirst = std::max(trimFirst, 0);
        // getTrim's end is exclusive and is made inclusive here: 10 and 15 become 10 and 14. The
        // limits keep the end from falling before the start, and then from passing the clip's
        // length, so with a total of 3 it would be 12.
        trimLast = std::max(trimFirst, trimLast - 1);
        trimLast = std::min(trimLast, trimFirst + total - 1);

        // Only a track run extracts: a mask run leaves the stored tracks as they are.
        fxx::ParamTrackSet const* tracks = m_driver->paramTrackSet();
        if (guiMode == kQuireGuiMode_Track && tracks && !tracks->empty()) {
            boost::intrusive_ptr<fxx::QuireExtractedParamData> data(new fxx::QuireExtractedParamData);
            QuireDataWrapper wrapper(trimFirst, std::max(trimFirst, trimLast));
            KELHostSLXFxPlug extraction(project.get(), &exec, &wrapper);
            std::int32_t const r = data->setExtractedData(helper, wrapper, extraction, tracks, trimFirst, trimLast);
            // On an error nothing is written, so the extracted data of an earlier run stays in the
            // parameter.
            if (r != 0) {
                if (fxx::Log::enabled())
                    *fxx::Log::instance() << "ERROR: Driver::LaunchQuireUI setExtractedData returned error: " << r
                                          << "\n";
            } else if (setting) {
                fxx::String const text = data->toString();
                setting->setCustomParameterValue(FxxPlug4::textData(text), std::uint32_t(kQuireExtractedData),
                                                 kCMTimeZero);
            }
        }
    };
    try {
        run();
    } catch (...) {
        // Whatever went wrong, the run ends as every run does.
    }
    shutDownOutProcess();
}
