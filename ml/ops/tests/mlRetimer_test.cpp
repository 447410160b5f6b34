// Retimer ML against our learning library in test mode (the frame at position x is
// (1 - f) F[i] + f F[i + 1], i = floor(x), f = x - i), driven through an input context that serves
// source frame k at output time k / ratio: the frames it shows at speeds 100, 50, 0 and below 0,
// the time offset, a source at 60 frames a second in a 24 frames-a-second sequence (the times the
// host fetches, the frame count), straight opaque colour and the alpha pass, the source layer; and
// the frame rates and positions it cannot retime with, which hand the input on without asking the
// library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "image/CpuEngine.h"
#include "ml/host/MLPluginHost.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/TempDir.h"

namespace fxx::mlRetimer_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

Size const kFrame{20, 12};
Box const kWhole(0, 0, 20, 12);

// Source frame k (0 ... n - 1) at output time k / ratio (the nearest frame); "source" the same from
// its own frames when it has any. Parameters by identifier; every request is recorded.
struct Source : Operator::InputContext {
    std::vector<ImagePtr> frames, layer;
    double ratio = 1;
    std::map<ID, Value> values;
    mutable std::vector<double> asked;
    mutable std::vector<std::string> inputs;

    ImagePtr at(std::vector<ImagePtr> const& clip, double t) const {
        if (clip.empty()) return nullptr;
        long const k = std::lround(t * ratio);
        return clip[std::size_t(std::clamp(k, 0L, long(clip.size()) - 1))];
    }
    void prepare(ID const&, Operator::OutputContext& out) const override { out.dod = kWhole; }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        asked.push_back(ctx.output.time);
        inputs.push_back(input.str());
        ctx.image = at(input == ID("source") ? layer : frames, ctx.output.time);
    }
    Value getParam(ID const& id, double = kCurrentTime) const override {
        auto it = values.find(id);
        return it == values.end() ? Value() : it->second;
    }
    Box getDOD(ID const& input, double = kCurrentTime) const override {
        if (input == ID("source")) return layer.empty() ? Box() : kWhole;
        return kWhole;
    }
    bool outputDodResizingEnabled() const override { return false; }
};

Source clipOf(int n, double ratio = 1) {
    Source s;
    s.ratio = ratio;
    s.values[ID("speed")] = Value(100.0f);  // what a host answers for the default
    for (int k = 0; k < n; ++k) s.frames.push_back(test::picture(kFrame, 30 + std::uint32_t(k)));
    return s;
}

// The straight, opaque form of a premultiplied picture (what Alpha Aware off shows).
ImagePtr straightOpaque(Image const& p) {
    ImagePtr out(new Image(p.descriptor()));
    for (int y = p.dod.y0; y < p.dod.y1; ++y)
        for (int x = p.dod.x0; x < p.dod.x1; ++x) {
            float const* s = reinterpret_cast<float const*>(p.pixel(x, y));
            float* d = reinterpret_cast<float*>(out->pixel(x, y));
            for (int c = 0; c < 3; ++c) d[c] = s[3] > 0 ? s[c] / s[3] : 0.0f;
            d[3] = 1;
        }
    return out;
}

ImagePtr mean(Image const& a, Image const& b) {
    ImagePtr out(new Image(a.descriptor()));
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        for (int x = a.dod.x0; x < a.dod.x1; ++x) {
            float const* p = reinterpret_cast<float const*>(a.pixel(x, y));
            float const* q = reinterpret_cast<float const*>(b.pixel(x, y));
            float* d = reinterpret_cast<float*>(out->pixel(x, y));
            for (int c = 0; c < 4; ++c) d[c] = 0.5f * p[c] + 0.5f * q[c];
        }
    return out;
}

