// "keyer" on the CPU engine: its ports, groups and parameters by host capability; its UI
// definition; the screen key against the ramp written from its definition; where each output
// stops; the holdout and garbage mattes; the composite over transparent black; the conformance
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/OperatorManager.h"
#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"

namespace fxx::keyer_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

std::vector<std::string> idsOf(std::vector<test::RecordingInitContext::Port> const& ports) {
    std::vector<std::string> ids;
    for (auto const& p : ports) ids.push_back(p.id.str());
    return ids;
}

// The keyer's own parameters and those of the children inside its matte groups, in order.
std::vector<std::string> matteParameters(test::RecordingInitContext const& ctx) {
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) {
        std::string const id = p.id.str();
        for (char const* group : {"premultiply", "deartifact.", "primary.", "secondary.", "holdout.", "garbage."})
            if (id.rfind(group, 0) == 0) ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> topGroups(test::RecordingInitContext const& ctx) {
    std::vector<std::string> ids;
    for (auto const& g : ctx.groups)
        if (g.parents.empty()) ids.push_back(g.id.str());
    return ids;
}

TEST(Keyer, PortsGroupsAndParametersFollowTheHostsCapabilities) {
    std::vector<std::string> const selection{"selection", "background", "foreground", "position", "range", "clipBlack",
                                             "clipWhite", "adjust",     "blur",       "wrap",     "invert"};
    std::vector<std::string> common{"deartifact.enable", "deartifact.blur"};
    for (auto const& id : selection) common.push_back("primary." + id);
    common.push_back("secondary.enable");
    for (auto const& id : selection) {
        common.push_back("secondary." + id);
        if (id == "selection") common.insert(common.end(), {"secondary.mode", "secondary.amount"});
    }
    std::vector<std::string> const holdout{"holdout.channel", "holdout.mode", "holdout.amount",
                                           "garbage.channel", "garbage.mode", "garbage.amount"};
    std::vector<std::string> const groups{"deartifact", "primary", "secondary", "suppress", "cc", "wrap", "edge", "dve"};
    struct Case {
        std::uint32_t word;
        std::vector<std::string> inputs, outputs;
        bool premultiply, holdouts;
    };
    std::vector<std::string> const plainOutputs{"output", "foreground", "background", "matte", "primary", "secondary", "lightWrap", "edge"};
    for (Case const& c :
         {Case{1, {"input", "background"}, plainOutputs, false, false},
          Case{0x2, {"input", "background"}, {"output", "composite", "foreground", "background", "matte", "primary", "secondary", "lightWrap", "edge"}, true, false},
          Case{0x6, {"input", "background"}, {"output", "composite", "foreground", "background", "matte", "primary", "secondary", "lightWrap", "edge"}, false, false},
          Case{0x2000000, {"input", "background", "holdoutMatte", "garbageMatte"},
               {"output", "foreground", "background", "matte", "primary", "secondary", "holdoutMatte", "garbageMatte", "lightWrap", "edge"}, false, true}}) {
        SCOPED_TRACE(c.word);
        test::FlagsHost const host(c.word);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        boost::intrusive_ptr<Operator> op(Operator::create("keyer"));
        ASSERT_TRUE(op && op->init(ctx));
        EXPECT_EQ(idsOf(ctx.inputs), c.inputs);
        EXPECT_EQ(idsOf(ctx.outputs), c.outputs);
        std::vector<std::string> params = common;
        if (c.premultiply) params.insert(params.begin(), "premultiply");
        if (c.holdouts) params.insert(params.end(), holdout.begin(), holdout.end());
        EXPECT_EQ(matteParameters(ctx), params);
        std::vector<std::string> want = groups;
        if (c.holdouts) want.insert(want.begin() + 3, {"holdout", "garbage"});
        EXPECT_EQ(topGroups(ctx), want);
        EXPECT_EQ(ctx.openGroups(), 0u);
        // Seen through its proxy host, colorSuppress offers its edge lift under every host.
        EXPECT_TRUE(ctx.parameter(ID("suppress.edge")));
        EXPECT_FALSE(ctx.parameter(ID("suppress.suppress")));  // set by the keyer
        EXPECT_EQ(ctx.parameter(ID("wrap.range"))->definition.defaultValue.toFloat(), 0.0f);
        EXPECT_TRUE(ctx.parameter(ID("dve.position")));
        EXPECT_TRUE(ctx.parameter(ID("edge.edgeSize")));
        if (c.holdouts) {
            EXPECT_EQ(ctx.parameter(ID("garbage.mode"))->definition.defaultValue.toInt(), 1);  // Subtract
            EXPECT_EQ(ctx.parameter(ID("holdout.mode"))->definition.defaultValue.toInt(), 3);  // matteBlend's Screen
        }
    }
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("keyer")), 0x28000013u);
}

