/*
 * Plays the host for FxPlug effects without a window: it creates an effect object, gives it clips,
 * parameters and a timeline, and drives renders, analysis passes and on-screen controls. A render
 * goes from the packed plug-in state to the input requests, the destination rectangle, the source
 * rectangles of each tile and then the tiles, which end up in one image or surface. Analysis runs
 * on its own thread, with its state and counters under analysisMutex_, while clips, parameters and
 * the timeline use stateMutex_. Effect calls are made with neither lock held, which leaves the
 * effect free to call back.
 */
#include "outside/headless/HeadlessHost.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/Parallel.h"
#include "platform/foundation/MainQueue.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::headless {

namespace {

using Wide = __int128;

int width(FxRect r) { return r.right - r.left; }
// Rectangles have y running up, so top is the larger value.
int height(FxRect r) { return r.top - r.bottom; }
// An inverted rectangle counts as empty too.
bool isEmpty(FxRect r) { return width(r) <= 0 || height(r) <= 0; }

// The frame of a clip that shows at a timeline time (floor of the exact frame position).
std::int64_t frameAt(Clip const& clip, CMTime time, Timeline const& timeline) {
    CMTime relative = CMTimeSubtract(time, clip.start);
    if (!CMTIME_IS_NUMERIC(relative) || timeline.fpsDenominator == 0) return -1;
    // 128-bit products, because a 64-bit time value multiplied by the rate can overflow. At
    // 30000/1001 frames per second a relative time of 1001/30000 gives n = d and so frame 1.
    Wide n = Wide(relative.value) * Wide(timeline.fpsNumerator);
    Wide d = Wide(relative.timescale) * Wide(timeline.fpsDenominator);
    Wide q = n / d;
    // Integer division cuts towards zero, so a negative remainder needs one step down. Half a
    // frame before the clip's start would otherwise give frame 0 instead of −1.
    if (n % d != 0 && n < 0) --q;
    // −1 stands for every case in which nothing shows: before the start, after the end, or a time
    // that is no number.
    if (q < 0 || q >= clip.frameCount) return -1;
    return std::int64_t(q);
}

}  // namespace

// Timeline

CMTime Timeline::frameDuration() const {
    // The numerator becomes the time scale, which has only 32 bits. A rate of 24000/1001 gives a
    // duration of 1001/24000; a rate that does not fit gives an invalid time, which callers have
    // to test for.
    if (fpsNumerator == 0 || fpsNumerator > std::uint64_t(kCMTimeMaxTimescale)) return kCMTimeInvalid;
    return CMTimeMake(CMTimeValue(fpsDenominator), CMTimeScale(fpsNumerator));
}

CMTime Timeline::frameTime(std::int64_t frame) const {
    CMTime d = frameDuration();
    if (CMTIME_IS_INVALID(d)) return kCMTimeInvalid;
    // Multiplied in 128 bits and checked before it is narrowed. Frames are counted from
    // effectStart, so frame 0 is the effect's first frame and not time zero.
    Wide value = Wide(d.value) * frame;
    if (value > Wide(INT64_MAX) || value < Wide(INT64_MIN)) return kCMTimeInvalid;
    return CMTimeAdd(effectStart, CMTimeMake(CMTimeValue(value), d.timescale));
}

void Timeline::setFrameRate(std::uint64_t numerator, std::uint64_t denominator) {
    fpsNumerator = numerator;
    fpsDenominator = denominator;
}

// Clip

Clip Clip::still(HostImage image, std::int64_t frameCount, CMTime start) {
    Clip clip;
    // Copies of the clip share this one image, so copying a Clip stays cheap; each call of the
    // function returns an image of its own.
    auto shared = std::make_shared<HostImage>(std::move(image));
    clip.frame = [shared](std::int64_t) { return *shared; };
    clip.frameCount = frameCount;
    clip.start = start;
    return clip;
}

Clip Clip::surfaces(std::function<IOSurfaceRef(std::int64_t)> frame, std::int64_t frameCount, CMTime start) {
    Clip clip;
    // A clip built here has surface set and frame empty. Render and analysis look at surface first
    // and fall back to frame.
    clip.surface = std::move(frame);
    clip.frameCount = frameCount;
    clip.start = start;
    return clip;
}

