// "deflicker": frames pass until the button is pressed; the stored frame's lightness statistics
// then hold every frame, with a* and b* left as they are; "First Frame" holds frame 0's; the
// declarations a host sees.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "ops/colour/match.h"
#include "ops/colour/tests/Chart.h"
#include "ops/colour/tests/MatchSupport.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::deflicker_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};
Box const kBox(0, 0, 50, 32);

// The frame's L*a*b* statistics.
test::Moments labMoments(ImagePtr const& picture) { return test::moments(*test::converted(picture, ColorConversion::RGB2LAB), picture->dod); }

struct Shown : test::RecordingUiContext {
    Value getInput(ID const& input, double) const override {
        return input == ID("input") && frame ? Value::object(frame) : Value();
    }
    ImagePtr frame;
};

TEST(Deflicker, HoldsTheStoredLightness) {
    auto const cpu = test::cpuEngine();
    ImagePtr const reference = test::chart(kBox, 4, 3, 0.1f, 0.6f);
    ImagePtr const brighter = test::chart(kBox, 4, 9, 0.3f, 0.95f);
    Harness h("deflicker");
    h.input("input", brighter);
    test::Result const before = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(before.image.get(), brighter.get());  // nothing stored yet

    Shown ctx;
    ctx.frame = reference;
    h.op().uiDef()->changed(ID("match"), ctx);
    EXPECT_EQ(ctx.values[ID("mode")].toInt(), 0);
    ASSERT_TRUE(match::parseStatistics(ctx.values[ID("data")].toString().str()));
    h.param("data", ctx.values[ID("data")]);
    test::Result const after = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(after.ok && after.image);
    test::Moments const want = labMoments(reference), input = labMoments(brighter), got = labMoments(after.image);
    EXPECT_NEAR(got.mean[0], want.mean[0], 2e-3);
    EXPECT_NEAR(got.deviation[0], want.deviation[0], 2e-3);
    // Only L* moves: a* and b* keep their statistics (the colour amount is 0).
    for (int c = 1; c < 3; ++c) {
        EXPECT_NEAR(got.mean[c], input.mean[c], 2e-3) << c;
        EXPECT_NEAR(got.deviation[c], input.deviation[c], 2e-3) << c;
    }
    // The stored frame itself comes back unchanged (to the conversions' rounding).
    h.input("input", reference);
    EXPECT_LE(test::maxDifference(*h.eval(Request::whole(kFrame), *cpu).image, *reference, kBox), 1e-4);
    // The amount: 0 leaves every frame as it is.
    h.input("input", brighter).param("brightness", Value(0.0));
    EXPECT_EQ(h.eval(Request::whole(kFrame), *cpu).image.get(), brighter.get());
    // The button without a frame empties the stored text.
    ctx.frame = nullptr;
    h.op().uiDef()->changed(ID("match"), ctx);
    EXPECT_EQ(ctx.values[ID("data")].toString(), String());
}

TEST(Deflicker, FirstFrameHoldsFrameZero) {
    OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("deflicker"), static_cast<Host const*>(nullptr)));
    auto const cpu = test::cpuEngine();
    test::Timeline timeline;
    for (int t = 0; t < 3; ++t) timeline.frames["input"].push_back(test::chart(kBox, 4, 5 + t, 0.1f + 0.2f * t, 0.7f + 0.1f * t));
    timeline.values["mode"] = Value(std::int32_t(1));
    auto render = [&](int t) {
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
        ctx.output.time = t;
        EXPECT_TRUE(adapter.op()->eval(ID("output"), timeline, ctx));
        return ctx.image;
    };
    EXPECT_LE(test::maxDifference(*render(0), *timeline.frames["input"][0], kBox), 1e-4);
    test::Moments const zero = labMoments(timeline.frames["input"][0]);
    test::Moments const two = labMoments(render(2)), input = labMoments(timeline.frames["input"][2]);
    EXPECT_NEAR(two.mean[0], zero.mean[0], 2e-3);
    EXPECT_NEAR(two.deviation[0], zero.deviation[0], 2e-3);
    EXPECT_NEAR(two.mean[1], input.mean[1], 2e-3);
}

// What a host sees: the hidden mode, then the child's lightness amount, its button and its stored
// text; nothing else of the child.
TEST(Deflicker, ForwardsOnlyAmountButtonAndText) {
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("deflicker"));
    ASSERT_TRUE(op);
    op->init(ctx);
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"mode", "brightness", "match", "data"}));
}

int const conformance = [] {
    test::Conformance c{"deflicker",
                        {{"stored", {{"data", Value(String("45 3 -8 12 5 7"))}}},
                         {"firstFrame", {{"mode", Value(std::int32_t(1))}}}}};
    c.tolerance = 2e-4;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::deflicker_test
