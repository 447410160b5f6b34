#include "ml/host/MLPluginHost.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>

#include "core/Log.h"
#include "core/ProgressManager.h"
#include "core/System.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DeInterlace.h"

namespace fxx {

namespace {

void logLine(std::string const& text) {
    if (Log::enabled()) *Log::instance() << text;
}

// ---- the operating system's version ------------------------------------------------------------

std::mutex& versionMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& versionOverride() {
    static std::optional<std::string> v;
    return v;
}

std::string systemVersion() {
    {
        std::lock_guard<std::mutex> lock(versionMutex());
        if (versionOverride()) return *versionOverride();
    }
    // Read once: every prepare and eval of every learning operator asks.
    static std::string const version = System::getOSVersion(System::kOSVersion_ProcessInfo);
    return version;
}

int majorOf(std::string const& version) {
    char* end = nullptr;
    long const major = std::strtol(version.c_str(), &end, 10);
    return end == version.c_str() ? 0 : int(major);
}

// ---- the logger handed to the library ----------------------------------------------------------

class LoggerImp : public ML::Logger {
public:
    explicit LoggerImp(std::int32_t level) : level_(level) {}
    std::int32_t getLevel() const override { return level_; }
    void log(ML::Ptr<ML::StringT<char>> const& message) override { logLine("ML: " + ML::text(message) + "\n"); }

    // The one logger of the process, made with the level of the first host that asks.
    static LoggerImp* get(std::int32_t level) {
        static LoggerImp sLoggerImpPtr(level);
        return &sLoggerImpPtr;
    }

private:
    std::int32_t level_;
};

MLPluginHost::RenderState& stateOf(void* state) { return *static_cast<MLPluginHost::RenderState*>(state); }

std::int32_t roundHalfAway(double v) { return std::int32_t(std::round(v)); }

bool fieldsCounted(Operator::OutputContext const& out) {
    return (out.field == kField_Even || out.field == kField_Odd) && (out.flags & 0x2) == 0;
}

// The rect of a box scaled by s: left and top floored, right and bottom ceiled; empty and infinite
// boxes kept.
ML::Image::Rect scaledRect(Box const& b, double s) {
    if (b.isEmpty() || b.isInfinite() || s == 1.0) return {b.x0, b.y0, b.x1, b.y1};
    return {std::int32_t(std::floor(b.x0 * s)), std::int32_t(std::floor(b.y0 * s)), std::int32_t(std::ceil(b.x1 * s)),
            std::int32_t(std::ceil(b.y1 * s))};
}

}  // namespace

// ---- process-wide services ---------------------------------------------------------------------

bool mlRenderAllowed() {
    // The environment is written once, before any render thread could read it back.
    static std::once_flag once;
    std::string const version = systemVersion();
    std::call_once(once, [&] { ::setenv("HVD_ML_OVERRIDE_OSX_VERSION", version.c_str(), 1); });
    return majorOf(version) > 11;
}

void mlOverrideSystemVersion(std::string const& version) {
    std::lock_guard<std::mutex> lock(versionMutex());
    if (version.empty())
        versionOverride().reset();
    else
        versionOverride() = version;
}

boost::intrusive_ptr<Image> convertToCpu(boost::intrusive_ptr<Image> const& image, Engine& engine) {
    if (!image) return image;
    auto converted = engine.convert(image, Image::kFormat_Float, Image::ChannelMask(image->channelMask));
    return engine.download(converted);
}

std::filesystem::path MLPluginHost::s_MLPath;
std::atomic<bool> MLPluginHost::s_loading_model{false};

// ---- loading -----------------------------------------------------------------------------------

MLPluginHost::MLPluginHost() {
    if (!mlRenderAllowed() || s_MLPath.empty()) return;
    modelsDir_ = s_MLPath / "models";
    std::filesystem::path const library = s_MLPath / "bin" / "libMLPlugin.dylib";
    if (library_.load(String(library.string()), Library::kLazy | Library::kLocal)) {
        main_ = reinterpret_cast<ML::MainFunction>(library_.symbol("mlMain"));
        shutdown_ = reinterpret_cast<ML::ShutdownFunction>(library_.symbol("mlShutdown"));
    } else {
        logLine("Error: MLPluginHost::MLPluginHost() - ML Library Failed to Load\n");
    }
}

MLPluginHost::~MLPluginHost() {
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(timer_);
    }
    timer.reset();  // joined outside the lock: its function takes it
    cache_.clear();
    index_.clear();
}

