// "lightFlicker" against "flicker", "prismBlur" and "colorCorrect" run by hand; the curve view
// returning the curve alone; the UI rules of its two groups and the curve view; tiles; no input.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::lightFlicker_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using ParamList = std::vector<std::pair<std::string, Value>>;

// The frame is wider than it is tall, so a mix-up of width and height shows in the results.
Size const kFrame{48, 32};
// The same frame as a box. A case whose tile equals it is asked for as a whole frame rather than
// as a tile.
Box const kAll(0, 0, 48, 32);

// Evaluates one operator by its id on the CPU engine. Each call builds its own harness, so no
// parameter carries over from an earlier run. A failed evaluation comes back as null, so callers
// test the pointer, and a null input leaves "input" unconnected.
ImagePtr run(char const* id, ParamList const& params, ImagePtr const& input, Request const& r = Request::whole(kFrame),
             double time = 0) {
    Harness h(id);
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    if (input) h.input("input", input);
    auto cpu = test::cpuEngine();
    // The time goes into a copy because r is const; it replaces whatever time the request carried.
    Request q = r;
    q.time = time;
    test::Result const out = h.eval(q, *cpu);
    return out.ok ? out.image : nullptr;
}

// Takes straight images and compares them premultiplied, so a colour difference counts in
// proportion to its alpha and colour under zero alpha does not count. Only the pixels inside box
// are compared.
double premultipliedDifference(ImagePtr const& a, ImagePtr const& b, Box const& box) {
    auto cpu = test::cpuEngine();
    return test::maxDifference(*cpu->premultiply(cpu->ready(a)), *cpu->premultiply(cpu->ready(b)), box);
}

// One combination of stages. The amount is handed to both sides, as prism.amount on the effect and
// as transform.xformScale on prismBlur; tile is both the area rendered and the area compared.
struct Case {
    bool prism, cc;
    double amount;
    std::uint32_t curveView;
    Box tile;
};

TEST(LightFlicker, IsTheFlickerThenItsSwitchedOnStages) {
    auto cpu = test::cpuEngine();
    // Straight alpha below 1, so the straightening before the flicker matters.
    ImagePtr const input = test::picture(kFrame, 23);
    // The hand-run chain starts from the straightened picture, while the effect is given the
    // picture as it is and has to straighten it itself.
    ImagePtr const straight = cpu->straighten(cpu->ready(input));
    // Used twice: under these names for "flicker" and with "flicker." in front for the effect, so
    // both sides get equal settings.
    ParamList const flicker{{"amount", Value(60.0)}, {"speed", Value(70.0)}, {"noise", Value(30.0)}, {"seed", Value(std::int32_t(4))}};
    for (Case const& c : {Case{false, false, 100, 0, kAll}, Case{true, false, 100, 0, kAll}, Case{true, false, 250, 0, Box(10, 6, 40, 26)},
                          Case{false, true, 100, 0, kAll}, Case{true, true, 60, 0, Box(0, 0, 20, 32)}, Case{true, true, 100, 1, kAll},
                          Case{true, true, 100, 2, kAll}}) {
        SCOPED_TRACE(testing::Message() << c.prism << c.cc << " " << c.amount << " view " << c.curveView << " " << c.tile.x0);
        ParamList p{{"prism.enable", Value(c.prism)},
                    {"prism.amount", Value(c.amount)},
                    {"prism.prism.weight", Value(70.0f)},
                    {"colorCorrect.enable", Value(c.cc)},
                    {"colorCorrect.hue", Value(50.0)},
                    {"colorCorrect.contrast", Value(25.0)},
                    {"flicker.curveView", Value(c.curveView)}};
        for (auto const& [id, v] : flicker) p.emplace_back("flicker." + id, v);
        // Only the effect is rendered in tiles; the reference is made on the whole frame. A tile
        // such as 10,6 to 40,26 with the prism on therefore matches only if the effect reads far
        // enough beyond the tile's edges.
        Request const r = c.tile == kAll ? Request::whole(kFrame) : Request::tile(kFrame, c.tile);
        ImagePtr const got = run("lightFlicker", p, input, r, 1.5);
        ASSERT_TRUE(got);
        ParamList f = flicker;
        f.emplace_back("curveView", Value(c.curveView));
        ImagePtr want = run("flicker", f, straight, Request::whole(kFrame), 1.5);
        ASSERT_TRUE(want);
        // prismBlur is fed premultiplied pixels, so the reference is converted before it and
        // straightened after it. With curveView 1 or 2 this stage and the next are skipped even
        // when their switches are on, which leaves the curve alone as the expected picture.
        if (c.curveView == 0 && c.prism)
            want = cpu->straighten(cpu->ready(run("prismBlur", {{"transform.xformScale", Value(float(c.amount))}, {"prism.weight", Value(70.0f)}},
                                                  cpu->premultiply(cpu->ready(want)))));
        // The colour stage comes after the prism and takes straight pixels, so it needs no
        // conversion.
        if (c.curveView == 0 && c.cc)
            want = run("colorCorrect", {{"hue", Value(50.0f)}, {"contrast", Value(25.0f)}}, cpu->ready(want));
        ASSERT_TRUE(want);
        EXPECT_LE(premultipliedDifference(got, want, c.tile), 1e-5);
        // Keeps the comparison from passing on an effect that does nothing: with a stage or the
        // curve on, the result must move away from the input by more than 1e-3.
        if (c.prism || c.cc || c.curveView) {
            EXPECT_GT(premultipliedDifference(got, straight, c.tile), 1e-3);
        }
    }
    EXPECT_FALSE(run("lightFlicker", {}, nullptr));
}

