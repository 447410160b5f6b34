// What an operator being rendered reads through the execution context: inputs of the frame and of
// other frames, resized images, audio windows, regions.
#include "host/DriverExecContext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "audio/AudioFile.h"
#include "host/Effect.h"
#include "host/PluginContext.h"
#include "host/tests/HostTestEnvironment.h"
#include "host/tests/LogCapture.h"
#include "outside/headless/HeadlessHost.h"
#include "outside/headless/HostAPIs.h"

namespace fxx::ExecContext_test {

using FxxPlug4::DriverExecContext;
using FxxPlug4::ImagePtr;
using fxx::ID;
using fxx::Image;

namespace {

ImagePtr solid(int w, int h, float r, float g, float b, float a) {
    ImagePtr image(new Image(w, h, Image::kFormat_Float, Image::kChannelMask_RGBA));
    image->alphaType = Image::ALPHA_PREMULT;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return image;
}

float channel(ImagePtr const& image, int x, int y, int c) {
    return reinterpret_cast<float const*>(image->pixel(x, y))[c];
}

struct Instance {
    explicit Instance(char const* className) {
        instance = host.createInstance(className);
        EXPECT_TRUE(instance->valid());
        EXPECT_TRUE(instance->addParameters());
        effect = dynamic_cast<SLX_FxxEffect*>(instance->object().get());
        driver = effect->driver();
        cpu = PluginContext::instance()->cpuEngine;
    }
    std::int32_t hostId(char const* id) const { return driver->findParam(ID(id))->hostId; }

    fxx::headless::Host host;
    std::unique_ptr<fxx::headless::EffectInstance> instance;
    SLX_FxxEffect* effect = nullptr;
    FxxPlug4::Driver* driver = nullptr;
    boost::intrusive_ptr<fxx::Engine> cpu;
};

fxx::Operator::EvalContext evalAt(double frame, fxx::Box box) {
    fxx::Operator::EvalContext ctx;
    ctx.output.time = frame;
    ctx.output.dod = box;
    ctx.output.roi = box;
    return ctx;
}

}  // namespace

TEST(ExecContext, InputsOfTheFrameAndOfOtherFrames) {
    Instance fx("SLX_splitField");
    std::int32_t const src = fx.hostId("source");
    FxxPlug4::xFxRenderInfo info;
    info.input = solid(4, 4, 0.1f, 0.2f, 0.3f, 1.0f);
    info.current = 12;
    ImagePtr const earlier = solid(4, 4, 0.5f, 0.5f, 0.5f, 1.0f);
    ImagePtr const second = solid(2, 2, 0.25f, 0.125f, 0.0625f, 0.5f);
    fxx::platform::Dictionary state;
    std::map<int, ImagePtr> inputs{{src, second}};
    std::vector<DriverExecContext::FrameImage> frames{{0, 11, earlier}};
    DriverExecContext ctx(fx.driver, fx.cpu, &fx.instance->apiManager(), &info, info.input, 0,
                          FxxPlug4::kPrecisionDefault, &state, inputs, frames);

    fxx::Box const box(0, 0, 4, 4);
    auto image = [&](char const* input, double frame) {
        fxx::Operator::EvalContext e = evalAt(frame, box);
        ctx.eval(ID(input), e);
        return e.image;
    };
    EXPECT_EQ(image("input", 12), info.input);    // the host's tile of this frame
    EXPECT_EQ(channel(image("input", 11), 1, 1, 0), 0.5f);  // the scheduled frame
    EXPECT_EQ(image("input", 11.5), info.input);  // frames match exactly, or not at all

    // The second input is stretched to the main input's size: a flat picture stays flat.
    ImagePtr const stretched = image("src", 12);
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched->size.width, 4);
    EXPECT_EQ(stretched->dodHeight(), 4);
    EXPECT_EQ(stretched->format, Image::kFormat_Float);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_NEAR(channel(stretched, x, y, 1), 0.125f, 1e-6f) << x << "," << y;

    EXPECT_EQ(ctx.getDOD(ID("input")), box);
    EXPECT_EQ(ctx.getDOD(ID("src")), fxx::Box(0, 0, 2, 2));  // as delivered

    // An optional input that was not delivered is absent; a required one stands in for the input.
    DriverExecContext bare(fx.driver, fx.cpu, &fx.instance->apiManager(), &info, info.input, 0,
                           FxxPlug4::kPrecisionDefault, &state, {}, {});
    fxx::Operator::EvalContext e = evalAt(12, box);
    bare.eval(ID("src"), e);
    EXPECT_FALSE(e.image);
    EXPECT_EQ(bare.getImage(src, fxx::Size{4, 4}, box, false, 12), info.input);

