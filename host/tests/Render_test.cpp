// The render road through the headless host on the CPU engine: regions and the input schedule,
// tiles of every format in and out, premultiplication and the output choice, frames of other
// times, the compare view, failures, and tiles rendered at once from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "host/Effect.h"
#include "host/PluginState.h"
#include "host/tests/LogCapture.h"
#include "host/tests/RenderTestEffects.h"
#include "host/tests/TiledRender.h"
#include "platform/foundation/SystemLog.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostImage.h"

namespace fxx::Render_test {

using fxx::ID;
using fxx::headless::Clip;
using fxx::headless::HostImage;
using fxx::headless::RenderRequest;
using fxx::headless::RenderResult;

namespace {

constexpr std::uint32_t kGpuRendering = 6, kView = 99;

// A picture whose values every tile format holds exactly: k / 255 for 8-bit tiles, k / 256
// (exact in half and float) for the others; premultiplied (colour at most alpha).
HostImage picture(int w, int h, OSType format, int seed = 0) {
    float const scale = format == kCVPixelFormatType_32BGRA ? 255.0f : 256.0f;
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            int const alpha = 128 + (x * 37 + y * 11 + seed) % 128;
            p[3] = float(alpha) / scale;
            for (int c = 0; c < 3; ++c) p[c] = float((x * 7 + y * 13 + c * 29 + seed) % (alpha + 1)) / scale;
        }
    return image;
}

struct Fx {
    explicit Fx(char const* className) {
        instance = host.createInstance(className);
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        driver = effect->driver();
        auto& t = instance->timeline();
        t.setFrameRate(25, 1);
        t.effectStart = t.inputStart = kCMTimeZero;
        t.effectDuration = CMTimeMake(100, 25);
        set(kGpuRendering, std::int32_t(3));  // the CPU engine
    }
    std::uint32_t id(char const* parameter) const { return std::uint32_t(driver->findParam(ID(parameter))->hostId); }
    void set(std::uint32_t hostId, fxx::headless::ParameterValue v) { instance->parameters().setConstant(hostId, std::move(v)); }
    RenderResult render(OSType format, int tileWidth = 0, int tileHeight = 0, CMTime time = kCMTimeZero) {
        RenderRequest r;
        r.format = format;
        r.tileWidth = tileWidth;
        r.tileHeight = tileHeight;
        r.time = time;
        return instance->render(r);
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    FxxPlug4::Driver* driver = nullptr;
};

void expectSame(HostImage const& got, HostImage const& want, float tolerance = 0) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(got.at(x, y)[c], want.at(x, y)[c], tolerance) << x << "," << y << " channel " << c;
}

}  // namespace

TEST(Render, AnIdentityRenderHandsEveryTileFormatBackUnchanged) {
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat}) {
        for (int tile : {0, 5}) {
            SCOPED_TRACE(std::to_string(format) + " tile " + std::to_string(tile));
            Fx fx("SLX_polarWarp");
            HostImage const source = picture(13, 7, format);
            fx.instance->setClip(Clip::still(source, 100));
            RenderResult const r = fx.render(format, tile, tile ? 3 : 0);
            ASSERT_TRUE(r.ok) << r.failure;
            EXPECT_EQ(r.tiles, tile ? 9 : 1);
            EXPECT_EQ(r.locksLeft, 0u);
            EXPECT_EQ(r.readOnlyViolations, 0u);
            expectSame(r.image, source);
            EXPECT_EQ(hosttest::lastEngineType(), 1);  // "GPU Rendering" disabled: the CPU engine
        }
    }
}

