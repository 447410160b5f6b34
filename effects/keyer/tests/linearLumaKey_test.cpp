// "linearLumaKey" on the CPU engine: its declarations and UI rules, the four key types on every
// channel against a double-precision loop of their definitions over a value ramp, the defaults'
// edges, and the conformance table.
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

namespace fxx::linearLumaKey_test {
namespace {

using keyer_testing::at;
using keyer_testing::straightPixels;
using test::ImagePtr;
using test::Request;

using Values = std::vector<std::pair<char const*, Value>>;

ImagePtr render(ImagePtr const& input, Values const& values, char const* port = "output") {
    test::Harness h("linearLumaKey");
    for (auto const& [id, v] : values) h.param(id, v);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result r = h.eval(Request::whole(input->size), *cpu, port);
    EXPECT_TRUE(r.ok && r.image);
    return r.image;
}

// ---- declarations ----

TEST(LinearLumaKey, DeclaresItsPortsAndParametersInOrder) {
    boost::intrusive_ptr<Operator> op(Operator::create("linearLumaKey"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> outputs;
    for (auto const& o : ctx.outputs) outputs.push_back(o.id.c_str());
    EXPECT_EQ(outputs, (std::vector<std::string>{"output", "matte", "invmatte", "maskTrans"}));
    EXPECT_EQ(ctx.outputs[2].definition.label, "Matte Invert");
    std::vector<std::string> ids, labels;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.c_str()), labels.push_back(p.definition.label.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"keyFrom", "output", "gelColor", "keyType", "threshold", "similarity",
                                             "softness", "postBlur", "gamma", "alphaOffset", "choke", "region", "topLeft",
                                             "botRight", "outsideregion"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Channel", "Output", "Gel Color", "Key Type", "Threshold", "Similarity",
                                                "Softness", "Post Blur", "Gamma", "Alpha Offset", "Choke",
                                                "Region of Interest", "Top-Left", "Bot-Right", "Outside Region"}));
    // "output" and "keyType" report their changes; the region's four sit in its group.
    EXPECT_TRUE(ctx.parameters[1].definition.flags & ParamDef::kFlag_ReportChanges);
    EXPECT_TRUE(ctx.parameters[3].definition.flags & ParamDef::kFlag_ReportChanges);
    EXPECT_FALSE(ctx.parameters[0].definition.flags & ParamDef::kFlag_ReportChanges);
    EXPECT_EQ(ctx.parameters[3].definition.defaultValue.toInt(), 1);  // Key Out Darker
    EXPECT_EQ(ctx.parameters[4].definition.sliderMin.toFloat(), -100.0f);
    EXPECT_EQ(ctx.parameters[4].definition.sliderMax.toFloat(), 200.0f);
    for (std::size_t i = 11; i < 15; ++i) EXPECT_EQ(ctx.parameters[i].groups, std::vector<ID>{ID("regionGroup")});
    EXPECT_TRUE(ctx.parameters[10].groups.empty());
}

// "Similarity" only for the types that read it, "Gel Color" only for the gel views.
TEST(LinearLumaKey, TheKeyTypeEnablesSimilarityAndTheGelViewsTheColour) {
    boost::intrusive_ptr<Operator> op(Operator::create("linearLumaKey"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const& ui = *op->uiDef();
    struct Rule {
        char const* trigger;
        char const* target;
        int count;
        bool (*enabled)(int);
    } const rules[] = {{"keyType", "similarity", 4, [](int v) { return v == 2 || v == 3; }},
                       {"output", "gelColor", 6, [](int v) { return v == 4 || v == 5; }}};
    for (Rule const& r : rules)
        for (std::int32_t v = 0; v < r.count; ++v) {
            test::RecordingUiContext ctx;
            ctx.values[ID(r.trigger)] = Value(v);
            ui.changed(ID(r.trigger), ctx);
            std::vector<std::string> updated;
            for (std::string const& line : ctx.transcript)
                if (line.rfind("update ", 0) == 0) updated.push_back(line.substr(7));
            EXPECT_EQ(updated, std::vector<std::string>{r.target}) << r.trigger << " " << v;
            ui.update(ID(r.target), ctx);
            EXPECT_EQ(ctx.enabled[ID(r.target)], r.enabled(v)) << r.trigger << " " << v;
        }
}

// ---- the key ----

// The key factor of a value from the definitions, in double precision; `edge` says the value lies
// within rounding of a bound, where single precision may fall on the other side.
struct Ref {
    double k;
    bool edge;
};

Ref referenceKey(int type, double v, double t, double s, double d) {
    double const lo = t - d, hi = t + d;
    bool edge = false;
    for (double b : {t, t - s, t + s, lo, hi, lo + s, hi - s, 0.0, 1.0}) edge = edge || std::fabs(v - b) < 1e-5;
    auto lim = [](double k) { return std::clamp(k, 0.0, 1.0); };
    if (!(v < 1)) return {0, edge};
    switch (type) {
    case 0:  // brighter values out
        if (v < t) return {1, edge};
        if (s == 0) return {0, edge};
        return {v < std::min(t + s, 1.0) ? lim((t + s - v) / s) : 0, edge};
    case 1:  // darker values out
        if (v < std::max(t - s, 0.0)) return {0, edge};
        if (s == 0) return {1, edge};
        return {v < t ? lim((v - (t - s)) / s) : 1, edge};
    case 2: {  // values near t out
        if (v < lo) return {1, edge};
        double e = std::min(t, lo + s);
        if (s != 0 && v < e) return {lim((lo + s - v) / s), edge};
        if (v < hi - s) {
            e = std::min(1.0, hi - s);
            if (v < e) return {0, edge};
        }
        if (s != 0) {
            e = std::min(1.0, hi);
            if (v < e) return {lim((v - (hi - s)) / s), edge};
        }
        return {v > e ? 1.0 : 0.0, edge};
    }
    default:  // only values near t kept
        if (v < lo) return {0, edge};
        if (s != 0 && v < std::min(t, lo + s)) return {lim((v - lo) / s), edge};
        if (v < hi - s && v < std::min(1.0, hi - s)) return {1, edge};
        if (s != 0 && v < std::min(1.0, hi)) return {lim((hi - v) / s), edge};
        return {0, edge};
    }
}

struct KeyCase {
    char const* name;
    std::int32_t type, from;  // key type, channel (luma, red, green, blue)
    float threshold, similarity, softness;
};

KeyCase const kKeyCases[] = {
    {"defaults", 1, 0, 40, 15, 2},
    {"brighterLuma", 0, 0, 55, 15, 10},
    {"brighterHardStep", 0, 0, 30, 15, 0},
    {"brighterAboveWhite", 0, 2, 200, 15, 5},
    {"darkerRed", 1, 1, 35, 15, 20},
    {"darkerBelowBlack", 1, 3, -100, 15, 5},
    {"similarGreen", 2, 2, 45, 20, 8},
    {"similarHardStep", 2, 0, 50, 10, 0},
    {"similarWideSoftness", 2, 3, 60, 10, 30},
    {"dissimilarLuma", 3, 0, 50, 25, 10},
    {"dissimilarNothingKept", 3, 1, 40, 0, 10},
    {"dissimilarHardStep", 3, 2, 70, 20, 0},
};

// A ramp of values from below 0 to above 1 in the keyed channel (the other two channels off the
// ramp, so only the chosen one decides); alphas vary, one pixel is transparent.
int const keyCases = test::cases("LinearLumaKeyCpu", "FollowsTheDefinition", kKeyCases, [](KeyCase const& c) {
    int const n = 241;
    std::vector<Pixel> px;
    for (int i = 0; i < n; ++i) {
        float const v = -0.1f + 1.2f * float(i) / float(n - 1);
        float const a = i == 7 ? 0.0f : 0.3f + 0.7f * float(i % 5) / 4.0f;
        Pixel p{v, v, v, a};
        if (c.from != 0) {
            float* ch = &p.r + (c.from - 1);
            for (int k = 0; k < 3; ++k) (&p.r)[k] = 1.0f - v * 0.5f;  // off the ramp
            *ch = v;
        }
        px.push_back(p);
    }
    ImagePtr const input = straightPixels(px, 61);
    ImagePtr const out = render(input, {{"keyType", Value(c.type)},
                                        {"keyFrom", Value(c.from)},
                                        {"threshold", Value(c.threshold)},
                                        {"similarity", Value(c.similarity)},
                                        {"softness", Value(c.softness)}});
    double const t = double(c.threshold * 0.01f), d = double(c.similarity * 0.01f), s = double(c.softness * 0.01f);
    int compared = 0;
    for (int i = 0; i < n; ++i) {
        Pixel const p = px[std::size_t(i)], o = at(*out, i % 61, i / 61);
        double const v = c.from == 0 ? 0.299 * p.r + 0.587 * p.g + 0.114 * p.b : (&p.r)[c.from - 1];
        Ref const k = referenceKey(c.type, v, t, s, d);
        ASSERT_EQ(o.r, p.r);
        ASSERT_EQ(o.b, p.b);
        if (k.edge) continue;
        ++compared;
        ASSERT_NEAR(o.a, p.a * k.k, 1e-5) << "value " << v;
    }
    EXPECT_GT(compared, n * 9 / 10);
});

// Eight pixels at a time: every type and channel's key to the bit as one at a time (KeyerTesting.h).
int const laneCases = test::cases("LinearLumaKeyLanes", "EqualTheOnePixelRule", kKeyCases, [](KeyCase const& c) {
    keyer_testing::expectEightAsOne([&c](ImagePtr const& input) {
        return render(input, {{"keyType", Value(c.type)},
                              {"keyFrom", Value(c.from)},
                              {"threshold", Value(c.threshold)},
                              {"similarity", Value(c.similarity)},
                              {"softness", Value(c.softness)}});
    });
});

// The defaults: luma below 0.38 transparent, a ramp to 0.40, kept up to just below 1, pure white
// (luma exactly 1) transparent.
TEST(LinearLumaKey, TheDefaultsKeyDarkValuesAndPureWhite) {
    struct Case {
        float grey;
        float alpha;
    } const cases[] = {{0.0f, 0}, {0.2f, 0}, {0.379f, 0}, {0.39f, 0.5f}, {0.395f, 0.75f}, {0.401f, 1},
                       {0.7f, 1}, {0.9999f, 1}, {1.0f, 0}, {1.2f, 0}};
    std::vector<Pixel> px;
    for (Case const& c : cases) px.push_back(Pixel{c.grey, c.grey, c.grey, 1});
    ImagePtr const out = render(straightPixels(px, int(px.size())), {});
    for (std::size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(at(*out, int(i), 0).a, cases[i].alpha, 2e-5) << cases[i].grey;
    EXPECT_EQ(0.299f * 1.0f + 0.587f * 1.0f + 0.114f * 1.0f, 1.0f);  // white's luma is exactly 1
}

// Similar with similarity and softness 0 removes exactly the threshold's value.
TEST(LinearLumaKey, SimilarWithoutWidthRemovesOnlyTheThreshold) {
    float const t = 50.0f * 0.01f;
    std::vector<Pixel> px;
    for (float v : {0.0f, std::nextafter(t, 0.0f), t, std::nextafter(t, 1.0f), 0.9f})
        px.push_back(Pixel{v, 0.2f, 0.7f, 1});
    ImagePtr const out = render(straightPixels(px, 5), {{"keyType", Value(std::int32_t(2))},
                                                        {"keyFrom", Value(std::int32_t(1))},
                                                        {"threshold", Value(50.0f)},
                                                        {"similarity", Value(0.0f)},
                                                        {"softness", Value(0.0f)}});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(at(*out, i, 0).a, i == 2 ? 0.0f : 1.0f) << i;
}

// The conformance suite: key types, channels, regions, and the stages after the key. Its pictures
// have white of partial alpha, which the OpenCL engine's straightening (relaxed division) brings
// back a float step below 1: the CPU keys that white out (a value of 1 always is), the device keeps
// it where the key keeps values just below 1 (Key Out Darker, Key Out Similar). So the table keys
// with the types for which both give the same (opaque pictures: keyerEffects_service_ocl_test).
// The ramps' slopes show the device's rounding at some 1e-5.
int const conformance = test::addConformance(
    {"linearLumaKey",
     {{"brighterLuma", {{"keyType", Value(std::int32_t(0))}, {"threshold", Value(60.0f)}}},
      {"brighterRed", {{"keyType", Value(std::int32_t(0))}, {"keyFrom", Value(std::int32_t(1))}, {"softness", Value(10.0f)}}},
      {"dissimilarOval",
       {{"keyType", Value(std::int32_t(3))},
        {"keyFrom", Value(std::int32_t(2))},
        {"threshold", Value(50.0f)},
        {"similarity", Value(25.0f)},
        {"softness", Value(10.0f)},
        {"region", Value(std::int32_t(2))},
        {"topLeft", Value(Point2D{-0.3f, -0.25f})}}},
      {"dissimilarOutside",
       {{"keyType", Value(std::int32_t(3))},
        {"keyFrom", Value(std::int32_t(3))},
        {"threshold", Value(45.0f)},
        {"similarity", Value(30.0f)},
        {"softness", Value(12.0f)},
        {"region", Value(std::int32_t(1))},
        {"outsideregion", Value(std::int32_t(1))},
        {"topLeft", Value(Point2D{-0.2f, -0.3f})},
        {"botRight", Value(Point2D{0.25f, 0.1f})}}},
      {"finishing",
       {{"keyType", Value(std::int32_t(0))},
        {"softness", Value(20.0f)},
        {"postBlur", Value(6.0f)},
        {"gamma", Value(1.6f)},
        {"alphaOffset", Value(-5.0f)},
        {"choke", Value(0.5f)},
        {"output", Value(std::int32_t(5))},
        {"gelColor", Value(Pixel{0.2f, 0.8f, 0.4f, 1})}}}},
     {{"input"}},
     5e-5});

}  // namespace
}  // namespace fxx::linearLumaKey_test
