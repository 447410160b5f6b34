// "grunge" as far as it is built: its whole parameter set in declaration order (the identifiers the
// host keeps and the film roll forwards), the groups they sit in, the definitions that matter to
// its parents, the parameters hidden from hosts that ask for it, and its input handed on
// untouched while the look is not rendered; the conformance table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Host.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::grunge_test {
namespace {

struct TestHost : Host {
    std::uint32_t word = 0;
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return word; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }
};

test::RecordingInitContext declared(Host const* host = nullptr) {
    boost::intrusive_ptr<Operator> const op(Operator::create("grunge"));
    test::RecordingInitContext ctx;
    ctx.hostPtr = host;
    EXPECT_TRUE(op && op->init(ctx));
    return ctx;
}

TEST(Grunge, DeclaresItsParametersInOrder) {
    test::RecordingInitContext const ctx = declared();
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const want{
        "randomize", "dirt.opacity", "dirt.amount", "dirt.size", "dirt.type", "hair.opacity", "hair.amount", "hair.size",
        "hair.type", "scratches.opacity", "scratches.amount", "scratches.width", "scratches.length", "scratches.variance",
        "scratches.roughness", "scratches.type", "stains.opacity", "stains.amount", "stains.size", "stains.type",
        "splotches.opacity", "splotches.amount", "splotches.size", "splotches.type", "weave.amount", "weave.speed",
        "weave.auto_zoom", "weave.edgeMode", "flicker.amount", "flicker.speed", "vignette.opacity", "vignette.color",
        "vignette.pos", "vignette.roundness", "vignette.size", "vignette.aspect", "vignette.rotation",
        "vignette.distortion", "vignette.dist_size", "vignette.dist_offset", "vignette.blur", "vignette.useFrameAspect",
        "grain.enable", "grain.mono", "grain.size", "grain.amount", "grain.amount.red", "grain.amount.green",
        "grain.amount.blue", "grain.softness", "grain.response.pos", "grain.response.rng", "grain.response.min",
        "grain.animate", "grain.seed"};
    EXPECT_EQ(ids, want);
    std::vector<std::string> groups;
    for (auto const& g : ctx.groups) groups.push_back(g.id.str());
    EXPECT_EQ(groups, (std::vector<std::string>{"dirt", "hair", "scratches", "stains", "splotches", "gateWeave", "flicker",
                                                "vignette", "grain"}));
    ASSERT_EQ(ctx.inputs.size(), 1u);
    EXPECT_EQ(ctx.inputs[0].id, "input");
}

TEST(Grunge, Definitions) {
    test::RecordingInitContext const ctx = declared();
    auto def = [&](char const* id) -> ParamDef const& {
        for (auto const& p : ctx.parameters)
            if (p.id == ID(id)) return p.definition;
        static ParamDef const none;
        ADD_FAILURE() << id;
        return none;
    };
    struct Number {
        char const* id;
        double value, min, max;
    };
    for (Number const& n : {Number{"randomize", 0, 0, 100}, Number{"dirt.opacity", 100, 0, 100}, Number{"dirt.size", 20, 1, 100},
                            Number{"hair.opacity", 80, 0, 100}, Number{"scratches.width", 2, 0.25, 5},
                            Number{"scratches.length", 80, 10, 100}, Number{"splotches.opacity", 20, 0, 80},
                            Number{"weave.speed", 100, 1, 1000}, Number{"flicker.speed", 100, 1, 500},
                            Number{"vignette.opacity", 0, 0, 100}}) {
        EXPECT_EQ(def(n.id).defaultValue.toDouble(), n.value) << n.id;
        EXPECT_EQ(def(n.id).sliderMin.toDouble(), n.min) << n.id;
        EXPECT_EQ(def(n.id).sliderMax.toDouble(), n.max) << n.id;
    }
    for (char const* t : {"dirt.type", "hair.type", "scratches.type", "stains.type", "splotches.type"}) {
        EXPECT_EQ(def(t).type, ParamDef::kType_Enum);
        EXPECT_EQ(def(t).defaultValue.toInt(), 1) << t;  // "Positive"
        ASSERT_EQ(def(t).items.size(), 2u);
        EXPECT_EQ(def(t).items[0], "Negative");
    }
    EXPECT_EQ(def("weave.amount").type, ParamDef::kType_Pair);
    EXPECT_EQ(def("weave.amount").flags, 0x50u);
    EXPECT_EQ(def("weave.auto_zoom").flags, 0x5u);
    EXPECT_TRUE(def("weave.auto_zoom").defaultValue.toBool());
    EXPECT_EQ(def("weave.edgeMode").items.size(), 4u);
    EXPECT_EQ(def("grain.enable").flags, 0x5u);
    EXPECT_FALSE(def("grain.enable").defaultValue.toBool());
    EXPECT_EQ(def("vignette.color").defaultValue.toPixel().a, 1.0f);
}

// Hosts with capability bit 0x10000000 see neither the gate weave, nor the flicker, nor the
// scratches' variance; every other parameter stays visible.
TEST(Grunge, HidesTheMotionParametersFromHostsThatAskForIt) {
    TestHost host;
    std::vector<std::string> const hidden{"scratches.variance", "weave.amount", "weave.speed", "weave.auto_zoom",
                                          "weave.edgeMode", "flicker.amount", "flicker.speed"};
    for (std::uint32_t word : {0u, 0x10000000u}) {
        host.word = word;
        test::RecordingInitContext const ctx = declared(&host);
        for (auto const& p : ctx.parameters) {
            bool const listed = std::find(hidden.begin(), hidden.end(), p.id.str()) != hidden.end();
            bool const isHidden = (p.definition.flags & ParamDef::kFlag_Hidden) != 0;
            // "vignette.useFrameAspect" is hidden by its own building block.
            if (p.id == ID("vignette.useFrameAspect")) continue;
            EXPECT_EQ(isHidden, listed && word != 0) << p.id.str() << " " << word;
        }
    }
}

TEST(Grunge, HandsItsInputOnUntilTheLookIsRendered) {
    Size const frame{20, 14};
    auto const cpu = test::cpuEngine();
    test::ImagePtr const picture = test::picture(frame, 5);
    test::Harness h("grunge");
    h.input("input", picture).param("dirt.opacity", Value(100.0f)).param("grain.enable", Value(true));
    test::Result const r = h.eval(test::Request::whole(frame), *cpu);
    EXPECT_TRUE(r.ok);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *picture, Box(0, 0, 20, 14)), 0.0);
    test::Harness none("grunge");
    EXPECT_FALSE(none.eval(test::Request::whole(frame), *cpu).ok);
}

int const conformance = test::addConformance({"grunge", {{"defaults", {}}, {"grain", {{"grain.enable", Value(true)}}}}});

}  // namespace
}  // namespace fxx::grunge_test
