// "displace" on the CPU engine: a naive loop of the CPU's rule (each output pixel takes the input
// pixel nearest to its displaced position), the cases of the definition, narrow pictures, and the
// map stage's parameters supplied by a parent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/Log.h"
#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::displace_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

test::Result displaced(ImagePtr const& input, ImagePtr const& map, float amount, Request const& r,
                       std::vector<std::pair<char const*, Value>> const& more = {}) {
    Harness h("displace");
    h.param("amount", Value(amount));
    for (auto const& [id, v] : more) h.param(id, v);
    if (input) h.input("input", input);
    if (map) h.input("source", map);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// The CPU's rule: m the map pixel at (x, y) (a one-channel map in all four components), p = (x, y)
// + (luma(m) - bias) x scale x m.a x D, and the input pixel at (ceil(p.x - 0.5), ceil(p.y - 0.5)),
// zero outside the input's data box, alpha 1 for RGB, clamped for one channel.
std::vector<double> naive(Image const& input, Image const& map, Point2D D, float bias, float scale, int x, int y) {
    float m[4] = {};
    int const mn = Image::channelCount(map.channelMask);
    for (int c = 0; c < 4; ++c) m[c] = float(test::geo::at(map, x, y, mn == 1 ? 0 : c));
    float const luma = (m[0] * 0.299f + m[1] * 0.587f) + m[2] * 0.114f;
    float const w = (luma - bias) * scale;
    float const px = w * (m[3] * D.x) + float(x), py = w * (m[3] * D.y) + float(y);
    std::vector<double> v = test::geo::tap(input, input.dod, long(std::ceil(px - 0.5f)), long(std::ceil(py - 0.5f)), 0);
    if (v.size() == 1) v[0] = std::min(1.0, std::max(0.0, v[0]));
    return v;
}

double worstAgainstNaive(Image const& out, Image const& input, Image const& map, Point2D D, float bias = -0.5f, float scale = 2) {
    double worst = 0;
    for (int y = out.dod.y0; y < out.dod.y1; ++y)
        for (int x = out.dod.x0; x < out.dod.x1; ++x) {
            std::vector<double> const want = naive(input, map, D, bias, scale, x, y);
            for (std::size_t c = 0; c < want.size(); ++c)
                worst = std::max(worst, std::fabs(test::geo::at(out, x, y, int(c)) - want[c]));
        }
    return worst;
}

struct Case {
    char const* name;
    float amount, bias, scale;
    Image::ChannelMask input, map;
    bool ownMap = false;  // nothing on "source": the input is its own map
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class Displace : public ::testing::TestWithParam<Case> {};

TEST_P(Displace, EqualsTheNaiveLoop) {
    Case const& c = GetParam();
    Size const frame{60, 40};
    ImagePtr const input = test::geo::noise(frame, Box(2, 1, 57, 38), c.input, 3);
    ImagePtr const map = c.ownMap ? ImagePtr() : test::geo::noise(frame, Box(0, 0, 60, 40), c.map, 4);
    Request const r = Request::whole(frame);
    test::Result const out = displaced(input, map, c.amount, r, {{"bias", Value(c.bias)}, {"scale", Value(c.scale)}});
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_EQ(out.image->dod, Box(2, 1, 57, 38));
    EXPECT_EQ(out.image->channelMask, input->channelMask);
    float const a = c.amount * 0.01f;
    EXPECT_EQ(worstAgainstNaive(*out.image, *input, map ? *map : *input, {a * 60, a * 40}, c.bias, c.scale), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Displace,
    ::testing::Values(Case{"defaults", 5, -0.5f, 2, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA},
                      Case{"negative", -12, 0.3f, 1.5f, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA},
                      Case{"ownMap", 8, -0.5f, 2, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, true},
                      Case{"oneChannelInput", 6, 0.1f, 3, Image::kChannelMask_A, Image::kChannelMask_RGBA},
                      Case{"oneChannelMap", 6, 0.1f, 3, Image::kChannelMask_RGBA, Image::kChannelMask_A},
                      Case{"oneChannelOwnMap", 4, 0.2f, 2, Image::kChannelMask_A, Image::kChannelMask_A, true},
                      Case{"rgbInput", 7, -0.5f, 2, Image::kChannelMask_RGB, Image::kChannelMask_RGBA}));

// "amount" 0 hands back the input object without reading the map (NaN everywhere changes nothing).
TEST(Displace, ZeroAmountIsTheInputItself) {
    Size const frame{30, 20};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 30, 20), Image::kChannelMask_RGBA, 1);
    ImagePtr const nan = test::geo::make(frame, Box(0, 0, 30, 20), Image::kChannelMask_RGBA,
                                         [](int, int, int) { return std::numeric_limits<float>::quiet_NaN(); });
    test::Result const r = displaced(input, nan, 0, Request::whole(frame));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), input.get());
    EXPECT_TRUE(displaced(nullptr, nan, 10, Request::whole(frame)).ok);  // no input: true, nothing made
}