// An operator that says it hands its input on is not evaluated: the destination gets its source
// tile's own bytes, the pixels its evaluation gives, in every tile format, whole and in tiles; and
// not where a hosted pass (the compare view) works on the result.
TEST(Render, AnInputHandedOnIsItsSourceTilesBytes) {
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat}) {
        for (int tile : {0, 5}) {
            SCOPED_TRACE(std::to_string(format) + " tile " + std::to_string(tile));
            Fx fx("SLX_polarWarp");
            HostImage const source = picture(13, 7, format, 5);
            fx.instance->setClip(Clip::still(source, 100));
            RenderResult const evaluated = fx.render(format, tile, tile ? 3 : 0);
            ASSERT_TRUE(evaluated.ok) << evaluated.failure;
            fx.set(fx.id("handOn"), true);
            int const before = hosttest::identityEvaluations();
            RenderResult const handed = fx.render(format, tile, tile ? 3 : 0);
            ASSERT_TRUE(handed.ok) << handed.failure;
            EXPECT_EQ(hosttest::identityEvaluations(), before);
            EXPECT_EQ(handed.locksLeft, 0u);
            expectSame(handed.image, evaluated.image);
            expectSame(handed.image, source);
            fx.set(4002, std::int32_t(2));  // a compare view over the result
            RenderResult const compared = fx.render(format, tile, tile ? 3 : 0);
            ASSERT_TRUE(compared.ok) << compared.failure;
            EXPECT_GT(hosttest::identityEvaluations(), before);
        }
    }
}

TEST(Render, TheOutputRectangleSourceTilesAndScheduleAreTheHosts) {
    Fx fx("SLX_splitField");
    fx.instance->timeline().setFrameRate(30000, 1001);
    std::vector<HostImage> frames;
    for (int n = 0; n < 20; ++n) {
        HostImage f(8, 6);
        for (float& v : f.pixels) v = float(n) / 256.0f;
        frames.push_back(f);
    }
    fx.instance->setClip(Clip::sequence(frames));
    fx.instance->bindImageParameter(fx.id("source"), Clip::still(picture(5, 3, kCVPixelFormatType_128RGBAFloat), 100));
    CMTime const frame12 = CMTimeMake(12 * 1001, 30000);
    RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat, 4, 0, frame12);
    ASSERT_TRUE(r.ok) << r.failure;

    // The output has the place and size of the effect's own input.
    EXPECT_EQ(r.destinationRect, (FxRect{0, 0, 8, 6}));
    // Requests: the input now, the image parameters now (the compare group's layer, then the
    // effect's, in the order of their identifiers), then the frames the operator prepared, exactly
    // on the frames of the 29.97 rate.
    struct Want {
        FxImageTileRequestSource source;
        std::int64_t frame;
        std::uint32_t parameter;
    };
    std::uint32_t const src = fx.id("source");
    std::vector<Want> const want{{kFxImageTileRequestSource_EffectInput, 12, 0},
                                 {kFxImageTileRequestSource_ImageParameter, 12, 4008},
                                 {kFxImageTileRequestSource_ImageParameter, 12, src},
                                 {kFxImageTileRequestSource_EffectInput, 11, 0},
                                 {kFxImageTileRequestSource_EffectInput, 13, 0},
                                 {kFxImageTileRequestSource_ImageParameter, 12, src}};
    ASSERT_EQ(r.requests.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.requests[i].source(), want[i].source) << i;
        EXPECT_EQ(CMTimeCompare(r.requests[i].time(), CMTimeMake(want[i].frame * 1001, 30000)), 0) << i;
        EXPECT_EQ(r.requests[i].parameterID(), want[i].parameter) << i;
    }
    // The first source supplies the destination tile, every other source its whole image.
    ASSERT_EQ(r.sourceTileRects.size(), 2u);
    EXPECT_EQ(r.sourceTileRects[0][0], (FxRect{0, 0, 4, 6}));
    EXPECT_EQ(r.sourceTileRects[1][0], (FxRect{4, 0, 8, 6}));
    EXPECT_EQ(r.sourceTileRects[1][1], (FxRect{0, 0, 0, 0}));  // no layer bound to the compare group
    EXPECT_EQ(r.sourceTileRects[1][2], (FxRect{0, 0, 5, 3}));
    EXPECT_EQ(r.sourceTileRects[1][3], (FxRect{0, 0, 8, 6}));
    // The operator read the frame before, in the order the schedule asked for it.
    expectSame(r.image, frames[11]);

    // While an analysis runs the host gets no schedule; an unreadable state asks for the input.
    std::vector<FxImageTileRequest> requests;
    ASSERT_TRUE(fx.effect->setupAnalysisForTimeRange(kCMTimeRangeInvalid, kCMTimeInvalid, nullptr));
    EXPECT_FALSE(fx.effect->scheduleInputs(&requests, r.state, frame12, nullptr));
    EXPECT_TRUE(requests.empty());
    ASSERT_TRUE(fx.effect->cleanupAnalysis(nullptr));
    EXPECT_TRUE(fx.effect->scheduleInputs(&requests, fxx::platform::Bytes{1, 2, 3}, frame12, nullptr));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source(), kFxImageTileRequestSource_EffectInput);
}

