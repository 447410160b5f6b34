#pragma once
// The host's API objects, handed out by protocol name by the API manager of an effect instance.
// A host may withhold any protocol: apiForProtocol then answers null, and callers must cope.
//
// Parameters are addressed by their host identifier; values that change over time are read and
// written at a CMTime. Calls answer false when the host refuses them (no such parameter, a value
// of the wrong kind).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coremedia/CMTime.h"
#include "platform/foundation/Object.h"
#include "platform/fxplug/FxTypes.h"

class FxObject;

// Every API object; the manager hands them out under their protocol names.
class FxAPIObject {
public:
    virtual ~FxAPIObject() = default;
};

class FxAPIManager {
public:
    virtual ~FxAPIManager() = default;
    // The object for the named protocol, or null when the host does not offer it.
    virtual FxAPIObject* apiForProtocolNamed(std::string_view protocolName) = 0;

    template <class Protocol>
    Protocol* apiForProtocol() {
        return dynamic_cast<Protocol*>(apiForProtocolNamed(Protocol::protocolName));
    }
};

class FxParameterCreationAPI_v5 : public FxAPIObject {
public:
    static constexpr char protocolName[] = "FxParameterCreationAPI_v5";

    virtual bool addFloatSliderWithName(std::string const& name, std::uint32_t parameterID, double defaultValue,
                                        double parameterMin, double parameterMax, double sliderMin, double sliderMax,
                                        double delta, FxParameterFlags flags) = 0;
    virtual bool addIntSliderWithName(std::string const& name, std::uint32_t parameterID, std::int32_t defaultValue,
                                      std::int32_t parameterMin, std::int32_t parameterMax, std::int32_t sliderMin,
                                      std::int32_t sliderMax, std::int32_t delta, FxParameterFlags flags) = 0;
    virtual bool addToggleButtonWithName(std::string const& name, std::uint32_t parameterID, bool defaultValue,
                                         FxParameterFlags flags) = 0;
    virtual bool addPopupMenuWithName(std::string const& name, std::uint32_t parameterID, std::uint32_t defaultValue,
                                      std::vector<std::string> const& menuEntries, FxParameterFlags flags) = 0;
    virtual bool addColorParameterWithName(std::string const& name, std::uint32_t parameterID, double defaultRed,
                                           double defaultGreen, double defaultBlue, FxParameterFlags flags) = 0;
    // The default point in fractions of the image, from its lower left.
    virtual bool addPointParameterWithName(std::string const& name, std::uint32_t parameterID, double defaultX,
                                           double defaultY, FxParameterFlags flags) = 0;
    virtual bool addStringParameterWithName(std::string const& name, std::uint32_t parameterID,
                                            std::string const& defaultValue, FxParameterFlags flags) = 0;
    // Pressing the button sends the selector to the effect instance.
    virtual bool addPushButtonWithName(std::string const& name, std::uint32_t parameterID, FxSelector const& selector,
                                       FxParameterFlags flags) = 0;
    // A custom parameter's value is an object (data, a number ...).
    virtual bool addCustomParameterWithName(std::string const& name, std::uint32_t parameterID,
                                            fxx::platform::Object const& defaultValue, FxParameterFlags flags) = 0;
    virtual bool addImageReferenceWithName(std::string const& name, std::uint32_t parameterID,
                                           FxParameterFlags flags) = 0;
    // Parameters created between these two calls belong to the group.
    virtual bool startParameterSubGroup(std::string const& name, std::uint32_t parameterID, FxParameterFlags flags) = 0;
    virtual bool endParameterSubGroup() = 0;
};

class FxParameterRetrievalAPI_v6 : public FxAPIObject {
public:
    static constexpr char protocolName[] = "FxParameterRetrievalAPI_v6";

