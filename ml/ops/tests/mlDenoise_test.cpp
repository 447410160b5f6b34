// DeNoise ML against our learning library (test mode: the mean of frames i - 1, i, i + 1 as the
// host's callback mirrors them into the clip), driven through an input context that serves a
// different picture at every frame: the output against that mean computed naively, the noise
// picture, what prepare hands the library, a source without pixels, failures; and real mode's
// strengths on pictures of known noise, and clean footage.
#include <gtest/gtest.h>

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
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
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

// Real mode on a picture of known noise: a smooth colour field with sharp-edged blocks and a fine
// stripe texture, Gaussian noise of deviation sigma added to R, G and B of three frames. The
// library estimates the noise itself, so every strength must help at every level, "Light" take
// away at least a fifth of the error from 0.02 up and "Strong" more; clean footage (and its alpha)
// comes back as it went in. The error is measured against the clean picture, an independent
// reference.
TEST_F(Denoise, RealModeStrengthsFollowTheNoise) {
    ::unsetenv("FXX_ML_TEST");
    Size const big{160, 96};
    Box const box(0, 0, big.width, big.height);
    ImagePtr clean(new Image(Image::Descriptor{big, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                               Image::ALPHA_PREMULT, box}));
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            float* p = clean->row<float>(y) + x * 4;
            p[0] = 0.3f + 0.4f * float(x) / 160.0f, p[1] = 0.5f, p[2] = 0.6f - 0.3f * float(y) / 96.0f, p[3] = 1;
            if (x >= 20 && x < 60 && y >= 30 && y < 70) p[0] = 0.9f, p[1] = 0.2f;
            if (x >= 100 && x < 140 && y >= 10 && y < 50) p[1] += 0.15f * std::sin(float(x) * 1.3f);
        }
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
    auto const denoised = [&](Clip const& clip, int model) {
        Clip c = clip;
        c.values[ID("modelNum")] = Value(std::int32_t(model));
        auto request = test::Request::whole(big);
        request.time = 1;
        request.duration = 3;
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(request, engine_.get());
        EXPECT_TRUE(harness_.op().eval(ID("output"), c, ctx));
        return ctx.image;
    };
    for (float const sigma : {0.01f, 0.02f, 0.05f}) {
        SCOPED_TRACE(sigma);
        std::mt19937 random(7);
        std::normal_distribution<float> grain(0.0f, sigma);
        Clip clip;
        for (int i = 0; i < 3; ++i) {
            ImagePtr noisy(new Image(clean->descriptor()));
            for (int y = 0; y < big.height; ++y)
                for (int x = 0; x < big.width; ++x)
                    for (int c = 0; c < 4; ++c)
                        noisy->row<float>(y)[x * 4 + c] = clean->row<float>(y)[x * 4 + c] + (c == 3 ? 0.0f : grain(random));
            clip.frames[i] = noisy;
        }
        double const before = error(*clip.frames.at(1));
        ImagePtr const light = denoised(clip, 0), strong = denoised(clip, 1);
        ASSERT_TRUE(light && strong);
        double const afterLight = error(*light), afterStrong = error(*strong);
        EXPECT_LT(afterLight, before) << before << " -> " << afterLight;
        EXPECT_LT(afterStrong, before) << before << " -> " << afterStrong;
        if (sigma >= 0.02f) {
            EXPECT_LT(afterLight, 0.8 * before) << before << " -> " << afterLight;
            EXPECT_LT(afterStrong, afterLight);
        }
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x) ASSERT_EQ(strong->row<float>(y)[x * 4 + 3], 1.0f);
    }
    // Clean footage with alphas below 1 and colour beyond 0 .. 1: every value comes back.
    Clip clip;
    for (int i = 0; i < 3; ++i) {
        ImagePtr frame(new Image(clean->descriptor()));
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    float const v = clean->row<float>(y)[x * 4 + c];
                    frame->row<float>(y)[x * 4 + c] = c == 3 ? 0.5f + 0.5f * float(x) / 160.0f : 1.6f * v - 0.2f;
                }
        clip.frames[i] = frame;
    }
    for (int model : {0, 1}) {
        ImagePtr const out = denoised(clip, model);
        ASSERT_TRUE(out);
        EXPECT_LE(test::maxDifference(*out, *clip.frames.at(1), box), 1e-6) << model;
    }
}

}  // namespace
}  // namespace fxx::mlDenoise_test
