// The diffusion family ("halo", "net", "mist", "frost", "silk", "diffusionFx") on the CPU engine:
// each equals its children run one after another by hand (the building blocks driven directly, with
// the values the effect should hand them), its skips seen from the children (opacity 0 runs no blur
// and no mix; a "matte" request stops after the matte; brightness 0 runs no glow in Frost; Silk
// pulls a matte only when enabled or asked), the smoothing sent as the detail's fine amount (5 as
// -5, an integer 3 as -3), the fresh values of Halo, no input giving no output; the conformance
// tables (tiles, margins, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Kit.h"
#include "image/Engine.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::diffusionFamily_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{72, 48};

ImagePtr run(Harness const& h, Engine& engine, char const* output = "output") {
    test::Result const r = h.eval(Request::whole(kFrame), engine, output);
    EXPECT_TRUE(r.ok && r.image) << output;
    return r.image;
}

void expectSame(ImagePtr const& got, ImagePtr const& want, double tolerance = 1e-6) {
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->dod, want->dod);
    EXPECT_LE(test::maxDifference(*got, *want, want->dod.unite(got->dod)), tolerance);
}

// The effect's settings as the user gives them, and what its children get by hand.
struct Look {
    double opacity = 41.1;
    float size = 50;
    float brightness = 70, mistBlur = 60;
    int blend = 1;  // Screen
    double position = 100, range = 80, matteBlur = 0;
    double saturation = 0, contrast = 0;
};

void userValues(Harness& h, Look const& l, bool mist, bool matte, bool blur) {
    if (blur) h.param("size", Value(Point2D{l.size, l.size})).param("opacity", Value(l.opacity));
    if (mist) {
        h.param("mist.brightness", Value(double(l.brightness))).param("mist.blur", Value(Point2D{l.mistBlur, l.mistBlur}));
        h.param("mist.blendMode", Value(std::int32_t(l.blend)));
    }
    if (matte) h.param("matte.position", Value(l.position)).param("matte.range", Value(l.range)).param("matte.blur", Value(l.matteBlur));
    h.param("cc.saturation", Value(l.saturation)).param("cc.contrast", Value(l.contrast));
}

ImagePtr selectionOf(ImagePtr const& s, Look const& l, Engine& e) {
    Harness h("selection");
    h.param("position", Value(l.position)).param("range", Value(l.range)).param("blur", Value(l.matteBlur)).input("input", s);
    return run(h, e);
}
ImagePtr softened(ImagePtr const& s, Look const& l, Engine& e) {
    if (l.opacity == 0) return s;
    Harness blur("blur");
    blur.param("size", Value(Point2D{l.size, l.size})).input("input", s);
    Harness mix("mix");
    mix.param("amount", Value(float(l.opacity))).input("foreground", run(blur, e)).input("background", s);
    return run(mix, e);
}
ImagePtr glowOf(ImagePtr const& s, ImagePtr const& matte, Look const& l, Engine& e) {
    Harness h("glow");
    h.param("brightness", Value(double(l.brightness))).param("blur", Value(Point2D{l.mistBlur, l.mistBlur}));
    h.param("blendMode", Value(std::int32_t(l.blend))).input("input", s).input("matte", matte);
    return run(h, e);
}
ImagePtr corrected(ImagePtr const& s, Look const& l, Engine& e) {
    Harness h("colorCorrect");
    h.param("saturation", Value(l.saturation)).param("contrast", Value(l.contrast)).input("input", s);
    return run(h, e);
}

Look const kLooks[] = {
    Look{},
    Look{.opacity = 0, .brightness = 150, .blend = 0, .position = 60, .range = 50, .saturation = 30},
    Look{.opacity = 100, .size = 80, .mistBlur = 20, .matteBlur = 15, .contrast = -20},
};

// Halo on `input` for every look against its children run by hand on the straightened input.
void expectHaloIsItsChildren(ImagePtr const& input, double tolerance) {
    auto cpu = test::cpuEngine();
    ImagePtr const S = cpu->straighten(cpu->ready(input));
    for (Look const& l : kLooks) {
        SCOPED_TRACE(l.opacity);
        Harness halo("halo");
        userValues(halo, l, true, true, true);
        halo.input("input", input);
        ImagePtr const matte = selectionOf(S, l, *cpu);
        expectSame(run(halo, *cpu), corrected(glowOf(softened(S, l, *cpu), matte, l, *cpu), l, *cpu), tolerance);
        expectSame(run(halo, *cpu, "matte"), matte, tolerance);
    }
}

