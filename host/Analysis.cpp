// Frames of other times. The host hands an effect only the frame it renders; other frames come
// through the host's analysis: a request makes the host analyse five frames around the wanted one
// on its own thread, each analysed frame is copied into the instance's frame cache, and readers
// take frames from the cache.
//
// Locks: analysisLock makes the host's analysis calls run one at a time; the cache monitor guards
// the cache and the duration map; m_fxeMutex guards the request fields and the hand-shake with
// waiting readers. The cache monitor is always taken before m_fxeMutex.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "core/Log.h"
#include "host/Effect.h"
#include "host/PluginContext.h"
#include "host/TileImage.h"
#include "image/CpuEngine.h"
#include "image/ImageAllocator.h"

namespace {

constexpr std::int32_t kNoFrame = 1000000000;
// How long a reader waits for a requested pass to end.
std::atomic<std::chrono::milliseconds::rep> waitForFrameMs{200};
// How long a request waits for an interrupted pass to stop before it gives up.
constexpr auto kWaitForStop = std::chrono::seconds(2);

fxx::Log* log() { return fxx::Log::instance(); }

bool isNegative(CMTime t) { return CMTIME_IS_NUMERIC(t) && CMTimeCompare(t, kCMTimeZero) < 0; }

}  // namespace

std::string SLX_FxxEffect::cacheKey(fxx::ID const& input, double frame) {
    double const whole = std::trunc(frame);
    long long const n = std::isfinite(whole) && std::fabs(whole) < 2147483648.0 ? static_cast<long long>(whole) : 0;
    return input.str() + "/" + std::to_string(n);
}

// ---- the host's analysis protocol ----

bool SLX_FxxEffect::desiredAnalysisTimeRange(CMTimeRange* desiredRange, CMTimeRange, FxError*) {
    FxxPlug4::FrameRate rate;
    double frameNumber;
    CMTime clipStart;
    {
        std::lock_guard lock(m_fxeMutex);
        rate = m_rate;
        frameNumber = m_analysisFrame;
        clipStart = m_clipStartTime;
    }
    CMTime const frame = rate.frameDuration();
    // Two frames before the wanted one, never before the clip's start.
    CMTime start = CMTimeAdd(clipStart, rate.timeOfFrame(std::trunc(frameNumber * 100.0) / 100.0));
    start = CMTimeSubtract(start, CMTimeMultiply(frame, 2));
    if (CMTimeGetSeconds(start) < 0) start = kCMTimeZero;
    if (desiredRange) *desiredRange = CMTimeRangeMake(start, CMTimeMultiply(frame, 5));
    return true;
}

bool SLX_FxxEffect::setupAnalysisForTimeRange(CMTimeRange, CMTime, FxError* error) {
    if (error && *error) return false;
    std::lock_guard lock(analysisLock);
    m_analysisActive = true;
    clearCacheAtCapacity();
    return true;
}

bool SLX_FxxEffect::analyzeFrame(FxImageTile const& frame, CMTime frameTime, FxError* error) {
    std::lock_guard lock(analysisLock);
    if (willCancel()) {
        if (error) *error = FxError{kFxPlugErrorDomain, kFxError_UserCancelled, "User Cancelled Analysis"};
        return false;
    }
    FxRect const bounds = frame.imagePixelBounds();
    fxx::Size const size{std::abs(bounds.right - bounds.left), std::abs(bounds.top - bounds.bottom)};
    double aspect = 1.0;
    if (frame.pixelTransform()) {
        float const m00 = float(frame.pixelTransform()->at(0, 0));
        float const m11 = float(frame.pixelTransform()->at(1, 1));
        if (m11 > 0) aspect = m00 / m11;
    }
    {
        std::lock_guard render(m_renderMutex);
        m_analysisFrameSize = size;
        m_renderInfo.pixelAspect = aspect;
    }

    // One copy of the tile: rows top first, alpha straight.
    ImagePtr copy;
    PluginContext* context = PluginContext::instance();
    if (context && context->cpuEngine) {
        FxxPlug4::TileLock tile(frame.ioSurface(), true);
        ImagePtr const wrapped =
            FxxPlug4::wrapTile(tile, size, FxxPlug4::tileFormat(tile.pixelFormat(), fxx::Image::kFormat_Half));
        if (wrapped)
            copy = FxxPlug4::importTile(*context->cpuEngine, wrapped, true, fxx::Engine::SWIZZLE_FLAGS_UNPREMUL);
    }

    // The frame number at the timeline rate, counted from the clip's start.
    FxxPlug4::FrameRate rate;
    CMTime clipStart;
    {
        std::lock_guard lock(m_fxeMutex);
        rate = m_rate;
        clipStart = m_clipStartTime;
    }
    CMTime const t = isNegative(frameTime) ? kCMTimeZero : frameTime;
    if (!CMTIME_IS_NUMERIC(clipStart) || isNegative(clipStart)) clipStart = kCMTimeZero;
    CMTime const relative = CMTimeSubtract(CMTimeAdd(t, m_analysisOffset), clipStart);
    double const number = double(rate.roundedFrame(relative));
    if (copy) setImage(copy, number);
    return true;
}

