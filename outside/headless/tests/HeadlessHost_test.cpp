/*
 * Runs the headless host against the fake effect and control, from class registration by name
 * through parameters, renders, analysis, file panels and the on-screen control to the service
 * loop. Most tests share a fixture holding a host and one instance; a test typically declares the
 * parameters first, sets values or clips through the instance, and compares the outcome with a
 * result worked out in the test itself. Panel choices are queued in a shared script, so the
 * fixture resets it before and after its tests. The last tests use the service principal and the
 * pixel packing directly.
 */
#include "outside/headless/HeadlessHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/foundation/Panels.h"
#include "outside/headless/HostAPIs.h"
#include "outside/headless/tests/FakeEffect.h"

namespace fxx::HeadlessHost_test {

namespace {

using namespace fxx::headless;
using fake::FakeControl;
using fake::FakeEffect;

// These objects register the factories while the program initialises its statics, before a test
// body runs, and createInstance finds the classes by the names given here.
FxClassRegistration const registerEffect("SLX_fakeEffect", [](std::shared_ptr<FxAPIManager> const& api) {
    return std::make_shared<FakeEffect>(api);
});
FxClassRegistration const registerControl("SLX_fakeEffectOSC", [](std::shared_ptr<FxAPIManager> const& api) {
    return std::make_shared<FakeControl>(api);
});
// An initialiser that fails.
FxClassRegistration const registerFailing("SLX_failing", [](std::shared_ptr<FxAPIManager> const&) {
    return std::shared_ptr<FxObject>();
});

// Pixel (x, y) of a w × h test image, top row first: distinct premultiplied colours.
HostImage gradient(int w, int h, float seed = 0.0f) {
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha alternates between 0.5 and 1 in a chequerboard, and colours are multiplied by
            // it. Red stays below 0.5 + seed, so a gain of 1.5 keeps it under 0.75 at seed 0 and
            // no byte format clips it.
            float a = 0.5f + 0.5f * float((x + y) % 2);
            float* p = image.at(x, y);
            p[0] = a * (float(x) / float(w) * 0.5f + seed);
            p[1] = a * (float(y) / float(h) * 0.5f);
            p[2] = a * 0.25f;
            p[3] = a;
        }
    return image;
}

// The cast is on a reference, so an instance of another class throws std::bad_cast; the instance
// must hold an object.
FakeEffect& fakeOf(EffectInstance& instance) { return dynamic_cast<FakeEffect&>(*instance.object()); }

// A host with one instance at 24000/1001 frames per second, 100 frames long. Parameters are not
// declared yet; a test does that itself where it needs them.
class HeadlessHostTest : public ::testing::Test {
protected:
    HeadlessHostTest() {
        fxx::platform::PanelScript::shared().reset();
        instance = host.createInstance("SLX_fakeEffect");
        instance->timeline().setFrameRate(24000, 1001);
        instance->timeline().effectStart = CMTimeMake(0, 24000);
        instance->timeline().effectDuration = CMTimeMake(100 * 1001, 24000);
        instance->timeline().inputStart = CMTimeMake(0, 24000);
    }
    ~HeadlessHostTest() override { fxx::platform::PanelScript::shared().reset(); }