Clip Clip::sequence(std::vector<HostImage> frames, CMTime start) {
    Clip clip;
    auto shared = std::make_shared<std::vector<HostImage>>(std::move(frames));
    // The index is not checked here. The callers in this class get it from frameAt, which keeps it
    // below frameCount, and that equals the vector's size.
    clip.frame = [shared](std::int64_t i) { return (*shared)[std::size_t(i)]; };
    clip.frameCount = std::int64_t(shared->size());
    clip.start = start;
    return clip;
}

// Viewer

FxMatrix44 Viewer::objectToScreen() const {
    // Uses the same centre, pan and zoom as convert(), so a change to one has to be made in the
    // other.
    FxMatrix44 m = FxMatrix44::scale(zoom, zoom);
    return FxMatrix44::translation(canvasWidth / 2.0 + panX, canvasHeight / 2.0 + panY) * m;
}

// Each conversion goes through object coordinates, whose origin is the canvas centre moved by the
// pan. With a canvas 200 wide, pan 10 and zoom 2, canvas x = 130 becomes (130 − 110) / 2 = 10, and
// for an object 100 wide that is 0.6 normalized.
FxPoint2D Viewer::convert(FxDrawingCoordinates from, FxPoint2D p, FxDrawingCoordinates to) const {
    double cx = canvasWidth / 2.0 + panX, cy = canvasHeight / 2.0 + panY;
    // A zoom of 0 is taken as 1, since the way from the canvas divides by it.
    double z = zoom != 0 ? zoom : 1.0;
    FxPoint2D object = p;
    if (from == kFxDrawingCoordinates_CANVAS) object = {(p.x - cx) / z, (p.y - cy) / z};
    else if (from == kFxDrawingCoordinates_NORMALIZED) object = {(p.x - 0.5) * objectWidth, (p.y - 0.5) * objectHeight};
    if (to == kFxDrawingCoordinates_CANVAS) return {object.x * z + cx, object.y * z + cy};
    // An object without width or height has no fractions, so that coordinate becomes the middle,
    // 0.5.
    if (to == kFxDrawingCoordinates_NORMALIZED)
        return {objectWidth ? object.x / objectWidth + 0.5 : 0.5, objectHeight ? object.y / objectHeight + 0.5 : 0.5};
    return object;
}

// EffectInstance

EffectInstance::EffectInstance(Host& host, std::string const& className) : host_(host), className_(className) {
    // Made before the object, which receives it on creation.
    api_ = std::make_shared<HostAPIManager>(*this);
    object_ = FxRuntime::instantiate(className, api_);
    // Either cast may give null. Without effect_ the calls below fail or do nothing; without
    // analyzer_ an analysis pass completes at once.
    effect_ = dynamic_cast<FxTileableEffect*>(object_.get());
    analyzer_ = dynamic_cast<FxAnalyzer*>(object_.get());
}

EffectInstance::~EffectInstance() {
    std::thread pass;
    {
        // The thread is taken out under the lock but joined without it: the pass needs the same
        // mutex to finish, and joining while holding it would never end.
        std::unique_lock lock(analysisMutex_);
        pendingAnalysis_.reset();
        pass = std::move(analysisThread_);
    }
    if (pass.joinable()) pass.join();
    // Only after the join, as the pass uses analyzer_. The plain pointers are cleared before the
    // objects they point into are released.
    osc_ = nullptr;
    oscObject_.reset();
    effect_ = nullptr;
    analyzer_ = nullptr;
    object_.reset();
}

void EffectInstance::setClip(Clip clip) {
    std::lock_guard lock(stateMutex_);
    // A running analysis pass is not disturbed, because it works on its own copy of the clip.
    clip_ = std::move(clip);
}

void EffectInstance::bindImageParameter(std::uint32_t parameterID, Clip clip) {
    std::lock_guard lock(stateMutex_);
    imageClips_[parameterID] = std::move(clip);
}

// Takes no lock itself: render and analysisPass call it with stateMutex_ held. The pointer leads
// into the map and is only good while that lock is kept.
Clip const* EffectInstance::imageParameterClip(std::uint32_t parameterID) const {
    auto it = imageClips_.find(parameterID);
    return it == imageClips_.end() ? nullptr : &it->second;
}

bool EffectInstance::properties(fxx::platform::Dictionary* properties, FxError* error) {
    return effect_ && effect_->properties(properties, error);
}

