// The render road on the OpenCL engine: identity renders of every tile format, the compare view
// against the CPU's, tiles at once, and the fall back to the CPU when the GPU fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/System.h"
#include "host/Effect.h"
#include "host/tests/LogCapture.h"
#include "host/tests/RenderTestEffects.h"
#include "host/tests/TiledRender.h"
#include "outside/headless/HeadlessHost.h"

namespace fxx::Render_ocl_test {

using fxx::ID;
using fxx::headless::Clip;
using fxx::headless::HostImage;
using fxx::headless::RenderRequest;
using fxx::headless::RenderResult;

namespace {

// Host identifier of the parameter that picks the engine: these tests set it to 0 for OpenCL and
// to 3 for the CPU.
constexpr std::uint32_t kGpuRendering = 6;

// Every value is a whole k up to 255 over the scale, so each tile format holds it exactly and
// renders can be compared without a tolerance. The modulus alpha + 1 keeps colour at or below
// alpha, as premultiplied pixels need: at (10, 5) alpha is 128 + 425 % 128 = 169, and the third
// channel is 193 % 170 = 23.
HostImage picture(int w, int h, OSType format) {
    float const scale = format == kCVPixelFormatType_32BGRA ? 255.0f : 256.0f;
    HostImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = image.at(x, y);
            int const alpha = 128 + (x * 37 + y * 11) % 128;
            p[3] = float(alpha) / scale;
            for (int c = 0; c < 3; ++c) p[c] = float((x * 7 + y * 13 + c * 29) % (alpha + 1)) / scale;
        }
    return image;
}

// One effect instance in a headless host of its own, at 25 frames per second. The checks in the
// constructor are EXPECTs because a fatal gtest assertion cannot be used in a constructor.
struct Fx {
    explicit Fx(char const* className, std::int32_t gpu) {
        // Set before the instance is created, and over any value the environment already has.
        setenv("FXX_OCL_TYPE", "CPU", 1);  // this machine's OpenCL device is a CPU device
        instance = host.createInstance(className);
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        instance->timeline().setFrameRate(25, 1);
        instance->parameters().setConstant(kGpuRendering, gpu);
    }
    // Tiles are square here; 0 renders the frame whole.
    RenderResult render(OSType format, int tile = 0) {
        RenderRequest r;
        r.format = format;
        r.tileWidth = r.tileHeight = tile;
        return instance->render(r);
    }

    // Declared before the instance, so that it is destroyed after it.
    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    // Borrowed from the instance's object, so valid only as long as that lives; null if the object
    // is of another type.
    SLX_FxxEffect* effect = nullptr;
};

// Compares exactly. The size checks come first so that the index stays inside both pictures; a
// failure leaves only this helper, and the calling test runs on.
void expectSame(HostImage const& got, HostImage const& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (std::size_t i = 0; i < want.pixels.size(); ++i) ASSERT_EQ(got.pixels[i], want.pixels[i]) << i;
}

}  // namespace

TEST(RenderOpenCL, AnIdentityRenderHandsEveryTileFormatBackUnchanged) {
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_64RGBAHalf, kCVPixelFormatType_128RGBAFloat}) {
        SCOPED_TRACE(format);
        Fx fx("SLX_polarWarp", 0);
        HostImage const source = picture(13, 7, format);
        fx.instance->setClip(Clip::still(source, 100));
        // Tiles of 5 do not divide 13 x 7: the columns are 5, 5 and 3 wide and the rows 5 and 2
        // high, so partial tiles at the edges are covered too.
        RenderResult const r = fx.render(format, 5);
        ASSERT_TRUE(r.ok) << r.failure;
        EXPECT_EQ(r.locksLeft, 0u);
        EXPECT_EQ(hosttest::lastEngineType(), 2);
        expectSame(r.image, source);
    }
}

TEST(RenderOpenCL, TheCompareViewAgreesWithTheCpu) {
    HostImage const source = picture(16, 6, kCVPixelFormatType_128RGBAFloat);
    struct Case {
        std::int32_t mode;
        double wipe, rightOffset;
    };
    // Three of the wipes fall inside a column of the 16 (30 % is 4.8, 60 % is 9.6, 10 % is 1.6),
    // so both engines have to settle the split on the same column.
    for (Case c : {Case{2, 30, 0}, Case{1, 50, 20}, Case{3, 60, 0}, Case{4, 10, 0}}) {
        SCOPED_TRACE(c.mode);
        HostImage results[2];
        for (std::int32_t gpu : {3, 0}) {
            Fx fx("SLX_scanlineTexture", gpu);
            fx.instance->setClip(Clip::still(source, 100));
            fx.instance->parameters().setConstant(4002, c.mode);
            fx.instance->parameters().setConstant(4003, c.wipe);
            fx.instance->parameters().setConstant(4007, c.rightOffset);
            RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat);
            ASSERT_TRUE(r.ok) << r.failure;
            // The CPU's picture (3) goes to index 0 and OpenCL's (0) to index 1.
            results[gpu == 0] = r.image;
        }
        expectSame(results[1], results[0]);  // a selection of pixels: exactly the same
    }
}