bool SLX_FxxEffect::cleanupAnalysis(FxError*) {
    {
        std::lock_guard lock(analysisLock);
        m_analysisActive = false;
        {
            std::lock_guard cache(m_cacheMonitor);
            m_lastCachedFrame = kNoFrame;
            m_lastCachedFrameNeedsInit = true;
        }
        if (m_cancelAnalysis) clearCache();
        m_cancelAnalysis = false;
    }
    std::lock_guard ready(m_fxeMutex);
    ++m_fxePassesEnded;
    m_fxeCV.notify_all();
    return true;
}

// ---- timing of requests ----

void SLX_FxxEffect::setupForInputRequest() {
    if (!std::isnan(CMTimeGetSeconds(m_clipStartTime))) return;
    FxTimingAPI_v4* timing = m_apiManager ? m_apiManager->apiForProtocol<FxTimingAPI_v4>() : nullptr;
    if (timing) timing->startTimeOfInputToFilter(&m_clipStartTime);
    setFPS();
}

void SLX_FxxEffect::setFPS() {
    FxTimingAPI_v4* timing = m_apiManager ? m_apiManager->apiForProtocol<FxTimingAPI_v4>() : nullptr;
    std::uint64_t const numerator = timing ? timing->timelineFpsNumeratorForEffect() : 0;
    std::uint64_t const denominator = timing ? timing->timelineFpsDenominatorForEffect() : 0;
    m_fps = denominator == 0 ? 1.0 : double(numerator) / double(denominator);
    // The exact fraction (a zero part reads as one frame per second, as the rate above does for a
    // zero denominator).
    m_rate = FxxPlug4::FrameRate::of(numerator, denominator);
}

void SLX_FxxEffect::getFramesForDuration(double seconds, std::int32_t* first, std::int32_t* end,
                                         std::int32_t* current, bool trim) {
    std::lock_guard lock(m_fxeMutex);
    double cur, start;
    if (trim) {
        cur = CMTimeGetSeconds(m_currentTime);
        start = CMTimeGetSeconds(m_clipStartTime);
    } else {
        cur = CMTimeGetSeconds(CMTimeSubtract(m_currentTime, m_clipStartTime));
        start = 0;
    }
    setFPS();
    std::int32_t const f = std::int32_t(FxxPlug4::roundAway(std::max(start, 0.0) * m_fps));
    std::int32_t const e = std::int32_t(FxxPlug4::roundAway((seconds + std::min(start, 0.0)) * m_fps)) + f;
    std::int32_t c = std::int32_t(FxxPlug4::roundAway(cur * m_fps));
    if (c < 0) c = f;
    if (c >= e) c = e - 1;
    if (first) *first = f;
    if (end) *end = e;
    if (current) *current = c;
}

void SLX_FxxEffect::setCurrentTime(CMTime time) {
    std::lock_guard lock(m_fxeMutex);
    m_currentTime = time;
}

CMTime SLX_FxxEffect::clipStartTime() const {
    std::lock_guard lock(m_fxeMutex);
    return m_clipStartTime;
}

FxxPlug4::FrameRate SLX_FxxEffect::analysisRate() const {
    std::lock_guard lock(m_fxeMutex);
    return m_rate;
}

void SLX_FxxEffect::setImageParamDuration(fxx::ID const& input, double seconds) {
    std::lock_guard lock(m_cacheMonitor);
    m_imageParamDurations[input] = seconds;
}

