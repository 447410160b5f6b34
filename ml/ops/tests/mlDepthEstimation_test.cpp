// Depth Map ML against our learning library in test mode (outside/mlplugin: the raw depth is
// 2 L - 1 of the picture as handed, L its luminance): what reaches the library (its call record),
// the depth cache (a frame rendered again asks nothing; a cached picture of the wrong shape is
// refused), the mappings, the grading child's levels, the outputs and their regions by formula; the
// UI rules, also under a prefix; the depth cache's idle limit on a test clock, and the once-only
// start of a learning host from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "image/CpuEngine.h"
#include "ml/host/MLImage.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/DepthHost.h"
#include "ml/ops/DepthPasses.h"
#include "ml/ops/DepthUi.h"
#include "tracking/blocks/mlDepthEstimation.h"
#include "tracking/pickwell/mattePostProcess.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"
#include "tests/support/TempDir.h"

namespace fxx::mlDepthEstimation_test {
namespace {

using test::ImagePtr;

bool const libraryReady = [] {
    MLPluginHost::s_MLPath = FXX_ML_FOLDER;
    MLPluginHost::s_testSwitches = true;  // this program runs the library in its test mode
    ::setenv("FXX_ML_TEST", "1", 1);
    return true;
}();

class Collect : public LogHandler {
public:
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

Size const kFrame{64, 40};
Box const kWhole(0, 0, 64, 40);

// The test mode's raw depth of a premultiplied picture at a pixel, as the library computes it.
float rawDepthAt(Image const& picture, int x, int y) {
    float const* p = reinterpret_cast<float const*>(picture.pixel(x, y));
    return 2.0f * (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) - 1.0f;
}

// A picture whose luminance runs from about 0.1 to 0.9 across the frame (opaque), scaled by `k`.
ImagePtr ramp(float k = 1.0f, float tilt = 0.0f) {
    ImagePtr p = test::picture(kFrame, 3);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* q = p->row<float>(y) + x * 4;
            float const v = k * (0.1f + 0.8f * float(x) / 63.0f) + tilt * float(y);
            q[0] = v, q[1] = 0.9f * v, q[2] = 1.1f * v, q[3] = 1.0f;
        }
    return p;
}

class DepthMap : public ::testing::Test {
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
    std::vector<std::string> record() {
        std::vector<std::string> out;
        std::ifstream in(dir_.file("record"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        std::ofstream(dir_.file("record"), std::ios::trunc);
        return out;
    }
    int renders() {
        int n = 0;
        for (std::string const& l : record()) n += l.find("command=4 target=9") != std::string::npos;
        return n;
    }
    void answer(std::string const& text) {
        std::ofstream(dir_.file("answer")) << text;
        ::setenv("FXX_ML_ANSWER", dir_.file("answer").c_str(), 1);
    }
    // The map with the refinements off: every output then shows the normalised (and graded) depth.
    static test::Harness plain(ImagePtr const& input) {
        test::Harness h("mlDepthEstimation");
        h.input("input", input).param("cc.enable", Value(false)).param("rm.enable", Value(false));
        return h;
    }

    test::TempDir dir_;
    Collect log_;
    std::unique_ptr<Log> own_;
};

bool has(std::string const& line, std::string const& part) {
    return line.find(part) != std::string::npos;
}

TEST_F(DepthMap, TheLibraryIsAskedOnceAFrameAndNotForTheSource) {
    test::Harness h("mlDepthEstimation");
    EXPECT_EQ(h.adapter().getParam(ID("modelNum")).toInt(), 0);
    h.input("input", ramp(0.9f, 0.001f));
    auto engine = test::cpuEngine();
    record();
    auto request = test::Request::whole(kFrame);
    request.duration = 10;
    EXPECT_TRUE(h.prepare(request).first);
    std::vector<std::string> const prep = record();
    ASSERT_EQ(prep.size(), 1u);
    EXPECT_TRUE(has(prep[0], "command=3 target=9 frame=0 frames=10")) << prep[0];
    EXPECT_TRUE(has(prep[0], "out=2:0,0,64,40:descriptor")) << prep[0];

    EXPECT_TRUE(h.eval(request, *engine, "source").ok);
    EXPECT_EQ(renders(), 0);
    ASSERT_TRUE(h.eval(request, *engine).ok);
    EXPECT_EQ(renders(), 1);
    ASSERT_TRUE(h.eval(request, *engine).ok);
    h.param("outputMode", Value(std::uint32_t(1))).param("mappingMode", Value(std::uint32_t(0)));
    ASSERT_TRUE(h.eval(request, *engine).ok);
    EXPECT_EQ(renders(), 0);  // the same frame with other settings: from the cache
    request.time = 4;
    ASSERT_TRUE(h.eval(request, *engine).ok);
    EXPECT_EQ(renders(), 1);  // another frame
    EXPECT_EQ(log_.text_, "");
}

// A frame in memory whose rows run at decreasing addresses (as a host hands its own) keeps its
// estimate as a forward frame of the same content does: the same key, so neither asks the library
// again; a frame changed in one pixel is estimated anew.
TEST_F(DepthMap, BackwardRowsKeepTheEstimateOfTheirContent) {
    auto engine = test::cpuEngine();
    auto const request = test::Request::whole(kFrame);
    ImagePtr const forward = ramp(0.7f, 0.003f);
    int const stride = forward->dodWidth() * 16;
    std::vector<std::uint8_t> rows(std::size_t(stride) * kFrame.height);
    for (int y = 0; y < kFrame.height; ++y)
        std::memcpy(&rows[std::size_t(kFrame.height - 1 - y) * stride], forward->row<std::uint8_t>(y), stride);
    ImagePtr const backwards(new Image(forward->descriptor(), &rows[std::size_t(kFrame.height - 1) * stride], -stride));
    record();

    test::Harness h = plain(backwards);
    test::Result const first = h.eval(request, *engine);
    ASSERT_TRUE(first.ok && first.image);
    EXPECT_EQ(renders(), 1);
    ASSERT_TRUE(h.eval(request, *engine).ok);
    EXPECT_EQ(renders(), 0);  // the same frame again

    test::Harness f = plain(forward);
    test::Result const same = f.eval(request, *engine);
    ASSERT_TRUE(same.ok && same.image);
    EXPECT_EQ(renders(), 0);  // the same content, laid out forward
    EXPECT_EQ(test::maxDifference(*same.image, *first.image, kWhole), 0.0);

    reinterpret_cast<float*>(backwards->pixel(5, 0))[1] += 0.25f;
    test::Harness changed = plain(backwards);
    ASSERT_TRUE(changed.eval(request, *engine).ok);
    EXPECT_EQ(renders(), 1);
    EXPECT_EQ(log_.text_, "");
}

// The "B-W Matte" output (m, m, m, 1) of the graded map, the refinements off. The levels child
// clamps; with "Level Far" -50 and "Level Near" 150 it maps [-0.5, 1.5] onto [0, 1] linearly, so
// the normalisation is seen unclamped.
TEST_F(DepthMap, MappingsByFormula) {
    auto engine = test::cpuEngine();
    struct Case {
        char const* name;
        ImagePtr input;
        std::vector<std::pair<char const*, Value>> values;
        // The normalised value from the raw depth at the pixel and the whole raw depth.
        double (*normalised)(float d, float smallest, float largest, float far, float near);
        bool wide;  // graded with levels -50 ... 150
    };
    ImagePtr const negative = ramp(0.45f);  // every raw depth below 0
    ImagePtr equalGuides = ramp(0.8f, 0.002f);
    for (int y : {0, 39}) std::fill_n(equalGuides->row<float>(y) + 32 * 4, 3, 0.4f);
    Case const cases[] = {
        {"Scaled 100 multiplies by 0.1, not clamped",
         ramp(0.95f),
         {{"mappingMode", Value(std::uint32_t(0))}, {"scale.absolute", Value(100.0f)}},
         [](float d, float, float, float, float) { return 0.1 * d; },
         true},
        {"Scaled 500",
         ramp(0.95f),
         {{"mappingMode", Value(std::uint32_t(0))}, {"scale.absolute", Value(500.0f)}},
         [](float d, float, float, float, float) { return 0.5 * d; },
         true},
        {"Min/Max on depth below 0 keeps end 0",
         negative,
         {{"mappingMode", Value(std::uint32_t(1))}},
         [](float d, float lo, float, float, float) {
             return (std::clamp(double(d), double(lo), 0.0) - lo) / (0.0 - lo);
         },
         false},
        {"Guided on equal depths gives 0",
         equalGuides,
         {{"mappingMode", Value(std::uint32_t(2))}},
         [](float, float, float, float, float) { return 0.0; },
         false},
        {"Guided from far to near",
         ramp(0.9f, 0.004f),
         {{"mappingMode", Value(std::uint32_t(2))},
          {"guide.far", Value(Point2D{-0.4f, 0.0f})},
          {"guide.near", Value(Point2D{0.3f, 0.1f})}},
         [](float d, float, float, float far, float near) {
             return (std::clamp(double(d), double(std::min(far, near)), double(std::max(far, near))) - far) /
                    (near - far);
         },
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h = plain(c.input);
        for (auto const& [id, v] : c.values) h.param(id, v);
        if (c.wide) h.param("blackLevel", Value(-50.0)).param("whiteLevel", Value(150.0));
        test::Result r = h.eval(test::Request::whole(kFrame), *engine);
        ASSERT_TRUE(r.ok && r.image);
        float lo = 1e6f, hi = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                lo = std::min(lo, rawDepthAt(*c.input, x, y));
                hi = std::max(hi, rawDepthAt(*c.input, x, y));
            }
        // The guides' pixels: column (g.x + 0.5) w, row (g.y + 0.5) h, truncated.
        float const far = rawDepthAt(*c.input, int((-0.4 + 0.5) * 64), int((0.0 + 0.5) * 40));
        float const near = rawDepthAt(*c.input, int((0.3 + 0.5) * 64), int((0.1 + 0.5) * 40));
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double const n = c.normalised(rawDepthAt(*c.input, x, y), lo, hi, far, near);
                double const m = c.wide ? (n + 0.5) / 2.0 : std::clamp(n, 0.0, 1.0);
                float const* p = r.image->row<float>(y) + x * 4;
                ASSERT_NEAR(p[0], m, 1e-5) << x << "," << y;
                ASSERT_EQ(p[1], p[0]);
                ASSERT_EQ(p[3], 1.0f);
            }
    }
}

TEST_F(DepthMap, LevelFarAndNearMakeTheirValuesBlackAndWhite) {
    ImagePtr const input = ramp(1.0f, 0.0005f);
    test::Harness h = plain(input);
    h.param("blackLevel", Value(20.0)).param("whiteLevel", Value(80.0));
    auto engine = test::cpuEngine();
    test::Result r = h.eval(test::Request::whole(kFrame), *engine, "matte");
    ASSERT_TRUE(r.ok && r.image);
    float lo = 1e6f, hi = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            lo = std::min(lo, rawDepthAt(*input, x, y));
            hi = std::max(hi, rawDepthAt(*input, x, y));
        }
    int black = 0, white = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const n = (rawDepthAt(*input, x, y) - lo) / (hi - lo);
            float const m = r.image->row<float>(y)[x];
            if (n <= 0.2 - 1e-4)
                black += m == 0.0f;
            else if (n >= 0.8 + 1e-4)
                white += m == 1.0f;
            else
                ASSERT_NEAR(m, std::clamp((n - 0.2) / 0.6, 0.0, 1.0), 1e-5) << x << "," << y;
        }
    EXPECT_GT(black, 100);
    EXPECT_GT(white, 100);
}

TEST_F(DepthMap, OutputsOverTheRegionByMode) {
    ImagePtr const input = test::picture(kFrame, 71);
    Box const tile(8, 4, 40, 30);
    auto engine = test::cpuEngine();
    test::Harness h = plain(input);
    test::Result matte = h.eval(test::Request::tile(kFrame, tile), *engine, "matte");
    ASSERT_TRUE(matte.ok && matte.image);
    EXPECT_EQ(matte.image->channelMask, Image::kChannelMask_A);
    EXPECT_EQ(matte.image->dod, tile);
    ImagePtr const straight = engine->straighten(input);
    for (std::uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(mode);
        h.param("outputMode", Value(mode));
        test::Result m = h.eval(test::Request::tile(kFrame, tile), *engine, "matte");
        test::Result out = h.eval(test::Request::tile(kFrame, tile), *engine);
        ASSERT_TRUE(m.ok && m.image && out.ok && out.image);
        EXPECT_EQ(m.image->channelMask, mode == 1 ? Image::kChannelMask_RGBA : Image::kChannelMask_A);
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x) {
                float const v = matte.image->row<float>(y)[x - tile.x0];
                float const* s = reinterpret_cast<float const*>(straight->pixel(x, y));
                float const* o = reinterpret_cast<float const*>(out.image->pixel(x, y));
                std::vector<double> want;
                switch (mode) {
                case 0: want = {v, v, v, 1}; break;
                case 1: {
                    auto const& t = depth::heatMapTable();
                    double const sc = std::clamp(double(v), 0.0, 1.0) * 10.0;
                    int const i = int(sc), j = std::min(i + 1, 10);
                    double const f = sc - i;
                    auto const mix = [&](float Pixel::*c) {
                        return t[std::size_t(i)].*c * (1 - f) + t[std::size_t(j)].*c * f;
                    };
                    want = {mix(&Pixel::r), mix(&Pixel::g), mix(&Pixel::b), 1};
                    break;
                }
                case 2: want = {s[0], s[1], s[2], v}; break;
                case 3: want = {s[0], s[1], s[2], s[3] * v}; break;
                case 4: want = {s[0], s[1], s[2], 1 - (1 - s[3]) * (1 - v)}; break;
                case 5: want = {s[0], s[1], s[2], s[3] * (1 - v)}; break;
                default: want = {0, 0, 0, 0}; break;
                }
                for (int c = 0; c < 4; ++c) ASSERT_NEAR(o[c], want[std::size_t(c)], 1e-5) << x << "," << y << " c" << c;
            }
    }
}