void MLPluginHost::initialize(ML::Plugin::Target target) {
    RenderState state;
    state.target = target;
    state.command = ML::Plugin::kGetQuerySuites;
    std::int32_t status = main(&state);
    if (status != 0) {
        logLine("Error: MLPluginHost::initialize() - ML GetQuerySuites returned an error: " + std::to_string(status) +
                "\n");
        return;
    }
    state.command = ML::Plugin::kInitialize;
    status = main(&state);
    if (status != 0) {
        logLine("Error: MLPluginHost::initialize() - ML Initialize returned an error: " + std::to_string(status) + "\n");
        return;
    }
    if (models().empty()) logLine("Error: mlOp getHost() - models list is empty\n");
}

std::int32_t MLPluginHost::main(RenderState* state) {
    if (!main_) {
        logLine("Error: MLPluginHost::main() - ML main is null\n");
        return ML::kError;
    }
    std::int32_t status;
    try {
        status = main_(this, state);
    } catch (std::exception const& e) {
        logLine(std::string("ERROR: ML main threw exception: ") + e.what() + "\n");
        return ML::kError;
    } catch (...) {
        logLine("ERROR: ML main threw an unknown exception\n");
        return ML::kError;
    }
    if (std::uint32_t(status) > 1)
        logLine("Error: MLPluginHost::main() - ML main returned an error: " + std::to_string(status) +
                " ML::Status::Error\n");
    return status;
}

void MLPluginHost::setLogLevel(int level) {
    static std::map<int, int> const levels{{3, 0}, {4, 1}, {5, 1}, {6, 2}, {7, 3}};
    auto const it = levels.find(level);
    logLevel_ = it == levels.end() ? 1 : it->second;
}

std::vector<MLPluginHost::Model> MLPluginHost::models() const {
    std::lock_guard<std::mutex> lock(modelsMutex_);
    return models_;
}

void MLPluginHost::initInstanceKey(RenderState& state) {
    auto answer = getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
    if (answer.value && answer.value->getData() && state.out)
        state.instanceKey = getImageHash(answer.value, roundHalfAway(state.out->duration));
}

// ---- the result cache --------------------------------------------------------------------------

void MLPluginHost::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

void MLPluginHost::touch() {
    lastAccess_ = clock_();
    if (!timer_) timer_ = std::make_unique<Timer>(1000, [this] { timerFunc(); });
}

void MLPluginHost::timerFunc() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (g_GlobalSetdown) return;
    if (clock_() - lastAccess_ <= kCacheIdleLimit) return;
    shrink(kCacheIdleEntries);
    logLine("MLCache, \"clear\", maxBytes: " + std::to_string(peakBytes_) + ", max elements: " +
            std::to_string(peakCount_) + ", premature evictions: " + std::to_string(prematureEvictions_) + "\n");
    evicted_.clear();
    for (auto const& e : cache_) evicted_.erase(e.key);
    prematureEvictions_ = 0;
    peakBytes_ = bytes_;
    peakCount_ = cache_.size();
    // Only the next use arms the check again.
    lastAccess_ = clock_() + std::chrono::hours(10000);
}

void MLPluginHost::shrink(std::size_t remaining) {
    while (cache_.size() > remaining) {
        auto& last = cache_.back();
        bytes_ -= last.bytes;
        evicted_.insert(last.key);
        index_.erase(last.key);
        cache_.pop_back();
    }
}

void MLPluginHost::insert(std::string const& key, ML::Ptr<ML::Buffer> const& buffer) {
    if (index_.count(key)) return;
    if (cache_.size() >= kCacheMinEntries && bytes_ > kCacheMaxBytes) shrink(cache_.size() - 1);
    if (evicted_.erase(key)) ++prematureEvictions_;
    std::uint64_t const size = std::uint64_t(buffer->getSize());
    cache_.push_front({key, buffer, size});
    index_[key] = cache_.begin();
    bytes_ += size;
    peakBytes_ = std::max(peakBytes_, bytes_);
    peakCount_ = std::max(peakCount_, cache_.size());
}

