#pragma once
// KELHostSLXFxPlug: the planar tracker's host over the plug-in host layer. It answers the engine's
// questions about time, frame size, rate and trim from an execution context and its render
// information, fetches source frames for the GUI launch through the launch's frame source, stores
// the project the engine saves into the effect's project parameter, and names the tracker GUI's
// path and the layers (the effect's trackable parameters) to track.
//
// The tracker services of the execution context (the project store, the trim range, the GUI path
// and the layer list) are the free functions below.
#include <cstdint>
#include <string>
#include <vector>

#include "host/DriverExecContext.h"
#include "tracking/KELHostSLX.h"
#include "tracking/QuireHelper.h"

class Platform;

namespace FxxPlug4 {

class BrowserFrameSource;

// The tracker engine's entry and the usage reports of the process's platform, for QuireHelper.
class TrackerEngine final : public QuireEngine {
public:
    explicit TrackerEngine(Platform* platform) : platform_(platform) {}
    std::int32_t quireMain(KELHost* host) override;
    void usage(HVDEffect* effect, char const* text) override;

private:
    Platform* platform_;
};

// The planar tracker's matte of the context's frame for the project: a matte-render host over a
// one-channel 8-bit host image of the whole frame, cleared first, into which the engine draws
// (its answer is not looked at, so whatever it leaves undrawn, refused renders included, is 0).
// Null when the context knows no frame size.
ImagePtr renderTrackerMatte(DriverExecContext const& context, fxx::QuireProjectData* project);
// The project an archived plug-in state keeps under the key; null without such an entry.
boost::intrusive_ptr<fxx::QuireProjectData> archivedProject(fxx::platform::Dictionary const* state,
                                                            fxx::ID const& key);

// Stores a project blob the tracker saved (in its text form, as the custom parameter of the render
// information's quireDataParam at time zero) as an undo step of its own.
void saveHandle(DriverExecContext const& context, fxx::String const& blob);
// The render information's first frame and last frame (first + total − 1); the third argument is
// left as it is.
void getTrimInfo(DriverExecContext const& context, std::int32_t& first, std::int32_t& last, std::int32_t& unused);
// The tracker GUI application's path, its path variables resolved.
fxx::String pathToQuireGui(DriverExecContext const& context);
// One layer per point or corner-pin track of the effect (map order of its parameters), the first
// whose "use" switch is on marked selected.
void initializePointTrackerVec(DriverExecContext const& context,
                               std::vector<PointTrackingSuite::LayerDataSLX>& layers);

}  // namespace FxxPlug4

class KELHostSLXFxPlug : public KELHostSLX {
public:
    // The GUI launch (call mode 0).
    KELHostSLXFxPlug(KEL::HostCallMode mode, QuireGuiMode gui, fxx::QuireProjectData* project,
                     FxxPlug4::DriverExecContext const* context, FxxPlug4::BrowserFrameSource* source);
    // The matte render into the image.
    KELHostSLXFxPlug(boost::intrusive_ptr<fxx::Image> image, fxx::QuireProjectData* project,
                     FxxPlug4::DriverExecContext const* context);
    // The extraction into the wrapper.
    KELHostSLXFxPlug(fxx::QuireProjectData* project, FxxPlug4::DriverExecContext const* context,
                     QuireDataWrapper* wrapper);
    // For clone: the modes only, nothing to reach through.
    KELHostSLXFxPlug(KELHostSLXFxPlug const& other);

    // Saves like the base, then stores the project through the execution context whatever the
    // base answered.
    std::int32_t saveHandle(std::int32_t type, KEL::Ptr<KELHandle> const& handle) override;
    std::int32_t getPart() const override;
    std::int32_t getTotal() const override;
    double getTime() const override;
    std::int32_t getCurrWidth(std::int32_t* width) const override;
    std::int32_t getCurrHeight(std::int32_t* height) const override;
    std::int32_t getFullWidth(std::int32_t* width) const override { return getCurrWidth(width); }
    std::int32_t getFullHeight(std::int32_t* height) const override { return getCurrHeight(height); }
    std::int32_t getFPS(float* fps) const override;
    std::int32_t getPixelAspect(float* aspect) const override;
    // A frame of the clip for the GUI launch, 8-bit colour; other hosts load nothing.
    std::int32_t loadImage(KEL::Ptr<KELImage>* image, KEL::Context const& context) override;
    std::int32_t getTrim(std::int32_t* in, std::int32_t* out) const override;
    std::int32_t getBitDepth() const override { return 0; }
    std::int32_t getVideoFormat() const override { return videoFormat_; }
    std::int32_t progressReport(std::int32_t, std::int32_t) override { return 0; }
    void* getParentWindow() const override { return nullptr; }
    std::int32_t getHostID(std::string* id) const override;
    KELHost* clone() const override;
    void release() override { delete this; }
    std::int32_t resolvePage() const override { return 1; }
    // Sets the flag and answers an offset of 0.
    std::int32_t compTimeOffset(bool* flag) const override;
    void initializePointTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers) override;
    fxx::String pathToQuireGui() const override;
    void initialize() override;
    virtual void setupVideoFormat();
    // The engine's windows have no parent here.
    void setupParentWindow() {}

private:
    FxxPlug4::xFxRenderInfo const* info() const { return context_ ? context_->renderInfo() : nullptr; }

    std::int32_t videoFormat_ = 0;
    FxxPlug4::DriverExecContext const* context_ = nullptr;
    FxxPlug4::BrowserFrameSource* source_ = nullptr;
};