TEST_F(DepthMap, DeclinedFailedAndMisshapenDepthsGiveNoPicture) {
    auto engine = test::cpuEngine();
    auto const request = test::Request::whole(kFrame);
    {
        answer("status 4 1\n");
        test::Harness h("mlDepthEstimation");
        h.input("input", test::picture(kFrame, 81));
        test::Result r = h.eval(request, *engine);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.image);
        EXPECT_EQ(log_.text_, "");
    }
    {
        answer("status 4 2\n");
        test::Harness h("mlDepthEstimation");
        h.input("input", test::picture(kFrame, 82));
        test::Result r = h.eval(request, *engine);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.image);
        EXPECT_NE(log_.text_.find("Error: MLDepthMapOperator::estimateDepth - err code 2\n"), std::string::npos)
            << log_.text_;
    }
    ::unsetenv("FXX_ML_ANSWER");
    // A cached picture of another size or format under the frame's key is refused, and the
    // library is not asked instead.
    struct Case {
        std::uint32_t seed;
        ImagePtr wrong;
    };
    Case const cases[] = {
        {83, ImagePtr(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_A,
                                                  Image::ALPHA_OPAQUE, Box(0, 0, 10, 10)}))},
        {85, test::picture(kFrame, 84)},
    };
    for (Case const& c : cases) {
        ImagePtr const input = test::picture(kFrame, c.seed);
        depthCache().put("0_0_64_40_" + getImageHash(ML::Ptr<ML::Image>(new MLImageImp(input)), 0), c.wrong);
        test::Harness h("mlDepthEstimation");
        h.input("input", input);
        record();
        test::Result r = h.eval(request, *engine);
        EXPECT_FALSE(r.ok) << c.seed;
        EXPECT_FALSE(r.image) << c.seed;
        EXPECT_EQ(renders(), 0) << c.seed;
    }
}

