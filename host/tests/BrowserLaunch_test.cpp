// The effect browser run of an effect instance through the headless host: the "Cadenzo..." button,
// the run on the main queue, the frame source over the instance's frame cache, the answer applied
// inside one undo action; and the frame source's answers on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/BrowserFrameSource.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "host/tests/HostTestEnvironment.h"
#include "host/tests/LogCapture.h"
#include "outside/headless/HeadlessHost.h"
#include "platform/foundation/MainQueue.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::BrowserLaunch_test {

using fxx::ID;
using fxx::headless::HostImage;

namespace {

constexpr int kWidth = 16, kHeight = 8, kFrames = 48;

// Frame n: every pixel (n / 64, 0.25, 0.5, 1).
HostImage frame(int n) {
    HostImage image(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float* p = image.at(x, y);
            p[0] = float(n) / 64.0f, p[1] = 0.25f, p[2] = 0.5f, p[3] = 1.0f;
        }
    return image;
}

std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BrowserLaunch : public ::testing::Test {
protected:
    BrowserLaunch() {
        record = hosttest::privateFolder() + "/launch-record.txt";
        answer = hosttest::privateFolder() + "/launch-answer.txt";
        std::remove(record.c_str());
        setenv("FXX_BROWSER_RECORD", record.c_str(), 1);
        instance = host.createInstance("SLX_audioVis");
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        std::vector<HostImage> frames;
        for (int n = 0; n < kFrames; ++n) frames.push_back(frame(n));
        instance->setClip(fxx::headless::Clip::sequence(std::move(frames)));
        instance->timeline().setFrameRate(24, 1);
        instance->timeline().effectStart = kCMTimeZero;
        instance->timeline().inputStart = kCMTimeZero;
        instance->timeline().effectDuration = CMTimeMake(kFrames, 24);
        instance->timeline().currentTime = CMTimeMake(5, 24);
    }
    ~BrowserLaunch() override {
        unsetenv("FXX_BROWSER_RECORD");
        unsetenv("FXX_BROWSER_ANSWER");
        unsetenv("FXX_BROWSER_EXIT");
    }
    std::uint32_t hostId(char const* id) const { return std::uint32_t(effect->driver()->findParam(ID(id))->hostId); }
    // Presses "Cadenzo..." and pumps the main queue until the run has ended.
    void launch() {
        ASSERT_TRUE(instance->pressButton(3));
        EXPECT_TRUE(host.pumpUntil([&] { return std::filesystem::exists(record) && !effect->inRunOutProcess(); }, 20));
    }
    std::string requestSent() const {
        std::string const all = readAll(record);
        std::size_t const at = all.find("\nrequest\t");
        if (at == std::string::npos) return {};
        std::string field = all.substr(at + 9, all.find('\n', at + 9) - at - 9), out;
        for (std::size_t i = 0; i < field.size(); ++i)
            out += field[i] == '\\' && i + 1 < field.size() ? (field[++i] == 'n' ? '\n' : field[i]) : field[i];
        return out;
    }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    std::string record, answer;
};

TEST_F(BrowserLaunch, RunWritesTheRequestAndAppliesTheAnswerInOneUndoAction) {
    std::ofstream(answer) << "fx.amount 0.75\nnothing 1\n";
    setenv("FXX_BROWSER_ANSWER", answer.c_str(), 1);
    instance->clearCalls();
    launch();

    std::string const q = requestSent();
    EXPECT_NE(q.find(":ocio_colorspace sRGB\n"), std::string::npos) << q;
    EXPECT_NE(q.find(":filter Audio Visualizer\n"), std::string::npos) << q;
    EXPECT_NE(q.find(":downsample 1.000000,1.000000\n:frame 5\n:duration 48\n:rate 24.000000\n:trim_in 0\n"
                     ":trim_out 47\n:prefetch 0\n:shmem slx-ipc-fcp\n"),
              std::string::npos)
        << q;
    EXPECT_EQ(q.find(":input background"), std::string::npos) << "an image parameter without a clip has no frames";
    EXPECT_NE(q.find("\nfx.amount "), std::string::npos);

    double amount = 0;
    auto* api = instance->apiManager().apiForProtocol<FxParameterRetrievalAPI_v6>();
    api->getFloatValue(&amount, hostId("fx.amount"), kCMTimeZero);
    EXPECT_DOUBLE_EQ(amount, 0.75);
    // The write lies inside the run's one undo action.
    int depth = 0, writesInside = 0;
    for (auto const& c : instance->calls()) {
        if (c.method == "startAction") ++depth;
        if (c.method == "endAction") --depth;
        if (c.method == "setFloatValue" && c.parameterID == hostId("fx.amount")) writesInside += depth > 0;
    }
    EXPECT_EQ(writesInside, 1);
    EXPECT_EQ(instance->apiManager().openActions(), 0);
    EXPECT_NE(hosttest::corelibRecord().find("usage\taudioVis\tCadenzo used"), std::string::npos);
    // The run is over: files gone, cache emptied, the source kept for the next launch.
    EXPECT_FALSE(effect->inRunOutProcess());
    EXPECT_EQ(effect->cachedFrameCount(), 0u);
    ASSERT_TRUE(effect->frameSource());
    EXPECT_EQ(effect->frameSource()->duration(), 48);
    std::string const all = readAll(record);
    std::size_t const info = all.find("-info\t");
    std::string const requestPath = all.substr(info + 6, all.find('\t', info + 6) - info - 6);
    EXPECT_FALSE(std::filesystem::exists(requestPath)) << requestPath;
}

TEST_F(BrowserLaunch, AFailedRunAppliesNothingAndARunUnderWayRefusesAnother) {
    std::ofstream(answer) << "fx.amount 0.75\n";
    setenv("FXX_BROWSER_ANSWER", answer.c_str(), 1);
    setenv("FXX_BROWSER_EXIT", "1", 1);
    launch();
    double amount = 0;
    instance->apiManager().apiForProtocol<FxParameterRetrievalAPI_v6>()->getFloatValue(&amount, hostId("fx.amount"),
                                                                                      kCMTimeZero);
    EXPECT_DOUBLE_EQ(amount, 0.25);
    EXPECT_FALSE(effect->inRunOutProcess());

    ASSERT_TRUE(effect->startAnalysisExclusion());
    std::size_t const pending = fxx::platform::MainQueue::shared().pendingCount();
    instance->pressButton(3);
    EXPECT_EQ(fxx::platform::MainQueue::shared().pendingCount(), pending) << "a press during a run posts nothing";
    effect->endAnalysisExclusion();
}

TEST_F(BrowserLaunch, ImageParametersWithAClipAreInputs) {
    instance->bindImageParameter(hostId("background"), fxx::headless::Clip::still(frame(3), 10));
    launch();
    EXPECT_NE(requestSent().find(":input background\n"), std::string::npos) << requestSent();
}

// The frame source over the instance's cache, on its own.
class FrameSource : public BrowserLaunch {
protected:
    FrameSource() : context(effect->driver(), &instance->apiManager(), false, kCMTimeZero) {
        source = std::make_unique<FxxPlug4::BrowserFrameSource>(context, fxx::String("input"),
                                                                PluginContext::instance()->cpuEngine, 40, 24, 5, 2,
                                                                fxx::Size{kWidth, kHeight});
        source->m_effect = effect;
        effect->startAnalysisExclusion();
        // The frames arrive by a pass of the host's; a loaded machine may take longer than the
        // host's own wait, and these tests are about which frame arrives, not when.
        SLX_FxxEffect::setFrameWait(std::chrono::seconds(5));
    }
    ~FrameSource() override {
        SLX_FxxEffect::setFrameWait(std::chrono::milliseconds(200));
        effect->shutDownOutProcess();
    }

