// "temperature": the colour engine's own result for the same eighteen settings, its band mattes as
// outputs, its prepare; only those settings reach the host.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::temperature_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};
Box const kBox(0, 0, 50, 30);

// The colour engine serves as the reference: both operators get the same settings under the same
// identifiers and must agree exactly for the picture and for each of the three band mattes.
TEST(Temperature, IsTheColourEnginesCorrection) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 5, -0.1f, 1.2f);
    // Five settings are moved, spread over the master and all three bands; the rest stay at their
    // defaults, which therefore have to match between the two operators wherever they affect the
    // result.
    std::map<std::string, Value> const values{{"master.temperature", Value(40.0)}, {"midtones.brightness", Value(30.0)},
                                              {"shadows.cyanMagenta", Value(-60.0)}, {"highlights.pos", Value(80.0)},
                                              {"highlights.temperature", Value(-50.0)}};
    for (char const* output : {"output", "shadows", "midtones", "highlights"}) {
        SCOPED_TRACE(output);
        Harness t("temperature"), e("colorEngine");
        for (auto const& [id, v] : values) t.param(id.c_str(), v), e.param(id.c_str(), v);
        t.input("input", input), e.input("input", input);
        test::Result const got = t.eval(Request::whole(kFrame), *cpu, output);
        test::Result const want = e.eval(Request::whole(kFrame), *cpu, output);
        ASSERT_TRUE(got.ok && got.image && want.image);
        // The masks are compared as well, because a matte output need not have the channels of the
        // picture.
        EXPECT_EQ(got.image->channelMask, want.image->channelMask);
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, kBox), 0.0);
        // The prepare step is asked for a small tile inside the input, and its success flag and
        // data box must be the engine's, so region handling is not altered on the way.
        auto [ok, prepared] = t.prepare(Request::tile(kFrame, Box(3, 4, 20, 9)));
        auto [childOk, childPrepared] = e.prepare(Request::tile(kFrame, Box(3, 4, 20, 9)));
        EXPECT_EQ(ok, childOk);
        EXPECT_EQ(prepared.dod, childPrepared.dod);
    }
    // Neutral: the input itself.
    Harness neutral("temperature");
    neutral.input("input", input);
    // Pointer equality: with no setting moved the input is passed through, not rendered again.
    EXPECT_EQ(neutral.eval(Request::whole(kFrame), *cpu).image.get(), input.get());
}

// The host sees the engine's four groups holding the eighteen settings and nothing else.
TEST(Temperature, ShowsEighteenSettings) {
    // The recording context collects what init declares, so the parameters can be examined without
    // rendering anything.
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("temperature"));
    op->init(ctx);
    ASSERT_EQ(ctx.parameters.size(), 18u);
    for (auto const& p : ctx.parameters) {
        std::string const id = p.id.str();
        // The part after the dot is the setting and the part before it the group: "shadows.pos"
        // gives "pos" and must sit in the single group "shadows". An identifier without a dot
        // would be compared whole, since npos + 1 wraps to 0, and would fail the list of names.
        std::string const name = id.substr(id.find('.') + 1);
        EXPECT_TRUE(name == "temperature" || name == "cyanMagenta" || name == "brightness" || name == "pos" || name == "range")
            << id;
        ASSERT_EQ(p.groups.size(), 1u) << id;
        EXPECT_EQ(p.groups[0].str(), id.substr(0, id.find('.')));
    }
}

// Registers one case that combines a master setting with one from a single band.
int const conformance = test::addConformance(
    {"temperature", {{"warm", {{"master.temperature", Value(-60.0)}, {"shadows.brightness", Value(20.0)}}}}});

}  // namespace
}  // namespace fxx::temperature_test