    // Declared before the instance, so it is destroyed after it.
    Host host;
    std::unique_ptr<EffectInstance> instance;
};

// Keeps what the host announced about itself and counts the announcements, so a test can tell no
// connection from one without a name.
class Delegate : public FxPrincipalDelegate {
public:
    void didEstablishConnectionWithHost(std::optional<std::string> const& name,
                                        std::optional<std::string> const& version) override {
        hostName = name;
        hostVersion = version;
        ++connections;
    }
    std::optional<std::string> hostName, hostVersion;
    int connections = 0;
};

TEST_F(HeadlessHostTest, InstantiatesClassesByName) {
    ASSERT_TRUE(instance->valid());
    EXPECT_TRUE(FxRuntime::isRegistered("SLX_fakeEffect"));
    // createInstance hands back an object in both failing cases, for an unknown name and for a
    // factory that returns null; valid() tells them apart from a working one.
    EXPECT_FALSE(host.createInstance("SLX_noSuchEffect")->valid());
    EXPECT_FALSE(host.createInstance("SLX_failing")->valid());
    fxx::platform::Dictionary properties;
    ASSERT_TRUE(instance->properties(&properties));
    EXPECT_TRUE(properties["NeedsFullBuffer"].boolValue());
    EXPECT_EQ(properties["PixelTransformSupport"].intValue(), 1);
}

TEST_F(HeadlessHostTest, RecordsParametersInCreationOrderWithGroups) {
    ASSERT_TRUE(instance->addParameters());
    ParameterStore const& store = instance->parameters();
    EXPECT_TRUE(store.errors().empty());
    EXPECT_EQ(store.openGroups(), 0u);
    // The group's own identifier 20 comes right after Gain, since it takes its place when it opens
    // and not by its number.
    std::vector<std::uint32_t> const expected = {1, 20, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(store.creationOrder(), expected);

    HostParameter const* gain = store.find(fake::kGain);
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->kind, ParameterKind::FloatSlider);
    EXPECT_EQ(gain->name, "Gain");
    EXPECT_EQ(gain->parameterMax, 4.0);
    EXPECT_EQ(gain->sliderMax, 2.0);
    EXPECT_EQ(std::get<double>(gain->value), 1.0);
    EXPECT_EQ(gain->group, 0u);

    HostParameter const* mode = store.find(fake::kMode);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->group, std::uint32_t(fake::kAdvanced));
    EXPECT_EQ(mode->menuEntries, (std::vector<std::string>{"Multiply", "Invert"}));
    EXPECT_EQ(mode->flags, FxParameterFlags(kFxParameterFlag_NOT_ANIMATABLE));
    EXPECT_EQ(store.find(fake::kAdvanced)->flags, FxParameterFlags(kFxParameterFlag_COLLAPSED));
    EXPECT_EQ(store.find(fake::kChoose)->selector, FxSelector("chooseLabel"));
    EXPECT_EQ(store.find(fake::kCenter)->kind, ParameterKind::Point);
    EXPECT_EQ(store.find(fake::kSecond)->kind, ParameterKind::ImageReference);

    // A second declaration run of the same instance collides with the first.
    EXPECT_TRUE(instance->addParameters());
    // The effect ignores the results of its declaration calls, so the second run still succeeds;
    // the collisions show in the store's error list.
    EXPECT_FALSE(instance->parameters().errors().empty());
}

TEST_F(HeadlessHostTest, WithheldProtocolsAnswerNull) {
    instance->apiManager().withhold(FxParameterCreationAPI_v5::protocolName);
    EXPECT_EQ(instance->apiManager().apiForProtocol<FxParameterCreationAPI_v5>(), nullptr);
    FxError error;
    EXPECT_FALSE(instance->addParameters(&error));
    EXPECT_EQ(error.code, kFxError_APIUnavailable);
    // The effect checks the interface before its first declaration, so a failure leaves no
    // parameters behind.
    EXPECT_EQ(instance->parameters().size(), 0u);
    instance->apiManager().offer(FxParameterCreationAPI_v5::protocolName);
    ASSERT_TRUE(instance->addParameters());

    instance->apiManager().withhold(FxParameterRetrievalAPI_v6::protocolName);
    FxError stateError;
    EXPECT_FALSE(instance->pluginState(kCMTimeZero, kFxQuality_HIGH, &stateError));
    EXPECT_EQ(stateError.domain, kFxPlugErrorDomain);
    EXPECT_EQ(stateError.code, kFxError_APIUnavailable);
    EXPECT_EQ(instance->apiManager().apiForProtocol<FxTimingAPI_v4>() != nullptr, true);
}

TEST_F(HeadlessHostTest, UserChangesReachTheEffectAndItsFlagWrites) {
    ASSERT_TRUE(instance->addParameters());
    ASSERT_TRUE(instance->changeParameter(fake::kHideGain, true));
    // The effect's own flag write on Gain does not come back to it as a parameter change.
    EXPECT_EQ(fakeOf(*instance).changes, (std::vector<std::uint32_t>{fake::kHideGain}));
    EXPECT_TRUE(instance->parameters().find(fake::kGain)->flags & kFxParameterFlag_HIDDEN);
    ASSERT_TRUE(instance->changeParameter(fake::kHideGain, false));
    EXPECT_FALSE(instance->parameters().find(fake::kGain)->flags & kFxParameterFlag_HIDDEN);
    EXPECT_FALSE(instance->changeParameter(999, 1.0));

    std::vector<std::string> methods;
    for (ApiCall const& call : instance->calls())
        if (call.parameterID == fake::kGain || call.parameterID == fake::kHideGain) methods.push_back(call.method);
    EXPECT_NE(std::find(methods.begin(), methods.end(), "setParameterFlags"), methods.end());
}