    // At another frame the stand-in is the input's frame of that time, when it was scheduled.
    DriverExecContext scheduled(fx.driver, fx.cpu, &fx.instance->apiManager(), &info, info.input, 0,
                                FxxPlug4::kPrecisionDefault, &state, {}, frames);
    ImagePtr const before = scheduled.getImage(src, fxx::Size{4, 4}, box, false, 11);
    ASSERT_TRUE(before);
    EXPECT_EQ(channel(before, 1, 1, 0), 0.5f);
    EXPECT_EQ(scheduled.getImage(src, fxx::Size{4, 4}, box, false, 12), info.input);
    EXPECT_EQ(scheduled.getImage(src, fxx::Size{4, 4}, box, false, 10), info.input);  // not scheduled
}

TEST(ExecContext, ThePlugInStatesContextHasNoImages) {
    Instance fx("SLX_splitField");
    FxxPlug4::xFxRenderInfo info;
    FxxPlug4::PrepareContext::Schedule schedule;
    FxxPlug4::PrepareContext ctx(fx.driver, fx.cpu, &fx.instance->apiManager(), &info, schedule);
    EXPECT_EQ(ctx.getDOD(ID("input")), fxx::Box(0, 0, 100, 100));
    EXPECT_TRUE(ctx.getDOD(ID("src")).isEmpty());
    EXPECT_FALSE(ctx.getImage(0, fxx::Size{4, 4}, fxx::Box(0, 0, 4, 4), false, 0));
    fxx::Operator::OutputContext out;
    out.time = 7;
    ctx.prepare(ID("input"), out);
    ctx.prepare(ID("input"), out);
    ctx.prepare(ID("nothing"), out);
    EXPECT_EQ(schedule, (FxxPlug4::PrepareContext::Schedule{{0, 7.0}}));
}

TEST(ExecContext, ATransitionsSecondClipIsPlacedNotStretched) {
    Instance transition("SLX_dissolveTransition");
    Instance plain("SLX_splitField");
    FxxPlug4::xFxRenderInfo info;
    ImagePtr small = solid(2, 2, 0.5f, 0.25f, 0.125f, 1.0f);
    for (auto* fx : {&transition, &plain}) {
        DriverExecContext ctx(fx->driver, fx->cpu, &fx->instance->apiManager(), &info, nullptr, 0,
                              FxxPlug4::kPrecisionDefault);
        ImagePtr out = ctx.resizeImage(small, fxx::Size{4, 4}, fxx::Box(0, 0, 4, 4));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size.width, 4);
        EXPECT_EQ(out->size.height, 4);
        ASSERT_EQ(out->dod, fxx::Box(0, 0, 4, 4));
        bool const placed = fx == &transition;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                float const expected = placed ? (x < 2 && y < 2 ? 0.25f : 0.0f) : 0.25f;
                EXPECT_NEAR(channel(out, x, y, 1), expected, 1e-6f) << (placed ? "placed " : "stretched ") << x << "," << y;
            }
    }
}

TEST(ExecContext, PrecisionChoosesTheFormatOfResizedInputs) {
    Instance fx("SLX_splitField");
    FxxPlug4::xFxRenderInfo info;
    ImagePtr const half = fx.cpu->convert(solid(4, 4, 1, 1, 1, 1), Image::kFormat_Half, Image::ChannelMask(0));
    struct Case {
        std::int32_t precision;
        Image::Format format;
    };
    for (Case c : {Case{FxxPlug4::kPrecisionDefault, Image::kFormat_Float}, Case{FxxPlug4::kPrecisionHalf, Image::kFormat_Float},
                   Case{FxxPlug4::kPrecisionFloat, Image::kFormat_Float}, Case{FxxPlug4::kPrecisionDisabled, Image::kFormat_Float},
                   Case{7, Image::kFormat_Half}}) {
        DriverExecContext ctx(fx.driver, fx.cpu, &fx.instance->apiManager(), &info, nullptr, 0, c.precision);
        EXPECT_EQ(ctx.resizeImage(half, fxx::Size{4, 4}, fxx::Box(0, 0, 4, 4))->format, c.format) << c.precision;
    }
}

namespace {

// A 16-bit PCM WAV file written sample by sample.
void writeWav(std::string const& path, int channels, int rate, std::vector<std::int16_t> const& interleaved) {
    std::vector<std::uint8_t> b;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](std::uint32_t v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    };
    auto tag = [&](char const* t) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(t[i]));
    };
    std::uint32_t const data = std::uint32_t(interleaved.size() * 2);
    tag("RIFF"), u32(36 + data), tag("WAVE");
    tag("fmt "), u32(16), u16(1), u16(std::uint32_t(channels)), u32(std::uint32_t(rate)),
        u32(std::uint32_t(rate * channels * 2)), u16(std::uint32_t(channels * 2)), u16(16);
    tag("data"), u32(data);
    for (std::int16_t s : interleaved) u16(std::uint16_t(s));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

