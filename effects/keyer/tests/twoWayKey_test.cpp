// "twoWayKey" on the CPU engine: its declarations and UI rule, the key against a double-precision
// loop of its definition over pictures of every colour, the defaults' edges, the keep colour, and
// the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/keyer/tests/KeyerTesting.h"
#include "framework/Operator.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::twoWayKey_test {
namespace {

using keyer_testing::at;
using keyer_testing::straightPixels;
using test::ImagePtr;
using test::Request;

using Values = std::vector<std::pair<char const*, Value>>;

// Sets only the listed parameters, so the others keep the operator's defaults. The check is an
// EXPECT because gtest's fatal ASSERT macros need a function returning void; a failed render is
// reported and the test goes on.
ImagePtr render(ImagePtr const& input, Values const& values, char const* port = "output") {
    test::Harness h("twoWayKey");
    for (auto const& [id, v] : values) h.param(id, v);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result r = h.eval(Request::whole(input->size), *cpu, port);
    EXPECT_TRUE(r.ok && r.image);
    return r.image;
}

TEST(TwoWayKey, DeclaresItsPortsAndParametersInOrder) {
    boost::intrusive_ptr<Operator> op(Operator::create("twoWayKey"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> outputs;
    for (auto const& o : ctx.outputs) outputs.push_back(o.id.c_str());
    EXPECT_EQ(outputs, (std::vector<std::string>{"output", "matte", "invmatte", "maskTrans"}));
    std::vector<std::string> ids, labels;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.c_str()), labels.push_back(p.definition.label.str());
    // The order matters beyond this comparison, because the checks below pick parameters by
    // position: 8 is the gamma, 10 the choke, and 11 to 14 the four region parameters.
    EXPECT_EQ(ids, (std::vector<std::string>{"output", "gelColor", "keyColor", "similarity", "keepColor", "keepSimilarity",
                                             "softness", "postBlur", "gamma", "alphaOffset", "choke", "region", "topLeft",
                                             "botRight", "outsideregion"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Output", "Gel Color", "Key Color", "Similarity", "Keep Color",
                                                "Keep Similarity", "Softness", "Post Blur", "Gamma", "Alpha Offset",
                                                "Choke", "Region of Interest", "Top-Left", "Bot-Right", "Outside Region"}));
    EXPECT_EQ(ctx.parameters[10].definition.sliderMin.toFloat(), -100.0f);  // the choke slides over its whole range
    EXPECT_EQ(ctx.parameters[10].definition.sliderMax.toFloat(), 100.0f);
    EXPECT_EQ(ctx.parameters[8].definition.maximum.toFloat(), 100.0f);  // typed gammas up to 100
    for (std::size_t i = 11; i < 15; ++i) EXPECT_EQ(ctx.parameters[i].groups, std::vector<ID>{ID("regionGroup")});
}

TEST(TwoWayKey, TheGelViewsEnableTheGelColour) {
    boost::intrusive_ptr<Operator> op(Operator::create("twoWayKey"));
    ASSERT_TRUE(op && op->uiDef());
    // The values follow the operator's Output enum, where Gel is 4 and GelInvert is 5. Each value
    // gets a fresh context, so an enabled state recorded for one view cannot carry over to the
    // next.
    for (std::int32_t v = 0; v < 6; ++v) {
        test::RecordingUiContext ctx;
        ctx.values[ID("output")] = Value(v);
        op->uiDef()->changed(ID("output"), ctx);
        op->uiDef()->update(ID("gelColor"), ctx);
        EXPECT_EQ(ctx.enabled[ID("gelColor")], v == 4 || v == 5) << v;
    }
}

// The key factor from the definition in double precision; `edge` marks distances within rounding
// of a bound.
struct Ref {
    double k;
    bool edge;
};

// Widens the channels before subtracting, so the reference does not share the render's
// single-precision rounding. Alpha takes no part. Black against (0.2, 0.8, 0.3) gives 1.3 / 3 =
// 0.433.
double distance(Pixel const& p, Pixel const& c) {
    return std::clamp((std::fabs(double(p.r) - c.r) + std::fabs(double(p.g) - c.g) + std::fabs(double(p.b) - c.b)) / 3, 0.0, 1.0);
}

// T, S and K are fractions, not slider percentages. With the "keepProtects" case, a pixel of the
// keep colour has d = 0.1 and e = 0, so d rises by K = 0.2 to 0.3. With T = 0.35 and S = 0.204 the
// ramp starts at 0.146, and k = 0.154 / 0.204 = 0.755.
Ref referenceKey(Pixel const& p, Pixel const& key, Pixel const& keep, double T, double S, double K) {
    double d = distance(p, key);
    double const e = distance(p, keep);
    bool edge = std::fabs(e - K) < 1e-5;
    if (e < K) d += K - e;
    double const lower = T - S;
    // With S = 0 the factor jumps from 0 to 1 at T, so single and double precision can land on
    // opposite sides of the bound and differ by the whole alpha. Such pixels are marked here and
    // skipped by the caller.
    edge = edge || std::fabs(d - lower) < 1e-5 || std::fabs(d - T) < 1e-5;
    if (d < lower) return {0, edge};
    // Reached only when lower <= d < T, which needs S above 0. At S = 0 lower equals T, so the
    // division by zero never happens.
    if (d < T) return {std::clamp((d - lower) / S, 0.0, 1.0), edge};
    return {1, edge};
}

// Similarities and softness are in slider units, as the operator takes them; the test below
// converts them to fractions.
struct KeyCase {
    char const* name;
    Pixel key, keep;
    float similarity, keepSimilarity, softness;
};

// Several rows reach the ends of the formula. "softerThanTolerance" and "fullSoftness" put the
// start of the ramp below 0, so even the exact key colour stays partly opaque: in the first, T =
// 0.1 and S = 0.306 give 0.206 / 0.306 = 0.67. "hardStep" has no ramp, and "noSimilarity" has T =
// 0, so no distance lies below it and nothing is keyed.
KeyCase const kKeyCases[] = {
    {"defaults", {0, 0, 0, 1}, {0, 0, 0, 1}, 15, 0, 2},
    {"greenKey", {0.2f, 0.8f, 0.3f, 1}, {0, 0, 0, 1}, 30, 0, 10},
    {"keepProtects", {0.2f, 0.8f, 0.3f, 1}, {0.3f, 0.7f, 0.4f, 1}, 35, 20, 8},
    {"softerThanTolerance", {0.6f, 0.3f, 0.5f, 1}, {0.1f, 0.1f, 0.9f, 1}, 10, 15, 12},
    {"hardStep", {0.5f, 0.5f, 0.5f, 1}, {0.9f, 0.2f, 0.1f, 1}, 25, 10, 0},
    {"fullSoftness", {0.4f, 0.6f, 0.2f, 1}, {0.4f, 0.6f, 0.2f, 1}, 60, 5, 100},
    {"noSimilarity", {0.3f, 0.3f, 0.6f, 1}, {0, 0, 0, 1}, 0, 0, 0},
};

int const keyCases = test::cases("TwoWayKeyCpu", "FollowsTheDefinition", kKeyCases, [](KeyCase const& c) {
    Size const frame{80, 56};
    ImagePtr const input = keyer_testing::straightPattern(frame, 5);
    // A few pixels of the key colour, the keep colour and a transparent one.
    auto put = [&](int x, int y, Pixel p) {
        // A row holds four floats per pixel, hence x * 4. The writes go into the input itself and
        // so must come before the render.
        float* o = input->row<float>(y) + x * 4;
        o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
    };
    put(0, 0, Pixel{c.key.r, c.key.g, c.key.b, 0.8f});
    put(1, 0, Pixel{c.keep.r, c.keep.g, c.keep.b, 0.6f});
    put(2, 0, Pixel{c.key.r, c.key.g, c.key.b, 0.0f});
    ImagePtr const out = render(input, {{"keyColor", Value(c.key)},
                                        {"keepColor", Value(c.keep)},
                                        {"similarity", Value(c.similarity)},
                                        {"keepSimilarity", Value(c.keepSimilarity)},
                                        {"softness", Value(c.softness)}});
    // These are the operator's own single-precision products, widened only afterwards. Computing
    // them in double would shift the thresholds slightly against those the render uses.
    double const T = double(c.similarity * 0.01f), S = double(c.softness * 0.01f * 2.55f),
                 K = double(c.keepSimilarity * 0.01f);
    int compared = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const p = at(*input, x, y), o = at(*out, x, y);
            // The key scales only alpha, so the colour must come through bit for bit; green stands
            // for the three channels here.
            ASSERT_EQ(o.g, p.g);
            Ref const k = referenceKey(p, c.key, c.keep, T, S, K);
            if (k.edge) continue;
            ++compared;
            ASSERT_NEAR(o.a, p.a * k.k, 1e-5) << x << "," << y;
        }
    // Keeps the test from passing by skipping: of the 80 x 56 = 4480 pixels, more than 4032 must
    // really have been compared.
    EXPECT_GT(compared, frame.width * frame.height * 9 / 10);
    EXPECT_EQ(at(*out, 2, 0).a, 0.0f);  // transparent stays transparent
});

// Eight pixels at a time: every case's key to the bit as one at a time (KeyerTesting.h).
int const laneCases = test::cases("TwoWayKeyLanes", "EqualTheOnePixelRule", kKeyCases, [](KeyCase const& c) {
    // Hands over the render as a function of the picture, so the case's parameters stay fixed
    // whatever picture the helper supplies.
    keyer_testing::expectEightAsOne([&c](ImagePtr const& input) {
        return render(input, {{"keyColor", Value(c.key)},
                              {"keepColor", Value(c.keep)},
                              {"similarity", Value(c.similarity)},
                              {"keepSimilarity", Value(c.keepSimilarity)},
                              {"softness", Value(c.softness)}});
    });
});

// The defaults key the pixels whose mean distance from black is below 0.15 - 0.051 and ramp up to
// 0.15.
TEST(TwoWayKey, TheDefaultsKeyNearBlack) {
    // The alphas are worked by hand as a check on the formula below, hence their wider tolerance
    // of 0.02. For example, 0.1245 gives (0.1245 - 0.099) / 0.051 = 0.5.
    struct Case {
        float grey, alpha;
    } const cases[] = {{0.0f, 0}, {0.05f, 0}, {0.098f, 0}, {0.1245f, 0.5f}, {0.149f, 0.98f}, {0.151f, 1}, {0.8f, 1}};
    std::vector<Pixel> px;
    // With three equal channels the mean distance from black is the grey value itself. The default
    // keep colour is black too, but its similarity of 0 means no distance is below it, so it
    // raises nothing.
    for (Case const& c : cases) px.push_back(Pixel{c.grey, c.grey, c.grey, 1});
    ImagePtr const out = render(straightPixels(px, int(px.size())), {});
    for (std::size_t i = 0; i < px.size(); ++i) {
        double const lower = 0.15 - 0.051;
        double const want = cases[i].grey < lower ? 0 : cases[i].grey < 0.15 ? (cases[i].grey - lower) / 0.051 : 1;
        EXPECT_NEAR(at(*out, int(i), 0).a, want, 1e-4) << cases[i].grey;
        EXPECT_NEAR(at(*out, int(i), 0).a, cases[i].alpha, 0.02) << cases[i].grey;
    }
}

// A pixel equal to both colours keeps its alpha once the keep similarity reaches the similarity;
// below that it is raised by the difference only.
TEST(TwoWayKey, TheKeepSimilarityProtectsThePixelOfBothColours) {
    Pixel const c{0.3f, 0.6f, 0.2f, 0.7f};
    std::vector<Pixel> px(4, c);
    // Both distances are 0, so the key distance becomes the keep similarity: 0.3, 0.45 or 0.2
    // against a hard step at 0.3. At 30 the two sides come from the same product and are exactly
    // equal, and a distance equal to the threshold counts as kept.
    for (float keep : {30.0f, 45.0f, 20.0f}) {
        ImagePtr const out = render(straightPixels(px, 4), {{"keyColor", Value(c)},
                                                           {"keepColor", Value(c)},
                                                           {"similarity", Value(30.0f)},
                                                           {"softness", Value(0.0f)},
                                                           {"keepSimilarity", Value(keep)}});
        EXPECT_EQ(at(*out, 1, 0).a, keep >= 30.0f ? 0.7f : 0.0f) << keep;
    }
}

// Each entry lists only what differs from the defaults. The last one turns on post blur, gamma,
// alpha offset and choke together, so it also depends on the order in which those stages run.
int const conformance = test::addConformance(
    {"twoWayKey",
     {{"defaults", {}},
      {"keep",
       {{"keyColor", Value(Pixel{0.6f, 0.5f, 0.4f, 1})},
        {"keepColor", Value(Pixel{0.5f, 0.5f, 0.5f, 1})},
        {"similarity", Value(35.0f)},
        {"keepSimilarity", Value(15.0f)},
        {"softness", Value(8.0f)}}},
      {"outsideOvalExisting",
       {{"keyColor", Value(Pixel{0.6f, 0.5f, 0.4f, 1})},
        {"similarity", Value(40.0f)},
        {"softness", Value(8.0f)},
        {"region", Value(std::int32_t(3))},
        {"outsideregion", Value(std::int32_t(1))},
        {"topLeft", Value(Point2D{-0.3f, -0.2f})},
        {"botRight", Value(Point2D{0.2f, 0.35f})}}},
      {"finishingMatteInvert",
       {{"keyColor", Value(Pixel{0.6f, 0.5f, 0.4f, 1})},
        {"similarity", Value(40.0f)},
        {"softness", Value(10.0f)},
        {"postBlur", Value(5.0f)},
        {"gamma", Value(0.7f)},
        {"alphaOffset", Value(8.0f)},
        {"choke", Value(-0.5f)},
        {"output", Value(std::int32_t(3))}}}},
     {{"input"}},
     5e-5});

}  // namespace
}  // namespace fxx::twoWayKey_test