TEST_F(HeadlessHostTest, ValuesOverTimeReachThePluginState) {
    ASSERT_TRUE(instance->addParameters());
    // 24000 ticks at 24000 per second is exactly 1 s, so the keyframes lie at 0 s and 1 s.
    CMTime const second = CMTimeMake(24000, 24000);
    ASSERT_TRUE(instance->parameters().setKeyframe(fake::kGain, kCMTimeZero, 1.0));
    ASSERT_TRUE(instance->parameters().setKeyframe(fake::kGain, second, 3.0));
    ASSERT_TRUE(instance->parameters().setConstant(fake::kMode, std::int32_t(1)));
    // Between the keyframes the gain is 1 + 2 × seconds: tick 6000 is 0.25 s and gives 1.5. Times
    // outside take the nearest keyframe, so -5 s gives 1.0 and 3 s gives 3.0.
    struct Case {
        CMTime time;
        double gain;
    } const cases[] = {
        {CMTimeMake(-5, 1), 1.0},                  // before the first keyframe
        {CMTimeMake(12000, 24000), 2.0},           // halfway: linear
        {CMTimeMake(6000, 24000), 1.5},
        {second, 3.0},
        {CMTimeMake(3, 1), 3.0},                   // after the last keyframe
    };
    for (Case const& c : cases) {
        auto state = instance->pluginState(c.time);
        ASSERT_TRUE(state);
        auto decoded = FakeEffect::decode(*state);
        ASSERT_TRUE(decoded);
        EXPECT_DOUBLE_EQ((*decoded)["gain"].doubleValue(), c.gain) << CMTimeGetSeconds(c.time);
        EXPECT_EQ((*decoded)["mode"].intValue(), 1);
        EXPECT_EQ((*decoded)["rate_num"].intValue(), 24000);
        EXPECT_EQ((*decoded)["rate_den"].intValue(), 1001);
        // The raw tick count is compared, which shows that the time arrived in its own timescale
        // and was not converted.
        EXPECT_EQ((*decoded)["renderTime.value"].longLongValue(), c.time.value);
    }
    // A popup value outside its menu is kept inside it by the host.
    auto* set = instance->apiManager().apiForProtocol<FxParameterSettingAPI_v5>();
    // The menu has two entries, indexes 0 and 1, so 7 ends up as 1.
    ASSERT_TRUE(set->setIntValue(7, fake::kMode, kCMTimeZero));
    EXPECT_EQ(std::get<std::int32_t>(instance->parameters().valueAt(fake::kMode, kCMTimeZero)), 1);
    EXPECT_FALSE(set->setIntValue(1, fake::kLabel, kCMTimeZero));  // a text parameter takes no int
}

