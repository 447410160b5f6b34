// The host's render call for one destination tile: the plug-in state back into timing values, the
// engine choice, the host's tiles as images, the extra inputs the state names (image parameters,
// frames at other times, a transition's two clips), and the render pass through an execution
// context. A render on the OpenCL engine that throws is done again, completely, on the CPU.
//
// Several tiles of one frame may render at once: each call keeps its own render information,
// images and contexts, and what it leaves on the instance (the last render information, the
// largest frame size, the transition clips) is written under the instance's render lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "framework/Caps.h"
#include "framework/Span.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "host/DriverExecContext.h"
#include "host/Effect.h"
#include "host/FcpHost.h"
#include "host/FrameTime.h"
#include "host/PluginContext.h"
#include "host/PluginState.h"
#include "host/Progress.h"
#include "host/TileImage.h"
#include "host/WholeFrame.h"
#include "image/ImageAllocator.h"
#include "image/ImageCache.h"
#include "platform/foundation/SystemLog.h"

namespace {

using fxx::Image;
using FxxPlug4::ImagePtr;


fxx::Log* renderLog() { return fxx::Log::instance(); }

// A failed render's reason for the host, when it asked for one (a plug-in's own error codes
// begin at 1000000).
void failedBecause(FxError* error, char const* reason) {
    if (!error) return;
    error->domain = kFxPlugErrorDomain;
    error->code = 1000000;
    error->localizedDescription = reason ? reason : "";
}

// The reason a render that ran out of memory gives: the frame it was rendering and what failed.
std::string outOfMemory(fxx::Size frame, char const* what) {
    return "out of memory rendering a " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " frame (" +
           what + ")";
}

fxx::Size sizeOf(FxRect r) { return fxx::Size{std::abs(r.right - r.left), std::abs(r.bottom - r.top)}; }
bool degenerate(FxRect r) { return r.right == r.left || r.bottom == r.top; }
bool hasArea(fxx::Size s) { return s.width > 0 && s.height > 0; }

// A layer (an image parameter's tile) the route reads in bands of rows where it can: 8-bit and of
// the frame's size, so never resized, only widened, as a whole import widens it.
struct BandLayer {
    std::int32_t index = 0;  // its host identifier
    FxImageTile const* tile = nullptr;
    fxx::Size size;
    bool flip = false;
};

// The extra inputs one route renders with: the images made whole, and the layers left to be read
// in bands (or made whole on their first read otherwise).
struct Inputs {
    std::map<int, ImagePtr> images;
    // Float layers on the CPU are read where they lie: their tiles' locks, held for the render,
    // and the identifiers of those views among `images`.
    std::vector<FxxPlug4::TileLock> locks;
    std::vector<int> views;
    std::vector<FxxPlug4::DriverParamContext::FrameImage> frames;
    // The frames at other times read where they lie (their locks are among `locks`).
    std::vector<ImagePtr> frameViews;
    std::vector<BandLayer> bandLayers;
};

// A source tile on the route's engine: top row first (unless asked), engine channel order; float
// host pixels on the CPU, and floats on the device for 8-bit tiles. It covers `box` of a frame of size `frame`.
// With `inPlace`, a float tile on the CPU is read where it lies (a view, no copy) and its lock
// moves into `inPlace`, to be held while the view is read.
ImagePtr importSource(fxx::Engine& engine, FxImageTile const& tile, fxx::Box const& box, fxx::Size frame,
                      Image::Format otherwise, bool flip, FxxPlug4::TileLock* inPlace = nullptr) {
    FxxPlug4::TileLock lock(tile.ioSurface(), true);
    ImagePtr const wrapped = FxxPlug4::wrapTile(lock, box, frame, FxxPlug4::tileFormat(lock.pixelFormat(), otherwise));
    if (!wrapped) return nullptr;
    if (engine.type() == fxx::Engine::kType_CPU) {
        if (inPlace && wrapped->format == Image::kFormat_Float) {
            ImagePtr view = FxxPlug4::viewTileFloat(*wrapped, flip);
            if (view) {
                *inPlace = std::move(lock);
                return view;
            }
        }
        return FxxPlug4::importTileFloat(engine, *wrapped, flip);
    }
    // 8-bit tiles reach the device as floats too: operators make their working pictures in the
    // format they read, and 8-bit ones would clamp and round every intermediate result (a boosted
    // detail band, a light above white) where the CPU keeps floats. Widened on the host, each
    // byte n is exactly n / 255 there as on the CPU.
    if (wrapped->format == Image::kFormat_UInt8) return engine.upload(FxxPlug4::importTileFloat(engine, *wrapped, flip));
    return FxxPlug4::importTile(engine, wrapped, flip);
}

// A whole source image (an image parameter, a frame of another time): a frame of its own.
ImagePtr importWhole(fxx::Engine& engine, FxImageTile const& tile, Image::Format otherwise, bool flip) {
    fxx::Size const size = sizeOf(tile.tilePixelBounds());
    return importSource(engine, tile, fxx::Box(0, 0, size.width, size.height), size, otherwise, flip);
}

}  // namespace

