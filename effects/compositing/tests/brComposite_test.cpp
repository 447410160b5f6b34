// "brComposite" (the Composite effect, created by the host as "csComposite"): the matte source and
// the child it runs, the opacity's clamp, the finished layer against its children run by hand,
// the shadow and grain only when switched on and never for "matte" or "edge", the controls'
// enable rules; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/Operator.h"
#include "framework/UiDefinition.h"
#include "tests/support/Cases.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::brComposite_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{40, 28};

// A host picture's pixel in straight colour (transparent outside its data box).
std::array<double, 4> straight(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return {0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    if (image.channelMask == Image::kChannelMask_A) return {p[0], p[0], p[0], p[0]};
    double const a = p[3];
    if (image.alphaType == Image::ALPHA_STRAIGHT || image.alphaType == Image::ALPHA_OPAQUE) return {p[0], p[1], p[2], a};
    if (!(a >= 0.0001)) return {0, 0, 0, 0};
    return {p[0] / a, p[1] / a, p[2] / a, a};
}

struct SourceCase {
    char const* name;
    std::int32_t use;      // "matte.use"
    std::int32_t channel;  // the channel getChannel is asked for; -1: extract runs instead
};

SourceCase const kSources[] = {
    {"alpha", 0, 3}, {"red", 1, 0}, {"green", 2, 1}, {"blue", 3, 2}, {"luminance", 4, -1},
};

// "Luminance" runs extract with its own defaults, the others getChannel 3, 0, 1, 2; the matte is
// that channel of the straight input (or extract's matte of it).
int const sources = test::cases("BrComposite", "MatteSourceRunsItsChild", kSources, [](SourceCase const& c) {
    ImagePtr const input = test::picture(kFrame, 11);
    auto const cpu = test::cpuEngine();
    test::ChildSpy getChannel("getChannel", {"channel"});
    test::ChildSpy extract("extract", {"selection"});
    test::Harness h("brComposite");
    h.input("input", input).param("matte.use", Value(c.use));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    if (c.channel < 0) {
        EXPECT_TRUE(getChannel.calls().empty());
        ASSERT_EQ(extract.calls().size(), 1u);
    } else {
        EXPECT_TRUE(extract.calls().empty());
        ASSERT_EQ(getChannel.calls().size(), 1u);
        EXPECT_EQ(getChannel.calls().front().at("channel").toInt(), c.channel);
    }
    ImagePtr lum;
    if (c.channel < 0) lum = test::Harness("extract").input("input", input).eval(Request::whole(kFrame), *cpu).image;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const want = c.channel < 0 ? straight(*lum, x, y)[0] : straight(*input, x, y)[std::size_t(c.channel)];
            ASSERT_NEAR(straight(*r.image, x, y)[0], std::clamp(want, 0.0, 1.0), 2e-6) << x << "," << y;
        }
});

TEST(BrComposite, OpacityIsClampedAndScalesTheMatte) {
    ImagePtr const input = test::picture(kFrame, 12);
    auto const cpu = test::cpuEngine();
    for (auto const& [opacity, scale] : std::vector<std::pair<double, double>>{{150, 1}, {-10, 0}, {40, 0.4}}) {
        SCOPED_TRACE(opacity);
        test::Harness h("brComposite");
        h.input("input", input).param("opacity", Value(opacity));
        test::Result const m = h.eval(Request::whole(kFrame), *cpu, "matte");
        test::Result const o = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(m.ok && m.image && o.ok && o.image);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double const a = straight(*input, x, y)[3];
                ASSERT_NEAR(straight(*m.image, x, y)[0], a * scale, 2e-6);
                ASSERT_NEAR(straight(*o.image, x, y)[3], a * scale, 2e-5);
            }
    }
}

