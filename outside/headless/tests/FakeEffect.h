/*
 * Moves parameter values into a render in two steps: pluginState reads them through the host's
 * interfaces and archives them, then scheduleInputs and renderDestinationImage work from the
 * decoded bytes alone. Buttons reach the effect through selectors registered in its constructor,
 * one posting a file panel to the main queue and one starting an analysis whose frames are
 * collected under a mutex. The control holds no reference to the effect; it reads and writes the
 * centre parameter the effect declared, through the host.
 */
#pragma once
// A small effect written against the plug-in interfaces only, for the headless host's tests:
// it declares one parameter of every kind, hides its gain when asked, archives its state, renders
// source × gain (+ weight × second input), analyses frames, opens a file chooser from a button and
// has an on-screen control that drags its centre point.
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Panels.h"
#include "platform/fxplug/FxRuntime.h"
#include "outside/headless/HostImage.h"

namespace fake {

using fxx::platform::Dictionary;
using fxx::platform::Object;

// The tests compare the creation order by these numbers, and the group takes its identifier from
// the same set of keys as the parameters, so kAdvanced must differ from the rest.
enum ParamId : std::uint32_t {
    kGain = 1,
    kWeight = 2,
    kMode = 3,
    kHideGain = 4,
    kCenter = 5,
    kTint = 6,
    kLabel = 7,
    kChoose = 8,
    kAnalyse = 9,
    kBlob = 10,
    kSecond = 11,
    kLeak = 12,
    kScribble = 13,
    kAdvanced = 20,
};

struct AnalysedFrame {
    double seconds;
    float meanRed;
    int width, height;
};

class FakeEffect : public FxObject, public FxTileableEffect, public FxAnalyzer {
public:
    explicit FakeEffect(std::shared_ptr<FxAPIManager> api) : api_(std::move(api)) {
        // The names must match the selectors given to the push buttons in addParametersWithError.
        // The lambdas capture this, so they may run only while the effect is alive.
        addSelector("chooseLabel", [this] { chooseLabel(); });
        addSelector("analyse", [this] { analyse(); });
    }

    bool properties(Dictionary* properties, FxError*) override {
        properties->set("MayRemapTime", Object::boolean(false));
        properties->set("NeedsFullBuffer", Object::boolean(true));
        properties->set("PixelTransformSupport", Object::integer(1));
        return true;
    }

    bool addParametersWithError(FxError* error) override {
        auto* p = api_->apiForProtocol<FxParameterCreationAPI_v5>();
        if (!p) {
            if (error) *error = FxError{kFxPlugErrorDomain, kFxError_APIUnavailable, "no creation API"};
            return false;
        }
        // After the identifier come the default 1, the parameter range 0 to 4, the narrower slider
        // range 0 to 2 and the delta 0.2.
        p->addFloatSliderWithName("Gain", kGain, 1.0, 0.0, 4.0, 0.0, 2.0, 0.2, kFxParameterFlag_DEFAULT);
        // Weight and Mode are declared between start and end, which is what puts them into this
        // group; Hide Gain is at the top level again.
        p->startParameterSubGroup("Advanced", kAdvanced, kFxParameterFlag_COLLAPSED);
        p->addFloatSliderWithName("Weight", kWeight, 0.0, 0.0, 1.0, 0.0, 1.0, 0.1, kFxParameterFlag_DEFAULT);
        p->addPopupMenuWithName("Mode", kMode, 0, {"Multiply", "Invert"}, kFxParameterFlag_NOT_ANIMATABLE);
        p->endParameterSubGroup();
        p->addToggleButtonWithName("Hide Gain", kHideGain, false, kFxParameterFlag_NOT_ANIMATABLE);
        p->addPointParameterWithName("Center", kCenter, 0.5, 0.5, kFxParameterFlag_DEFAULT);
        p->addColorParameterWithName("Tint", kTint, 1.0, 1.0, 1.0, kFxParameterFlag_DEFAULT);
        p->addStringParameterWithName("Label", kLabel, "none", kFxParameterFlag_NOT_ANIMATABLE);
        p->addPushButtonWithName("Choose...", kChoose, FxSelector("chooseLabel"), kFxParameterFlag_DEFAULT);
        p->addPushButtonWithName("Analyse", kAnalyse, FxSelector("analyse"), kFxParameterFlag_DEFAULT);
        p->addCustomParameterWithName("Blob", kBlob, Object::data(fxx::platform::Bytes{}),
                                      kFxParameterFlag_HIDDEN | kFxParameterFlag_CUSTOM_UI);
        p->addImageReferenceWithName("Second", kSecond, kFxParameterFlag_DEFAULT);
        p->addToggleButtonWithName("Leak", kLeak, false, kFxParameterFlag_HIDDEN);
        p->addToggleButtonWithName("Scribble", kScribble, false, kFxParameterFlag_HIDDEN);
        return true;
    }

