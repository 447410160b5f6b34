// Push buttons, the file and folder choosers of path parameters, and forced updates.
#include <memory>

#include "core/ParamDef.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/FilterDef.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "platform/foundation/MainQueue.h"

namespace {

using fxx::ID;
using fxx::ParamDef;
using fxx::Value;

// The last parameter (identifier order) whose last level is the suffix; empty when none.
ID lastWithSuffix(FxxPlug4::Driver const& driver, char const* suffix) {
    ID found;
    for (auto const& [id, param] : driver.params)
        if (id.lastSuffix() == suffix) found = id;
    return found;
}

// Borrowed from the plugin context, which keeps ownership; null when there is no context.
fxx::ResourceManager const* resources() {
    PluginContext* context = PluginContext::instance();
    return context ? context->resources.get() : nullptr;
}

// The chooser's work of one press: the context made at the press and what it read then.
struct ChooserWork {
    // Shared because the work is handed to the main queue and the press that made it returns
    // first. Holding the context here keeps it alive until the choice is written.
    std::shared_ptr<FxxPlug4::DriverParamContext> context;
    ID target;
    fxx::String root;
    fxx::String extensions;
    // The text at the time of the press, against which the choice is compared to skip a write that
    // changes nothing.
    fxx::String current;
};

// Writes a chosen text as one host undo action.
void writeChoice(FxxPlug4::DriverParamContext const& context, FxAPIManager* api, ID const& target,
                 fxx::String const& chosen) {
    // Without the action interface the value is still written, just not grouped; endAction is
    // called only where startAction was.
    auto* action = api ? api->apiForProtocol<FxCustomParameterActionAPI_v4>() : nullptr;
    if (action) action->startAction(nullptr);
    context.setValue(target, Value(chosen));
    if (action) action->endAction(nullptr);
}

}  // namespace

// Goes from the selector to the parameter's id and on to its host id, then takes the same route as
// a changed parameter. A selector or id that is not known is ignored.
void SLX_FxxEffect::handleButton(FxSelector const& selector) {
    if (!m_driver) return;
    auto s = m_driver->buttonSelectors.find(selector);
    if (s == m_driver->buttonSelectors.end()) return;
    FxxPlug4::Driver::Param const* p = m_driver->findParam(s->second);
    if (!p) return;
    handleParameterChanged(std::uint32_t(p->hostId));
}

// Work for an effect that no shared pointer owns any more is dropped. Otherwise the queued block
// holds a strong reference, so the effect cannot go away before the work has run.
void SLX_FxxEffect::postToMain(std::function<void(SLX_FxxEffect&)> work) {
    std::shared_ptr<SLX_FxxEffect> self = m_self.lock();
    if (!self) return;
    fxx::platform::MainQueue::shared().async([self, work = std::move(work)] { work(*self); });
}

// Works in two steps: the target, its current text and the chooser's settings are read at once,
// and the chooser itself opens later on the main queue. An empty target means the last parameter
// with the given suffix; when there is none, no chooser opens.
void SLX_FxxEffect::loadPath(fxx::ID target, char const* suffix, bool audio) {
    if (!m_driver) return;
    if (target.length() == 0) target = lastWithSuffix(*m_driver, suffix);
    FxxPlug4::Driver::Param const* param = target.length() ? m_driver->findParam(target) : nullptr;
    if (!param) return;
    auto work = std::make_shared<ChooserWork>();
    work->context = std::make_shared<FxxPlug4::DriverParamContext>(m_driver, m_apiManager.get(), false, kCMTimeZero);
    work->target = target;
    work->current =
        work->context->getValueAtTime(false, target, fxx::kCurrentTime, work->context->currentTime(), nullptr).toString();
    work->root = param->def.pathRoot();
    work->extensions = param->def.pathExtensions();
    postToMain([work, audio](SLX_FxxEffect& self) {
        // The driver and platform are looked up again because this runs later than the checks made
        // at the press.
        FxxPlug4::Driver* d = self.driver();
        Platform* platform = d ? d->platform() : nullptr;
        if (!platform) return;
        fxx::String const chosen = platform->choosePath(0, work->root, work->extensions, resources());
        // Returning before writeChoice means that an empty or unchanged choice leaves no undo
        // action behind.
        if (chosen.length() == 0 || chosen == work->current) return;
        writeChoice(*work->context, self.apiManager().get(), work->target, chosen);
        if (audio && work->target == "_br.audioPath" && !fxx::getFilterDef(d->effectId()).brMenuIds().empty())
            platform->usage(d->libraryHandle, "Enable Pulsewind");
    });
}

