// The matte post-process: threshold mattes of each channel against a direct formula (luma or the
// channel, the soft threshold, the inversion and the opacity fade written out); the whole chain
// (pre-smoothing, levels, choke, dilation, blur) against its children run one after the other by
// hand; slices against ranges with the ends held to -50 ... 150; the key; "Off" and "None"; the
// conformance table (tiles equal the whole frame, CPU against OpenCL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::mattePostProcess_test {
namespace {

using test::ImagePtr;
using test::Request;

// Pictures, requests and the pixel loops all take their size from here, so a result and its
// reference cover the same pixels.
Size const kFrame{48, 32};
using Settings = std::vector<std::pair<char const*, Value>>;

// Switches the operator on before applying the settings, so a test lists only what it varies. The
// whole result is handed back rather than its image, because success and a missing image are
// separate answers here: the "None" channel gives the first together with the second.
test::Result postProcess(ImagePtr const& input, Settings const& settings, Engine& engine, Request const& r = Request::whole(kFrame)) {
    test::Harness h("mattePostProcess");
    h.param("mode", Value(std::int32_t(1)));
    for (auto const& [id, value] : settings) h.param(id, value);
    h.input("input", input);
    return h.eval(r, engine);
}

// One child over the whole frame, as the chain runs it.
ImagePtr child(char const* op, ImagePtr const& input, Settings const& settings, Engine& engine, char const* output = "output") {
    test::Harness h(op);
    for (auto const& [id, value] : settings) h.param(id, value);
    // The keyer takes its picture through two ports instead of "input"; both get the same one.
    if (std::string(op) == "lchKeyer")
        h.input("foreground", input).input("background", input);
    else
        h.input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), engine, output);
    // A fatal gtest assertion can't be used in a function that returns a value, so a missing image
    // is only recorded here, with the step's name. Callers still check the last image of their
    // chain before comparing it.
    EXPECT_TRUE(r.image) << op;
    return r.image;
}

// The measured value of a premultiplied pixel: luma, a colour channel or alpha.
double measure(Pixel const& p, int channel) {
    // The numbers are the positions of the operator's "channel": 1 is luma, 2 to 4 are red, green
    // and blue, and 5 falls to the default, alpha. The key, 6, has no such measure and is tested
    // against the keyer instead.
    switch (channel) {
    // Rec. 601 luma weights, which add up to 1. Only luma is held to 0 ... 1; the channels are
    // returned as they are.
    case 1: return std::clamp(0.299 * p.r + 0.587 * p.g + 0.114 * p.b, 0.0, 1.0);
    case 2: return p.r;
    case 3: return p.g;
    case 4: return p.b;
    default: return p.a;
    }
}

