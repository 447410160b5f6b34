// Pulsewind through the service program: the Blur effect ("multiBlur") with its group on and
// sampler A driving "blur", on a WAV file written here, over a range of frames, equals renders
// with "blur" set by hand to what the graph of each frame gives (the graph built here by the same
// adaptor); the graph drawn over the output against the "over" rule; the messages of codes 1-3;
// OpenCL against the CPU (components within 1e-4); tiles against the whole frame (exactly).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "PulsewindFixture.h"
#include "audio/PulsewindAdaptor.h"
#include "audio/PulsewindDisplay.h"
#include "image/ImageFile.h"
#include "platform/foundation/Preferences.h"
#include "tests/support/ChartService.h"

namespace fxx::PulsewindService_ocl_test {
namespace {

constexpr int kRate = 44100;
constexpr char kDomain[] = "SLXFxPlug_x64";  // the package's preference domain

class PulsewindService : public test::ChartServiceTest {
protected:
    static void SetUpTestSuite() {
        ChartServiceTest::SetUpTestSuite();
        // Tones on whole bins of the 2048-sample transform (no leakage into the other bins): bin 20
        // for the first second, silence for the next, bins 12 and 20 for the third.
        std::vector<float> s(std::size_t(kRate * 3));
        auto tone = [](double bin, double t) { return std::sin(2 * std::numbers::pi * bin * kRate / 2048 * t); };
        for (std::size_t i = 0; i < s.size(); ++i) {
            double const t = double(i) / kRate;
            s[i] = float(t < 1 ? 0.5 * tone(20, t) : t < 2 ? 0.0 : 0.25 * (tone(12, t) + tone(20, t)));
        }
        wav_ = new std::string(file("tone.wav"));
        pulsewindtest::writeWav(*wav_, kRate, s);
        // A plain grey frame, large enough to look inside the graph's bars.
        Box const frame(0, 0, 480, 270);
        boost::intrusive_ptr<Image> grey(new Image(Image::Descriptor{
            Size{480, 270}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, frame}));
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x) {
                float* p = reinterpret_cast<float*>(grey->pixel(x, y));
                p[0] = p[1] = p[2] = 0.4f, p[3] = 1;
            }
        grey_ = new std::string(file("grey.png"));
        ASSERT_TRUE(ImageFile::save(grey, String(*grey_), "PNG", 100));
    }
    static void TearDownTestSuite() {
        delete wav_;
        delete grey_;
        wav_ = grey_ = nullptr;
        ChartServiceTest::TearDownTestSuite();
    }

    // The group on, sampler A replacing "blur" (40) by the output between 0 and its value.
    static std::vector<std::string> driven(std::string const& show) {
        return {"--render", "multiBlur",
                "--set",    "blur=40",
                "--set",    "_br.enabled=1",
                "--set",    "_br.audioPath=" + *wav_,
                "--set",    "_br.sampler.apply.A=Blur",
                "--set",    "_br.sampler.audioEffectOnParam.A=Replace Value",
                "--set",    "_br.sampler.audioOutput.range.A=0 to Current Value",
                "--set",    "_br.showGraph=" + show};
    }
    // The graph the adaptor builds for frame n (25 per second) of those settings.
    static boost::intrusive_ptr<FrequencyGraph> graphAt(double n) {
        pulsewindtest::Params p;
        p.values["_br.enabled"] = Value(true);
        p.values["_br.audioPath"] = Value(String(*wav_));
        p.values["_br.sampler.apply.A"] = Value(std::uint32_t(1));
        p.values["_br.sampler.audioEffectOnParam.A"] = Value(std::uint32_t(0));
        p.values["_br.sampler.audioOutput.range.A"] = Value(std::uint32_t(1));
        StringList menu;
        menu.split("blur,blurScale.x,blurScale.y", ',');
        Operator::EvalContext const e = pulsewindtest::at(n, 25);
        return PulsewindAdaptor().createGraph({p, e, String(), menu});
    }
    static std::string number(float v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", double(v));
        return text;
    }