void SLX_FxxEffect::loadAudio(fxx::ID const& target) { loadPath(target, "audioPath", true); }

void SLX_FxxEffect::loadImage(fxx::ID const& target) { loadPath(target, "imagePath", false); }

// Differs from loadPath in that the starting folder comes from the platform when the chooser
// opens, not from the parameter at the press. The choice is passed on unfiltered, and the result
// of setWatchFolder decides whether the parameter is written.
void SLX_FxxEffect::loadWatchFolder(fxx::ID const& wanted) {
    if (!m_driver) return;
    ID const target = wanted.length() ? wanted : lastWithSuffix(*m_driver, "watchFolder");
    if (target.length() == 0 || !m_driver->findParam(target)) return;
    auto context = std::make_shared<FxxPlug4::DriverParamContext>(m_driver, m_apiManager.get(), false, kCMTimeZero);
    postToMain([context, target](SLX_FxxEffect& self) {
        Platform* platform = self.driver() ? self.driver()->platform() : nullptr;
        if (!platform) return;
        fxx::String const current = platform->watchFolder();
        fxx::String const chosen = platform->chooseFolder(0, current, resources());
        // The folder is kept in the package's preferences; the parameter follows only when that
        // took a new folder.
        if (!platform->setWatchFolder(chosen)) return;
        writeChoice(*context, self.apiManager().get(), target, chosen);
    });
}

// Runs the chooser directly in the calling thread, not through postToMain, so a local context is
// enough. The write is bracketed by setValuesBegin and setValuesEnd instead of an undo action, and
// an update is forced after it.
void SLX_FxxEffect::choosePath(std::int32_t hostId) {
    if (!m_driver) return;
    ID const target = m_driver->idFromIndex(hostId);
    FxxPlug4::Driver::Param const* param = target.length() ? m_driver->findParam(target) : nullptr;
    Platform* platform = m_driver->platform();
    if (!param || !platform) return;
    FxxPlug4::DriverParamContext context(m_driver, m_apiManager.get(), false, kCMTimeZero);
    fxx::String const current =
        context.getValueAtTime(false, target, fxx::kCurrentTime, context.currentTime(), nullptr).toString();
    fxx::String const chosen =
        platform->choosePath(0, param->def.pathRoot(), param->def.pathExtensions(), resources());
    if (chosen.length() == 0 || chosen == current) return;
    context.setValuesBegin();
    context.setValue(target, Value(chosen));
    context.setValuesEnd();
    forceUpdate();
}

// Writes a different value to one parameter and then puts the old one back, so that a change is
// reported while the value ends as it was. The first enum, bool or float in parameter order is
// used; with none of these, nothing is written.
void SLX_FxxEffect::forceUpdate() {
    if (!m_driver || m_driver->paramOrder.empty()) return;
    FxxPlug4::DriverParamContext context(m_driver, m_apiManager.get(), false, kCMTimeZero);
    for (ID const& id : m_driver->paramOrder) {
        FxxPlug4::Driver::Param const* p = m_driver->findParam(id);
        if (!p) continue;
        std::int32_t const kind = p->def.type;
        if (kind != ParamDef::kType_Enum && kind != ParamDef::kType_Bool && kind != ParamDef::kType_Float) continue;
        Value const v = context.getValueAtTime(false, id, fxx::kCurrentTime, context.currentTime(), nullptr);
        if (kind == ParamDef::kType_Enum) {
            // A value that is not an integer counts as index 0.
            std::uint32_t const index =
                v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toUInt() : 0;
            // Index 3 goes to 2 and back to 3, while 0 goes to 1, since 0 - 1 would wrap around in
            // an unsigned type.
            context.setValue(id, Value(std::uint32_t(index != 0 ? index - 1 : 1)));
            context.setValue(id, Value(index));
        } else if (kind == ParamDef::kType_Bool) {
            context.setValue(id, Value(!v.toBool()));
            context.setValue(id, Value(v.toBool()));
        } else {
            double const x = v.toDouble();
            // The step is small but not zero: 0.5 becomes 0.50001 and then 0.5 again.
            context.setValue(id, Value(x + 0.00001));
            context.setValue(id, Value(x));
        }
        // One parameter is enough, so the loop ends with the first that fits.
        return;
    }
}