TEST_F(HeadlessHostTest, RendersTilesInEveryFormat) {
    ASSERT_TRUE(instance->addParameters());
    // 23 and 17 are prime, so the tile sizes below leave smaller tiles at the right and top edges.
    instance->setClip(Clip::still(gradient(23, 17), 100));
    ASSERT_TRUE(instance->changeParameter(fake::kGain, 1.5));
    // A tile size of 0 asks for a single tile. The byte tolerance allows for rounding twice: half
    // a step on the source becomes 0.75 under gain 1.5, and half a step on the output brings it to
    // 1.25, below the 1.5 allowed.
    struct Case {
        OSType format;
        int tileW, tileH;
        float tolerance;
    } const cases[] = {
        {kCVPixelFormatType_128RGBAFloat, 0, 0, 1e-6f},
        {kCVPixelFormatType_128RGBAFloat, 7, 5, 1e-6f},
        {kCVPixelFormatType_64RGBAHalf, 8, 8, 2e-3f},
        {kCVPixelFormatType_32BGRA, 0, 0, 1.5f / 255.0f},
        {kCVPixelFormatType_32BGRA, 16, 3, 1.5f / 255.0f},
    };
    HostImage const source = gradient(23, 17);
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.tileW) + "x" + std::to_string(c.tileH) + " format " + std::to_string(c.format));
        RenderRequest request;
        request.time = instance->timeline().frameTime(3);
        request.format = c.format;
        request.tileWidth = c.tileW;
        request.tileHeight = c.tileH;
        RenderResult result = instance->render(request);
        ASSERT_TRUE(result.ok) << result.failure;
        EXPECT_EQ(result.destinationRect, (FxRect{0, 0, 23, 17}));
        // Rounded up in both directions: 7 × 5 tiles need 4 × 4 = 16, 8 × 8 need 3 × 3 = 9 and 16
        // × 3 need 2 × 6 = 12.
        int expectedTiles = c.tileW ? ((23 + c.tileW - 1) / c.tileW) * ((17 + c.tileH - 1) / c.tileH) : 1;
        EXPECT_EQ(result.tiles, expectedTiles);
        EXPECT_EQ(result.locksLeft, 0u);
        EXPECT_EQ(result.readOnlyViolations, 0u);
        ASSERT_EQ(result.requests.size(), 1u);
        EXPECT_EQ(CMTimeCompare(result.requests[0].time(), request.time), 0);
        // The oracle: source × gain on colour, alpha kept, clamped to the format's range.
        float worst = 0;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    float expected = source.at(x, y)[ch] * (ch < 3 ? 1.5f : 1.0f);
                    if (c.format == kCVPixelFormatType_32BGRA) expected = std::min(expected, 1.0f);
                    worst = std::max(worst, std::fabs(result.image.at(x, y)[ch] - expected));
                }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Frames the host holds as surfaces render like the same frames given as float images, in every
// format and tiling, whether the destination comes back as an image or as a surface (the caller's
// memory reused and cleared when it fits).
TEST_F(HeadlessHostTest, SurfaceFramesAndSurfaceResultsMatchTheImageRoad) {
    ASSERT_TRUE(instance->addParameters());
    ASSERT_TRUE(instance->changeParameter(fake::kGain, 1.5));
    HostImage const source = gradient(23, 17);
    for (OSType const format : {kCVPixelFormatType_128RGBAFloat, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_32BGRA}) {
        // The surface frame in another format than the render's is converted on the way.
        for (OSType const held : {format, kCVPixelFormatType_128RGBAFloat}) {
            for (int tile : {0, 7}) {
                SCOPED_TRACE(std::to_string(format) + " held " + std::to_string(held) + " tile " + std::to_string(tile));
                RenderRequest request;
                request.format = format;
                request.tileWidth = request.tileHeight = tile;
                instance->setClip(Clip::still(source, 10));
                RenderResult const expected = instance->render(request);
                ASSERT_TRUE(expected.ok) << expected.failure;

                IOSurfaceRef const frame = makeTileSurface(source, source.bounds(), held);
                instance->setClip(Clip::surfaces([frame](std::int64_t) { return frame; }, 10));
                IOSurfaceRef const dirty = IOSurfaceCreate({23, 17, format});
                IOSurfaceLock(dirty, 0, nullptr);
                // Filled with a non-zero pattern, so a pixel left over from the old contents would
                // differ from the expected image.
                std::memset(IOSurfaceGetBaseAddress(dirty), 0x7F, IOSurfaceGetAllocSize(dirty));
                IOSurfaceUnlock(dirty, 0, nullptr);
                request.keepSurface = true;
                request.reuse = dirty;
                RenderResult const result = instance->render(request);
                ASSERT_TRUE(result.ok) << result.failure;
                // With keepSurface the result comes as a surface and the image stays empty;
                // getting dirty itself back proves the reuse.
                EXPECT_TRUE(result.image.empty());
                EXPECT_EQ(result.surface, dirty);
                EXPECT_EQ(result.locksLeft, 0u);
                EXPECT_EQ(result.readOnlyViolations, 0u);
                // Exact equality, without a tolerance: both ways must round alike.
                EXPECT_EQ(imageOfSurface(result.surface), expected.image);
            }
        }
    }
    // Memory of another size is not used.
    RenderRequest request;
    request.keepSurface = true;
    // The clip and gain of the last loop round still apply, so the result is 23 pixels wide and 5
    // × 5 cannot hold it.
    request.reuse = IOSurfaceCreate({5, 5, kCVPixelFormatType_128RGBAFloat});
    RenderResult const fresh = instance->render(request);
    ASSERT_TRUE(fresh.ok);
    EXPECT_NE(fresh.surface, request.reuse);
    EXPECT_EQ(IOSurfaceGetWidth(fresh.surface), 23u);
}