fxx::Size SLX_FxxEffect::analysisFrameSize() const {
    std::lock_guard lock(m_renderMutex);
    return m_analysisFrameSize;
}

// ---- requests ----

bool SLX_FxxEffect::startAnalysisForInput(fxx::ID const& input, double frame) {
    FxAnalysisAPI_v2* analysis = m_apiManager ? m_apiManager->apiForProtocol<FxAnalysisAPI_v2>() : nullptr;
    if (!analysis) {
        if (fxx::Log* l = log()) *l << "ERROR: startAnalysisForInput - no analysis API\n";
        return false;
    }
    std::int32_t const state = analysis->analysisStateForEffect();
    if (state == kFxAnalysisState_Requested || state == kFxAnalysisState_Running) return true;
    // An interrupted pass must stop first; it stops at its next frame.
    auto const deadline = std::chrono::steady_clock::now() + kWaitForStop;
    for (std::int32_t now = state; now == kFxAnalysisState_Interrupted;) {
        m_cancelAnalysis = true;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = analysis->analysisStateForEffect();
    }
    {
        std::lock_guard lock(m_fxeMutex);
        m_analysisForward = true;
        m_analysisFrame = frame;
        m_currentAnalysisInput = input;
        m_analysisDuration = kCMTimeZero;
        setupForInputRequest();
    }
    if (state != kFxAnalysisState_NotRequested && state != kFxAnalysisState_Completed) {
        if (fxx::Log* l = log()) *l << "ERROR: startAnalysisForInput - Unexpected current state " << state << "\n";
        return false;
    }
    m_cancelAnalysis = false;
    std::int32_t const parameter = m_driver ? m_driver->inputParamIndex(input) : 0;
    FxError error;
    bool const started = input.length() == 0 || parameter == 0
                             ? analysis->startForwardAnalysis(kFxAnalysisLocation_CPU, &error)
                             : analysis->startForwardAnalysis(kFxAnalysisLocation_CPU, std::uint32_t(parameter), &error);
    if (started) return true;
    if (fxx::Log* l = log()) {
        if (error)
            *l << "ERROR: startAnalysisForInput - start analysis failed with Analysis API Error.  Direction: "
               << int(m_analysisForward.load()) << " Current state: " << state << " Error: "
               << static_cast<long long>(error.code) << " - " << error.localizedDescription.c_str() << "\n";
        else
            *l << "ERROR: startAnalysisForInput - start analysis failed.  Direction: " << int(m_analysisForward.load())
               << " Current state: " << state << "\n";
    }
    return false;
}

bool SLX_FxxEffect::requestImage(fxx::ID const& input, double frame) { return startAnalysisForInput(input, frame); }

void SLX_FxxEffect::setFrameWait(std::chrono::milliseconds wait) { waitForFrameMs = wait.count(); }

SLX_FxxEffect::ImagePtr SLX_FxxEffect::waitForImage(fxx::ID const& input, double frame) {
    if (m_isTransition) return nullptr;
    {
        std::lock_guard lock(m_cacheMonitor);
        auto it = m_imageParamDurations.find(input);
        if (it != m_imageParamDurations.end() && it->second == 0.0) return nullptr;
    }
    // The count of ended passes before the request: a pass that starts and ends before this
    // thread waits (a short clip on a loaded machine) has ended the wait already, rather than
    // leaving it to the whole frame wait (during a press, the press's own time limit).
    std::uint64_t passes = 0;
    {
        std::lock_guard lock(m_fxeMutex);
        passes = m_fxePassesEnded;
    }
    if (!startAnalysisForInput(input, frame)) {
        if (fxx::Log* l = log()) *l << "ERROR: waitForImage - startAnalysisForInput returned false\n";
        return nullptr;
    }
    // A pass that ended just before the request (not the one serving it) ends the wait too: while
    // the frame is not there and a pass still runs, the wait goes on for that one's end.
    FxAnalysisAPI_v2* const analysis = m_apiManager ? m_apiManager->apiForProtocol<FxAnalysisAPI_v2>() : nullptr;
    auto const underWay = [analysis] {
        std::int32_t const state = analysis ? analysis->analysisStateForEffect() : kFxAnalysisState_Completed;
        return state == kFxAnalysisState_Requested || state == kFxAnalysisState_Running;
    };
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitForFrameMs.load());
    for (std::unique_lock lock(m_fxeMutex);;) {
        if (!m_fxeCV.wait_until(lock, deadline, [&] { return m_fxePassesEnded != passes; })) break;
        passes = m_fxePassesEnded;
        lock.unlock();
        bool const more = !getImage(input, frame) && underWay();
        lock.lock();
        if (!more) break;
    }
    return getImage(input, frame);
}

