// "swishWarp": what its children receive across an Auto transition (the blur and the distortion
// 0 at both ends, both following the same peak in between, the corrections unscaled at every
// frame); its middle frame against the Swish Pan's through "wideAngleLens" run by hand; the
// declarations of its "Warp" group; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::swishWarp_test {
namespace {

using test::ImagePtr;
using test::Request;

// Frame `frame` of an Auto transition `frames` long.
Request frameOf(Size size, int frame, int frames) {
    Request r = Request::whole(size);
    r.time = frame;
    r.duration = frames;
    return r;
}

TEST(SwishWarp, TheDistortionFollowsThePeakAndTheCorrectionsDoNot) {
    auto cpu = test::cpuEngine();
    Size const size{40, 24};
    ImagePtr const fg = test::picture(size, 3), bg = test::picture(size, 7);
    test::ChildSpy blur("directionalBlur", {"blur"});
    test::ChildSpy lens("wideAngleLens", {"amount", "asymetricX", "asymetricY"});
    test::Harness h("swishWarp");
    h.param("wideAngleLens.amount", Value(12.0)).param("wideAngleLens.asymetricX", Value(5.0));
    h.param("wideAngleLens.asymetricY", Value(int32_t(7))).param("blur.blur", Value(100.0f));
    h.input("foreground", fg).input("background", bg);
    int const frames = 9;
    for (int f = 0; f < frames; ++f) {
        blur.clear();
        lens.clear();
        test::Result const r = h.eval(frameOf(size, f, frames), *cpu);
        ASSERT_TRUE(r.image) << f;
        if (f == 0 || f == frames - 1) {
            // No distortion and no blur at the ends: the clip is handed on, the children not run.
            EXPECT_TRUE(blur.calls().empty() && lens.calls().empty()) << f;
            EXPECT_EQ(test::maxDifference(*r.image, f == 0 ? *fg : *bg, Box(0, 0, 40, 24)), 0.0) << f;
            continue;
        }
        ASSERT_EQ(blur.calls().size(), 1u);
        ASSERT_EQ(lens.calls().size(), 1u);
        test::ChildSpy::Call const b = blur.calls()[0], l = lens.calls()[0];
        float const peak = b.at("blur").toFloat() / 100.0f;
        if (f == frames / 2) {
            EXPECT_GT(peak, 0.9f);
        }
        EXPECT_NEAR(l.at("amount").toFloat(), 12.0f * peak, 1e-5) << f;
        EXPECT_EQ(l.at("asymetricX").toFloat(), 5.0f) << f;
        EXPECT_EQ(l.at("asymetricY").toFloat(), 7.0f) << f;
    }
}

// With "Expand Edge" off the lens bends the blurred frame: the Swish Warp is the Swish Pan's frame
// through "wideAngleLens" at "Distortion" times the peak (1 at 50 % with straight handles).
TEST(SwishWarp, TheMiddleIsThePansFrameThroughTheLens) {
    auto cpu = test::cpuEngine();
    Size const size{48, 30};
    ImagePtr const fg = test::picture(size, 4), bg = test::picture(size, 9);
    auto manual = [&](char const* op) {
        test::Harness h(op);
        h.param("transition.mode", Value(std::int32_t(1)))
            .param("percentDone", Value(50.0))
            .param("tuning.ease_in", Value(0.0f))
            .param("tuning.ease_out", Value(0.0f))
            .param("panDirection", Value(std::int32_t(1)))
            .param("expandEdge", Value(false))
            .param("blur.blur", Value(30.0f));
        h.input("foreground", fg).input("background", bg);
        return h;
    };
    // The blur is made only over the taps the lens takes: a gentle lens, and one that folds the
    // picture back across its centre (its taps then far inside the frame).
    struct Lens {
        double amount, correction;
        int edge;
    };
    for (Lens const& lens : {Lens{6, 1, 0}, Lens{6, 1, 2}, Lens{10, 3, 2}}) {
        int const edge = lens.edge;
        test::Harness warp = manual("swishWarp");
        warp.param("wideAngleLens.amount", Value(lens.amount)).param("wideAngleLens.asymetricX", Value(lens.correction));
        warp.param("wideAngleLens.edgeMode", Value(std::int32_t(edge)));
        test::Result const got = warp.eval(Request::whole(size), *cpu);
        test::Result const pan = manual("swishPan").eval(Request::whole(size), *cpu);
        ASSERT_TRUE(got.image && pan.image);
        test::Harness byHand("wideAngleLens");
        byHand.param("amount", Value(lens.amount))
            .param("asymetricX", Value(lens.correction))
            .param("edgeMode", Value(std::int32_t(edge)));
        byHand.input("input", pan.image);
        test::Result const want = byHand.eval(Request::whole(size), *cpu);
        ASSERT_TRUE(want.image);
        // The easing finds the middle to 1e-6: the peak a trace below 1.
        EXPECT_LE(test::maxDifference(*got.image, *want.image, Box(0, 0, 48, 30)), 1e-3) << lens.amount << " " << edge;
        EXPECT_GT(test::maxDifference(*got.image, *pan.image, Box(0, 0, 48, 30)), 0.05) << lens.amount << " " << edge;
    }
}

// The "Warp" group between "expandEdge" and the "blur" group, with the lens's parameters under
// "wideAngleLens." and the three replaced definitions.
TEST(SwishWarp, Declarations) {
    boost::intrusive_ptr<Operator> const op(Operator::create("swishWarp"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    auto at = [&](char const* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    std::vector<std::string> const warp{"wideAngleLens.amount", "wideAngleLens.asymetricX", "wideAngleLens.asymetricY",
                                        "wideAngleLens.edgeMode"};
    ASSERT_LT(std::size_t(at("expandEdge") + 4), ids.size());
    for (std::size_t i = 0; i < warp.size(); ++i) EXPECT_EQ(ids[std::size_t(at("expandEdge")) + 1 + i], warp[i]);
    EXPECT_EQ(ids[std::size_t(at("expandEdge")) + 5], "blur.quality");
    struct Def {
        char const* id;
        char const* label;
        double value, max;
    };
    for (Def const& d : {Def{"wideAngleLens.amount", "Distortion", 8, 200}, Def{"wideAngleLens.asymetricX", "X Correction", 2, 200},
                         Def{"wideAngleLens.asymetricY", "Y Correction", 2, 200}}) {
        ParamDef const& def = ctx.parameters[std::size_t(at(d.id))].definition;
        EXPECT_EQ(def.label, d.label);
        EXPECT_EQ(def.defaultValue.toDouble(), d.value);
        EXPECT_EQ(def.sliderMax.toDouble(), d.max);
        EXPECT_EQ(def.sliderMin.toDouble(), 0.0);
    }
    EXPECT_EQ(ctx.parameters[std::size_t(at("wideAngleLens.edgeMode"))].definition.defaultValue.toInt(), 2);
}

int const conformance = test::addConformance(
    {"swishWarp",
     {{"start", {}},
      {"middle", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(50.0)}}},
      {"cropped_wrap", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(40.0)},
                        {"panDirection", Value(std::int32_t(2))}, {"expandEdge", Value(false)},
                        {"wideAngleLens.edgeMode", Value(std::int32_t(3))}, {"wideAngleLens.amount", Value(20.0)}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::swishWarp_test