std::size_t MLPluginHost::cacheSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

std::uint64_t MLPluginHost::cacheBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

bool MLPluginHost::cacheTimerRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timer_ != nullptr;
}

ML::Result<ML::Ptr<ML::Buffer>> MLPluginHost::getCachedOrCompute(void* state, void* user,
                                                                 ML::Ptr<ML::StringT<char>> const& name,
                                                                 std::int64_t size, ML::Plugin::ComputeFunction compute) {
    RenderState& s = stateOf(state);
    std::int32_t const smoothing = (s.intParam502 == 0 || s.intParam502 == 1) ? 0 : s.intParam503;
    std::string const key = s.instanceKey + "_" + ML::text(name) + "_" + std::to_string(s.intParam502) + "_" +
                            std::to_string(smoothing) + "_" + s.variant + "_" + std::to_string(s.modelNum);
    ML::Result<ML::Ptr<ML::Buffer>> result;
    std::lock_guard<std::mutex> lock(mutex_);
    touch();
    if (auto const it = index_.find(key); it != index_.end()) {
        cache_.splice(cache_.begin(), cache_, it->second);
        result.value = it->second->buffer;
        return result;
    }
    if (!compute) return result;
    ML::Ptr<ML::Buffer> buffer(new ML::BufferImp(size));
    result.status = compute(state, user, buffer.get());
    if (result.status == ML::kSuccess) insert(key, buffer);
    result.value = buffer;
    return result;
}

ML::Result<ML::Ptr<ML::Buffer>> MLPluginHost::getCached(void* state, ML::Ptr<ML::StringT<char>> const& name) {
    if (stateOf(state).command == ML::Plugin::kPrepare) return {};
    return getCachedOrCompute(state, nullptr, name, 0, nullptr);
}

// ---- state callbacks ---------------------------------------------------------------------------

std::int32_t MLPluginHost::getHostCallMode(void* state) { return stateOf(state).command; }
std::int32_t MLPluginHost::getTarget(void* state) { return stateOf(state).target; }
ML::Logger* MLPluginHost::getLogger() { return LoggerImp::get(logLevel_); }

void MLPluginHost::setPluginStage(void*, ML::Plugin::PluginStage stage) {
    if (stage == ML::Plugin::kStage_LoadingModel) s_loading_model = true;
    if (stage == ML::Plugin::kStage_Idle) s_loading_model = false;
}

std::int32_t MLPluginHost::getCurrentFrameIdx(void* state) { return stateOf(state).frameIndex; }
std::int32_t MLPluginHost::getNumFrames(void* state) { return stateOf(state).frameCount; }

ML::Result<ML::Image::Rect> MLPluginHost::getROI(void* state, std::int32_t) {
    Box const& b = stateOf(state).roi;
    return {ML::kSuccess, {}, {b.x0, b.y0, b.x1, b.y1}};
}

ML::Result<ML::Ptr<ML::Buffer>> MLPluginHost::getInputBuffer(void*, std::int32_t, ML::Plugin::BufferLayer) { return {}; }
ML::Result<ML::Ptr<ML::Buffer>> MLPluginHost::getOutputBuffer(void*, std::int32_t, ML::Plugin::BufferLayer) {
    return {};
}

ML::Ptr<ML::StringT<char>> MLPluginHost::getBackendName(void*) {
    char const* v = std::getenv("KYR_ML_BACKEND");
    return ML::StringTImp<char>::make(v ? v : "");
}

std::int32_t MLPluginHost::getDeviceId(void*) {
    char const* v = std::getenv("KYR_ML_DEVICE_ID");
    return std::stoi(v ? v : "-1");
}

bool MLPluginHost::isRenderCancelled(void* state) {
    RenderState const& s = stateOf(state);
    return s.eval && s.eval->aborted();
}

