// "swishPrism": what the prism child receives (the identity path at both ends of an Auto
// transition; at the peak the end scale from the depth, 100 / 11 and 1100 for depths 10 and -10,
// and the end offset along the pan axis from the shift); the middle frame against the Swish Pan's
// through "prismBlurTransition" run by hand; the prism child's sample counts; the declarations;
// the conformance table.
#include <gtest/gtest.h>

#include "effects/blur/SmearBlurCommon.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::swishPrism_test {
namespace {

using test::ImagePtr;
using test::Request;

std::vector<std::string> const kPath{"transform.positionStart", "transform.positionEnd", "transform.scaleStart",
                                     "transform.scaleEnd", "falloff"};

test::Harness prismAt(double percent, int direction, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h("swishPrism");
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(percent))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f))
        .param("panDirection", Value(std::int32_t(direction)));
    h.input("foreground", fg).input("background", bg);
    return h;
}

// At the first and last frames every faded value is the identity's (no offset, end scale 100, no
// falloff, no blur), so the clip of that end is handed on without the children running; one frame
// inside the ends they run again.
TEST(SwishPrism, TheEndsHandTheirClipOn) {
    auto cpu = test::cpuEngine();
    Size const size{36, 20};
    ImagePtr const fg = test::picture(size, 2), bg = test::picture(size, 6);
    test::ChildSpy prism("prismBlurTransition", kPath);
    test::ChildSpy blur("directionalBlur", {"blur"});
    test::Harness h("swishPrism");
    h.param("prism.depthDelta", Value(6.0f)).param("prism.prismShift", Value(80.0f)).param("prism.falloff", Value(40.0f));
    h.input("foreground", fg).input("background", bg);
    for (int f : {0, 1, 5, 6}) {
        prism.clear();
        blur.clear();
        Request r = Request::whole(size);
        r.time = f;
        r.duration = 7;
        test::Result const res = h.eval(r, *cpu);
        ASSERT_TRUE(res.image);
        bool const end = f == 0 || f == 6;
        EXPECT_EQ(prism.calls().size(), end ? 0u : 1u) << f;
        EXPECT_EQ(blur.calls().size(), end ? 0u : 1u) << f;
        if (end) {
            EXPECT_EQ(test::maxDifference(*res.image, f == 0 ? *fg : *bg, Box(0, 0, 36, 20)), 0.0) << f;
        }
    }
}

struct PeakCase {
    int direction;
    float depth, shift;
    Point2D offset;  // at peak 1
    float scaleEnd;
};

TEST(SwishPrism, ThePeakDrivesTheScaleAndTheOffset) {
    auto cpu = test::cpuEngine();
    Size const size{36, 20};
    ImagePtr const fg = test::picture(size, 2), bg = test::picture(size, 6);
    test::ChildSpy prism("prismBlurTransition", kPath);
    test::ChildSpy blur("directionalBlur", {"blur"});
    for (PeakCase const& c : {PeakCase{0, 10, -50, {0.5f, 0}, 100.0f / 11}, PeakCase{3, -10, -50, {0, -0.5f}, 1100},
                              PeakCase{2, 0, 100, {1, 0}, 100}, PeakCase{1, 0, 100, {0, -1}, 100}}) {
        prism.clear();
        blur.clear();
        test::Harness h = prismAt(50, c.direction, fg, bg);
        h.param("prism.depthDelta", Value(c.depth)).param("prism.prismShift", Value(c.shift)).param("prism.falloff", Value(30.0f));
        ASSERT_TRUE(h.eval(Request::whole(size), *cpu).image);
        ASSERT_EQ(prism.calls().size(), 1u);
        test::ChildSpy::Call const v = prism.calls()[0];
        // The peak at 50 % with straight handles, to the easing's 1e-6, as the blur received it.
        float const peak = blur.calls().at(0).at("blur").toFloat() / 150.0f;
        ASSERT_NEAR(peak, 1.0f, 1e-5);
        Point2D const end = v.at("transform.positionEnd").toPoint();
        EXPECT_NEAR(end.x, c.offset.x * peak, 1e-6) << c.direction;
        EXPECT_NEAR(end.y, c.offset.y * peak, 1e-6) << c.direction;
        EXPECT_NEAR(v.at("transform.scaleEnd").toFloat(), c.scaleEnd, 1e-3 * c.scaleEnd) << c.depth;
        EXPECT_EQ(v.at("transform.scaleStart").toFloat(), 100.0f);
        EXPECT_EQ(v.at("transform.positionStart").toPoint(), (Point2D{0, 0}));
        EXPECT_NEAR(v.at("falloff").toFloat(), 30.0f * peak, 1e-4);
    }
    // Depths 10 and -10 give reciprocal end scales: 9.09 and 1100.
    EXPECT_NEAR(100.0f / 11 * 1100 / 100, 100.0f, 1e-3);
}

