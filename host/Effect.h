#pragma once
// SLX_FxxEffect: the effect instance the host creates for every applied effect, whatever its class.
// It answers the host's effect and analysis protocols for the effect named by its identifier. The
// first instance of the process builds the process-wide PluginContext; every instance binds to the
// one driver of its effect, which the first instance of the effect initialises.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/Driver.h"
#include "host/FilterSet.h"
#include "host/FrameTime.h"
#include "host/RenderInfo.h"
#include "host/RenderSetup.h"
#include "platform/fxplug/FxRuntime.h"

class PluginContext;
namespace FxxPlug4 {
class BrowserFrameSource;
class WholeFrame;
}

class SLX_FxxEffect : public FxObject, public FxTileableEffect, public FxAnalyzer {
public:
    using ImagePtr = boost::intrusive_ptr<fxx::Image>;

    // initWithAPIManager:andPlugin:. Null (nil) after an error line in the log for an identifier
    // the effect table does not hold or an effect whose operator cannot be made.
    static std::shared_ptr<SLX_FxxEffect> initWithAPIManager(std::shared_ptr<FxAPIManager> const& apiManager,
                                                             char const* effectId);
    ~SLX_FxxEffect() override;
    // The live instance made with that API manager, or null. The host hands an instance's
    // on-screen-control object the instance's own manager; the control reads the instance's other
    // frames (its analysis cache) through the instance found here.
    static std::shared_ptr<SLX_FxxEffect> withAPIManager(FxAPIManager const* apiManager);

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
    bool scheduleInputs(std::vector<FxImageTileRequest>* requests, fxx::platform::Bytes const& pluginState,
                        CMTime renderTime, FxError* error) override;

    // Rectangles of image and pixel space (Regions.cpp). Points are ordered so that the lower left
    // one has the smaller y and then the smaller x.
    static void swap(double& a, double& b);
    static void orderLowerLeft(FxPoint2D& lowerLeft, FxPoint2D& upperRight);
    static void convertToPixelSpace(FxPoint2D& lowerLeft, FxPoint2D& upperRight, FxImageTile const& image);
    static void getImageSpaceImageBounds(FxImageTile const& image, FxPoint2D& lowerLeft, FxPoint2D& upperRight);
    static void getImageSpaceTileBounds(FxImageTile const& image, FxPoint2D& lowerLeft, FxPoint2D& upperRight);
    // Where two rectangles meet; false (and the null rectangle) when they do not.
    static bool intersection(FxPoint2D lowerLeft1, FxPoint2D upperRight1, FxPoint2D lowerLeft2, FxPoint2D upperRight2,
                             FxPoint2D& lowerLeft, FxPoint2D& upperRight);

    // The connected host's name (empty before a host connected), and whether the host trims
    // clips (the editing application: a name whose last level is "FinalCut").
    fxx::ID getHostName() const;
    bool hasTrimData() const;

    // FxAnalyzer
    bool desiredAnalysisTimeRange(CMTimeRange* desiredRange, CMTimeRange inputTimeRange, FxError* error) override;
    bool setupAnalysisForTimeRange(CMTimeRange analysisRange, CMTime frameDuration, FxError* error) override;
    bool analyzeFrame(FxImageTile const& frame, CMTime frameTime, FxError* error) override;
    bool cleanupAnalysis(FxError* error) override;

    // The common entry for a changed host parameter (0: the instance was added to a document);
    // the change reaches the owning UI definition. Always true.
    bool handleParameterChanged(std::uint32_t hostId);

