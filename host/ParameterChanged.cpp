// The common entry for a changed host parameter: the change reaches the UI definition that owns
// the parameter through a parameter context, which may read other frames of the first input from
// this instance's frame cache while the definition looks at the source.
#include "core/ParamDef.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"

bool SLX_FxxEffect::handleParameterChanged(std::uint32_t hostId) {
    if (!m_driver) return true;
    FxxPlug4::DriverParamContext ctx(m_driver, m_apiManager.get(), hostId == 0, kCMTimeZero);
    CMTime clipStart{}, effectStart{}, current{};
    double seconds = 0, fps = 0;
    ctx.getTimeDurationRate(&clipStart, &effectStart, &seconds, &fps, &current);
    {
        std::lock_guard lock(m_fxeMutex);
        m_clipStartTime = clipStart;
        m_effectStartTime = effectStart;
        m_clipFPS = fps;
        m_currentTime = current;
    }
    std::int32_t frame = 0;
    getFramesForDuration(seconds, nullptr, nullptr, &frame, false);
    ctx.setCurrentTime(current);
    ctx.setFrame(frame);
    ctx.setFrameProvider(this);
    if (hostId != 0) {
        fxx::ID const id = m_driver->idFromIndex(std::int32_t(hostId));
        // A planar-tracker launch button starts the tracker, which is not a UI definition's change.
        if (id.hasSuffix("quireLaunch")) {
            launchQuireOpMask(std::int32_t(hostId));
            return true;
        }
        ctx.changed(std::int32_t(hostId));
        return true;
    }
    // Once the instance sits in a document: every notifying number, check box and choice reports
    // its value, so the definitions bring the parameter list up to date.
    for (fxx::ID const& id : m_driver->paramOrder) {
        FxxPlug4::Driver::Param const* p = m_driver->findParam(id);
        if (!p) continue;
        std::int32_t const kind = p->def.type;
        bool const notifying = (p->def.flags & fxx::ParamDef::kFlag_ReportChanges) != 0;
        if (notifying && (kind == fxx::ParamDef::kType_Float || kind == fxx::ParamDef::kType_Bool ||
                          kind == fxx::ParamDef::kType_Enum))
            ctx.changed(p->hostId);
    }
    return true;
}
