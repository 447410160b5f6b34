/*
 * Makes an effect instance for the host, keeps a process-wide map from API manager to live
 * instance, and answers host calls that need no rendering. initWithAPIManager checks the
 * identifier, reads the texture preference, binds the driver of the effect, adds the selectors and
 * registers the instance last. Instances of one effect share a driver, which is found and
 * initialised under the drivers lock; the instance map has its own mutex. A parameter change goes
 * first to the driver's platform, when that is connected, and then to handleParameterChanged.
 */
#include "framework/Caps.h"
#include "host/Effect.h"

#include <netdb.h>

#include <exception>
#include <map>
#include <mutex>

#include "core/Log.h"
#include "framework/OperatorManager.h"
#include "core/ParamDef.h"
#include "host/BrowserFrameSource.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "host/ServiceEntry.h"
#include "platform/foundation/MainQueue.h"

namespace {

void logError(char const* what, char const* detail) {
    if (fxx::Log::enabled()) *fxx::Log::instance() << "ERROR: " << what << (detail ? detail : "NULL") << "\n";
}

// The live instances by their API manager (one manager per instance).
std::mutex g_instancesMutex;
// Callers hold g_instancesMutex. The map is never deleted, so an instance destroyed while the
// process exits still finds it.
std::map<FxAPIManager const*, std::weak_ptr<SLX_FxxEffect>>& instancesByManager() {
    static auto* const instances = new std::map<FxAPIManager const*, std::weak_ptr<SLX_FxxEffect>>;
    return *instances;
}

}  // namespace

std::shared_ptr<SLX_FxxEffect> SLX_FxxEffect::initWithAPIManager(std::shared_ptr<FxAPIManager> const& apiManager,
                                                                  char const* effectId) {
    FilterSet* set = FilterSet::instance();
    // A null identifier stops here, before an fxx::ID is built from it, and is logged as "NULL".
    if (!set || !effectId || !set->filter(fxx::ID(effectId))) {
        logError("unknown effect identifier: ", effectId);
        return nullptr;
    }
    std::shared_ptr<SLX_FxxEffect> self(new SLX_FxxEffect);
    try {
        PluginContext& context = PluginContext::getOrCreate();
        // "host.glcl": a boolean as it is, a number when not zero, anything else false.
        fxx::Value const glcl = context.hostConfig->get(fxx::ID("host.glcl"), fxx::Value());
        switch (glcl.type()) {
        // A missing preference comes back as the empty Value passed as the default, so textures
        // are on unless a setting turns them off.
        case fxx::Value::kType_None: self->m_enableTextures = true; break;
        case fxx::Value::kType_Bool: self->m_enableTextures = glcl.toBool(); break;
        case fxx::Value::kType_Float:
        case fxx::Value::kType_Double:
        case fxx::Value::kType_Int:
        case fxx::Value::kType_UInt: self->m_enableTextures = glcl.toDouble() != 0; break;
        default: self->m_enableTextures = false; break;
        }
        self->m_apiManager = apiManager;
        {
            // The lock spans both the look-up and init, so another thread making an instance of
            // the same effect cannot pick up a driver whose init is still running.
            fxx::Mutex::ScopedLock lock(PluginContext::driversLock());
            self->m_driver = context.findOrCreateDriver(effectId);
            if (self->m_driver) self->m_driver->init();
        }
        if (!self->m_driver || !self->m_driver->hasOperator()) return nullptr;
        // Borrowed text: the filter's identifier must outlive the instance. The caller's effectId
        // is not kept.
        self->m_opName = self->m_driver->filter->id.c_str();
    } catch (std::exception const& e) {
        logError("effect instance not made: ", e.what());
        return nullptr;
    } catch (...) {
        logError("effect instance not made: ", effectId);
        return nullptr;
    }
    // Push buttons reach the instance by selector.
    std::weak_ptr<SLX_FxxEffect> weak = self;
    // The weak capture keeps the button binding from holding the instance alive; a press after its
    // end does nothing.
    self->addSelector("doHelp", [weak] {
        if (auto s = weak.lock()) s->doHelp();
    });
    self->m_self = self;
    self->addLaunchSelectors();
    {
        std::lock_guard lock(g_instancesMutex);
        // Registered last, so withAPIManager cannot find a half-built instance. The instance holds
        // its manager, so the raw key stays valid while the instance lives.
        instancesByManager()[apiManager.get()] = self;
    }
    return self;
}

