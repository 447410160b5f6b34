// Load-time set-up of the service: the product information, the platform, the effect table and the
// filter set (in this order, in this one file so that the order holds), then one effect class per
// table record. Also the principal delegate that records the connecting host.
#include "host/ServiceEntry.h"

#include <mutex>

#include "host/Effect.h"
#include "host/FilterSet.h"
#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "image/OclKernelArchive.h"
#include "platform/fxplug/FxRuntime.h"

#ifndef FXX_ORGANIZATION_ID
#define FXX_ORGANIZATION_ID "com.halvard"
#endif

namespace {

ProductInfo const g_productInfo = {
    "SLXPlus",
    "2025.5",
    "20250514",
    "Halvard",
    FXX_ORGANIZATION_ID,
    "Halvard Solstice",
    "Solstice",
    "/Library/Plug-Ins/FxPlug/SLXFxPlug_x64.fxplug/Contents/MacOS/SLXFxPlug_x64",
    "/Applications/Halvard/Solstice 2025.5 FxPlug/config/Quire Solstice.app/Contents/MacOS/quire4slx_ui",
};

// The archive of OpenCL program sources compiled into the service.
Platform::KernelData const g_kernelData = {fxx::KernelArchive::data(), fxx::KernelArchive::size()};

Platform g_platform(&g_productInfo, "fxservice", &g_kernelData, Platform::kFlag_ToolBundle, "Cadenzo");

FilterSet g_filterSet(&g_platform, &g_productInfo, 1, 0, effectTable(), FilterSet::kFlag_Browser);

// One class per record, in table order.
bool registerEffectClasses() {
    for (FilterSet::Filter const* f = g_filterSet.filters; !f->id.empty(); ++f) {
        char const* id = f->id.c_str();  // the table's literal text, alive for the whole process
        FxRuntime::registerClass(effectClassName(id), [id](std::shared_ptr<FxAPIManager> const& api) {
            return std::static_pointer_cast<FxObject>(SLX_FxxEffect::initWithAPIManager(api, id));
        });
    }
    return true;
}

bool const g_classesRegistered = registerEffectClasses();

struct HostIdentity {
    std::mutex mutex;
    std::optional<std::string> name;
    std::optional<std::string> version;
};

HostIdentity& hostIdentity() {
    static HostIdentity i;
    return i;
}

}  // namespace

ProductInfo const& productInfo() { return g_productInfo; }

Platform& servicePlatform() { return g_platform; }

std::string effectClassName(char const* effectId) { return std::string("SLX_") + (effectId ? effectId : ""); }

void FxPrincipalSLXPlus::didEstablishConnectionWithHost(std::optional<std::string> const& hostName,
                                                        std::optional<std::string> const& version) {
    HostIdentity& i = hostIdentity();
    std::lock_guard lock(i.mutex);
    if (hostName) i.name = *hostName;
    if (version) i.version = *version;
}

std::optional<std::string> HVD_hostName() {
    HostIdentity& i = hostIdentity();
    std::lock_guard lock(i.mutex);
    return i.name;
}

std::optional<std::string> HVD_hostVers() {
    HostIdentity& i = hostIdentity();
    std::lock_guard lock(i.mutex);
    return i.version;
}

void clearHostIdentity() {
    HostIdentity& i = hostIdentity();
    std::lock_guard lock(i.mutex);
    i.name.reset();
    i.version.reset();
}
