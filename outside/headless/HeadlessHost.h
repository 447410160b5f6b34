#pragma once
// The headless host: it plays the editing application for a plug-in service. It connects to the
// service principal, instantiates effect classes by name with an API manager of its own, and then
// drives each instance the way the application does: it asks for properties and parameters,
// keeps the parameters (values over time, flags, groups), reports user changes, presses buttons,
// asks for the plug-in state, the input schedule and the regions, renders destination tiles from
// source tiles on surfaces, runs analysis passes on a thread of its own that feeds frames, and
// sends on-screen-control draws and pointer events.
//
// Calls into the effect are made on the calling thread (the host's thread for the instance);
// analysis passes run on the host's analysis thread; work the effect posts to the main queue runs
// when the host is pumped (pump, pumpUntil) on the main thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/coremedia/CMTime.h"
#include "platform/foundation/Object.h"
#include "platform/fxplug/FxRuntime.h"
#include "outside/headless/HostImage.h"
#include "outside/headless/ParameterStore.h"

namespace fxx::headless {

class HostAPIManager;
class Host;

// The timeline around the effect: frame rate, the effect's range and the clip under it.
struct Timeline {
    std::uint64_t fpsNumerator = 24;
    std::uint64_t fpsDenominator = 1;
    CMTime effectStart = CMTimeMake(0, 24);
    CMTime effectDuration = CMTimeMake(240, 24);
    // Where the effect's input clip starts on the timeline.
    CMTime inputStart = CMTimeMake(0, 24);
    // The playhead, as the action API reports it.
    CMTime currentTime = CMTimeMake(0, 24);
    FxFieldOrder fieldOrder = kFxFieldOrder_Progressive;

    // denominator / numerator seconds (the duration of one frame).
    CMTime frameDuration() const;
    // effectStart + frame × frameDuration.
    CMTime frameTime(std::int64_t frame) const;
    // Sets the rate and expresses the effect range and playhead on its timescale.
    void setFrameRate(std::uint64_t numerator, std::uint64_t denominator);
};

// A clip: numbered frames from a start time on the timeline, one frame per frame duration.
//
// A clip gives its frames as float images, or (`surface`, used when set) as surfaces the host
// already holds in a tile format: the whole frame, bottom row first, 8-bit pixels in the order of
// the render request (see HostImage.h). A surface frame in the format of the render is handed to
// the effect as its tile without a copy when the effect asks for the whole frame; the effect only
// reads it (under a read-only lock), so one surface may serve many frames and renders.
struct Clip {
    std::function<HostImage(std::int64_t frame)> frame;
    std::function<IOSurfaceRef(std::int64_t frame)> surface;
    CMTime start = kCMTimeZero;
    std::int64_t frameCount = 0;

    bool empty() const { return (!frame && !surface) || frameCount <= 0; }
    // The same image for every frame.
    static Clip still(HostImage image, std::int64_t frameCount, CMTime start = kCMTimeZero);
    // One image per frame.
    static Clip sequence(std::vector<HostImage> frames, CMTime start = kCMTimeZero);
    // Frames held as surfaces.
    static Clip surfaces(std::function<IOSurfaceRef(std::int64_t frame)> frame, std::int64_t frameCount,
                         CMTime start = kCMTimeZero);
};

// The viewer that shows the effect's object: the canvas in pixels and where the object sits on it.
// Canvas space has its origin at the lower left; the object's centre lands at the canvas centre
// plus the pan, scaled by the zoom.
struct Viewer {
    int canvasWidth = 1920;
    int canvasHeight = 1080;
    int objectWidth = 1920;
    int objectHeight = 1080;
    double zoom = 1.0;
    double panX = 0.0;
    double panY = 0.0;
    double pixelAspect = 1.0;
    bool hasTransform = true;