TEST(Render, StraightResultsArePremultipliedAndTheViewMenuChoosesTheOutput) {
    HostImage const source = picture(6, 4, kCVPixelFormatType_128RGBAFloat);
    struct Case {
        std::int32_t view;
        bool matte;
    };
    for (Case c : {Case{0, false}, Case{1, true}, Case{7, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.view);
        Fx fx("SLX_grungeTexture");
        ASSERT_TRUE(fx.effect->hasViewMenu());
        fx.instance->setClip(Clip::still(source, 100));
        fx.set(kView, c.view);
        RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat);
        ASSERT_TRUE(r.ok) << r.failure;
        HostImage want = source;
        if (c.matte)  // one channel fills all four
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x) {
                    float* p = want.at(x, y);
                    p[0] = p[1] = p[2] = p[3];
                    p[3] = 1.0f;
                }
        expectSame(r.image, want, 1e-6f);
    }
}

// Every call decodes the state it is given: the instance keeps the last state decoded for the
// calls of a frame, and a changed parameter between renders (whole or in tiles) is what the next
// render shows.
TEST(Render, EachRenderFollowsItsOwnState) {
    HostImage const source = picture(6, 4, kCVPixelFormatType_128RGBAFloat);
    HostImage matte = source;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            float* p = matte.at(x, y);
            p[0] = p[1] = p[2] = p[3];
            p[3] = 1.0f;
        }
    Fx fx("SLX_grungeTexture");
    fx.instance->setClip(Clip::still(source, 100));
    for (std::int32_t view : {0, 1, 1, 0, 1}) {
        for (int tile : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "view " << view << " tile " << tile);
            fx.set(kView, view);
            RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat, tile, tile);
            ASSERT_TRUE(r.ok) << r.failure;
            expectSame(r.image, view == 1 ? matte : source, 1e-6f);
        }
    }
}

TEST(Render, FailuresReachTheHostAsFailuresAndReleaseEveryTile) {
    for (std::int32_t fail : {1, 2}) {
        SCOPED_TRACE(fail);
        Fx fx("SLX_polarWarp");
        fx.instance->setClip(Clip::still(picture(4, 4, kCVPixelFormatType_32BGRA), 100));
        fx.set(fx.id("fail"), fail);
        hosttest::LogCapture log;
        RenderResult const r = fx.render(kCVPixelFormatType_32BGRA);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failure, "renderDestinationImage");
        EXPECT_EQ(r.locksLeft, 0u);
        EXPECT_TRUE(log.contains("ERROR: CPU render failed\n")) << log.text();
    }

    Fx fx("SLX_polarWarp");
    HostImage const source = picture(4, 4, kCVPixelFormatType_128RGBAFloat);
    FxImageTile tile;
    tile.setImagePixelBounds(source.bounds());
    tile.setTilePixelBounds(source.bounds());
    tile.setIOSurface(fxx::headless::makeTileSurface(source, source.bounds(), kCVPixelFormatType_128RGBAFloat));
    FxImageTile out = tile;
    out.setIOSurface(IOSurfaceCreate({4, 4, kCVPixelFormatType_128RGBAFloat}));
    // No source tiles: a failure. State bytes that do not decode: nothing written, the system log.
    EXPECT_FALSE(fx.effect->renderDestinationImage(out, {}, fxx::platform::Bytes{}, kCMTimeZero, nullptr));
    fxx::platform::SystemLog::clear();
    EXPECT_TRUE(fx.effect->renderDestinationImage(out, {tile}, fxx::platform::Bytes{0x62, 0x70}, kCMTimeZero, nullptr));
    std::vector<std::string> const lines = fxx::platform::SystemLog::lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "renderDestinationImage: No Parameter Data Available!! (pluginState/NSDictionary decode error!)");
    HostImage untouched(4, 4);
    fxx::headless::readTileSurface(out.ioSurface(), source.bounds(), untouched);
    expectSame(untouched, HostImage(4, 4));
}