    bool parameterChanged(std::uint32_t id, CMTime time, FxError*) override {
        changes.push_back(id);
        if (id != kHideGain) return true;
        auto* get = api_->apiForProtocol<FxParameterRetrievalAPI_v6>();
        auto* set = api_->apiForProtocol<FxParameterSettingAPI_v5>();
        if (!get || !set) return true;
        bool hide = false;
        FxParameterFlags flags = 0;
        get->getBoolValue(&hide, kHideGain, time);
        // The present flags are read first so that the write changes the hidden bit and leaves the
        // others as they are.
        get->getParameterFlags(&flags, kGain);
        set->setParameterFlags(hide ? (flags | kFxParameterFlag_HIDDEN) : (flags & ~kFxParameterFlag_HIDDEN), kGain);
        return true;
    }

    // Takes a snapshot of the values at one time. The later render calls receive these bytes and
    // do not ask the host for parameters, so a value a render needs must be put into the
    // dictionary here under the key it is read by.
    bool pluginState(fxx::platform::Bytes* out, CMTime time, FxQuality quality, FxError* error) override {
        auto* get = api_->apiForProtocol<FxParameterRetrievalAPI_v6>();
        auto* timing = api_->apiForProtocol<FxTimingAPI_v4>();
        if (!get || !timing) {
            if (error) *error = FxError{kFxPlugErrorDomain, kFxError_APIUnavailable, "no retrieval API"};
            return false;
        }
        double gain = 0, weight = 0;
        std::int32_t mode = 0;
        bool leak = false, scribble = false;
        std::string label;
        get->getFloatValue(&gain, kGain, time);
        get->getFloatValue(&weight, kWeight, time);
        get->getIntValue(&mode, kMode, time);
        get->getBoolValue(&leak, kLeak, time);
        get->getBoolValue(&scribble, kScribble, time);
        get->getStringParameterValue(&label, kLabel);
        Dictionary state;
        state.set("gain", Object::real(gain));
        state.set("weight", Object::real(weight));
        state.set("mode", Object::integer(mode));
        state.set("leak", Object::boolean(leak));
        state.set("scribble", Object::boolean(scribble));
        state.set("label", Object::string(label));
        state.set("qualityLevel", Object::integer(std::int64_t(quality)));
        state.set("renderTime.value", Object::integer(time.value));
        state.set("renderTime.timescale", Object::integer(time.timescale));
        state.set("rate_num", Object::integer(std::int64_t(timing->timelineFpsNumeratorForEffect())));
        state.set("rate_den", Object::integer(std::int64_t(timing->timelineFpsDenominatorForEffect())));
        auto bytes = fxx::platform::KeyedArchiver::archivedData(Object(std::move(state)));
        if (!bytes) return false;
        *out = std::move(*bytes);
        return true;
    }

    // Turns the archived state back into a dictionary. The mask names the kinds of object the
    // archive may contain; bytes that do not unarchive, or hold something else at the top, give
    // nullopt, which the render takes as failure.
    static std::optional<Dictionary> decode(fxx::platform::Bytes const& bytes) {
        using U = fxx::platform::KeyedUnarchiver;
        auto object = U::unarchivedObject(U::kDictionary | U::kArray | U::kData | U::kString | U::kNumber, bytes);
        if (!object || !object->isDictionary()) return std::nullopt;
        return object->dictionaryValue();
    }