FxxPlug4::RenderSetup SLX_FxxEffect::renderSetup(fxx::platform::Dictionary const& state, CMTime renderTime,
                                                 FxImageTile const& destination,
                                                 std::vector<FxImageTile> const& sources) const {
    using namespace FxxPlug4;
    RenderSetup setup;
    // Timing, on the exact fraction of the rate (one frame a second when it has no denominator).
    std::int64_t const numerator = state["rate_num"].longLongValue();
    std::int64_t const denominator = state["rate_den"].longLongValue();
    setup.rate =
        FrameRate::of(numerator > 0 ? std::uint64_t(numerator) : 0, denominator > 0 ? std::uint64_t(denominator) : 0);
    CMTime const effectStart = CMTimeMake(state["effectStart.value"].longLongValue(), state["effectStart.timescale"].intValue());
    CMTime const effectDuration =
        CMTimeMake(state["effectDuration.value"].longLongValue(), state["effectDuration.timescale"].intValue());
    setup.start = hasTrimData() ? setup.rate.halfFrames(effectStart) : 0.0;
    setup.current = setup.rate.halfFrames(CMTimeSubtract(renderTime, effectStart));
    setup.duration = setup.rate.halfFrames(effectDuration);
    if (!sources.empty() && sources[0].pixelTransform()) {
        setup.scaleX = float(sources[0].pixelTransform()->at(0, 0));
        setup.scaleY = float(sources[0].pixelTransform()->at(1, 1));
        setup.aspect = setup.scaleY > 0 ? setup.scaleX / setup.scaleY : 1.0f;
    }
    setup.frame = FrameGeometry::of(destination, sources);
    return setup;
}

namespace {

// A layer's tile, locked and wrapped on the first band that reads it.
struct LayerTile {
    FxxPlug4::TileLock lock;
    ImagePtr wrapped;
    std::once_flag once;
};

// What a route's bands read, held while the route renders: the first source's tile, locked and
// wrapped on the first band, and each band layer's.
struct BandTiles {
    FxxPlug4::TileLock sourceLock;
    ImagePtr source;
    std::once_flag sourceOnce;
    std::vector<std::unique_ptr<LayerTile>> layers;
};

}  // namespace

// One destination tile's render: the values renderDestinationImage works out once, and its steps.
struct SLX_FxxEffect::TileRender {
    SLX_FxxEffect& effect;
    FxImageTile const& destinationImage;
    std::vector<FxImageTile> const& sourceImages;
    fxx::platform::Dictionary const& state;
    FxxPlug4::FrameGeometry const& frame;
    fxx::Size frameSize;
    // Where the tiles lie in the frame: the destination is the region to render, the first
    // source what the effect asked for it (or what the host gave).
    fxx::Box destinationBox;
    fxx::Box sourceBox;
    FxRect sourceBounds;
    std::uint32_t flags;
    std::int32_t precision;
    fxx::Operator::EvalContext const& eval;
    FxxPlug4::TileLock const& destinationLock;
    ImagePtr destination;
    fxx::ID outputId;
    fxx::platform::Dictionary const& inputMap;
    fxx::platform::Dictionary const& schedule;
    bool transition;
    FxxPlug4::xFxRenderInfo& info;