TEST(Render, TheCompareViewSplitsTheResultAgainstTheSource) {
    int const w = 16, h = 4;
    HostImage const source = picture(w, h, kCVPixelFormatType_128RGBAFloat);
    HostImage red(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = red.at(x, y);
            p[0] = 1, p[3] = 1;
        }
    HostImage const clear(w, h);
    // Each column of the expected view from a picture and a column offset (-1: transparent).
    auto view = [&](auto column) {
        HostImage v(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto [image, sx] = column(x);
                if (sx >= 0 && sx < w) std::copy(image->at(sx, y), image->at(sx, y) + 4, v.at(x, y));
            }
        return v;
    };
    struct Case {
        char const* what;
        std::int32_t mode;
        double wipe, rightOffset;
        HostImage want;
    };
    std::vector<Case> const cases{
        {"off", 0, 25, 0, red},
        {"compare at 25 %", 2, 25, 0, view([&](int x) { return std::pair{x < 4 ? &source : &red, x}; })},
        {"compare at 0 %", 2, 0, 0, red},
        {"compare at 100 %", 2, 100, 0, source},
        {"side by side", 1, 50, 0, view([&](int x) { return x < 8 ? std::pair{&source, x + 4} : std::pair{&red, x - 4}; })},
        {"side by side, right offset 50", 1, 50, 50,
         view([&](int x) { return x < 8 ? std::pair{&source, x + 4} : std::pair{&red, x - 8}; })},
        {"against the layer below", 3, 50, 0, view([&](int x) { return std::pair{x < 8 ? &clear : &red, x}; })},
        {"against a layer", 4, 75, 0, view([&](int x) { return std::pair{x < 12 ? &source : &red, x}; })},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Fx fx("SLX_scanlineTexture");
        fx.instance->setClip(Clip::still(source, 100));
        fx.set(4002, c.mode);
        fx.set(4003, c.wipe);
        fx.set(4007, c.rightOffset);
        RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat);
        ASSERT_TRUE(r.ok) << r.failure;
        expectSame(r.image, c.want);
    }
}

TEST(Render, TheCompareGroupSitsAt4001AndSwitchesItsParameters) {
    Fx fx("SLX_polarWarp");
    EXPECT_EQ(fx.driver->groupIds.at(ID("_cm")), 4001);
    struct Want {
        char const* id;
        std::int32_t host;
    };
    for (Want w : {Want{"_cm.mode", 4002}, Want{"_cm.screen.wipe", 4003}, Want{"_cm.enabled", 4006},
                   Want{"_cm.screen.rightOffset", 4007}, Want{"_cm.compareLayer", 4008}})
        EXPECT_EQ(fx.driver->findParam(ID(w.id))->hostId, w.host) << w.id;
    auto disabled = [&](std::uint32_t id) { return (fx.instance->parameters().find(id)->flags & kFxParameterFlag_DISABLED) != 0; };
    struct Case {
        std::int32_t mode;
        bool wipe, rightOffset;
    };
    for (Case c : {Case{0, false, false}, Case{1, true, true}, Case{2, true, false}, Case{0, false, false}}) {
        ASSERT_TRUE(fx.instance->changeParameter(4002, c.mode));
        EXPECT_EQ(!disabled(4003), c.wipe) << c.mode;
        EXPECT_EQ(!disabled(4007), c.rightOffset) << c.mode;
        EXPECT_FALSE(disabled(4002));
    }
}

