#pragma once
// The tracker host: what the planar tracker's engine is given when the service runs it, built for
// one engine call and one purpose:
//
//   purpose                                   call mode   GUI mode
//   GUI launch (mask or parameter tracks)     0           0 mask, 1 track
//   rendering the tracker's matte             1           0
//   extracting tracked points and surfaces    9           1
//
// KELHostSLX answers everything that does not depend on the plug-in host: call and GUI modes,
// the project blocks (handles 0 and 1, filled from the project and saved back into it), the
// destination of a matte render, features, versions and the named suites. Times, sizes, frames,
// the GUI's path and the layers to track come from the plug-in host layer, which completes the
// class (host/TrackerHost.cpp). Result codes are those of KELHost.h; no exception reaches the
// engine. The engine calls by position: the answers below stand in the interface's order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/String.h"
#include "outside/corelib/KELHost.h"
#include "tracking/KELObjects.h"
#include "tracking/PointTrackingSuite.h"
#include "tracking/QuireProjectData.h"

enum QuireGuiMode : std::int32_t { kQuireGuiMode_Mask = 0, kQuireGuiMode_Track = 1 };

class KELHostSLX;

// The suite "HalvardHostSuite": the host's answers about the GUI application.
class HalvardHostSuiteSLX : public KEL::Suite::HalvardHostSuiteV2 {
public:
    explicit HalvardHostSuiteSLX(KELHostSLX& host) : host_(host) {}
    bool isCallModeOutOfProcess(KEL::HostCallMode mode) const override;
    KEL::Ptr<KELStringT<char>> pathToGui() const override;
    std::int32_t resolvePage() const override;

private:
    KELHostSLX& host_;
};

class KELHostSLX : public KELHost {
public:
    // The GUI launch.
    KELHostSLX(KEL::HostCallMode mode, QuireGuiMode gui, fxx::QuireProjectData* project);
    // The matte render into the image (call mode 1, mask).
    KELHostSLX(boost::intrusive_ptr<fxx::Image> image, fxx::QuireProjectData* project);
    // The extraction into the wrapper (call mode 9, track).
    KELHostSLX(fxx::QuireProjectData* project, QuireDataWrapper* wrapper);
    // Only the modes: no suites, project, destination, wrapper or handles.
    KELHostSLX(KELHostSLX const& other);
    KELHostSLX& operator=(KELHostSLX const&) = delete;
    ~KELHostSLX() override;