    // The images of one route, on its engine, but the effect's own input: that is imported when
    // the operator first reads it (importInput).
    ImagePtr importInput(fxx::Engine& e, FxxPlug4::TileLock* inPlace) const {
        ImagePtr const input = importSource(e, sourceImages[0], sourceBox, frameSize, Image::kFormat_Float, true, inPlace);
        if (!input) throw fxx::Exception("render: the first source tile cannot be read");
        return input;
    }
    // An 8-bit render on the CPU that may go in bands of rows (the rest is asked below and in
    // renderPass): its 8-bit layers of the frame's size are left to be read in bands.
    bool mayBand(fxx::Engine const& e) const {
        return e.type() == fxx::Engine::kType_CPU && !fxx::hasCap(flags, fxx::Cap::OtherFrames) &&
               destination->format == Image::kFormat_UInt8 &&
               IOSurfaceGetPixelFormat(sourceImages[0].ioSurface()) == kCVPixelFormatType_32BGRA &&
               sourceBox.contains(destinationBox);
    }
    Inputs prepareInputs(fxx::Engine& e) const;
    // The transition's two clips, kept for readers of frames outside renders.
    void keepTransitionClips(fxx::Engine& e, FxxPlug4::DriverExecContext const& exec, Inputs const& in) const;
    // The bands of rows of a route on the engine `e`, reading through `tiles`.
    void setBands(FxxPlug4::Driver::Bands& bands, BandTiles& tiles, fxx::Engine* e, Inputs const& in) const;
    // One route: every input prepared on the engine, the render pass, the input kept or let go.
    void route(boost::intrusive_ptr<fxx::Engine> const& e) const;
};

Inputs SLX_FxxEffect::TileRender::prepareInputs(fxx::Engine& e) const {
    Inputs in;
    bool const bandLayers = mayBand(e);
    if (fxx::hasCap(flags, fxx::Cap::OtherFrames)) {
        std::size_t k = 1 + inputMap.size();
        for (auto const& [key, frames] : schedule)
            for (fxx::platform::Object const& frame : frames.arrayValue()) {
                if (k >= sourceImages.size()) break;
                FxImageTile const& tile = sourceImages[k++];
                if (!tile.ioSurface()) continue;
                // A float frame on the CPU is read where it lies, as the float layers are: a
                // frame-sized copy of every scheduled frame was most of a render of an effect that
                // mixes its channels from other times (three copies for three channels).
                fxx::Size const size = sizeOf(tile.tilePixelBounds());
                FxxPlug4::TileLock lock;
                ImagePtr image = importSource(e, tile, fxx::Box(0, 0, size.width, size.height), size,
                                              Image::kFormat_Half, true, &lock);
                if (image) image = e.convert(image, Image::kFormat_Float, Image::ChannelMask(0));
                if (lock.locked()) {
                    in.locks.push_back(std::move(lock));
                    in.frameViews.push_back(image);
                }
                in.frames.push_back({double(key.integer()), frame.doubleValue(), image});
            }
    }
    std::size_t k = 1;
    for (auto const& [key, value] : inputMap) {
        if (k >= sourceImages.size()) break;
        FxImageTile const& tile = sourceImages[k++];
        if (!tile.ioSurface()) continue;
        bool const flip = sizeOf(tile.tilePixelBounds()).height != 0 && tile.imageOrigin() == kFxImageOrigin_BottomLeft;
        fxx::Size const size = sizeOf(tile.tilePixelBounds());
        if (bandLayers && size == frameSize && hasArea(size) &&
            IOSurfaceGetPixelFormat(tile.ioSurface()) == kCVPixelFormatType_32BGRA) {
            in.bandLayers.push_back({value.intValue(), &tile, size, flip});
            continue;
        }
        FxxPlug4::TileLock lock;
        ImagePtr image = importSource(e, tile, fxx::Box(0, 0, size.width, size.height), size, Image::kFormat_Half, flip, &lock);
        if (in.images.emplace(value.intValue(), image).second && lock.locked()) {
            in.locks.push_back(std::move(lock));
            in.views.push_back(value.intValue());
        }
    }
    return in;
}

