#pragma once
// FxxPlug4::DriverParamContext: the parameter context of one effect instance for one host call.
// Operators and UI definitions read and write parameters by identifier, learn the time, frame rate
// and duration, and enable, show or hide parameters through it.
//
// A live context talks to the host through the instance's API objects at its current time. An
// archived context answers reads from the plug-in state the host hands back with a frame and
// writes nothing (the host allows no parameter access during a render).
//
// Conversions between the host's controls and the operator's values: percent sliders show 100
// times the value; operator points are centred (origin at the frame's centre, y down, one unit the
// whole frame) where host points run 0..1 from the lower left; colours read clamped to 0..1.
// Times given as doubles are frame positions; kCurrentTime stands for the context's frame.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "audio/FrequencyGraph.h"
#include "framework/UiDefinition.h"
#include "host/Driver.h"
#include "image/Image.h"
#include "platform/coremedia/CMTime.h"
#include "platform/foundation/Object.h"
#include "platform/fxplug/FxAPIs.h"
#include "tracking/QuireExtractedParamData.h"

class SLX_FxxEffect;

namespace FxxPlug4 {

class DriverParamContext : public fxx::UiDefinition::ChangeContext {
public:
    using ImagePtr = boost::intrusive_ptr<fxx::Image>;
    // A frame of an input at another time: the input's host identifier (0 for the effect's own
    // input), the frame position and the image.
    struct FrameImage {
        double index;
        double frame;
        ImagePtr image;
    };

    // A live context; with startAction it opens one host undo action for its whole life.
    DriverParamContext(Driver const* driver, FxAPIManager* apiManager, bool startAction, CMTime time);
    // An archived context over the plug-in state of a frame (a live one when state is null).
    DriverParamContext(Driver const* driver, FxAPIManager* apiManager, double frame,
                       fxx::platform::Dictionary const* state, std::map<int, ImagePtr> inputImages,
                       std::vector<FrameImage> frameImages, CMTime time);
    ~DriverParamContext() override;
    DriverParamContext(DriverParamContext const&) = delete;
    DriverParamContext& operator=(DriverParamContext const&) = delete;

    bool isArchived() const { return state_ != nullptr; }
    void startAction() const;
    void endAction() const;
    void setCurrentTime(CMTime time) { currentTime_ = time; }
    CMTime currentTime() const { return currentTime_; }
    void setFrame(double frame) { frame_ = frame; }
    void setOverlaySize(std::int32_t width, std::int32_t height);
    void setFrequencyGraph(boost::intrusive_ptr<fxx::FrequencyGraph> graph) { graph_ = std::move(graph); }
    boost::intrusive_ptr<fxx::FrequencyGraph> const& frequencyGraph() const { return graph_; }

    // Time. Each output may be null; the current time comes only together with a start time.
    void getTimeDurationRate(CMTime* inputStart, CMTime* effectStart, double* durationSeconds,
                             double* framesPerSecond, CMTime* current) const;
    std::int32_t duration() const override;  // whole seconds
    double frameRate() const override;
    double frame() const override { return frame_; }

    // Values.
    fxx::Value getValue(fxx::ID const& id, double time = fxx::kCurrentTime) const override;
    fxx::Value getValueRaw(fxx::ID const& id, double time) const;
    fxx::Value getValueManaged(bool raw, fxx::ID const& id, double time) const;
    fxx::Value getValueAtTime(bool raw, fxx::ID const& id, double time, CMTime hostTime, bool* custom) const;
    fxx::Value getValueForParam(Driver::Param const& param) const;
    fxx::Value getValueForParamAtTime(bool raw, Driver::Param const& param, double time, CMTime hostTime) const;
    // Whether a read at another time may give the parameter another value: the values are the
    // render's own at every time, but for the audio's samplers when the render has their graph.
    bool audioDrives(fxx::ID const& id) const;
    void setValue(fxx::ID const& id, fxx::Value const& value) const override;
    // Whether writes of parameters that report their changes tell the owning UI definition (on by
    // default). A host opening a saved project writes every value without such reports.
    void setReportChanges(bool report) { reportChanges_ = report; }
    void setValuesBegin() const override {}
    void setValuesEnd() const override {}
    fxx::String getValueAsString(fxx::ID const& id) const override;
    void setValueFromString(fxx::ID const& id, fxx::String const& text) const override;