    FxMatrix44 objectToScreen() const;
    FxPoint2D convert(FxDrawingCoordinates from, FxPoint2D point, FxDrawingCoordinates to) const;
};

// One call the effect made of the host's APIs.
struct ApiCall {
    std::string method;
    std::uint32_t parameterID = 0;
    CMTime time = kCMTimeInvalid;
};

struct RenderRequest {
    CMTime time = kCMTimeZero;
    FxQuality quality = kFxQuality_HIGH;
    OSType format = kCVPixelFormatType_128RGBAFloat;
    EightBitOrder eightBitOrder = EightBitOrder::ARGB;
    // Tile size in pixels; 0 renders the whole destination in one tile.
    int tileWidth = 0;
    int tileHeight = 0;
    // Every tile of the frame rendered at the same time, as many at once as the row bands' pool
    // has threads (a host that splits a frame among its workers), instead of one after another.
    bool tilesAtOnce = false;
    double renderScale = 1.0;
    double pixelAspect = 1.0;
    // The destination comes back as a surface (RenderResult::surface: the whole destination
    // rectangle in the request's format, bottom row first) instead of a float image.
    bool keepSurface = false;
    // Memory for that surface, used when it has the destination's size and the request's format:
    // as it is (not cleared) when the destination is one tile, handed to the effect as its tile;
    // otherwise the tiles are placed over it.
    IOSurfaceRef reuse;
};

struct RenderResult {
    bool ok = false;
    std::string failure;  // the call that failed
    FxError error;
    HostImage image;      // the destination image, top row first (unless keepSurface)
    IOSurfaceRef surface; // the destination as a surface (keepSurface)
    FxRect destinationRect;
    fxx::platform::Bytes state;
    std::vector<FxImageTileRequest> requests;
    // Per tile, per source: the rectangles the effect asked for.
    std::vector<std::vector<FxRect>> sourceTileRects;
    int tiles = 0;
    // Surface locks still held after the render, and writes made to source tiles.
    std::uint64_t locksLeft = 0;
    std::uint64_t readOnlyViolations = 0;
};

struct AnalysisStats {
    int passes = 0;
    int frames = 0;       // frames the effect accepted
    int refused = 0;      // passes the effect stopped by refusing a frame
    int setupRefused = 0;
    CMTimeRange lastRange = kCMTimeRangeInvalid;
    std::uint32_t lastParameter = 0;
};

class EffectInstance {
public:
    // Instantiates the class with a new API manager; valid() tells whether that worked.
    EffectInstance(Host& host, std::string const& className);
    ~EffectInstance();
    EffectInstance(EffectInstance const&) = delete;
    EffectInstance& operator=(EffectInstance const&) = delete;

    bool valid() const { return effect_ != nullptr; }
    std::string const& className() const { return className_; }
    std::shared_ptr<FxObject> const& object() const { return object_; }
    FxTileableEffect* effect() const { return effect_; }
    FxAnalyzer* analyzer() const { return analyzer_; }
    HostAPIManager& apiManager() { return *api_; }
    std::shared_ptr<HostAPIManager> apiManagerPointer() const { return api_; }
    Host& host() { return host_; }

    ParameterStore& parameters() { return parameters_; }
    Timeline& timeline() { return timeline_; }
    Viewer& viewer() { return viewer_; }
    // Guards the parameters, timeline and viewer against the analysis thread.
    std::mutex& stateMutex() { return stateMutex_; }

    void setClip(Clip clip);
    Clip const& clip() const { return clip_; }
    void bindImageParameter(std::uint32_t parameterID, Clip clip);
    Clip const* imageParameterClip(std::uint32_t parameterID) const;

    // Protocol calls, as the application makes them.
    bool properties(fxx::platform::Dictionary* properties, FxError* error = nullptr);
    bool addParameters(FxError* error = nullptr);
    void addedToDocument();
    // A user edit: stores the value (at the time, or as the constant) and reports the change.
    bool changeParameter(std::uint32_t parameterID, ParameterValue value, std::optional<CMTime> time = {},
                         FxError* error = nullptr);
    // Presses a push button: sends its selector to the effect. False when there is no such
    // button or the effect does not answer the selector.
    bool pressButton(std::uint32_t parameterID);
    std::optional<fxx::platform::Bytes> pluginState(CMTime time, FxQuality quality = kFxQuality_HIGH,
                                                    FxError* error = nullptr);
    RenderResult render(RenderRequest const& request);