SLX_FxxEffect::~SLX_FxxEffect() {
    std::lock_guard lock(g_instancesMutex);
    auto& instances = instancesByManager();
    auto it = instances.find(m_apiManager.get());
    // By now the instance's own weak pointer has expired. An entry that has not expired belongs to
    // a later instance registered under the same manager, and it must stay.
    if (it != instances.end() && it->second.expired()) instances.erase(it);
}

std::shared_ptr<SLX_FxxEffect> SLX_FxxEffect::withAPIManager(FxAPIManager const* apiManager) {
    std::lock_guard lock(g_instancesMutex);
    auto& instances = instancesByManager();
    auto it = instances.find(apiManager);
    return it == instances.end() ? nullptr : it->second.lock();
}

fxx::ID SLX_FxxEffect::getHostName() const {
    std::optional<std::string> const name = HVD_hostName();
    return name ? fxx::ID(fxx::String(*name)) : fxx::ID();
}

bool SLX_FxxEffect::hasTrimData() const { return getHostName().lastSuffix() == "FinalCut"; }

FxxPlug4::xFxRenderInfo SLX_FxxEffect::renderInfo() const {
    std::lock_guard lock(m_renderMutex);
    return m_renderInfo;
}

fxx::Size SLX_FxxEffect::frameSize() const {
    std::lock_guard lock(m_renderMutex);
    return m_frameSize;
}

boost::intrusive_ptr<fxx::Engine> SLX_FxxEffect::getRenderEngine() const {
    PluginContext* context = PluginContext::instance();
    return context ? context->renderEngine() : nullptr;
}

// Resolves the name without connecting, and blocks the calling thread until the resolver answers.
// An empty preference gives false without a look-up.
bool SLX_FxxEffect::isReachable() const {
    PluginContext* context = PluginContext::instance();
    if (!context) return false;
    fxx::String const host = preferenceText(context->hostConfig->get(fxx::ID("help_host"), fxx::Value()));
    if (host.length() == 0) return false;
    addrinfo* result = nullptr;
    bool const found = getaddrinfo(host.c_str(), nullptr, nullptr, &result) == 0;
    if (result) freeaddrinfo(result);
    return found;
}

void SLX_FxxEffect::doHelp() {
    if (!isReachable() || !m_driver) return;
    FxxPlug4::Driver* driver = m_driver;
    // The block captures the driver and not the instance, which may be gone when the main queue
    // gets to it; the driver must outlive the block.
    fxx::platform::MainQueue::shared().async([driver] {
        if (Platform* p = driver->platform()) p->help(driver->libraryHandle);
    });
}

bool SLX_FxxEffect::properties(fxx::platform::Dictionary* properties, FxError*) {
    std::uint32_t const flags = m_driver ? m_driver->flags : 0;
    // Set before the null check, so a call without a dictionary still records it.
    if (fxx::hasCap(flags, fxx::Cap::Transition)) m_isTransition = true;
    if (!properties) return true;
    properties->set("MayRemapTime", fxx::platform::Object::boolean(fxx::hasCap(flags, fxx::Cap::OtherFrames)));
    properties->set("DesiredProcessingColorInfo", fxx::platform::Object::integer(2));
    properties->set("NeedsFullBuffer", fxx::platform::Object::boolean(true));
    properties->set("PixelTransformSupport", fxx::platform::Object::integer(1));
    return true;
}

bool SLX_FxxEffect::parameterChanged(std::uint32_t parameterID, CMTime, FxError*) {
    if (parameterID == 2 || parameterID == 3) {
        // The push buttons "Help..." and "Cadenzo..." are set back.
        auto* get = m_apiManager ? m_apiManager->apiForProtocol<FxParameterRetrievalAPI_v6>() : nullptr;
        auto* set = m_apiManager ? m_apiManager->apiForProtocol<FxParameterSettingAPI_v5>() : nullptr;
        bool value = false;
        if (get) get->getBoolValue(&value, parameterID, kCMTimeZero);
        if (set) set->setBoolValue(false, parameterID, kCMTimeZero);
        return true;
    }
    if (parameterID == 7) return false;
    if (parameterID == 99) m_effectHasViewMenu = true;
    if (m_driver) {
        fxx::ID const id = m_driver->idFromIndex(std::int32_t(parameterID));
        Platform* p = m_driver->platform();
        if (id.length() > 0 && p && p->isConnected()) {
            FxxPlug4::Driver::Param const* param = m_driver->findParam(id);
            // False for a colour parameter; a parameter that findParam does not know gives true.
            bool const notify = !param || param->def.type != fxx::ParamDef::kType_Color;
            p->parameterChanged(m_driver->libraryHandle, id.c_str(), notify);
        }
    }
    return handleParameterChanged(parameterID);
}