    // ---- frames of other times: requests and the per-instance frame cache (Analysis.cpp) ----
    // A request makes the host analyse five frames around the wanted one; the frames land in the
    // cache under the requested input and their frame numbers (timeline rate, from the clip start).
    bool startAnalysisForInput(fxx::ID const& input, double frame);
    bool requestImage(fxx::ID const& input, double frame);
    // Starts a request and waits for the pass to end (at most 200 ms); null when the frame did
    // not arrive.
    ImagePtr waitForImage(fxx::ID const& input, double frame);
    // Tests on a loaded machine lengthen the wait; the host's own 200 ms stays the default.
    static void setFrameWait(std::chrono::milliseconds wait);
    // Cache look-up only.
    ImagePtr getImage(fxx::ID const& input, double frame);
    void setImage(ImagePtr const& image, double frame);
    ImagePtr getFirstImage();
    bool willCancel();
    bool cacheAtCapacity();
    void clearCacheAtCapacity();
    void clearCache();
    std::size_t cachedFrameCount() const;
    // Ends an out-of-process run: empties the cache and wakes every waiting request.
    void shutDownOutProcess();
    // Marks the start of a run that may store frames (a launch, or an exclusive request); false
    // while another run holds it.
    bool startAnalysisExclusion();
    void endAnalysisExclusion();
    bool inRunOutProcess() const { return m_inRunOutProcess; }
    bool analysisActive() const { return m_analysisActive; }

    // Timing of requests.
    void setupForInputRequest();
    void setFPS();
    void getFramesForDuration(double seconds, std::int32_t* first, std::int32_t* end, std::int32_t* current,
                              bool trim);
    void setCurrentTime(CMTime time);
    CMTime clipStartTime() const;
    FxxPlug4::FrameRate analysisRate() const;
    // The clip length of an image parameter's input, as a launch records it (0: no frames).
    void setImageParamDuration(fxx::ID const& input, double seconds);
    fxx::Size analysisFrameSize() const;

    // The render information of the last render (a copy), and the largest source frame seen.
    FxxPlug4::xFxRenderInfo renderInfo() const;
    fxx::Size frameSize() const;

    // ---- push buttons, file choosers and forced updates (Buttons.cpp) ----
    // A generic push button: the change of the parameter its selector is bound to.
    void handleButton(FxSelector const& selector);
    // The choosers of path parameters. The target is the parameter whose button was pressed;
    // without one (the plain selectors), the last parameter of the kind in identifier order. The
    // choice runs on the main queue and is written as one undo action when it differs.
    void loadAudio(fxx::ID const& target = fxx::ID());
    void loadImage(fxx::ID const& target = fxx::ID());
    void loadWatchFolder(fxx::ID const& target = fxx::ID());
    // The chooser of the path parameter with that host identifier, on the calling thread.
    void choosePath(std::int32_t hostId);
    void savePreset() {}
    void loadPreset() {}
    // Makes the host render again: the first number, check box or choice is written away from
    // its value and back.
    void forceUpdate();

    // ---- the effect browser (BrowserLaunch.cpp) ----
    // Posts a run to the main queue, unless a browser or tracker run is under way.
    void launchCadenzo();
    // The run, on the main thread: returns when the application has quit.
    void runCadenzo();

    // ---- the planar tracker (TrackerLaunch.cpp) ----
    // Requests: a mask run on "QuireData", a parameter-track run on "QuireData", a mask run on
    // the project companion of an operator's own launch button (its host identifier + 5001).
    void launchQuireMask();
    void launchQuireParamTrack();
    void launchQuireOpMask(std::int32_t hostId);
    // One run of the kind its request asked for (0 mask, 1 track) on that project parameter.
    void runQuire(std::int32_t guiMode, std::int32_t dataParam);
    // The frame source of the last browser or tracker run (null before the first).
    FxxPlug4::BrowserFrameSource* frameSource() const { return m_frameSource.get(); }

    // The plug-in state's bytes decoded (decodePluginState), null when they do not decode. The
    // host hands the same bytes to every call of a frame (its input schedule, each tile's source
    // region and render), so the last bytes' dictionary is kept and shared (Regions.cpp).
    std::shared_ptr<fxx::platform::Dictionary const> decodedState(fxx::platform::Bytes const& pluginState) const;
    // The state pluginState archived into `pluginState`, as decodedState would decode it.
    void keepDecodedState(fxx::platform::Bytes const& pluginState, fxx::platform::Dictionary state) const;

private:
    SLX_FxxEffect() = default;
    // The cache key of a frame: "<input>/<whole frame>".
    static std::string cacheKey(fxx::ID const& input, double frame);
    // The region of the first source a render of the destination tile reads, in pixel space and
    // within that source's image (Regions.cpp).
    FxRect inputRegion(FxRect const& destinationTileRect, std::vector<FxImageTile> const& sourceImages,
                       FxImageTile const& destinationImage, fxx::platform::Bytes const& pluginState,
                       CMTime renderTime);
    // One destination tile's render (Render.cpp): what renderDestinationImage works out once and
    // its steps, the inputs of a route, the transition's clips, the bands and the route.
    struct TileRender;
    // A destination tile far smaller than its frame, whose sources hold all that a render of the
    // whole frame reads, cut from the whole frame rendered once for every such tile of the render
    // (host/WholeFrame.h): 1 or 0, what the render returns; -1 when the tile renders on its own.
    int tileOfWholeFrame(FxImageTile const& destinationImage, std::vector<FxImageTile> const& sourceImages,
                         fxx::platform::Bytes const& pluginState, CMTime renderTime, FxRect const& frame);
    // The timing, scales and frame of a render of the state at that time (Render.cpp).
    FxxPlug4::RenderSetup renderSetup(fxx::platform::Dictionary const& state, CMTime renderTime,
                                      FxImageTile const& destination, std::vector<FxImageTile> const& sources) const;