// The finished layer against its children run one by one: the matte shaped, set into the input,
// corrected, blurred, transformed, its edge treated; each compared in straight colour.
TEST(BrComposite, TheLayerEqualsItsChildrenByHand) {
    ImagePtr const input = test::picture(kFrame, 13, Box(3, 2, 37, 26));
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    test::Harness h("brComposite");
    h.input("input", input)
        .param("opacity", Value(80.0))
        .param("cc.saturation", Value(30.0))
        .param("blur", Value(Point2D{3, 3}))
        .param("matte.clipBlack", Value(10.0))
        .param("edge.edgeOpacity", Value(50.0))
        .param("edge.blur", Value(Point2D{2, 2}));
    test::Result const r = h.eval(whole, *cpu);
    ASSERT_TRUE(r.ok && r.image);

    ImagePtr const alpha = test::Harness("getChannel").input("input", input).eval(whole, *cpu).image;
    test::Harness adjust("matteAdjust");
    adjust.input("input", alpha).param("opacity", Value(80.0f)).param("clipBlack", Value(10.0f));
    ImagePtr const matte = adjust.eval(whole, *cpu).image;
    ImagePtr const keyed =
        test::Harness("setAlpha").input("input", cpu->straighten(input)).input("matte", matte).eval(whole, *cpu).image;
    test::Harness cc("colorCorrect");
    cc.input("input", keyed).param("saturation", Value(30.0));
    ImagePtr const corrected = cc.eval(whole, *cpu).image;
    test::Harness blur("blur");
    blur.input("input", corrected).param("size", Value(Point2D{3, 3}));
    ImagePtr const blurred = blur.eval(whole, *cpu).image;
    ImagePtr const moved = test::Harness("dve").input("input", blurred).eval(whole, *cpu).image;
    test::Harness edge("edgeComposite");
    edge.input("input", moved).param("edgeOpacity", Value(50.0)).param("blur", Value(Point2D{2, 2}));
    ImagePtr const want = edge.eval(whole, *cpu).image;
    ASSERT_TRUE(want);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            auto const g = straight(*r.image, x, y), w = straight(*want, x, y);
            ASSERT_NEAR(g[3], w[3], 1e-5) << x << "," << y;
            if (w[3] > 0.001) {
                for (int i = 0; i < 3; ++i) {
                    ASSERT_NEAR(g[i], w[i], 1e-4) << x << "," << y << " channel " << i;
                }
            }
        }
}

// A picture whose alpha runs through the values straightening treats apart: 0, below and at the
// smallest alpha it divides by, tiny, half and whole; the colour premultiplied by it.
ImagePtr edgyPicture() {
    ImagePtr const image = test::picture(kFrame, 16, Box(2, 1, 38, 27));
    float const alphas[] = {0.0f, 0.00005f, 0.0001f, 0.0003f, 0.5f, 1.0f};
    for (int y = image->dod.y0; y < image->dod.y1; ++y)
        for (int x = image->dod.x0; x < image->dod.x1; x += 3) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            float const a = alphas[std::size_t(x + y) % std::size(alphas)];
            for (int c = 0; c < 3; ++c) p[c] = p[c] / p[3] * a;
            p[3] = a;
        }
    return image;
}

// The same pixels marked straight, as a host that works in straight alpha hands them over.
ImagePtr markedStraight(ImagePtr const& image) {
    Image::Descriptor d = image->descriptor();
    d.alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr const copy(new Image(d));
    for (int y = d.dod.y0; y < d.dod.y1; ++y)
        std::copy_n(reinterpret_cast<float const*>(image->pixel(d.dod.x0, y)), 4 * d.dod.width(),
                    reinterpret_cast<float*>(copy->pixel(d.dod.x0, y)));
    return copy;
}

// A stored pixel's four floats (transparent black outside the data box).
std::array<float, 4> stored(Image const& image, int x, int y) {
    if (!image.dod.contains(x, y)) return {0, 0, 0, 0};
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    return {p[0], p[1], p[2], p[3]};
}

struct RestCase {
    char const* name;
    std::vector<std::pair<char const*, Value>> settings;
    bool straightHost;
    bool tile;
};

RestCase const kRests[] = {
    {"defaults", {}, false, false},
    {"defaultsInATile", {}, false, true},
    {"opacityOverFull", {{"opacity", Value(150.0)}}, false, true},
    {"straightHost", {}, true, false},
    {"straightHostInATile", {}, true, true},
};