TEST_F(DepthMap, TilesEqualTheWholeFrame) {
    auto engine = test::cpuEngine();
    test::Harness h("mlDepthEstimation");
    h.input("input", test::picture(kFrame, 91)).param("rm.blur", Value(6.0)).param("cc.sBrightness", Value(30.0));
    for (std::uint32_t mode : {0u, 1u, 4u}) {
        h.param("outputMode", Value(mode));
        test::Result whole = h.eval(test::Request::whole(kFrame), *engine);
        ASSERT_TRUE(whole.ok && whole.image);
        for (Box const tile : {Box(0, 0, 32, 20), Box(32, 20, 64, 40), Box(10, 6, 50, 33)}) {
            test::Result part = h.eval(test::Request::tile(kFrame, tile), *engine);
            ASSERT_TRUE(part.ok && part.image);
            EXPECT_LE(test::maxDifference(*part.image, *whole.image, tile), 1e-6) << mode;
        }
    }
}

// The picture with its rows at decreasing addresses, as the host's tiles come, held in `store`.
ImagePtr backwardRows(ImagePtr const& p, std::vector<std::uint8_t>& store) {
    std::size_t const stride = std::size_t(p->dodWidth()) * std::size_t(p->pixelBytes);
    int const h = p->dodHeight();
    store.resize(stride * std::size_t(h));
    for (int k = 0; k < h; ++k)
        std::memcpy(&store[std::size_t(h - 1 - k) * stride], p->row<std::uint8_t>(p->dod.y0 + k), stride);
    return ImagePtr(new Image(p->descriptor(), &store[std::size_t(h - 1) * stride], -int(stride)));
}

