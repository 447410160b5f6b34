// Frames of other times: requests through the host's analysis, the per-instance frame cache, the
// hand-shake with waiting readers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "host/Effect.h"
#include "host/tests/LogCapture.h"
#include "image/Image.h"
#include "outside/headless/HeadlessHost.h"

namespace fxx::Analysis_test {

namespace {

using fxx::ID;
using fxx::headless::HostImage;

constexpr int kWidth = 8, kHeight = 6, kFrames = 12;

// The straight colour of pixel (x, y) of frame n (top row first); frames are stored premultiplied
// with alpha 0.5.
void colour(int n, int x, int y, float rgb[3]) {
    rgb[0] = float(n) / 16.0f;
    rgb[1] = float(y) / 8.0f;
    rgb[2] = float(x) / 16.0f;
}

HostImage frame(int n) {
    HostImage image(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float rgb[3];
            colour(n, x, y, rgb);
            float* p = image.at(x, y);
            p[0] = rgb[0] * 0.5f, p[1] = rgb[1] * 0.5f, p[2] = rgb[2] * 0.5f, p[3] = 0.5f;
        }
    return image;
}

class Analysis : public ::testing::Test {
protected:
    Analysis() {
        instance = host.createInstance("SLX_polarWarp");
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        std::vector<HostImage> frames;
        for (int n = 0; n < kFrames; ++n) frames.push_back(frame(n));
        instance->setClip(fxx::headless::Clip::sequence(std::move(frames)));
        instance->timeline().setFrameRate(24, 1);
        instance->timeline().effectStart = kCMTimeZero;
        instance->timeline().inputStart = kCMTimeZero;
    }
    ~Analysis() override { effect->shutDownOutProcess(); }

    // The cached copy of frame n: top row first, straight colour, in the tile's format.
    static void expectFrame(SLX_FxxEffect::ImagePtr const& image, int n, float tolerance) {
        ASSERT_TRUE(image);
        ASSERT_EQ(image->dodWidth(), kWidth);
        ASSERT_EQ(image->dodHeight(), kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float rgb[3];
                colour(n, x, y, rgb);
                float got[4];
                std::uint8_t const* p = image->pixel(x, y);
                if (image->format == fxx::Image::kFormat_UInt8) {  // B, G, R, A
                    got[0] = p[2] / 255.0f, got[1] = p[1] / 255.0f, got[2] = p[0] / 255.0f, got[3] = p[3] / 255.0f;
                } else if (image->format == fxx::Image::kFormat_Float) {
                    std::memcpy(got, p, sizeof got);
                } else {
                    FAIL() << "format " << image->format;
                }
                EXPECT_NEAR(got[0], rgb[0], tolerance) << x << "," << y;
                EXPECT_NEAR(got[1], rgb[1], tolerance) << x << "," << y;
                EXPECT_NEAR(got[2], rgb[2], tolerance) << x << "," << y;
                EXPECT_NEAR(got[3], 0.5f, tolerance);
            }
    }