// "amount" 10 on 1920 x 1080 with an opaque white map and the default bias and scale: D just
// under (192, 108), the map factor 3, so output (x, y) takes input (x + 576, y + 324), and
// transparent black where that lies beyond the input. A black map moves by D once; a map whose
// luma is the bias, or whose alpha is 0, moves nothing.
TEST(Displace, TheFrameCase) {
    Size const frame{1920, 1080};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 1920, 1080), Image::kChannelMask_RGBA, 2);
    auto flat = [&](float v, float alpha) {
        return test::geo::make(frame, Box(0, 0, 1920, 1080), Image::kChannelMask_RGBA,
                               [=](int, int, int c) { return c == 3 ? alpha : v; });
    };
    Request const r = Request::tile(frame, Box(0, 0, 1920, 1080));
    ImagePtr const white = displaced(input, flat(1, 1), 10, r).image;
    for (int y = 0; y < 1080; y += 37)
        for (int x = 0; x < 1920; x += 41)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(test::geo::at(*white, x, y, c), test::geo::at(*input, x + 576, y + 324, c)) << x << "," << y;
    EXPECT_EQ(test::geo::at(*white, 1400, 100, 3), 0.0);
    EXPECT_EQ(test::geo::at(*white, 100, 800, 3), 0.0);
    ImagePtr const black = displaced(input, flat(0, 1), 10, r).image;
    EXPECT_EQ(test::geo::at(*black, 500, 500, 0), test::geo::at(*input, 692, 608, 0));
    ImagePtr const clear = displaced(input, flat(1, 0), 10, r).image;
    EXPECT_EQ(test::geo::maxDiff(*clear, *input, input->dod), 0.0);
    ImagePtr const atBias = displaced(input, flat(0.5f, 1), 10, r, {{"bias", Value(0.5f)}}).image;
    EXPECT_EQ(test::geo::at(*atBias, 700, 300, 1), test::geo::at(*input, 700, 300, 1));
}

// The output covers the request within the input's and the map's data boxes; samples read the
// whole input even where it lies outside the request or the map (a tile reads what the frame
// reads).
TEST(Displace, TheOutputBoxAndTiles) {
    Size const frame{64, 48};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 64, 48), Image::kChannelMask_RGBA, 5);
    ImagePtr const map = test::geo::noise(frame, Box(10, 6, 50, 40), Image::kChannelMask_RGBA, 6);
    ImagePtr const whole = displaced(input, map, 9, Request::whole(frame)).image;
    EXPECT_EQ(whole->dod, Box(10, 6, 50, 40));
    for (Box const tile : {Box(0, 0, 30, 20), Box(30, 20, 64, 48), Box(12, 30, 25, 47)}) {
        ImagePtr const part = displaced(input, map, 9, Request::tile(frame, tile)).image;
        EXPECT_EQ(part->dod, tile.intersect(map->dod));
        EXPECT_EQ(test::geo::maxDiff(*part, *whole, part->dod), 0.0);
    }
}

class Collect : public LogHandler {
public:
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

// A parent that supplies the map stage's parameters: stretching or pre-blurring would need the
// child slots displace leaves empty, so those steps are skipped with an "ERROR: " line and the map
// is used as it came.
TEST(Displace, MapStageStepsWithoutChildrenAreSkipped) {
    Size const frame{40, 30};
    ImagePtr const input = test::geo::noise(frame, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 7);
    ImagePtr const map = test::geo::noise(frame, Box(0, 0, 40, 30), Image::kChannelMask_RGBA, 8);
    ImagePtr const plain = displaced(input, map, 6, Request::whole(frame)).image;
    // The parent's context holds them; displace declares none, so it reads them from there.
    struct Parent : Operator::InputContext {
        ValueMap values;
        void prepare(ID const&, Operator::OutputContext&) const override {}
        void eval(ID const&, Operator::EvalContext& ctx) const override { ctx.image = nullptr; }
        Value getParam(ID const& id, double) const override {
            auto const it = values.find(id);
            return it == values.end() ? Value() : it->second;
        }
        Box getDOD(ID const&, double) const override { return Box::emptyBox(); }
        bool outputDodResizingEnabled() const override { return false; }
    };
    OpAdapter adapter;
    adapter.params().init(ID("displace"), static_cast<Host const*>(nullptr));
    auto const cpu = test::cpuEngine();
    for (auto const& [id, v] : {std::pair{"mapBehavior", Value(1)}, {"bluramt", Value(15.0f)}}) {
        Collect handler;
        std::unique_ptr<Log> own;
        if (!Log::instance()) own = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(&handler);
        Parent parent;
        parent.values[ID(id)] = v;
        OpAdapter::ExecContext ec(adapter, parent);
        ec.setParam(ID("amount"), Value(6.0f)).setInput(ID("input"), input).setInput(ID("source"), map);
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(frame), cpu.get());
        bool const ok = ec.evalOp(ID("output"), ctx);
        Log::instance()->removeHandler(&handler);
        ASSERT_TRUE(ok && ctx.image);
        EXPECT_EQ(test::geo::maxDiff(*ctx.image, *plain, plain->dod), 0.0) << id;
        EXPECT_EQ(handler.text_.rfind("ERROR: ", 0), 0u) << handler.text_;
    }
}

// Its UI definition enables a parameter it is asked to update and routes nothing else.
TEST(Displace, UiDefinitionEnablesOnUpdate) {
    Harness h("displace");
    UiDefinition const* def = h.op().uiDef();
    ASSERT_TRUE(def);
    test::RecordingUiContext ctx;
    def->update(ID("amount"), ctx);
    EXPECT_EQ(ctx.transcript, std::vector<std::string>{"setEnabled amount 1"});
}

// The engines sample differently (nearest pixel against a mean of bilinear reads): the OpenCL
// path is checked against its own rule in displace_ocl_test.cpp.
int const conformance = test::addConformance({"displace",
                                              {{"withMap", {{"amount", Value(6.0f)}}},
                                               {"strongNegative", {{"amount", Value(-20.0f)}, {"scale", Value(3.0f)}}},
                                               {"none", {{"amount", Value(0.0f)}}}},
                                              {{"input"}, {"source"}},
                                              1e-5,
                                              1e-5,
                                              {80, 56},
                                              false});

}  // namespace
}  // namespace fxx::displace_test