TEST(Render, TilesRenderedAtOnceEqualTilesRenderedInTurn) {
    Fx fx("SLX_polarWarp");
    int const w = 64, h = 48, tile = 16;
    HostImage const source = picture(w, h, kCVPixelFormatType_32BGRA, 5);
    fx.instance->setClip(Clip::still(source, 100));
    fx.set(4002, std::int32_t(2));  // a compare view, so every tile runs the hosted pass too
    std::optional<fxx::platform::Bytes> const state = fx.instance->pluginState(kCMTimeZero);
    ASSERT_TRUE(state);
    std::vector<FxRect> rects;
    for (int y = 0; y < h; y += tile)
        for (int x = 0; x < w; x += tile) rects.push_back(FxRect{x, y, x + tile, y + tile});
    auto renderTile = [&](FxRect rect, HostImage& into, std::mutex& m) {
        FxImageTile src;
        src.setImagePixelBounds(source.bounds());
        src.setTilePixelBounds(rect);
        src.setIOSurface(fxx::headless::makeTileSurface(source, rect, kCVPixelFormatType_32BGRA));
        FxImageTile out;
        out.setImagePixelBounds(source.bounds());
        out.setTilePixelBounds(rect);
        out.setIOSurface(IOSurfaceCreate({std::size_t(tile), std::size_t(tile), kCVPixelFormatType_32BGRA}));
        bool const ok = fx.effect->renderDestinationImage(out, {src}, *state, kCMTimeZero, nullptr);
        std::lock_guard lock(m);
        EXPECT_TRUE(ok);
        fxx::headless::readTileSurface(out.ioSurface(), rect, into);
    };
    std::mutex m;
    HostImage inTurn(w, h), atOnce(w, h);
    for (FxRect r : rects) renderTile(r, inTurn, m);
    std::vector<std::thread> threads;
    for (int round = 0; round < 3; ++round) {
        for (FxRect r : rects) threads.emplace_back([&, r] { renderTile(r, atOnce, m); });
        for (std::thread& t : threads) t.join();
        threads.clear();
        expectSame(atOnce, inTurn);
    }
    EXPECT_EQ(IOSurfaceGetLockStatistics().outstanding, 0u);
}

// The neighbourhood operator "silk" by a direct computation: the mean over the square of half-width
// r (zero outside the picture) plus the red ramp of the frame.
HostImage neighbourhoodMean(HostImage const& source, int r) {
    HostImage out(source.width, source.height);
    double const area = double(2 * r + 1) * double(2 * r + 1);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int v = y - r; v <= y + r; ++v)
                    for (int u = x - r; u <= x + r; ++u)
                        if (u >= 0 && v >= 0 && u < source.width && v < source.height) sum += source.at(u, v)[c];
                out.at(x, y)[c] = float(sum / area);
            }
            out.at(x, y)[0] += float((x + 0.5) / source.width * 0.25);
        }
    return out;
}

// A frame rendered in tiles equals the frame rendered whole, in every tile format and for tiles
// that divide the frame and tiles that do not, for an operator that reads around each pixel (its
// source tiles are the tiles grown by its reach) and follows the frame's size and positions.
TEST(Render, TilesOfAFrameMeetTheWholeFrame) {
    int const w = 128, h = 96, reach = 4;  // 40 / 1000 x 96 = 3.84, rounded
    struct Tile {
        int width, height;
    };
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat}) {
        SCOPED_TRACE(format);
        Fx fx("SLX_silk");
        HostImage const source = picture(w, h, format, 3);
        fx.instance->setClip(Clip::still(source, 100));
        HostImage whole;
        for (Tile t : {Tile{32, 32}, Tile{50, 30}, Tile{17, 96}, Tile{128, 7}}) {
            SCOPED_TRACE(::testing::Message() << "tile " << t.width << "x" << t.height);
            whole = hosttest::expectTilesMeetTheWholeFrame(*fx.instance, format, t.width, t.height, reach);
        }
        EXPECT_EQ(hosttest::lastEngineType(), 1);
        if (format == kCVPixelFormatType_64RGBAHalf) continue;
        HostImage want = neighbourhoodMean(source, reach);
        if (format == kCVPixelFormatType_32BGRA)  // bytes: clamped, to the nearest step
            for (float& v : want.pixels) v = std::clamp(v, 0.0f, 1.0f);
        expectSame(whole, want, format == kCVPixelFormatType_32BGRA ? 0.5f / 255 + 1e-6f : 1e-6f);
    }
}