SLX_FxxEffect::ImagePtr SLX_FxxEffect::getImage(fxx::ID const& input, double frame) {
    if (m_isTransition) {
        std::lock_guard lock(m_renderMutex);
        return input == "background" ? m_transitionB : m_transitionA;
    }
    std::lock_guard lock(m_cacheMonitor);
    auto duration = m_imageParamDurations.find(input);
    if (duration != m_imageParamDurations.end() && duration->second == 0.0) return nullptr;
    auto it = m_imageCache.find(cacheKey(input, frame));
    return it == m_imageCache.end() ? nullptr : it->second;
}

void SLX_FxxEffect::setImage(ImagePtr const& image, double frame) {
    if (!m_inRunOutProcess) {
        // Nobody asked for frames: stop the pass that delivers them.
        m_cancelAnalysis = true;
        return;
    }
    if (frame < 0) return;
    {
        std::lock_guard cache(m_cacheMonitor);
        std::lock_guard request(m_fxeMutex);
        std::int32_t const n = std::int32_t(frame);
        if (m_lastCachedFrameNeedsInit) {
            m_lastCachedFrameNeedsInit = false;
        } else {
            std::int32_t const expected = m_analysisForward ? m_lastCachedFrame + 1 : m_lastCachedFrame - 1;
            if (n != expected) {
                if (fxx::Log* l = log())
                    *l << "ERROR: setImage in cache - unexpected order: last " << m_lastCachedFrame << ", expected "
                       << expected << ", actual: " << n << "\n";
            }
        }
        m_lastCachedFrame = n;
        m_imageCache[cacheKey(m_currentAnalysisInput, frame)] = image;
    }
    if (m_cancelAnalysis) clearCache();
}

SLX_FxxEffect::ImagePtr SLX_FxxEffect::getFirstImage() {
    std::lock_guard lock(m_cacheMonitor);
    return m_imageCache.empty() ? nullptr : m_imageCache.begin()->second;
}

bool SLX_FxxEffect::willCancel() { return m_cancelAnalysis || cacheAtCapacity(); }

bool SLX_FxxEffect::cacheAtCapacity() {
    PluginContext* context = PluginContext::instance();
    fxx::ImageAllocator* allocator = context && context->cpuEngine ? context->cpuEngine->allocator() : nullptr;
    if (!allocator) allocator = &fxx::CpuEngine::sharedAllocator();
    float const used = float(allocator->usedMemory());
    float const max = float(allocator->maxMemory());
    return used / max * 100.0f > allocator->maxMemPercent();
}

void SLX_FxxEffect::clearCacheAtCapacity() {
    if (cacheAtCapacity()) clearCache();
}

void SLX_FxxEffect::clearCache() {
    std::lock_guard lock(m_cacheMonitor);
    m_imageCache.clear();
    m_lastCachedFrame = kNoFrame;
    m_lastCachedFrameNeedsInit = true;
}

std::size_t SLX_FxxEffect::cachedFrameCount() const {
    std::lock_guard lock(m_cacheMonitor);
    return m_imageCache.size();
}

void SLX_FxxEffect::shutDownOutProcess() {
    {
        std::lock_guard lock(m_fxeMutex);
        m_analysisFrame = 0;
    }
    m_cancelAnalysis = true;
    m_inRunOutProcess = false;
    clearCache();
    {
        std::lock_guard lock(m_cacheMonitor);
        m_imageParamDurations.clear();
    }
    std::lock_guard lock(m_fxeMutex);
    ++m_fxePassesEnded;
    m_fxeCV.notify_all();
}

bool SLX_FxxEffect::startAnalysisExclusion() {
    bool expected = false;
    return m_inRunOutProcess.compare_exchange_strong(expected, true);
}

void SLX_FxxEffect::endAnalysisExclusion() { m_inRunOutProcess = false; }