// Compares every pixel with the formula written out below and keeps the largest error, so each
// case gives one verdict instead of one per pixel.
TEST(MattePostProcess, ThresholdMattesOfEachChannel) {
    auto cpu = test::cpuEngine();
    ImagePtr const picture = test::picture(kFrame, 5);
    struct Case {
        int channel;
        float level, softness, opacity;
        bool invert;
    };
    // The last two cases put a hard threshold just outside the scale. At -1 both ends are -0.01,
    // so every luma passes and the matte is 1 throughout; at 101 both ends are 1.01, so none does
    // and it is 0 throughout.
    for (Case c : {Case{1, 50, 8, 100, false}, Case{1, 30, 40, 100, true}, Case{2, 60, 20, 50, false},
                   Case{3, 45, 0, 100, false}, Case{4, 55, 30, 0, true}, Case{5, 70, 25, 100, false},
                   Case{1, -1, 0, 100, false}, Case{1, 101, 0, 100, false}}) {
        std::string const what = "channel " + std::to_string(c.channel) + " level " + std::to_string(c.level);
        test::Result const r = postProcess(picture,
                                           {{"channel", Value(std::int32_t(c.channel))},
                                            {"type", Value(std::int32_t(1))},
                                            {"threshold", Value(c.level)},
                                            {"softness", Value(c.softness)},
                                            {"opacity", Value(c.opacity)},
                                            {"invert", Value(c.invert)}},
                                           *cpu);
        ASSERT_TRUE(r.image) << what;
        // The matte is a one-channel image, which is why the comparison below reads only r from
        // the result.
        EXPECT_EQ(Image::channelCount(r.image->channelMask), 1) << what;
        // The softness is the full width of the ramp, centred on the level. Level 50 with softness
        // 8 gives 0.46 ... 0.54, so a value of 0.48 becomes 0.25.
        double const lo = c.level / 100.0 - c.softness / 200.0, hi = c.level / 100.0 + c.softness / 200.0;
        double const k = c.opacity / 100.0;
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double const v = measure(test::pixelAt(*picture, x, y), c.channel);
                // The two comparisons come first so that a softness of 0, where lo equals hi,
                // never reaches the division. A value exactly on a hard threshold gives 0.
                double m = v <= lo ? 0 : v >= hi ? 1 : (v - lo) / (hi - lo);
                if (c.invert) m = 1 - m;
                // Opacity fades the matte towards 1, not towards 0: at 50 percent 0.2 becomes 0.6,
                // and at 0 percent everything is 1. It has to follow the inversion; in the blue
                // case with opacity 0 the other order would give 0 everywhere.
                m = std::clamp(1 - k * (1 - m), 0.0, 1.0);
                worst = std::max(worst, std::fabs(test::pixelAt(*r.image, x, y).r - m));
            }
        EXPECT_LE(worst, 1e-5) << what;
    }
}