// A surface frame asked for whole, in the render's format, is the effect's source tile itself: an
// effect writing into its source (a fault the host reports) writes into the host's frame.
TEST_F(HeadlessHostTest, AWholeSurfaceFrameIsHandedOverWithoutACopy) {
    ASSERT_TRUE(instance->addParameters());
    HostImage const source = gradient(6, 4);
    IOSurfaceRef const frame = makeTileSurface(source, source.bounds(), kCVPixelFormatType_128RGBAFloat);
    instance->setClip(Clip::surfaces([frame](std::int64_t) { return frame; }, 10));
    ASSERT_TRUE(instance->changeParameter(fake::kScribble, true));
    RenderResult const result = instance->render(RenderRequest{});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.readOnlyViolations, 1u);
    // The first byte belongs to the bottom-left pixel's red, which is 0 because x is 0. The
    // flipped bits make it a tiny non-zero number, and the change shows in the host's own frame; a
    // copied tile would have left frame equal to source.
    EXPECT_NE(imageOfSurface(frame), source);
}

TEST_F(HeadlessHostTest, SecondInputComesWholeWhileTheFirstFollowsTheTile) {
    ASSERT_TRUE(instance->addParameters());
    HostImage const first = gradient(12, 10), second = gradient(12, 10, 0.3f);
    instance->setClip(Clip::still(first, 100));
    // 50 frames against the 100 of the main input, so that the duration asked for at the end
    // cannot be mistaken for the wrong clip's.
    instance->bindImageParameter(fake::kSecond, Clip::still(second, 50));
    ASSERT_TRUE(instance->changeParameter(fake::kWeight, 0.5));
    RenderRequest request;
    request.tileWidth = 5;
    request.tileHeight = 4;
    RenderResult result = instance->render(request);
    ASSERT_TRUE(result.ok) << result.failure;
    ASSERT_EQ(result.requests.size(), 2u);
    EXPECT_EQ(result.requests[1].source(), kFxImageTileRequestSource_ImageParameter);
    EXPECT_EQ(result.requests[1].parameterID(), std::uint32_t(fake::kSecond));
    // 12 × 10 pixels in 5 × 4 tiles make 3 × 3 = 9. The last tile is the 2 × 2 remainder at (10,
    // 8).
    ASSERT_EQ(result.sourceTileRects.size(), 9u);
    EXPECT_EQ(result.sourceTileRects[0][0], (FxRect{0, 0, 5, 4}));
    EXPECT_EQ(result.sourceTileRects[8][0], (FxRect{10, 8, 12, 10}));
    for (auto const& tile : result.sourceTileRects) EXPECT_EQ(tile[1], (FxRect{0, 0, 12, 10}));
    float worst = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            for (int ch = 0; ch < 4; ++ch)
                worst = std::max(worst, std::fabs(result.image.at(x, y)[ch] -
                                                  (first.at(x, y)[ch] + 0.5f * second.at(x, y)[ch])));
    EXPECT_LE(worst, 1e-6f);
    // The clip of the image parameter has its own duration.
    CMTime duration;
    instance->apiManager().apiForProtocol<FxTimingAPI_v4>()->durationTime(&duration, fake::kSecond);
    EXPECT_EQ(CMTimeCompare(duration, CMTimeMake(50 * 1001, 24000)), 0);
}

TEST_F(HeadlessHostTest, CatchesLeftLocksAndWritesIntoSources) {
    ASSERT_TRUE(instance->addParameters());
    instance->setClip(Clip::still(gradient(8, 8), 10));
    ASSERT_TRUE(instance->changeParameter(fake::kLeak, true));
    RenderRequest request;
    // 8 × 8 pixels in 4 × 8 tiles make two tiles, hence the counts of 2 below: one lock left, or
    // one write made, for each tile's first source.
    request.tileWidth = 4;
    request.tileHeight = 8;
    RenderResult leaked = instance->render(request);
    ASSERT_TRUE(leaked.ok);
    EXPECT_EQ(leaked.locksLeft, 0u);  // the tiles were released with their locks ...
    EXPECT_EQ(leaked.tiles, 2);
    auto stats = IOSurfaceGetLockStatistics();
    EXPECT_GE(stats.droppedWhileLocked, 2u);  // ... and that is counted
    ASSERT_TRUE(instance->changeParameter(fake::kLeak, false));
    ASSERT_TRUE(instance->changeParameter(fake::kScribble, true));
    RenderResult scribbled = instance->render(request);
    ASSERT_TRUE(scribbled.ok);
    EXPECT_EQ(scribbled.readOnlyViolations, 2u);
}

