// DeNoise ML against our learning library (test mode: the mean of frames i - 1, i, i + 1 as the
// host's callback mirrors them into the clip), driven through an input context that serves a
// different picture at every frame: the output against that mean computed naively, the noise
// picture, what prepare hands the library, a source without pixels, failures; and real mode's
// non-local means on a noisy picture, and against OpenCV's own call on the same 16-bit colour.
#include <gtest/gtest.h>

#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Log.h"
#include "image/CpuEngine.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::mlDenoise_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

Size const kFrame{24, 16};

// Frame n of a clip: its own picture; every request is counted. Preparing gives the frame's data
// box as domain unless `noDomain`.
struct Clip : Operator::InputContext {
    std::map<int, ImagePtr> frames;
    std::map<ID, Value> values;
    bool noDomain = false;
    mutable std::vector<double> asked;

    ImagePtr at(double t) const {
        auto it = frames.find(int(std::lround(t)));
        return it == frames.end() ? nullptr : it->second;
    }
    void prepare(ID const&, Operator::OutputContext& out) const override {
        if (ImagePtr p = at(out.time); p && !noDomain) out.dod = p->dod;
    }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        if (input != ID("input")) return;
        asked.push_back(ctx.output.time);
        ctx.image = at(ctx.output.time);
    }
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double time = kCurrentTime) const override {
        ImagePtr p = at(time);
        return p ? p->dod : Box();
    }
    bool outputDodResizingEnabled() const override { return false; }
};

Clip clipOf(int n, std::uint32_t seed) {
    Clip c;
    for (int i = 0; i < n; ++i) c.frames[i] = test::picture(kFrame, seed + std::uint32_t(i));
    return c;
}

class Denoise : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libraryReady);
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
    }
    void TearDown() override {
        ::unsetenv("FXX_ML_RECORD");
        ::unsetenv("FXX_ML_ANSWER");
        ::setenv("FXX_ML_TEST", "1", 1);
    }
    std::vector<std::string> record() {
        std::vector<std::string> out;
        std::ifstream in(dir_.file("record"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        std::ofstream(dir_.file("record"), std::ios::trunc);
        return out;
    }

    // One evaluation of the output at frame t of an n-frame clip over the region.
    test::Result render(Clip const& clip, double t, double n, char const* output, Box region = Box(0, 0, 24, 16)) {
        auto request = test::Request::tile(kFrame, region);
        request.time = t;
        request.duration = n;
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(request, engine_.get());
        test::Result r;
        r.ok = harness_.op().eval(ID(output), clip, ctx);
        r.image = ctx.image;
        return r;
    }

    test::TempDir dir_;
    test::Harness harness_{"mlDenoise"};
    boost::intrusive_ptr<Engine> engine_ = test::cpuEngine();
};

bool has(std::string const& line, std::string const& part) {
    return line.find(part) != std::string::npos;
}

TEST_F(Denoise, OutputIsTheMeanOfTheNeighbouringFramesAndNoiseWhatItRemoved) {
    Clip const clip = clipOf(5, 20);
    // Frames asked at each time (the ends mirrored back into the clip).
    struct Case {
        double t;
        int frames[3];
    };
    Case const cases[] = {{2, {1, 2, 3}}, {0, {1, 0, 1}}, {4, {3, 4, 3}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.t);
        test::Result out = render(clip, c.t, 5, "output");
        test::Result noise = render(clip, c.t, 5, "noise");
        ASSERT_TRUE(out.ok && out.image && noise.ok && noise.image);
        Image const& s = *clip.frames.at(int(c.t));
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* o = out.image->row<float>(y) + x * 4;
                float const* q = noise.image->row<float>(y) + x * 4;
                float const* p = s.row<float>(y) + x * 4;
                for (int ch = 0; ch < 3; ++ch) {
                    float sum = 0;
                    for (int f : c.frames) sum += clip.frames.at(f)->row<float>(y)[x * 4 + ch];
                    float const mean = sum / 3.0f;
                    ASSERT_NEAR(o[ch], mean, 1e-6) << x << "," << y;
                    ASSERT_NEAR(q[ch], p[ch] - mean + 0.5f, 1e-6) << x << "," << y;
                }
                ASSERT_EQ(o[3], p[3]);
                ASSERT_EQ(q[3], p[3]);
            }
    }
    auto const calls = record();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(has(calls[0], "command=4 target=1 frame=2 frames=5")) << calls[0];
    EXPECT_TRUE(has(calls[0], "asked=1..3")) << calls[0];
}

TEST_F(Denoise, PrepareAnEmptyDomainAsAHundredSquare) {
    Clip clip = clipOf(3, 40);
    clip.noDomain = true;
    auto request = test::Request::whole(kFrame);
    request.dod = Box();
    request.duration = 3;
    Operator::OutputContext out = test::outputContext(request, engine_.get());
    out.dod = Box();
    record();
    harness_.op().prepare(ID("output"), clip, out);
    auto const calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "command=3 target=1")) << calls[0];
    EXPECT_TRUE(has(calls[0], "in=1:0,0,100,100:descriptor out=1:0,0,100,100:descriptor")) << calls[0];
}

// A source without pixels gives an output over the whole region; the noise there reads the source
// as transparent black (no pixel outside its box is read).
TEST_F(Denoise, ASourceWithoutPixelsIsReadAsTransparent) {
    Clip clip;
    for (int i = 0; i < 3; ++i)
        clip.frames[i] = ImagePtr(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                              Image::ALPHA_PREMULT, Box(0, 0, 0, 0)}));
    Box const region(0, 0, 24, 16);
    test::Result noise = render(clip, 1, 3, "noise", region);
    ASSERT_TRUE(noise.ok && noise.image);
    EXPECT_EQ(noise.image->dod, region);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* q = noise.image->row<float>(y) + x * 4;
            ASSERT_EQ(q[0], 0.5f);
            ASSERT_EQ(q[3], 0.0f);
        }
}

