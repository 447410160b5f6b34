// Frame interpolation and Frame Fixer ML against our learning library in test mode (the frame at
// position x is (1 - f) F[i] + f F[i + 1], F[0] "start" and F[1] "end"), driven through an input
// context that serves a picture per frame: what reaches the library (its record), the result
// against that blend computed naively, the alpha pass, the missing inputs, a declining library; the
// repair windows, progressive and field-counted, and "Set Bad Frame".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/Log.h"
#include "image/CpuEngine.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TempDir.h"

namespace fxx::mlFrameFixer_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

Size const kFrame{20, 12};

// Pictures by input and frame ("input" at time t serves frame floor(t) of the clip); parameters by
// identifier. Every request for "input" is counted.
struct Clip : Operator::InputContext {
    std::map<int, ImagePtr> frames;          // "input"
    std::map<std::string, ImagePtr> layers;  // "start", "end"
    std::map<ID, Value> values;
    mutable std::vector<double> asked;

    void prepare(ID const&, Operator::OutputContext&) const override {}
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        if (input == ID("input")) {
            asked.push_back(ctx.output.time);
            auto it = frames.find(int(std::floor(ctx.output.time + 1e-9)));  // a field: its frame
            ctx.image = it == frames.end() ? nullptr : it->second;
            return;
        }
        auto it = layers.find(std::string(input.str()));
        ctx.image = it == layers.end() ? nullptr : it->second;
    }
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const&, double = kCurrentTime) const override { return Box(0, 0, kFrame.width, kFrame.height); }
    bool outputDodResizingEnabled() const override { return false; }
};

class Interpolation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libraryReady);
        if (!Log::instance()) own_ = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(&log_);
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
    }
    void TearDown() override {
        Log::instance()->removeHandler(&log_);
        ::unsetenv("FXX_ML_RECORD");
        ::unsetenv("FXX_ML_ANSWER");
    }
    std::vector<std::string> renders() {
        std::vector<std::string> out;
        std::ifstream in(dir_.file("record"));
        for (std::string l; std::getline(in, l);)
            if (l.find("command=4 target=5") != std::string::npos) out.push_back(l);
        std::ofstream(dir_.file("record"), std::ios::trunc);
        return out;
    }
    test::Result render(char const* id, Clip const& clip, double t, double n,
                        Operator::OutputContext::Field field = kField_None) {
        test::Harness& h = harness(id);
        auto request = test::Request::whole(kFrame);
        request.time = t;
        request.duration = n;
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(request, engine_.get());
        ctx.output.field = field;
        Operator::OutputContext prepared = ctx.output;
        h.op().prepare(ID("output"), clip, prepared);
        test::Result r;
        r.ok = h.op().eval(ID("output"), clip, ctx);
        r.image = ctx.image;
        return r;
    }
    test::Harness& harness(char const* id) {
        auto& h = harnesses_[id];
        if (!h) h = std::make_unique<test::Harness>(id);
        return *h;
    }

    struct Collect : LogHandler {
        using LogHandler::operator<<;
        LogHandler& operator<<(char const* text) override {
            text_ += text;
            return *this;
        }
        std::string text_;
    } log_;
    std::unique_ptr<Log> own_;
    test::TempDir dir_;
    std::map<std::string, std::unique_ptr<test::Harness>> harnesses_;
    boost::intrusive_ptr<Engine> engine_ = test::cpuEngine();
};

bool has(std::string const& line, std::string const& part) {
    return line.find(part) != std::string::npos;
}

// The blend (1 - f) a + f b of premultiplied pictures, at a pixel, channel c.
double blend(Image const& a, Image const& b, double f, int x, int y, int c) {
    return (1 - f) * a.row<float>(y)[x * 4 + c] + f * b.row<float>(y)[x * 4 + c];
}

// Alpha Aware off: the blend straightened and opaque.
void expectStraightBlend(Image const& out, Image const& a, Image const& b, double f) {
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const alpha = blend(a, b, f, x, y, 3);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out.row<float>(y)[x * 4 + c], blend(a, b, f, x, y, c) / alpha, 1e-5) << x << "," << y;
            ASSERT_EQ(out.row<float>(y)[x * 4 + 3], 1.0f);
        }
}

TEST_F(Interpolation, TheBlendThePositionAndTheAlphaPass) {
    Clip clip;
    clip.frames[0] = test::picture(kFrame, 1);
    clip.layers["start"] = test::picture(kFrame, 2);
    clip.layers["end"] = test::picture(kFrame, 3);
    for (float percentage : {0.0f, 50.0f, 100.0f, 30.0f}) {
        SCOPED_TRACE(percentage);
        clip.values[ID("percentage")] = Value(percentage);
        test::Result r = render("mlFrameInterpolation", clip, 0, 1);
        ASSERT_TRUE(r.ok && r.image);
        auto const calls = renders();
        ASSERT_EQ(calls.size(), 1u);
        char sent[32];
        std::snprintf(sent, sizeof sent, "p400=%g ", percentage * 0.01f);
        EXPECT_TRUE(has(calls[0], sent)) << calls[0];
        expectStraightBlend(*r.image, *clip.layers["start"], *clip.layers["end"], percentage * 0.01f);
    }
    // Alpha Aware: a second run on the alpha; the colour as the first run wrote it, premultiplied,
    // and the alpha the second run's blue: the blend of the alphas.
    clip.values[ID("interpolateAlpha")] = Value(true);
    test::Result r = render("mlFrameInterpolation", clip, 0, 1);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(renders().size(), 2u);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(r.image->row<float>(y)[x * 4 + c],
                            blend(*clip.layers["start"], *clip.layers["end"], 0.3, x, y, c), 1e-6)
                    << x << "," << y << " c" << c;
}

