// "swishFilmRoll" and "swishGlow": what their children receive across an Auto transition (every
// faded value 0 at both ends: the blur, the glow intensities, the eleven grunge values), the
// global intensity halving them, the gate weave (10, 0) at f = 0.5 reaching the grunge as (500, 0),
// the secondary glow faded only when on and not linked, the order switch, the film roll's
// vertical roll and defaults, the UI rules; the conformance tables. The renders need the film glow
// child: without "filmGlow" registered they are skipped.
#include <gtest/gtest.h>

#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx {
namespace {

using test::ImagePtr;
using test::Request;

// An empty lookup result means no operator of that name is registered. The fixture, the
// declaration tests and the conformance registration at the end all depend on this one answer.
bool hasFilmGlow() { return !OperatorManager::get().lookupId(String("filmGlow")).empty(); }

// The ids as the "grunge" child receives them. On the transition the same parameters carry the
// prefix "filmGrunge.", which the tests put in front when they set values. "weave.amount" is the
// one read as a point; the others are read as single floats.
std::vector<std::string> const kGrungeFaded{"dirt.opacity",      "hair.opacity",     "scratches.opacity", "stains.opacity",
                                            "splotches.opacity", "weave.amount",     "flicker.amount",    "vignette.opacity",
                                            "grain.amount.red",  "grain.amount.blue", "grain.amount.green"};

// Shared by the tests that render. The declaration and UI tests below are plain TESTs, because
// they need no pictures.
class SwishFilm : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies can create the
    // transitions without checking for the child themselves.
    void SetUp() override {
        if (!hasFilmGlow()) GTEST_SKIP() << "the film glow child (\"filmGlow\") is not registered";
    }
    // Must stay declared before the pictures, whose initializers read it. The comparisons below
    // write the same frame out as Box(0, 0, 36, 24), so a new size has to be changed there too.
    Size size{36, 24};
    ImagePtr fg = test::picture(size, 3), bg = test::picture(size, 8);
};

// A whole-frame request at `frame` of a transition `frames` long. Frames count from 0, so the last
// one is frames - 1: of 7 frames, 0 and 6 are the ends.
Request frameOf(Size size, int frame, int frames) {
    Request r = Request::whole(size);
    r.time = frame;
    r.duration = frames;
    return r;
}

// At both ends (peak 0) every faded value is 0; in between each follows the same f.
TEST_F(SwishFilm, FilmRollFadesEveryValueWithThePeak) {
    auto cpu = test::cpuEngine();
    // Each spy names the parameters whose received values it keeps. They are the values after the
    // transition has scaled them, not the ones set on the harness.
    test::ChildSpy blur("directionalBlur", {"blur"});
    test::ChildSpy glow("filmGlow", {"glowIntensity", "secondaryGlow.glowIntensity"});
    test::ChildSpy grunge("grunge", kGrungeFaded);
    test::Harness h("swishFilmRoll");
    h.param("blur.blur", Value(100.0f)).param("filmGlow.glowIntensity", Value(80.0f));
    // The weave is left out because it takes a point, not a float; it gets its own value after the
    // loop.
    for (std::string const& id : kGrungeFaded)
        if (id != "weave.amount") h.param(("filmGrunge." + id).c_str(), Value(40.0f));
    h.param("filmGrunge.weave.amount", Value(Point2D{10, 0}));
    h.input("foreground", fg).input("background", bg);
    int const frames = 7;
    for (int f = 0; f < frames; ++f) {
        // Cleared for each frame, so that the call counts and call 0 below belong to this frame
        // alone.
        blur.clear(), glow.clear(), grunge.clear();
        ASSERT_TRUE(h.eval(frameOf(size, f, frames), *cpu).image) << f;
        // Exactly one call is expected on the end frames as well: at peak 0 the children still
        // run, with faded values of 0.
        ASSERT_EQ(grunge.calls().size(), 1u);
        ASSERT_EQ(glow.calls().size(), 1u);
        // The factor is measured from the blur, not computed from the easing: 100 was set, so a
        // received 35 means 0.35. The test thus holds whatever the curve is, and checks that the
        // other values follow the same factor.
        float const peak = blur.calls().at(0).at("blur").toFloat() / 100.0f;
        if (f == 0 || f == frames - 1) {
            ASSERT_EQ(peak, 0.0f) << f;
        }
        test::ChildSpy::Call const g = grunge.calls()[0];
        for (std::string const& id : kGrungeFaded) {
            if (id == "weave.amount") {
                // The weave reaches the child a hundred times larger than it was set: 10 * 100 *
                // peak, so 500 at a peak of 0.5, where an opacity of 40 arrives as 20. Its y was
                // set to 0 and stays exactly 0.
                EXPECT_NEAR(g.at(id).toPoint().x, 1000.0f * peak, 1e-3) << f;
                EXPECT_EQ(g.at(id).toPoint().y, 0.0f);
            } else {
                EXPECT_NEAR(g.at(id).toFloat(), 40.0f * peak, 1e-4) << id << " " << f;
            }
        }
        EXPECT_NEAR(glow.calls()[0].at("glowIntensity").toFloat(), 80.0f * peak, 1e-4) << f;
    }
}