class Retimer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libraryReady);
        ::setenv("FXX_ML_TEST", "1", 1);
        ::setenv("FXX_ML_RECORD", dir_.file("record").c_str(), 1);
        ::unsetenv("FXX_ML_ANSWER");
        ASSERT_TRUE(op_.init(ID("mlRetimer"), static_cast<Host const*>(nullptr)));
    }
    void TearDown() override {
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
    // Output frame t of a sequence of `duration` frames at `rate` frames a second.
    ImagePtr render(Source const& s, double t, double duration = 10, double rate = 24, bool* ok = nullptr) {
        auto engine = test::cpuEngine();
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(test::Request::whole(kFrame), engine.get());
        ctx.output.time = t;
        ctx.output.duration = duration;
        ctx.output.frameRate = rate;
        bool const done = op_.op()->eval(ID("output"), s, ctx);
        if (ok) *ok = done;
        EXPECT_TRUE(done || ok) << t;
        return ctx.image;
    }

    test::TempDir dir_;
    OpAdapter op_;
};

bool has(std::string const& line, std::string const& part) {
    return line.find(part) != std::string::npos;
}

TEST_F(Retimer, AtSpeedHundredAndTheSameRateTheInputFramesShow) {
    Source s = clipOf(10);
    renders();
    for (int t : {0, 3, 9}) {
        ImagePtr const out = render(s, t);
        ASSERT_TRUE(out) << t;
        EXPECT_LE(test::maxDifference(*out, *straightOpaque(*s.frames[std::size_t(t)]), kWhole), 1e-6) << t;
        auto const calls = renders();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(has(calls[0], "frame=" + std::to_string(t) + " frames=10 ")) << calls[0];
        EXPECT_TRUE(has(calls[0], "p400=" + std::to_string(t) + " ")) << calls[0];
    }
}

TEST_F(Retimer, AtSpeedFiftyOddFramesAreTheMeanOfTheirTwoSourceFrames) {
    Source s = clipOf(10);
    s.values[ID("speed")] = Value(50.0f);
    renders();
    ImagePtr const odd = render(s, 3);
    ASSERT_TRUE(odd);
    EXPECT_LE(test::maxDifference(*odd, *straightOpaque(*mean(*s.frames[1], *s.frames[2])), kWhole), 1e-5);
    auto const calls = renders();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "p400=1.5 ")) << calls[0];
    EXPECT_TRUE(has(calls[0], "asked=1..2")) << calls[0];
    ImagePtr const even = render(s, 4);
    EXPECT_LE(test::maxDifference(*even, *straightOpaque(*s.frames[2]), kWhole), 1e-6);
}

// "60" in a sequence at 24: ratio 2.5, position 2.5 t, ⌈2.5 × duration⌉ source frames; the host
// fetches source frame k at output time k / 2.5.
TEST_F(Retimer, SixtyFramesASecondAtTwentyFourFetchesFrameKAtKOverTwoAndAHalf) {
    Source s = clipOf(25, 2.5);
    s.values[ID("sourceFps")] = Value(std::int32_t(11));
    renders();
    s.asked.clear();
    ImagePtr const out = render(s, 3, 10, 24);  // position 7.5
    ASSERT_TRUE(out);
    EXPECT_LE(test::maxDifference(*out, *straightOpaque(*mean(*s.frames[7], *s.frames[8])), kWhole), 1e-5);
    auto const calls = renders();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "frames=25 ")) << calls[0];
    EXPECT_TRUE(has(calls[0], "p400=7.5 ")) << calls[0];
    for (double want : {7 / 2.5, 8 / 2.5}) {
        bool const found =
            std::any_of(s.asked.begin(), s.asked.end(), [&](double t) { return std::fabs(t - want) <= 1.0 / 1024; });
        EXPECT_TRUE(found) << want;
    }

    // An odd duration: ⌈2.5 × 7⌉ = 18 frames.
    render(s, 2, 7, 24);
    auto const odd = renders();
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_TRUE(has(odd[0], "frames=18 ")) << odd[0];
}

TEST_F(Retimer, SpeedZeroFreezesAtTheOffsetTimesTheRatio) {
    Source s = clipOf(25, 2.5);
    s.values[ID("speed")] = Value(0.0f);
    s.values[ID("position")] = Value(2.0);
    s.values[ID("sourceFps")] = Value(std::int32_t(11));  // "60" at 24: frame 5
    for (int t : {0, 4, 9}) {
        ImagePtr const out = render(s, t);
        ASSERT_TRUE(out);
        EXPECT_LE(test::maxDifference(*out, *straightOpaque(*s.frames[5]), kWhole), 1e-6) << t;
    }
}