TEST(DiffusionFamily, HaloEqualsItsChildrenRunByHand) { expectHaloIsItsChildren(test::picture(kFrame, 5), 1e-6); }

// Halo hands its children one premultiplied copy of the straightened source instead of letting
// each make its own (straightened and premultiplied again in one pass): the values stay the
// children's to the bit, also where alpha is too small to divide by.
TEST(DiffusionFamily, HaloIsItsChildrenToTheBit) {
    ImagePtr const clear = test::picture(kFrame, 7);
    for (int y = 0; y < kFrame.height; ++y) {
        float* p = clear->row<float>(y);
        for (int x = 0; x < kFrame.width; ++x, p += 4)
            if ((x + 3 * y) % 5 == 0) {
                float const a = (x + y) % 2 ? 0.0f : 0.00005f;
                p[0] = 0.3f * a, p[1] = 0.00002f, p[2] = 0.0f, p[3] = a;
            }
    }
    for (ImagePtr const& input : {test::picture(kFrame, 5), clear}) expectHaloIsItsChildren(input, 0.0);
}

TEST(DiffusionFamily, NetAndMistEqualTheirChildrenRunByHand) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 8);
    for (Look const& l : kLooks) {
        SCOPED_TRACE(l.opacity);
        Harness net("net");
        userValues(net, l, false, false, true);
        net.input("input", input);
        ImagePtr const want = corrected(softened(input, l, *cpu), l, *cpu);
        expectSame(run(net, *cpu), want);
        expectSame(run(net, *cpu, "matte"), want);  // Net has no matte: every output is the picture

        Harness mist("mist");
        userValues(mist, l, true, true, false);
        mist.input("input", input);
        ImagePtr const matte = selectionOf(input, l, *cpu);
        expectSame(run(mist, *cpu), corrected(glowOf(input, matte, l, *cpu), l, *cpu));
        expectSame(run(mist, *cpu, "matte"), matte);
    }
}

ImagePtr detailOf(ImagePtr const& s, double fine, Engine& e, ImagePtr const& matte = nullptr) {
    Harness h("detail");
    h.param("fine", Value(float(fine))).input("input", s);
    if (matte) h.input("matte", matte);
    return run(h, e);
}

TEST(DiffusionFamily, FrostEqualsItsChildrenRunByHand) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 12);
    ImagePtr const S = cpu->straighten(cpu->ready(input));
    struct Case {
        double smoothing;
        Look look;
    };
    Case const cases[] = {{2, Look{.brightness = 50}}, {5, Look{.brightness = 0, .saturation = 25}}, {0.5, Look{.brightness = 200, .blend = 0, .range = 40}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.smoothing);
        Harness frost("frost");
        userValues(frost, c.look, true, true, false);
        frost.param("smoothing", Value(c.smoothing)).input("input", input);
        ImagePtr const matte = selectionOf(S, c.look, *cpu);
        ImagePtr picture = detailOf(S, -c.smoothing, *cpu);
        if (c.look.brightness != 0) picture = glowOf(picture, matte, c.look, *cpu);
        expectSame(run(frost, *cpu), corrected(picture, c.look, *cpu));
        expectSame(run(frost, *cpu, "matte"), matte);
    }
}