// With every stage at rest the picture is the input straightened and premultiplied again: each
// pixel's colour divided by an alpha of at least 0.0001 (else the pixel all 0) and multiplied by
// it, its alpha as it came, to the bit, whole and in a tile; a straight host's input as it came.
int const rests = test::cases("BrComposite", "AtRestThePictureIsTheInputStraightenedAndPremultiplied", kRests, [](RestCase const& c) {
    ImagePtr const premultiplied = edgyPicture();
    ImagePtr const input = c.straightHost ? markedStraight(premultiplied) : premultiplied;
    auto const cpu = test::cpuEngine();
    Request r = c.tile ? Request::tile(kFrame, Box(5, 4, 29, 19)) : Request::whole(kFrame);
    if (c.straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
    test::Harness h("brComposite");
    h.input("input", input);
    for (auto const& [id, value] : c.settings) h.param(id, value);
    test::Result const out = h.eval(r, *cpu);
    ASSERT_TRUE(out.ok && out.image);
    for (int y = r.roi.y0; y < r.roi.y1; ++y)
        for (int x = r.roi.x0; x < r.roi.x1; ++x) {
            std::array<float, 4> want = stored(*input, x, y);
            if (!c.straightHost) {
                float const a = want[3];
                if (!(a >= 0.0001f)) want = {0, 0, 0, 0};
                else for (int i = 0; i < 3; ++i) want[std::size_t(i)] = want[std::size_t(i)] / a * a;
            }
            ASSERT_EQ(stored(*out.image, x, y), want) << x << "," << y;
        }
});

// The input's own alpha as the matte: the layer equals, to the bit, its children run one by one
// with the matte taken out, shaped and set back, whether the alpha keys as it is (the matte's
// stages not made) or faded, whatever the stages after it do (the edge treating its band in every
// case, so that it is made).
RestCase const kKeyed[] = {
    {"edge", {}, false, false},
    {"corrected", {{"cc.saturation", Value(30.0)}}, false, false},
    {"blurred", {{"blur", Value(Point2D{3, 3})}}, false, false},
    {"straightHost", {{"cc.saturation", Value(30.0)}}, true, false},
    {"faded", {{"opacity", Value(80.0)}}, false, false},
    {"fadedOnAStraightHost", {{"opacity", Value(80.0)}}, true, false},
};

int const keyed = test::cases("BrComposite", "TheInputsOwnAlphaKeysToTheBit", kKeyed, [](RestCase const& c) {
    ImagePtr const premultiplied = edgyPicture();
    ImagePtr const input = c.straightHost ? markedStraight(premultiplied) : premultiplied;
    auto const cpu = test::cpuEngine();
    Request whole = Request::whole(kFrame);
    if (c.straightHost) whole.flags = Operator::OutputContext::kFlag_StraightAlpha;
    test::Harness h("brComposite");
    h.input("input", input).param("edge.edgeOpacity", Value(50.0));
    for (auto const& [id, value] : c.settings) h.param(id, value);
    test::Result const r = h.eval(whole, *cpu);
    ASSERT_TRUE(r.ok && r.image);

    ImagePtr const straight = cpu->straighten(input);
    ImagePtr const alpha = test::Harness("getChannel").input("input", straight).eval(whole, *cpu).image;
    test::Harness adjust("matteAdjust");
    adjust.input("input", alpha);
    for (auto const& [id, value] : c.settings)
        if (std::string(id) == "opacity") adjust.param("opacity", value);
    ImagePtr const matte = adjust.eval(whole, *cpu).image;
    ImagePtr picture = test::Harness("setAlpha").input("input", straight).input("matte", matte).eval(whole, *cpu).image;
    test::Harness cc("colorCorrect");
    cc.input("input", picture);
    test::Harness blur("blur");
    blur.param("size", Value(Point2D{0, 0}));  // its own default blurs
    for (auto const& [id, value] : c.settings) {
        if (std::string(id) == "cc.saturation") cc.param("saturation", value);
        if (std::string(id) == "blur") blur.param("size", value);
    }
    picture = cc.eval(whole, *cpu).image;
    picture = blur.input("input", picture).eval(whole, *cpu).image;
    test::Harness edge("edgeComposite");
    edge.input("input", picture).param("edgeOpacity", Value(50.0));
    ImagePtr const want = edge.eval(whole, *cpu).image;
    ASSERT_TRUE(want);
    Box const box = input->dod;  // beyond it the children by hand spread what the layer's domain leaves out
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) ASSERT_EQ(stored(*r.image, x, y), stored(*want, x, y)) << x << "," << y;
});