// Pins the order of the steps as well as their settings. Moving, adding or dropping a step in the
// operator means changing the hand-run list below to match.
TEST(MattePostProcess, TheChainIsItsChildrenInTurn) {
    auto cpu = test::cpuEngine();
    ImagePtr const picture = test::picture(kFrame, 8);
    Settings const settings{{"channel", Value(std::int32_t(2))}, {"type", Value(std::int32_t(0))},
                            {"preSmoothing", Value(40.0)},       {"preserveContrast", Value(70.0)},
                            {"blackLevel", Value(10.0)},         {"whiteLevel", Value(80.0)},
                            {"gamma", Value(1.5)},               {"choke", Value(2.0)},
                            {"dilation", Value(1.0f)},           {"blur", Value(15.0)},
                            {"opacity", Value(80.0f)}};
    test::Result const r = postProcess(picture, settings, *cpu);
    ASSERT_TRUE(r.image);

    // The smoothing works on the whole colour picture, before a channel is taken from it.
    ImagePtr m = child("guidedFilter", picture, {{"radius", Value(40.0)}, {"guideStrength", Value(70.0)}}, *cpu);
    // The extracting child numbers its list differently from "channel": its selection 4 stands
    // against the operator's channel 2, red.
    m = child("extract", m, {{"linear", Value(true)}, {"selection", Value(std::int32_t(4))}}, *cpu);
    m = child("levels", m,
              {{"input.black", Value(10.0)}, {"input.white", Value(80.0)}, {"input.gamma", Value(1.5)},
               {"output.clamp", Value(true)}},
              *cpu);
    m = child("choke", m, {{"choke", Value(2.0)}}, *cpu);
    // The settings above leave "dilateQuality" alone, so this step spells out the quality expected
    // from the operator's default.
    m = child("dilateErode", m, {{"dilation", Value(1.0f)}, {"quality", Value(std::int32_t(0))}}, *cpu);
    m = child("blur", m, {{"size", Value(15.0)}}, *cpu);
    // The opacity fade, expressed as levels: output black is 100 less the opacity, here 100 - 80 =
    // 20. A matte value of 0 becomes 0.2, 0.5 becomes 0.6 and 1 stays 1, the same as 1 - 0.8 (1 -
    // m).
    m = child("levels", m,
              {{"input.black", Value(0.0f)}, {"input.white", Value(100.0f)}, {"output.black", Value(20.0f)},
               {"output.white", Value(100.0f)}, {"output.clamp", Value(true)}},
              *cpu);
    ASSERT_TRUE(m);
    EXPECT_LE(test::maxDifference(*r.image, *m, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
}

TEST(MattePostProcess, TheKeyIsShapedToo) {
    auto cpu = test::cpuEngine();
    ImagePtr const picture = test::picture(kFrame, 11);
    Pixel const a{0.5f, 0.3f, 0.2f, 1}, b{0.7f, 0.5f, 0.3f, 1};
    // Only the hue softness and the gamma are set. The other softnesses and the clips come from
    // the operator's defaults, which the keyer call below writes out as 25, 30, 0 and 100, so a
    // changed default shows up here.
    test::Result const r = postProcess(picture,
                                       {{"channel", Value(std::int32_t(6))}, {"colorA", Value(a)}, {"colorB", Value(b)},
                                        {"hueSoftness", Value(40.0)}, {"gamma", Value(2.0)}},
                                       *cpu);
    ASSERT_TRUE(r.image);
    ImagePtr m = child("lchKeyer", picture,
                       {{"color1", Value(a)}, {"color2", Value(b)}, {"hSoftness", Value(40.0f)},
                        {"cSoftness", Value(25.0f)}, {"lSoftness", Value(30.0f)}, {"clipBlack", Value(0.0f)},
                        {"clipWhite", Value(100.0f)}, {"gamma", Value(2.0f)}},
                       *cpu, "matte");
    // Levels runs on the key as well, gamma again.
    m = child("levels", m,
              {{"input.black", Value(0.0)}, {"input.white", Value(100.0)}, {"input.gamma", Value(2.0)},
               {"output.clamp", Value(true)}},
              *cpu);
    ASSERT_TRUE(m);
    EXPECT_LE(test::maxDifference(*r.image, *m, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
}

TEST(MattePostProcess, SlicesAreRangesHeldToTheScale) {
    auto cpu = test::cpuEngine();
    ImagePtr const picture = test::picture(kFrame, 2);
    // A slice by its centre and width, and the range ends it should turn into.
    struct Case {
        float centre, width, from, to;
    };
    // The ends are the centre plus and minus half the width, then held to the scale. 140 with
    // width 40 would be 120 ... 160 and stops at 150; -45 with width 20 would be -55 ... -35 and
    // starts at -50. Width 0 gives a range with equal ends.
    for (Case c : {Case{60, 40, 40, 80}, Case{140, 40, 120, 150}, Case{-45, 20, -50, -35}, Case{30, 0, 30, 30}}) {
        Settings const common{{"channel", Value(std::int32_t(1))}, {"softness", Value(10.0)}};
        Settings slice = common, range = common;
        slice.insert(slice.end(), {{"type", Value(std::int32_t(3))}, {"sliceCenter", Value(c.centre)}, {"sliceWidth", Value(c.width)}});
        range.insert(range.end(), {{"type", Value(std::int32_t(2))}, {"rangeFrom", Value(c.from)}, {"rangeTo", Value(c.to)}});
        test::Result const s = postProcess(picture, slice, *cpu), g = postProcess(picture, range, *cpu);
        ASSERT_TRUE(s.image && g.image);
        // Exact equality, with no tolerance: a slice must give the very same pixels as the range
        // with its held ends.
        EXPECT_EQ(test::maxDifference(*s.image, *g.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0) << c.centre;
    }
    // The range itself: a band of luma with ramps of the softness inside its edges.
    test::Result const r = postProcess(picture,
                                       {{"channel", Value(std::int32_t(1))}, {"type", Value(std::int32_t(2))},
                                        {"rangeFrom", Value(30.0)}, {"rangeTo", Value(70.0)}, {"softness", Value(10.0)}},
                                       *cpu);
    ASSERT_TRUE(r.image);
    for (int y = 0; y < kFrame.height; y += 3)
        for (int x = 0; x < kFrame.width; x += 3) {
            double const l = measure(test::pixelAt(*picture, x, y), 1);
            // Each ramp is as wide as the whole softness and lies inside the range, unlike the
            // threshold's, which straddles its level. With 30 ... 70 and softness 10, a luma of
            // 0.33 gives 0.3, 0.5 gives 1 and 0.68 gives 0.2.
            double const want = l <= 0.3 || l >= 0.7 ? 0 : std::min({1.0, (l - 0.3) / 0.1, (0.7 - l) / 0.1});
            EXPECT_NEAR(test::pixelAt(*r.image, x, y).r, want, 1e-5) << x << "," << y;
        }
}

TEST(MattePostProcess, OffHandsOnTheInputAndNoneGivesNoMatte) {
    auto cpu = test::cpuEngine();
    ImagePtr const picture = test::picture(kFrame, 4);
    // Built by hand because postProcess() would switch the mode on; here the mode keeps its
    // default, which must be "Off". The settings that follow would change the picture if any step
    // ran.
    test::Harness off("mattePostProcess");
    off.param("channel", Value(std::int32_t(1))).param("type", Value(std::int32_t(1))).param("blur", Value(20.0));
    off.input("input", picture);
    test::Result const r = off.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.image);
    // All four channels are still there, so the input was passed on and not turned into a
    // one-channel matte.
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(test::maxDifference(*r.image, *picture, Box(0, 0, kFrame.width, kFrame.height)), 0.0);

    // "None" is a success without an image, even with a blur set, so callers can't take a null
    // image for a failure.
    test::Result const none = postProcess(picture, {{"channel", Value(std::int32_t(0))}, {"blur", Value(20.0)}}, *cpu);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.image);
}

TEST(MattePostProcess, ItReadsWhatItsStepsReadAroundTheRequest) {
    test::Harness h("mattePostProcess");
    Box const tile(20, 10, 30, 20);
    h.param("mode", Value(std::int32_t(1))).param("channel", Value(std::int32_t(1)));
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, tile)), tile);  // every step per pixel
    // The harness keeps its earlier parameters, so these three add their reach to the mode and
    // channel set above.
    h.param("choke", Value(3.0)).param("blur", Value(10.0)).param("preSmoothing", Value(20.0));
    Box const reads = h.computeROI(Request::tile(kFrame, tile));
    // Only a lower bound, two pixels more on each side (18,8 to 32,22), so the steps may read
    // further without breaking the test.
    EXPECT_TRUE(reads.contains(tile.grown(2, 2))) << reads.x0 << "," << reads.y0 << " " << reads.x1 << "," << reads.y1;
    // Choke, blur and smoothing are still set, so the check below shows that the mode alone
    // cancels their reach.
    h.param("mode", Value(std::int32_t(0)));
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, tile)), tile);  // "Off" reads the request only
}