bool EffectInstance::addParameters(FxError* error) { return effect_ && effect_->addParametersWithError(error); }

void EffectInstance::addedToDocument() {
    if (effect_) effect_->pluginInstanceAddedToDocument();
}

bool EffectInstance::changeParameter(std::uint32_t parameterID, ParameterValue value, std::optional<CMTime> time,
                                     FxError* error) {
    if (!effect_) return false;
    CMTime when;
    {
        std::lock_guard lock(stateMutex_);
        // An unknown parameter is refused before the effect hears of it, and error stays as it
        // was.
        if (!parameters_.find(parameterID)) return false;
        bool stored = time ? parameters_.setValueAt(parameterID, *time, std::move(value))
                           : parameters_.setConstant(parameterID, std::move(value));
        if (!stored) return false;
        // A constant has no time of its own, so the effect is told the timeline's current time.
        when = time.value_or(timeline_.currentTime);
    }
    // Called after the lock is released and the value is stored, so the effect can read the new
    // value back through the host.
    return effect_->parameterChanged(parameterID, when, error);
}

bool EffectInstance::pressButton(std::uint32_t parameterID) {
    FxSelector selector;
    {
        std::lock_guard lock(stateMutex_);
        HostParameter const* p = parameters_.find(parameterID);
        if (!p || p->kind != ParameterKind::PushButton) return false;
        // Copied out because p points into the parameter list, which may change as soon as the
        // lock is gone.
        selector = p->selector;
    }
    return object_ && object_->performSelector(selector);
}

std::optional<fxx::platform::Bytes> EffectInstance::pluginState(CMTime time, FxQuality quality, FxError* error) {
    if (!effect_) return std::nullopt;
    fxx::platform::Bytes state;
    // Both a missing effect and a refusal give nullopt, but only the refusal can fill in error.
    if (!effect_->pluginState(&state, time, quality, error)) return std::nullopt;
    return state;
}

Clip const* EffectInstance::clipFor(FxImageTileRequest const& request) const {
    // The effect's own input is the main clip; other sources are looked up by parameter ID and may
    // be null. The caller has to hold stateMutex_ while it uses the result.
    if (request.source() == kFxImageTileRequestSource_EffectInput) return &clip_;
    return imageParameterClip(request.parameterID());
}

namespace {

// The destination of a render over rect: with keepSurface the whole of it as one surface, the
// caller's memory when it fits, as it is (the tiles cover it, and an effect writes every pixel of
// its tile as into any host's recycled memory: a clear first would cost half a frame copy); else
// an image the tiles are read into. False when the surface cannot be made.
bool makeDestination(RenderRequest const& request, FxRect const& rect, RenderResult& result) {
    if (!request.keepSurface) {
        result.image = HostImage(width(rect), height(rect));
        return true;
    }
    IOSurfaceRef const& reuse = request.reuse;
    // Width, height and pixel format all have to match exactly; otherwise a new surface is made
    // and the caller's stays as it is.
    if (reuse && IOSurfaceGetWidth(reuse) == std::size_t(width(rect)) &&
        IOSurfaceGetHeight(reuse) == std::size_t(height(rect)) && IOSurfaceGetPixelFormat(reuse) == request.format) {
        result.surface = reuse;
    } else {
        result.surface = IOSurfaceCreate({std::size_t(width(rect)), std::size_t(height(rect)), request.format});
    }
    return bool(result.surface);
}

}  // namespace