// "masterIntensity" 50 halves the blur, the glow and every grunge value; the weave (10, 0) at
// f = 0.5 reaches the grunge as (500, 0); "Pre/Post" orders the two.
TEST_F(SwishFilm, GlobalIntensityAndOrder) {
    auto cpu = test::cpuEngine();
    test::ChildSpy blur("directionalBlur", {"blur"});
    test::ChildSpy glow("filmGlow", {"glowIntensity"});
    test::ChildSpy grunge("grunge", kGrungeFaded);
    test::Harness h("swishFilmRoll");
    // Manual mode takes the completion from "percentDone". With both eases at 0, halfway through
    // gives the full peak, so the factor of 0.5 asserted below comes from "masterIntensity" alone:
    // the glow's 60 arrives as 30, the dirt's 30 as 15.
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(50.0))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f))
        .param("masterIntensity", Value(50.0f))
        .param("blur.blur", Value(100.0f))
        .param("filmGlow.glowIntensity", Value(60.0f))
        .param("filmGrunge.dirt.opacity", Value(30.0f))
        .param("filmGrunge.weave.amount", Value(Point2D{10, 0}));
    h.input("foreground", fg).input("background", bg);
    ASSERT_TRUE(h.eval(Request::whole(size), *cpu).image);
    float const f = blur.calls().at(0).at("blur").toFloat() / 100.0f;
    ASSERT_NEAR(f, 0.5f, 1e-5);
    EXPECT_NEAR(glow.calls().at(0).at("glowIntensity").toFloat(), 30.0f, 1e-3);
    EXPECT_NEAR(grunge.calls().at(0).at("dirt.opacity").toFloat(), 15.0f, 1e-3);
    Point2D const weave = grunge.calls().at(0).at("weave.amount").toPoint();
    EXPECT_NEAR(weave.x, 500.0f, 1e-2);
    EXPECT_EQ(weave.y, 0.0f);
    // A single number v reads as (v, v).
    grunge.clear();
    // The same harness renders again with only the weave changed, so `f` from the first render
    // still holds: 4 * 100 * 0.5 = 200 is expected in y. The grunge spy had to be cleared for call
    // 0 to be this render's.
    h.param("filmGrunge.weave.amount", Value(4.0f));
    ASSERT_TRUE(h.eval(Request::whole(size), *cpu).image);
    EXPECT_NEAR(grunge.calls().at(0).at("weave.amount").toPoint().y, 400.0f * f, 1e-2);
}

