#include "host/Effect.h"

#include "core/Log.h"

namespace {

// The answer of protocol calls this build does not serve.
bool unavailable(FxError* error, char const* what) {
    if (error) *error = FxError{kFxPlugErrorDomain, kFxError_APIUnavailable, what};
    return false;
}

}  // namespace

std::shared_ptr<SLX_FxxEffect> SLX_FxxEffect::initWithAPIManager(std::shared_ptr<FxAPIManager> const& apiManager,
                                                                  char const* effectId) {
    FilterSet* set = FilterSet::instance();
    FilterSet::Filter const* filter = set && effectId ? set->filter(fxx::ID(effectId)) : nullptr;
    if (!filter) {
        if (fxx::Log::enabled())
            *fxx::Log::instance() << "ERROR: unknown effect identifier: " << (effectId ? effectId : "NULL") << "\n";
        return nullptr;
    }
    std::shared_ptr<SLX_FxxEffect> self(new SLX_FxxEffect);
    self->m_opName = filter->id.c_str();
    self->m_filter = filter;
    self->m_apiManager = apiManager;
    return self;
}

SLX_FxxEffect::~SLX_FxxEffect() = default;

bool SLX_FxxEffect::properties(fxx::platform::Dictionary*, FxError* error) { return unavailable(error, "properties"); }

bool SLX_FxxEffect::addParametersWithError(FxError* error) { return unavailable(error, "parameters"); }

bool SLX_FxxEffect::parameterChanged(std::uint32_t, CMTime, FxError*) { return true; }

bool SLX_FxxEffect::pluginState(fxx::platform::Bytes*, CMTime, FxQuality, FxError* error) {
    return unavailable(error, "plug-in state");
}

bool SLX_FxxEffect::destinationImageRect(FxRect*, std::vector<FxImageTile> const&, FxImageTile const&,
                                         fxx::platform::Bytes const&, CMTime, FxError* error) {
    return unavailable(error, "destination rectangle");
}

bool SLX_FxxEffect::sourceTileRect(FxRect*, std::uint32_t, std::vector<FxImageTile> const&, FxRect,
                                   FxImageTile const&, fxx::platform::Bytes const&, CMTime, FxError* error) {
    return unavailable(error, "source tile");
}

bool SLX_FxxEffect::renderDestinationImage(FxImageTile const&, std::vector<FxImageTile> const&,
                                           fxx::platform::Bytes const&, CMTime, FxError* error) {
    return unavailable(error, "render");
}

bool SLX_FxxEffect::desiredAnalysisTimeRange(CMTimeRange*, CMTimeRange, FxError* error) {
    return unavailable(error, "analysis");
}

bool SLX_FxxEffect::setupAnalysisForTimeRange(CMTimeRange, CMTime, FxError* error) {
    return unavailable(error, "analysis");
}

bool SLX_FxxEffect::analyzeFrame(FxImageTile const&, CMTime, FxError* error) { return unavailable(error, "analysis"); }

bool SLX_FxxEffect::cleanupAnalysis(FxError*) { return true; }