    FxxPlug4::DriverParamContext context;
    std::unique_ptr<FxxPlug4::BrowserFrameSource> source;
};

TEST_F(FrameSource, FramesAreCountedFromTheRangeStartAndClamped) {
    EXPECT_STREQ(source->hostName().c_str(), "fcp");
    EXPECT_STREQ(source->ipcName().c_str(), "kyr_ipc_fcp");
    EXPECT_EQ(source->startFrame(), 1);
    EXPECT_EQ(source->trimStart(), 2);
    EXPECT_EQ(source->trimEnd(), 39);
    EXPECT_FALSE(source->prefetch());
    ASSERT_TRUE(source->proxyImage());
    ASSERT_TRUE(source->proxyImage2());
    EXPECT_EQ(source->proxyImage2()->size.width, kWidth) << "the browser's second proxy has the frame's size";

    struct Case {
        double asked;
        int served;  // the clip frame expected
    };
    // In the order a forward pass serves them: a request behind a pass that is still running is
    // left to that pass, which never goes back for it.
    Case const cases[] = {{2, 0}, {-5, 0}, {3.9, 1}, {9, 7}};
    for (Case const& c : cases) {
        // A frame the pass has not delivered yet answers the proxy; the browser asks again, as here.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        boost::intrusive_ptr<fxx::Image> image;
        do {
            image = source->getImage(fxx::String("input"), c.asked, fxx::Box{}, 1, fxx::Image::kFormat_Float,
                                     fxx::Image::kChannelMask_RGBA, false);
        } while (image == source->proxyImage() && std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(image) << c.asked;
        ASSERT_NE(image, source->proxyImage()) << c.asked;
        // The red channel carries the frame number (n / 64), read back at the cache's format.
        fxx::Image const& im = *image;
        float red = 0;
        if (im.format == fxx::Image::kFormat_Float) std::memcpy(&red, im.data, 4);
        else if (im.format == fxx::Image::kFormat_UInt8) red = float(im.data[0]) / 255.0f;
        else {
            auto f = PluginContext::instance()->cpuEngine->convert(image, fxx::Image::kFormat_Float, im.channelMask);
            std::memcpy(&red, f->data, 4);
        }
        EXPECT_NEAR(red, float(c.served) / 64.0f, 2e-3) << c.asked;
    }
    // A range longer than the clip: past the clip's end nothing arrives, and the proxy stands in,
    // with the log line.
    FxxPlug4::BrowserFrameSource longer(context, fxx::String("input"), PluginContext::instance()->cpuEngine, 100, 24, 5,
                                        2, fxx::Size{kWidth, kHeight});
    longer.m_effect = effect;
    hosttest::LogCapture log;
    auto beyond = longer.getImage(fxx::String("input"), 1000, fxx::Box{}, 1, fxx::Image::kFormat_Float,
                                  fxx::Image::kChannelMask_RGBA, false);
    EXPECT_EQ(beyond, longer.proxyImage());
    EXPECT_TRUE(log.contains("ERROR: SLX+ - returning proxy image for frame 100\n"));
}

TEST_F(FrameSource, HostInformationDescribesTheClipAndInputs) {
    FrameServer::HostInfo const info = source->hostInfo();
    EXPECT_EQ(info.recordKind, 2);
    EXPECT_EQ(info.recordVariant, 0);
    EXPECT_STREQ(info.hostProducts.c_str(), "FxPlugMotionFinalCutProCompressor");
    EXPECT_STREQ(info.hostIdentifier.c_str(), "com.apple.FxPlug");
    EXPECT_STREQ(info.hostApi.c_str(), "FxPlug");
    EXPECT_STREQ(info.hostVersion.c_str(), "4");
    EXPECT_EQ(info.output.outputFlag, 1);
    EXPECT_EQ(info.output.duration, 40);
    EXPECT_EQ(info.output.valueA, 3);
    EXPECT_EQ(info.output.valueB, 2);
    EXPECT_EQ(info.output.scale, (fxx::Point2D{1, 1}));
    EXPECT_EQ(info.output.aspect, 1.0);
    EXPECT_EQ(info.output.frameRate, 24);
    EXPECT_EQ(info.output.currentFrame, 5);
    EXPECT_EQ(info.output.startFrame, 0);
    EXPECT_STREQ(info.output.colorSpace.c_str(), "sRGB");
    // The hosted mask's matte layer, then the effect's inputs in their order.
    ASSERT_EQ(info.inputCount, 4);
    char const* const ids[4] = {"matteLayer", "input", "background", "sound"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(info.inputs[i].id.c_str(), ids[i]);
    EXPECT_STREQ(info.inputs[2].label.c_str(), "Background");
    EXPECT_EQ(info.inputs[2].outputFlag, 0);
    EXPECT_EQ(info.inputs[2].duration, 40);
    EXPECT_EQ(info.inputs[2].startFrame, 2);
    EXPECT_EQ(info.inputs[2].currentFrame, 5);
    EXPECT_EQ(info.inputs[2].frameSize, (fxx::Size{0, 0}));
}

// A mono 16-bit WAV file of 2000 samples at 1000 Hz, sample i = (i − 1000) × 16.
void writeWav(std::string const& path) {
    std::vector<std::int16_t> samples(2000);
    for (int i = 0; i < 2000; ++i) samples[i] = std::int16_t((i - 1000) * 16);
    std::uint32_t const data = 2000 * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<char const*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<char const*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(1000);
    u32(2000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    out.write(reinterpret_cast<char const*>(samples.data()), data);
}

TEST_F(FrameSource, AudioWindowsOfTheFileThatFeedsTheInput) {
    std::string const wav = hosttest::privateFolder() + "/tone.wav";
    writeWav(wav);
    std::uint32_t const path = hostId("fx.audioPath");
    instance->parameters().setConstant(path, std::string(wav));

    // Half a second in, a window of 5 ms: 2 × 5 − 1 samples from sample 500.
    auto audio = source->getAudio(fxx::String("sound"), 0.5, 0.005);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->descriptor.status, 0);
    EXPECT_EQ(audio->descriptor.channels, 1);
    EXPECT_EQ(audio->descriptor.sampleRate, 1000);
    ASSERT_EQ(audio->samples.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(audio->samples[i], (500 + i - 1000) * 16 / 32768.0, 1e-6) << i;
    // Before the start or past the end: zeros of the asked length.
    for (double t : {-1.0, 2.5}) {
        auto none = source->getAudio(fxx::String("sound"), t, 0.005);
        ASSERT_TRUE(none);
        ASSERT_EQ(none->samples.size(), 9u);
        for (float v : none->samples) EXPECT_EQ(v, 0.0f);
    }
    // A file that is not there, with no watch folder: status 3 and the path as message.
    instance->parameters().setConstant(path, std::string("/no/such/tone.wav"));
    hosttest::LogCapture log;
    auto missing = source->getAudio(fxx::String("sound"), 0.5, 0.005);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->samples.empty());
    if (effect->driver()->platform()->watchFolder().length() == 0) {
        EXPECT_EQ(missing->descriptor.status, 3);
        EXPECT_TRUE(log.contains("unselected watch folder. Path: /no/such/tone.wav\n"));
    }
    // No text, or an input no parameter feeds: no audio at all.
    instance->parameters().setConstant(path, std::string());
    EXPECT_FALSE(source->getAudio(fxx::String("sound"), 0.5, 0.005));
    EXPECT_FALSE(source->getAudio(fxx::String("input"), 0.5, 0.005));
}

}  // namespace

}  // namespace fxx::BrowserLaunch_test