TEST_F(Denoise, ADecliningOrFailingLibraryLeavesTheInput) {
    Clip const clip = clipOf(3, 60);
    for (char const* status : {"1", "3"}) {
        std::ofstream(dir_.file("answer")) << "status 4 " << status << "\n";
        ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
        test::Result r = render(clip, 1, 3, "output");
        EXPECT_FALSE(r.ok) << status;
        EXPECT_EQ(r.image, clip.frames.at(1)) << status;
    }
}

// Real mode: OpenCV's non-local means (the strong model) brings a noisy picture closer to the clean
// one (the model's quality is not what is checked, but that the frame reaches it and its picture
// comes back).
TEST_F(Denoise, RealModeRemovesNoiseWithNonLocalMeans) {
    ::unsetenv("FXX_ML_TEST");
    Size const big{96, 64};
    ImagePtr clean(new Image(Image::Descriptor{big, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                               Image::ALPHA_PREMULT, Box(0, 0, 96, 64)}));
    std::mt19937 random(7);
    std::normal_distribution<float> grain(0.0f, 0.06f);
    Clip clip;
    clip.values[ID("modelNum")] = Value(std::int32_t(1));
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            float* p = clean->row<float>(y) + x * 4;
            p[0] = 0.3f + 0.4f * float(x) / 96.0f, p[1] = 0.5f, p[2] = 0.6f - 0.3f * float(y) / 64.0f, p[3] = 1;
        }
    for (int i = 0; i < 3; ++i) {
        ImagePtr noisy(new Image(clean->descriptor()));
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    float const v = clean->row<float>(y)[x * 4 + c];
                    noisy->row<float>(y)[x * 4 + c] = c == 3 ? 1.0f : std::clamp(v + grain(random), 0.0f, 1.0f);
                }
        clip.frames[i] = noisy;
    }
    auto request = test::Request::whole(big);
    request.time = 1;
    request.duration = 3;
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(request, engine_.get());
    struct Collect : LogHandler {
        using LogHandler::operator<<;
        LogHandler& operator<<(char const* text) override {
            text_ += text;
            return *this;
        }
        std::string text_;
    } log;
    std::unique_ptr<Log> own;
    if (!Log::instance()) own = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
    Log::instance()->addHandler(&log);
    bool const ok = harness_.op().eval(ID("output"), clip, ctx);
    Log::instance()->removeHandler(&log);
    ASSERT_TRUE(ok) << log.text_;
    ASSERT_TRUE(ctx.image);
    auto const error = [&](Image const& a) {
        double sum = 0;
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double const d = a.row<float>(y)[x * 4 + c] - clean->row<float>(y)[x * 4 + c];
                    sum += d * d;
                }
        return std::sqrt(sum / (big.width * big.height * 3));
    };
    double const before = error(*clip.frames.at(1)), after = error(*ctx.image);
    EXPECT_LT(after, before * 0.6) << before << " -> " << after;
}

// Real mode writes OpenCV's non-local means of the frame's colour made 16-bit (clamped to 0..1),
// with the settings of the strong model, back as floats over the frame, the frame's alpha kept:
// to the bit, against OpenCV called here on the same 16-bit picture. Rows of many bands, with
// values beyond 0..1 and alphas below 1.
TEST_F(Denoise, RealModeIsNonLocalMeansOfTheSixteenBitColour) {
    ::unsetenv("FXX_ML_TEST");
    Size const big{97, 131};
    Box const box(0, 0, big.width, big.height);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-0.1f, 1.1f), alpha(0.2f, 1.0f);
    Clip clip;
    clip.values[ID("modelNum")] = Value(std::int32_t(1));
    for (int i = 0; i < 3; ++i) {
        ImagePtr frame(new Image(Image::Descriptor{big, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                   Image::ALPHA_PREMULT, box}));
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x) {
                float* p = frame->row<float>(y) + x * 4;
                for (int c = 0; c < 3; ++c) p[c] = value(random);
                p[3] = alpha(random);
            }
        clip.frames[i] = frame;
    }
    Image const& source = *clip.frames.at(1);
    cv::Mat rgb(big.height, big.width, CV_16UC3), want;
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.ptr<std::uint16_t>(y)[x * 3 + c] =
                    std::uint16_t(std::clamp(source.row<float>(y)[x * 4 + c], 0.0f, 1.0f) * 65535.0f + 0.5f);
    cv::fastNlMeansDenoising(rgb, want, std::vector<float>{8000.0f}, 7, 21, cv::NORM_L1);

    auto request = test::Request::whole(big);
    request.time = 1;
    request.duration = 3;
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(request, engine_.get());
    ASSERT_TRUE(harness_.op().eval(ID("output"), clip, ctx));
    ASSERT_TRUE(ctx.image);
    ASSERT_EQ(ctx.image->dod, box);
    int wrong = 0;
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x)
            for (int c = 0; c < 4; ++c) {
                float const got = ctx.image->row<float>(y)[x * 4 + c];
                float const expected =
                    c == 3 ? source.row<float>(y)[x * 4 + 3] : float(want.ptr<std::uint16_t>(y)[x * 3 + c]) / 65535.0f;
                if (got != expected && ++wrong <= 5) ADD_FAILURE() << x << "," << y << " channel " << c << ": " << got
                                                                   << " against " << expected;
            }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace fxx::mlDenoise_test