RenderResult EffectInstance::render(RenderRequest const& request) {
    RenderResult result;
    if (!effect_) {
        result.failure = "no effect";
        return result;
    }
    // The counters are not this render's own, so it reports differences: 2 locks outstanding
    // before and 3 after make locksLeft 1. Read before pluginState so that locks taken there count
    // as well.
    IOSurfaceLockStatistics const before = IOSurfaceGetLockStatistics();
    // The way out for every return below. It fills in the lock figures even for a failed render; a
    // null failure means success.
    auto finish = [&](char const* failure) {
        IOSurfaceLockStatistics after = IOSurfaceGetLockStatistics();
        result.locksLeft = after.outstanding - before.outstanding;
        result.readOnlyViolations = after.readOnlyViolations - before.readOnlyViolations;
        if (failure) result.failure = failure;
        result.ok = failure == nullptr;
        return result;
    };

    std::optional<fxx::platform::Bytes> state = pluginState(request.time, request.quality, &result.error);
    if (!state) return finish("pluginState");
    // These same bytes go into each later call of the effect, so a parameter changed during the
    // render does not affect it.
    result.state = *state;
    if (!effect_->scheduleInputs(&result.requests, result.state, request.time, &result.error))
        return finish("scheduleInputs");

    // The frames of the requests (a float image or a surface each) and their whole-image
    // descriptions.
    std::vector<HostImage> images;
    // images, surfaces and sources run in parallel: index i belongs to request i in all three. A
    // request with nothing to show still gets an entry, otherwise the indices passed to
    // sourceTileRect would shift.
    std::vector<IOSurfaceRef> surfaces;
    std::vector<FxImageTile> sources;
    // Pixel aspect stretches the horizontal axis only: a scale of 0.5 with an aspect of 2 gives 1
    // across and 0.5 up.
    std::optional<FxMatrix44> transform =
        FxMatrix44::scale(request.renderScale * request.pixelAspect, request.renderScale);
    FxFieldOrder fieldOrder;
    {
        // Held over the whole loop because clipFor returns pointers into guarded state. A clip's
        // frame function runs under it too and must not call a method of the instance that takes
        // the lock.
        std::lock_guard lock(stateMutex_);
        fieldOrder = timeline_.fieldOrder;
        for (FxImageTileRequest const& r : result.requests) {
            Clip const* clip = clipFor(r);
            HostImage image;
            IOSurfaceRef surface;
            if (clip && !clip->empty()) {
                std::int64_t frame = frameAt(*clip, r.time(), timeline_);
                // Outside its clip's frames a source stays an empty image.
                if (frame >= 0 && clip->surface) surface = clip->surface(frame);
                else if (frame >= 0 && clip->frame) image = clip->frame(frame);
            }
            FxRect const bounds = surface ? FxRect{0, 0, int(IOSurfaceGetWidth(surface)), int(IOSurfaceGetHeight(surface))}
                                          : image.bounds();
            FxImageTile tile;
            tile.setImagePixelBounds(bounds);
            // At this point the tile is the whole image; cut() narrows it for each destination
            // tile.
            tile.setTilePixelBounds(bounds);
            tile.setPixelTransform(transform);
            tile.setFieldOrder(fieldOrder);
            images.push_back(std::move(image));
            surfaces.push_back(std::move(surface));
            sources.push_back(std::move(tile));
        }
    }

    FxImageTile destination;
    destination.setPixelTransform(transform);
    destination.setFieldOrder(fieldOrder);
    FxRect rect;
    if (!effect_->destinationImageRect(&rect, sources, destination, result.state, request.time, &result.error))
        return finish("destinationImageRect");
    result.destinationRect = rect;
    // An empty destination counts as success, with no tile rendered and no image or surface made.
    if (isEmpty(rect)) return finish(nullptr);
    destination.setImagePixelBounds(rect);
    // A tile size of zero or less means the full extent in that direction.
    int tileW = request.tileWidth > 0 ? request.tileWidth : width(rect);
    int tileH = request.tileHeight > 0 ? request.tileHeight : height(rect);
    bool const oneTile = tileW >= width(rect) && tileH >= height(rect);
    if (!makeDestination(request, rect, result)) return finish("destination surface");

    // One tile's render: its sources cut, its destination surface, and how the call went.
    struct Tile {
        FxRect rect;
        std::vector<FxRect> asked;  // each source's rectangle
        std::vector<FxImageTile> sources;
        FxImageTile out;
        bool ok = false;
        // Kept per tile so that renders running at once do not write to the shared result.
        FxError error;
    };
    // With one tile and a kept surface the effect writes into the final surface itself, and
    // place() has nothing to copy.
    bool const direct = request.keepSurface && oneTile;
    // The tile's sources cut and its destination made: just before its render, so that tiles
    // rendered at once hold the surfaces of those in flight only.
    auto cut = [&](Tile& t) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // A copy of the description: the image bounds and transform stay those of the whole
            // image, and only the tile bounds and the surface are the tile's own.
            FxImageTile tile = sources[i];
            tile.setTilePixelBounds(t.asked[i]);
            if (surfaces[i])
                tile.setIOSurface(tileOfSurface(surfaces[i], t.asked[i], request.format, request.eightBitOrder));
            else if (!images[i].empty())
                tile.setIOSurface(makeTileSurface(images[i], t.asked[i], request.format, request.eightBitOrder));
            t.sources.push_back(std::move(tile));
        }
        t.out = destination;
        t.out.setTilePixelBounds(t.rect);
        t.out.setIOSurface(direct ? result.surface
                                  : IOSurfaceCreate({std::size_t(width(t.rect)), std::size_t(height(t.rect)),
                                                     request.format}));
    };
    auto render = [&](Tile& t) {
        cut(t);
        t.ok = effect_->renderDestinationImage(t.out, t.sources, result.state, request.time, &t.error);
        // Tiles in atOnce live until the end of the render, so their source surfaces are let go
        // here, not with the tile.
        t.sources.clear();
    };
    auto place = [&](Tile const& t) {
        // Moves the tile from the effect's coordinates to those of the result, whose corner is 0,
        // 0. With rect.left at −10, a tile starting at 90 lands at 100.
        FxRect const inImage{t.rect.left - rect.left, t.rect.bottom - rect.bottom, t.rect.right - rect.left,
                             t.rect.top - rect.bottom};
        if (!request.keepSurface) readTileSurface(t.out.ioSurface(), inImage, result.image, request.eightBitOrder);
        else if (!direct) placeTileSurface(t.out.ioSurface(), inImage, result.surface);
        ++result.tiles;
    };
    std::vector<Tile> atOnce;
    for (int bottom = rect.bottom; bottom < rect.top; bottom += tileH) {
        for (int left = rect.left; left < rect.right; left += tileW) {
            Tile t;
            // The last tile of a row or column is cut at the edge: a width of 250 in tiles of 100
            // gives 0–100, 100–200 and 200–250.
            t.rect = FxRect{left, bottom, std::min(left + tileW, rect.right), std::min(bottom + tileH, rect.top)};
            for (std::size_t i = 0; i < sources.size(); ++i) {
                FxRect sourceRect;
                // Asked on the calling thread, also for tiles rendered at once. In that mode a
                // refusal ends the call before any tile has been rendered.
                if (!effect_->sourceTileRect(&sourceRect, std::uint32_t(i), sources, t.rect, destination,
                                             result.state, request.time, &result.error))
                    return finish("sourceTileRect");
                t.asked.push_back(sourceRect);
            }
            result.sourceTileRects.push_back(t.asked);
            // Tiles are only collected here and rendered after the loop; otherwise each is
            // rendered and placed before the next is asked about.
            if (request.tilesAtOnce) {
                atOnce.push_back(std::move(t));
                continue;
            }
            render(t);
            if (!t.ok) {
                result.error = t.error;
                return finish("renderDestinationImage");
            }
            place(t);
        }
    }
    if (!atOnce.empty()) {
        // At the same time as far as the row bands' workers go (the calling thread among them),
        // each tile taken by whichever comes free: a frame of thousands of tiles holds no more
        // threads, stacks or source tiles at once than the machine has cores.
        fxx::Parallel::forEachTask(int(atOnce.size()), [&](int i) { render(atOnce[std::size_t(i)]); });
        // Placed one after another in tile order once all renders are done, so the result and its
        // tile count are touched by one thread. The first failed tile in this order supplies the
        // error, and tiles before it are already in place.
        for (Tile const& t : atOnce) {
            if (!t.ok) {
                result.error = t.error;
                return finish("renderDestinationImage");
            }
            place(t);
        }
    }
    return finish(nullptr);
}