void MLPluginHost::setProgress(void* state, float fraction) {
    RenderState const& s = stateOf(state);
    if (state && s.eval && s.eval->progress) s.eval->progress->progress(std::int32_t(fraction * 100), 100);
}

float MLPluginHost::getFloatParam(void* state, std::int32_t id, std::int32_t) {
    RenderState const& s = stateOf(state);
    switch (id) {
    case 4: return s.floatParam4;
    case 200: return float(s.scale);
    case 400: return float(s.floatParam400);
    case 500: return s.floatParam500;
    case 501: return s.floatParam501;
    case 504: return s.floatParam504;
    default: return -1.0f;
    }
}

std::int32_t MLPluginHost::getIntParam(void* state, std::int32_t id, std::int32_t) {
    RenderState const& s = stateOf(state);
    switch (id) {
    case 3: return s.modelNum;
    case 502: return s.intParam502;
    case 503: return s.intParam503;
    default: return -1;
    }
}

ML::Ptr<ML::StringT<char>> MLPluginHost::getStringParam(void*, std::int32_t id, std::int32_t) {
    if (id == 1) {
        logLine("ML: models - " + modelsDir_.string() + "\n");
        return ML::StringTImp<char>::make(modelsDir_.string());
    }
    if (id == 2) {
        try {
            std::string const path = System::getDataPath("MLcache", true).str();
            logLine("ML: cache - " + path + "\n");
            return ML::StringTImp<char>::make(path);
        } catch (std::exception const& e) {
            logLine(std::string("ERROR: ML cache dir creation exception: ") + e.what() + "\n");
            return {};
        }
    }
    return {};
}

void MLPluginHost::setQuerySuites(void* state, ML::Plugin::BackendQuerySuite backend,
                                  ML::Plugin::PluginQuerySuite plugin) {
    if (!backend.getInt || !plugin.getString) return;
    std::int32_t const target = stateOf(state).target;
    std::int32_t const count = backend.getInt(target, 100, -1);
    std::lock_guard<std::mutex> lock(modelsMutex_);
    for (std::int32_t i = 0; i < count; ++i) {
        ML::Ptr<ML::StringT<char>> const name(plugin.getString(target, 101, i));
        ML::Ptr<ML::StringT<char>> const id(plugin.getString(target, 102, i));
        ML::Ptr<ML::StringT<char>> const info(plugin.getString(target, 103, i));
        models_.push_back({ML::text(id), ML::text(name), ML::text(info)});
    }
}

// ---- image callbacks ---------------------------------------------------------------------------