void SLX_FxxEffect::TileRender::keepTransitionClips(fxx::Engine& e, FxxPlug4::DriverExecContext const& exec,
                                                    Inputs const& in) const {
    std::lock_guard lock(effect.m_renderMutex);
    if (!transition || degenerate(sourceBounds)) {
        effect.m_transitionA = nullptr;
        effect.m_transitionB = nullptr;
        return;
    }
    auto straightHalfOnHost = [&](ImagePtr image) {
        image = e.swizzle(image, image->dod, fxx::Engine::SWIZZLE_NONE, fxx::Engine::SWIZZLE_FLAGS_UNPREMUL);
        return e.download(e.convert(image, Image::kFormat_Half, Image::ChannelMask(0)));
    };
    try {
        if (!effect.m_transitionA || effect.m_transitionA->size.width < frameSize.width ||
            effect.m_transitionA->size.height < frameSize.height)
            effect.m_transitionA = straightHalfOnHost(exec.input());
    } catch (...) {
        if (fxx::Log* l = renderLog()) *l << "ERROR: SLX+ - EXCEPTION - Second Input A\n";
    }
    std::int32_t const background = inputMap["background"].intValue();
    auto found = inputMap.contains("background") ? in.images.find(background) : in.images.end();
    // A clip the route reads in bands is imported whole here only when the kept one will not do.
    BandLayer const* banded = nullptr;
    if (inputMap.contains("background"))
        for (BandLayer const& l : in.bandLayers)
            if (l.index == background) banded = &l;
    if ((found == in.images.end() || !found->second) && !banded) {
        effect.m_transitionB = nullptr;
        return;
    }
    try {
        if (banded && effect.m_transitionB && effect.m_transitionB->size.width >= banded->size.width &&
            effect.m_transitionB->size.height >= banded->size.height)
            return;
        ImagePtr const b = banded ? importWhole(e, *banded->tile, Image::kFormat_Half, banded->flip) : found->second;
        if (!b) {
            effect.m_transitionB = nullptr;
            return;
        }
        if (!effect.m_transitionB || effect.m_transitionB->size.width < b->size.width ||
            effect.m_transitionB->size.height < b->size.height) {
            // Placed, unscaled, on a transparent canvas of the frame's size.
            ImagePtr canvas = e.copyPadded(b, frame.box());
            canvas->size = frameSize;
            effect.m_transitionB = straightHalfOnHost(canvas);
        }
    } catch (...) {
        if (fxx::Log* l = renderLog()) *l << "ERROR: SLX+ - EXCEPTION - Second Input B\n";
    }
}