    static inline std::string* wav_ = nullptr;
    static inline std::string* grey_ = nullptr;
};

double worstDifference(Image const& a, Image const& b) {
    if (!(a.dod == b.dod)) return INFINITY;
    double worst = 0;
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        for (int x = a.dod.x0; x < a.dod.x1; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, double(std::fabs(reinterpret_cast<float const*>(a.pixel(x, y))[c] -
                                                         reinterpret_cast<float const*>(b.pixel(x, y))[c])));
    return worst;
}

// The message's box laid over pictures: where `shown` differs from the picture under it, or
// `message` from its own, both show the same box; elsewhere each is its picture (but for the
// rounding of the composite that lays the box on). The box is part of the frame, mostly black
// (the text white on it), and leaves the corners alone.
void expectTheSameBoxOver(Image const& shown, Image const& under, Image const& message, Image const& messageUnder) {
    ASSERT_TRUE(shown.dod == under.dod && shown.dod == message.dod && shown.dod == messageUnder.dod);
    auto differs = [](Image const& a, Image const& b, int x, int y) {
        for (int c = 0; c < 4; ++c)
            if (std::fabs(reinterpret_cast<float const*>(a.pixel(x, y))[c] - reinterpret_cast<float const*>(b.pixel(x, y))[c]) > 1e-4f)
                return true;
        return false;
    };
    int box = 0, black = 0, unlike = 0;
    for (int y = shown.dod.y0; y < shown.dod.y1; ++y)
        for (int x = shown.dod.x0; x < shown.dod.x1; ++x) {
            if (!differs(shown, under, x, y) && !differs(message, messageUnder, x, y)) continue;
            ++box;
            unlike += differs(shown, message, x, y);
            float const* p = reinterpret_cast<float const*>(shown.pixel(x, y));
            black += p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f && p[3] == 1.0f;
        }
    int const all = shown.dod.width() * shown.dod.height();
    EXPECT_EQ(unlike, 0);
    EXPECT_GT(box, all / 20);
    EXPECT_LT(box, all * 19 / 20);
    EXPECT_GT(black, box / 2);
    EXPECT_FALSE(differs(shown, under, shown.dod.x0, shown.dod.y0));
}

TEST_F(PulsewindService, TheSamplerDrivesBlurAsIfSetByHand) {
    std::vector<std::string> frames = driven("No");
    frames.insert(frames.end(), {"-i", *input_, "--frames", "10-12", "--depth", "float"});
    ASSERT_TRUE(run(frames, file("driven_%04d.exr")));
    // Frames 10 to 12 hear one tone, 35 silence, 60 two tones in sampler A's box: distinct values.
    std::vector<float> seen;
    for (double n : {10.0, 11.0, 12.0, 35.0, 60.0}) {
        SCOPED_TRACE(n);
        boost::intrusive_ptr<FrequencyGraph> const graph = graphAt(n);
        ASSERT_TRUE(graph);
        ASSERT_EQ(graph->samplerOutputs.size(), 1u);
        float const minMax[2] = {0, 300};
        float const blur = GEN3::AudioReactor::EvaluateReactorOutput(graph.get(), 1, minMax, 40.0f);
        seen.push_back(blur);
        boost::intrusive_ptr<Image> const byHand = render({"--render", "multiBlur", "--set", "blur=" + number(blur),
                                                           "-i", *input_, "--frame", std::to_string(int(n))});
        ASSERT_TRUE(byHand);
        boost::intrusive_ptr<Image> got;
        if (n <= 12) {
            char name[32];
            std::snprintf(name, sizeof name, "driven_%04d.exr", int(n));
            got = ImageFile::readEXR(String(file(name)), nullptr);
        } else {
            std::vector<std::string> one = driven("No");
            one.insert(one.end(), {"-i", *input_, "--frame", std::to_string(int(n))});
            got = render(one);
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(worstDifference(*got, *byHand), 0.0) << "blur " << blur;
    }
    EXPECT_GT(seen[4], seen[0]);
    EXPECT_GT(seen[0], seen[3]);
    EXPECT_EQ(seen[3], 0.0f);  // silence: no reaction
}

TEST_F(PulsewindService, TheGraphIsDrawnOverTheOutputOnBothEnginesAndInTiles) {
    int const frame = 10;
    std::vector<std::string> shown = driven("Yes"), hidden = driven("No");
    for (auto* a : {&shown, &hidden}) a->insert(a->end(), {"-i", *grey_, "--frame", std::to_string(frame)});
    boost::intrusive_ptr<Image> const under = render(hidden);
    boost::intrusive_ptr<Image> const cpu = render(shown);
    ASSERT_TRUE(under && cpu);
    // The tallest bar near its top, above sampler A's box (the lower half): its ramp colour at half
    // opacity (8-bit) over what the effect made.
    boost::intrusive_ptr<FrequencyGraph> const graph = graphAt(frame);
    ASSERT_TRUE(graph && !graph->values.empty());
    int const N = int(graph->values.size());
    int tallest = 0;
    for (int i = 0; i < N; ++i)
        if (graph->values[std::size_t(i)] > graph->values[std::size_t(tallest)]) tallest = i;
    pulsewind::GraphLayout const l = pulsewind::graphLayout({-0.495f, 0.495f}, {0.495f, -0.495f}, float(N));
    float const x = l.origin.x + float(tallest) * (l.bar - l.overlap) + l.bar / 2;
    float const h = std::min(graph->values[std::size_t(tallest)] * 100 * l.height, l.height);
    float const y = l.origin.y + 0.9f * h;
    ASSERT_GT(y, 0.05f);
    int const px = int((x + 0.5f) * 480), py = int(270 - (y + 0.5f) * 270);
    Pixel const c = pulsewind::createClassicGradient(0.5f)(float(tallest) / float(N));
    auto q = [](float v) { return float(std::uint8_t(v * 255 + 0.5f)) / 255; };
    float const a = q(0.5f);
    float const* below = reinterpret_cast<float const*>(under->pixel(px, py));
    float const* got = reinterpret_cast<float const*>(cpu->pixel(px, py));
    EXPECT_NEAR(got[0], q(c.r) * a + below[0] * (1 - a), 1e-5);
    EXPECT_NEAR(got[1], q(c.g) * a + below[1] * (1 - a), 1e-5);
    EXPECT_NEAR(got[2], q(c.b) * a + below[2] * (1 - a), 1e-5);

    std::vector<std::string> ocl = shown;
    ocl.insert(ocl.end(), {"--engine", "opencl"});
    boost::intrusive_ptr<Image> const onOcl = render(ocl);
    ASSERT_TRUE(onOcl);
    EXPECT_LE(worstDifference(*onOcl, *cpu), 1e-4);
    for (char const* tile : {"32", "50x30"}) {
        std::vector<std::string> tiled = shown;
        tiled.insert(tiled.end(), {"--tile", tile});
        boost::intrusive_ptr<Image> const tiles = render(tiled);
        ASSERT_TRUE(tiles);
        EXPECT_EQ(worstDifference(*tiles, *cpu), 0.0) << tile;
    }
}

TEST_F(PulsewindService, AudioProblemsShowTheirMessages) {
    // The message is the text operator's box laid over the effect's output, which stays visible
    // around it: Pulsewind's codes 1 and 2 show the box the visualiser shows over its input for the
    // host's codes 1 and 3.
    auto pulsewind = [&](std::string const& path) {
        std::vector<std::string> a = {"--render", "multiBlur", "--set", "_br.enabled=1", "-i", *input_};
        if (!path.empty()) a.insert(a.end(), {"--set", "_br.audioPath=" + path});
        return render(a);
    };
    auto visualiser = [&](std::string const& path) {
        std::vector<std::string> a = {"--render", "audioVis", "-i", *input_};
        if (!path.empty()) a.insert(a.end(), {"--set", "av.audioPath=" + path});
        return render(a);
    };
    boost::intrusive_ptr<Image> const plain = render({"--render", "multiBlur", "-i", *input_});
    boost::intrusive_ptr<Image> const none = pulsewind(""), noneVis = visualiser("");
    boost::intrusive_ptr<Image> const lost = pulsewind("/old/place/tone.wav"),
                                      lostVis = visualiser("/old/place/tone.wav");
    ASSERT_TRUE(plain && none && noneVis && lost && lostVis);
    EXPECT_GT(worstDifference(*none, *plain), 0.5);
    expectTheSameBoxOver(*none, *plain, *noneVis, *source_);
    expectTheSameBoxOver(*lost, *plain, *lostVis, *source_);
    EXPECT_GT(worstDifference(*lost, *none), 0.1);

    // With a watch folder that holds no such file: code 3, which names the path tried there (the
    // visualiser's host answer: code 4, which names the folder).
    std::filesystem::create_directories(file("watch"));
    auto& store = platform::PreferenceStore::standard();
    std::string const folder = file("watch");
    ASSERT_TRUE(store.setAppValue("HVDWatchFolder",
                                  platform::Object::data(platform::Bytes(folder.begin(), folder.end())), kDomain));
    ASSERT_TRUE(store.appSynchronize(kDomain));
    boost::intrusive_ptr<Image> const searched = pulsewind("/old/place/tone.wav");
    boost::intrusive_ptr<Image> const searchedVis = visualiser("/old/place/tone.wav");  // the host's code 4
    // And found there by name: the graph again.
    std::filesystem::copy_file(*wav_, file("watch/tone.wav"));
    boost::intrusive_ptr<Image> const found = pulsewind("/old/place/tone.wav");
    boost::intrusive_ptr<Image> const direct = pulsewind(*wav_);
    boost::intrusive_ptr<Image> const foundVis = visualiser("/old/place/tone.wav");
    store.removeAppValue("HVDWatchFolder", kDomain);
    store.appSynchronize(kDomain);
    ASSERT_TRUE(searched && found && direct && searchedVis && foundVis);
    EXPECT_GT(worstDifference(*searched, *lost), 0.1);
    EXPECT_GT(worstDifference(*searchedVis, *lostVis), 0.1);
    EXPECT_GT(worstDifference(*foundVis, *searchedVis), 0.1);
    EXPECT_EQ(worstDifference(*found, *direct), 0.0);
    EXPECT_GT(worstDifference(*found, *searched), 0.1);
}

}  // namespace
}  // namespace fxx::PulsewindService_ocl_test