// "Pre Film Grunge" runs the glow first, "Post Film Grunge" the grunge first.
TEST_F(SwishFilm, OrderOfGlowAndGrunge) {
    auto cpu = test::cpuEngine();
    test::ChildSpy glow("filmGlow", {"glowIntensity"});
    test::ChildSpy grunge("grunge", {"dirt.opacity"});
    for (std::int32_t post : {0, 1}) {
        test::Harness h("swishFilmRoll");
        h.param("transition.mode", Value(std::int32_t(1))).param("percentDone", Value(50.0));
        h.param("filmGlow.glowOrder", Value(post));
        h.input("foreground", fg).input("background", bg);
        // The spies outlive the harness of each order, so the calls of the previous order have to
        // go before this one renders.
        glow.clear(), grunge.clear();
        ASSERT_TRUE(h.eval(Request::whole(size), *cpu).image);
        ASSERT_EQ(glow.calls().size(), 1u);
        ASSERT_EQ(grunge.calls().size(), 1u);
        // The "#" entry numbers the calls in a way that can be compared between the two spies: the
        // lower number ran first.
        bool const glowFirst = glow.calls()[0].at("#").toInt() < grunge.calls()[0].at("#").toInt();
        EXPECT_EQ(glowFirst, post == 0);
    }
}

TEST_F(SwishFilm, SecondaryGlowFadesOnlyWhenOnAndNotLinked) {
    auto cpu = test::cpuEngine();
    // `faded` is the expected outcome: true only for a secondary glow that is on and has its own
    // intensity. When it is linked or off, its intensity must reach the child as it was set.
    struct Case {
        bool enable, link;
        bool faded;
    };
    for (char const* op : {"swishGlow", "swishFilmRoll"})
        for (Case const c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
            // A new spy for each case, so call 0 is that case's only render.
            test::ChildSpy glow("filmGlow", {"secondaryGlow.glowIntensity"});
            test::Harness h(op);
            h.param("filmGlow.secondaryGlow.enable", Value(c.enable)).param("filmGlow.secondaryGlow.linkGlows", Value(c.link));
            h.param("filmGlow.secondaryGlow.glowIntensity", Value(50.0f));
            h.input("foreground", fg).input("background", bg);
            ASSERT_TRUE(h.eval(frameOf(size, 0, 5), *cpu).image);
            // Frame 0: peak 0, so a faded secondary intensity is 0 and an untouched one 50.
            EXPECT_EQ(glow.calls().at(0).at("secondaryGlow.glowIntensity").toFloat(), c.faded ? 0.0f : 50.0f)
                << op << " " << c.enable << c.link;
        }
}

// "swishGlow" answers false to endsAreClips(), so the pan's shortcut of copying the clip at an end
// is not taken. The strip, the blur and the glow all run there, and this checks that at peak 0
// they leave the clip as it was.
TEST_F(SwishFilm, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    for (char const* op : {"swishGlow", "swishFilmRoll"}) {
        test::Harness h(op);
        h.input("foreground", fg).input("background", bg);
        for (int f : {0, 4}) {
            test::Result const r = h.eval(frameOf(size, f, 5), *cpu);
            ASSERT_TRUE(r.image);
            EXPECT_LE(test::maxDifference(*r.image, f == 0 ? *fg : *bg, Box(0, 0, 36, 24)), 1e-5) << op << " " << f;
        }
    }
}