// An 8-bit tile of a pixel-local operator, or of one that renders in runs of rows
// (kit::RowRuns), on the CPU, in bands of rows (TileImage.h): the
// widening, the operator's rows and the narrowing of a band run while its floats are in
// the cache. Only where the source tile covers the destination and nothing else of the
// frame is read (other frames, layers made whole: the region mask
// and the compare view, renderPass). Layers of the frame's size in 8-bit are cut into the
// same bands, widened as the whole import widens them, for an operator that reads them at
// each pixel's place (renderPass). The input is then never made whole, so the render
// information keeps none (its readers take the render's times and sizes).
void SLX_FxxEffect::TileRender::setBands(FxxPlug4::Driver::Bands& bands, BandTiles& tiles, fxx::Engine* e,
                                         Inputs const& in) const {
    using namespace FxxPlug4;
    RowBands const rule = rowBands();
    bands.rows = bandRows(rule, destinationBox.width());
    bands.parallel = rule.parallel;
    bands.whole = sourceBox;
    auto wrapSource = [this, &tiles] {
        std::call_once(tiles.sourceOnce, [&] {
            tiles.sourceLock = TileLock(sourceImages[0].ioSurface(), true);
            tiles.source = wrapTile(tiles.sourceLock, sourceBox, frameSize, Image::kFormat_UInt8);
        });
    };
    if (rule.bytes)
        bands.sourceTile = [wrapSource, &tiles]() -> ImagePtr {
            wrapSource();
            return tiles.source;
        };
    bands.source = [wrapSource, &tiles, engine = e](fxx::Box const& band) -> ImagePtr {
        wrapSource();
        if (!tiles.source) throw fxx::Exception("render: the first source tile cannot be read");
        ImagePtr const rows = tileRows(*tiles.source, band.y0, band.y1, true);
        ImagePtr const input = rows ? importTileFloat(*engine, *rows, true) : nullptr;
        if (!input) throw fxx::Exception("render: the first source tile cannot be read");
        return input;
    };
    bands.layered = !in.bandLayers.empty();
    for (std::size_t i = 0; i < in.bandLayers.size(); ++i) tiles.layers.push_back(std::make_unique<LayerTile>());
    // The layer's 8-bit tile, locked and wrapped on its first read; null for a layer not read in
    // bands, or a tile that cannot be read (then read whole, as the render without bands reads it).
    auto wrapLayer = [&in, &tiles](std::int32_t index, bool& flip) -> ImagePtr {
        for (std::size_t i = 0; i < in.bandLayers.size(); ++i) {
            BandLayer const& l = in.bandLayers[i];
            if (l.index != index) continue;
            LayerTile& t = *tiles.layers[i];
            std::call_once(t.once, [&] {
                t.lock = TileLock(l.tile->ioSurface(), true);
                t.wrapped = wrapTile(t.lock, l.size, Image::kFormat_UInt8);
            });
            flip = l.flip;
            return t.wrapped;
        }
        return nullptr;
    };
    bands.layer = [wrapLayer, engine = e](std::int32_t index, int y0, int y1) -> ImagePtr {
        bool flip = false;
        ImagePtr const tile = wrapLayer(index, flip);
        ImagePtr const rows = tile ? tileRows(*tile, y0, y1, flip) : nullptr;
        return rows ? importTileFloat(*engine, *rows, flip) : nullptr;
    };
    if (rule.bytes) bands.layerTile = wrapLayer;
}