// ---- the UI rules ----

std::vector<char const*> const kAll{"mode",        "channel",     "opacity",     "matteLayer",   "type",        "preSmoothing",
                                    "preserveContrast", "blackLevel", "whiteLevel", "threshold", "rangeFrom",   "rangeTo",
                                    "sliceCenter", "sliceWidth",  "softness",    "colorA",       "colorB",      "hueSoftness",
                                    "satSoftness", "lumaSoftness", "clipBlack",  "clipWhite",    "gamma",       "choke",
                                    "dilateQuality", "dilation",  "blur",        "invert"};

// The enabled parameters for these values.
std::vector<std::string> enabledFor(std::int32_t mode, std::int32_t channel, std::int32_t type) {
    // The operator is held for the whole function because the definition used below is a plain
    // pointer obtained from it.
    boost::intrusive_ptr<Operator> op(Operator::create("mattePostProcess"));
    UiDefinition const* ui = op->uiDef();
    EXPECT_TRUE(ui);
    test::RecordingUiContext ctx;
    ctx.values[ID("mode")] = Value(mode);
    ctx.values[ID("channel")] = Value(channel);
    ctx.values[ID("type")] = Value(type);
    std::vector<std::string> on;
    for (char const* id : kAll) {
        ui->update(ID(id), ctx);
        // Looks the id up before indexing, so a parameter whose update set no state counts as
        // disabled. The names come out in the order of kAll, which the comparisons rely on.
        if (ctx.enabled.count(ID(id)) && ctx.enabled[ID(id)]) on.push_back(id);
    }
    return on;
}