// Silk and Diffusion FX: the extract child's matte blurred by "matte.blur", the detail inside it.
TEST(DiffusionFamily, SilkAndDiffusionFxEqualTheirChildrenRunByHand) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 21);
    ImagePtr const premultiplied = cpu->premultiply(cpu->ready(input));
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Harness extract("extract");
        extract.param("position", Value(70.0)).param("range", Value(40.0)).input("input", premultiplied);
        Harness blur("blur");
        blur.param("size", Value(Point2D{12, 12})).input("input", run(extract, *cpu));
        ImagePtr const matte = run(blur, *cpu);

        Harness silk("silk");
        silk.param("smoothing", Value(4.0)).param("matte.enable", Value(enabled)).param("matte.position", Value(70.0));
        silk.param("matte.range", Value(40.0)).param("matte.blur", Value(12.0)).param("cc.saturation", Value(-40.0));
        silk.input("input", input);
        Harness cc("colorCorrect");
        cc.param("saturation", Value(-40.0)).input("input", detailOf(premultiplied, -4, *cpu, enabled ? matte : nullptr));
        expectSame(run(silk, *cpu), run(cc, *cpu));
        expectSame(run(silk, *cpu, "matte"), matte);  // pulled when asked, enabled or not

        Harness fx("diffusionFx");
        fx.param("smoothing", Value(4.0)).param("matte.enable", Value(enabled)).param("matte.position", Value(70.0));
        fx.param("matte.range", Value(40.0)).param("matte.blur", Value(12.0));
        fx.param("temperature.opacity", Value(60.0)).param("temperature.color", Value(Pixel{1.0f, 0.6f, 0.3f, 1.0f}));
        fx.input("input", input);
        Harness extractRaw("extract");
        extractRaw.param("position", Value(70.0)).param("range", Value(40.0)).input("input", input);
        Harness blurRaw("blur");
        blurRaw.param("size", Value(Point2D{12, 12})).input("input", run(extractRaw, *cpu));
        ImagePtr const rawMatte = run(blurRaw, *cpu);
        Harness gel("gel");
        gel.param("opacity", Value(60.0)).param("color", Value(Pixel{1.0f, 0.6f, 0.3f, 1.0f}));
        gel.input("input", detailOf(input, -4, *cpu, enabled ? rawMatte : nullptr));
        expectSame(run(fx, *cpu), run(gel, *cpu));
        expectSame(run(fx, *cpu, "matte"), rawMatte);
    }
    // Fresh: no tint, the smoothed picture itself.
    Harness fresh("diffusionFx");
    fresh.input("input", input);
    expectSame(run(fresh, *cpu), detailOf(input, -2, *cpu));
}

// What the children are handed, seen from them.
TEST(DiffusionFamily, SkipsAndTheSmoothingSeenFromTheChildren) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    {
        test::ChildSpy blur("blur", {"size"}), mix("mix", {"amount"}), glow("glow", {"brightness"});
        for (char const* effect : {"halo", "net"}) {
            Harness h(effect);
            h.param("opacity", Value(0.0)).input("input", input);
            run(h, *cpu);
            h.param("opacity", Value(std::int32_t(0)));  // an integer 0 is 0 too
            run(h, *cpu);
        }
        // The selection blurs its matte too (by "matte.blur", 0): no blur by "size".
        for (auto const& c : blur.calls()) EXPECT_NE(kit::detail::readPoint(c.at("size")).x, 50.0f);
        EXPECT_TRUE(mix.calls().empty());
        ASSERT_EQ(glow.calls().size(), 2u);  // Halo's, twice: the glow still runs
        EXPECT_EQ(glow.calls()[0].at("brightness").toDouble(), 70.0);
        glow.clear();
        Harness halo("halo");
        halo.input("input", input);
        run(halo, *cpu);
        ASSERT_EQ(mix.calls().size(), 1u);
        EXPECT_FLOAT_EQ(mix.calls()[0].at("amount").toFloat(), 41.1f);
        mix.clear();
        glow.clear();
        run(halo, *cpu, "matte");
        run(Harness("mist").input("input", input), *cpu, "matte");
        EXPECT_TRUE(glow.calls().empty());
        EXPECT_TRUE(mix.calls().empty());
    }
    {
        test::ChildSpy detail("detail", {"fine", "course", "medium"}), glow("glow", {"brightness"});
        Harness frost("frost");
        frost.input("input", input).param("smoothing", Value(5.0)).param("mist.brightness", Value(0.0));
        run(frost, *cpu);
        EXPECT_TRUE(glow.calls().empty());
        frost.param("smoothing", Value(std::int32_t(3))).param("mist.brightness", Value(1.0));
        run(frost, *cpu);
        EXPECT_EQ(glow.calls().size(), 1u);
        Harness silk("silk");
        silk.input("input", input).param("smoothing", Value(0.0));
        run(silk, *cpu);
        std::vector<test::ChildSpy::Call> const calls = detail.calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_FLOAT_EQ(calls[0].at("fine").toFloat(), -5.0f);
        EXPECT_FLOAT_EQ(calls[1].at("fine").toFloat(), -3.0f);
        EXPECT_FLOAT_EQ(calls[2].at("fine").toFloat(), 0.0f);
        for (auto const& c : calls) EXPECT_EQ(c.at("course").toFloat() + c.at("medium").toFloat(), 0.0f);
    }
    {
        // The detail child takes its luminance through an extract of its own: the matte's is the one
        // at the user's range.
        test::ChildSpy extract("extract", {"range"});
        auto pulls = [&] {
            int n = 0;
            for (auto const& c : extract.calls()) n += c.at("range").toDouble() == 33.0;
            return n;
        };
        for (char const* effect : {"silk", "diffusionFx"}) {
            Harness h(effect);
            h.input("input", input).param("matte.range", Value(33.0));
            run(h, *cpu);
            EXPECT_EQ(pulls(), 0) << effect;
            run(h, *cpu, "matte");
            EXPECT_EQ(pulls(), 1) << effect;
            h.param("matte.enable", Value(true));
            run(h, *cpu);
            EXPECT_EQ(pulls(), 2) << effect;
            extract.clear();
        }
    }
}

