// "selectiveSaturation", "shadowsHighlights" and "ultraContrast" against the "colorEngine" child run
// by hand with the values they hand it (the highlights' gamma negated), for every output; the two
// names of the contrast operator render alike; neutral settings leave the picture.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::selectiveSaturation_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

using Values = std::vector<std::pair<std::string, double>>;

// One row of the comparison: `op` rendered with `own` must equal "colorEngine" rendered with
// `engine`, both asked for the same `output`. An id left out of either list is never set, so that
// parameter stays at its operator's default.
struct Case {
    std::string name;
    char const* op;
    Values own;     // the operator's parameters
    Values engine;  // what the colour engine is given by hand
    char const* output;
};

// Every band's position and range travel under the engine's names ("pos").
Values const kSaturation{{"shadows.saturation", -70}, {"shadows.position", 10},  {"shadows.range", 60},
                         {"midtones.saturation", 45}, {"midtones.position", 35}, {"midtones.range", 30},
                         {"highlights.saturation", 90}, {"highlights.position", 85}, {"highlights.range", 50}};
// The same nine numbers as in the table above, and saturation keeps its sign: -70 stays -70. The
// two tables are a pair, so a number changed in one has to change in the other.
Values const kSaturationEngine{{"shadows.saturation", -70}, {"shadows.pos", 10},  {"shadows.range", 60},
                               {"midtones.saturation", 45}, {"midtones.pos", 35}, {"midtones.range", 30},
                               {"highlights.saturation", 90}, {"highlights.pos", 85}, {"highlights.range", 50}};
Values const kContrast{{"shadows.gamma", 60}, {"shadows.position", 20}, {"shadows.range", 70},
                       {"highlights.gamma", 45}, {"highlights.position", 90}, {"highlights.range", 40}};
// Just the highlights' gamma changes sign, 45 becoming -45; the shadows' 60 goes through as it is.
Values const kContrastEngine{{"shadows.gamma", 60}, {"shadows.pos", 20}, {"shadows.range", 70},
                             {"highlights.gamma", -45}, {"highlights.pos", 90}, {"highlights.range", 40}};

// Builds 13 cases: four saturation outputs and its defaults, then three outputs and the defaults
// for each of the two contrast names.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (char const* output : {"output", "shadows", "midtones", "highlights"})
        all.push_back({std::string("saturation_") + output, "selectiveSaturation", kSaturation, kSaturationEngine, output});
    // With nothing set on either side, equality holds only while the defaults of both operators
    // render alike.
    all.push_back({"saturationDefaults", "selectiveSaturation", {}, {}, "output"});
    for (char const* op : {"shadowsHighlights", "ultraContrast"}) {
        // "midtones" is not asked for here, and the contrast tables hold no midtones values.
        for (char const* output : {"output", "shadows", "highlights"})
            all.push_back({std::string(op) + "_" + output, op, kContrast, kContrastEngine, output});
        // The operator gets no values while the engine gets 24 and -24, which pins the operator's
        // default gammas: a new default there needs new numbers here.
        all.push_back({std::string(op) + "Defaults", op, {}, {{"shadows.gamma", 24}, {"highlights.gamma", -24}}, "output"});
    }
    return all;
}

Harness withValues(char const* op, Values const& values, ImagePtr const& input) {
    Harness h(op);
    for (auto const& [id, v] : values) h.param(id.c_str(), Value(v));
    h.input("input", input);
    return h;
}

TEST(ColourEngineFronts, EqualTheColourEngineByHand) {
    Size const frame{72, 40};
    ImagePtr const input = test::picture(frame, 11);
    auto const cpu = test::cpuEngine();
    // Each case runs twice, over the whole frame and over an inner tile, so 26 pairs are compared.
    for (Case const& c : cases())
    for (Request const& r : {Request::whole(frame), Request::tile(frame, Box(5, 3, 50, 31))}) {
        SCOPED_TRACE(c.name);
        test::Result const got = withValues(c.op, c.own, input).eval(r, *cpu, c.output);
        test::Result const want = withValues("colorEngine", c.engine, input).eval(r, *cpu, c.output);
        // A null image ends the test here, before the lines below dereference it.
        ASSERT_TRUE(got.image && want.image);
        // The pixels are compared over `want`'s box alone, so a differing extent has to be caught
        // by this check.
        EXPECT_EQ(got.image->dod, want.image->dod);
        EXPECT_EQ(got.image->channelMask, want.image->channelMask);
        // No tolerance: the values handed on must lead to exactly the engine's own pixels.
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, want.image->dod), 0.0);
    }
}

// Neutral settings hand the picture on; the contrast operator's defaults change it.
TEST(ColourEngineFronts, NeutralSettingsLeaveThePicture) {
    Size const frame{40, 24};
    ImagePtr const input = test::picture(frame, 3);
    auto const cpu = test::cpuEngine();
    test::Result const saturation = withValues("selectiveSaturation", {}, input).eval(Request::whole(frame), *cpu);
    // Both gammas are set to 0 explicitly because this operator's defaults are not neutral.
    test::Result const flat = withValues("shadowsHighlights", {{"shadows.gamma", 0}, {"highlights.gamma", 0}}, input)
                                  .eval(Request::whole(frame), *cpu);
    test::Result const lifted = withValues("shadowsHighlights", {}, input).eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(saturation.image && flat.image && lifted.image);
    EXPECT_EQ(test::maxDifference(*saturation.image, *input, input->dod), 0.0);
    EXPECT_EQ(test::maxDifference(*flat.image, *input, input->dod), 0.0);
    // Guards the check above, which an operator that merely copied its input would also pass.
    EXPECT_GT(test::maxDifference(*lifted.image, *input, input->dod), 1e-2);
}

// The constant exists for its initializer, which registers the cases during static initialization.
int const saturationConformance = test::addConformance(
    {"selectiveSaturation",
     {{"defaults", {}},
      {"bands", {{"shadows.saturation", Value(-50.0)}, {"highlights.saturation", Value(70.0)}, {"midtones.range", Value(60.0)}}}}});
// The highlights' gamma is given with the operator's own sign, so 70 here reaches the engine as
// -70.
int const contrastConformance =
    test::addConformance({"shadowsHighlights", {{"defaults", {}}, {"strong", {{"shadows.gamma", Value(90.0)}, {"highlights.gamma", Value(70.0)}}}}});
// The initializers are positional: to give the last one, "midtones", every one before it must be
// written out, in the order of the fields.
int const midtonesConformance = test::addConformance(
    {"selectiveSaturation", {{"midtonesMatte", {{"midtones.position", Value(30.0)}}}}, {{"input"}}, 1e-5, 1e-5, {80, 56}, true, true, true,
     nullptr, "midtones"});

}  // namespace
}  // namespace fxx::selectiveSaturation_test
