#include "ml/host/MLPluginHost.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <exception>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/KeptMemory.h"
#include "core/Log.h"
#include "core/Parallel.h"
#include "core/ProgressManager.h"
#include "core/System.h"
#include "image/CpuEngine.h"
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

// A box scaled by s in single precision: left and top floored, right and bottom ceiled; empty and
// infinite boxes kept.
Box scaledBox(Box const& b, double s) {
    if (b.isEmpty() || b.isInfinite() || s == 1.0) return b;
    float const f = float(s);
    return Box(std::int32_t(std::floor(float(b.x0) * f)), std::int32_t(std::floor(float(b.y0) * f)),
               std::int32_t(std::ceil(float(b.x1) * f)), std::int32_t(std::ceil(float(b.y1) * f)));
}

ML::Image::Rect scaledRect(Box const& b, double s) {
    Box const r = scaledBox(b, s);
    return {r.x0, r.y0, r.x1, r.y1};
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

// One conversion for both engines: the picture comes to the host as the engine holds it and is
// made float there by the CPU's own conversion, so the library is handed the same frame whichever
// engine rendered it (a conversion on the device rounds its own way).
boost::intrusive_ptr<Image> convertToCpu(boost::intrusive_ptr<Image> const& image, Engine& engine) {
    if (!image) return image;
    boost::intrusive_ptr<Image> const host = engine.download(image);
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    return cpu->convert(host, Image::kFormat_Float, Image::ChannelMask(image->channelMask));
}

boost::intrusive_ptr<Image> libraryFrame(boost::intrusive_ptr<Image> const& image, Engine& engine, bool premultiplied) {
    if (!image) return image;
    boost::intrusive_ptr<Image> const host = engine.download(image);
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    boost::intrusive_ptr<Image> const converted = cpu->convert(host, Image::kFormat_Float, Image::kChannelMask_RGBA);
    return premultiplied ? cpu->premultiply(converted) : converted;
}

std::filesystem::path MLPluginHost::s_MLPath;
std::atomic<bool> MLPluginHost::s_loading_model{false};
std::atomic<bool> MLPluginHost::s_testSwitches{false};
std::atomic<MLPluginHost::CallObserver> MLPluginHost::s_callObserver{nullptr};

// ---- loading -----------------------------------------------------------------------------------

MLPluginHost::MLPluginHost()
    : cache_(kCacheMinEntries, std::size_t(kCacheMaxBytes),
             [](ML::Ptr<ML::Buffer> const& b) { return b ? std::size_t(std::max<std::int64_t>(0, b->getSize())) : 0; }) {
    // The library's results go when the host asks for what renders keep (a batch moving on to
    // another effect): a later render computes them again.
    kept::add(this, [](void* host) {
        auto* h = static_cast<MLPluginHost*>(host);
        std::lock_guard<std::mutex> lock(h->mutex_);
        if (h->cache_.size() > 0) h->cache_.clear(0);
    });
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
    kept::remove(this);
    std::unique_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(timer_);
    }
    timer.reset();  // joined outside the lock: its function takes it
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
    if (CallObserver const observe = s_callObserver.load()) observe(*state);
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
    // Through the callback slot: a host with inputs of its own fingerprints its own frame 0.
    ML::Plugin::Host& callbacks = *this;
    // The base host answers with the key itself, made from the rows the fingerprint reads.
    state.keyRequest = RenderState::kKeyAsked;
    auto answer = callbacks.getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
    bool const made = state.keyRequest == RenderState::kKeyMade;
    state.keyRequest = RenderState::kKeyNone;
    if (!made && answer.value && answer.value->getData() && state.out)
        state.instanceKey = getImageHash(answer.value, roundHalfAway(state.out->duration));
}

std::string MLPluginHost::makeCacheKey(void* state, ML::Ptr<ML::StringT<char>> const& name) const {
    RenderState const& s = stateOf(state);
    std::int32_t const smoothing = (std::uint32_t(s.intParam502) == 0 || s.intParam502 == 1) ? 0 : s.intParam503;
    return s.instanceKey + "_" + ML::text(name) + "_" + std::to_string(s.intParam502) + "_" + std::to_string(smoothing) +
           "_" + s.variant + "_" + std::to_string(s.modelNum);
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
    if (g_GlobalSetdown) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (clock_() - lastAccess_ <= kCacheIdleLimit) return;
    // Only the next use arms the check again.
    lastAccess_ = clock_() + std::chrono::seconds(36000000);
    cache_.clear(kCacheIdleEntries);  // logs the statistics and starts them afresh
}

