#pragma once
// SLX_FxxEffect: the effect instance the host creates for every applied effect, whatever its class.
// It answers the host's effect and analysis protocols for the effect named by its identifier. The
// first instance of the process builds the process-wide PluginContext; every instance binds to the
// one driver of its effect, which the first instance of the effect initialises.
#include <memory>

#include "host/Driver.h"
#include "host/FilterSet.h"
#include "platform/fxplug/FxRuntime.h"

class PluginContext;

class SLX_FxxEffect : public FxObject, public FxTileableEffect, public FxAnalyzer {
public:
    // initWithAPIManager:andPlugin:. Null (nil) after an error line in the log for an identifier
    // the effect table does not hold or an effect whose operator cannot be made.
    static std::shared_ptr<SLX_FxxEffect> initWithAPIManager(std::shared_ptr<FxAPIManager> const& apiManager,
                                                             char const* effectId);
    ~SLX_FxxEffect() override;

    char const* effectId() const { return m_opName; }
    FilterSet::Filter const* filter() const { return m_driver ? m_driver->filter : nullptr; }
    FxxPlug4::Driver* driver() const { return m_driver; }
    std::shared_ptr<FxAPIManager> const& apiManager() const { return m_apiManager; }
    bool hasViewMenu() const { return m_effectHasViewMenu; }
    bool isTransition() const { return m_isTransition; }
    bool texturesEnabled() const { return m_enableTextures; }

    // The engine a render uses (starting the OpenCL engine on first use).
    boost::intrusive_ptr<fxx::Engine> getRenderEngine() const;
    // The "Help..." button: the library's help, when the maker's site can be reached.
    void doHelp();
    // Whether the host name of the maker's site resolves (preference "help_host").
    bool isReachable() const;

    // FxTileableEffect
    bool properties(fxx::platform::Dictionary* properties, FxError* error) override;
    bool addParametersWithError(FxError* error) override;
    bool parameterChanged(std::uint32_t parameterID, CMTime time, FxError* error) override;
    bool pluginState(fxx::platform::Bytes* pluginState, CMTime renderTime, FxQuality qualityLevel,
                     FxError* error) override;
    bool destinationImageRect(FxRect* destinationImageRect, std::vector<FxImageTile> const& sourceImages,
                              FxImageTile const& destinationImage, fxx::platform::Bytes const& pluginState,
                              CMTime renderTime, FxError* error) override;
    bool sourceTileRect(FxRect* sourceTileRect, std::uint32_t sourceImageIndex,
                        std::vector<FxImageTile> const& sourceImages, FxRect destinationTileRect,
                        FxImageTile const& destinationImage, fxx::platform::Bytes const& pluginState,
                        CMTime renderTime, FxError* error) override;
    bool renderDestinationImage(FxImageTile const& destinationImage, std::vector<FxImageTile> const& sourceImages,
                                fxx::platform::Bytes const& pluginState, CMTime renderTime, FxError* error) override;

    // FxAnalyzer
    bool desiredAnalysisTimeRange(CMTimeRange* desiredRange, CMTimeRange inputTimeRange, FxError* error) override;
    bool setupAnalysisForTimeRange(CMTimeRange analysisRange, CMTime frameDuration, FxError* error) override;
    bool analyzeFrame(FxImageTile const& frame, CMTime frameTime, FxError* error) override;
    bool cleanupAnalysis(FxError* error) override;

private:
    SLX_FxxEffect() = default;

    std::shared_ptr<FxAPIManager> m_apiManager;
    char const* m_opName = nullptr;
    FxxPlug4::Driver* m_driver = nullptr;
    bool m_enableTextures = true;
    bool m_effectHasViewMenu = false;
    bool m_isTransition = false;
};