// A sample of the frame that is not a finite number reaches the library as 0: the matte of a frame
// with one is that of the frame with it 0 (rendered at another time, so the depth cache, keyed by
// the picture handed on, does not answer it), and finite everywhere; a bad sample in the first
// row, a middle one and the last, in a frame whose rows run forward and in one whose rows run
// backward (put forward for the library in the same pass that mends the samples).
TEST_F(DepthMap, ABadSampleReachesTheLibraryAsZero) {
    auto engine = test::cpuEngine();
    Size const frame{256, 160};
    struct Bad {
        int x, y, c;
        float v;
    };
    Bad const cases[] = {{3, 0, 0, std::numeric_limits<float>::quiet_NaN()},
                         {200, 77, 1, std::numeric_limits<float>::infinity()},
                         {255, 159, 2, -std::numeric_limits<float>::infinity()}};
    double time = 100;
    for (bool const backward : {false, true}) {
        for (Bad const& b : cases) {
            SCOPED_TRACE(::testing::Message() << "bad sample at " << b.x << "," << b.y << (backward ? ", rows backward" : ""));
            ImagePtr bad = test::picture(frame, 17);
            ImagePtr const mended = test::picture(frame, 17);
            bad->row<float>(b.y)[b.x * 4 + b.c] = b.v;
            mended->row<float>(b.y)[b.x * 4 + b.c] = 0.0f;
            std::vector<std::uint8_t> store;
            if (backward) bad = backwardRows(bad, store);
            auto request = test::Request::whole(frame);
            request.time = time++;
            test::Harness h = plain(bad);
            test::Result const got = h.eval(request, *engine, "matte");
            ASSERT_TRUE(got.ok && got.image);
            request.time = time++;
            test::Harness m = plain(mended);
            test::Result const want = m.eval(request, *engine, "matte");
            ASSERT_TRUE(want.ok && want.image);
            Box const whole(0, 0, frame.width, frame.height);
            int notFinite = 0;
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) notFinite += !std::isfinite(reinterpret_cast<float const*>(got.image->pixel(x, y))[0]);
            EXPECT_EQ(notFinite, 0);
            EXPECT_EQ(test::maxDifference(*got.image, *want.image, whole), 0.0);
        }
    }
}

