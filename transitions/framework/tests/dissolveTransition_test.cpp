// "dissolveTransition": (1 - x) F + x B of the premultiplied clips against the direct formula, in
// Manual and Auto mode; the value a completion record selects; missing clips; which clips the mix
// may write over; what a derived dissolve is given; the colour correction over the peak; the
// conformance table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/framework/DissolveTransition.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/framework/tests/TransitionTestSupport.h"

namespace fxx::dissolveTransition_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{36, 24};
Box const kAll(0, 0, 36, 24);

Pixel premultiplied(Pixel p) { return Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a}; }
Pixel blend(Pixel f, Pixel b, float x) {
    return Pixel{(1 - x) * f.r + x * b.r, (1 - x) * f.g + x * b.g, (1 - x) * f.b + x * b.b, (1 - x) * f.a + x * b.a};
}

TEST(DissolveTransition, MixesThePremultipliedClipsByTheCompletion) {
    auto cpu = test::cpuEngine();
    // Straight clips: the dissolve premultiplies both before it mixes.
    ImagePtr const fg = test::flat(kAll, Pixel{1.0f, 0.5f, 0.25f, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const bg = test::flat(kAll, Pixel{0.2f, 0.4f, 0.8f, 0.75f}, Image::ALPHA_STRAIGHT);
    Pixel const F = premultiplied(pixelAt(*fg, 0, 0)), B = premultiplied(pixelAt(*bg, 0, 0));
    for (double amount : {0.0, 25.0, 50.0, 100.0}) {
        SCOPED_TRACE(amount);
        test::Harness h("dissolveTransition");
        h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(amount));
        h.input("foreground", fg).input("background", bg);
        test::Result const r = h.eval(Request::tile(kFrame, Box(3, 2, 30, 20)), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, Box(3, 2, 30, 20));
        EXPECT_TRUE(test::near(pixelAt(*r.image, 10, 10), blend(F, B, float(amount / 100))));
    }
    // Auto: the frame over (duration - 1); the harness's duration of 0 divides by 1.
    test::Harness h("dissolveTransition");
    h.input("foreground", fg).input("background", bg);
    for (double time : {0.0, 0.5, 1.0}) {
        Request r = Request::whole(kFrame);
        r.time = time;
        test::Result const out = h.eval(r, *cpu);
        ASSERT_TRUE(out.ok && out.image);
        EXPECT_TRUE(test::near(pixelAt(*out.image, 5, 5), blend(F, B, float(time)))) << time;
    }
}

TEST(DissolveTransition, PatternsMixPixelByPixel) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 5, Box(0, 2, 30, 24)), bg = test::picture(kFrame, 9, Box(4, 0, 36, 20));
    test::Harness h("dissolveTransition");
    h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(37.5));
    h.input("foreground", fg).input("background", bg);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), blend(pixelAt(*fg, x, y), pixelAt(*bg, x, y), 0.375f)))
                << x << "," << y;
}

// The colour correction over the mix, every value times the peak: absent at both ends, and at the
// middle (peak 1) what the corrector itself makes of the uncorrected mix.
TEST(DissolveTransition, ColourCorrectionIsAbsentAtTheEndsAndFullInTheMiddle) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 3), bg = test::picture(kFrame, 11);
    std::vector<std::pair<char const*, double>> const correction = {
        {"brightness", 40.0}, {"saturation", -60.0}, {"hue", 90.0}, {"gamma", 25.0}};
    auto dissolve = [&](double amount, bool corrected) {
        test::Harness h("dissolveTransition");
        h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(amount));
        if (corrected)
            for (auto const& [name, value] : correction) h.param((std::string("cc.") + name).c_str(), Value(value));
        h.input("foreground", fg).input("background", bg);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        EXPECT_TRUE(r.ok && r.image) << amount;
        return r.image;
    };
    for (double amount : {0.0, 100.0}) {
        ImagePtr const plain = dissolve(amount, false), corrected = dissolve(amount, true);
        ASSERT_TRUE(plain && corrected);
        EXPECT_EQ(test::maxDifference(*corrected, *plain, kAll), 0.0) << amount;
    }
    ImagePtr const mid = dissolve(50, false), corrected = dissolve(50, true);
    ASSERT_TRUE(mid && corrected);
    test::Harness cc("colorCorrect");
    for (auto const& [name, value] : correction) cc.param(name, Value(value));
    cc.input("input", mid);
    test::Result const want = cc.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(want.ok && want.image);
    EXPECT_GT(test::maxDifference(*want.image, *mid, kAll), 0.05);
    EXPECT_LE(test::maxDifference(*corrected, *want.image, kAll), 1e-5);
}