ML::Result<ML::Ptr<ML::Image>> MLPluginHost::getInputImage(void* state, std::int32_t index, ML::Image::Rect,
                                                           ML::Plugin::Layer) {
    RenderState& s = stateOf(state);
    ML::Result<ML::Ptr<ML::Image>> result;
    if (!s.out || !s.in) return result;
    Operator::OutputContext const& out = *s.out;
    bool const fields = fieldsCounted(out);
    std::int32_t n = roundHalfAway(out.duration);
    if (fields) n *= 2;
    std::int32_t frame = index;
    if (s.frameIndexMode == 1) {
        if (n < 2) {
            frame = 0;
        } else {
            std::int32_t const period = 2 * (n - 1);
            frame = ((index % period) + period) % period;
            if (frame >= n) frame = period - frame;
        }
    } else if (s.frameIndexMode == 2) {
        frame = std::clamp(index, 0, std::max(0, n));
    } else {
        frame = std::clamp(index, 0, std::max(0, n - 1));
    }
    double const time = std::round((fields ? frame / 2.0 : double(frame)) / s.timeDivisor * 1024.0) / 1024.0;
    double const fraction = time - std::trunc(time);
    bool const first = fraction < 0.25;
    bool const fieldOrder = out.field == kField_Even || out.field == kField_Odd;
    std::string key = s.layerName + " " +
                      (s.deInterlace == 0 ? "diOff" : s.deInterlace == 1 ? "diDouble" : "diInterp") +
                      (!fieldOrder ? " frame" : first ? " field1" : " field2");
    key += "@" + std::to_string(std::int64_t(std::llround(time * 1024))) + (s.deInterlace != 0 ? "+di" : "") +
           (out.interlaced ? "+fields" : "");
    ID const layer(s.layerName.c_str());

    if (s.phase == 0) {
        if (!s.inputs.count(key)) {
            Operator::OutputContext copy = out;
            copy.time = time;
            s.in->prepare(layer, copy);
            s.inputs[key] = RenderState::Input{copy.dod, nullptr};
        }
        ML::Image::Rect const r{s.domain.x0, s.domain.y0, s.domain.x1, s.domain.y1};
        result.value = ML::Ptr<ML::Image>(new MLImageImp(r, ML::Image::ChannelFormat(s.channelFormat)));
        return result;
    }

    result.status = s.eval && s.eval->aborted() ? ML::kCancelled : ML::kSuccess;
    boost::intrusive_ptr<Image> picture;
    if (auto const it = s.inputs.find(key); it != s.inputs.end() && it->second.image) {
        picture = it->second.image;
    } else if (s.eval && s.eval->output.engine) {
        Operator::EvalContext copy = *s.eval;
        copy.image.reset();
        copy.output.time = time;
        s.in->eval(layer, copy);
        if (copy.image) {
            Engine& engine = *s.eval->output.engine;
            picture = convertToCpu(copy.image, engine);
            if (!engine.isGPU() && s.output) {
                Box const& o = s.output->dod;
                Box want = o;
                if (s.scale != 1.0 && !o.isEmpty())
                    want = Box(std::int32_t(std::floor(o.x0 / s.scale)), std::int32_t(std::floor(o.y0 / s.scale)),
                               std::int32_t(std::ceil(o.x1 / s.scale)), std::int32_t(std::ceil(o.y1 / s.scale)));
                if (!want.isEmpty() && want.intersect(picture->dod) != want) picture = engine.copyPadded(picture, want);
            }
            if (!out.straightAlpha()) picture = engine.premultiply(picture);
            picture = fxx::deInterlace(picture, DeInterlaceMode(s.deInterlace), first, out);
            picture = engine.download(picture);
            s.inputs[key] = RenderState::Input{picture->dod, picture};
        }
    }
    if (!picture) return result;
    if (s.swizzle && s.eval && s.eval->output.engine)
        picture = s.eval->output.engine->swizzle(picture, picture->dod, Engine::SwizzleMode(6), 0);
    result.value = ML::Ptr<ML::Image>(new MLImageImp(picture));
    return result;
}

ML::Result<ML::Ptr<ML::Image>> MLPluginHost::getOutputImage(void* state, std::int32_t, ML::Plugin::Layer layer) {
    RenderState& s = stateOf(state);
    ML::Result<ML::Ptr<ML::Image>> result;
    result.status = s.eval && s.eval->aborted() ? ML::kCancelled : ML::kSuccess;
    if (s.phase == 0) {
        result.value =
            ML::Ptr<ML::Image>(new MLImageImp(scaledRect(s.domain, s.scale), ML::Image::ChannelFormat(s.channelFormat)));
        return result;
    }
    if (!s.output) return result;
    std::uint32_t const mask = s.output->channelMask;
    if (layer == 1 && (mask == Image::kChannelMask_A || mask == Image::kChannelMask_Dual)) return result;
    if (layer == 2 && mask != Image::kChannelMask_A) return result;
    result.value = ML::Ptr<ML::Image>(new MLImageImp(s.output));
    return result;
}

// ---- the timer ---------------------------------------------------------------------------------

MLPluginHost::Timer::Timer(unsigned long periodMs, std::function<void()> const& function)
    : period_(periodMs), function_(function) {
    // Started last: the thread reads every member above.
    thread_ = std::thread([this] { run(); });
}

MLPluginHost::Timer::~Timer() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void MLPluginHost::Timer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

void MLPluginHost::Timer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_ && !g_GlobalSetdown) {
        if (period_ > 0) {
            wake_.wait_for(lock, std::chrono::milliseconds(period_), [this] { return stopped_.load(); });
            if (stopped_ || g_GlobalSetdown) break;
        }
        lock.unlock();
        if (function_) function_();
        lock.lock();
    }
}

}  // namespace fxx