// Analysis

FxAnalysisState EffectInstance::analysisState() {
    std::lock_guard lock(analysisMutex_);
    // Scripted states are handed out one per call before the real one shows again. They change
    // only this answer: waiting and new requests go by analysisState_.
    if (!scriptedStates_.empty()) {
        FxAnalysisState state = scriptedStates_.front();
        scriptedStates_.pop_front();
        return state;
    }
    return analysisState_;
}

void EffectInstance::scriptAnalysisStates(std::vector<FxAnalysisState> states) {
    std::lock_guard lock(analysisMutex_);
    scriptedStates_.assign(states.begin(), states.end());
}

bool EffectInstance::requestAnalysis(std::uint32_t parameterID, FxError* error) {
    {
        std::lock_guard lock(analysisMutex_);
        // The check and the change to Requested happen under one lock, so two callers cannot both
        // start an analysis.
        if (analysisState_ == kFxAnalysisState_Requested || analysisState_ == kFxAnalysisState_Running) {
            if (error) *error = FxError{kFxPlugErrorDomain, 1, "An analysis is already under way"};
            return false;
        }
        analysisState_ = kFxAnalysisState_Requested;
        pendingAnalysis_ = parameterID;
        // Without automatic analysis the state stays Requested until runPendingAnalysis is called.
        if (!automaticAnalysis_) return true;
    }
    launchAnalysis(parameterID);
    // Called without the lock, which the pass needs. The outcome of the wait is not looked at: the
    // request is answered with true even if 60 seconds were not enough.
    if (analysisEndsBeforeAnswer_) waitForAnalysisIdle(60);
    return true;
}