    // Enabling, visibility, labels, menus.
    void setEnabled(fxx::ID const& id, bool enabled) const override;
    bool isEnabled(fxx::ID const& id) const override;
    void setVisible(fxx::ID const& id, bool visible) const override;
    fxx::String getLabelAsString(fxx::ID const& id) const override;
    fxx::StringList const& getMenuItems(fxx::ID const& id) const;
    fxx::Value getParamIndex(fxx::ID const& id) const;

    // Change propagation to the UI definitions.
    void changed(fxx::ID const& id) const;
    // The handler of a host parameter change (host reads and writes at time zero).
    void changed(std::int32_t hostId);
    void update(fxx::ID const& id) const override;
    using fxx::UiDefinition::ChangeContext::update;
    void updateUiDef(fxx::ID const& id, fxx::UiDefinition const* definition, std::vector<fxx::ID> const& list) const;
    void updateAll();

    // Inputs and their regions. The first input's frames come from the frame provider's analysis
    // cache while a parameter change is handled; without a frame the proxy image stands in.
    void setFrameProvider(SLX_FxxEffect* provider) { frameProvider_ = provider; }
    SLX_FxxEffect* frameProvider() const { return frameProvider_; }
    fxx::Value getInput(fxx::ID const& id, double time = fxx::kCurrentTime) const override;
    fxx::Box getDOD(fxx::ID const& id, double time = fxx::kCurrentTime) const override;
    bool outputDodResizingEnabled() const override { return false; }

    // The image of the service bundle's resource of that name (an image value without an image
    // when there is none), in the format asked for; of a size: scaled to it, as half floats.
    fxx::Value getDefaultImage(fxx::Image::Format format, std::string const& name) const;
    fxx::Value getDefaultImage(fxx::Size size, fxx::Image::Format format, std::string const& name) const;

    fxx::Host const* host() const override;
    fxx::ResourceManager const* resources() const override;
    void log(fxx::String const&) const override {}

    // Tracked parameter values (TrackedValues.cpp). A render's context serves a point parameter
    // whose valid track has its "use" switch on from the tracks the planar tracker extracted, plus
    // the track's offsets. The extracted data comes from the plug-in state ("QuireExtractedData"),
    // or from host parameter 11 in a live context, and is parsed once per context.
    boost::intrusive_ptr<fxx::QuireExtractedParamData> const& quireExtractedData() const;
    // The tracked point of a parameter at a time (frames; kCurrentTime: the context's frame), or
    // the parameter's own value when no valid track serves it.
    fxx::Value getTrackedValue(fxx::ID const& id, double time) const;
    // Whether an archived read of the parameter at the time is served by its track.
    bool isTracked(Driver::Param const& param, double time) const;

    // The UI definition that owns a parameter (by its first level), for changes and writes.
    fxx::UiDefinition const* owningUiDef(fxx::ID const& id) const;

    Driver const* driver() const { return driver_; }
    FxAPIManager* apiManager() const { return apiManager_; }
    fxx::platform::Dictionary const* state() const { return state_; }
    std::map<int, ImagePtr> const& inputImages() const { return inputImages_; }
    std::vector<FrameImage> const& frameImages() const { return frameImages_; }

private:
    // The read value after Pulsewind, for effects that have it.
    fxx::Value applyPulsewind(Driver::Param const& param, fxx::Value const& value, double time) const;
    // The state's entry for a parameter (the null object when absent).
    fxx::platform::Object const& entry(fxx::ID const& id) const;
    bool live() const { return !state_ && retrieval_ && setting_; }

    Driver* driver_;
    mutable boost::intrusive_ptr<fxx::QuireExtractedParamData> quireData_;
    FxAPIManager* apiManager_;
    FxCustomParameterActionAPI_v4* action_ = nullptr;
    FxParameterRetrievalAPI_v6* retrieval_ = nullptr;
    FxParameterSettingAPI_v5* setting_ = nullptr;
    fxx::platform::Dictionary const* state_ = nullptr;
    std::map<int, ImagePtr> inputImages_;
    std::vector<FrameImage> frameImages_;
    CMTime currentTime_;
    std::int32_t overlayWidth_ = 0;
    std::int32_t overlayHeight_ = 0;
    double frame_ = 0;
    bool actionStarted_ = false;
    bool reportChanges_ = true;
    boost::intrusive_ptr<fxx::FrequencyGraph> graph_;
    SLX_FxxEffect* frameProvider_ = nullptr;
};

}  // namespace FxxPlug4