std::size_t MLPluginHost::cacheSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

std::uint64_t MLPluginHost::cacheBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.bytes();
}

std::uint64_t MLPluginHost::cachePrematureEvictions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.prematureEvictions();
}

bool MLPluginHost::cacheTimerRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timer_ != nullptr;
}

ML::Result<ML::Ptr<ML::Buffer>> MLPluginHost::getCachedOrCompute(void* state, void* user,
                                                                 ML::Ptr<ML::StringT<char>> const& name,
                                                                 std::int64_t size, ML::Plugin::ComputeFunction compute) {
    ML::Result<ML::Ptr<ML::Buffer>> result;
    std::string const key = makeCacheKey(state, name);
    std::lock_guard<std::mutex> lock(mutex_);
    touch();
    if (auto hit = cache_.get(key); hit.second) {
        result.value = hit.first;
        return result;
    }
    if (!compute) return result;
    // Nothing may be thrown into the library: a buffer that cannot be had is an error status.
    ML::Ptr<ML::Buffer> buffer;
    try {
        buffer = ML::Ptr<ML::Buffer>(new ML::BufferImp(size));
    } catch (std::exception const& e) {
        logLine(std::string("ERROR: MLPluginHost::getCachedOrCompute - no buffer of ") + std::to_string(size) +
                " bytes: " + e.what() + "\n");
        result.status = ML::kError;
        return result;
    }
    result.status = compute(state, user, buffer.get());
    if (result.status != ML::kSuccess) return result;
    // The library may have resized the buffer: one whose stated size its bytes do not hold is
    // refused rather than kept and read.
    if (buffer->getSize() < 0 || (buffer->getSize() > 0 && !buffer->data())) {
        logLine("ERROR: MLPluginHost::getCachedOrCompute - a buffer without its bytes was refused\n");
        result.status = ML::kError;
        return result;
    }
    cache_.put(key, buffer);
    result.value = buffer;
    return result;
}

ML::Result<ML::Ptr<ML::Buffer>> MLPluginHost::getCached(void* state, ML::Ptr<ML::StringT<char>> const& name) {
    if (stateOf(state).command == ML::Plugin::kPrepare) return {};
    ML::Plugin::Host& callbacks = *this;
    return callbacks.getCachedOrCompute(state, nullptr, name, 0, nullptr);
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
    // Base 10, leading white space and a sign allowed, trailing text ignored. A value without a
    // leading integer answers -1: nothing may be thrown into the library.
    char const* v = std::getenv("KYR_ML_DEVICE_ID");
    if (!v) return -1;
    errno = 0;
    char* end = nullptr;
    long const id = std::strtol(v, &end, 10);
    if (end == v || errno == ERANGE || id < std::numeric_limits<std::int32_t>::min() ||
        id > std::numeric_limits<std::int32_t>::max()) {
        logLine(std::string("ERROR: MLPluginHost::getDeviceId - KYR_ML_DEVICE_ID \"") + v + "\" is not a device number\n");
        return -1;
    }
    return std::int32_t(id);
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
    case ML::Plugin::kIntParam_TestSwitches: return s_testSwitches.load() ? 1 : 0;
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
        // A model the library does not name is left out (nothing to show, nothing to read).
        if (!name || !id || !info) {
            logLine("Error: MLPluginHost::setQuerySuites - model " + std::to_string(i) + " has no name, skipped\n");
            continue;
        }
        models_.push_back({ML::text(id), ML::text(name), ML::text(info)});
    }
}

// ---- image callbacks ---------------------------------------------------------------------------

std::int32_t MLPluginHost::normalizeFrameNumber(std::int32_t frame, bool reflect, RenderState const& s) {
    std::int32_t n = s.out ? roundHalfAway(s.out->duration) : 0;
    if (s.out && fieldsCounted(*s.out)) n *= 2;
    if (s.frameIndexMode == 2) return std::clamp(frame, 0, std::max(0, n));
    if (!reflect) return std::clamp(frame, 0, std::max(0, n - 1));
    if (n < 2) return 0;
    std::int64_t const period = 2 * (std::int64_t(n) - 1);
    std::int64_t a = (std::int64_t(frame) + n - 1) % period;  // the sign of the dividend
    a = a < 0 ? a + (n - 1) : a - (n - 1);
    return std::int32_t(a < 0 ? -a : a);
}

double MLPluginHost::convertIndexToFrame(std::int32_t index, RenderState const& s) {
    return s.out && fieldsCounted(*s.out) ? index / 2.0 : double(index);
}