// An edge at opacity 0, neutral and unblurred, is not made: it would lay the picture over itself
// through its band, which changes nothing but the colour's last bits (it straightens, composites
// in straight colour dividing by the coverage, and premultiplies again) and clears the colour where
// the alpha is under 0.0001, which straightening cannot divide by. Against the edge run by hand
// after working stages: the alpha to the bit, the colour within 4 ulps of its size, and within
// 2e-4 of full scale where the alpha is under 0.0001.
TEST(BrComposite, AnEdgeAtRestOnlyRounds) {
    ImagePtr const input = edgyPicture();
    auto const cpu = test::cpuEngine();
    Request const whole = Request::whole(kFrame);
    for (bool working : {false, true}) {
        SCOPED_TRACE(working);
        test::Harness h("brComposite");
        h.input("input", input);
        if (working) h.param("cc.saturation", Value(30.0)).param("blur", Value(Point2D{3, 3})).param("opacity", Value(80.0));
        test::Result const r = h.eval(whole, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ImagePtr const straight = cpu->straighten(input);
        ImagePtr const alpha = test::Harness("getChannel").input("input", straight).eval(whole, *cpu).image;
        test::Harness adjust("matteAdjust");
        adjust.input("input", alpha).param("opacity", Value(working ? 80.0f : 100.0f));
        ImagePtr picture =
            test::Harness("setAlpha").input("input", straight).input("matte", adjust.eval(whole, *cpu).image).eval(whole, *cpu).image;
        test::Harness cc("colorCorrect"), blur("blur");
        blur.param("size", Value(Point2D{0, 0}));
        if (working) cc.param("saturation", Value(30.0)), blur.param("size", Value(Point2D{3, 3}));
        picture = cc.input("input", picture).eval(whole, *cpu).image;
        picture = blur.input("input", picture).eval(whole, *cpu).image;
            ImagePtr const want = test::Harness("edgeComposite").input("input", picture).eval(whole, *cpu).image;
        ASSERT_TRUE(want);
        Box const box = input->dod;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                auto const g = stored(*r.image, x, y), w = stored(*want, x, y);
                ASSERT_EQ(g[3], w[3]) << x << "," << y;
                for (int i = 0; i < 3; ++i) {
                    float const tolerance = w[3] < 0.0001f ? 2e-4f : 4.0f * std::numeric_limits<float>::epsilon() * std::fabs(w[i]);
                    ASSERT_LE(std::fabs(g[i] - w[i]), tolerance) << x << "," << y << " channel " << i;
                }
            }
    }
}

struct FinishCase {
    char const* name;
    bool grain, shadow;
};

FinishCase const kFinishes[] = {{"neither", false, false}, {"grain", true, false}, {"shadow", false, true}, {"both", true, true}};

// The shadow and the grain run only when switched on, and never for the outputs "matte" and "edge".
int const finishes = test::cases("BrComposite", "ShadowAndGrainRunOnlyWhenOn", kFinishes, [](FinishCase const& c) {
    ImagePtr const input = test::picture(kFrame, 14, Box(4, 4, 36, 24));
    auto const cpu = test::cpuEngine();
    test::ChildSpy grain("grain", {"mono"});
    test::ChildSpy shadow("dropShadow", {"opacity"});
    test::Harness h("brComposite");
    h.input("input", input).param("grain.enable", Value(c.grain)).param("shadow.enable", Value(c.shadow));
    for (char const* output : {"output", "matte", "edge"}) {
        SCOPED_TRACE(output);
        grain.clear();
        shadow.clear();
        ASSERT_TRUE(h.eval(Request::whole(kFrame), *cpu, output).ok);
        bool const finished = std::string(output) == "output";
        EXPECT_EQ(grain.calls().size(), c.grain && finished ? 1u : 0u);
        EXPECT_EQ(shadow.calls().size(), c.shadow && finished ? 1u : 0u);
    }
});

