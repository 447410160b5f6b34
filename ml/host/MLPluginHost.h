#pragma once
// The host of the outside learning library ("libMLPlugin.dylib" in "$(ML)/bin"). It loads the
// library, answers its callbacks (ML::Plugin::Host, outside/mlplugin/MLPlugin.h), runs the start-up
// handshake that yields the model list, performs one library call per operator pass described by
// a RenderState, and keeps the library's results in a cache of buffers.
//
// One host exists per learning-based operator source (a function-local static), so every
// instance of that operator shares it. Calls into the library are not serialised; the cache, its
// clock and its statistics are guarded by the host's mutex, which is held through a whole
// getCachedOrCompute, the computation included. A timer thread, started by the first cache use,
// shrinks the cache to 2 entries after 60 s without use.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "core/Library.h"
#include "core/PeriodicTimer.h"
#include "image/MLCache.h"
#include "framework/Operator.h"
#include "ml/host/MLImage.h"
#include "outside/mlplugin/MLPlugin.h"

namespace fxx {

class Engine;
class Image;

// Whether the learning library may run: the operating system's major version is above 11. The
// first call in the process also sets "HVD_ML_OVERRIDE_OSX_VERSION" to the version text, once,
// under a once-flag, so render threads never race on the environment.
FXX_EXPORT bool mlRenderAllowed();
// Test seam: answer as if the system's version text were `version` (empty: the real one again).
FXX_EXPORT void mlOverrideSystemVersion(std::string const& version);

// The image brought to host memory and converted to float there (the CPU's conversion whatever the
// engine, so both engines hand the library the same pictures), its channels kept; null for null.
FXX_EXPORT boost::intrusive_ptr<Image> convertToCpu(boost::intrusive_ptr<Image> const& image, Engine& engine);
// A frame for the learning library: brought to host memory, made float RGBA there and
// premultiplied there when asked (one conversion for both engines); null for null.
FXX_EXPORT boost::intrusive_ptr<Image> libraryFrame(boost::intrusive_ptr<Image> const& image, Engine& engine, bool premultiplied);

class FXX_EXPORT MLPluginHost : public ML::Plugin::Host {
public:
    // The cache timer (core/PeriodicTimer.h), under the name its users know.
    using Timer = PeriodicTimer;
    struct RenderState;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A model: the texts of query items 102 (identifier), 101 (display name) and 103.
    using Model = std::vector<std::string>;

    static constexpr std::size_t kCacheMinEntries = 6;
    static constexpr std::uint64_t kCacheMaxBytes = 4000000000ULL;
    static constexpr std::size_t kCacheIdleEntries = 2;
    static constexpr std::chrono::seconds kCacheIdleLimit{60};

    // The learning resources folder ("$(ML)"), set once by MLOperator::initMLPath.
    static std::filesystem::path s_MLPath;
    static std::atomic<bool> s_loading_model;
    // Whether the library may take its test switches (rules instead of models, scripted answers, a
    // call record) from the environment: set only by a process started in test mode (the service's
    // hidden option, or a test program before its first library call). The library reads it
    // through integer parameter ML::Plugin::kIntParam_TestSwitches.
    static std::atomic<bool> s_testSwitches;

    // Loads the library from s_MLPath unless rendering is not allowed or the path is empty.
    MLPluginHost();
    ~MLPluginHost() override;
    MLPluginHost(MLPluginHost const&) = delete;
    MLPluginHost& operator=(MLPluginHost const&) = delete;

    // The handshake: command 2 (the library answers with setQuerySuites), then command 1.
    virtual void initialize(ML::Plugin::Target target);
    // One library call; 0 and 1 come back silently, errors are logged (see the .cpp).
    std::int32_t main(RenderState* state);
    void setLogLevel(int level);
    std::int32_t logLevel() const { return logLevel_; }
    std::vector<Model> models() const;
    std::filesystem::path modelsDir() const { return modelsDir_; }
    bool loaded() const { return library_.isLoaded(); }
    // The key of the clip: the hash of its first frame (as this host's getInputImage gives it) and
    // its duration in frames.
    void initInstanceKey(RenderState& state);
    // The key of a cache entry: the instance key, the name, integer parameter 502, 503 (0 when
    // 502 is 0 or 1), the cache tag and the model number, joined by "_".
    std::string makeCacheKey(void* state, ML::Ptr<ML::StringT<char>> const& name) const;

    // The frame mapping of getInputImage, for hosts that answer input requests of their own: the
    // index of a frame in the clip by the frame-index mode (`reflect` for mode 1), its position
    // (halved when fields are counted) and its input time (position / frame ratio, to 1/1024).
    static std::int32_t normalizeFrameNumber(std::int32_t frame, bool reflect, RenderState const& state);
    static double convertIndexToFrame(std::int32_t index, RenderState const& state);
    static double convertSrcFrameToTime(double position, RenderState const& state);

    // Cache test seams: the clock the idle check reads, and the idle check itself (what the timer
    // runs every second).
    void setClock(Clock clock);
    void timerFunc();
    std::size_t cacheSize();
    std::uint64_t cacheBytes();
    bool cacheTimerRunning();