TEST(LightFlicker, CurveViewGreysBothGroupsAndSwitchesGreyTheirOwn) {
    boost::intrusive_ptr<Operator> op(Operator::create("lightFlicker"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    // Runs the rule for a single id and reads what it recorded. The lookup with at() does not
    // create an entry, so a rule that records nothing fails the test instead of reading as false.
    auto enabled = [&](char const* id) {
        ui->update(ID(id), ctx);
        return ctx.enabled.at(ID(id));
    };
    // One group is off and the other on, so both states of a switch are seen with the curve view
    // at 0.
    ctx.values = {{ID("flicker.curveView"), Value(std::uint32_t(0))},
                  {ID("prism.enable"), Value(false)},
                  {ID("colorCorrect.enable"), Value(true)}};
    EXPECT_TRUE(enabled("prism.enable"));
    EXPECT_FALSE(enabled("prism.amount"));
    EXPECT_FALSE(enabled("prism.prism.color2"));
    EXPECT_TRUE(enabled("colorCorrect.hue"));
    EXPECT_TRUE(enabled("flicker.amount"));
    EXPECT_FALSE(enabled("flicker.timeView"));
    // Both switches are on now, so the greying that follows can come only from the curve view,
    // which also greys the switches themselves.
    ctx.values[ID("flicker.curveView")] = Value(std::uint32_t(1));
    ctx.values[ID("prism.enable")] = Value(true);
    for (char const* off : {"prism.enable", "prism.amount", "colorCorrect.enable", "colorCorrect.hue"}) EXPECT_FALSE(enabled(off)) << off;
    EXPECT_TRUE(enabled("flicker.timeView"));
    EXPECT_TRUE(enabled("flicker.amount"));
}

// The variable exists for its initialiser, which registers the conformance cases during static
// initialisation, before main runs the tests.
int const conformance = [] {
    test::Conformance c{"lightFlicker",
                        {{"defaults", {{"flicker.amount", Value(50.0)}}},
                         {"stages", {{"prism.enable", Value(true)}, {"prism.amount", Value(180.0)}, {"colorCorrect.enable", Value(true)},
                                     {"colorCorrect.saturation", Value(50.0)}}},
                         {"curve", {{"flicker.curveView", Value(std::uint32_t(2))}}}}};
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::lightFlicker_test
