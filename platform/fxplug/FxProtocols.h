#pragma once
// The protocols a plug-in answers: the principal delegate, the tileable effect, the analyser and
// the on-screen control. An effect class derives from FxObject and from the protocols it conforms
// to; the host finds a protocol with dynamic_cast on the object it instantiated.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/coremedia/CMTime.h"
#include "platform/foundation/Object.h"
#include "platform/fxplug/FxImageTile.h"
#include "platform/fxplug/FxTypes.h"

class FxPrincipalDelegate {
public:
    virtual ~FxPrincipalDelegate() = default;
    // The host that connected, by name and version text; either may be missing.
    virtual void didEstablishConnectionWithHost(std::optional<std::string> const& hostName,
                                                std::optional<std::string> const& version) = 0;
};

class FxTileableEffect {
public:
    virtual ~FxTileableEffect() = default;

    // Properties of the effect ("MayRemapTime", "NeedsFullBuffer" ...).
    virtual bool properties(fxx::platform::Dictionary* properties, FxError* error) = 0;
    virtual bool addParametersWithError(FxError* error) = 0;
    virtual bool parameterChanged(std::uint32_t parameterID, CMTime time, FxError* error) = 0;
    // The state the host hands back with every later call for this frame.
    virtual bool pluginState(fxx::platform::Bytes* pluginState, CMTime renderTime, FxQuality qualityLevel,
                             FxError* error) = 0;
    virtual bool destinationImageRect(FxRect* destinationImageRect, std::vector<FxImageTile> const& sourceImages,
                                      FxImageTile const& destinationImage, fxx::platform::Bytes const& pluginState,
                                      CMTime renderTime, FxError* error) = 0;
    virtual bool sourceTileRect(FxRect* sourceTileRect, std::uint32_t sourceImageIndex,
                                std::vector<FxImageTile> const& sourceImages, FxRect destinationTileRect,
                                FxImageTile const& destinationImage, fxx::platform::Bytes const& pluginState,
                                CMTime renderTime, FxError* error) = 0;
    // Writes the destination tile's surface.
    virtual bool renderDestinationImage(FxImageTile const& destinationImage,
                                        std::vector<FxImageTile> const& sourceImages,
                                        fxx::platform::Bytes const& pluginState, CMTime renderTime,
                                        FxError* error) = 0;

    // The images a render needs, in the order the render receives them. An effect that does not
    // say gets its own input at the render time.
    virtual bool scheduleInputs(std::vector<FxImageTileRequest>* requests, fxx::platform::Bytes const& pluginState,
                                CMTime renderTime, FxError* error);
    // Sent once the instance sits in a document.
    virtual void pluginInstanceAddedToDocument() {}
};

class FxAnalyzer {
public:
    virtual ~FxAnalyzer() = default;
    virtual bool desiredAnalysisTimeRange(CMTimeRange* desiredRange, CMTimeRange inputTimeRange, FxError* error) = 0;
    // error may already hold an error from the host; the effect then refuses the pass.
    virtual bool setupAnalysisForTimeRange(CMTimeRange analysisRange, CMTime frameDuration, FxError* error) = 0;
    // Answering false (with an error) stops the pass.
    virtual bool analyzeFrame(FxImageTile const& frame, CMTime frameTime, FxError* error) = 0;
    virtual bool cleanupAnalysis(FxError* error) = 0;
};

class FxOnScreenControl_v4 {
public:
    virtual ~FxOnScreenControl_v4() = default;
    // The space of the positions the control draws and receives.
    virtual FxDrawingCoordinates drawingCoordinates() = 0;
    virtual void drawOSCWithWidth(std::int64_t width, std::int64_t height, std::int64_t activePart,
                                  FxImageTile const& destinationImage, CMTime time) = 0;
    virtual void hitTestOSCAtMousePositionX(double x, double y, std::int64_t* activePart, CMTime time) = 0;
    virtual void mouseDownAtPositionX(double x, double y, std::int64_t activePart, FxModifierKeys modifiers,
                                      bool* forceUpdate, CMTime time) = 0;
    virtual void mouseDraggedAtPositionX(double x, double y, std::int64_t activePart, FxModifierKeys modifiers,
                                         bool* forceUpdate, CMTime time) = 0;
    virtual void mouseUpAtPositionX(double x, double y, std::int64_t activePart, FxModifierKeys modifiers,
                                    bool* forceUpdate, CMTime time) = 0;
    virtual void keyDownAtPositionX(double x, double y, std::uint16_t keyPressed, FxModifierKeys modifiers,
                                    bool* forceUpdate, bool* didHandle, CMTime time) = 0;
    virtual void keyUpAtPositionX(double x, double y, std::uint16_t keyPressed, FxModifierKeys modifiers,
                                  bool* forceUpdate, bool* didHandle, CMTime time) = 0;
    // Optional pointer messages; a control that does not answer them ignores them.
    virtual void mouseMovedAtPositionX(double, double, FxModifierKeys, bool*, CMTime) {}
    virtual void mouseEnteredAtPositionX(double, double, FxModifierKeys, bool*, CMTime) {}
    virtual void mouseExitedAtPositionX(double, double, FxModifierKeys, bool*, CMTime) {}
};