bool EffectInstance::runPendingAnalysis() {
    std::optional<std::uint32_t> pending;
    {
        std::lock_guard lock(analysisMutex_);
        pending = pendingAnalysis_;
    }
    // False means nothing was waiting. launchAnalysis clears the pending request, so a second call
    // does not run it again.
    if (!pending) return false;
    launchAnalysis(*pending);
    return true;
}

void EffectInstance::launchAnalysis(std::uint32_t parameterID) {
    std::thread previous;
    {
        std::lock_guard lock(analysisMutex_);
        pendingAnalysis_.reset();
        // Moved out first, because assigning to a std::thread that is still joinable ends the
        // program.
        previous = std::move(analysisThread_);
    }
    // The previous pass has set its final state and only returns now.
    if (previous.joinable()) previous.join();
    std::lock_guard lock(analysisMutex_);
    analysisThread_ = std::thread([this, parameterID] { analysisPass(parameterID); });
}

void EffectInstance::analysisPass(std::uint32_t parameterID) {
    // Wakes the waiters on each change; waitForAnalysisIdle relies on it.
    auto setState = [this](FxAnalysisState state) {
        std::lock_guard lock(analysisMutex_);
        analysisState_ = state;
        analysisIdle_.notify_all();
    };
    Clip clip;
    CMTime frameDuration;
    {
        std::lock_guard lock(stateMutex_);
        // Parameter 0 means the main clip. The clip is copied so that the pass can run without the
        // lock while another thread replaces the original.
        Clip const* source = parameterID ? imageParameterClip(parameterID) : &clip_;
        if (source) clip = *source;
        frameDuration = timeline_.frameDuration();
    }
    {
        std::lock_guard lock(analysisMutex_);
        // Counted before the checks, so a pass that finds nothing to analyse is counted too.
        ++analysisStats_.passes;
        analysisStats_.lastParameter = parameterID;
    }
    if (!analyzer_ || clip.empty() || CMTIME_IS_INVALID(frameDuration)) {
        // Goes from Requested to Completed without ever being Running, so a waiter does not hang
        // on an effect that has no analyzer.
        setState(kFxAnalysisState_Completed);
        return;
    }
    // The multiplier has 32 bits, hence the clamp. 48 frames of 1001/24000 give 48048/24000.
    CMTimeRange input{clip.start, CMTimeMultiply(frameDuration, std::int32_t(std::min<std::int64_t>(clip.frameCount, INT32_MAX)))};
    CMTimeRange range = input;
    FxError error;
    // If the effect refuses or returns an invalid range, the clip's whole range is analysed.
    if (!analyzer_->desiredAnalysisTimeRange(&range, input, &error) || !CMTIMERANGE_IS_VALID(range)) range = input;
    {
        std::lock_guard lock(analysisMutex_);
        analysisStats_.lastRange = range;
    }
    FxError setupError;
    {
        std::lock_guard lock(analysisMutex_);
        // A prepared error is put in the error variable for one setup call and then dropped.
        if (pendingSetupError_) setupError = *pendingSetupError_;
        pendingSetupError_.reset();
    }
    // A refused setup ends the pass without cleanupAnalysis. The counter and the state change
    // under one lock, so a waiter that wakes sees both.
    if (!analyzer_->setupAnalysisForTimeRange(range, frameDuration, &setupError)) {
        std::lock_guard lock(analysisMutex_);
        ++analysisStats_.setupRefused;
        analysisState_ = kFxAnalysisState_Completed;
        analysisIdle_.notify_all();
        return;
    }
    setState(kFxAnalysisState_Running);
    Timeline timeline;
    OSType format;
    {
        std::lock_guard lock(stateMutex_);
        timeline = timeline_;
    }
    {
        std::lock_guard lock(analysisMutex_);
        format = analysisFormat_;
    }
    CMTime end = CMTimeRangeGetEnd(range);
    // The end is exclusive. The effect may ask for more than the clip holds; times without a frame
    // are skipped, not sent as empty tiles.
    for (CMTime t = range.start; CMTimeCompare(t, end) < 0; t = CMTimeAdd(t, frameDuration)) {
        std::int64_t index = frameAt(clip, t, timeline);
        if (index < 0) continue;
        FxImageTile tile;
        if (clip.surface) {
            IOSurfaceRef const surface = clip.surface(index);
            FxRect const bounds{0, 0, int(IOSurfaceGetWidth(surface)), int(IOSurfaceGetHeight(surface))};
            tile.setImagePixelBounds(bounds);
            tile.setTilePixelBounds(bounds);
            tile.setIOSurface(tileOfSurface(surface, bounds, format));
        } else {
            HostImage const image = clip.frame(index);
            tile.setImagePixelBounds(image.bounds());
            tile.setTilePixelBounds(image.bounds());
            tile.setIOSurface(makeTileSurface(image, image.bounds(), format));
        }
        tile.setPixelTransform(FxMatrix44());
        FxError frameError;
        // A refused frame stops the loop, but cleanup still runs and the pass still ends as
        // Completed. Only the refused counter tells the two endings apart.
        if (!analyzer_->analyzeFrame(tile, t, &frameError)) {
            std::lock_guard lock(analysisMutex_);
            ++analysisStats_.refused;
            break;
        }
        std::lock_guard lock(analysisMutex_);
        ++analysisStats_.frames;
    }
    FxError cleanupError;
    analyzer_->cleanupAnalysis(&cleanupError);
    setState(kFxAnalysisState_Completed);
}

