// "orbsPlus" against "orbs", "prismBlur" and "colorCorrect" run by hand, where it differs from the
// light flicker: the orbs take the input as it comes (no straightening), the correction's group is
// "cc" under "colorCorrect." parameters, the whole defined area is prepared; tiles; no input.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::orbsPlus_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using ParamList = std::vector<std::pair<std::string, Value>>;

// The same extent is written twice, here and in kAll, and the tiles in the cases below are
// absolute boxes inside it, so a change of size has to be carried through all of them.
Size const kFrame{48, 32};
Box const kAll(0, 0, 48, 32);

// Evaluates one operator in a fresh harness, so no setting or cached state carries over between
// calls. A null input leaves "input" unconnected, and a failed evaluation comes back as a null
// image for the caller to assert on.
ImagePtr run(char const* id, ParamList const& params, ImagePtr const& input, Request r = Request::whole(kFrame)) {
    Harness h(id);
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    if (input) h.input("input", input);
    auto cpu = test::cpuEngine();
    // The effect and the children run by hand must be evaluated at the same time to be comparable,
    // so the time is fixed here rather than taken from the request.
    r.time = 2;
    test::Result const out = h.eval(r, *cpu);
    return out.ok ? out.image : nullptr;
}

// Both images are brought to premultiplied form first, so they compare alike whatever alpha form
// each arrived in, and colour under little alpha counts for little.
double premultipliedDifference(ImagePtr const& a, ImagePtr const& b, Box const& box) {
    auto cpu = test::cpuEngine();
    return test::maxDifference(*cpu->premultiply(cpu->ready(a)), *cpu->premultiply(cpu->ready(b)), box);
}

TEST(OrbsPlus, IsTheOrbsThenItsSwitchedOnStages) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 29);
    // These are the child's own names. The loop below puts "orbs." before them for the effect, so
    // one list drives both sides.
    ParamList const orbs{{"numOrbs", Value(std::int32_t(40))}, {"intensity", Value(70.0)}, {"scale", Value(30.0)},
                         {"seed", Value(std::int32_t(6))}};
    struct Case {
        bool prism, cc;
        double amount;
        Box tile;
    };
    // Neither stage, each alone, then both. The amount and the correction's values are set even
    // where their stage is off, so a switch that was ignored would show as a difference.
    for (Case const& c : {Case{false, false, 100, kAll}, Case{true, false, 150, kAll}, Case{false, true, 100, Box(4, 4, 30, 20)},
                          Case{true, true, 80, Box(20, 0, 48, 32)}}) {
        SCOPED_TRACE(testing::Message() << c.prism << c.cc << " " << c.amount << " " << c.tile.x0);
        ParamList p{{"prism.enable", Value(c.prism)},       {"prism.amount", Value(c.amount)}, {"colorCorrect.enable", Value(c.cc)},
                    {"colorCorrect.saturation", Value(-50.0)}, {"colorCorrect.gamma", Value(20.0)}};
        for (auto const& [id, v] : orbs) p.emplace_back("orbs." + id, v);
        Request const r = c.tile == kAll ? Request::whole(kFrame) : Request::tile(kFrame, c.tile);
        ImagePtr const got = run("orbsPlus", p, input, r);
        ASSERT_TRUE(got);
        // The reference is rendered whole even for a tile; only the comparison is cut to the tile.
        ImagePtr want = run("orbs", orbs, cpu->ready(input));
        ASSERT_TRUE(want);
        // The prism blur is fed premultiplied colour and its result is straightened again before
        // the correction. The correction must come last, since it works on the blurred picture.
        if (c.prism)
            want = cpu->straighten(cpu->ready(run("prismBlur", {{"transform.xformScale", Value(float(c.amount))}}, cpu->premultiply(cpu->ready(want)))));
        if (c.cc) want = run("colorCorrect", {{"saturation", Value(-50.0f)}, {"gamma", Value(20.0f)}}, cpu->ready(want));
        ASSERT_TRUE(want);
        EXPECT_LE(premultipliedDifference(got, want, c.tile), 1e-5);
        // Guards against an empty success: an effect that merely passed its input through would
        // fail here.
        EXPECT_GT(premultipliedDifference(got, input, c.tile.intersect(kAll)), 1e-3);
    }
    EXPECT_FALSE(run("orbsPlus", {}, nullptr));
}

TEST(OrbsPlus, GroupsAndTheirSwitches) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("orbsPlus"));
    ASSERT_TRUE(op && op->init(init));
    struct Case {
        char const* id;
        char const* group;  // innermost, "" for none
    };
    for (Case const c : {Case{"orbs.numOrbs", ""}, Case{"orbs.preserveAlpha", ""}, Case{"prism.amount", "prism"},
                         Case{"prism.prism.color3", "prism"}, Case{"colorCorrect.enable", "cc"}, Case{"colorCorrect.blue", "cc"}}) {
        auto const* p = init.parameter(ID(c.id));
        ASSERT_TRUE(p) << c.id;
        // The last entry is the innermost group. The empty list is tested first because back() on
        // an empty vector is undefined.
        EXPECT_EQ(p->groups.empty() ? std::string() : p->groups.back().str(), c.group) << c.id;
    }
    UiDefinition const* ui = op->uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    ctx.values = {{ID("prism.enable"), Value(true)}, {ID("colorCorrect.enable"), Value(false)},
                  {ID("orbs.inputBlendMode"), Value(std::uint32_t(0))}};
    auto enabled = [&](char const* id) {
        ui->update(ID(id), ctx);
        return ctx.enabled.at(ID(id));
    };
    // With the prism on and the correction off, only the correction's controls are disabled. Its
    // own switch stays enabled, or a user could not turn the stage on again.
    EXPECT_TRUE(enabled("prism.amount"));
    EXPECT_FALSE(enabled("colorCorrect.hue"));
    EXPECT_TRUE(enabled("colorCorrect.enable"));
    EXPECT_TRUE(enabled("orbs.scale"));
}

// The initialiser runs before main, which registers the cases in time for the test run; the
// integer itself carries nothing.
int const conformance = [] {
    test::Conformance c{"orbsPlus",
                        {{"defaults", {{"orbs.intensity", Value(60.0)}}},
                         {"stages", {{"prism.enable", Value(true)}, {"colorCorrect.enable", Value(true)}, {"colorCorrect.gamma", Value(30.0)}}}}};
    // The orbs' engines differ where an orb's faint edge lies between their two thresholds
    // (ops/generator/orbs.cpp).
    c.tolerance = 2.5e-3;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::orbsPlus_test