TEST(Keyer, AScreenChoiceSetsTheSuppressionAndTheSecondaryChoice) {
    Harness const h("keyer");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    struct Case {
        std::int32_t selection;
        bool setsValues;
        Pixel color;
        bool thresholds;  // foreground and background enabled, position and range not
    };
    for (Case c : {Case{1, true, Pixel{0, 1, 0, 1}, true}, Case{0, true, Pixel{0, 0, 1, 1}, true}, Case{2, false, Pixel{}, false}}) {
        SCOPED_TRACE(c.selection);
        test::RecordingUiContext ctx;
        ctx.values[ID("primary.selection")] = Value(c.selection);
        ui->changed(ID("primary.selection"), ctx);
        EXPECT_EQ(ctx.values.count(ID("suppress.color")) != 0, c.setsValues);
        if (c.setsValues) {
            EXPECT_EQ(ctx.values[ID("suppress.color")].toPixel(), c.color);
            EXPECT_EQ(ctx.values[ID("secondary.selection")].toInt(), c.selection);
        }
        ui->update(ID("primary.range"), ctx);
        EXPECT_EQ(ctx.enabled[ID("primary.foreground")], c.thresholds);
        EXPECT_EQ(ctx.enabled[ID("primary.background")], c.thresholds);
        EXPECT_EQ(ctx.enabled[ID("primary.position")], !c.thresholds);
        EXPECT_EQ(ctx.enabled[ID("primary.range")], !c.thresholds);
    }
    // The secondary's controls: all off while it is off; its thresholds by its own choice.
    test::RecordingUiContext ctx;
    ui->changed(ID("secondary.enable"), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update secondary.invert"), ctx.transcript.end());
    for (bool on : {false, true}) {
        ctx.values[ID("secondary.enable")] = Value(on);
        ctx.values[ID("secondary.selection")] = Value(std::int32_t(4));  // Saturation
        for (char const* id : {"secondary.mode", "secondary.foreground", "secondary.position", "secondary.clipBlack"})
            ui->update(ID(id), ctx);
        EXPECT_EQ(ctx.enabled[ID("secondary.mode")], on);
        EXPECT_FALSE(ctx.enabled[ID("secondary.foreground")]);
        EXPECT_EQ(ctx.enabled[ID("secondary.position")], on);
        EXPECT_EQ(ctx.enabled[ID("secondary.clipBlack")], on);
    }
    std::unique_ptr<Overlay> overlay(ui->overlay());
    EXPECT_TRUE(overlay);
}

// The screen key as its definition writes it: 1 where d <= fg, 0 where d > bg, else
// 1 - (fg + (d - fg) / (bg - fg)) clamped (fg = foreground / 100 x 0.5, bg = background / 100, in
// single precision as the keyer reads them).
double ramp(double d, double foreground, double background) {
    double const fg = float(foreground) / 100.0f * 0.5f, bg = float(background) / 100.0f;
    if (d <= fg) return 1.0;
    if (d > bg) return 0.0;
    return std::clamp(1.0 - (fg + (d - fg) / (bg - fg)), 0.0, 1.0);
}

// Pixels whose screen excess d runs over the interesting values of both screens.
// Pixels whose screen excess d runs over the interesting values of both screens, the other
// colour of the difference 0, so that d is exactly the float of the value.
std::vector<float> const kExcess{-0.2f, 0.0f, 0.05f, 0.1f, 0.1001f, 0.2f, 0.25f, 0.4f, 0.5f, 0.5001f, 0.7f};

ImagePtr excessPicture(int screen) {
    int const n = int(kExcess.size());
    return test::image(Size{n, 2}, Box(0, 0, n, 2), Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, [screen](int x, int) {
        float const d = kExcess[std::size_t(x)];
        return screen == 0 ? Pixel{0.1f, 0.0f, d, 1.0f} : Pixel{0.0f, d, 0.3f, 1.0f};
    });
}

TEST(Keyer, TheScreenKeyIsTheRamp) {
    auto const cpu = test::cpuEngine();
    struct Case {
        int screen;
        double foreground, background;
    };
    for (Case c : {Case{0, 0, 50}, Case{1, 0, 50}, Case{0, 20, 50}, Case{1, 40, 70}, Case{0, 60, 25}}) {
        SCOPED_TRACE(testing::Message() << c.screen << " " << c.foreground << " " << c.background);
        ImagePtr const input = excessPicture(c.screen);
        Harness h("keyer");
        h.input("input", input)
            .param("primary.selection", Value(std::int32_t(c.screen)))
            .param("primary.foreground", Value(c.foreground))
            .param("primary.background", Value(c.background));
        test::Result const r = h.eval(Request::whole(input->size), *cpu, "primary");
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);  // a matte: no alpha is set
        for (std::size_t x = 0; x < kExcess.size(); ++x)
            EXPECT_NEAR(test::at(*r.image, int(x), 1), ramp(kExcess[x], c.foreground, c.background), 2e-6) << kExcess[x];
    }
    // The values the definition names: 0.25 gives 0.5 by default; with foreground 20, 0.1 gives 1
    // and just above it about 0.9.
    EXPECT_DOUBLE_EQ(ramp(0.25, 0, 50), 0.5);
    EXPECT_DOUBLE_EQ(ramp(0.1, 20, 50), 1.0);
    EXPECT_NEAR(ramp(0.1001, 20, 50), 0.9, 1e-3);
}