// ---- the UI rules ----------------------------------------------------------------------------------

TEST(DepthUi, MappingOutputAndSwitches) {
    using Depth = test::TypedValues<ops::MLDepthEstimation>;
    using P = Depth::Params;
    using Mapping = ops::MLDepthEstimation::MappingMode;
    using Output = ops::MLDepthEstimation::OutputMode;
    using Tools = ops::MattePostProcess;
    UiDefinition const& ui = getDepthUiDef();
    test::Harness h("mlDepthEstimation");
    EXPECT_EQ(h.op().uiDef(), &ui);
    ID const scale = Depth::id(&P::scaleAbsolute), far = Depth::id(&P::guideFar), near = Depth::id(&P::guideNear);
    ID const mapping = Depth::id(&P::mappingMode), output = Depth::id(&P::outputMode);
    ID const refine = Depth::id(&P::refine), tools = Depth::id(&P::matteTools);
    // The matte tools' rows under "rm" (the grandchild's own table names them), the corrector's
    // under "cc" (no typed header of its own: its row names).
    auto const rm = [](ID const& row) { return ID(ID("rm"), row); };
    using ToolValues = test::TypedValues<Tools>;
    ID const toolsMode = rm(ToolValues::id(&Tools::Params::mode)), toolsChannel = rm(ToolValues::id(&Tools::Params::channel));
    ID const toolsType = rm(ToolValues::id(&Tools::Params::type));
    ID const brightness("cc.sBrightness"), blackLevel("rm.blackLevel"), threshold("rm.threshold");
    for (char const* prefix : {"", "depth"}) {
        SCOPED_TRACE(prefix);
        auto const id = [&](ID const& name) { return *prefix ? ID(ID(prefix), name) : name; };
        test::RecordingUiContext ctx;
        auto const update = [&](ID const& name) {
            if (*prefix)
                ui.scopedUpdate(id(name), ctx);
            else
                ui.update(id(name), ctx);
        };
        auto const changed = [&](ID const& name) {
            if (*prefix)
                ui.scopedChanged(id(name), ctx);
            else
                ui.changed(id(name), ctx);
        };
        auto const set = [&](P const& p) {
            for (auto const& [row, value] : Depth::of(p)) ctx.values[id(row)] = value;
        };
        ctx.values = {{id(toolsMode), Value(std::int32_t(Tools::Mode::On))},
                      {id(toolsChannel), Value(std::int32_t(Tools::Channel::Luma))},
                      {id(toolsType), Value(std::int32_t(Tools::MatteType::Levels))}};
        for (Mapping m : {Mapping::Scaled, Mapping::MinMax, Mapping::Guided}) {
            set({.mappingMode = m, .refine = true, .matteTools = true});
            ctx.transcript.clear();
            changed(mapping);
            for (ID const& name : {scale, far, near}) update(name);
            EXPECT_EQ(ctx.enabled[id(scale)], m == Mapping::Scaled);
            EXPECT_EQ(ctx.enabled[id(far)], m == Mapping::Guided);
            EXPECT_EQ(ctx.enabled[id(near)], m == Mapping::Guided);
        }
        set({.outputMode = Output::HeatMap});
        changed(output);
        EXPECT_EQ(ctx.values[id(toolsMode)].toInt(), std::int64_t(Tools::Mode::Off));
        set({.outputMode = Output::MultiplyAlpha});
        changed(output);
        EXPECT_EQ(ctx.values[id(toolsMode)].toInt(), std::int64_t(Tools::Mode::On));

        update(brightness);
        update(blackLevel);
        EXPECT_TRUE(ctx.enabled[id(brightness)]);
        EXPECT_TRUE(ctx.enabled[id(blackLevel)]);
        set({.refine = false, .matteTools = false});
        for (ID const& name : {brightness, blackLevel, refine, tools}) update(name);
        EXPECT_FALSE(ctx.enabled[id(brightness)]);
        EXPECT_FALSE(ctx.enabled[id(blackLevel)]);
        EXPECT_TRUE(ctx.enabled[id(refine)]);
        EXPECT_TRUE(ctx.enabled[id(tools)]);
        // The matte tools' own rules still apply under "rm": their threshold only for that type.
        set({.matteTools = true});
        update(threshold);
        EXPECT_FALSE(ctx.enabled[id(threshold)]);
    }
}

