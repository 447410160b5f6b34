// Before a tile is rendered the host asks which source images the render needs (their order is
// the order of the source tiles the render receives), how large the output is and which part of
// each source a destination tile needs.
#include <algorithm>
#include <cmath>

#include "framework/Caps.h"
#include "core/Debugging.h"
#include "host/DriverExecContext.h"
#include "host/Effect.h"
#include "host/FrameTime.h"
#include "host/PluginContext.h"
#include "host/PluginState.h"
#include "host/RenderSetup.h"
#include "host/WholeFrame.h"
#include "image/Engine.h"

namespace {


}  // namespace

std::shared_ptr<fxx::platform::Dictionary const> SLX_FxxEffect::decodedState(fxx::platform::Bytes const& pluginState) const {
    std::lock_guard lock(m_stateMutex);
    if (!m_stateKnown || m_stateBytes != pluginState) {
        std::optional<fxx::platform::Dictionary> decoded = FxxPlug4::decodePluginState(pluginState);
        m_state = decoded ? std::make_shared<fxx::platform::Dictionary const>(std::move(*decoded)) : nullptr;
        m_stateBytes = pluginState;
        m_stateKnown = true;
    }
    return m_state;
}

void SLX_FxxEffect::keepDecodedState(fxx::platform::Bytes const& pluginState, fxx::platform::Dictionary state) const {
    bool const valid = FxxPlug4::validPluginState(state);
    std::lock_guard lock(m_stateMutex);
    m_state = valid ? std::make_shared<fxx::platform::Dictionary const>(std::move(state)) : nullptr;
    m_stateBytes = pluginState;
    m_stateKnown = true;
}

bool SLX_FxxEffect::scheduleInputs(std::vector<FxImageTileRequest>* requests, fxx::platform::Bytes const& pluginState,
                                   CMTime renderTime, FxError*) {
    if (m_analysisActive) return false;
    std::vector<FxImageTileRequest> out;
    // The effect's own input at the render time comes first.
    out.emplace_back(kFxImageTileRequestSource_EffectInput, renderTime, true, 0);
    std::shared_ptr<fxx::platform::Dictionary const> const state = decodedState(pluginState);
    if (state) {
        // Image parameters, in the dictionary's order (the render reads them in the same order).
        for (auto const& [key, value] : (*state)[FxxPlug4::kInputParameterMap].dictionaryValue())
            out.emplace_back(kFxImageTileRequestSource_ImageParameter, renderTime, true, value.unsignedIntValue());
        // Frames of other times, on the exact rate: frame T is the effect start plus T frames.
        if (m_driver && fxx::hasCap(m_driver->flags, fxx::Cap::OtherFrames)) {
            std::int64_t const numerator = (*state)["rate_num"].longLongValue();
            std::int64_t const denominator = (*state)["rate_den"].longLongValue();
            FxxPlug4::FrameRate const rate = FxxPlug4::FrameRate::of(
                numerator > 0 ? std::uint64_t(numerator) : 0, denominator > 0 ? std::uint64_t(denominator) : 0);
            CMTime const start = CMTimeMake((*state)["effectStart.value"].longLongValue(),
                                            (*state)["effectStart.timescale"].intValue());
            for (auto const& [key, frames] : (*state)[FxxPlug4::kInputScheduleMap].dictionaryValue()) {
                std::uint32_t const index = std::uint32_t(key.integer());
                for (fxx::platform::Object const& frame : frames.arrayValue()) {
                    CMTime const time = CMTimeAdd(start, rate.timeOfFrame(frame.doubleValue()));
                    out.emplace_back(index != 0 ? kFxImageTileRequestSource_ImageParameter
                                                : kFxImageTileRequestSource_EffectInput,
                                     time, true, index);
                }
            }
        }
    }
    if (requests) *requests = out;
    return true;
}

bool SLX_FxxEffect::destinationImageRect(FxRect* destinationImageRect, std::vector<FxImageTile> const& sourceImages,
                                         FxImageTile const&, fxx::platform::Bytes const&, CMTime, FxError*) {
    fxx::Debugging::deliberateCrashWithTrigger(fxx::String("HVDTriggerTestCrashError.test"));
    // The output has exactly the size and place of the effect's own input.
    if (destinationImageRect) *destinationImageRect = sourceImages.empty() ? FxRect{} : sourceImages[0].imagePixelBounds();
    return true;
}

bool SLX_FxxEffect::sourceTileRect(FxRect* sourceTileRect, std::uint32_t sourceImageIndex,
                                   std::vector<FxImageTile> const& sourceImages, FxRect destinationTileRect,
                                   FxImageTile const& destinationImage, fxx::platform::Bytes const& pluginState,
                                   CMTime renderTime, FxError*) {
    if (!sourceTileRect) return true;
    // Every source but the first supplies its whole image.
    if (sourceImageIndex != 0) {
        *sourceTileRect = sourceImageIndex < sourceImages.size() ? sourceImages[sourceImageIndex].imagePixelBounds() : FxRect{};
        return true;
    }
    *sourceTileRect = inputRegion(destinationTileRect, sourceImages, destinationImage, pluginState, renderTime);
    // A small tile that reads far beyond itself (a blur or a convolution of a long reach) would
    // repeat most of the frame's work for its own few pixels: it asks for what the whole frame
    // reads instead, so that the frame is rendered once and cut (renderDestinationImage), while
    // that is no more than some times what the tile reads (each tile's source is then that large).
    FxRect const frame = destinationImage.imagePixelBounds();
    if (FxxPlug4::WholeFrame::worthIt(destinationTileRect, frame)) {
        auto area = [](FxRect const& r) {
            return r.right > r.left && r.top > r.bottom ? std::int64_t(r.right - r.left) * (r.top - r.bottom) : 0;
        };
        std::int64_t const reads = area(*sourceTileRect);
        if (reads >= FxxPlug4::WholeFrame::kFarReach * area(destinationTileRect)) {
            FxRect const whole = inputRegion(frame, sourceImages, destinationImage, pluginState, renderTime);
            if (area(whole) <= FxxPlug4::WholeFrame::kWholeAtMost * reads) *sourceTileRect = whole;
        }
    }
    return true;
}

