// "flutterCut": the frames shown against a naive walk of the schedule frame by frame (defaults,
// start and end runs with acceleration, colours in every order), the fades, the flash targets and
// the custom pattern, what the glitch flash does to colour frames, the mended edges (a pattern of
// no frames, no outgoing clip, no duration, runs below their minimum), the declarations the host
// sees, the UI rules and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::flutterCut_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;
using test::ParamList;

Pixel const kOut{0.8f, 0.2f, 0.1f, 1}, kIn{0.1f, 0.3f, 0.9f, 1}, kWhite{1, 1, 1, 1}, kBlack{0, 0, 0, 1};

enum Kind { kOutgoing, kIncoming, kColor1, kColor2 };

struct Clips {
    ImagePtr fg = test::flat(kDissolveAll, kOut), bg = test::flat(kDissolveAll, kIn);
};

// One frame: Auto at `frame` of `duration`, or Manual at `percent` when given. The completion x is
// frame / (duration - 1): 0 on the first frame, 1 on the last.
test::Result render(ParamList params, double frame, double duration, double percent = -1, ImagePtr fg = Clips().fg,
                    ImagePtr bg = Clips().bg, Engine* engine = nullptr) {
    test::Harness h("flutterCut");
    if (percent >= 0) params.insert(params.begin(), {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(percent)}});
    for (auto const& [id, v] : params) h.param(id.c_str(), v);
    if (fg) h.input("foreground", fg);
    if (bg) h.input("background", bg);
    test::Request r = test::Request::whole(kDissolveFrame);
    r.time = frame;
    r.duration = duration;
    auto cpu = test::cpuEngine();
    return h.eval(r, engine ? *engine : *cpu);
}

Pixel centre(test::Result const& r) { return test::pixelAt(*r.image, 20, 15); }

bool near(Pixel a, Pixel b, float tolerance = 1e-5f) {
    return std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance && std::fabs(a.b - b.b) <= tolerance &&
           std::fabs(a.a - b.a) <= tolerance;
}

int kindOf(Pixel p) {
    Pixel const known[4] = {kOut, kIn, kWhite, kBlack};
    for (int k = 0; k < 4; ++k)
        if (near(p, known[k])) return k;
    return -1;
}

// The schedule written out naively: the cycle's segments laid down frame by frame until the
// frame is covered. `order` is the cycle; runs are fixed for the frame rendered (x).
struct Walk {
    int outStart = 2, outEnd = 2, inStart = 2, inEnd = 2;
    double outAccel = 100, inAccel = 100;
    int frames1 = 0, frames2 = 0;
    std::vector<int> order = {kOutgoing, kColor1, kColor2, kIncoming, kColor1, kColor2};

    int at(int frame, double x) const {
        if (x > 0.999) return kIncoming;
        auto run = [&](int kind) {
            switch (kind) {
            case kOutgoing: return int(std::lround(outStart + (outEnd - outStart) * std::min(1.0, outAccel / 100 * x)));
            case kIncoming: return int(std::lround(inStart + (inEnd - inStart) * std::min(1.0, inAccel / 100 * x)));
            case kColor1: return frames1;
            default: return frames2;
            }
        };
        std::vector<int> frames;
        while (int(frames.size()) <= frame)
            for (int kind : order)
                for (int i = 0; i < run(kind); ++i) frames.push_back(kind);
        return frames[std::size_t(frame)];
    }
};

TEST(FlutterCut, DefaultsCutTwoFramesEachWay) {
    Walk const walk;
    for (int f = 0; f < 20; ++f) {
        test::Result const r = render({{"flutter.effects.type", Value(std::int32_t(0))}}, f, 20);
        ASSERT_TRUE(r.ok && r.image) << f;
        EXPECT_EQ(kindOf(centre(r)), walk.at(f, f / 19.0)) << f;
    }
    // The last frame is the incoming clip, whatever the schedule says (frame 17 of 18 would be
    // outgoing).
    EXPECT_EQ(kindOf(centre(render({{"flutter.effects.type", Value(std::int32_t(0))}}, 17, 18))), kIncoming);
    EXPECT_EQ(kindOf(centre(render({{"flutter.effects.type", Value(std::int32_t(0))}}, 0, 20))), kOutgoing);
    EXPECT_EQ(kindOf(centre(render({{"flutter.effects.type", Value(std::int32_t(0))}}, 2, 20))), kIncoming);
    // Above 0.999 of the way the incoming clip, whatever the schedule says (frame 1000 of 1000.5
    // would be outgoing).
    EXPECT_EQ(kindOf(centre(render({{"flutter.effects.type", Value(std::int32_t(0))}}, 0, 0, 99.95))), kIncoming);
}