    // Push buttons, launches and choosers reach the instance by selector: the fixed ones when the
    // instance is made, the generic and per-parameter ones once its parameters are declared.
    void addLaunchSelectors();
    void addParameterSelectors();
    // Runs a chooser's work on the main queue with the instance kept alive.
    void postToMain(std::function<void(SLX_FxxEffect&)> work);
    void loadPath(fxx::ID target, char const* suffix, bool audio);

    std::weak_ptr<SLX_FxxEffect> m_self;
    std::unique_ptr<FxxPlug4::BrowserFrameSource> m_frameSource;

    std::shared_ptr<FxAPIManager> m_apiManager;
    char const* m_opName = nullptr;
    FxxPlug4::Driver* m_driver = nullptr;
    bool m_enableTextures = true;
    std::atomic<bool> m_effectHasViewMenu{false};
    bool m_isTransition = false;

    // Analysis and the frame cache.
    std::mutex analysisLock;  // one analysis protocol call at a time
    std::atomic<bool> m_analysisActive{false};
    mutable std::recursive_mutex m_cacheMonitor;  // the cache, the duration map
    std::map<std::string, ImagePtr> m_imageCache;
    std::map<fxx::ID, double> m_imageParamDurations;
    CMTime m_clipStartTime{};
    CMTime m_effectStartTime{};
    CMTime m_currentTime{};
    CMTime m_analysisDuration{};
    double m_fps = 0;
    double m_clipFPS = 0;
    FxxPlug4::FrameRate m_rate;
    CMTime m_analysisOffset = kCMTimeZero;
    fxx::Size m_analysisFrameSize;
    mutable std::mutex m_fxeMutex;  // also the timing fields above
    std::condition_variable m_fxeCV;
    // Counts the passes that ended (or were shut down), under m_fxeMutex: a waiting request takes
    // the count before it starts its pass, so a pass that ends before the wait begins still ends it.
    std::uint64_t m_fxePassesEnded = 0;
    double m_analysisFrame = 0;
    std::atomic<bool> m_analysisForward{true};
    std::atomic<bool> m_cancelAnalysis{false};
    fxx::ID m_currentAnalysisInput;
    std::int32_t m_lastCachedFrame = 1000000000;
    bool m_lastCachedFrameNeedsInit = true;
    std::atomic<bool> m_inRunOutProcess{false};

    // What renders leave for later calls; renders of several tiles may run at once.
    mutable std::mutex m_renderMutex;
    FxxPlug4::xFxRenderInfo m_renderInfo;
    fxx::Size m_frameSize;
    ImagePtr m_transitionA;
    ImagePtr m_transitionB;
    // The last whole frame rendered for its tiles, and the lock its tiles take it under.
    std::mutex m_wholeFrameMutex;
    std::shared_ptr<FxxPlug4::WholeFrame> m_wholeFrame;
    std::int32_t m_quireGuiMode = 0;
    std::int32_t m_quireDataParamIdx = 0;

    // The last plug-in state decoded (decodedState).
    mutable std::mutex m_stateMutex;
    mutable fxx::platform::Bytes m_stateBytes;
    mutable std::shared_ptr<fxx::platform::Dictionary const> m_state;
    mutable bool m_stateKnown = false;
};