    bool scheduleInputs(std::vector<FxImageTileRequest>* requests, fxx::platform::Bytes const& bytes, CMTime time,
                        FxError*) override {
        // The order of requests fixes the order of sources later: the effect input is index 0 and
        // the image parameter, if asked for, index 1.
        requests->clear();
        requests->emplace_back(kFxImageTileRequestSource_EffectInput, time, true, 0);
        auto state = decode(bytes);
        // With weight 0 the second input would add nothing, so it is not requested. The test is
        // made on the archived state, not on the live parameter.
        if (state && (*state)["weight"].doubleValue() > 0)
            requests->emplace_back(kFxImageTileRequestSource_ImageParameter, time, true, kSecond);
        return true;
    }

    bool destinationImageRect(FxRect* rect, std::vector<FxImageTile> const& sources, FxImageTile const&,
                              fxx::platform::Bytes const&, CMTime, FxError*) override {
        if (sources.empty()) return false;
        *rect = sources[0].imagePixelBounds();
        return true;
    }

    // The first input is read pixel for pixel and needs just the area of the destination tile; a
    // further input is asked for whole.
    bool sourceTileRect(FxRect* rect, std::uint32_t index, std::vector<FxImageTile> const& sources,
                        FxRect destinationTile, FxImageTile const&, fxx::platform::Bytes const&, CMTime,
                        FxError*) override {
        *rect = index == 0 ? destinationTile : sources[index].imagePixelBounds();
        return true;
    }

    // Reads the pixel at pixel-space (x, y) of a tile; transparent outside it.
    static void sample(FxImageTile const& tile, int x, int y, float rgba[4]) {
        FxRect r = tile.tilePixelBounds();
        IOSurfaceRef const& s = tile.ioSurface();
        // The right and top edges are exclusive. An empty surface counts as transparent too, so
        // callers need not check for it.
        if (!s || x < r.left || x >= r.right || y < r.bottom || y >= r.top) {
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
            return;
        }
        auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(s));
        // Surface row 0 holds the tile's bottom row. In a tile with left 5 and bottom 4, pixel (7,
        // 6) is at row 2, column 2.
        base += std::size_t(y - r.bottom) * IOSurfaceGetBytesPerRow(s) +
                std::size_t(x - r.left) * IOSurfaceGetBytesPerElement(s);
        fxx::headless::unpackPixel(base, IOSurfaceGetPixelFormat(s), fxx::headless::EightBitOrder::ARGB, rgba);
    }