TEST_F(HeadlessHostTest, AnalysisFeedsFramesFromAHostThread) {
    ASSERT_TRUE(instance->addParameters());
    std::vector<HostImage> frames;
    for (int i = 0; i < 10; ++i) {
        HostImage f(6, 4);
        // Pixels are four floats apart; frame i has red i / 10 throughout and alpha 1, so its mean
        // red is i / 10.
        for (std::size_t k = 0; k < f.pixels.size(); k += 4) f.pixels[k] = float(i) / 10.0f, f.pixels[k + 3] = 1;
        frames.push_back(std::move(f));
    }
    // Starting at frame 5 shows whether the times passed to the effect include the clip's start:
    // the first frame must arrive at 5 × 1001 / 24000 s, about 0.2085 s.
    CMTime const clipStart = CMTimeMake(5 * 1001, 24000);
    instance->setClip(Clip::sequence(frames, clipStart));
    EXPECT_EQ(instance->analysisState(), kFxAnalysisState_NotRequested);
    ASSERT_TRUE(instance->pressButton(fake::kAnalyse));
    // The press may return while frames are still on their way from another thread, so the results
    // are read after the wait.
    ASSERT_TRUE(instance->waitForAnalysisIdle(10.0));
    FakeEffect& effect = fakeOf(*instance);
    EXPECT_TRUE(effect.analysisStarted);
    EXPECT_EQ(instance->analysisState(), kFxAnalysisState_Completed);
    std::lock_guard lock(effect.mutex);
    ASSERT_EQ(effect.analysed.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(effect.analysed[i].seconds, (5 + i) * 1001.0 / 24000.0, 1e-12);
        EXPECT_NEAR(effect.analysed[i].meanRed, i / 10.0f, 1e-6);
        EXPECT_EQ(effect.analysed[i].width, 6);
    }
    EXPECT_EQ(effect.cleanups, 1);
    EXPECT_EQ(instance->analysisStats().frames, 10);
}

TEST_F(HeadlessHostTest, AnalysisCanWaitBeRefusedAndScripted) {
    ASSERT_TRUE(instance->addParameters());
    instance->setClip(Clip::still(gradient(4, 4), 6));
    FakeEffect& effect = fakeOf(*instance);

    // Without automatic analysis the request stays pending until runPendingAnalysis, which gives
    // time to test a second request and to set the limit.
    instance->setAutomaticAnalysis(false);
    ASSERT_TRUE(instance->pressButton(fake::kAnalyse));
    EXPECT_EQ(instance->analysisState(), kFxAnalysisState_Requested);
    // A second request while one is pending is refused.
    FxError error;
    EXPECT_FALSE(instance->apiManager().apiForProtocol<FxAnalysisAPI_v2>()->startForwardAnalysis(
        kFxAnalysisLocation_CPU, &error));
    EXPECT_TRUE(static_cast<bool>(error));
    effect.stopAfter = 2;  // the effect refuses the third frame
    ASSERT_TRUE(instance->runPendingAnalysis());
    ASSERT_TRUE(instance->waitForAnalysisIdle(10.0));
    // Two frames were accepted and the third refused, which ends the pass, although the clip has
    // six.
    EXPECT_EQ(instance->analysisStats().frames, 2);
    EXPECT_EQ(instance->analysisStats().refused, 1);

    // An error already set when the pass is set up makes the effect refuse it.
    instance->setAutomaticAnalysis(true);
    // The error is handed to setupAnalysisForTimeRange, which refuses when it finds one set.
    instance->failNextAnalysisSetup(FxError{kFxPlugErrorDomain, 1, "busy"});
    ASSERT_TRUE(instance->pressButton(fake::kAnalyse));
    ASSERT_TRUE(instance->waitForAnalysisIdle(10.0));
    EXPECT_EQ(instance->analysisStats().setupRefused, 1);

    // Scripted states are given out one for each query, in order; the third query finds the list
    // used up and gets the real state.
    instance->scriptAnalysisStates({kFxAnalysisState_Interrupted, kFxAnalysisState_Interrupted});
    EXPECT_EQ(instance->analysisState(), kFxAnalysisState_Interrupted);
    EXPECT_EQ(instance->analysisState(), kFxAnalysisState_Interrupted);
    EXPECT_EQ(instance->analysisState(), kFxAnalysisState_Completed);
}