    // ---- the callbacks ----
    std::int32_t getHostCallMode(void* state) override;
    std::int32_t getTarget(void* state) override;
    ML::Logger* getLogger() override;
    void setPluginStage(void* state, ML::Plugin::PluginStage stage) override;
    std::int32_t getCurrentFrameIdx(void* state) override;
    std::int32_t getNumFrames(void* state) override;
    ML::Result<ML::Image::Rect> getROI(void* state, std::int32_t index) override;
    ML::Result<ML::Ptr<ML::Image>> getInputImage(void* state, std::int32_t frame, ML::Image::Rect rect,
                                                 ML::Plugin::Layer layer) override;
    ML::Result<ML::Ptr<ML::Image>> getOutputImage(void* state, std::int32_t frame, ML::Plugin::Layer layer) override;
    ML::Result<ML::Ptr<ML::Buffer>> getInputBuffer(void* state, std::int32_t index, ML::Plugin::BufferLayer layer) override;
    ML::Result<ML::Ptr<ML::Buffer>> getOutputBuffer(void* state, std::int32_t index, ML::Plugin::BufferLayer layer) override;
    ML::Ptr<ML::StringT<char>> getBackendName(void* state) override;
    std::int32_t getDeviceId(void* state) override;
    ML::Result<ML::Ptr<ML::Buffer>> getCachedOrCompute(void* state, void* user, ML::Ptr<ML::StringT<char>> const& name,
                                                       std::int64_t size, ML::Plugin::ComputeFunction compute) override;
    ML::Result<ML::Ptr<ML::Buffer>> getCached(void* state, ML::Ptr<ML::StringT<char>> const& name) override;
    bool isRenderCancelled(void* state) override;
    void setProgress(void* state, float fraction) override;
    float getFloatParam(void* state, std::int32_t id, std::int32_t index) override;
    std::int32_t getIntParam(void* state, std::int32_t id, std::int32_t index) override;
    ML::Ptr<ML::StringT<char>> getStringParam(void* state, std::int32_t id, std::int32_t index) override;
    void setQuerySuites(void* state, ML::Plugin::BackendQuerySuite backend, ML::Plugin::PluginQuerySuite plugin) override;

    // Test seam: called with the render state of every library call before the library runs. The
    // phase word stays on our side of the callback table (the library only sees whether images
    // carry pixels), so a test reads it here. Null outside tests.
    using CallObserver = void (*)(RenderState const& state);
    static std::atomic<CallObserver> s_callObserver;

    // Test seam: the premature evictions counted since the last idle clearing.
    std::uint64_t cachePrematureEvictions();

private:
    // Under mutex_.
    void touch();

    MLCacheOf<ML::Ptr<ML::Buffer>> cache_;
    std::unique_ptr<Timer> timer_;
    std::chrono::steady_clock::time_point lastAccess_;
    Clock clock_ = &std::chrono::steady_clock::now;
    std::mutex mutex_;

    Library library_;
    std::filesystem::path modelsDir_;
    mutable std::mutex modelsMutex_;
    std::vector<Model> models_;
    ML::MainFunction main_ = nullptr;
    ML::ShutdownFunction shutdown_ = nullptr;
    std::int32_t logLevel_ = 1;
};

// The record of one library call; the library gets its address and hands it back to every
// callback. Owns its texts, its two images and its input table.
struct MLPluginHost::RenderState {
    struct Input {
        Box dod;
        boost::intrusive_ptr<Image> image;
    };

    std::int32_t command = 0;
    std::int32_t target = 0;
    std::int32_t frameIndex = 0;
    std::int32_t frameCount = 0;
    double floatParam400 = 0.0;
    double timeDivisor = 1.0;  // frames per index unit
    std::int32_t modelNum = 0;
    float floatParam4 = 1.0f;
    Box domain = Box();
    Box roi = Box();
    boost::intrusive_ptr<Image> input;
    boost::intrusive_ptr<Image> output;
    // What the image callbacks hand the library: descriptions without pixels (a prepare) or the
    // pictures themselves (a render).
    enum Phase : std::int32_t { kDescribe = 0, kPixels = 4 };
    std::int32_t phase = kDescribe;
    std::string instanceKey;
    // Set by initInstanceKey around its request for frame 0: this host then answers with the key
    // itself (made from the rows the fingerprint reads) and marks it made, not with the frame.
    enum KeyRequest : std::int32_t { kKeyNone = 0, kKeyAsked = 1, kKeyMade = 2 };
    std::int32_t keyRequest = kKeyNone;
    std::string layerName = "input";
    // A layer that a later render may read in place of layerName (it reads the layer when it has
    // pixels, which a prepare cannot see): its frames are scheduled at the same times.
    std::string otherLayer;
    std::int32_t frameIndexMode = 1;  // 0 clamp, 1 mirror, 2 clamp to one past the clip
    bool swizzle = false;
    // Whether every picture `in` hands over is finite already (its maker read any other sample as
    // 0, as the host's own mending would): the library then takes it without the scan for them.
    bool inputsFinite = false;
    std::int32_t deInterlace = 0;
    bool fieldOrder = false;  // the output's field order is 2 or 3
    std::int32_t reserved = 0;
    std::int32_t fieldFactor = 1;
    std::int32_t intParam502 = 0;
    std::int32_t intParam503 = 8;
    std::int32_t channelFormat = 1;
    std::string variant;
    double scale = 1.0;  // float parameter 200
    float floatParam500 = 1.0f;
    float floatParam501 = 1.0f;
    float floatParam504 = 1.5f;
    Operator::InputContext const* in = nullptr;
    Operator::EvalContext* eval = nullptr;
    Operator::OutputContext* out = nullptr;
    std::map<std::string, Input> inputs;
};

}  // namespace fxx