TEST_F(Retimer, ATimeOffsetOfTenShowsFrameTPlusTen) {
    Source s = clipOf(20);
    s.values[ID("position")] = Value(10.0);
    ImagePtr const out = render(s, 4, 20);
    ASSERT_TRUE(out);
    EXPECT_LE(test::maxDifference(*out, *straightOpaque(*s.frames[14]), kWhole), 1e-6);
}

TEST_F(Retimer, BelowZeroTheFirstFrameHolds) {
    Source s = clipOf(10);
    s.values[ID("speed")] = Value(-100.0f);
    for (int t : {1, 3}) {
        ImagePtr const out = render(s, t);
        ASSERT_TRUE(out);
        EXPECT_LE(test::maxDifference(*out, *straightOpaque(*s.frames[0]), kWhole), 1e-6) << t;
    }
}

// Alpha Aware: a second run on frames whose blue and alpha are exchanged gives the alpha (its
// blue), over the first run's colour: at a source frame the premultiplied frame itself.
TEST_F(Retimer, AlphaAwareTakesTheAlphaFromTheSecondRunsBlue) {
    Source s = clipOf(10);
    s.values[ID("retimeAlpha")] = Value(true);
    renders();
    ImagePtr const out = render(s, 3);
    ASSERT_TRUE(out);
    EXPECT_LE(test::maxDifference(*out, *s.frames[3], kWhole), 1e-6);
    EXPECT_EQ(renders().size(), 2u);

    s.values[ID("speed")] = Value(50.0f);
    ImagePtr const between = render(s, 3);
    EXPECT_LE(test::maxDifference(*between, *mean(*s.frames[1], *s.frames[2]), kWhole), 1e-6);
}

TEST_F(Retimer, AConnectedSourceLayerIsRetimedInsteadOfTheInput) {
    Source s = clipOf(10);
    for (int k = 0; k < 10; ++k) s.layer.push_back(test::picture(kFrame, 70 + std::uint32_t(k)));
    s.values[ID("position")] = Value(2.0);
    ImagePtr const out = render(s, 1);
    ASSERT_TRUE(out);
    EXPECT_LE(test::maxDifference(*out, *straightOpaque(*s.layer[3]), kWhole), 1e-6);
    EXPECT_NE(std::find(s.inputs.begin(), s.inputs.end(), "source"), s.inputs.end());
}

// An output rate of 0 ("Same" is then 0 / 0) or a position that is not a number: no library call,
// the input as it came.
TEST_F(Retimer, WithoutARateOrAFinitePositionTheInputPasses) {
    Source s = clipOf(10);
    renders();
    ImagePtr const noRate = render(s, 3, 10, 0);
    ASSERT_TRUE(noRate);
    EXPECT_EQ(noRate, s.frames[3]);
    s.values[ID("position")] = Value(std::numeric_limits<double>::quiet_NaN());
    ImagePtr const nan = render(s, 3);
    EXPECT_EQ(nan, s.frames[3]);
    s.values[ID("position")] = Value(std::numeric_limits<double>::infinity());
    ImagePtr const inf = render(s, 3);
    EXPECT_EQ(inf, s.frames[3]);
    EXPECT_TRUE(renders().empty());

    // Prepare agrees: nothing asked, the input's box.
    auto engine = test::cpuEngine();
    Operator::OutputContext out = test::outputContext(test::Request::whole(kFrame), engine.get());
    out.frameRate = 0;
    EXPECT_TRUE(op_.op()->prepare(ID("output"), s, out));
    EXPECT_EQ(out.dod, kWhole);
    std::ifstream in(dir_.file("record"));
    std::string line;
    EXPECT_FALSE(std::getline(in, line)) << line;
}

TEST_F(Retimer, ADecliningLibraryLeavesTheInputAndAnswersFalse) {
    Source s = clipOf(10);
    std::ofstream(dir_.file("answer")) << "status 4 2\n";
    ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    bool ok = true;
    ImagePtr const out = render(s, 3, 10, 24, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, s.frames[3]);
}

}  // namespace
}  // namespace fxx::mlRetimer_test