TEST_F(HeadlessHostTest, ButtonsPostChoosersToTheMainQueue) {
    ASSERT_TRUE(instance->addParameters());
    auto& script = fxx::platform::PanelScript::shared();
    // The choice is queued before the panel opens, since runModal takes its answer from the
    // script.
    script.queueChoice("/clips/still.png");
    ASSERT_TRUE(instance->pressButton(fake::kChoose));
    // Nothing happens until the host pumps the main queue.
    EXPECT_EQ(std::get<std::string>(instance->parameters().find(fake::kLabel)->value), "none");
    host.pump();
    EXPECT_EQ(std::get<std::string>(instance->parameters().find(fake::kLabel)->value), "/clips/still.png");
    ASSERT_EQ(script.openPanels().size(), 1u);
    EXPECT_EQ(script.openPanels()[0].allowedFileTypes, (std::vector<std::string>{"png"}));
    EXPECT_TRUE(script.openPanels()[0].onMainThread);
    EXPECT_EQ(instance->apiManager().actionsStarted(), 1);
    EXPECT_EQ(instance->apiManager().openActions(), 0);

    // A file the panel would not offer is refused; the label stays.
    script.queueChoice("/clips/audio.wav");
    // The panel allows png alone, so the queued wav does not return OK and the effect leaves
    // before it starts an action.
    ASSERT_TRUE(instance->pressButton(fake::kChoose));
    host.pump();
    EXPECT_EQ(std::get<std::string>(instance->parameters().find(fake::kLabel)->value), "/clips/still.png");
    EXPECT_FALSE(instance->pressButton(fake::kGain));  // not a button
}

TEST_F(HeadlessHostTest, OnScreenControlDrawsAndDragsInItsOwnSpace) {
    ASSERT_TRUE(instance->addParameters());
    ASSERT_TRUE(instance->attachOnScreenControl("SLX_fakeEffectOSC"));
    Viewer& viewer = instance->viewer();
    viewer.canvasWidth = 400, viewer.canvasHeight = 300;
    viewer.objectWidth = 320, viewer.objectHeight = 180;
    viewer.zoom = 0.5, viewer.panX = 10, viewer.panY = -6;
    // Oracle: a normalised point n lands at zoom × (n − ½) × size + canvas / 2 + pan.
    auto canvasOf = [&](double nx, double ny) {
        // For the middle this gives (210, 144), and for (0.25, 0.75) it gives (170, 166.5).
        return FxPoint2D{0.5 * (nx - 0.5) * 320 + 200 + 10, 0.5 * (ny - 0.5) * 180 + 150 - 6};
    };
    IOSurfaceRef drawn = instance->drawOnScreenControls(kCMTimeZero);
    ASSERT_TRUE(drawn);
    FxPoint2D c = canvasOf(0.5, 0.5);
    auto const* bytes = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(drawn));
    // The control writes four equal bytes, so checking the first one does not depend on the byte
    // order.
    EXPECT_EQ(bytes[std::size_t(c.y) * IOSurfaceGetBytesPerRow(drawn) + std::size_t(c.x) * 4], 255);

    EXPECT_EQ(instance->hitTest(c.x, c.y, kCMTimeZero), 2);
    // 50 canvas pixels are 50 / (0.5 × 320) = 0.3125 of the object's width, far beyond the
    // handle's reach of 0.02.
    EXPECT_EQ(instance->hitTest(c.x + 50, c.y, kCMTimeZero), 1);
    EXPECT_EQ(instance->hitTest(c.x, c.y, kCMTimeZero), 2);
    instance->mouseDown(c.x, c.y, 0, kCMTimeZero);
    FxPoint2D to = canvasOf(0.25, 0.75);
    // The drag is given in canvas pixels and the control works in normalised coordinates, so the
    // stored centre proves the way back through zoom and pan.
    instance->mouseDragged(to.x, to.y, 0, kCMTimeZero);
    instance->mouseUp(to.x, to.y, 0, kCMTimeZero);
    auto center = std::get<FxPoint2D>(instance->parameters().valueAt(fake::kCenter, kCMTimeZero));
    EXPECT_NEAR(center.x, 0.25, 1e-12);
    EXPECT_NEAR(center.y, 0.75, 1e-12);
    EXPECT_TRUE(instance->keyDown(12, 0, kCMTimeZero));
    // FakeEffect is registered but is no on-screen control, so attaching it fails.
    EXPECT_FALSE(host.createInstance("SLX_fakeEffect")->attachOnScreenControl("SLX_fakeEffect"));
}