    bool renderDestinationImage(FxImageTile const& destination, std::vector<FxImageTile> const& sources,
                                fxx::platform::Bytes const& bytes, CMTime, FxError*) override {
        auto state = decode(bytes);
        // Both refusals come before the first lock, so a failed call leaves no surface locked.
        if (!state || sources.empty()) return false;
        double gain = (*state)["gain"].doubleValue(), weight = (*state)["weight"].doubleValue();
        bool invert = (*state)["mode"].intValue() == 1;
        IOSurfaceRef const& out = destination.ioSurface();
        if (!out) return false;
        IOSurfaceLock(out, 0, nullptr);
        for (FxImageTile const& s : sources)
            if (s.ioSurface()) IOSurfaceLock(s.ioSurface(), kIOSurfaceLockReadOnly, nullptr);

        FxRect r = destination.tilePixelBounds();
        auto* base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(out));
        OSType format = IOSurfaceGetPixelFormat(out);
        for (int y = r.bottom; y < r.top; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                float a[4], b[4], o[4];
                sample(sources[0], x, y, a);
                if (sources.size() > 1) sample(sources[1], x, y, b);
                else b[0] = b[1] = b[2] = b[3] = 0;
                for (int c = 0; c < 4; ++c) {
                    float v = a[c];
                    // Colours are premultiplied, so the inverse is taken against the pixel's own
                    // alpha: red 0.2 under alpha 0.5 becomes 0.3.
                    if (invert && c < 3) v = a[3] - a[c];
                    // Gain acts on colour alone, the weighted second input on alpha as well. With
                    // gain 1.5 and weight 0.5, red 0.4 and 0.2 give 0.6 + 0.1 = 0.7.
                    o[c] = float(v * (c < 3 ? gain : 1.0) + weight * b[c]);
                }
                fxx::headless::packPixel(o, format, fxx::headless::EightBitOrder::ARGB,
                                         base + std::size_t(y - r.bottom) * IOSurfaceGetBytesPerRow(out) +
                                             std::size_t(x - r.left) * IOSurfaceGetBytesPerElement(out));
            }
        }
        bool leak = (*state)["leak"].boolValue();
        // Flips bits of the first byte while the read-only lock is held. XOR with a non-zero
        // constant changes the byte whatever it held, so the write can be seen by comparing
        // contents.
        if ((*state)["scribble"].boolValue() && sources[0].ioSurface())
            static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(sources[0].ioSurface()))[0] ^= 0x5A;
        // With leak set, the lock on the first source stays behind; the others are released.
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (sources[i].ioSurface() && !(leak && i == 0))
                IOSurfaceUnlock(sources[i].ioSurface(), kIOSurfaceLockReadOnly, nullptr);
        IOSurfaceUnlock(out, 0, nullptr);
        return true;
    }

    // Analysis

    bool desiredAnalysisTimeRange(CMTimeRange* desired, CMTimeRange input, FxError*) override {
        *desired = input;
        return true;
    }
    bool setupAnalysisForTimeRange(CMTimeRange, CMTime, FxError* error) override {
        // The error is also an input here: one already set makes the effect refuse the pass, and
        // the earlier results stay in place.
        if (error && *error) return false;
        std::lock_guard lock(mutex);
        analysed.clear();
        return true;
    }
    bool analyzeFrame(FxImageTile const& frame, CMTime time, FxError* error) override {
        std::lock_guard lock(mutex);
        // A negative limit means none. With stopAfter 2 the calls for the first two frames succeed
        // and the third is refused as cancelled.
        if (stopAfter >= 0 && int(analysed.size()) >= stopAfter) {
            if (error) *error = FxError{kFxPlugErrorDomain, kFxError_UserCancelled, "User Cancelled Analysis"};
            return false;
        }
        IOSurfaceRef const& s = frame.ioSurface();
        IOSurfaceLock(s, kIOSurfaceLockReadOnly, nullptr);
        // The mean runs over the whole image, so the frame is expected as one tile; pixels outside
        // the tile would count as 0.
        FxRect r = frame.imagePixelBounds();
        double sum = 0;
        for (int y = r.bottom; y < r.top; ++y)
            for (int x = r.left; x < r.right; ++x) {
                float rgba[4];
                sample(frame, x, y, rgba);
                sum += rgba[0];
            }
        IOSurfaceUnlock(s, kIOSurfaceLockReadOnly, nullptr);
        int w = r.right - r.left, h = r.top - r.bottom;
        analysed.push_back({CMTimeGetSeconds(time), float(sum / (w * h)), w, h});
        return true;
    }
    bool cleanupAnalysis(FxError*) override {
        std::lock_guard lock(mutex);
        ++cleanups;
        return true;
    }

    void chooseLabel() {
        // The task runs later from the main queue, so it keeps its own reference to the API
        // manager instead of relying on this.
        std::shared_ptr<FxAPIManager> api = api_;
        fxx::platform::MainQueue::shared().async([api] {
            fxx::platform::OpenPanel panel;
            panel.setAllowedFileTypes({"png"});
            if (panel.runModal() != fxx::platform::ModalResponse::OK) return;
            auto* action = api->apiForProtocol<FxCustomParameterActionAPI_v4>();
            auto* set = api->apiForProtocol<FxParameterSettingAPI_v5>();
            if (!action || !set) return;
            // The write happens in a queued task, not in a host callback, so it is put between
            // startAction and endAction; the two calls must stay paired.
            action->startAction(nullptr);
            set->setStringParameterValue(panel.URL(), kLabel);
            action->endAction(nullptr);
        });
    }

    void analyse() {
        auto* analysis = api_->apiForProtocol<FxAnalysisAPI_v2>();
        FxError error;
        if (analysis) analysisStarted = analysis->startForwardAnalysis(kFxAnalysisLocation_CPU, &error);
    }

    std::shared_ptr<FxAPIManager> api_;
    std::vector<std::uint32_t> changes;
    // Guards analysed and cleanups, which the host may write from its analysis thread.
    std::mutex mutex;
    std::vector<AnalysedFrame> analysed;
    int cleanups = 0;
    int stopAfter = -1;
    bool analysisStarted = false;
};

