// The optical flow operator "mlOpticalFlow" against our learning library in test mode (the move of
// the marker colour's centroid from frame i to i + 1, written everywhere): the two-channel float
// output and its geometry, the layer it reads, the box the library gets when the domain is empty,
// a declining library; and Motion Blur ML's learned path on it, the flow stored in the flow store
// and found there again. Real mode (DIS): a shifted picture's flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "effects/blur/motion/FlowCache.h"
#include "effects/blur/motion/tests/MotionBlurSupport.h"
#include "image/CpuEngine.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::mlOpticalFlow_test {
namespace {

using test::Clip;
using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

Size const kFrame{32, 24};
Box const kWhole(0, 0, 32, 24);

// Frame k of a clip whose 4 x 4 marker moves by (dx, dy) a frame from (4, 3).
ImagePtr markerFrame(Size frame, int k, int dx, int dy, std::uint32_t seed) {
    ImagePtr p = test::picture(frame, seed);
    for (int y = 3 + dy * k; y < 7 + dy * k; ++y)
        for (int x = 4 + dx * k; x < 8 + dx * k; ++x) {
            float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
            q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
        }
    return p;
}

std::vector<ImagePtr> markerClip(Size frame, int n, int dx, int dy) {
    std::vector<ImagePtr> frames;
    for (int k = 0; k < n; ++k) frames.push_back(markerFrame(frame, k, dx, dy, 40 + std::uint32_t(k)));
    return frames;
}

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libraryReady);
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
        ASSERT_TRUE(flow_.init(ID("mlOpticalFlow"), static_cast<Host const*>(nullptr)));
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
    int flowRenders() {
        int n = 0;
        for (std::string const& l : record()) n += l.find("command=4 target=3") != std::string::npos;
        return n;
    }
    // The operator evaluated at frame `time` of a clip of `duration` frames.
    bool eval(Clip const& clip, double time, double duration, Operator::EvalContext& ctx, Engine& engine) const {
        ctx.output = test::outputContext(test::Request::whole(kFrame), &engine);
        ctx.output.time = time;
        ctx.output.duration = duration;
        return flow_.op()->eval(ID("output"), clip, ctx);
    }

    test::TempDir dir_;
    OpAdapter flow_;
};

bool has(std::string const& line, std::string const& part) {
    return line.find(part) != std::string::npos;
}

// Every pixel of a two-channel float image over `box` holds (dx, dy).
void expectMotion(Image const& image, Box const& box, float dx, float dy) {
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
            ASSERT_EQ(p[0], dx) << x << "," << y;
            ASSERT_EQ(p[1], dy) << x << "," << y;
        }
}

TEST_F(Flow, AMarkerMovingFiveAndThreeGivesTwoFloatChannelsOfThatMotion) {
    auto engine = test::cpuEngine();
    Clip clip;
    clip.frames["input"] = markerClip(kFrame, 5, 5, 3);
    record();
    Operator::EvalContext ctx;
    ASSERT_TRUE(eval(clip, 1, 5, ctx, *engine));
    ASSERT_TRUE(ctx.image);
    EXPECT_EQ(ctx.image->channelMask, Image::ChannelMask(768));
    EXPECT_EQ(ctx.image->format, Image::kFormat_Float);
    EXPECT_EQ(ctx.image->dod, kWhole);
    EXPECT_EQ(ctx.image->size, kFrame);
    expectMotion(*ctx.image, kWhole, 5.0f, 3.0f);
    auto const calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "command=4 target=3 frame=1 frames=5")) << calls[0];
    EXPECT_TRUE(has(calls[0], "asked=1..2")) << calls[0];
    EXPECT_TRUE(has(calls[0], "out=3:0,0,32,24:pixels")) << calls[0];
    EXPECT_TRUE(has(calls[0], "status=0")) << calls[0];

    // No marker: no motion.
    Clip still;
    still.frames["input"] = {test::picture(kFrame, 3)};
    Operator::EvalContext none;
    ASSERT_TRUE(eval(still, 0, 1, none, *engine));
    expectMotion(*none.image, kWhole, 0.0f, 0.0f);
}

TEST_F(Flow, AConnectedSourceIsReadAndTheOutputKeepsTheInputsGeometry) {
    auto engine = test::cpuEngine();
    Clip clip;
    Box const part(0, 0, 30, 22);  // the input's own data box
    clip.frames["input"] = {test::picture(kFrame, 5, part)};
    // A larger layer whose marker moves by (2, -1) a frame from (6, 12).
    for (int k = 0; k < 4; ++k) {
        ImagePtr p = test::picture(Size{40, 30}, 9 + std::uint32_t(k));
        for (int y = 12 - k; y < 16 - k; ++y)
            for (int x = 6 + 2 * k; x < 10 + 2 * k; ++x) {
                float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
                q[0] = 1, q[1] = 0, q[2] = 1, q[3] = 1;
            }
        clip.frames["source"].push_back(p);
    }
    Operator::EvalContext ctx;
    ASSERT_TRUE(eval(clip, 2, 4, ctx, *engine));
    ASSERT_TRUE(ctx.image);
    EXPECT_EQ(ctx.image->dod, part);
    EXPECT_EQ(ctx.image->size, kFrame);
    expectMotion(*ctx.image, part, 2.0f, -1.0f);
    // The library's two frames, of the layer.
    EXPECT_NE(std::find(clip.evaluated.begin(), clip.evaluated.end(), "source 2"), clip.evaluated.end());
    EXPECT_NE(std::find(clip.evaluated.begin(), clip.evaluated.end(), "source 3"), clip.evaluated.end());

    // The source without pixels: the input's frames, which hold no marker.
    clip.frames.erase("source");
    Operator::EvalContext plain;
    ASSERT_TRUE(eval(clip, 0, 1, plain, *engine));
    expectMotion(*plain.image, part, 0.0f, 0.0f);
}