TEST(MattePostProcessUi, TheSourceAndTypeEnableTheirParameters) {
    using Names = std::vector<std::string>;
    // With the mode off only the mode itself stays enabled, so that it can be switched on again;
    // with the channel at "None" the channel stays enabled too.
    EXPECT_EQ(enabledFor(0, 1, 1), Names{"mode"});
    EXPECT_EQ(enabledFor(1, 0, 1), (Names{"mode", "channel"}));
    Names const always{"opacity", "matteLayer", "preSmoothing", "preserveContrast"};
    Names const tail{"choke", "dilateQuality", "dilation", "blur", "invert"};
    // Builds the expected list for an active mode and channel: the names enabled in every such
    // case plus those in middle. Walking kAll puts them in the order enabledFor() gives, since
    // comparing vectors depends on order; middle itself may be in any order.
    auto with = [&](Names middle) {
        Names all{"mode", "channel"};
        for (std::string const& n : always) all.push_back(n);
        Names out;
        // In declaration order, as kAll lists them.
        for (char const* id : kAll) {
            std::string const n = id;
            bool const listed = std::find(all.begin(), all.end(), n) != all.end() ||
                                std::find(middle.begin(), middle.end(), n) != middle.end() ||
                                std::find(tail.begin(), tail.end(), n) != tail.end();
            if (listed) out.push_back(n);
        }
        return out;
    };
    // With the key as source "type" is disabled and its value has no say: type 1 is passed, yet
    // "threshold" and "softness" stay off.
    EXPECT_EQ(enabledFor(1, 6, 1), with({"colorA", "colorB", "hueSoftness", "satSoftness", "lumaSoftness", "clipBlack",
                                         "clipWhite", "gamma"}));
    // This case and the last use modes 2 and 3, which enable the same parameters as mode 1.
    EXPECT_EQ(enabledFor(2, 1, 3), with({"type", "sliceCenter", "sliceWidth", "softness"}));
    EXPECT_EQ(enabledFor(1, 2, 0), with({"type", "blackLevel", "whiteLevel", "gamma"}));
    EXPECT_EQ(enabledFor(3, 5, 1), with({"type", "threshold", "softness"}));
}

TEST(MattePostProcessUi, AnyChangeUpdatesEveryParameter) {
    boost::intrusive_ptr<Operator> op(Operator::create("mattePostProcess"));
    test::RecordingUiContext ctx;
    // The mode, channel and type decide what the other parameters show, so a change asks for one
    // update of everything. Even "opacity", which decides nothing, takes that path, and the
    // transcript must hold that single request.
    op->uiDef()->changed(ID("opacity"), ctx);
    EXPECT_EQ(ctx.transcript, std::vector<std::string>{"update *"});
}

// The threshold and the choke's narrow levels window steepen the children's float differences
// between the engines (up to about 30 times).
int const conformance = test::addConformance(
    {"mattePostProcess",
     {{"threshold", {{"mode", Value(std::int32_t(1))}, {"channel", Value(std::int32_t(1))}, {"type", Value(std::int32_t(1))},
                     {"threshold", Value(45.0)}, {"softness", Value(30.0)}, {"choke", Value(3.0)}, {"blur", Value(10.0)},
                     {"invert", Value(true)}}},
      {"levels", {{"mode", Value(std::int32_t(1))}, {"channel", Value(std::int32_t(2))}, {"blackLevel", Value(20.0)},
                  {"whiteLevel", Value(80.0)}, {"dilation", Value(2.0f)}, {"opacity", Value(60.0f)},
                  {"preSmoothing", Value(8.0)}}},
      {"slice", {{"mode", Value(std::int32_t(2))}, {"channel", Value(std::int32_t(5))}, {"type", Value(std::int32_t(3))},
                 {"choke", Value(-2.0)}, {"blur", Value(4.0)}}},
      {"key", {{"mode", Value(std::int32_t(1))}, {"channel", Value(std::int32_t(6))}, {"type", Value(std::int32_t(1))}}}},
     {{"input"}},
     3e-4});

}  // namespace
}  // namespace fxx::mattePostProcess_test
