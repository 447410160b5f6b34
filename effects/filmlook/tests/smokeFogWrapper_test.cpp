// "smokeFogWrapper": its output against "smoke", "prismBlur" and "colorCorrect" run by hand, the
// parameters it publishes and their defaults, the switches that grey their groups, the domain it
// prepares, and its conformance table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/UiDefinition.h"
#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::smokeFogWrapper_test {
namespace {

using test::ImagePtr;
using test::Request;
namespace ref = test::smoke;

Size const kFrame{96, 64};

// Adds the shipped resource manager that the smoke's sprites come from. The request is taken by
// value, so the caller's own stays unchanged, and it holds only a pointer to the manager.
Request withSprites(Request r = Request::whole(kFrame)) {
    r.resources = &ref::shipped().manager;
    return r;
}

// Which stages run after the smoke. An empty initialiser means smoke only; amount has an effect on
// the reference only when prism is true.
struct Stages {
    bool prism = false;
    double amount = 100;
    bool postcc = false;
};

// The three children one after the other, as the definition chains them.
ImagePtr byHand(ImagePtr const& source, Stages const& s, std::vector<std::pair<char const*, Value>> const& smokeSettings) {
    auto cpu = test::cpuEngine();
    Request const r = withSprites();
    test::Harness smoke("smoke");
    // The smoke works on straight pixels here, whereas the wrapper is given the source unconverted
    // and must reach the same result.
    smoke.input("input", cpu->straighten(cpu->ready(source)));
    // The published defaults.
    smoke.param("coherence", Value(60.0f)).param("brightness", Value(20.0f)).param("density", Value(80.0f));
    // Set after the published defaults, so a case's own settings have the last word.
    for (auto const& [id, v] : smokeSettings) smoke.param(id, v);
    ImagePtr current = smoke.eval(r, *cpu).image;
    // The prism is fed premultiplied pixels and its output is straightened again, so that current
    // is straight after every stage. The weight of 80 must equal the prism.prism.weight given to
    // the wrapper in the test.
    if (s.prism) {
        test::Harness prism("prismBlur");
        prism.param("transform.xformScale", Value(float(s.amount))).param("prism.weight", Value(80.0f));
        prism.input("input", cpu->premultiply(cpu->ready(current)));
        current = cpu->straighten(cpu->ready(prism.eval(r, *cpu).image));
    }
    // Runs last and on straight pixels, whether they come from the prism or directly from the
    // smoke. The hue, saturation and gamma repeat the values the test gives the wrapper.
    if (s.postcc) {
        test::Harness cc("colorCorrect");
        cc.param("hue", Value(40.0f)).param("saturation", Value(30.0f)).param("gamma", Value(-20.0f)).input("input", current);
        current = cc.eval(r, *cpu).image;
    }
    return current;
}

struct ChainCase {
    char const* name;
    Stages stages;
};

TEST(SmokeFog, EqualsItsChildrenRunByHand) {
    ImagePtr const source = test::picture(kFrame, 19);
    std::vector<std::pair<char const*, Value>> const smokeSettings = {{"speed", Value(40.0f)}, {"seed", Value(std::int32_t(3))}};
    // Members not named keep the defaults of Stages: "colour" runs without the prism, with amount
    // 100 left unused. The four cases cover each combination of the two switches.
    for (ChainCase const& c : {ChainCase{"smokeOnly", {}}, ChainCase{"prism", {.prism = true, .amount = 150}},
                               ChainCase{"prismAndColour", {.prism = true, .amount = 60, .postcc = true}},
                               ChainCase{"colour", {.postcc = true}}}) {
        SCOPED_TRACE(c.name);
        test::Harness h("smokeFogWrapper");
        h.input("input", source).param("smoke.speed", Value(40.0f)).param("smoke.seed", Value(std::int32_t(3)));
        // The settings of both groups are given in every case, even with their switches off, so a
        // switch that fails to hold its stage back shows as a difference.
        h.param("prism.enable", Value(c.stages.prism)).param("prism.amount", Value(c.stages.amount));
        h.param("prism.prism.weight", Value(80.0f)).param("postcc.enable", Value(c.stages.postcc));
        h.param("postcc.hue", Value(40.0f)).param("postcc.saturation", Value(30.0f)).param("postcc.gamma", Value(-20.0f));
        test::Result const got = h.eval(withSprites(), *test::cpuEngine());
        ASSERT_TRUE(got.ok && got.image);
        ImagePtr const want = byHand(source, c.stages, smokeSettings);
        ASSERT_TRUE(want);
        // The whole frame is compared, on straight values, without premultiplying first.
        Box const frame(0, 0, kFrame.width, kFrame.height);
        EXPECT_LT(test::maxDifference(*got.image, *want, frame), 1e-5);
    }
}

TEST(SmokeFog, PublishesTheChildrenUnderTheirScopes) {
    test::RecordingInitContext ctx;
    // The manager has to be in place before init is called, since init reads from this context.
    ctx.resourcesPtr = &ref::shipped().manager;
    boost::intrusive_ptr<Operator> const op(Operator::create("smokeFogWrapper"));
    // init records its declarations in ctx, which the checks below read. A group counts twice in
    // the sum because it is opened by one declaration and closed by another: 22 + 8 + 13 = 43.
    ASSERT_TRUE(op && op->init(ctx));
    // The smoke's 22 declarations, the prism group's 8 and the colour group's 13.
    EXPECT_EQ(ctx.parameters.size() + 2 * ctx.groups.size(), 43u);
    struct Default {
        char const* id;
        double value;
    };
    for (Default const& d : {Default{"smoke.coherence", 60}, Default{"smoke.brightness", 20}, Default{"smoke.density", 80},
                             Default{"smoke.speed", 25}, Default{"prism.amount", 100}}) {
        auto const* p = ctx.parameter(ID(d.id));
        ASSERT_TRUE(p) << d.id;
        EXPECT_EQ(p->definition.defaultValue.toDouble(), d.value) << d.id;
    }
    for (char const* id : {"prism.prism.weight", "prism.prism.color1", "prism.prism.color2", "prism.prism.color3", "postcc.hue",
                           "postcc.blue", "smoke.spriteNum", "smoke.fogSpeed", "smoke.blendMode", "smoke.seed"})
        EXPECT_TRUE(ctx.parameter(ID(id))) << id;
    // Not every child parameter is published. The prism's scale is offered as prism.amount, so its
    // own id must not appear as well.
    EXPECT_FALSE(ctx.parameter(ID("postcc.tintAmount")));
    EXPECT_FALSE(ctx.parameter(ID("prism.transform.xformScale")));
    for (char const* id : {"prism.enable", "postcc.enable"}) {
        auto const* p = ctx.parameter(ID(id));
        ASSERT_TRUE(p);
        // Both bits of the mask must be set, while other bits are free: 0x7 would pass and 0x4
        // would not.
        EXPECT_EQ(p->definition.flags & 0x5u, 0x5u) << id;
        ASSERT_EQ(p->groups.size(), 1u);
    }
    // The last entry is the group a parameter sits in directly. An id with "prism" twice still
    // belongs to the plain "prism" group, while fogOpacity lies in a group nested in the smoke's.
    EXPECT_EQ(ctx.parameter(ID("prism.prism.weight"))->groups.back(), ID("prism"));
    EXPECT_EQ(ctx.parameter(ID("smoke.fogOpacity"))->groups.back(), ID("smoke.fog"));
}

TEST(SmokeFog, EachEnableGreysItsGroup) {
    boost::intrusive_ptr<Operator> const op(Operator::create("smokeFogWrapper"));
    UiDefinition const& ui = *op->uiDef();
    for (char const* group : {"prism", "postcc"}) {
        // A new context for each group, so the values and records of the first do not reach the
        // second.
        test::RecordingUiContext ctx;
        ID const enable(ID(group), ID("enable"));
        ctx.values[enable] = Value(false);
        // Changing the switch must ask for an update of its whole group, by the pattern "prism.*"
        // or "postcc.*", since the members' state depends on it.
        ui.changed(enable, ctx);
        EXPECT_EQ(ctx.transcript.back(), "update " + std::string(group) + ".*");
        std::vector<char const*> members = std::string(group) == "prism"
                                               ? std::vector<char const*>{"prism.amount", "prism.prism.weight", "prism.prism.color3"}
                                               : std::vector<char const*>{"postcc.hue", "postcc.blue", "postcc.cyanMagenta"};
        // Each member is checked with the switch off and then on. The switch is set back to off at
        // the end of the round, so the next member starts from the same state.
        for (char const* m : members) {
            ui.update(ID(m), ctx);
            EXPECT_FALSE(ctx.enabled.at(ID(m))) << m;
            ctx.values[enable] = Value(true);
            ui.update(ID(m), ctx);
            EXPECT_TRUE(ctx.enabled.at(ID(m))) << m;
            ctx.values[enable] = Value(false);
        }
        // The switch is off at this point and must stay usable, or the group could not be turned
        // on again. The smoke has no such switch, so its speed stays enabled too.
        ui.update(enable, ctx);
        EXPECT_TRUE(ctx.enabled.at(enable));
        ui.update(ID("smoke.speed"), ctx);
        EXPECT_TRUE(ctx.enabled.at(ID("smoke.speed")));
    }
}

// The domain is the input's; it takes in the prism's spread only when the smoke keeps the source's
// alpha. What it reads for a tile is what the prism reads.
TEST(SmokeFog, RegionsFollowThePrism) {
    ImagePtr const source = test::picture(kFrame, 4);
    Box const frame(0, 0, kFrame.width, kFrame.height);
    // Returns the domain the wrapper prepares. The amount is 300 in every call, so only the prism
    // switch and the smoke's alpha setting can change the answer.
    auto prepared = [&](bool prism, bool sourceAlpha) {
        test::Harness h("smokeFogWrapper");
        h.input("input", source).param("prism.enable", Value(prism)).param("smoke.useSourceAlpha", Value(sourceAlpha));
        h.param("prism.amount", Value(300.0));
        auto const [ok, out] = h.prepare(withSprites());
        EXPECT_TRUE(ok);
        return out.dod;
    };
    EXPECT_EQ(prepared(false, false), frame);
    EXPECT_EQ(prepared(true, false), frame);
    EXPECT_EQ(prepared(false, true), frame);
    test::Harness prism("prismBlur");
    prism.param("transform.xformScale", Value(300.0f)).input("input", source);
    auto const [prismOk, prismOut] = prism.prepare(withSprites());
    // The expected domain is the union of the frame and the prism's own domain for the same source
    // and scale.
    EXPECT_EQ(prepared(true, true), frame.unite(prismOut.dod));

    // The tile lies at least 20 pixels from every edge of the 96 by 64 frame, which leaves room
    // for a wider region to show before it is cut at the frame.
    Box const tile(30, 20, 60, 40);
    test::Harness h("smokeFogWrapper");
    h.input("input", source).param("prism.enable", Value(true)).param("prism.amount", Value(300.0));
    EXPECT_EQ(h.computeROI(withSprites(Request::tile(kFrame, tile))), prism.computeROI(Request::tile(kFrame, tile)).intersect(frame));
    // Without this, the line above would also hold if neither side read anything beyond the tile.
    EXPECT_NE(h.computeROI(withSprites(Request::tile(kFrame, tile))), tile);
    // The same harness with only the switch changed: without the prism, the tile alone has to be
    // read.
    h.param("prism.enable", Value(false));
    EXPECT_EQ(h.computeROI(withSprites(Request::tile(kFrame, tile))), tile);
}

// Registers the cases from a static initialiser, before main; the value itself is not used by the
// tests here.
int const conformance = [] {
    test::Conformance c{"smokeFogWrapper",
                        {{"defaults", {}},
                         {"prism", {{"prism.enable", Value(true)}, {"prism.amount", Value(200.0)}}},
                         {"colour", {{"postcc.enable", Value(true)}, {"postcc.hue", Value(90.0f)}, {"postcc.gamma", Value(30.0f)}}},
                         {"sourceAlpha",
                          {{"smoke.useSourceAlpha", Value(true)}, {"prism.enable", Value(true)}, {"postcc.enable", Value(true)},
                           {"smoke.blendMode", Value(std::int32_t(2))}}}}};
    // The conformance runs need the same sprites as the tests above, so the manager is set before
    // the table is registered.
    c.resources = &ref::shipped().manager;
    // The smoke's engines sample its sprite by different rules (its own table allows 0.02).
    c.tolerance = 0.02;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::smokeFogWrapper_test
