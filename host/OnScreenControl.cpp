/*
 * Connects the host's on-screen-control calls to the overlay of the effect's operator. A draw call
 * creates the overlay when there is none yet, refreshes the shared context m_oc, stores the
 * image-to-screen matrix in it and lets the overlay draw through the Metal renderer. Hit tests and
 * pointer events do nothing until an overlay exists, and they reuse the size and matrix left in
 * m_oc by drawing. Each call that reaches the overlay builds its own parameter context and readies
 * it through prepare(), whose returned effect must stay alive until the call ends.
 */
#include "framework/Caps.h"
#include "host/OnScreenControl.h"

#include <algorithm>
#include <cmath>

#include "core/Matrix.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/FcpHost.h"
#include "host/PluginContext.h"

namespace {

// The host parameter whose string value names the operator to look up.
constexpr std::uint32_t kOperatorIdParameter = 8;

double seconds(CMTime t) { return CMTimeGetSeconds(t); }

}  // namespace

// The class the host instantiates for an effect's on-screen controls.
FxClassRegistration const g_oscClass(SLX_FxxEffectOSC::kClassName, [](std::shared_ptr<FxAPIManager> const& api) {
    return std::static_pointer_cast<FxObject>(SLX_FxxEffectOSC::initWithAPIManager(api));
});

// The API manager is kept as a plain pointer, so it must outlive this object.
SLX_FxxEffectOSC::SLX_FxxEffectOSC(FxAPIManager* apiManager) : m_apiManager(apiManager), m_dc(apiManager) {
    m_oc.pixelAspect = 0;
    m_oc.pixelScale = fxx::Point2D{0, 0};
}

std::shared_ptr<SLX_FxxEffectOSC> SLX_FxxEffectOSC::initWithAPIManager(std::shared_ptr<FxAPIManager> const& api) {
    return std::shared_ptr<SLX_FxxEffectOSC>(new SLX_FxxEffectOSC(api.get()));
}

SLX_FxxEffectOSC::~SLX_FxxEffectOSC() = default;

// Each failure leaves m_overlay empty, so the next draw tries again from the start. Once an
// overlay exists the call returns at once and leaves the context alone;
// updateOverlayContextWithWidth() refreshes it instead.
bool SLX_FxxEffectOSC::initOverlayWithWidth(std::int64_t width, std::int64_t height, CMTime time) {
    if (m_overlay) return true;
    auto* retrieval = m_apiManager ? m_apiManager->apiForProtocol<FxParameterRetrievalAPI_v6>() : nullptr;
    if (!retrieval) return false;
    std::string text;
    if (!retrieval->getStringParameterValue(&text, kOperatorIdParameter) || text.empty()) return false;
    // Only plain ASCII names are accepted. A single accented letter, which takes two bytes above
    // 0x7f in UTF-8, makes the whole name fail.
    for (unsigned char c : text)
        if (c > 0x7f) return false;
    m_opName = text;
    PluginContext* context = PluginContext::instance();
    if (!context) return false;
    {
        // The drivers lock covers both the lookup and init(), so no other holder of the lock meets
        // a driver that has been found but not yet initialised.
        fxx::Mutex::ScopedLock lock(PluginContext::driversLock());
        m_driver = context->findOrCreateDriver(m_opName.c_str());
        if (m_driver) m_driver->init();
    }
    if (!m_driver || !fxx::hasCap(m_driver->flags, fxx::Cap::Overlay) || !m_driver->op) return false;
    // This reference keeps the operator alive while its UI definition is used.
    boost::intrusive_ptr<fxx::Operator> op = m_driver->op;
    fxx::UiDefinition const* ui = op->uiDef();
    // The overlay made by the UI definition is owned by this object from here on.
    if (ui) m_overlay.reset(ui->overlay());
    if (!m_overlay) return false;
    setOverlayContextWithWidth(width, height, time);
    return true;
}

bool SLX_FxxEffectOSC::setOverlayContextWithWidth(std::int64_t width, std::int64_t height, CMTime time) {
    CMTime start = kCMTimeZero, frameDuration = kCMTimeZero, duration = kCMTimeZero;
    if (auto* timing = m_apiManager ? m_apiManager->apiForProtocol<FxTimingAPI_v4>() : nullptr) {
        timing->startTimeForEffect(&start);
        timing->frameDuration(&frameDuration);
        timing->durationTimeForEffect(&duration);
    }
    // A host without a frame duration gives no rate rather than an infinite one.
    double const d = seconds(frameDuration);
    double const rate = d > 0 ? 1.0 / d : 0.0;
    m_oc.frameRate = rate;
    // The frame counts from the effect's start and is rounded up: 1.02 s at 25 frames a second is
    // 25.5 and gives 26. Narrowing to float first absorbs tiny errors in the times, so
    // 3.0000000001 stays 3 rather than becoming 4.
    m_oc.frame = double(std::ceil(float((seconds(time) - seconds(start)) * rate)));
    // The duration is in frames: 240/24 is 10 s, or 250 frames at 25 a second. A zero timescale
    // gives 0 instead of a division by zero.
    m_oc.duration = duration.timescale ? (double(duration.value) / double(duration.timescale)) * rate : 0.0;
    m_oc.host = &FcpHost::instance();
    auto* osc = m_apiManager ? m_apiManager->apiForProtocol<FxOnScreenControlAPI_v4>() : nullptr;
    m_oc.pixelAspect = osc ? float(osc->canvasPixelAspectRatio()) : 1.0f;
    m_oc.pixelScale = fxx::Point2D{1, 1};
    m_oc.width = std::int32_t(width);
    m_oc.height = std::int32_t(height);
    m_oc.hasTransitionParam = false;
    return true;
}