TEST(HeadlessService, TheServiceLoopIsAHostSession) {
    int sessions = 0;
    std::string created;
    // The lambda captures locals by reference, which works because the loop runs inside
    // startServicePrincipalWithDelegate and is replaced before the test ends.
    Host::installServiceLoop([&](Host& host) {
        ++sessions;
        auto instance = host.createInstance("SLX_fakeEffect");
        if (instance->valid()) created = instance->className();
    });
    auto delegate = std::make_shared<Delegate>();
    FxPrincipal::startServicePrincipalWithDelegate(delegate);
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(created, "SLX_fakeEffect");
    EXPECT_EQ(delegate->hostName, std::optional<std::string>("com.apple.FinalCut"));
    EXPECT_EQ(delegate->hostVersion, std::optional<std::string>("10.8"));

    // A host without a name reports none.
    HostIdentity anonymous;
    anonymous.name.reset();
    Host::installServiceLoop([](Host&) {}, anonymous);
    auto second = std::make_shared<Delegate>();
    FxPrincipal::startServicePrincipalWithDelegate(second);
    EXPECT_FALSE(second->hostName.has_value());
    EXPECT_EQ(second->connections, 1);
    // Removes the loop for whatever runs later; without one, starting the principal announces no
    // connection.
    FxRuntime::setServiceLoop(nullptr);
    auto third = std::make_shared<Delegate>();
    FxPrincipal::startServicePrincipalWithDelegate(third);
    EXPECT_EQ(third->connections, 0);
}

TEST(HostImageTiles, PackingAndFlipFollowTheTileFormats) {
    float const pixel[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    std::uint8_t bytes[16];
    // In ARGB order alpha comes first; 0.5 × 255 = 127.5 rounds up to 128.
    packPixel(pixel, kCVPixelFormatType_32BGRA, EightBitOrder::ARGB, bytes);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{255, 255, 128, 0}));
    packPixel(pixel, kCVPixelFormatType_32BGRA, EightBitOrder::BGRA, bytes);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{0, 128, 255, 255}));
    packPixel(pixel, kCVPixelFormatType_64RGBAHalf, EightBitOrder::ARGB, bytes);
    // IEEE half: 1.0 is 0x3C00, 0.5 is 0x3800, 0 is 0, little-endian in memory.
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]}),
              (std::vector<int>{0x00, 0x3C, 0x00, 0x38, 0x00, 0x00}));

    // The image's top row is the surface's last row.
    HostImage image(3, 2);
    // Two marks in opposite corners, so that a flip in one direction alone would be noticed.
    image.at(0, 0)[0] = 0.25f;  // top left
    image.at(2, 1)[0] = 0.75f;  // bottom right
    IOSurfaceRef s = makeTileSurface(image, image.bounds(), kCVPixelFormatType_128RGBAFloat);
    ASSERT_TRUE(s);
    auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(s));
    float const* bottomRow = reinterpret_cast<float const*>(base);
    float const* topRow = reinterpret_cast<float const*>(base + IOSurfaceGetBytesPerRow(s));
    // Pixel 2 of four floats each starts at float 8. Image row 1, the lower one, is surface row 0.
    EXPECT_EQ(bottomRow[2 * 4], 0.75f);
    EXPECT_EQ(topRow[0], 0.25f);
    // A tile reaching past the image is transparent there, and reads back in place.
    IOSurfaceRef wide = makeTileSurface(image, FxRect{-1, 0, 4, 2}, kCVPixelFormatType_128RGBAFloat);
    HostImage back(3, 2);
    // The rectangle spans x from -1 to 4 over an image 3 wide, with one column outside at each
    // side. Reading back drops those columns, so the three in the middle equal the image.
    readTileSurface(wide, FxRect{-1, 0, 4, 2}, back);
    EXPECT_EQ(back, image);
}

}  // namespace

}  // namespace fxx::HeadlessHost_test