// The film roll rolls vertically: "Top" and "Bottom" are the swish pan's Top and Bottom.
TEST_F(SwishFilm, FilmRollRollsLikeThePansVerticalDirections) {
    auto cpu = test::cpuEngine();
    for (std::int32_t d : {0, 1}) {
        // Renders one operator at 30 percent in Manual mode. The roll speed is set because the
        // defaults differ (3 for the film roll, 1 for the pan), and the blur is 0 so that only the
        // position of the strip is compared. The result is checked by the caller, since ASSERT
        // macros cannot be used in a function that returns a value.
        auto manual = [&](char const* op, std::int32_t direction) {
            test::Harness h(op);
            h.param("transition.mode", Value(std::int32_t(1)))
                .param("percentDone", Value(30.0))
                .param("panDirection", Value(direction))
                .param("rollSpeed", Value(std::int32_t(1)))
                .param("blur.blur", Value(0.0f));
            // At 0 the global intensity takes the glow and the grunge out of the picture, which
            // leaves the bare roll to compare with the pan.
            if (std::string(op) == "swishFilmRoll") h.param("masterIntensity", Value(0.0f));  // the pan has none
            h.input("foreground", fg).input("background", bg);
            return h.eval(Request::whole(size), *cpu);
        };
        // The film roll's menu has two entries and the pan's has four, so the numbers differ: 0
        // here is the pan's 1, and 1 here is the pan's 3.
        test::Result const roll = manual("swishFilmRoll", d), pan = manual("swishPan", d == 0 ? 1 : 3);
        ASSERT_TRUE(roll.image && pan.image);
        EXPECT_LE(test::maxDifference(*roll.image, *pan.image, Box(0, 0, 36, 24)), 1e-5) << d;
    }
}