TEST(DiffusionFamily, FreshHaloValuesAndDeclarations) {
    boost::intrusive_ptr<Operator> const o(Operator::create("halo"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(o && o->init(ctx));
    struct Want {
        char const* id;
        Value value;
    };
    for (Want const& w : {Want{"opacity", Value(41.1)}, Want{"size", Value(Point2D{50, 50})},
                          Want{"mist.brightness", Value(70.0f)}, Want{"mist.blur", Value(Point2D{60, 60})},
                          Want{"mist.blendMode", Value(std::int32_t(1))}, Want{"matte.position", Value(100.0)},
                          Want{"matte.range", Value(80.0)}}) {
        auto const* p = ctx.parameter(ID(w.id));
        ASSERT_TRUE(p) << w.id;
        EXPECT_EQ(p->definition.defaultValue.toString().str(), w.value.toString().str()) << w.id;
    }
    EXPECT_EQ(ctx.parameter(ID("mist.blendMode"))->definition.items.at(1).str(), "Screen");
    std::vector<std::string> outputs;
    for (auto const& port : ctx.outputs) outputs.push_back(port.id.str());
    EXPECT_EQ(outputs, (std::vector<std::string>{"output", "matte"}));
    // Net has no matte output; Mist has.
    for (auto [effect, matte] : {std::pair{"net", false}, std::pair{"mist", true}}) {
        boost::intrusive_ptr<Operator> const op(Operator::create(effect));
        test::RecordingInitContext c;
        ASSERT_TRUE(op && op->init(c));
        EXPECT_EQ(c.outputs.size(), matte ? 2u : 1u) << effect;
    }
}

TEST(DiffusionFamily, NoInputGivesNoOutput) {
    auto cpu = test::cpuEngine();
    for (char const* effect : {"halo", "net", "mist", "frost", "silk", "diffusionFx"}) {
        test::Result const r = Harness(effect).eval(Request::whole(kFrame), *cpu);
        EXPECT_FALSE(r.ok) << effect;
        EXPECT_FALSE(r.image) << effect;
    }
}

int const conformance = [] {
    test::addConformance({"halo",
                          {{"fresh", {}},
                           {"opaqueMix", {{"opacity", Value(100.0)}, {"mist.blendMode", Value(std::int32_t(0))}, {"matte.blur", Value(20.0)}}},
                           {"noMix", {{"opacity", Value(0.0)}, {"cc.saturation", Value(40.0)}}}},
                          {{"input"}},
                          1e-4});
    test::addConformance({"net", {{"fresh", {}}, {"noMix", {{"opacity", Value(0.0)}, {"cc.hue", Value(30.0)}}}}, {{"input"}}, 1e-4});
    test::addConformance({"mist", {{"fresh", {}}, {"wide", {{"mist.blur", Value(Point2D{120, 40})}, {"matte.range", Value(100.0)}}}}, {{"input"}}, 1e-4});
    // The detail child's transform sums its steps from where each tile's input starts: tiles come
    // within float rounding of the whole frame.
    test::Conformance frost{"frost", {{"fresh", {}}, {"noGlow", {{"mist.brightness", Value(0.0)}, {"smoothing", Value(5.0)}}}}, {{"input"}}, 1e-4};
    frost.tileTolerance = 1e-4;
    test::addConformance(frost);
    test::Conformance silk{"silk", {{"fresh", {}}, {"matte", {{"matte.enable", Value(true)}, {"matte.blur", Value(20.0)}}}}, {{"input"}}, 1e-4};
    silk.tileTolerance = 1e-4;
    test::addConformance(silk);
    test::Conformance fx{"diffusionFx", {{"tinted", {{"temperature.opacity", Value(50.0)}, {"matte.enable", Value(true)}}}}, {{"input"}}, 1e-4};
    fx.tileTolerance = 1e-4;
    return test::addConformance(fx);
}();

}  // namespace
}  // namespace fxx::diffusionFamily_test
