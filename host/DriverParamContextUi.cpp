// Enabling, visibility, labels and menus, change propagation to the UI definitions, inputs and
// their regions.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/ParamDef.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/FcpHost.h"
#include "host/PluginContext.h"

namespace FxxPlug4 {

using fxx::ParamDef;

namespace {

// What parameter contexts show of the clip when its frame is not at hand.
char const kProxyImage[] = "Cadenzo_Proxy_1b.jpg";

}  // namespace

fxx::UiDefinition const* DriverParamContext::owningUiDef(fxx::ID const& id) const {
    if (id.hasBase("_pc") && driver_->maskAndTrackUiDef) return driver_->maskAndTrackUiDef;
    if (id.hasBase("_br") && driver_->pulsewindUiDef) return driver_->pulsewindUiDef;
    if (id.hasBase("_cm") && driver_->compareModeUiDef) return driver_->compareModeUiDef;
    return driver_->uiDef;
}

void DriverParamContext::setEnabled(fxx::ID const& id, bool enabled) const {
    if (state_) return;
    Driver::Param const* p = driver_->findParam(id);
    if (!p) return;
    if (!retrieval_ || !setting_) {
        // Kept for the declaration of the host parameter.
        auto entry = driver_->paramDefs.find(id);
        if (entry != driver_->paramDefs.end()) entry->second.enabled = enabled;
        return;
    }
    if (p->def.type == ParamDef::kType_Input) return;
    std::int32_t first = p->hostId, last = p->hostId + p->hostCount - 1;
    // A file path is switched through its chooser button alone.
    if (p->def.type == ParamDef::kType_Path && (p->def.flags & (ParamDef::kFlag_PathImage | ParamDef::kFlag_PathAudio)))
        first = last = p->hostId + 1;
    for (std::int32_t h = first; h <= last; ++h) {
        FxParameterFlags flags = 0;
        retrieval_->getParameterFlags(&flags, std::uint32_t(h));
        flags = (flags & ~FxParameterFlags(kFxParameterFlag_DISABLED)) | (enabled ? 0u : FxParameterFlags(kFxParameterFlag_DISABLED));
        setting_->setParameterFlags(flags, std::uint32_t(h));
    }
}

bool DriverParamContext::isEnabled(fxx::ID const& id) const {
    Driver::Param const* p = driver_->findParam(id);
    if (!p) return true;
    if (!retrieval_) {
        auto entry = driver_->paramDefs.find(id);
        return entry == driver_->paramDefs.end() || entry->second.enabled;
    }
    FxParameterFlags flags = 0;
    retrieval_->getParameterFlags(&flags, std::uint32_t(p->hostId));
    return (flags & kFxParameterFlag_DISABLED) == 0;
}

void DriverParamContext::setVisible(fxx::ID const& id, bool visible) const {
    if (state_ || !retrieval_ || !setting_) return;
    Driver::Param const* p = driver_->findParam(id);
    if (!p) return;
    for (std::int32_t h = p->hostId; h < p->hostId + p->hostCount; ++h) {
        FxParameterFlags flags = 0;
        retrieval_->getParameterFlags(&flags, std::uint32_t(h));
        flags = visible ? (flags & ~FxParameterFlags(kFxParameterFlag_HIDDEN)) : (flags | kFxParameterFlag_HIDDEN);
        setting_->setParameterFlags(flags, std::uint32_t(h));
    }
}

fxx::String DriverParamContext::getLabelAsString(fxx::ID const& id) const {
    Driver::Param const* p = driver_->findParam(id);
    if (p && p->def.label.length() > 0) return p->def.label;
    fxx::ID const rest = id.suffix();
    return rest.length() > 0 ? rest.upper() : id.upper();
}

fxx::StringList const& DriverParamContext::getMenuItems(fxx::ID const& id) const {
    static fxx::StringList const none;
    auto it = driver_->menuItems.find(id);
    return it == driver_->menuItems.end() ? none : it->second;
}

fxx::Value DriverParamContext::getParamIndex(fxx::ID const& id) const {
    Driver::Param const* p = driver_->findParam(id);
    return p ? fxx::Value(std::int32_t(p->hostId)) : fxx::Value();
}

void DriverParamContext::changed(fxx::ID const& id) const {
    fxx::UiDefinition const* def = owningUiDef(id);
    if (!def) return;
    // A definition is not told again of a parameter whose change it is handling: what it writes
    // while it handles one comes back here, and a cycle of writes would never end. The chain of
    // changes under way belongs to this thread (a context serves one host call on one thread).
    static thread_local std::vector<std::pair<Driver const*, fxx::ID>> underway;
    std::pair<Driver const*, fxx::ID> const key(driver_, id);
    if (std::find(underway.begin(), underway.end(), key) != underway.end()) return;
    underway.push_back(key);
    struct Done {
        ~Done() { underway.pop_back(); }
    } const done;
    def->changed(id, *this);
}

void DriverParamContext::changed(std::int32_t hostId) {
    if (state_) return;
    auto it = driver_->hostIds.find(hostId);
    if (it == driver_->hostIds.end()) return;
    fxx::ID const id = it->second;
    Driver::Param const* p = driver_->findParam(id);
    if (p && retrieval_ && setting_) {
        if (p->def.type == ParamDef::kType_Path && hostId == p->hostId + 1) {
            // A companion toggle or button reports a press: set it back.
            bool on = false;
            retrieval_->getBoolValue(&on, std::uint32_t(hostId), kCMTimeZero);
            if (on) setting_->setBoolValue(false, std::uint32_t(hostId), kCMTimeZero);
        } else if (p->def.type == ParamDef::kType_Pair && p->hostCount == 3 && hostId == p->hostId + 2) {
            // The second component follows the first while the size is ganged.
            bool ganged = false;
            retrieval_->getBoolValue(&ganged, std::uint32_t(hostId), kCMTimeZero);
            setting_->setParameterFlags(ganged ? FxParameterFlags(kFxParameterFlag_DISABLED) : 0u, std::uint32_t(p->hostId + 1));
        }
    }
    changed(id);
}

void DriverParamContext::update(fxx::ID const& id) const {
    fxx::UiDefinition const* def = driver_->uiDef;
    if (id.hasBase("_pc")) def = driver_->maskAndTrackUiDef;
    else if (id.hasBase("_br")) def = driver_->pulsewindUiDef;
    else if (id.hasBase("_cm")) def = driver_->compareModeUiDef;
    std::vector<fxx::ID> const order = driver_->paramOrder;
    updateUiDef(id, def, order);
}

void DriverParamContext::updateUiDef(fxx::ID const& id, fxx::UiDefinition const* def,
                                     std::vector<fxx::ID> const& list) const {
    if (!def) return;
    if (id.lastSuffix() == "*") {
        fxx::ID const base = id.lastBase();
        for (fxx::ID const& p : list)
            if (p.hasBase(base.c_str())) def->update(p, *this);
        return;
    }
    def->update(id, *this);
}

void DriverParamContext::updateAll() {
    for (auto const& [id, param] : driver_->params) update(id);
}

fxx::Value DriverParamContext::getInput(fxx::ID const& id, double time) const {
    if (time == fxx::kCurrentTime) time = frame_;
    // The effect's own first input (the hosted matte layer, declared ahead of it, is not a clip).
    Driver::Input const* first = nullptr;
    for (Driver::Input const& input : driver_->inputs) {
        if (input.id == "matteLayer") continue;
        first = &input;
        break;
    }
    if (first && id == first->id && frameProvider_) {
        if (frameProvider_->startAnalysisExclusion()) {
            ImagePtr const image = frameProvider_->waitForImage(id, time);
            frameProvider_->endAnalysisExclusion();
            if (image) return fxx::Value::object(image);
        }
        return getDefaultImage(fxx::Image::kFormat_Half, kProxyImage);
    }
    return getValue(id, time);
}

fxx::Box DriverParamContext::getDOD(fxx::ID const& id, double) const {
    if (overlayWidth_ != 0 && overlayHeight_ != 0) {
        fxx::ID const last = id.lastSuffix();
        for (Driver::Input const& input : driver_->inputs)
            if (input.id == last) return fxx::Box(0, 0, overlayWidth_, overlayHeight_);
    }
    return fxx::Box();
}

fxx::Host const* DriverParamContext::host() const { return &FcpHost::instance(); }

fxx::ResourceManager const* DriverParamContext::resources() const {
    PluginContext* context = PluginContext::instance();
    return context ? context->resources.get() : nullptr;
}

}  // namespace FxxPlug4