TEST(ExecContext, AudioWindowsOfAudioFiles) {
    // 50 frames at 1000 Hz: left sample i is 100 i, right -100 i (in 1/32768).
    std::string const stereo = hosttest::privateFolder() + "/stereo.wav";
    std::string const mono = hosttest::privateFolder() + "/mono.wav";
    std::vector<std::int16_t> lr, m;
    for (int i = 0; i < 50; ++i) lr.push_back(std::int16_t(100 * i)), lr.push_back(std::int16_t(-100 * i)), m.push_back(std::int16_t(7 * i));
    writeWav(stereo, 2, 1000, lr);
    writeWav(mono, 1, 1000, m);
    auto left = [](int i) { return 100.0f * float(i) / 32768.0f; };

    Instance fx("SLX_sltBlur");
    std::int32_t const audio = fx.hostId("audio");
    FxxPlug4::xFxRenderInfo info;
    struct Case {
        std::string file;
        std::int32_t selector;
        double start;
        std::int32_t count;
        double fps;
        std::vector<float> expected;  // empty: an empty block
        bool emptyBlock;
    };
    float const z = 0;
    std::vector<Case> const cases{
        {stereo, 1, 0.010, 3, 25, {left(10), left(11), left(12), left(13), left(14)}, false},
        {stereo, 2, 0.010, 2, 25, {-left(10), -left(11), -left(12)}, false},
        {stereo, 0, 0.010, 1, 25, {0.0f}, false},                    // the mix of i and -i
        {stereo, 1, 0.048, 3, 25, {left(48), left(49), z, z, z}, false},  // runs past the end
        {stereo, 1, -0.1, 2, 25, {z, z, z}, false},                   // before the file: silent
        {stereo, 1, -0.002, 3, 25, {z, z, left(0), left(1), left(2)}, false},  // from 0 on, the file's
        {stereo, 1, -0.0015, 3, 25, {z, left(0), left(1), left(2), left(3)}, false},  // truncated toward 0
        {stereo, 1, 0.051, 2, 25, {z, z, z}, false},                  // after it
        {stereo, 5, 0.010, 2, 25, {z, z, z}, false},                  // names no channel
        {mono, 2, 0.002, 2, 25, {7 * 2 / 32768.0f, 7 * 3 / 32768.0f, 7 * 4 / 32768.0f}, false},
        {stereo, 1, 0.010, 0, 25, {}, true},                          // no samples asked for
        {stereo, 1, 0.010, 3, 0, {}, true},                           // no frame rate
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.selector) + " " + std::to_string(c.start));
        fxx::platform::Dictionary state;
        state.set("audio", fxx::platform::Object::string(c.file));
        DriverExecContext ctx(fx.driver, fx.cpu, &fx.instance->apiManager(), &info, nullptr, 0,
                              FxxPlug4::kPrecisionDefault, &state, {}, {});
        fxx::Operator::EvalContext e;
        e.output.frameRate = c.fps;
        fxx::Audio::Descriptor request;
        request.channelSelector = c.selector;
        request.startTime = c.start;
        request.sampleCount = c.count;
        e.audio = new fxx::Audio(request);
        boost::intrusive_ptr<fxx::Audio> block = ctx.getAudio(audio, e);
        ASSERT_TRUE(block);
        if (c.emptyBlock) {
            EXPECT_TRUE(block->empty());
            EXPECT_EQ(block->descriptor.sampleCount, 0);
            continue;
        }
        EXPECT_EQ(block->descriptor.channels, 1);
        EXPECT_EQ(block->descriptor.sampleRate, 1000);
        EXPECT_DOUBLE_EQ(block->descriptor.duration, double(c.expected.size()) / 1000.0);
        ASSERT_EQ(block->samples.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(block->samples[i], c.expected[i]) << i;
    }

    // A file that cannot be loaded: an empty block and the log line.
    hosttest::LogCapture log;
    fxx::platform::Dictionary state;
    state.set("audio", fxx::platform::Object::string("/no/such/file.wav"));
    DriverExecContext ctx(fx.driver, fx.cpu, &fx.instance->apiManager(), &info, nullptr, 0,
                          FxxPlug4::kPrecisionDefault, &state, {}, {});
    fxx::Operator::EvalContext e;
    e.audio = new fxx::Audio(fxx::Audio::Descriptor{});
    EXPECT_TRUE(ctx.getAudio(audio, e)->empty());
    EXPECT_TRUE(log.contains("ERROR: SLX+ Audio file - file doesn't exist or otherwise can't load file at "
                             "unselected watch folder. Path: /no/such/file.wav\n"))
        << log.text();
}

}  // namespace fxx::ExecContext_test