    KEL::HostCallMode getHostCallMode() const override { return mode_; }
    std::int32_t getEffectContext() const override { return gui_ == kQuireGuiMode_Track ? 2 : 0; }
    KEL::Ptr<KELHandle> getHandle(std::int32_t type) override;
    // Only the GUI launch saves: the block's bytes become the project.
    std::int32_t saveHandle(std::int32_t type, KEL::Ptr<KELHandle> const& handle) override;
    std::int32_t getNumSources() const override { return 1; }
    KEL::Ptr<KELImage> getDestination() const override { return KEL::Ptr<KELImage>(destination_.get()); }
    bool canSupport(std::int32_t feature) const override;
    // Shows nothing: accepts only the engine's four-channel 8-bit layout (code 1).
    std::int32_t display(KELImage* image) override;
    std::int32_t getTimeCodeType(std::int32_t*) const override { return KEL::kNotSupported; }
    std::int32_t getQuality(std::int32_t* quality) const override;
    void enterModal() override {}
    void exitModal() override {}
    std::int32_t getHostVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* patch) const override;
    void printHostInfo(char const* label) const override;
    void appendLayer(KEL::BakedLayer*) override {}
    std::int32_t reserved0() const override { return 1; }
    std::int32_t reserved1() const override { return 0; }
    std::int32_t reserved2() const override { return 0; }
    std::int32_t reserved3() const override { return 0; }
    double reserved4() const override { return 0.0; }
    // Tracking data, views and the other records the engine may hand over are not kept.
    void setTrackingData(KEL::TrackingData const&, std::int32_t) override {}
    KEL::TrackingData getTrackingData(std::int32_t) const override { return {}; }
    void clearTrackingData() override {}
    bool inverseTrackingData() const override { return false; }
    void resetProgressDialog(wchar_t const*) override {}
    std::int32_t reserved5() const override { return 4; }
    std::int32_t reserved6() const override { return 0; }
    char const* effectUuid() const override { return nullptr; }
    bool relativeTrackingData() const override { return false; }
    void setPluginFeatures(KEL::PluginTraits const&) override {}
    // The name stem of the tracker's GUI application.
    char const* reserved7() const override { return "quire4slx"; }
    void setVRParameters(KEL::VRParameters const&, std::int32_t) override {}
    KEL::VRParameters vrParameters(std::int32_t) const override { return {}; }
    std::int32_t renderMode() const override { return 1; }
    bool isCleanUpRequired(std::int32_t) const override { return false; }
    std::pair<double, double> proxyScale() const override { return {1.0, 1.0}; }
    void* fetchSuite(char const* name, std::int32_t version) override;
    std::int32_t viewsCount() const override { return 1; }
    char const* viewName(std::uint32_t) const override { return nullptr; }
    std::int32_t currentView() const override { return 0; }
    std::int32_t getMessageBoxInfo(std::int32_t, KEL::Ptr<KELStringT<char>>*, KEL::Ptr<KELStringT<char>>*,
                                   KEL::Ptr<KELStringT<char>>*) const override {
        return KEL::kNotSupported;
    }
    std::int32_t setMatteOpacity(std::int32_t) override { return KEL::kNotSupported; }
    std::int32_t splitViews(std::int32_t) const override { return 0; }
    bool swapViews() const override { return false; }
    double mapToClip(double frame) const override { return frame; }
    bool isFormatExposed(std::int32_t, char const*) const override { return false; }
    double mapToComp(double frame) const override { return frame; }
    std::int32_t defaultCameraType() const override { return 7; }
    bool isSilentModeTurnedOn() const override { return true; }
    void setRenderAnalysisResults(KEL::RenderAnalysisResults const&) override {}
    void setLoggingLevel(std::int32_t) override {}
    std::int32_t loggingLevel() const override { return 6; }
    char const* getOCIOConfig() const override { return nullptr; }
    char const* getOCIODisplayColourspace() const override { return nullptr; }
    char const* getOCIOColourspace() const override { return nullptr; }
    std::int32_t hostID() const override { return 15; }
    double workingSpaceGamma() const override { return 0.0; }
    std::int32_t meshStabilizeQuality() const override { return 1; }
    char const* getOCIODisplay() const override { return nullptr; }
    char const* getOCIODisplayView() const override { return nullptr; }
    KEL::Ptr<KELStringT<char>> adobeEffectMatchName() const override { return {}; }
    KEL::Ptr<KELStringT<char>> sessionUuid() const override { return {}; }
    void setSessionUuid(char const*) override {}
    void setObjectRoot(KEL::Ptr<KEL::IRootHandle> const&) override {}
    std::int32_t insertBlendMode() const override { return 0; }
    double insertBlendOpacity() const override { return 1.0; }
    bool isCallModeOutOfProcess(KEL::HostCallMode mode) const override { return mode == 0 || mode == 3; }
    std::string pathToGui() const override;
    std::int32_t resolvePage() const override { return 0; }

    // Copies the project into a new block for handle 0 or 1.
    virtual void setupHostHandle(std::int32_t index);
    // In track mode: the point-tracking suite, which asks for the layers now. Called by the
    // completing class once it is built.
    virtual void initialize();
    // The layers to track (one per trackable parameter).
    virtual void initializePointTrackerVec(std::vector<PointTrackingSuite::LayerDataSLX>& layers) = 0;
    virtual fxx::String pathToQuireGui() const = 0;

    bool isTypeOfRenderEvent() const { return mode_ == 1 || mode_ == 9; }
    bool isFieldRendering() const { return getVideoFormat() != 0; }
    QuireGuiMode guiMode() const { return gui_; }
    fxx::QuireProjectData* project() const { return project_; }
    QuireDataWrapper* dataWrapper() const { return wrapper_; }
    PointTrackingSuite* pointTrackingSuite() const { return pointSuite_.get(); }

protected:
    KEL::HostCallMode mode_;
    QuireGuiMode gui_;
    fxx::QuireProjectData* project_ = nullptr;
    QuireDataWrapper* wrapper_ = nullptr;
    KEL::Ptr<KELImageSLXSrc> destination_;
    KEL::Ptr<KELHandle> handles_[2];
    std::unique_ptr<PointTrackingSuite> pointSuite_;
    std::unique_ptr<HalvardHostSuiteSLX> hostSuite_;
};