void SLX_FxxEffect::TileRender::route(boost::intrusive_ptr<fxx::Engine> const& e) const {
    using namespace FxxPlug4;
    Inputs in = prepareInputs(*e);
    info.input = nullptr;
    info.output = destination;
    info.sharedContext = nullptr;
    // Held while the operator reads its source tile in place (before exec, so released after it).
    TileLock sourceLock;
    DriverExecContext exec(effect.m_driver, e, effect.m_apiManager.get(), &info, nullptr, 0, precision, &state,
                           in.images, std::move(in.frames));
    exec.setLazyInput(frameSize, sourceBox, [this, &sourceLock, engine = e.get()] {
        return importInput(*engine, &sourceLock);
    });
    for (BandLayer const& l : in.bandLayers)
        exec.setLazyImage(l.index, fxx::Box(0, 0, l.size.width, l.size.height), [l, engine = e.get()] {
            return importWhole(*engine, *l.tile, Image::kFormat_Half, l.flip);
        });
    // A view of the source tile that something still holds after the render (an operator's
    // cache) takes a copy of its pixels before the tile's lock goes.
    auto settleInput = [&] {
        // A layer's view is held by `in` and exec alone when nothing keeps it.
        for (int k : in.views)
            if (auto const it = in.images.find(k); it != in.images.end() && it->second && it->second->referenceCount() > 2)
                ownPixels(*it->second);
        // A frame's view is held by `in` and exec alone likewise.
        for (ImagePtr const& view : in.frameViews)
            if (view && view->referenceCount() > 2) ownPixels(*view);
        if (!sourceLock.locked() || !exec.inputMade()) return;
        ImagePtr const input = exec.keptInput();
        // Held here and by exec alone: nothing keeps it.
        if (input && input->referenceCount() > 2) ownPixels(*input);
    };
    try {
        keepTransitionClips(*e, exec, in);
    } catch (...) {
        settleInput();
        throw;
    }
    fxx::Operator::EvalContext ctx = eval;
    ctx.output.engine = e.get();
    // Hosted passes that show other parts of the frame (the compare view, the region mask)
    // need the whole frame rendered; the destination then takes its part of it.
    bool const hostedOverSource = effect.m_driver->readsWholeFrame(exec);
    if (hostedOverSource) ctx.output.roi = frame.box();
    // With nothing hosted over the source, the operator is the input's last reader: an effect that
    // hands its source to a child that writes over it (the Blur's Gaussian) holds one frame, not two.
    exec.letInputGo(!hostedOverSource);
    // The effect's input handed on as it is: its tile's bytes, when the destination is of the
    // same format and within it and nothing has made the input.
    auto handOnSource = [&] {
        if (exec.inputMade()) return false;
        TileLock lock(sourceImages[0].ioSurface(), true);
        if (lock.pixelFormat() != destinationLock.pixelFormat()) return false;
        ImagePtr const source = wrapTile(lock, sourceBox, frameSize, tileFormat(lock.pixelFormat(), Image::kFormat_Float));
        return source && handTileOn(*source, *destination);
    };
    Driver::Bands bands;
    BandTiles bandTiles;
    if (mayBand(*e) && in.images.empty() && ctx.output.roi == destinationBox) setBands(bands, bandTiles, e.get(), in);
    try {
        effect.m_driver->renderPass(effect.m_driver->op, e, &exec, ctx, destination, 0, outputId, &state, handOnSource,
                                    bands.rows > 0 ? &bands : nullptr);
    } catch (...) {
        ctx.image = nullptr;
        settleInput();
        throw;
    }
    ctx.image = nullptr;
    settleInput();
    // Kept for readers after the render (the tracker's launch context), when the operator
    // read it and left it to the context; a view of the tile that nothing else kept is not (a
    // copy of every frame's input for a context that reads only the render's times and sizes).
    if (ImagePtr const input = exec.keptInput(); input && !input->isShared()) info.input = input;
}

namespace {

// The render information of a tile: its time, quality, field order, scales and sizes, and where
// the frame lies in the clip.
FxxPlug4::xFxRenderInfo renderInfoOf(FxxPlug4::RenderSetup const& setup, fxx::platform::Dictionary const& state,
                                     CMTime renderTime, FxImageTile const& destinationImage) {
    FxxPlug4::xFxRenderInfo info;
    info.time = renderTime;
    info.qualityLevel = std::uint64_t(std::int64_t(state["qualityLevel"].intValue()));
    info.fieldOrder = destinationImage.fieldOrder();
    info.scaleX = setup.scaleX;
    info.scaleY = setup.scaleY;
    info.pixelAspect = setup.aspect;
    info.depth = 3;
    info.size = setup.frame.size();
    info.fps = setup.rate.fps();
    info.part = state["source.part"].doubleValue() + setup.start;
    info.total = state["source.total"].doubleValue() + setup.start;
    info.start = setup.start;
    info.current = setup.current;
    return info;
}

// Transparent black in a destination tile, not whatever the host's memory held.
void clearTile(FxImageTile const& destinationImage) {
    FxxPlug4::TileLock lock(destinationImage.ioSurface(), false);
    if (std::uint8_t* base = lock.base()) std::memset(base, 0, std::size_t(lock.rowBytes()) * IOSurfaceGetHeight(lock.surface()));
}

// A new render time begins a frame for the CPU image cache, whichever effect renders it: tiles of
// one frame, and effects stacked on it, share its time, and a movie's next frame lets go of the
// images the one before last left unused.
void frameOfTime(PluginContext& context, CMTime renderTime) {
    static std::mutex mutex;
    static std::optional<CMTime> last;
    std::lock_guard lock(mutex);
    if (last && CMTimeCompare(*last, renderTime) == 0) return;
    last = renderTime;
    context.cpuImageCache.frameBegins();
}

}  // namespace