TEST(FlutterCut, RunsFollowTheirStartEndAndAcceleration) {
    // Manual 50 % of 101 frames (frame 50 of 0 to 100): outgoing runs of round(1 + 4 x 0.5) = 3 frames.
    Walk w;
    w.outStart = 1;
    w.outEnd = 5;
    ParamList const base = {{"flutter.effects.type", Value(std::int32_t(0))},
                            {"flutter.outgoing.start", Value(std::int32_t(1))},
                            {"flutter.outgoing.end", Value(std::int32_t(5))}};
    // The frame position of a percentage is worked out in single precision (53 % of 100 frames
    // past the first lies just below frame 53).
    auto position = [](double percent) { return std::floor(float(float(percent) * 0.01f) * 100.0); };
    for (double percent : {50.0, 51.0, 52.0, 53.0, 54.0, 55.0, 20.0, 37.0, 80.0}) {
        int const kind = kindOf(centre(render(base, 0, 101, percent)));
        EXPECT_EQ(kind, w.at(int(position(percent)), percent / 100)) << percent;
    }
    for (double percent : {50.0, 51.0, 52.0}) EXPECT_EQ(kindOf(centre(render(base, 0, 101, percent))), kOutgoing);
    for (double percent : {53.5, 54.5}) EXPECT_EQ(kindOf(centre(render(base, 0, 101, percent))), kIncoming);
    // Acceleration 200 reaches the end length at half way; the incoming clip's own settings.
    w.outAccel = 200;
    w.inStart = 4;
    w.inEnd = 1;
    w.inAccel = 300;
    ParamList fast = base;
    fast.push_back({"flutter.outgoing.acceleration", Value(200.0)});
    fast.push_back({"flutter.incoming.start", Value(std::int32_t(4))});
    fast.push_back({"flutter.incoming.end", Value(std::int32_t(1))});
    fast.push_back({"flutter.incoming.acceleration", Value(300.0)});
    for (int f = 0; f < 40; f += 3) EXPECT_EQ(kindOf(centre(render(fast, f, 41))), w.at(f, f / 40.0)) << f;
}

TEST(FlutterCut, ColoursTakeTheirPlacesInTheCycle) {
    struct Case {
        std::int32_t order1, order2;
        std::vector<int> cycle;
    };
    for (Case const& c : {Case{1, 1, {kColor1, kColor2, kOutgoing, kIncoming}}, Case{2, 1, {kColor2, kOutgoing, kColor1, kIncoming}},
                          Case{3, 2, {kOutgoing, kColor2, kIncoming, kColor1}}, Case{0, 3, {kOutgoing, kIncoming, kColor2}},
                          Case{4, 4, {kOutgoing, kColor1, kColor2, kIncoming, kColor1, kColor2}}}) {
        SCOPED_TRACE(::testing::Message() << c.order1 << " " << c.order2);
        Walk w;
        w.frames1 = 3;
        w.frames2 = 1;
        w.order = c.cycle;
        ParamList const params = {{"flutter.effects.type", Value(std::int32_t(0))},
                                  {"flutter.colors.frames.1", Value(std::int32_t(3))},
                                  {"flutter.colors.frames.2", Value(std::int32_t(1))},
                                  {"flutter.colors.order.1", Value(c.order1)},
                                  {"flutter.colors.order.2", Value(c.order2)}};
        for (int f = 0; f < 24; ++f) EXPECT_EQ(kindOf(centre(render(params, f, 61))), w.at(f, f / 60.0)) << f;
    }
}