// A one-channel input reads as its value in every channel (d = 0): every pixel is kept, and no row
// is read past its end.
TEST(Keyer, AOneChannelInputIsReadAsItsValueInEveryChannel) {
    ImagePtr const input = test::matte(Size{7, 3}, Box(0, 0, 7, 3), [](int x, int y) { return 0.1f * float(x + y); });
    auto const cpu = test::cpuEngine();
    Harness h("keyer");
    h.input("input", input);
    test::Result const r = h.eval(Request::whole(Size{7, 3}), *cpu, "primary");
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(test::at(*r.image, x, y), 1.0f);
}

// A request outside the input's data box keys nothing: the matte's data box is empty, on both
// screens and through the extract child.
TEST(Keyer, ARequestBesideTheInputGivesAnEmptyMatte) {
    ImagePtr const input = test::picture(kFrame, 4, Box(0, 0, 20, 12));
    auto const cpu = test::cpuEngine();
    for (std::int32_t selection : {0, 1, 2}) {
        SCOPED_TRACE(selection);
        Harness h("keyer");
        h.input("input", input).param("primary.selection", Value(selection));
        test::Result const r = h.eval(Request::tile(kFrame, Box(30, 20, 50, 34)), *cpu, "primary");
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(r.image->dod.isEmpty());
    }
}

// Luminance as the primary selection keys through the extract child (measure 0 at the selection's
// position and range) and suppresses no spill.
TEST(Keyer, AMeasureKeysThroughTheExtractChild) {
    ImagePtr const input = test::picture(kFrame, 5);
    auto const cpu = test::cpuEngine();
    Harness h("keyer");
    h.input("input", input)
        .param("primary.selection", Value(std::int32_t(2)))
        .param("primary.position", Value(60.0))
        .param("primary.range", Value(40.0));
    Harness extract("extract");
    extract.input("input", input).param("position", Value(60.0)).param("range", Value(40.0));
    test::Result const got = h.eval(Request::whole(kFrame), *cpu, "primary");
    test::Result const want = extract.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(got.image && want.image);
    EXPECT_LE(test::maxDifference(*got.image, *want.image, Box(0, 0, 64, 40)), 1e-6);
    // The output: the matte m multiplied into the straightened picture (setAlpha: the colour times
    // m, the alpha times m, marked straight), premultiplied by the transform; no spill suppressed.
    test::Result const out = h.eval(Request::whole(kFrame), *cpu, "output");
    ASSERT_TRUE(out.image);
    EXPECT_EQ(out.image->alphaType, Image::ALPHA_PREMULT);
    for (int y = 0; y < 40; y += 3)
        for (int x = 0; x < 64; x += 3) {
            Pixel const in = test::pixelAt(*input, x, y), o = test::pixelAt(*out.image, x, y);
            double const m = test::at(*want.image, x, y), a = in.a * m;
            ASSERT_NEAR(o.a, a, 1e-6);
            ASSERT_NEAR(o.b, in.b / in.a * m * a, 1e-5);
        }
}

// Where each output stops: "foreground" is the input untouched; "secondary" is nothing while it is
// off, else its own matte; "matte" screens it over the primary (matteBlend's default).
TEST(Keyer, EachOutputStopsWhereItsResultIsReady) {
    ImagePtr const input = test::picture(kFrame, 6);
    auto const cpu = test::cpuEngine();
    Harness h("keyer");
    h.input("input", input);
    EXPECT_EQ(h.eval(Request::whole(kFrame), *cpu, "foreground").image, input);
    test::Result const off = h.eval(Request::whole(kFrame), *cpu, "secondary");
    EXPECT_TRUE(off.ok);
    EXPECT_FALSE(off.image);
    h.param("secondary.enable", Value(true)).param("secondary.selection", Value(std::int32_t(2)));
    ImagePtr const primary = h.eval(Request::whole(kFrame), *cpu, "primary").image;
    ImagePtr const secondary = h.eval(Request::whole(kFrame), *cpu, "secondary").image;
    ImagePtr const matte = h.eval(Request::whole(kFrame), *cpu, "matte").image;
    ASSERT_TRUE(primary && secondary && matte);
    Harness extract("extract");
    extract.input("input", input);
    EXPECT_LE(test::maxDifference(*secondary, *extract.eval(Request::whole(kFrame), *cpu).image, Box(0, 0, 64, 40)), 1e-6);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            double const p = test::at(*primary, x, y), s = test::at(*secondary, x, y);
            ASSERT_NEAR(test::at(*matte, x, y), std::clamp(s + p - s * p, 0.0, 1.0), 1e-6) << x << "," << y;
        }
}