// The on-screen control: a handle on the centre point, in normalised object coordinates.
class FakeControl : public FxObject, public FxOnScreenControl_v4 {
public:
    explicit FakeControl(std::shared_ptr<FxAPIManager> api) : api_(std::move(api)) {}

    FxDrawingCoordinates drawingCoordinates() override { return kFxDrawingCoordinates_NORMALIZED; }

    FxPoint2D center(CMTime time) {
        FxPoint2D p{0.5, 0.5};
        if (auto* get = api_->apiForProtocol<FxParameterRetrievalAPI_v6>()) get->getXValue(&p.x, &p.y, kCenter, time);
        return p;
    }

    // Marks the canvas pixel under the centre with an opaque white byte quad.
    void drawOSCWithWidth(std::int64_t width, std::int64_t height, std::int64_t, FxImageTile const& tile,
                          CMTime time) override {
        auto* osc = api_->apiForProtocol<FxOnScreenControlAPI_v4>();
        IOSurfaceRef const& s = tile.ioSurface();
        if (!osc || !s) return;
        FxPoint2D c = center(time);
        double x = 0, y = 0;
        // The centre is stored in normalised coordinates while the surface is addressed in canvas
        // pixels; flooring picks the pixel that contains the point.
        osc->convertPointFromSpace(kFxDrawingCoordinates_NORMALIZED, c.x, c.y, kFxDrawingCoordinates_CANVAS, &x, &y);
        int px = int(std::floor(x)), py = int(std::floor(y));
        // A centre dragged outside the canvas must not be drawn, as the address would lie outside
        // the surface.
        if (px < 0 || py < 0 || px >= width || py >= height) return;
        IOSurfaceLock(s, 0, nullptr);
        auto* base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(s));
        std::uint8_t* pixel = base + std::size_t(py) * IOSurfaceGetBytesPerRow(s) + std::size_t(px) * 4;
        pixel[0] = pixel[1] = pixel[2] = pixel[3] = 255;
        IOSurfaceUnlock(s, 0, nullptr);
        ++draws;
    }
    // Part 2 is the handle, a square reaching 0.02 of the object's size to each side of the
    // centre; other positions give 1. At centre 0.5, x = 0.51 hits and x = 0.53 misses.
    void hitTestOSCAtMousePositionX(double x, double y, std::int64_t* part, CMTime time) override {
        FxPoint2D c = center(time);
        *part = std::fabs(x - c.x) < 0.02 && std::fabs(y - c.y) < 0.02 ? 2 : 1;
    }
    void mouseDownAtPositionX(double, double, std::int64_t part, FxModifierKeys, bool*, CMTime) override {
        dragging = part == 2;
    }
    void mouseDraggedAtPositionX(double x, double y, std::int64_t, FxModifierKeys, bool* forceUpdate,
                                 CMTime time) override {
        if (!dragging) return;
        if (auto* set = api_->apiForProtocol<FxParameterSettingAPI_v5>()) set->setXValue(x, y, kCenter, time);
        *forceUpdate = true;
    }
    void mouseUpAtPositionX(double, double, std::int64_t, FxModifierKeys, bool*, CMTime) override { dragging = false; }
    void keyDownAtPositionX(double, double, std::uint16_t, FxModifierKeys, bool*, bool* handled, CMTime) override {
        *handled = true;
    }
    void keyUpAtPositionX(double, double, std::uint16_t, FxModifierKeys, bool*, bool*, CMTime) override {}

    std::shared_ptr<FxAPIManager> api_;
    // Carries the hit from mouse down to the drags that follow; mouse up clears it.
    bool dragging = false;
    int draws = 0;
};

}  // namespace fake
