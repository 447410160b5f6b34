// The host parameters of an effect instance: the layer's own fixed parameters, then every
// parameter of the effect's operator and hosted parts through the driver's declaration passes.
#include "framework/OperatorManager.h"
#include "host/Effect.h"
#include "host/ParamInitContext.h"
#include "host/PluginContext.h"
#include "platform/foundation/Object.h"

// Declares the fixed parameters first, then the driver's own. The fixed numbers are a contract
// with parameterChanged, which tests for 2, 3 and 7, so they cannot be renumbered here alone.
bool SLX_FxxEffect::addParametersWithError(FxError* error) {
    auto* creation = m_apiManager ? m_apiManager->apiForProtocol<FxParameterCreationAPI_v5>() : nullptr;
    if (!creation || !m_driver) {
        if (error) *error = FxError{kFxPlugErrorDomain, kFxError_APIUnavailable, "no parameter creation API"};
        return false;
    }
    using fxx::platform::Object;
    Object const noData = Object::data(fxx::platform::Bytes{});
    std::string const label = fxx::OperatorManager::get().operatorLabel(m_driver->filter->id).str();

    creation->addCustomParameterWithName("Version", 1, Object::integer(1), 99);
    // The third text names a selector; "doHelp" is bound in initWithAPIManager, and the two
    // spellings must agree.
    creation->addPushButtonWithName("Help...", 2, "doHelp", 0);
    // Without the browser flag number 3 is left unused and the later numbers do not move up.
    if (m_driver->filterSet && (m_driver->filterSet->flags & FilterSet::kFlag_Browser))
        creation->addPushButtonWithName("Cadenzo...", 3, "launchCadenzo", 0);
    creation->addStringParameterWithName("FilterName", 7, label, 3);
    creation->addStringParameterWithName("OperatorID", 8, m_driver->filter->id.str(), 3);
    creation->addCustomParameterWithName("QuireData", 9, noData, 35);
    creation->addCustomParameterWithName("QuireExtractedData", 11, noData, 35);
    creation->addCustomParameterWithName("", 5, Object::integer(0), 99);

    {
        // The driver is shared by the instances of its effect, so its declaration passes run for
        // one instance at a time.
        fxx::Mutex::ScopedLock lock(m_driver->mutex);
        FxxPlug4::ParamInitContext ctx(m_driver, m_apiManager.get());
        ctx.init();
        m_effectHasViewMenu = ctx.hasViewMenu();
    }

    PluginContext* context = PluginContext::instance();
    std::int32_t const floatFormat = context ? context->hostFloatFormat : PluginContext::kFormatDefault;
    // The stored format serves as the index of the initial choice, so the texts must stay in the
    // order of its values: 1 selects "16 bit float".
    creation->addPopupMenuWithName("GPU Rendering", 6, std::uint32_t(floatFormat),
                                   {"Default", "16 bit float", "32 bit float", "Disabled"}, 1);
    // The buttons the declaration bound to selectors now reach this instance.
    addParameterSelectors();
    return true;
}