// ---- the depth cache and the learning host's start ---------------------------------------------------

TEST(DepthCache, AHitKeepsItForThreeHundredSeconds) {
    auto now = std::chrono::steady_clock::now();
    MLCacheOwner& cache = depthCache();
    cache.setClock([&] { return now; });
    cache.put("idle-test", test::picture({4, 4}, 1, Box(), Image::kChannelMask_A));
    ASSERT_TRUE(cache.get("idle-test"));
    now += std::chrono::seconds(299);
    cache.timerFunc();
    EXPECT_TRUE(cache.size() >= 1);
    now += std::chrono::seconds(2);
    cache.timerFunc();
    EXPECT_EQ(cache.size(), 0u);
    cache.setClock(&std::chrono::steady_clock::now);
}

// Initialising a learning host takes a while (the library's handshake); two render threads that
// ask at once must still start it once.
class CountingHost : public MLPluginHost {
public:
    void initialize(ML::Plugin::Target) override {
        ++starts;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static inline std::atomic<int> starts{0};
};

TEST(LearningHost, TwoThreadsStartItOnce) {
    std::atomic<MLPluginHost*> seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &learningHost<CountingHost>(ML::Plugin::kTarget_Depth, nullptr); });
    std::thread b([&] { seen[1] = &learningHost<CountingHost>(ML::Plugin::kTarget_Depth, nullptr); });
    a.join();
    b.join();
    EXPECT_EQ(CountingHost::starts.load(), 1);
    EXPECT_EQ(seen[0].load(), seen[1].load());
    EXPECT_EQ(&depthMapHost(nullptr), &depthMapHost(nullptr));
}

}  // namespace
}  // namespace fxx::mlDepthEstimation_test