// A float source tile is read where it lies: an operator that keeps its input past the render
// keeps pixels of its own (the host's frame overwritten after the render leaves them as they were),
// whole and in tiles; and a render that gives no picture leaves the host's reused memory
// transparent black in every tile format, not what it held.
TEST(Render, AKeptInputOutlivesItsTileAndNoPictureLeavesTransparentBlack) {
    Fx fx("SLX_polarWarp");
    HostImage const source = picture(13, 7, kCVPixelFormatType_128RGBAFloat, 2);
    fx.set(fx.id("mode"), std::int32_t(1));
    for (int tile : {0, 5}) {
        SCOPED_TRACE(tile);
        IOSurfaceRef const frame = fxx::headless::makeTileSurface(source, source.bounds(), kCVPixelFormatType_128RGBAFloat);
        fx.instance->setClip(Clip::surfaces([frame](std::int64_t) { return frame; }, 100));
        hosttest::keptInput() = nullptr;
        RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat, tile, tile ? 3 : 0);
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.locksLeft, 0u);
        expectSame(r.image, source);
        boost::intrusive_ptr<fxx::Image> const kept = hosttest::keptInput();
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->isShared());
        IOSurfaceLock(frame, 0, nullptr);
        std::memset(IOSurfaceGetBaseAddress(frame), 0x55, IOSurfaceGetAllocSize(frame));
        IOSurfaceUnlock(frame, 0, nullptr);
        for (int y = kept->dod.y0; y < kept->dod.y1; ++y)
            for (int x = kept->dod.x0; x < kept->dod.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(kept->row<float>(y)[(x - kept->dod.x0) * 4 + c], source.at(x, y)[c]) << x << "," << y;
    }
    hosttest::keptInput() = nullptr;

    fx.set(fx.id("mode"), std::int32_t(0));
    fx.set(fx.id("fail"), std::int32_t(3));
    fx.instance->setClip(Clip::still(source, 100));
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat}) {
        SCOPED_TRACE(format);
        IOSurfaceRef const dirty = IOSurfaceCreate({13, 7, format});
        IOSurfaceLock(dirty, 0, nullptr);
        std::memset(IOSurfaceGetBaseAddress(dirty), 0x7F, IOSurfaceGetAllocSize(dirty));
        IOSurfaceUnlock(dirty, 0, nullptr);
        RenderRequest request;
        request.format = format;
        request.keepSurface = true;
        request.reuse = dirty;
        RenderResult const r = fx.instance->render(request);
        ASSERT_TRUE(r.ok) << r.failure;
        ASSERT_EQ(r.surface, dirty);
        IOSurfaceLock(dirty, kIOSurfaceLockReadOnly, nullptr);
        auto const* base = static_cast<std::uint8_t const*>(IOSurfaceGetBaseAddress(dirty));
        std::size_t const row = 13 * IOSurfaceGetBytesPerElement(dirty);
        for (std::size_t y = 0; y < 7; ++y)
            for (std::size_t i = 0; i < row; ++i) ASSERT_EQ(base[y * IOSurfaceGetBytesPerRow(dirty) + i], 0) << y;
        IOSurfaceUnlock(dirty, kIOSurfaceLockReadOnly, nullptr);
    }
}

// A float frame of another time is read where it lies too: an operator that keeps it past the
// render keeps pixels of its own (its surface overwritten after the render leaves them as they were),
// and no lock is left.
TEST(Render, AKeptFrameOfAnotherTimeOutlivesItsTile) {
    Fx fx("SLX_splitField");
    std::vector<HostImage> frames;
    std::vector<IOSurfaceRef> surfaces;
    for (int n = 0; n < 4; ++n) {
        frames.push_back(picture(9, 5, kCVPixelFormatType_128RGBAFloat, n * 17));
        surfaces.push_back(fxx::headless::makeTileSurface(frames.back(), frames.back().bounds(), kCVPixelFormatType_128RGBAFloat));
    }
    fx.instance->setClip(Clip::surfaces([surfaces](std::int64_t n) { return surfaces[std::size_t(n)]; }, 4));
    fx.set(fx.id("keep"), true);
    hosttest::keptFrame() = nullptr;
    RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat, 0, 0, CMTimeMake(2, 25));
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.locksLeft, 0u);
    expectSame(r.image, frames[1]);
    boost::intrusive_ptr<fxx::Image> const kept = hosttest::keptFrame();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isShared());
    IOSurfaceLock(surfaces[1], 0, nullptr);
    std::memset(IOSurfaceGetBaseAddress(surfaces[1]), 0x55, IOSurfaceGetAllocSize(surfaces[1]));
    IOSurfaceUnlock(surfaces[1], 0, nullptr);
    ASSERT_EQ(kept->dod, (fxx::Box{0, 0, 9, 5}));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(kept->row<float>(y)[x * 4 + c], frames[1].at(x, y)[c]) << x << "," << y;
    hosttest::keptFrame() = nullptr;
}