// Hosts with holdout mattes: each output is its input's chosen channel (alpha by default); the
// holdout screens over the matte and the garbage matte is subtracted, both by default; a missing
// one is nothing and skips its stage.
TEST(Keyer, HoldoutAndGarbageMattes) {
    test::FlagsHost const host(0x2000000);
    OpAdapter adapter;
    adapter.init(ID("keyer"), &host);
    ImagePtr const input = test::picture(kFrame, 7);
    ImagePtr const holdout = test::picture(kFrame, 8), garbage = test::picture(kFrame, 9);
    auto const cpu = test::cpuEngine();
    auto eval = [&](char const* output, bool withHoldout) {
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input).setInput(ID("garbageMatte"), garbage);
        if (withHoldout) ec.setInput(ID("holdoutMatte"), holdout);
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
        ctx.output.host = &host;
        EXPECT_TRUE(ec.evalOp(ID(output), ctx));
        return ctx.image;
    };
    ImagePtr const g = eval("garbageMatte", true), primary = eval("primary", true);
    ASSERT_TRUE(g && primary);
    EXPECT_FALSE(eval("holdoutMatte", false));
    for (bool withHoldout : {false, true}) {
        ImagePtr const matte = eval("matte", withHoldout);
        ASSERT_TRUE(matte);
        for (int y = 0; y < 40; y += 2)
            for (int x = 0; x < 64; x += 2) {
                ASSERT_EQ(test::at(*g, x, y), test::pixelAt(*garbage, x, y).a);
                double m = test::at(*primary, x, y);
                if (withHoldout) {
                    double const h = test::pixelAt(*holdout, x, y).a;
                    m = std::clamp(h + m - h * m, 0.0, 1.0);
                }
                m = std::clamp(m - test::pixelAt(*garbage, x, y).a, 0.0, 1.0);
                ASSERT_NEAR(test::at(*matte, x, y), m, 1e-6) << x << "," << y;
            }
    }
}

// Under a host that composites, "composite" without a background is the finished foreground over
// transparent black, which is the premultiplied "output".
TEST(Keyer, TheCompositeWithoutABackgroundLiesOverTransparentBlack) {
    test::FlagsHost const host(0x2);
    OpAdapter adapter;
    adapter.init(ID("keyer"), &host);
    ImagePtr const input = excessPicture(0);
    auto const cpu = test::cpuEngine();
    Request const request = Request::whole(input->size);
    auto eval = [&](char const* output) {
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input);
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(request, cpu.get());
        ctx.output.host = &host;
        EXPECT_TRUE(ec.evalOp(ID(output), ctx));
        return ctx.image;
    };
    ImagePtr const composite = eval("composite"), output = eval("output");
    ASSERT_TRUE(composite && output);
    EXPECT_EQ(output->alphaType, Image::ALPHA_PREMULT);
    EXPECT_LE(test::maxDifference(*composite, *output, Box(0, 0, input->size.width, input->size.height)), 1e-6);
    EXPECT_LT(test::pixelAt(*composite, 8, 0).a, 1.0f);  // keyed out, partly
}

int const conformance = test::addConformance(
    {"keyer",
     {{"blueScreen", {}},
      {"greenWithSecondary",
       {{"primary.selection", Value(std::int32_t(1))},
        {"primary.foreground", Value(10.0)},
        {"primary.blur", Value(Point2D{6, 6})},
        {"secondary.enable", Value(true)},
        {"secondary.selection", Value(std::int32_t(4))},
        {"secondary.adjust", Value(-1.5)}}},
      {"movedAndWrapped",
       {{"primary.selection", Value(std::int32_t(2))},
        {"dve.position", Value(Point2D{0.05f, -0.04f})},
        {"wrap.range", Value(60.0)},
        {"wrap.wrap", Value(20.0)},
        {"primary.wrap", Value(10.0)}}}},
     {{"input"}, {"background"}},
     1e-5});

}  // namespace
}  // namespace fxx::keyer_test