TEST(DissolveTransition, MissingClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const straight = test::flat(kAll, Pixel{1, 1, 1, 0.5f}, Image::ALPHA_STRAIGHT);
    // No incoming clip: the outgoing one dissolves into transparent black.
    test::Harness alone("dissolveTransition");
    alone.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(60.0));
    alone.input("foreground", straight);
    test::Result r = alone.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 3, 3), Pixel{0.2f, 0.2f, 0.2f, 0.2f}));
    // No outgoing clip: no picture.
    test::Harness none("dissolveTransition");
    none.input("background", straight);
    r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.image);
}

// A derived dissolve: its own children come once, after the mix child and before the groups.
class DerivedDissolve : public DissolveTransition {
public:
    bool init(InitContext& ctx) override {
        return DissolveTransition::init(ctx, EasingPtr(new TransitionEasingInMidOut(10, 20, 30)), 40);
    }
    void initOperators(InitContext& ctx) override {
        ++calls;
        hadMix = mixChild.exists();
        ctx.addParameter(ID("glow"), ParamDef(1.0f));
    }
    using DissolveTransition::mix;
    int calls = 0;
    bool hadMix = false;
};

TEST(DissolveTransition, DeclaresForItselfAndForDerivedDissolves) {
    test::RecordingInitContext plain;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveTransition"));
    ASSERT_TRUE(op && op->init(plain));
    auto const* amount = plain.parameter(ID("amount"));
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->definition.defaultValue.toDouble(), 50.0);
    EXPECT_EQ(amount->definition.sliderMax.toDouble(), 100.0);
    EXPECT_EQ(plain.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 100.0f);

    test::RecordingInitContext derived;
    DerivedDissolve d;
    ASSERT_TRUE(d.init(derived));
    EXPECT_EQ(d.calls, 1);
    EXPECT_TRUE(d.hadMix);
    std::vector<std::string> order;
    for (auto const& p : derived.parameters) order.push_back(p.id.str());
    auto at = [&](char const* id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_LT(at("amount"), at("glow"));
    EXPECT_LT(at("glow"), at("tuning.ease_in"));
    EXPECT_EQ(derived.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 40.0f);
    // The plain Dissolve shows its colour correction open, a derived one collapsed.
    auto groupMode = [](test::RecordingInitContext const& c, char const* id) {
        for (auto const& g : c.groups)
            if (g.id == id) return g.mode;
        return Operator::InitContext::GroupMode(-1);
    };
    EXPECT_EQ(groupMode(plain, "cc"), Operator::InitContext::kGroup_Open);
    EXPECT_EQ(groupMode(derived, "cc"), Operator::InitContext::kGroup_Collapsed);
}

TEST(DissolveTransition, TheSelectedValueMixes) {
    auto cpu = test::cpuEngine();
    test::RecordingInitContext init;
    DerivedDissolve d;
    d.init(init);
    ImagePtr const fg = test::flat(kAll, Pixel{1, 0, 0, 1}), bg = test::flat(kAll, Pixel{0, 0, 1, 1});
    Transition::CompletionValues v;
    v.eased = 0.1f, v.peak = 0.2f, v.mix = 0.3f, v.linear = 0.4f, v.previousPeak = 0.5f;
    for (std::int32_t select : {1, 2, 3, 4, 5, 0, 9}) {
        v.select = select;
        float const x = select >= 1 && select <= 5 ? 0.1f * float(select) : 0.0f;
        test::Clips in;
        Operator::EvalContext ctx;
        ctx.output.engine = cpu.get();
        ctx.output.roi = kAll;
        ctx.output.size = kFrame;
        d.mix(ID("output"), in, ctx, fg, bg, v);
        ASSERT_TRUE(ctx.image);
        EXPECT_TRUE(test::near(pixelAt(*ctx.image, 1, 1), Pixel{1 - x, 0, x, 1})) << select;
    }
    // Pictures handed over without a background: the foreground as it came, not premultiplied.
    ImagePtr const straight = test::flat(kAll, Pixel{1, 1, 1, 0.5f}, Image::ALPHA_STRAIGHT);
    test::Clips in;
    Operator::EvalContext ctx;
    ctx.output.engine = cpu.get();
    ctx.output.roi = kAll;
    d.mix(ID("output"), in, ctx, straight, nullptr, v);
    EXPECT_EQ(ctx.image.get(), straight.get());
    d.mix(ID("output"), in, ctx, nullptr, bg, v);
    EXPECT_FALSE(ctx.image);
}