TEST(BrComposite, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    test::Harness h("brComposite");
    for (char const* output : {"output", "matte", "edge"}) EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu, output).ok) << output;
}

TEST(BrComposite, TheHostCreatesItAsCsComposite) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 15);
    test::Harness a("brComposite"), b("csComposite");
    a.input("input", input).param("blur", Value(Point2D{4, 4}));
    b.input("input", input).param("blur", Value(Point2D{4, 4}));
    test::Result const ra = a.eval(Request::whole(kFrame), *cpu), rb = b.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(ra.ok && rb.ok && ra.image && rb.image);
    EXPECT_EQ(test::maxDifference(*ra.image, *rb.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
}

// Every grain control follows "grain.enable", and mono greys only the green and blue amounts;
// every shadow control (its transform's too) follows "shadow.enable".
TEST(BrComposite, ControlsFollowTheirSwitches) {
    test::Harness h("brComposite");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    struct Row {
        bool grainOn, mono;
        char const* id;
        bool enabled;
    };
    for (Row const& row : std::vector<Row>{{true, true, "grain.amount.green", false},
                                           {true, true, "grain.amount.blue", false},
                                           {true, true, "grain.amount.red", true},
                                           {true, true, "grain.size", true},
                                           {true, false, "grain.amount.green", true},
                                           {false, false, "grain.amount.red", false},
                                           {false, true, "grain.mono", false}}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("grain.enable")] = Value(row.grainOn);
        ctx.values[ID("grain.mono")] = Value(row.mono);
        ui->update(ID(row.id), ctx);
        ASSERT_EQ(ctx.enabled.count(ID(row.id)), 1u) << row.id;
        EXPECT_EQ(ctx.enabled[ID(row.id)], row.enabled) << row.id << " on " << row.grainOn << " mono " << row.mono;
    }
    for (bool on : {false, true}) {
        test::RecordingUiContext ctx;
        ctx.values[ID("shadow.enable")] = Value(on);
        for (char const* id : {"shadow.opacity", "shadow.dve.position"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled[ID(id)], on) << id;
        }
        ui->update(ID("shadow.enable"), ctx);
        EXPECT_EQ(ctx.enabled.count(ID("shadow.enable")), 0u);
    }
    test::RecordingUiContext ctx;
    ui->changed(ID("grain.mono"), ctx);
    ui->changed(ID("shadow.enable"), ctx);
    ui->changed(ID("opacity"), ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update grain.*", "update shadow.*"}));
}

int const conformance = test::addConformance(
    {"brComposite",
     {{"defaults", {}},
      {"finished",
       {{"blur", Value(Point2D{5, 5})},
        {"matte.blur", Value(Point2D{3, 3})},
        {"matte.adjust", Value(2.0)},
        {"cc.brightness", Value(20.0)},
        {"edge.blur", Value(Point2D{3, 3})},
        {"edge.edgeOpacity", Value(40.0)},
        {"shadow.enable", Value(true)}}},
      {"luminance", {{"matte.use", Value(std::int32_t(4))}, {"matte.invert", Value(true)}}}},
     {{"input"}},
     1e-4,
     1e-5});
int const conformanceMatte = test::addConformance(
    {"brComposite", {{"matte", {{"matte.blur", Value(Point2D{4, 4})}, {"opacity", Value(60.0)}}}}, {{"input"}}, 1e-5,
     1e-5, {80, 56}, true, true, true, nullptr, "matte"});

}  // namespace
}  // namespace fxx::brComposite_test