TEST_F(Interpolation, InputAloneServesBothFramesAndADecliningLibraryGivesNothing) {
    Clip clip;
    clip.frames[0] = test::picture(kFrame, 4);
    clip.values[ID("percentage")] = Value(25.0f);
    test::Result r = render("mlFrameInterpolation", clip, 0, 1);
    ASSERT_TRUE(r.ok && r.image);
    expectStraightBlend(*r.image, *clip.frames[0], *clip.frames[0], 0.25);

    std::ofstream(dir_.file("answer")) << "status 4 1\n";
    ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    log_.text_.clear();
    test::Result declined = render("mlFrameInterpolation", clip, 0, 1);
    EXPECT_FALSE(declined.ok);
    EXPECT_FALSE(declined.image);
    EXPECT_EQ(log_.text_, "");
}

// ---- the frame fixer ----------------------------------------------------------------------------

Clip tenFrames() {
    Clip clip;
    for (int i = 0; i < 10; ++i) clip.frames[i] = test::picture(kFrame, 20 + std::uint32_t(i));
    return clip;
}

TEST_F(Interpolation, TheRunIsReplacedFromItsNeighboursAtItsPlace) {
    struct Case {
        int bad, duration;
        std::map<int, double> replaced;  // frame -> blend position
        int from, to;
    };
    Case const cases[] = {
        {5, 1, {{5, 0.5}}, 4, 6},
        {5, 3, {{5, 0.25}, {6, 0.5}, {7, 0.75}}, 4, 8},
        {5, 2, {{5, 1.0 / 3}, {6, 2.0 / 3}}, 4, 7},
        {9, 3, {{9, 0.5}}, 8, 10},  // the end past the clip: frame 10 is missing, the current frame serves
        {1, 1, {{1, 0.5}}, 0, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bad << "/" << c.duration);
        Clip clip = tenFrames();
        clip.values[ID("badFrame")] = Value(std::int32_t(c.bad));
        clip.values[ID("duration")] = Value(std::int32_t(c.duration));
        for (int t = 0; t < 10; ++t) {
            test::Result r = render("mlFrameFixer", clip, t, 10);
            ASSERT_TRUE(r.ok && r.image) << t;
            auto const calls = renders();
            auto const it = c.replaced.find(t);
            if (it == c.replaced.end()) {
                EXPECT_TRUE(calls.empty()) << t;
                EXPECT_EQ(r.image, clip.frames[t]) << t;  // passed through
                continue;
            }
            ASSERT_EQ(calls.size(), 1u) << t;
            char sent[32];
            std::snprintf(sent, sizeof sent, "p400=%g ", float(it->second));
            EXPECT_TRUE(has(calls[0], sent)) << t << ": " << calls[0];
            Image const& end = c.to < 10 ? *clip.frames[c.to] : *clip.frames[t];
            expectStraightBlend(*r.image, *clip.frames[c.from], end, float(it->second));
        }
    }
}

TEST_F(Interpolation, FieldCountedRunsReplaceTheirFields) {
    Clip clip = tenFrames();
    clip.values[ID("badFrame")] = Value(std::int32_t(5));
    clip.values[ID("duration")] = Value(std::int32_t(1));
    clip.values[ID("deInterlace")] = Value(std::uint32_t(0));
    std::map<double, double> const replaced{{5.0, 1.0 / 3}, {5.5, 2.0 / 3}};
    for (double t : {4.0, 4.5, 5.0, 5.5, 6.0}) {
        SCOPED_TRACE(t);
        test::Result r = render("mlFrameFixer", clip, t, 10, kField_Even);
        ASSERT_TRUE(r.ok && r.image);
        auto const calls = renders();
        auto const it = replaced.find(t);
        EXPECT_EQ(calls.size(), it == replaced.end() ? 0u : 1u);
        if (it == replaced.end()) continue;
        char sent[32];
        std::snprintf(sent, sizeof sent, "p400=%g ", float(it->second));
        EXPECT_TRUE(has(calls[0], sent)) << calls[0];
    }
}