    // Analysis. A pass starts when the effect asks for one (startForwardAnalysis); with automatic
    // analysis off it waits for runPendingAnalysis.
    FxAnalysisState analysisState();
    void setAutomaticAnalysis(bool automatic) { automaticAnalysis_ = automatic; }
    // An automatic pass that has ended before startForwardAnalysis answers (a short clip on a fast
    // host, or a requester that the system set aside): the effect must not count on seeing it run.
    void setAnalysisEndsBeforeAnswer(bool ends) { analysisEndsBeforeAnswer_ = ends; }
    bool runPendingAnalysis();
    // Waits until no pass is requested or running.
    bool waitForAnalysisIdle(double timeoutSeconds);
    AnalysisStats analysisStats() const;
    // The answers of the next analysisStateForEffect calls, before the real state.
    void scriptAnalysisStates(std::vector<FxAnalysisState> states);
    // Hands the effect an error already set in the next setup call.
    void failNextAnalysisSetup(FxError error) { pendingSetupError_ = std::move(error); }
    // The format of analysed frames.
    void setAnalysisFormat(OSType format) { analysisFormat_ = format; }
    // Called by the analysis API.
    bool requestAnalysis(std::uint32_t parameterID, FxError* error);

    // On-screen controls: the control class shares the effect's API manager.
    bool attachOnScreenControl(std::string const& className);
    FxOnScreenControl_v4* onScreenControl() const { return osc_; }
    // Draws into a canvas-sized 'BGRA' tile and returns its surface (null without a control).
    IOSurfaceRef drawOnScreenControls(CMTime time);
    // Pointer events at canvas positions; the host converts them to the control's space.
    std::int64_t hitTest(double canvasX, double canvasY, CMTime time);
    void mouseDown(double canvasX, double canvasY, FxModifierKeys modifiers, CMTime time);
    void mouseDragged(double canvasX, double canvasY, FxModifierKeys modifiers, CMTime time);
    void mouseUp(double canvasX, double canvasY, FxModifierKeys modifiers, CMTime time);
    bool keyDown(std::uint16_t key, FxModifierKeys modifiers, CMTime time);

    // The API calls the effect made, in order.
    std::vector<ApiCall> calls() const;
    void clearCalls();
    void recordCall(char const* method, std::uint32_t parameterID = 0, CMTime time = kCMTimeInvalid);

private:
    void analysisPass(std::uint32_t parameterID);
    void launchAnalysis(std::uint32_t parameterID);
    Clip const* clipFor(FxImageTileRequest const& request) const;
    FxPoint2D toControlSpace(double canvasX, double canvasY) const;

    Host& host_;
    std::string className_;
    std::shared_ptr<HostAPIManager> api_;
    std::shared_ptr<FxObject> object_;
    FxTileableEffect* effect_ = nullptr;
    FxAnalyzer* analyzer_ = nullptr;
    std::shared_ptr<FxObject> oscObject_;
    FxOnScreenControl_v4* osc_ = nullptr;
    std::int64_t activePart_ = 0;

    std::mutex stateMutex_;
    ParameterStore parameters_;
    Timeline timeline_;
    Viewer viewer_;
    Clip clip_;
    std::map<std::uint32_t, Clip> imageClips_;

    mutable std::mutex callsMutex_;
    std::vector<ApiCall> calls_;

    mutable std::mutex analysisMutex_;
    std::condition_variable analysisIdle_;
    FxAnalysisState analysisState_ = kFxAnalysisState_NotRequested;
    std::deque<FxAnalysisState> scriptedStates_;
    std::optional<std::uint32_t> pendingAnalysis_;
    bool automaticAnalysis_ = true;
    bool analysisEndsBeforeAnswer_ = false;
    std::thread analysisThread_;
    AnalysisStats analysisStats_;
    std::optional<FxError> pendingSetupError_;
    OSType analysisFormat_ = kCVPixelFormatType_128RGBAFloat;
};

// The application the host plays, as the principal delegate hears of it.
struct HostIdentity {
    std::optional<std::string> name = std::string("com.apple.FinalCut");
    std::optional<std::string> version = std::string("10.8");
};

class Host {
public:
    using Identity = HostIdentity;

    Host() = default;
    explicit Host(Identity identity) : identity_(std::move(identity)) {}

    Identity const& identity() const { return identity_; }
    // Tells the principal delegate which host connected.
    void connect(FxPrincipalDelegate& delegate);

    std::unique_ptr<EffectInstance> createInstance(std::string const& className);

    // Runs main-queue work for the time given (the main queue's clock), or until done holds.
    std::size_t pump(double seconds = 0.0);
    bool pumpUntil(std::function<bool()> const& done, double timeoutSeconds);

    // Makes the runtime's service loop a session of this host: the principal connects to a new
    // host, the session drives it, and the service ends when the session returns.
    static void installServiceLoop(std::function<void(Host&)> session, Identity identity = {});

private:
    Identity identity_;
};

}  // namespace fxx::headless