TEST(SwishFilmDeclarations, FilmRollDefaultsAndGroups) {
    if (!hasFilmGlow()) GTEST_SKIP() << "the film glow child (\"filmGlow\") is not registered";
    boost::intrusive_ptr<Operator> const op(Operator::create("swishFilmRoll"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    // Gives null for an id that was not declared, which the checks for absent parameters below
    // use. The loop must go by reference: the pointer returned leads into ctx.parameters, and
    // would dangle if `p` were a copy.
    auto def = [&](char const* id) -> ParamDef const* {
        for (auto const& p : ctx.parameters)
            if (p.id == ID(id)) return &p.definition;
        return nullptr;
    };
    ASSERT_TRUE(def("rollSpeed") && def("panDirection") && def("filmGrunge.weave.amount") && def("filmGlow.glowIntensity"));
    EXPECT_EQ(def("rollSpeed")->defaultValue.toInt(), 3);
    EXPECT_EQ(def("panDirection")->items.size(), 2u);
    EXPECT_EQ(def("panDirection")->label, "Roll Direction");
    EXPECT_EQ(def("filmGrunge.weave.amount")->defaultValue.toPoint(), (Point2D{10, 0}));
    EXPECT_EQ(def("filmGrunge.vignette.blur")->type, ParamDef::kType_Float);
    EXPECT_EQ(def("filmGrunge.randomize")->defaultValue.toFloat(), 8.0f);
    EXPECT_EQ(def("filmGlow.glowIntensity")->defaultValue.toFloat(), 75.0f);
    EXPECT_EQ(def("filmGlow.glowRadius")->defaultValue.toFloat(), 24.0f);
    EXPECT_EQ(def("filmGlow.glowRadiusXY"), nullptr);
    EXPECT_EQ(def("filmGlow.matteMode"), nullptr);
    for (auto const& g : ctx.groups)
        if (g.id == ID("blur") || g.id == ID("filmGrunge") || g.id == ID("filmGlow")) {
            EXPECT_EQ(g.mode, Operator::InitContext::kGroup_Collapsed) << g.id.str();
        }
}

TEST(SwishFilmDeclarations, SwishGlowKeepsThePansDefaults) {
    if (!hasFilmGlow()) GTEST_SKIP() << "the film glow child (\"filmGlow\") is not registered";
    boost::intrusive_ptr<Operator> const op(Operator::create("swishGlow"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    auto def = [&](char const* id) -> ParamDef const* {
        for (auto const& p : ctx.parameters)
            if (p.id == ID(id)) return &p.definition;
        return nullptr;
    };
    ASSERT_TRUE(def("rollSpeed") && def("blur.blur") && def("filmGlow.glowIntensity"));
    EXPECT_EQ(def("rollSpeed")->defaultValue.toInt(), 1);
    EXPECT_EQ(def("blur.blur")->defaultValue.toFloat(), 210.0f);
    // The 100 that SwishGlow hands to initGlow; the film roll's default above is 75.
    EXPECT_EQ(def("filmGlow.glowIntensity")->defaultValue.toFloat(), 100.0f);
    EXPECT_EQ(def("panDirection")->items.size(), 4u);
}

// The grain controls follow "filmGrunge.grain.enable"; green and blue are also greyed while the
// grain is monochrome; the glow's switches enable their groups.
TEST(SwishFilmUi, GrainAndGlowSwitches) {
    // Only the UI definition is asked for, with neither init nor a render, so this test has no
    // skip.
    boost::intrusive_ptr<Operator> const op(Operator::create("swishFilmRoll"));
    ASSERT_TRUE(op);
    UiDefinition const* ui = op->uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    struct Case {
        bool enable, mono;
        bool red, green;
    };
    // The size control is expected to follow `red`, and blue to follow `green`, so two
    // expectations cover four controls.
    for (Case const c : {Case{true, false, true, true}, Case{true, true, true, false}, Case{false, false, false, false}}) {
        ctx.values[ID("filmGrunge.grain.enable")] = Value(c.enable);
        ctx.values[ID("filmGrunge.grain.mono")] = Value(c.mono);
        // The values must be in the context before update() runs, which reads the switches and
        // sets the enabled state of the one control it is given.
        for (char const* id : {"filmGrunge.grain.amount.red", "filmGrunge.grain.amount.green", "filmGrunge.grain.amount.blue",
                               "filmGrunge.grain.size"})
            ui->update(ID(id), ctx);
        EXPECT_EQ(ctx.enabled[ID("filmGrunge.grain.amount.red")], c.red);
        EXPECT_EQ(ctx.enabled[ID("filmGrunge.grain.size")], c.red);
        EXPECT_EQ(ctx.enabled[ID("filmGrunge.grain.amount.green")], c.green);
        EXPECT_EQ(ctx.enabled[ID("filmGrunge.grain.amount.blue")], c.green);
    }
    for (char const* op2 : {"swishFilmRoll", "swishGlow"}) {
        boost::intrusive_ptr<Operator> const o(Operator::create(op2));
        UiDefinition const* u = o->uiDef();
        // The context is shared by both operators and both states; each update overwrites the
        // entry checked after it, so nothing is left over from the round before.
        for (bool on : {false, true}) {
            ctx.values[ID("filmGlow.rgbScale.enable")] = Value(on);
            ctx.values[ID("filmGlow.secondaryGlow.enable")] = Value(on);
            u->update(ID("filmGlow.rgbScale.redScale"), ctx);
            u->update(ID("filmGlow.secondaryGlow.glowRadius"), ctx);
            EXPECT_EQ(ctx.enabled[ID("filmGlow.rgbScale.redScale")], on) << op2;
            EXPECT_EQ(ctx.enabled[ID("filmGlow.secondaryGlow.glowRadius")], on) << op2;
        }
    }
}

// "start" keeps the defaults. "cropped" turns "expandEdge" off, which makes the pan shift the
// strip onto the frame before the blur and glow run, not after. Its direction 1 exists in the
// four-entry menu and in the two-entry one, so one table serves both operators.
test::Conformance table(char const* op) {
    return {op,
            {{"start", {}},
             {"middle", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(50.0)}}},
             {"cropped", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(40.0)},
                          {"panDirection", Value(std::int32_t(1))}, {"expandEdge", Value(false)}}}},
            {{"foreground"}, {"background"}},
            1e-4};
}

// The variable exists for its initializer, which adds the tables before main runs. Without the
// glow child nothing is added and the value is 0.
int const conformance = hasFilmGlow() ? test::addConformance(table("swishGlow")) + test::addConformance(table("swishFilmRoll")) : 0;

}  // namespace
}  // namespace fxx