// A textured picture moved `shift` px to the right.
ImagePtr movingTexture(Size big, double shift) {
    ImagePtr p(new Image(Image::Descriptor{big, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                           Box(0, 0, big.width, big.height)}));
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            double const u = x - shift;
            float* q = p->row<float>(y) + x * 4;
            q[0] = float(0.5 + 0.4 * std::sin(u * 0.31) * std::cos(y * 0.23));
            q[1] = float(0.5 + 0.4 * std::sin(u * 0.17 + y * 0.11));
            q[2] = float(0.5 + 0.4 * std::cos(u * 0.27 - y * 0.19));
            q[3] = 1;
        }
    return p;
}

// The library's frame between `start` and `end` at `percentage`, with the interpolation child.
ImagePtr between(ImagePtr const& start, ImagePtr const& end, float percentage, Engine& engine) {
    Clip clip;
    clip.frames[0] = start;
    clip.layers["start"] = start;
    clip.layers["end"] = end;
    clip.values[ID("percentage")] = Value(percentage);
    test::Harness h("mlFrameInterpolation");
    auto request = test::Request::whole(start->size);
    request.duration = 1;
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(request, &engine);
    return h.op().eval(ID("output"), clip, ctx) ? ctx.image : nullptr;
}

// The summed colour difference from `truth` over the picture less an 8 px border: of `picture`,
// and of the plain cross-fade (1 - f) a + f b.
struct Errors {
    double picture = 0, faded = 0;
};
Errors errorsOf(ImagePtr const& picture, ImagePtr const& truth, ImagePtr const& a, ImagePtr const& b, double f) {
    Errors e;
    Size const s = truth->size;
    for (int y = 8; y < s.height - 8; ++y)
        for (int x = 8; x < s.width - 8; ++x)
            for (int c = 0; c < 3; ++c) {
                double const want = truth->row<float>(y)[x * 4 + c];
                e.picture += std::abs(picture->row<float>(y)[x * 4 + c] - want);
                e.faded += std::abs((1 - f) * a->row<float>(y)[x * 4 + c] + f * b->row<float>(y)[x * 4 + c] - want);
            }
    return e;
}

// Real mode: the two frames warped halfway along their DIS optical flow. A textured picture that
// moves 6 px to the right: the middle frame is closer to the picture moved 3 px than the plain
// cross-fade of the two is (the flow's quality is not what is checked, but that it is used).
TEST_F(Interpolation, RealModeFollowsTheMotion) {
    ::unsetenv("FXX_ML_TEST");
    Size const big{96, 64};
    ImagePtr const start = movingTexture(big, 0), end = movingTexture(big, 6);
    ImagePtr const middle = between(start, end, 50.0f, *engine_);
    ASSERT_TRUE(middle);
    Errors const e = errorsOf(middle, movingTexture(big, 3), start, end, 0.5);
    EXPECT_LT(e.picture, 0.5 * e.faded) << e.picture << " against " << e.faded;
    ::setenv("FXX_ML_TEST", "1", 1);
}

// The library keeps a pair's motion for the next frames between the same two: pairs that share
// their first frame but move apart in opposite directions, asked in turn and at other positions,
// each follow their own motion (closer to the truly moved picture than the cross-fade), and a
// pair asked again gives the same picture as the first time.
TEST_F(Interpolation, RealModeKeepsEachPairsOwnMotion) {
    ::unsetenv("FXX_ML_TEST");
    Size const big{96, 64};
    ImagePtr const start = movingTexture(big, 0);
    struct Case {
        double move;       // of the pair's second frame
        float percentage;  // the position asked
    };
    std::vector<Case> const cases{{6, 50}, {-6, 50}, {6, 25}, {-6, 75}, {6, 50}, {-6, 50}};
    std::map<std::pair<double, float>, ImagePtr> first;
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "move " << c.move << " at " << c.percentage << " %");
        ImagePtr const end = movingTexture(big, c.move);
        ImagePtr const picture = between(start, end, c.percentage, *engine_);
        ASSERT_TRUE(picture);
        double const f = c.percentage / 100.0;
        Errors const e = errorsOf(picture, movingTexture(big, c.move * f), start, end, f);
        EXPECT_LT(e.picture, 0.5 * e.faded) << e.picture << " against " << e.faded;
        auto const [it, fresh] = first.emplace(std::pair{c.move, c.percentage}, picture);
        if (fresh) continue;
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width * 4; ++x)
                ASSERT_EQ(picture->row<float>(y)[x], it->second->row<float>(y)[x]) << x / 4 << "," << y;
    }
    ::setenv("FXX_ML_TEST", "1", 1);
}

TEST(FrameFixerUi, SetBadFrameTakesThePlayhead) {
    test::Harness h("mlFrameFixer");
    test::RecordingUiContext ctx;
    ctx.currentFrame = 7;
    h.op().uiDef()->changed(ID("setBadFrame"), ctx);
    EXPECT_EQ(ctx.values[ID("badFrame")].toDouble(), 7.0);
    for (char const* id :
         {"modelNum", "interpolateAlpha", "percentage", "setBadFrame", "badFrame", "duration", "deInterlace"})
        EXPECT_TRUE(h.adapter().declares(ID(id))) << id;
}

}  // namespace
}  // namespace fxx::mlFrameFixer_test