int SLX_FxxEffect::tileOfWholeFrame(FxImageTile const& destinationImage, std::vector<FxImageTile> const& sourceImages,
                                    fxx::platform::Bytes const& pluginState, CMTime renderTime, FxRect const& frame) {
    using FxxPlug4::WholeFrame;
    // The frame's own render comes here too, and goes on: it is no tile of a larger frame.
    if (!WholeFrame::worthIt(destinationImage.tilePixelBounds(), frame) || !destinationImage.ioSurface()) return -1;
    FxRect const reads = inputRegion(frame, sourceImages, destinationImage, pluginState, renderTime);
    if (!WholeFrame::holds(sourceImages[0].tilePixelBounds(), reads)) return -1;
    std::lock_guard lock(m_wholeFrameMutex);
    if (!m_wholeFrame || !m_wholeFrame->matches(pluginState, renderTime, destinationImage, sourceImages, reads)) {
        m_wholeFrame = nullptr;
        std::optional<WholeFrame> made = WholeFrame::of(pluginState, renderTime, destinationImage, sourceImages, reads);
        if (!made) return -1;
        auto kept = std::make_shared<WholeFrame>(std::move(*made));
        FxImageTile whole = destinationImage;
        whole.setTilePixelBounds(frame);
        whole.setIOSurface(kept->makePicture(destinationImage, frame));
        if (!whole.ioSurface()) return -1;
        FxError failure;
        kept->rendered(renderDestinationImage(whole, sourceImages, pluginState, renderTime, &failure));
        if (fxx::Log* l = renderLog(); l && fxx::kit::spansOn())
            *l << "render: " << (m_driver && m_driver->filter ? m_driver->filter->displayName.c_str() : "")
               << ": the whole frame rendered once for its tiles\n";
        m_wholeFrame = std::move(kept);
    }
    // A frame that failed whole: each tile renders, and fails or not, on its own.
    if (!m_wholeFrame->ok()) return -1;
    if (!m_wholeFrame->cut(destinationImage)) return -1;
    return 1;
}