// The CPU mix may take a clip's own pixels for its result, and only a clip nothing but the mix
// holds: a picture the caller keeps (the host's frame, a kept or cached result, the other clip)
// reads the same after the mix, and a clip wider than the region asked (one tile of a frame) is
// never the result, whose data box is the region alone.
TEST(DissolveTransition, TheMixWritesOverNoPictureAnotherReaderHolds) {
    auto cpu = test::cpuEngine();
    test::RecordingInitContext init;
    DerivedDissolve d;
    d.init(init);
    Transition::CompletionValues v;
    v.select = 3;
    v.mix = 0.25f;
    Pixel const f{0.8f, 0.4f, 0.2f, 0.5f}, b{0.1f, 0.3f, 0.9f, 1.0f};
    Pixel const want = blend(premultiplied(f), b, 0.25f);
    Box const tile(6, 4, 20, 15);
    enum Holder { kNone, kCaller, kContext };
    struct Case {
        char const* name;
        Holder fgHolder, bgHolder;
        Box roi;
        char const* takes;  // "fg", "bg" or "" (a fresh picture)
    } const cases[] = {
        {"both kept by the caller", kCaller, kCaller, kAll, ""},
        {"foreground the mix's own", kNone, kCaller, kAll, "fg"},
        {"background the mix's own", kCaller, kNone, kAll, "bg"},
        {"the context holds the background", kCaller, kContext, kAll, "bg"},
        {"both the mix's own", kNone, kNone, kAll, "fg"},
        {"one tile of wider clips", kNone, kNone, tile, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr fg = test::flat(kAll, f, Image::ALPHA_STRAIGHT), bg = test::flat(kAll, b);
        Image const* const fgAt = fg.get();
        Image const* const bgAt = bg.get();
        ImagePtr const keptFg = c.fgHolder == kCaller ? fg : nullptr;
        ImagePtr const keptBg = c.bgHolder == kCaller ? bg : nullptr;
        test::Clips in;
        Operator::EvalContext ctx;
        ctx.output.engine = cpu.get();
        ctx.output.roi = c.roi;
        ctx.output.size = kFrame;
        if (c.bgHolder == kContext) ctx.image = bg;
        d.mix(ID("output"), in, ctx, std::move(fg), std::move(bg), v);
        ASSERT_TRUE(ctx.image);
        EXPECT_EQ(ctx.image->dod, c.roi);
        EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_PREMULT);
        for (auto [x, y] : {std::pair{c.roi.x0, c.roi.y0}, std::pair{c.roi.x1 - 1, c.roi.y1 - 1}})
            EXPECT_TRUE(test::near(pixelAt(*ctx.image, x, y), want, 1e-6)) << x << "," << y;
        std::string const takes = c.takes;
        if (takes == "fg") EXPECT_EQ(ctx.image.get(), fgAt);
        if (takes == "bg") EXPECT_EQ(ctx.image.get(), bgAt);
        if (keptFg) {
            EXPECT_NE(ctx.image.get(), keptFg.get());
            EXPECT_EQ(keptFg->alphaType, Image::ALPHA_STRAIGHT);
            EXPECT_TRUE(test::near(pixelAt(*keptFg, 3, 3), f, 0.0));
        }
        if (keptBg) {
            EXPECT_NE(ctx.image.get(), keptBg.get());
            EXPECT_TRUE(test::near(pixelAt(*keptBg, 3, 3), b, 0.0));
        }
    }
}

int const conformance = test::addConformance({"dissolveTransition",
                                              {{"manual30", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(30.0)}}},
                                               {"start", {}}},
                                              {{"foreground"}, {"background"}},
                                              1e-6});

}  // namespace
}  // namespace fxx::dissolveTransition_test