// With "Expand Edge" off the smear lies over the blurred frame: the Swish Prism's middle is the
// Swish Pan's through "prismBlurTransition" along the path the formulas give.
TEST(SwishPrism, TheMiddleIsThePansFrameThroughThePrism) {
    auto cpu = test::cpuEngine();
    Size const size{48, 30};
    ImagePtr const fg = test::picture(size, 4), bg = test::picture(size, 9);
    test::Harness got = prismAt(50, 2, fg, bg);
    got.param("expandEdge", Value(false)).param("prism.depthDelta", Value(-2.0f)).param("prism.prismShift", Value(20.0f));
    test::Harness pan("swishPan");
    pan.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(50.0))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f))
        .param("panDirection", Value(std::int32_t(2)))
        .param("expandEdge", Value(false))
        .param("blur.blur", Value(150.0f));
    pan.input("foreground", fg).input("background", bg);
    test::Result const a = got.eval(Request::whole(size), *cpu), b = pan.eval(Request::whole(size), *cpu);
    ASSERT_TRUE(a.image && b.image);
    test::Harness byHand("prismBlurTransition");
    byHand.param("transform.positionStart", Value(Point2D{0, 0}))
        .param("transform.positionEnd", Value(Point2D{0.2f, 0}))
        .param("transform.scaleStart", Value(100.0f))
        .param("transform.scaleEnd", Value(300.0f))
        .param("transform.lockCenter", Value(false))
        .param("smoothness", Value(50.0f))
        .input("input", b.image);
    test::Result const want = byHand.eval(Request::whole(size), *cpu);
    ASSERT_TRUE(want.image);
    // The peak is 1 to the easing's 1e-6, which moves the path by that much.
    EXPECT_LE(test::maxDifference(*a.image, *want.image, Box(0, 0, 48, 30)), 2e-3);
    EXPECT_GT(test::maxDifference(*a.image, *b.image, Box(0, 0, 48, 30)), 0.05);
}

// The prism child's smoothing: 3 samples at smoothness 0, 403 in manual mode at 100.
TEST(SwishPrism, ThePrismChildsSampleCounts) {
    Operator::OutputContext out;
    out.size = Size{1920, 1080};
    smear::Params p;
    p.smoothness = 0;
    EXPECT_EQ(smear::numSamples(smear::pathOf(p, out), p, 3), 3);
    p.smoothMode = smear::SmoothMode::Manual;
    p.smoothness = 100;
    EXPECT_EQ(smear::numSamples(smear::pathOf(p, out), p, 3), 403);
}

TEST(SwishPrism, Declarations) {
    boost::intrusive_ptr<Operator> const op(Operator::create("swishPrism"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    auto at = [&](char const* id) { return std::size_t(std::find(ids.begin(), ids.end(), id) - ids.begin()); };
    std::vector<std::string> const group{"prism.depthDelta", "prism.prismShift", "prism.smoothMode", "prism.smoothness",
                                         "prism.prism.weight", "prism.prism.color1", "prism.prism.color2", "prism.prism.color3",
                                         "prism.spiralTurns", "prism.spiralDistance", "prism.falloff", "prism.edgeMode",
                                         "prism.draft", "blur.quality"};
    ASSERT_LT(at("expandEdge") + group.size(), ids.size());
    for (std::size_t i = 0; i < group.size(); ++i) EXPECT_EQ(ids[at("expandEdge") + 1 + i], group[i]);
    auto def = [&](char const* id) -> ParamDef const& { return ctx.parameters[at(id)].definition; };
    EXPECT_EQ(def("blur.blur").defaultValue.toFloat(), 150.0f);
    EXPECT_EQ(def("prism.smoothness").defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(def("prism.depthDelta").defaultValue.toFloat(), 0.0f);
    EXPECT_EQ(def("prism.prismShift").defaultValue.toFloat(), -50.0f);
    EXPECT_EQ(def("prism.prismShift").sliderMin.toFloat(), -100.0f);
    EXPECT_EQ(def("rollSpeed").defaultValue.toInt(), 1);
    EXPECT_EQ(def("panDirection").items.size(), 4u);
}

int const conformance = test::addConformance(
    {"swishPrism",
     {{"start", {}},
      {"middle", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(50.0)}}},
      {"deep_top", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(40.0)},
                    {"panDirection", Value(std::int32_t(1))}, {"prism.depthDelta", Value(3.0f)},
                    {"prism.falloff", Value(30.0f)}}},
      {"cropped", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(60.0)},
                   {"panDirection", Value(std::int32_t(2))}, {"expandEdge", Value(false)}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::swishPrism_test
