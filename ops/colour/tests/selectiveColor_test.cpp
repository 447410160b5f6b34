// "selectiveColor": the correction laid over the input through the cleaned matte, against the
// children run by hand and the mix written out; the inverted matte; the matte as an output; what
// the host sees.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::selectiveColor_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Checks that "selectiveColor" gives the same result as its parts put together by hand. matteOf()
// runs "extract" and then "matteAdjust" to get the matte, "colorEngine" supplies the corrected
// picture, and the test mixes that with the input pixel by pixel. The same settings go to the
// combined operator under the prefixes "matte." and "master.". A further test looks at how the
// parameters are grouped for the host.
Size const kFrame{160, 90};
Box const kBox(0, 0, 60, 40);

// The keys have no prefix, so one map serves both sides: matteOf() passes them to the children as
// they are, and the main test puts "matte." in front.
std::map<std::string, Value> const kMatteSettings{{"selection", Value(std::int32_t(1))}, {"position", Value(30.0)},
                                                 {"range", Value(35.0)}, {"clipBlack", Value(10.0)},
                                                 {"adjust", Value(-1.5)}, {"blur", Value(4.0)}};

// The matte and the correction by the children themselves.
ImagePtr matteOf(ImagePtr const& input, bool invert) {
    auto const cpu = test::cpuEngine();
    Harness extract("extract"), adjust("matteAdjust");
    // Three settings belong to the extraction and three to the clean-up. A key missing from the
    // map makes at() throw, so a misspelt name cannot pass unnoticed.
    for (char const* id : {"selection", "position", "range"}) extract.param(id, kMatteSettings.at(id));
    for (char const* id : {"clipBlack", "adjust", "blur"}) adjust.param(id, kMatteSettings.at(id));
    adjust.param("invert", Value(invert));
    extract.input("input", input);
    // The order matters: the raw matte is extracted first and then becomes the input of the
    // clean-up, which also does the inverting.
    adjust.input("input", extract.eval(Request::whole(kFrame), *cpu).image);
    return adjust.eval(Request::whole(kFrame), *cpu).image;
}

TEST(SelectiveColor, CorrectsThroughTheMatte) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 7, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    for (bool invert : {false, true}) {
        SCOPED_TRACE(invert);
        Harness h("selectiveColor");
        for (auto const& [id, v] : kMatteSettings) h.param(("matte." + id).c_str(), v);
        h.param("matte.invert", Value(invert)).param("master.saturation", Value(-80.0)).param("master.redGain", Value(30.0));
        h.input("input", input);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        // The same operator with the same settings, asked for its "matte" output instead of the
        // picture.
        test::Result const matte = h.eval(Request::whole(kFrame), *cpu, "matte");
        ASSERT_TRUE(r.ok && r.image && matte.image);
        ImagePtr const m = matteOf(input, invert);
        // Exact equality, because the operator's matte has to be what the children produce and not
        // an approximation of it.
        EXPECT_EQ(test::maxDifference(*matte.image, *m, kBox), 0.0);
        // The correction is computed over the whole untouched input; the matte only comes in with
        // the mix below.
        Harness engine("colorEngine");
        engine.param("master.saturation", Value(-80.0)).param("master.redGain", Value(30.0)).input("input", input);
        ImagePtr const corrected = engine.eval(Request::whole(kFrame), *cpu).image;
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                float const s = test::at(*m, x, y, 0);
                for (int c = 0; c < 4; ++c) {
                    // Corrected 0.8, input 0.4 and a matte of 0.25 give 0.2 + 0.3 = 0.5. Alpha is
                    // mixed in the same way as the colours.
                    float const want = test::at(*corrected, x, y, c) * s + test::at(*input, x, y, c) * (1.0f - s);
                    ASSERT_NEAR(test::at(*r.image, x, y, c), want, 1e-6) << x << "," << y << " c " << c;
                }
            }
    }
}

TEST(SelectiveColor, NeutralColourLeavesThePicture) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 3);
    Harness h("selectiveColor");
    // The matte is at work here but the colour settings are neutral. Mixing a picture with itself
    // gives the picture back up to rounding, hence a small tolerance and not a pointer comparison.
    h.param("matte.blur", Value(10.0)).input("input", input);
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_LE(test::maxDifference(*r.image, *input, kBox), 1e-6);
    // Without an input this operator reports failure.
    EXPECT_FALSE(Harness("selectiveColor").eval(Request::whole(kFrame), *cpu).ok);
}

// The host sees the ten master settings under "color" and the matte's nine under "matte".
TEST(SelectiveColor, GroupsItsChildrensSettings) {
    test::RecordingInitContext ctx;
    boost::intrusive_ptr<Operator> op(Operator::create("selectiveColor"));
    op->init(ctx);
    std::map<std::string, std::vector<std::string>> byGroup;
    // Files each parameter under its innermost group, or under an empty name if it has none, in
    // the order of declaration. The lists below therefore check the order as well as the names.
    for (auto const& p : ctx.parameters) byGroup[p.groups.empty() ? "" : p.groups.back().str()].push_back(p.id.str());
    EXPECT_EQ(byGroup["color"], (std::vector<std::string>{"master.hue", "master.saturation", "master.brightness",
                                                         "master.contrast", "master.gamma", "master.temperature",
                                                         "master.cyanMagenta", "master.redGain", "master.greenGain",
                                                         "master.blueGain"}));
    EXPECT_EQ(byGroup["matte"], (std::vector<std::string>{"matte.selection", "matte.position", "matte.range",
                                                         "matte.clipBlack", "matte.clipWhite", "matte.adjust",
                                                         "matte.blur", "matte.wrap", "matte.invert"}));
    // Two groups in all, so no parameter is left ungrouped or placed in some other group.
    EXPECT_EQ(byGroup.size(), 2u);
}

// Both sets combine a matte setting with a colour setting, so the conformance checks run the whole
// chain and not the neutral case.
int const conformance = test::addConformance(
    {"selectiveColor",
     {{"softMatte", {{"matte.blur", Value(6.0)}, {"matte.adjust", Value(2.0)}, {"master.hue", Value(60.0)}}},
      {"wrapped", {{"matte.wrap", Value(20.0)}, {"matte.selection", Value(std::int32_t(2))}, {"master.gamma", Value(40.0)}}}}});

}  // namespace
}  // namespace fxx::selectiveColor_test