    virtual bool getFloatValue(double* value, std::uint32_t fromParameter, CMTime atTime) = 0;
    virtual bool getIntValue(std::int32_t* value, std::uint32_t fromParameter, CMTime atTime) = 0;
    virtual bool getBoolValue(bool* value, std::uint32_t fromParameter, CMTime atTime) = 0;
    virtual bool getRedValue(double* red, double* green, double* blue, std::uint32_t fromParameter, CMTime atTime) = 0;
    virtual bool getXValue(double* x, double* y, std::uint32_t fromParameter, CMTime atTime) = 0;
    // Text parameters do not change over time.
    virtual bool getStringParameterValue(std::string* value, std::uint32_t fromParameter) = 0;
    // The null object when the parameter holds none.
    virtual bool getCustomParameterValue(fxx::platform::Object* value, std::uint32_t fromParameter, CMTime atTime) = 0;
    virtual bool getParameterFlags(FxParameterFlags* flags, std::uint32_t fromParameter) = 0;
};

class FxParameterSettingAPI_v5 : public FxAPIObject {
public:
    static constexpr char protocolName[] = "FxParameterSettingAPI_v5";

    virtual bool setFloatValue(double value, std::uint32_t toParameter, CMTime atTime) = 0;
    virtual bool setIntValue(std::int32_t value, std::uint32_t toParameter, CMTime atTime) = 0;
    virtual bool setBoolValue(bool value, std::uint32_t toParameter, CMTime atTime) = 0;
    virtual bool setRedValue(double red, double green, double blue, std::uint32_t toParameter, CMTime atTime) = 0;
    virtual bool setXValue(double x, double y, std::uint32_t toParameter, CMTime atTime) = 0;
    virtual bool setStringParameterValue(std::string const& value, std::uint32_t toParameter) = 0;
    virtual bool setCustomParameterValue(fxx::platform::Object const& value, std::uint32_t toParameter,
                                         CMTime atTime) = 0;
    virtual bool setParameterFlags(FxParameterFlags flags, std::uint32_t toParameter) = 0;
};

// Groups parameter changes into one undoable action of the host; also gives the playhead time.
class FxCustomParameterActionAPI_v4 : public FxAPIObject {
public:
    static constexpr char protocolName[] = "FxCustomParameterActionAPI_v4";

    virtual void startAction(FxObject* sender) = 0;
    virtual void endAction(FxObject* sender) = 0;
    virtual CMTime currentTime() = 0;
};

class FxTimingAPI_v4 : public FxAPIObject {
public:
    static constexpr char protocolName[] = "FxTimingAPI_v4";

    // Each writes its time into the argument.
    virtual void durationTimeForEffect(CMTime* duration) = 0;
    virtual void startTimeForEffect(CMTime* start) = 0;
    virtual void startTimeOfInputToFilter(CMTime* start) = 0;
    virtual void frameDuration(CMTime* duration) = 0;
    virtual std::uint64_t timelineFpsNumeratorForEffect() = 0;
    virtual std::uint64_t timelineFpsDenominatorForEffect() = 0;
    virtual FxFieldOrder fieldOrderForInputToFilter() = 0;
    // The duration of the clip an image parameter refers to (zero when it refers to none).
    virtual void durationTime(CMTime* duration, std::uint32_t ofImageParameter) = 0;
};

class FxAnalysisAPI_v2 : public FxAPIObject {
public:
    static constexpr char protocolName[] = "FxAnalysisAPI_v2";

    virtual FxAnalysisState analysisStateForEffect() = 0;
    // Asks the host to analyse the effect's own clip, or the clip of an image parameter; the host
    // then calls the effect's analysis methods from its own thread.
    virtual bool startForwardAnalysis(FxAnalysisLocation location, FxError* error) = 0;
    virtual bool startForwardAnalysis(FxAnalysisLocation location, std::uint32_t ofParameter, FxError* error) = 0;
};

class FxOnScreenControlAPI_v4 : public FxAPIObject {
public:
    static constexpr char protocolName[] = "FxOnScreenControlAPI_v4";

    virtual double canvasPixelAspectRatio() = 0;
    // Object space (pixels about the object's centre, y up) to canvas pixels; null when the host
    // has no viewer.
    virtual std::optional<FxMatrix44> objectToScreenTransform() = 0;
    virtual void convertPointFromSpace(FxDrawingCoordinates fromSpace, double fromX, double fromY,
                                       FxDrawingCoordinates toSpace, double* toX, double* toY) = 0;
};