TEST(FlutterCut, FadesCoverTheirShareOfTheTransition) {
    // Fades 40 and 80 scale to a third and two thirds. Frame 2 of 0 to 30 (incoming): the outgoing
    // clip at (1/3 - 1/15) / (1/3) = 0.8; frame 20 (outgoing): the incoming clip at 0.5.
    Clips const c;
    ParamList const params = {{"flutter.effects.type", Value(std::int32_t(0))},
                              {"flutter.outgoing.fade", Value(40.0)},
                              {"flutter.incoming.fade", Value(80.0)}};
    auto mixOf = [](Pixel a, Pixel b, float w) {
        return Pixel{a.r * w + b.r * (1 - w), a.g * w + b.g * (1 - w), a.b * w + b.b * (1 - w), 1};
    };
    double const o = 1.0 / 3, i = 2.0 / 3;
    EXPECT_TRUE(near(centre(render(params, 2, 31)), mixOf(kOut, kIn, float((o - 2.0 / 30) / o)), 1e-5f));
    EXPECT_TRUE(near(centre(render(params, 20, 31)), mixOf(kIn, kOut, float((i - 1.0 / 3) / i)), 1e-5f));
    // Between the windows: the flutter itself; at the first frame the outgoing clip, at the last
    // the incoming one.
    EXPECT_EQ(kindOf(centre(render(params, 0, 31))), kOutgoing);
    EXPECT_EQ(kindOf(centre(render(params, 30, 31))), kIncoming);
    // Fade-out 100 alone: a cross-fade over the whole transition.
    ParamList const whole = {{"flutter.effects.type", Value(std::int32_t(0))}, {"flutter.outgoing.fade", Value(100.0)}};
    EXPECT_TRUE(near(centre(render(whole, 6, 21)), mixOf(kOut, kIn, 0.7f), 1e-5f));
    // Fade-in 100 alone, frame 5 of 0 to 4 and an incoming segment: the incoming clip over it ends it.
    ParamList const in = {{"flutter.effects.type", Value(std::int32_t(0))}, {"flutter.incoming.fade", Value(100.0)}};
    EXPECT_TRUE(near(centre(render(in, 1, 5)), mixOf(kIn, kOut, 0.25f), 1e-5f));
}

TEST(FlutterCut, FlashesFollowTheirTarget) {
    Pixel const inverted{1 - kOut.r, 1 - kOut.g, 1 - kOut.b, 1}, invertedIn{1 - kIn.r, 1 - kIn.g, 1 - kIn.b, 1};
    // "Custom Pattern" 0 / 2 / 2: frames 1, 4, 5, 8, 9 flashed, whatever they show (frame 0, the
    // first, is the outgoing clip itself).
    ParamList pattern = {{"flutter.effects.type", Value(std::int32_t(3))}, {"flutter.effects.target", Value(std::int32_t(3))}};
    Walk const walk;
    for (int f = 0; f < 12; ++f) {
        bool const flashed = f % 4 < 2 && f > 0;
        Pixel const plain = walk.at(f, f / 39.0) == kOutgoing ? kOut : kIn;
        Pixel const want = flashed ? Pixel{1 - plain.r, 1 - plain.g, 1 - plain.b, 1} : plain;
        EXPECT_TRUE(near(centre(render(pattern, f, 40)), want)) << f;
    }
    // 1 / 0 / 3 flashes nothing, and so does a pattern of no frames (nothing to divide by).
    for (std::vector<std::int32_t> const& counts : {std::vector<std::int32_t>{1, 0, 3}, std::vector<std::int32_t>{0, 0, 0}}) {
        ParamList p = pattern;
        p.push_back({"flutter.effectPattern.framesBefore", Value(counts[0])});
        p.push_back({"flutter.effectPattern.effectFrames", Value(counts[1])});
        p.push_back({"flutter.effectPattern.framesAfter", Value(counts[2])});
        for (int f = 0; f < 8; ++f) EXPECT_EQ(kindOf(centre(render(p, f, 40))), walk.at(f, f / 39.0)) << f;
    }
    // "Outgoing" flashes outgoing frames only; "Both" never a colour frame; no target the first frame
    // or the last.
    ParamList outgoing = {{"flutter.effects.type", Value(std::int32_t(3))}, {"flutter.effects.target", Value(std::int32_t(0))}};
    EXPECT_TRUE(near(centre(render(outgoing, 1, 40)), inverted));
    EXPECT_TRUE(near(centre(render(outgoing, 0, 40)), kOut));
    EXPECT_TRUE(near(centre(render(outgoing, 2, 40)), kIn));
    ParamList incoming = {{"flutter.effects.type", Value(std::int32_t(3))}, {"flutter.effects.target", Value(std::int32_t(1))}};
    EXPECT_TRUE(near(centre(render(incoming, 2, 40)), invertedIn));
    EXPECT_TRUE(near(centre(render(incoming, 39, 40)), kIn));
    EXPECT_TRUE(near(centre(render(incoming, 0, 0, 100.0)), kIn));
    ParamList both = {{"flutter.effects.type", Value(std::int32_t(3))},
                      {"flutter.colors.frames.1", Value(std::int32_t(2))},
                      {"flutter.colors.order.1", Value(std::int32_t(2))}};
    EXPECT_TRUE(near(centre(render(both, 1, 40)), inverted));
    EXPECT_TRUE(near(centre(render(both, 2, 40)), kWhite));
    EXPECT_TRUE(near(centre(render(both, 4, 40)), invertedIn));
    // "Effect Amount" 50: the flash half over the plain frame.
    ParamList half = outgoing;
    half.push_back({"flutter.effects.amount", Value(50.0)});
    Pixel const h = centre(render(half, 1, 40));
    EXPECT_NEAR(h.r, 0.5f * (kOut.r + inverted.r), 1e-5);
}