bool EffectInstance::waitForAnalysisIdle(double timeoutSeconds) {
    std::unique_lock lock(analysisMutex_);
    // Returns true at once when no analysis is under way, and false when the time runs out with
    // one still requested or running.
    return analysisIdle_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        return analysisState_ != kFxAnalysisState_Requested && analysisState_ != kFxAnalysisState_Running;
    });
}

AnalysisStats EffectInstance::analysisStats() const {
    std::lock_guard lock(analysisMutex_);
    return analysisStats_;
}

// On-screen controls

bool EffectInstance::attachOnScreenControl(std::string const& className) {
    // Shares the effect's API manager, so the control and the effect reach the same instance.
    oscObject_ = FxRuntime::instantiate(className, api_);
    osc_ = dynamic_cast<FxOnScreenControl_v4*>(oscObject_.get());
    return osc_ != nullptr;
}

IOSurfaceRef EffectInstance::drawOnScreenControls(CMTime time) {
    if (!osc_) return nullptr;
    // The canvas size is copied so that the lock is free again before the control draws.
    int w, h;
    {
        std::lock_guard lock(stateMutex_);
        w = viewer_.canvasWidth;
        h = viewer_.canvasHeight;
    }
    FxImageTile tile;
    tile.setImagePixelBounds({0, 0, w, h});
    tile.setTilePixelBounds({0, 0, w, h});
    // An empty canvas gets no surface, but the control is still asked to draw.
    IOSurfaceRef surface =
        w > 0 && h > 0 ? IOSurfaceCreate({std::size_t(w), std::size_t(h), kCVPixelFormatType_32BGRA}) : nullptr;
    tile.setIOSurface(surface);
    // The viewer draws on the system's GPU.
    tile.setDeviceRegistryID(MTLCreateSystemDefaultDevice()->registryID());
    osc_->drawOSCWithWidth(w, h, activePart_, tile, time);
    return surface;
}