bool SLX_FxxEffectOSC::updateOverlayContextWithWidth(std::int64_t width, std::int64_t height, CMTime time) {
    if (width <= 0 || height <= 0) return false;
    // Creating the overlay also fills the context, so either branch leaves m_oc current when it
    // succeeds.
    return m_overlay ? setOverlayContextWithWidth(width, height, time) : initOverlayWithWidth(width, height, time);
}

void SLX_FxxEffectOSC::drawOSCWithWidth(std::int64_t width, std::int64_t height, std::int64_t,
                                        FxImageTile const& destination, CMTime time) {
    if (!updateOverlayContextWithWidth(width, height, time) || !m_overlay) return;
    FxxPlug4::DriverParamContext values(m_driver, m_apiManager, false, kCMTimeZero);
    // The overlay reaches this effect through the plain pointer that prepare() puts in the
    // parameter context, so the local must live until drawing ends, although nothing here reads
    // it.
    std::shared_ptr<SLX_FxxEffect> const effect = prepare(values, time, std::int32_t(width), std::int32_t(height));
    FxMTLRenderer& renderer = *m_dc.mtlRenderer;
    // From here on a queue may be taken, so every way out must go through commit().
    renderer.setDestinationImage(destination);
    auto* osc = m_apiManager->apiForProtocol<FxOnScreenControlAPI_v4>();
    std::optional<FxMatrix44> objectToScreen = osc ? osc->objectToScreenTransform() : std::nullopt;
    if (!objectToScreen) {
        // Nothing to draw; the pass is still closed so its queue returns to the pool.
        renderer.commit();
        return;
    }
    // After the transpose the translation lies in the fourth row, the layout in which
    // screenPosition() reads the matrix.
    objectToScreen->transpose();
    auto T = [&](int r, int c) { return float(objectToScreen->at(r, c)); };
    fxx::Matrix F;
    // Depth is neutralised: the z row becomes that of an identity, and x and y contribute nothing
    // to z. The w terms of x and y are kept, so a perspective tilt survives.
    float const rows[4][4] = {{T(0, 0), T(0, 1), T(0, 2), T(0, 3)},
                              {T(1, 0), T(1, 1), T(1, 2), T(1, 3)},
                              {0, 0, 1, 0},
                              {T(3, 0), T(3, 1), 0, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) F.m[r * 4 + c] = rows[r][c];
    // Image pixels from the top-left corner, y down, about the image's centre with y up.
    F.translate(fxx::Point4D{float(-(width / 2)), float(height / 2), 0, 1});
    // For a 1920 × 1080 image the offsets are -960 and 540, so pixel (0, 0) goes to (-960, 540)
    // and (1920, 1080) to (960, -540). The halves are integer divisions, so an odd width of 1921
    // also shifts by 960.
    F.scale(fxx::Point4D{1, -1, 1, 1});
    // The matrix must be set before the overlay draws. It also stays for later pointer events,
    // which are thereby mapped just as the controls were last drawn.
    m_oc.matrix = F;
    m_overlay->draw(m_oc, m_dc, values);
    renderer.commit();
}

std::shared_ptr<SLX_FxxEffect> SLX_FxxEffectOSC::prepare(FxxPlug4::DriverParamContext& values, CMTime time,
                                                          std::int32_t width, std::int32_t height) {
    values.setCurrentTime(time);
    values.setOverlaySize(width, height);
    // The frame the viewer shows: the call's time counted in frames from the clip's start, as a
    // parameter change counts the playhead's, so that a control that looks at the source (the
    // keyer's sampling strokes) reads that frame from the instance's analysis cache.
    std::shared_ptr<SLX_FxxEffect> effect = SLX_FxxEffect::withAPIManager(m_apiManager);
    // Without a live effect the context has only its time and overlay size, with no frame or frame
    // provider set.
    if (!effect) return effect;
    CMTime clipStart{};
    double duration = 0, fps = 0;
    values.getTimeDurationRate(&clipStart, nullptr, &duration, &fps, nullptr);
    double frame = 0;
    // An unusable rate leaves the frame at 0.
    if (std::isfinite(fps) && fps > 0) {
        double const start = CMTIME_IS_NUMERIC(clipStart) ? seconds(clipStart) : 0.0;
        frame = FxxPlug4::roundAway((seconds(time) - start) * fps);
        double const last = FxxPlug4::roundAway(duration * fps) - 1;
        // Keeps the frame inside the clip. At 25 frames a second, 2 s after the start is frame 50,
        // but a clip of 1.6 s has 40 frames, so 39 is used. An empty clip gives a last frame of
        // -1, which the inner max raises to 0.
        frame = std::max(0.0, std::min(frame, std::max(last, 0.0)));
    }
    values.setFrame(frame);
    values.setFrameProvider(effect.get());
    return effect;
}

fxx::Point2D SLX_FxxEffectOSC::convertPoint(double x, double y) {
    double X = 0, Y = 0;
    if (auto* osc = m_apiManager ? m_apiManager->apiForProtocol<FxOnScreenControlAPI_v4>() : nullptr)
        osc->convertPointFromSpace(kFxDrawingCoordinates_CANVAS, x, y, kFxDrawingCoordinates_NORMALIZED, &X, &Y);
    // The host's normalised y grows upwards, so 0.25 becomes 0.75 from the top. Without the
    // control API the result is (0, 1).
    return fxx::Point2D{float(X), 1.0f - float(Y)};
}

// Scales the fraction to image pixels and takes it through the drawing matrix. With an identity
// host transform and a 1920 × 1080 image, the middle (0.5, 0.5) is pixel (960, 540) and lands at
// (0, 0).
fxx::Point2D SLX_FxxEffectOSC::screenPosition(double x, double y) {
    fxx::Point2D const uv = convertPoint(x, y);
    float const px = float(m_oc.width) * uv.x, py = float(m_oc.height) * uv.y;
    fxx::Matrix const& M = m_oc.matrix;
    float const sx = px * M.m[0] + py * M.m[4] + M.m[12];
    float const sy = px * M.m[1] + py * M.m[5] + M.m[13];
    float const sw = px * M.m[3] + py * M.m[7] + M.m[15];
    // The division by w undoes the perspective that the host's transform may bring in.
    return fxx::Point2D{sx / sw, sy / sw};
}

void SLX_FxxEffectOSC::hitTestOSCAtMousePositionX(double x, double y, std::int64_t* activePart, CMTime time) {
    if (!m_overlay) return;
    FxxPlug4::DriverParamContext values(m_driver, m_apiManager, false, kCMTimeZero);
    std::shared_ptr<SLX_FxxEffect> const effect = prepare(values, time, m_oc.width, m_oc.height);
    fxx::Overlay::MouseEvent event{screenPosition(x, y), 0};
    // Part 1 means that the overlay reported no hit and 2 that it did. A call that follows a 2
    // answers 3 without asking the overlay, and the one after that asks again, so resting on a
    // control gives 2, 3, 2, 3.
    if (m_activePart == 2) m_activePart = 3;
    else m_activePart = m_overlay->mouseHover(m_oc, values, event) ? 2 : 1;
    if (activePart) *activePart = m_activePart;
}

// The common path of the three mouse callbacks. The size comes from m_oc, as the host passes none
// with these events.
void SLX_FxxEffectOSC::pointer(Pointer kind, double x, double y, FxModifierKeys modifiers, CMTime time) {
    if (!m_overlay) return;
    FxxPlug4::DriverParamContext values(m_driver, m_apiManager, false, kCMTimeZero);
    std::shared_ptr<SLX_FxxEffect> const effect = prepare(values, time, m_oc.width, m_oc.height);
    fxx::Overlay::MouseEvent event{screenPosition(x, y), modifiers};
    switch (kind) {
    case Pointer::Down: m_overlay->mouseDown(m_oc, values, event); break;
    case Pointer::Move: m_overlay->mouseMove(m_oc, values, event); break;
    case Pointer::Up: m_overlay->mouseRelease(m_oc, values, event); break;
    }
}

void SLX_FxxEffectOSC::mouseDownAtPositionX(double x, double y, std::int64_t, FxModifierKeys modifiers, bool*,
                                            CMTime time) {
    // The host's active part and its update flag aren't used by the mouse callbacks; the flag
    // keeps the value the host gave it.
    pointer(Pointer::Down, x, y, modifiers, time);
}

void SLX_FxxEffectOSC::mouseDraggedAtPositionX(double x, double y, std::int64_t, FxModifierKeys modifiers, bool*,
                                               CMTime time) {
    pointer(Pointer::Move, x, y, modifiers, time);
}

void SLX_FxxEffectOSC::mouseUpAtPositionX(double x, double y, std::int64_t, FxModifierKeys modifiers, bool*,
                                          CMTime time) {
    pointer(Pointer::Up, x, y, modifiers, time);
}