TEST(FlutterCut, ColourFramesNeverGlitchUnderBoth) {
    // The default flash (the video glitch on both clips) over colour frames: the colour exactly.
    ParamList const colours = {{"flutter.colors.frames.1", Value(std::int32_t(2))}, {"flutter.colors.frames.2", Value(std::int32_t(1))}};
    Walk w;
    w.frames1 = 2;
    w.frames2 = 1;
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 3), bg = test::picture(kDissolveFrame, 8);
    for (int f = 0; f < 14; ++f) {
        int const kind = w.at(f, f / 39.0);
        if (kind != kColor1 && kind != kColor2) continue;
        test::Result const r = render(colours, f, 40, -1, fg, bg);
        ASSERT_TRUE(r.image);
        EXPECT_LE(test::maxDifference(*r.image, *test::flat(kDissolveAll, kind == kColor1 ? kWhite : kBlack), kDissolveAll), 0.0)
            << f;
    }
}

TEST(FlutterCut, TheMendedEdges) {
    // No outgoing clip: no picture.
    EXPECT_FALSE(render({}, 0, 20, -1, nullptr).image);
    // No duration: the incoming clip, a fade-in at x = 1 included.
    EXPECT_EQ(kindOf(centre(render({{"flutter.effects.type", Value(std::int32_t(0))}, {"flutter.incoming.fade", Value(50.0)}}, 3, 0))), kIncoming);
    // Runs below their minimum (texts of numbers out of range) still move the walk on: a clip run
    // of 1, a colour run of 0.
    ParamList const low = {{"flutter.effects.type", Value(std::int32_t(0))},
                           {"flutter.outgoing.start", Value(-4.0)},
                           {"flutter.outgoing.end", Value(-4.0)},
                           {"flutter.incoming.start", Value(0.0)},
                           {"flutter.incoming.end", Value(0.0)},
                           {"flutter.colors.frames.1", Value(-3.0)}};
    for (int f = 0; f < 6; ++f) EXPECT_EQ(kindOf(centre(render(low, f, 20))), f % 2 == 0 ? kOutgoing : kIncoming) << f;
    // No incoming clip: transparent black in its place.
    test::Result const none = render({{"flutter.effects.type", Value(std::int32_t(0))}}, 2, 20, -1, Clips().fg, nullptr);
    ASSERT_TRUE(none.image);
    EXPECT_TRUE(near(centre(none), Pixel{0, 0, 0, 0}));
}