bool SLX_FxxEffect::renderDestinationImage(FxImageTile const& destinationImage, std::vector<FxImageTile> const& sourceImages,
                                           fxx::platform::Bytes const& pluginState, CMTime renderTime, FxError* error) {
    using namespace FxxPlug4;
    if (sourceImages.empty()) return false;
    std::shared_ptr<fxx::platform::Dictionary const> const decoded = decodedState(pluginState);
    if (!decoded) {
        fxx::platform::SystemLog::write(
            "renderDestinationImage: No Parameter Data Available!! (pluginState/NSDictionary decode error!)");
        clearTile(destinationImage);
        return true;
    }
    fxx::platform::Dictionary const& state = *decoded;
    PluginContext* context = PluginContext::instance();
    if (!m_driver || !m_driver->hasOperator() || !context) return false;
    RenderSetup const setup = renderSetup(state, renderTime, destinationImage, sourceImages);
    FrameGeometry const& frame = setup.frame;
    // Per-frame work once per frame: a small tile is cut from the whole frame where it can be.
    if (int const cut = tileOfWholeFrame(destinationImage, sourceImages, pluginState, renderTime, frame.bounds());
        cut >= 0)
        return cut != 0;
    fxx::Size const frameSize = frame.size();
    fxx::Box const destinationBox = frame.boxOf(destinationImage.tilePixelBounds());
    {
        std::lock_guard lock(m_renderMutex);
        m_frameSize.width = std::max(m_frameSize.width, frameSize.width);
        m_frameSize.height = std::max(m_frameSize.height, frameSize.height);
    }
    frameOfTime(*context, renderTime);

    FxPlug_Progress const progress;
    fxx::Operator::EvalContext eval;
    eval.output = outputContext(setup, *context, destinationBox);
    eval.progress = &progress;

    std::int32_t const precision = state["GPU Rendering"].intValue();
    boost::intrusive_ptr<fxx::Engine> engine = renderEngineFor(*m_driver, *context, precision);
    bool const openCLRoute = precision != kPrecisionDisabled && engine->type() == fxx::Engine::kType_OpenCL;

    if (!sourceImages[0].ioSurface() || !destinationImage.ioSurface()) return false;
    TileLock destinationLock(destinationImage.ioSurface(), false);
    ImagePtr const destination = wrapTile(destinationLock, destinationBox, frameSize,
                                          tileFormat(destinationLock.pixelFormat(), Image::kFormat_Float));
    if (!destination) return false;

    xFxRenderInfo info = renderInfoOf(setup, state, renderTime, destinationImage);
    {
        std::lock_guard lock(m_renderMutex);
        info.quireDataParam = m_quireDataParamIdx;
    }
    TileRender const tile{*this,
                          destinationImage,
                          sourceImages,
                          state,
                          frame,
                          frameSize,
                          destinationBox,
                          frame.boxOf(sourceImages[0].tilePixelBounds()),
                          sourceImages[0].tilePixelBounds(),
                          m_driver->flags,
                          precision,
                          eval,
                          destinationLock,
                          destination,
                          outputIdFor(*m_driver, state),
                          state[kInputParameterMap].dictionaryValue(),
                          state[kInputScheduleMap].dictionaryValue(),
                          fxx::hasCap(m_driver->flags, fxx::Cap::Transition),
                          info};
    auto publish = [&] {
        std::lock_guard lock(m_renderMutex);
        m_renderInfo = info;
    };

    if (openCLRoute) {
        fxx::String const name = m_driver->filter->displayName;
        context->imageCache.addConsumer();
        try {
            tile.route(engine);
            context->imageCache.clearConsumer();
            publish();
            return true;
        } catch (fxx::ocl::Exception const& e) {
            if (fxx::Log* l = renderLog())
                *l << "ERROR: SLX+ " << name << " ocl render - ocl::exception: " << e.what() << "(" << int(e.code)
                   << ") - Using CPU\n";
        } catch (std::exception const& e) {
            if (fxx::Log* l = renderLog())
                *l << "ERROR: SLX+ " << name << " ocl render - std::exception: " << e.what() << " - Using CPU\n";
        } catch (...) {
            if (fxx::Log* l = renderLog())
                *l << "ERROR: SLX+ " << name << "  ocl render - UNKNOWN EXCEPTION - Using CPU\n";
        }
        context->imageCache.clearConsumer();
    }

    // The CPU route, also after a failed OpenCL render: every input prepared again on the CPU.
    try {
        tile.route(context->cpuEngine);
    } catch (fxx::MemoryException const&) {
        if (fxx::Log* l = renderLog()) *l << "ERROR: CPU render failed - memory allocation\n";
        failedBecause(error, outOfMemory(frameSize, "the image memory's limit was reached").c_str());
        return false;
    } catch (std::bad_alloc const&) {
        // "std::bad_alloc" alone names nothing: say that memory ran out and for what frame.
        if (fxx::Log* l = renderLog()) *l << "ERROR: CPU render failed - memory allocation\n";
        failedBecause(error, outOfMemory(frameSize, "a picture or buffer the effect asked for could not be allocated").c_str());
        return false;
    } catch (std::exception const& e) {
        // The operator's own reason goes back to the host with the failure.
        if (fxx::Log* l = renderLog()) *l << "ERROR: CPU render failed\n";
        failedBecause(error, e.what());
        return false;
    } catch (...) {
        if (fxx::Log* l = renderLog()) *l << "ERROR: CPU render failed\n";
        return false;
    }
    publish();
    return true;
}