double MLPluginHost::convertSrcFrameToTime(double position, RenderState const& s) {
    return std::round(position / s.timeDivisor * 1024.0) / 1024.0;
}

namespace {

// n samples copied, each that is not a finite number as 0. Four at a time without a branch: a
// sample at a time, a 4K float frame's mending took nearly as long as the library's enlargement of
// it. A finite sample is copied bit for bit (-0 stays -0). `stream` writes past the cache (a frame
// larger than the cache is read from memory by the library either way, and streaming spares the
// read of every line of the copy before it is written).
void finiteCopy(float const* from, float* to, std::size_t n, bool stream) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128 const magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 const largest = _mm_set1_ps(std::numeric_limits<float>::max());
    auto const mended = [&](std::size_t k) {
        __m128 const v = _mm_loadu_ps(from + k);
        // Not-a-number compares false, so its mask is 0 too.
        return _mm_and_ps(v, _mm_cmple_ps(_mm_and_ps(v, magnitude), largest));
    };
    if (stream && reinterpret_cast<std::uintptr_t>(to) % 16 == 0) {
        for (; i + 4 <= n; i += 4) _mm_stream_ps(to + i, mended(i));
        _mm_sfence();
    }
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, mended(i));
#else
    (void)stream;
#endif
    for (; i < n; ++i) to[i] = std::isfinite(from[i]) ? from[i] : 0.0f;
}

// A host picture as the library is handed it: its rows forward from the first (the library reads
// them so, and every picture handed out of a backward one, the fingerprint and each of the
// library's reads, would copy them again), and, in a float picture, a sample that is not a finite
// number read as 0, as outside the picture. The library's estimates work on whole frames (the
// depth's normalisation, guided refinement and distances to the borders), where one such sample
// made nearly every pixel of the depth NaN. The samples are left as they are where the context's
// maker already made every one finite. One pass over the frame on the pool's bands: the rows put
// forward and the samples mended in the same copy, or, where the rows already run forward, a scan
// that keeps the picture itself when every sample is finite.
boost::intrusive_ptr<Image> asLibraryReads(Engine& cpu, boost::intrusive_ptr<Image> const& picture, bool finite) {
    if (picture->type != Image::kType_Host || !picture->data || picture->dod.isEmpty()) return picture;
    bool const backward = picture->rowBytes < 0, floats = picture->format == Image::kFormat_Float;
    if (!backward && (finite || !floats)) return picture;
    boost::intrusive_ptr<Image> const copy = cpu.create(picture->descriptor(), Image::kType_Host);
    if (!floats) {
        cpu.copy(*picture, *copy, picture->dod);
        return copy;
    }
    std::size_t const n = std::size_t(picture->dodWidth()) * std::size_t(Image::channelCount(picture->channelMask));
    if (!backward) {
        std::atomic<bool> all{true};
        Parallel::forEachBand(picture->dod.y0, picture->dod.y1, [&](int y0, int y1) {
            for (int y = y0; y < y1 && all.load(std::memory_order_relaxed); ++y) {
                float const* row = picture->row<float>(y);
                if (!std::all_of(row, row + n, [](float v) { return std::isfinite(v); }))
                    all.store(false, std::memory_order_relaxed);
            }
        });
        if (all.load()) return picture;
    }
    bool const stream = std::uint64_t(n) * sizeof(float) * std::uint64_t(picture->dodHeight()) >= (std::uint64_t(32) << 20);
    // Rows in a few bands for every thread, each taken by whichever thread comes free: one band a
    // thread, fixed beforehand, left the others waiting on the slowest (a 4K frame's copy, a tenth
    // of its time idle at three threads). Each row's copy is its own: the bits are the same.
    constexpr int kBandsPerThread = 4;
    Parallel::forEachRow(picture->dod.y0, picture->dod.y1, [&](int y) {
        float const* from = picture->row<float>(y);
        float* to = copy->row<float>(y);
        if (finite)
            std::memcpy(to, from, n * sizeof(float));
        else
            finiteCopy(from, to, n, stream);
    }, Parallel::hardwareThreads() * kBandsPerThread - 1);
    return copy;
}

}  // namespace