    // A reader's request, and the end of the pass it started. A loaded machine may take longer
    // than the reader waits: the frame is then in the cache once the pass has ended.
    SLX_FxxEffect::ImagePtr request(double frame) {
        SLX_FxxEffect::ImagePtr image = effect->waitForImage(ID(), frame);
        EXPECT_TRUE(instance->waitForAnalysisIdle(10));
        return image ? image : effect->getImage(ID(), frame);
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
};

TEST_F(Analysis, AWaitingReaderGetsTheFrameAndTheHostAnalysesFiveAroundIt) {
    struct Case {
        OSType format;
        float tolerance;
    };
    for (Case c : {Case{kCVPixelFormatType_128RGBAFloat, 1e-6f}, Case{kCVPixelFormatType_32BGRA, 2.5f / 255.0f}}) {
        SCOPED_TRACE(c.format);
        effect->shutDownOutProcess();
        instance->setAnalysisFormat(c.format);
        ASSERT_TRUE(effect->startAnalysisExclusion());
        expectFrame(request(4), 4, c.tolerance);
        for (int n = 2; n <= 6; ++n) EXPECT_TRUE(effect->getImage(ID(), n)) << n;
        EXPECT_FALSE(effect->getImage(ID(), 7));
        EXPECT_FALSE(effect->getImage(ID("src"), 4));  // kept per input
        EXPECT_EQ(effect->cachedFrameCount(), 5u);
        expectFrame(effect->getImage(ID(), 6.9), 6, c.tolerance);  // frames count whole
        effect->endAnalysisExclusion();
    }
    // Each instance has its own cache; the end of a run empties it.
    auto other = host.createInstance("SLX_polarWarp");
    EXPECT_EQ(dynamic_cast<SLX_FxxEffect*>(other->object().get())->cachedFrameCount(), 0u);
    effect->shutDownOutProcess();
    EXPECT_EQ(effect->cachedFrameCount(), 0u);
}

TEST_F(Analysis, TheAskedRangeNeverStartsBeforeTheClip) {
    ASSERT_TRUE(effect->startAnalysisExclusion());
    EXPECT_TRUE(request(1));
    CMTimeRange const range = instance->analysisStats().lastRange;
    EXPECT_EQ(CMTimeCompare(range.start, kCMTimeZero), 0);
    EXPECT_EQ(CMTimeCompare(range.duration, CMTimeMake(5, 24)), 0);
    for (int n = 0; n <= 4; ++n) EXPECT_TRUE(effect->getImage(ID(), n)) << n;
}

TEST_F(Analysis, AReaderThatWaitsTooLongGetsNothing) {
    instance->setAutomaticAnalysis(false);  // the host never runs the pass
    ASSERT_TRUE(effect->startAnalysisExclusion());
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(effect->waitForImage(ID(), 3));
    double const waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.19);
    EXPECT_LT(waited, 2.0);
}

// A pass may end before the request that started it returns (a clip of a frame or two, the
// requesting thread set aside on a loaded machine): the reader still gets its frame at once, not
// after the whole wait (during a press, the press's own limit of 600 s).
TEST_F(Analysis, APassThatEndsBeforeTheReaderWaitsEndsTheWait) {
    instance->setAnalysisEndsBeforeAnswer(true);
    SLX_FxxEffect::setFrameWait(std::chrono::milliseconds(20000));
    ASSERT_TRUE(effect->startAnalysisExclusion());
    auto const start = std::chrono::steady_clock::now();
    SLX_FxxEffect::ImagePtr const image = effect->waitForImage(ID(), 3);
    double const waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SLX_FxxEffect::setFrameWait(std::chrono::milliseconds(200));
    expectFrame(image, 3, 2.5f / 255.0f);
    EXPECT_LT(waited, 10.0);
}

TEST_F(Analysis, AnInterruptedPassFailsTheRequestWithTheLogLines) {
    hosttest::LogCapture log;
    instance->scriptAnalysisStates({kFxAnalysisState_Interrupted, kFxAnalysisState_Interrupted,
                                    kFxAnalysisState_Completed});
    ASSERT_TRUE(effect->startAnalysisExclusion());
    EXPECT_FALSE(effect->waitForImage(ID(), 3));
    EXPECT_TRUE(log.contains("ERROR: startAnalysisForInput - Unexpected current state 4\n")) << log.text();
    EXPECT_TRUE(log.contains("ERROR: waitForImage - startAnalysisForInput returned false\n")) << log.text();
    // The next request starts a new pass.
    EXPECT_TRUE(request(3));
}

TEST_F(Analysis, FramesNobodyAskedForAreDroppedAndStopThePass) {
    EXPECT_TRUE(effect->startAnalysisForInput(ID(), 3));
    ASSERT_TRUE(instance->waitForAnalysisIdle(5));
    EXPECT_EQ(effect->cachedFrameCount(), 0u);
    EXPECT_EQ(instance->analysisStats().frames, 1);
    EXPECT_EQ(instance->analysisStats().refused, 1);
}

TEST_F(Analysis, FramesOutOfOrderAreLoggedAndKept) {
    hosttest::LogCapture log;
    ASSERT_TRUE(effect->startAnalysisExclusion());
    auto image = boost::intrusive_ptr<fxx::Image>(new fxx::Image(2, 2, fxx::Image::kFormat_Float, fxx::Image::kChannelMask_RGBA));
    effect->setImage(image, 5);
    effect->setImage(image, 6);
    EXPECT_EQ(log.text(), "");
    effect->setImage(image, 8);
    EXPECT_EQ(log.text(), "ERROR: setImage in cache - unexpected order: last 6, expected 7, actual: 8\n");
    EXPECT_TRUE(effect->getImage(ID(), 8));
    effect->setImage(image, -1);  // before the clip: not kept
    EXPECT_EQ(effect->cachedFrameCount(), 3u);
    effect->clearCache();
    effect->setImage(image, 2);  // the first frame after a reset is never out of order
    EXPECT_EQ(log.text(), "ERROR: setImage in cache - unexpected order: last 6, expected 7, actual: 8\n");
}

TEST_F(Analysis, FrameTimesFollowTheExactRate) {
    struct Case {
        std::uint64_t numerator, denominator;
        std::int64_t frame;
    };
    for (Case c : {Case{24000, 1001, 100000}, Case{30000, 1001, 1000000}, Case{25, 1, 90000}}) {
        SCOPED_TRACE(c.numerator);
        fxx::headless::Host h;
        auto i = h.createInstance("SLX_polarWarp");
        ASSERT_TRUE(i->addParameters());
        auto* e = dynamic_cast<SLX_FxxEffect*>(i->object().get());
        i->timeline().setFrameRate(c.numerator, c.denominator);
        i->setAutomaticAnalysis(false);
        ASSERT_TRUE(e->startAnalysisForInput(ID(), double(c.frame)));
        // Two frames before the wanted one, five frames long, exactly on frame boundaries.
        CMTimeRange range;
        ASSERT_TRUE(e->desiredAnalysisTimeRange(&range, kCMTimeRangeInvalid, nullptr));
        CMTime const frameTime = CMTimeMake(CMTimeValue(c.denominator), CMTimeScale(c.numerator));
        EXPECT_EQ(CMTimeCompare(range.start, CMTimeMultiply(frameTime, std::int32_t(c.frame - 2))), 0);
        EXPECT_EQ(CMTimeCompare(range.duration, CMTimeMultiply(frameTime, 5)), 0);

        // A frame analysed at the time of frame f lands under f.
        ASSERT_TRUE(e->startAnalysisExclusion());
        fxx::headless::HostImage tiny(2, 2);
        FxImageTile tile;
        tile.setImagePixelBounds(tiny.bounds());
        tile.setTilePixelBounds(tiny.bounds());
        tile.setIOSurface(fxx::headless::makeTileSurface(tiny, tiny.bounds(), kCVPixelFormatType_128RGBAFloat));
        FxError error;
        ASSERT_TRUE(e->analyzeFrame(tile, CMTimeMultiply(frameTime, std::int32_t(c.frame)), &error));
        EXPECT_TRUE(e->getImage(ID(), double(c.frame)));
        e->shutDownOutProcess();
    }
}

}  // namespace

}  // namespace fxx::Analysis_test