TEST(FlutterCut, DeclaresWhatTheHostSees) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("flutterCut"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const want = {
        "transition.mode", "amount", "background", "flutter.outgoing.start", "flutter.outgoing.end",
        "flutter.outgoing.acceleration", "flutter.outgoing.fade", "flutter.incoming.start", "flutter.incoming.end",
        "flutter.incoming.acceleration", "flutter.incoming.fade", "flutter.colors.color.1", "flutter.colors.frames.1",
        "flutter.colors.order.1", "flutter.colors.color.2", "flutter.colors.frames.2", "flutter.colors.order.2",
        "flutter.effects.type", "flutter.effects.target", "flutter.effects.amount", "flutter.effectPattern.framesBefore",
        "flutter.effectPattern.effectFrames", "flutter.effectPattern.framesAfter", "directionalBlur.angle",
        "directionalBlur.blur", "videoGlitch.globalSeed", "videoGlitch.glitchIntensity", "filmGrunge.randomize",
        "xray.opacity", "xray.color"};
    EXPECT_EQ(ids, want);
    std::vector<std::string> groups;
    for (auto const& g : init.groups) groups.push_back(g.id.str());
    EXPECT_EQ(groups, (std::vector<std::string>{"flutter.outgoing.outgoingGroup", "flutter.incoming.incomingGroup",
                                                "flutter.colors.colorsGroup", "flutter.effects.effectsGroup",
                                                "flutter.effectPattern.effectPattern", "directionalBlur", "videoGlitch",
                                                "filmGrunge", "xray"}));
    EXPECT_EQ(init.parameter(ID("directionalBlur.blur"))->definition.defaultValue.toFloat(), 300.0f);
    EXPECT_EQ(init.parameter(ID("flutter.effects.type"))->definition.defaultValue.toInt(), 6);
    EXPECT_EQ(init.parameter(ID("flutter.colors.order.1"))->definition.defaultValue.toInt(), 4);
    EXPECT_NEAR(init.parameter(ID("xray.color"))->definition.defaultValue.toPixel().g, 106.0 / 255, 1e-6);
}

TEST(FlutterCut, TheTypeEnablesItsGroup) {
    boost::intrusive_ptr<Operator> op(Operator::create("flutterCut"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    ui->changed(ID("flutter.effects.type"), ctx);
    std::vector<std::string> const updates = {"update directionalBlur.*", "update filmGrunge.*", "update videoGlitch.*",
                                              "update xray.*", "update flutter.effects.*", "update flutter.effectPattern.*"};
    ASSERT_GE(ctx.transcript.size(), updates.size());
    EXPECT_EQ(std::vector<std::string>(ctx.transcript.begin(), ctx.transcript.begin() + long(updates.size())), updates);
    ctx.values[ID("flutter.effects.type")] = Value(std::uint32_t(3));  // "Invert"
    for (char const* id : {"directionalBlur.blur", "xray.opacity", "videoGlitch.globalSeed", "filmGrunge.randomize"}) {
        ui->update(ID(id), ctx);
        EXPECT_FALSE(ctx.enabled.at(ID(id))) << id;
    }
    for (char const* id : {"flutter.effects.target", "flutter.effects.amount", "flutter.effectPattern.effectFrames"}) {
        ui->update(ID(id), ctx);
        EXPECT_TRUE(ctx.enabled.at(ID(id))) << id;
    }
    ctx.values[ID("flutter.effects.type")] = Value(std::uint32_t(0));
    for (char const* id : {"flutter.effects.target", "flutter.effectPattern.framesAfter"}) {
        ui->update(ID(id), ctx);
        EXPECT_FALSE(ctx.enabled.at(ID(id))) << id;
    }
    ui->update(ID("flutter.effects.type"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("flutter.effects.type")));
    ctx.values[ID("flutter.effects.type")] = Value(std::uint32_t(7));
    ui->update(ID("xray.color"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("xray.color")));
    for (std::int32_t mode : {1, 0}) {
        ctx.values[ID("transition.mode")] = Value(mode);
        ui->update(ID("transition.mode"), ctx);
        EXPECT_EQ(ctx.enabled.at(ID("amount")), mode == 1);
    }
}

int const conformance = test::addConformance(
    {"flutterCut",
     {{"glitchBoth", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(30.0)}}},
      {"blurPattern", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(40.0)},
                       {"flutter.effects.type", Value(std::int32_t(1))}, {"flutter.effects.target", Value(std::int32_t(3))}}},
      {"xrayFades", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(20.0)},
                     {"flutter.effects.type", Value(std::int32_t(7))}, {"flutter.outgoing.fade", Value(40.0)}}},
      {"monochromeColour", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(60.0)},
                            {"flutter.effects.type", Value(std::int32_t(4))}, {"flutter.colors.frames.1", Value(std::int32_t(3))},
                            {"flutter.effects.amount", Value(60.0)}, {"flutter.incoming.fade", Value(70.0)}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::flutterCut_test