// On the CPU a float render's result is made in the destination's own pixels from the second
// render on (the first finds which image makes it): here a straight result, premultiplied where it
// lies, the same pictures whole and in tiles into a reused surface. An operator that keeps that
// picture past the render keeps pixels of its own, straight as it made them, whatever the host
// writes into its surface afterwards.
TEST(Render, AResultMadeInTheDestinationStaysTheOperatorsWhereItIsKept) {
    HostImage const source = picture(6, 4, kCVPixelFormatType_128RGBAFloat, 5);
    Fx fx("SLX_grungeTexture");
    fx.instance->setClip(Clip::still(source, 100));
    IOSurfaceRef const surface = IOSurfaceCreate({6, 4, kCVPixelFormatType_128RGBAFloat});
    auto render = [&](int tile) {
        RenderRequest request;
        request.format = kCVPixelFormatType_128RGBAFloat;
        request.keepSurface = true;
        request.reuse = surface;
        request.tileWidth = request.tileHeight = tile;
        RenderResult r = fx.instance->render(request);
        EXPECT_EQ(r.surface, surface);
        r.image = HostImage(6, 4);
        if (r.ok) fxx::headless::readTileSurface(r.surface, r.destinationRect, r.image);
        return r;
    };
    for (int tile : {0, 2, 0}) {
        SCOPED_TRACE(tile);
        for (int n = 0; n < 2; ++n) {
            RenderResult const r = render(tile);
            ASSERT_TRUE(r.ok) << r.failure;
            EXPECT_EQ(r.locksLeft, 0u);
            expectSame(r.image, source, 1e-6f);
        }
    }
    ASSERT_EQ(fx.driver->resultCreate.load(), 0);  // the straightened picture, the render's first

    hosttest::keepOutput() = true;
    RenderResult const r = render(0);
    hosttest::keepOutput() = false;
    ASSERT_TRUE(r.ok) << r.failure;
    expectSame(r.image, source, 1e-6f);
    boost::intrusive_ptr<fxx::Image> const kept = hosttest::keptOutput();
    hosttest::keptOutput() = nullptr;
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isShared());
    IOSurfaceLock(surface, 0, nullptr);
    std::memset(IOSurfaceGetBaseAddress(surface), 0x55, IOSurfaceGetAllocSize(surface));
    IOSurfaceUnlock(surface, 0, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            float const* p = source.at(x, y);
            float const* k = kept->row<float>(y) + (x - kept->dod.x0) * 4;
            ASSERT_EQ(k[3], p[3]) << x << "," << y;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(k[c], p[c] / p[3], 1e-6f) << x << "," << y << " " << c;
        }
}

TEST(Render, RectanglesOfImageAndPixelSpace) {
    FxPoint2D a{5, 9}, b{2, 1};
    SLX_FxxEffect::orderLowerLeft(a, b);
    EXPECT_EQ(a, (FxPoint2D{2, 1}));
    EXPECT_EQ(b, (FxPoint2D{5, 9}));
    FxImageTile tile;
    tile.setImagePixelBounds(FxRect{0, 0, 200, 100});
    tile.setTilePixelBounds(FxRect{50, 0, 100, 50});
    tile.setPixelTransform(FxMatrix44::scale(0.5, 0.5));  // half resolution
    FxPoint2D lowerLeft, upperRight;
    SLX_FxxEffect::getImageSpaceTileBounds(tile, lowerLeft, upperRight);
    EXPECT_EQ(lowerLeft, (FxPoint2D{100, 0}));
    EXPECT_EQ(upperRight, (FxPoint2D{200, 100}));
    SLX_FxxEffect::convertToPixelSpace(lowerLeft, upperRight, tile);
    EXPECT_EQ(lowerLeft, (FxPoint2D{50, 0}));
    EXPECT_EQ(upperRight, (FxPoint2D{100, 50}));
    FxPoint2D ll, ur;
    EXPECT_TRUE(SLX_FxxEffect::intersection({0, 0}, {10, 10}, {5, -5}, {20, 5}, ll, ur));
    EXPECT_EQ(ll, (FxPoint2D{5, 0}));
    EXPECT_EQ(ur, (FxPoint2D{10, 5}));
    EXPECT_FALSE(SLX_FxxEffect::intersection({0, 0}, {1, 1}, {2, 2}, {3, 3}, ll, ur));
}

}  // namespace fxx::Render_test