ML::Result<ML::Ptr<ML::Image>> MLPluginHost::getInputImage(void* state, std::int32_t frame, ML::Image::Rect,
                                                           ML::Plugin::Layer) {
    RenderState& s = stateOf(state);
    ML::Result<ML::Ptr<ML::Image>> result;
    if (!s.out || !s.in) return result;
    Operator::OutputContext const& out = *s.out;
    bool const fieldOrder = out.field == kField_Even || out.field == kField_Odd;
    // A frame's place in the memo of the call: its layer, field and input time.
    auto const keyOf = [&](std::int32_t f, double& time, bool& first) {
        double const position = convertIndexToFrame(normalizeFrameNumber(f, s.frameIndexMode == 1, s), s);
        time = convertSrcFrameToTime(position, s);
        first = position - std::trunc(position) < 0.25;
        return s.layerName + " " + (s.deInterlace == 0 ? "diOff" : s.deInterlace == 1 ? "diDouble" : "diInterp") +
               (!fieldOrder ? " frame" : first ? " field1" : " field2") + '@' +
               std::to_string(std::int64_t(std::llround(time * 1024)));
    };
    double time = 0;
    bool first = true;
    std::string const key = keyOf(frame, time, first);
    ID const layer(s.layerName.c_str());

    if (s.phase == 0) {
        if (!s.inputs.count(key)) {
            Operator::OutputContext copy = out;
            copy.time = time;
            s.in->prepare(layer, copy);
            if (!s.otherLayer.empty() && s.otherLayer != s.layerName) {
                Operator::OutputContext other = out;
                other.time = time;
                s.in->prepare(ID(s.otherLayer.c_str()), other);
            }
            Box dod = s.in->getDOD(layer, time);
            if (out.interlaced && s.deInterlace != 0 && !dod.isEmpty() && !dod.isInfinite())
                dod = Box(dod.x0, dod.y0 * 2, dod.x1, dod.y1 * 2);
            s.inputs[key] = RenderState::Input{dod, nullptr};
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
        copy.output.time = time;
        s.in->eval(layer, copy);
        if (copy.image) {
            picture = convertToCpu(copy.image, *s.eval->output.engine);
            // The rest on the host, where the library reads it.
            boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
            // A picture that does not cover the output's box is cut to it and padded with 0, except
            // for an enlargement: the library resamples the whole picture it is handed, and a cut
            // one padded with black would be resampled as if the frame ended there.
            Box box = picture->dod;
            if (s.output && s.scale == 1.0) {
                Box const want = s.output->dod;
                if (!want.isEmpty() && want.intersect(picture->dod) != want) box = want;
            }
            // The forward copy's memory from the render's engine where that is the CPU's: its cache
            // hands back pages a frame before touched (a fresh 4K float frame's page faults cost
            // nearly as much as the copy itself).
            Engine& engine = *s.eval->output.engine;
            Engine& reads = engine.type() == Engine::kType_CPU ? engine : *cpu;
            auto const prepared = [&](Box const& b, bool swizzled) {
                boost::intrusive_ptr<Image> p = b == picture->dod ? picture : cpu->copyPadded(picture, b);
                if (!out.straightAlpha()) p = cpu->premultiply(p);
                p = fxx::deInterlace(p, DeInterlaceMode(s.deInterlace), first, out);
                p = asLibraryReads(reads, p, s.inputsFinite);
                if (swizzled && s.swizzle) p = cpu->swizzle(p, p->dod, Engine::SwizzleMode(6), 0);
                return p;
            };
            // The key alone needs only the rows the fingerprint reads, each made as the whole
            // picture would hold it, when every step keeps rows apart (no de-interlacing), and
            // when the frame is not the current one (which the library asks for whole anyway).
            bool const rowWise = s.deInterlace == kDeInterlace_Off || !out.interlaced || !out.engine;
            auto const current = [&] {
                double t = 0;
                bool f = true;
                return keyOf(s.frameIndex, t, f) == key;
            };
            if (s.keyRequest == RenderState::kKeyAsked && rowWise && picture->type == Image::kType_Host &&
                picture->data && !box.isEmpty() && !box.isInfinite() && !current()) {
                boost::intrusive_ptr<Image> row;
                s.instanceKey = getImageHash(
                    box.height(), box.y0,
                    [&](int r) {
                        row = prepared(Box(box.x0, box.y0 + r, box.x1, box.y0 + r + 1), true);
                        return row.get();
                    },
                    roundHalfAway(out.duration));
                s.keyRequest = RenderState::kKeyMade;
                return result;
            }
            picture = prepared(box, false);
            s.inputs[key] = RenderState::Input{picture->dod, picture};
        }
    }
    if (!picture) return result;
    if (s.swizzle) {
        boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
        picture = cpu->swizzle(picture, picture->dod, Engine::SwizzleMode(6), 0);
    }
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

}  // namespace fxx