FxRect SLX_FxxEffect::inputRegion(FxRect const& destinationTileRect, std::vector<FxImageTile> const& sourceImages,
                                  FxImageTile const& destinationImage, fxx::platform::Bytes const& pluginState,
                                  CMTime renderTime) {
    using namespace FxxPlug4;
    // What the render would ask of the first source for this tile: its operator prepared as the
    // render prepares it, with the tile as the requested region, gives the region of its input it
    // reads (a blur's tile grown by the blur's reach). Without an answer, the tile itself.
    PluginContext* context = PluginContext::instance();
    if (sourceImages.empty() || !m_driver || !m_driver->hasOperator() || !context) return destinationTileRect;
    FxRect const bounds = sourceImages[0].imagePixelBounds();
    if (bounds.right == bounds.left || bounds.top == bounds.bottom) return destinationTileRect;
    std::shared_ptr<fxx::platform::Dictionary const> const state = decodedState(pluginState);
    if (!state) return destinationTileRect;

    RenderSetup const setup = renderSetup(*state, renderTime, destinationImage, sourceImages);
    FrameGeometry const& frame = setup.frame;
    fxx::Box const image = frame.boxOf(bounds);
    std::int32_t const precision = (*state)["GPU Rendering"].intValue();
    fxx::Box region;
    try {
        boost::intrusive_ptr<fxx::Engine> const engine = renderEngineFor(*m_driver, *context, precision);
        xFxRenderInfo info;
        info.time = renderTime;
        info.current = setup.current;
        info.fps = setup.rate.fps();
        info.start = setup.start;
        info.size = frame.size();
        RegionContext regions(m_driver, engine, m_apiManager.get(), &info, precision, &*state);
        if (m_driver->readsWholeFrame(regions)) {
            region = image;
        } else {
            fxx::Operator::OutputContext out = outputContext(setup, *context, frame.boxOf(destinationTileRect));
            out.engine = engine.get();
            m_driver->op->prepare(outputIdFor(*m_driver, *state), regions, out);
            region = regions.requested().isEmpty() ? frame.boxOf(destinationTileRect) : regions.requested();
        }
    } catch (...) {
        region = image;  // whatever goes wrong, the whole image is never too little
    }
    region = region.intersect(image);
    if (region.isEmpty()) return destinationTileRect;
    return frame.rectOf(region);
}

void SLX_FxxEffect::swap(double& a, double& b) { std::swap(a, b); }

void SLX_FxxEffect::orderLowerLeft(FxPoint2D& lowerLeft, FxPoint2D& upperRight) {
    if (lowerLeft.y > upperRight.y) swap(lowerLeft.y, upperRight.y);
    if (lowerLeft.x > upperRight.x) swap(lowerLeft.x, upperRight.x);
}

void SLX_FxxEffect::convertToPixelSpace(FxPoint2D& lowerLeft, FxPoint2D& upperRight, FxImageTile const& image) {
    if (image.pixelTransform()) {
        lowerLeft = image.pixelTransform()->transform2DPoint(lowerLeft);
        upperRight = image.pixelTransform()->transform2DPoint(upperRight);
    }
    orderLowerLeft(lowerLeft, upperRight);
}

namespace {

void imageSpace(FxRect r, FxImageTile const& image, FxPoint2D& lowerLeft, FxPoint2D& upperRight) {
    lowerLeft = FxPoint2D{double(r.left), double(r.bottom)};
    upperRight = FxPoint2D{double(r.right), double(r.top)};
    if (image.inversePixelTransform()) {
        lowerLeft = image.inversePixelTransform()->transform2DPoint(lowerLeft);
        upperRight = image.inversePixelTransform()->transform2DPoint(upperRight);
    }
    SLX_FxxEffect::orderLowerLeft(lowerLeft, upperRight);
}

}  // namespace

void SLX_FxxEffect::getImageSpaceImageBounds(FxImageTile const& image, FxPoint2D& lowerLeft, FxPoint2D& upperRight) {
    imageSpace(image.imagePixelBounds(), image, lowerLeft, upperRight);
}

void SLX_FxxEffect::getImageSpaceTileBounds(FxImageTile const& image, FxPoint2D& lowerLeft, FxPoint2D& upperRight) {
    imageSpace(image.tilePixelBounds(), image, lowerLeft, upperRight);
}

bool SLX_FxxEffect::intersection(FxPoint2D lowerLeft1, FxPoint2D upperRight1, FxPoint2D lowerLeft2,
                                 FxPoint2D upperRight2, FxPoint2D& lowerLeft, FxPoint2D& upperRight) {
    orderLowerLeft(lowerLeft1, upperRight1);
    orderLowerLeft(lowerLeft2, upperRight2);
    lowerLeft = FxPoint2D{std::max(lowerLeft1.x, lowerLeft2.x), std::max(lowerLeft1.y, lowerLeft2.y)};
    upperRight = FxPoint2D{std::min(upperRight1.x, upperRight2.x), std::min(upperRight1.y, upperRight2.y)};
    if (lowerLeft.x > upperRight.x || lowerLeft.y > upperRight.y) {
        lowerLeft = upperRight = FxPoint2D{};  // no overlap: the null rectangle
        return false;
    }
    return true;
}