void SLX_FxxEffect::addLaunchSelectors() {
    // The handlers are stored with the effect, so a strong pointer in them would keep it alive for
    // good. m_self has to be set before this runs, or each handler finds no effect and does
    // nothing.
    std::weak_ptr<SLX_FxxEffect> const weak = m_self;
    auto bind = [&](FxSelector const& selector, std::function<void(SLX_FxxEffect&)> method) {
        addSelector(selector, [weak, method] {
            if (auto self = weak.lock()) method(*self);
        });
    };
    bind("launchCadenzo", [](SLX_FxxEffect& e) { e.launchCadenzo(); });
    bind("launchQuireMask", [](SLX_FxxEffect& e) { e.launchQuireMask(); });
    bind("launchQuireParamTrack", [](SLX_FxxEffect& e) { e.launchQuireParamTrack(); });
    bind("loadAudio", [](SLX_FxxEffect& e) { e.loadAudio(); });
    bind("loadImage", [](SLX_FxxEffect& e) { e.loadImage(); });
    bind("loadWatchFolder", [](SLX_FxxEffect& e) { e.loadWatchFolder(); });
    bind("savePreset", [](SLX_FxxEffect& e) { e.savePreset(); });
    bind("loadPreset", [](SLX_FxxEffect& e) { e.loadPreset(); });
    for (int n = 1; n <= 8; ++n) {
        // Gives doButton01 to doButton08; adding n to '0' yields a digit only up to 9.
        FxSelector const selector(std::string("doButton0") + char('0' + n));
        bind(selector, [selector](SLX_FxxEffect& e) { e.handleButton(selector); });
    }
}

// Selectors that already have a handler are skipped, so this belongs after addLaunchSelectors,
// whose numbered buttons then keep their handlers.
void SLX_FxxEffect::addParameterSelectors() {
    if (!m_driver) return;
    std::weak_ptr<SLX_FxxEffect> const weak = m_self;
    // Generic buttons past the eighth.
    for (auto const& [selector, id] : m_driver->buttonSelectors) {
        if (respondsToSelector(selector)) continue;
        // A copy for the handler to own, since the loop's name refers into the driver's map.
        FxSelector const s = selector;
        addSelector(s, [weak, s] {
            if (auto self = weak.lock()) self->handleButton(s);
        });
    }
    // Chooser buttons of effects with several path parameters of one kind name their parameter.
    for (auto const& [id, param] : m_driver->params) {
        ID const last = id.lastSuffix();
        char const* base = last == "audioPath" ? "loadAudio" : last == "imagePath" ? "loadImage"
                           : last == "watchFolder"                                  ? "loadWatchFolder"
                                                                                    : nullptr;
        if (!base) continue;
        // The id after the colon keeps parameters of one kind apart: _br.audioPath gets
        // loadAudio:_br.audioPath, and its handler passes that id on, so loadPath does not search
        // by suffix.
        FxSelector const s(std::string(base) + ":" + id.str());
        if (respondsToSelector(s)) continue;
        ID const target = id;
        addSelector(s, [weak, target, last] {
            auto self = weak.lock();
            if (!self) return;
            if (last == "audioPath") self->loadAudio(target);
            else if (last == "imagePath") self->loadImage(target);
            else self->loadWatchFolder(target);
        });
    }
}