TEST_F(Flow, AnEmptyDomainGivesTheLibraryAHundredSquare) {
    Clip clip;
    clip.frames["input"] = markerClip(kFrame, 3, 5, 3);
    auto engine = test::cpuEngine();
    Operator::OutputContext out = test::outputContext(test::Request::whole(kFrame), engine.get());
    out.roi = Box();
    out.dod = Box();
    out.duration = 3;
    record();
    EXPECT_TRUE(flow_.op()->prepare(ID("output"), clip, out));
    auto const calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "command=3 target=3")) << calls[0];
    EXPECT_TRUE(has(calls[0], "out=3:0,0,100,100:descriptor")) << calls[0];
    EXPECT_TRUE(has(calls[0], "status=0")) << calls[0];

    // No engine: no library call.
    Operator::OutputContext bare = out;
    bare.engine = nullptr;
    EXPECT_FALSE(flow_.op()->prepare(ID("output"), clip, bare));
    EXPECT_TRUE(record().empty());
}

TEST_F(Flow, ADecliningLibraryLeavesTheInputAndAnswersFalse) {
    auto engine = test::cpuEngine();
    Clip clip;
    clip.frames["input"] = markerClip(kFrame, 3, 5, 3);
    std::ofstream(dir_.file("answer")) << "status 4 1\n";
    ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    Operator::EvalContext ctx;
    EXPECT_FALSE(eval(clip, 0, 3, ctx, *engine));
    ASSERT_TRUE(ctx.image);
    EXPECT_EQ(ctx.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(test::maxDifference(*ctx.image, *clip.frames["input"][0], kWhole), 0.0);
}

// Motion Blur ML with the flow child whole: the learned flow blurs along the marker's motion; the
// second render of the frame finds the flow in the store and asks the library nothing.
TEST_F(Flow, MotionBlurRunsItsLearnedPathAndFindsTheFlowInTheStore) {
    auto engine = test::cpuEngine();
    Clip clip;
    clip.frames["input"] = markerClip(kFrame, 5, 5, 3);
    clip.values["motionBlur.smoothness"] = Value(0.0);  // the warp of the flow as it is
    test::Effect effect;
    test::Request r = test::Request::whole(kFrame);
    r.time = 2;
    r.duration = 5;
    std::size_t const before = FlowCache::shared().size();
    record();
    test::Result const first = effect.render(clip, r, *engine);
    ASSERT_TRUE(first.ok && first.image);
    EXPECT_EQ(flowRenders(), 1);
    EXPECT_EQ(FlowCache::shared().size(), before + 1);
    EXPECT_GT(test::maxDifference(*first.image, *clip.frames["input"][2], kWhole), 0.05) << "not blurred";

    test::Result const again = effect.render(clip, r, *engine);
    ASSERT_TRUE(again.ok && again.image);
    EXPECT_EQ(flowRenders(), 0);
    EXPECT_EQ(test::maxDifference(*again.image, *first.image, kWhole), 0.0);

    // The blur follows the motion: a uniform (5, 3) flow blurs like the same flow given as a UV
    // layer.
    Clip uv = clip;
    uv.frames["source"] = {test::uvLayer(kFrame, [](int, int) { return std::pair{5.0f, 3.0f}; })};
    uv.values["sourceMode"] = Value(std::int32_t(1));
    test::Result const byLayer = effect.render(uv, r, *engine);
    ASSERT_TRUE(byLayer.ok && byLayer.image);
    EXPECT_LE(test::maxDifference(*byLayer.image, *first.image, kWhole), 1e-3);
}

// Real mode: DIS finds a picture shifted by (3, 2) pixels, away from the borders.
TEST_F(Flow, RealModeFindsTheShiftOfAPictureWithDis) {
    ::unsetenv("FXX_ML_TEST");
    Size const frame{160, 120};
    auto frameAt = [&](int k) {
        ImagePtr p(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                               Image::ALPHA_PREMULT, Box(0, 0, frame.width, frame.height)}));
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                float const u = float(x - 3 * k), v = float(y - 2 * k);
                float const g =
                    0.5f + 0.25f * std::sin(u * 0.21f) * std::cos(v * 0.17f) + 0.2f * std::sin((u + v) * 0.07f);
                float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
                q[0] = q[1] = q[2] = g, q[3] = 1;
            }
        return p;
    };
    Clip clip;
    clip.frames["input"] = {frameAt(0), frameAt(1)};
    auto engine = test::cpuEngine();
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(test::Request::whole(frame), engine.get());
    ctx.output.duration = 2;
    ASSERT_TRUE(flow_.op()->eval(ID("output"), clip, ctx));
    ASSERT_TRUE(ctx.image);
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 30; y < 90; ++y)
        for (int x = 40; x < 120; ++x) {
            float const* p = reinterpret_cast<float const*>(ctx.image->pixel(x, y));
            sx += p[0], sy += p[1];
            ++n;
        }
    EXPECT_NEAR(sx / n, 3.0, 0.3);
    EXPECT_NEAR(sy / n, 2.0, 0.3);
}

}  // namespace
}  // namespace fxx::mlOpticalFlow_test
