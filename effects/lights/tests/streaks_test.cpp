// "streaks": equals its children run by hand (selection, then glow with the blur (horizontal,
// vertical)), the matte output alone, the defaults; the conformance table.
#include <gtest/gtest.h>

#include <string>

#include "framework/Operator.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::streaks_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Runs "streaks" beside a chain built by hand from its child operators and compares the pictures
// within small tolerances. Parameter names decide the route: those under "matte." go to a
// selection, the others to a glow whose blur is made of the effect's horizontal and vertical
// lengths. The selection's matte feeds the glow, so it is made first, over the area the glow says
// it reads. A declaration test and a conformance entry complete the checks.
Size const kFrame{72, 50};

TEST(Streaks, DeclaresTheGlowsBlendAndBrightness) {
    boost::intrusive_ptr<Operator> op(Operator::create("streaks"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    EXPECT_EQ(ctx.parameter(ID("brightness"))->definition.defaultValue.toDouble(), 150.0);
    EXPECT_EQ(ctx.parameter(ID("blendMode"))->definition.defaultValue.toInt(), 1);
    EXPECT_EQ(ctx.parameter(ID("vertical"))->definition.defaultValue.toDouble(), 400.0);
    EXPECT_TRUE(ctx.parameter(ID("matte.position")));
    // The glow's blur is not offered under its own name: the effect fills it from "horizontal" and
    // "vertical".
    EXPECT_FALSE(ctx.parameter(ID("blur")));
    EXPECT_FALSE(ctx.parameter(ID("affectAlpha")));  // the test host offers no alpha choice
}

TEST(Streaks, EqualsItsChildrenRunByHand) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 61);
    struct Setting {
        char const* name;
        float horizontal, vertical;
        std::vector<std::pair<char const*, Value>> params;
    };
    // The first setting gives the hand-run glow no blend mode, so it also relies on the glow's own
    // default agreeing with the one "streaks" declares.
    for (Setting const& s : {Setting{"defaults", 0, 400, {}},
                             Setting{"across", 200, 0, {{"blendMode", Value(std::uint32_t(0))}, {"brightness", Value(80.0)},
                                                        {"color", Value(Pixel{1, 0.5f, 0.2f, 1})}, {"matte.position", Value(60.0)},
                                                        {"matte.blur", Value(6.0)}}}}) {
        SCOPED_TRACE(s.name);
        Harness op("streaks"), selection("selection"), glow("glow");
        op.input("input", input).param("horizontal", Value(double(s.horizontal))).param("vertical", Value(double(s.vertical)));
        // Comes before the loop so that a setting can replace it: "across" ends with 80,
        // "defaults" keeps 150.
        glow.param("brightness", Value(150.0f));
        for (auto const& [id, v] : s.params) {
            op.param(id, v);
            std::string const name = id;
            // A backward search from position 0 can match only at the start, so this is a prefix
            // test; "matte.blur" reaches the selection as "blur".
            if (name.rfind("matte.", 0) == 0) selection.param(name.substr(6).c_str(), v);
            else glow.param(id, v);
        }
        Request const request = Request::whole(kFrame);
        test::Result const r = op.eval(request, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        test::Result const m = op.eval(request, *cpu, "matte");
        ASSERT_TRUE(m.ok && m.image);

        ImagePtr const S = cpu->straighten(input);
        glow.input("input", S).param("blur", Value(Point2D{s.horizontal, s.vertical})).param("channelMask", Value(std::int32_t(15)));
        Request around = request;
        // The glow has its input and blur by now, since the area it reads is asked of it here.
        // What lies outside the 72 by 50 frame is cut off.
        around.roi = glow.computeROI(request).intersect(Box(0, 0, kFrame.width, kFrame.height));
        selection.input("input", input);
        ImagePtr const M = selection.eval(around, *cpu).image;
        EXPECT_LT(test::maxDifference(*m.image, *selection.eval(request, *cpu).image, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
        glow.input("matte", M);
        ImagePtr const want = glow.eval(request, *cpu).image;
        ASSERT_TRUE(want);
        // Both sides are straightened first, so a difference in how they store alpha does not
        // count as a difference in colour.
        EXPECT_LT(test::maxDifference(*cpu->straighten(r.image), *cpu->straighten(want), Box(0, 0, kFrame.width, kFrame.height)), 1e-5);
    }
}

int const conformance = test::addConformance(
    {"streaks",
     {{"defaults", {}},
      {"both", {{"horizontal", Value(120.0)}, {"vertical", Value(60.0)}, {"matte.blur", Value(10.0)}, {"blendMode", Value(std::uint32_t(0))}}}},
     {{"input"}},
     1e-4,
     1e-5});

}  // namespace
}  // namespace fxx::streaks_test