// Mouse positions arrive in canvas pixels and are converted to the space the control names. osc_
// must not be null, which the callers check first.
FxPoint2D EffectInstance::toControlSpace(double canvasX, double canvasY) const {
    FxDrawingCoordinates space = osc_->drawingCoordinates();
    return viewer_.convert(kFxDrawingCoordinates_CANVAS, {canvasX, canvasY}, space);
}

std::int64_t EffectInstance::hitTest(double canvasX, double canvasY, CMTime time) {
    if (!osc_) return activePart_;
    FxPoint2D p = toControlSpace(canvasX, canvasY);
    // Starts from the previous part, so a control that leaves the value alone keeps it. The result
    // is stored because the mouse calls pass it on: a hit test has to come before mouseDown for
    // the part to match the position.
    std::int64_t part = activePart_;
    osc_->hitTestOSCAtMousePositionX(p.x, p.y, &part, time);
    activePart_ = part;
    return part;
}

void EffectInstance::mouseDown(double canvasX, double canvasY, FxModifierKeys modifiers, CMTime time) {
    if (!osc_) return;
    FxPoint2D p = toControlSpace(canvasX, canvasY);
    bool forceUpdate = false;
    osc_->mouseDownAtPositionX(p.x, p.y, activePart_, modifiers, &forceUpdate, time);
}

void EffectInstance::mouseDragged(double canvasX, double canvasY, FxModifierKeys modifiers, CMTime time) {
    if (!osc_) return;
    FxPoint2D p = toControlSpace(canvasX, canvasY);
    bool forceUpdate = false;
    // The part is that of the last hit test, not of the present position, so a drag stays with the
    // part it began on.
    osc_->mouseDraggedAtPositionX(p.x, p.y, activePart_, modifiers, &forceUpdate, time);
}

void EffectInstance::mouseUp(double canvasX, double canvasY, FxModifierKeys modifiers, CMTime time) {
    if (!osc_) return;
    FxPoint2D p = toControlSpace(canvasX, canvasY);
    bool forceUpdate = false;
    osc_->mouseUpAtPositionX(p.x, p.y, activePart_, modifiers, &forceUpdate, time);
}

bool EffectInstance::keyDown(std::uint16_t key, FxModifierKeys modifiers, CMTime time) {
    if (!osc_) return false;
    bool forceUpdate = false, handled = false;
    // Key events carry the fixed position 0, 0 and no part; the answer is whether the control
    // handled the key.
    osc_->keyDownAtPositionX(0, 0, key, modifiers, &forceUpdate, &handled, time);
    return handled;
}

// Call log

std::vector<ApiCall> EffectInstance::calls() const {
    std::lock_guard lock(callsMutex_);
    // Returned as a copy, so the caller can walk through it while other threads go on recording.
    return calls_;
}

void EffectInstance::clearCalls() {
    std::lock_guard lock(callsMutex_);
    calls_.clear();
}

void EffectInstance::recordCall(char const* method, std::uint32_t parameterID, CMTime time) {
    std::lock_guard lock(callsMutex_);
    calls_.push_back(ApiCall{method, parameterID, time});
}

// Host

void Host::connect(FxPrincipalDelegate& delegate) {
    delegate.didEstablishConnectionWithHost(identity_.name, identity_.version);
}

std::unique_ptr<EffectInstance> Host::createInstance(std::string const& className) {
    // A class that yields no tileable effect still gives an instance; its render then fails with
    // "no effect".
    return std::make_unique<EffectInstance>(*this, className);
}

std::size_t Host::pump(double seconds) {
    platform::MainQueue& queue = platform::MainQueue::shared();
    return queue.runFor(seconds) + queue.runPending();
}

bool Host::pumpUntil(std::function<bool()> const& done, double timeoutSeconds) {
    return platform::MainQueue::shared().runUntil(done, timeoutSeconds);
}

void Host::installServiceLoop(std::function<void(Host&)> session, Identity identity) {
    FxRuntime::setServiceLoop([session = std::move(session), identity](FxPrincipalDelegate& delegate) {
        // Bound before the session starts, since pump and pumpUntil work on this queue and the
        // session runs on this thread.
        platform::MainQueue::shared().bindToCurrentThread();
        // The host lives only as long as the loop's function, so a session must not keep a
        // reference to it. The delegate is told of the connection before the session begins.
        Host host(identity);
        host.connect(delegate);
        if (session) session(host);
    });
}

}  // namespace fxx::headless