TEST(RenderOpenCL, TilesRenderedAtOnceEqualTilesRenderedInTurn) {
    Fx fx("SLX_polarWarp", 0);
    int const w = 48, h = 32, tile = 16;
    HostImage const source = picture(w, h, kCVPixelFormatType_32BGRA);
    fx.instance->setClip(Clip::still(source, 100));
    fx.instance->parameters().setConstant(4002, std::int32_t(2));
    // Taken once and only read afterwards, so every tile and thread renders from the same
    // parameters.
    std::optional<fxx::platform::Bytes> const state = fx.instance->pluginState(kCMTimeZero);
    ASSERT_TRUE(state);
    std::mutex m;
    auto renderTile = [&](FxRect rect, HostImage& into) {
        FxImageTile src;
        src.setImagePixelBounds(source.bounds());
        src.setTilePixelBounds(rect);
        src.setIOSurface(fxx::headless::makeTileSurface(source, rect, kCVPixelFormatType_32BGRA));
        // Takes over the bounds of the source tile, then gets a surface of its own to be written
        // to.
        FxImageTile out = src;
        out.setIOSurface(IOSurfaceCreate({std::size_t(tile), std::size_t(tile), kCVPixelFormatType_32BGRA}));
        bool const ok = fx.effect->renderDestinationImage(out, {src}, *state, kCMTimeZero, nullptr);
        // Taken after the render, so that renders can overlap; it covers the check and the copy
        // into the picture the threads share.
        std::lock_guard lock(m);
        EXPECT_TRUE(ok);
        fxx::headless::readTileSurface(out.ioSurface(), rect, into);
    };
    HostImage inTurn(w, h), atOnce(w, h);
    std::vector<FxRect> rects;
    // The tile size divides both sides (3 x 2 tiles), so each rectangle fills the fixed 16 x 16
    // output surface.
    for (int y = 0; y < h; y += tile)
        for (int x = 0; x < w; x += tile) rects.push_back(FxRect{x, y, x + tile, y + tile});
    for (FxRect r : rects) renderTile(r, inTurn);
    std::vector<std::thread> threads;
    // The rectangle is captured by value because the loop variable changes while threads run; what
    // is captured by reference outlives them through the joins below.
    for (FxRect r : rects) threads.emplace_back([&, r] { renderTile(r, atOnce); });
    for (std::thread& t : threads) t.join();
    expectSame(atOnce, inTurn);
}

TEST(RenderOpenCL, AGpuFailureRendersTheSameFrameOnTheCpu) {
    // The fault trigger lies in the temporary folder before the first OpenCL render of the process.
    std::string const trigger = fxx::System::getTempPath().str() + "/HVDTriggerGpuError.test";
    // The temporary stream closes at the end of the statement, so the file is written out before
    // any render below.
    std::ofstream(trigger) << "\n";
    HostImage const source = picture(12, 8, kCVPixelFormatType_32BGRA);

    Fx cpu("SLX_polarWarp", 3);
    cpu.instance->setClip(Clip::still(source, 100));
    RenderResult const reference = cpu.render(kCVPixelFormatType_32BGRA);
    ASSERT_TRUE(reference.ok) << reference.failure;

    // Created after the reference render, so the messages checked below belong to the render that
    // fails over.
    hosttest::LogCapture log;
    Fx gpu("SLX_polarWarp", 0);
    gpu.instance->setClip(Clip::still(source, 100));
    RenderResult const r = gpu.render(kCVPixelFormatType_32BGRA, 4);
    // Removed ahead of the assertions on this render, since a failing one would return and leave
    // the trigger behind.
    std::remove(trigger.c_str());
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_TRUE(log.contains("ERROR:  !!! deliberateOclExceptionWithTrigger!!!  Trigger: ")) << log.text();
    EXPECT_TRUE(log.contains("ERROR: SLX+ Polar Warp ocl render - ocl::exception: deliberate ocl exception(-5) - Using CPU\n"))
        << log.text();
    EXPECT_EQ(hosttest::lastEngineType(), 1);  // the last evaluation ran on the CPU
    EXPECT_EQ(r.locksLeft, 0u);
    expectSame(r.image, reference.image);
    expectSame(r.image, source);
}

TEST(RenderOpenCL, AnOpenCLOnlyOperatorWithGpuRenderingDisabledRendersOnTheCpu) {
    // This operator is registered with flags 2, where the plain identity has 3; the parameter
    // value 3 still brings it to the CPU engine.
    Fx fx("SLX_superLED", 3);
    HostImage const source = picture(9, 5, kCVPixelFormatType_128RGBAFloat);
    fx.instance->setClip(Clip::still(source, 100));
    RenderResult const r = fx.render(kCVPixelFormatType_128RGBAFloat);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(hosttest::lastEngineType(), 1);
    expectSame(r.image, source);
}

// A frame rendered in tiles on OpenCL equals the frame rendered whole there, and the CPU's.
TEST(RenderOpenCL, TilesOfAFrameMeetTheWholeFrame) {
    // Must follow the operator's default "reach" of 40 and the picture's height: at a height of 48
    // it would be 1.92, rounded to 2.
    int const reach = 4;  // 40 / 1000 x 96, rounded
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_128RGBAFloat}) {
        SCOPED_TRACE(format);
        HostImage const source = picture(128, 96, format);
        Fx ocl("SLX_silk", 0);
        ocl.instance->setClip(Clip::still(source, 100));
        // Tiles of 50 x 30 leave a last column 28 wide and a last row 6 high; the 32 x 32 tiles
        // below divide the frame evenly. The helper returns the whole frame, kept for the
        // comparison with the CPU.
        HostImage const onOcl = hosttest::expectTilesMeetTheWholeFrame(*ocl.instance, format, 50, 30, reach);
        EXPECT_EQ(hosttest::lastEngineType(), 2);
        hosttest::expectTilesMeetTheWholeFrame(*ocl.instance, format, 32, 32, reach);
        Fx cpu("SLX_silk", 3);
        cpu.instance->setClip(Clip::still(source, 100));
        // Exact equality holds because this operator computes on the host under either engine;
        // OpenCL only adds a download before and an upload after.
        expectSame(onOcl, cpu.render(format).image);
    }
}

}  // namespace fxx::Render_ocl_test
