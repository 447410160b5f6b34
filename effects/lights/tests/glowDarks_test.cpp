// "glowDarks": equals its children run by hand (selection, premultiply, blur, composite,
// colorCorrect), its dark matte at known luminances, the defaults it gives its matte; the
// conformance table (its tiles once seamed: the blur had no margin).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/Operator.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::glowDarks_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{72, 50};

TEST(GlowDarks, DeclaresItsMatteDefaults) {
    boost::intrusive_ptr<Operator> op(Operator::create("glowDarks"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    // The children's parameters appear under a prefix, "matte." for the selection and "cc." for
    // colorCorrect. The three defaults checked here are the numbers EqualsItsChildrenRunByHand
    // starts from, so a change to one of them must be made there too.
    EXPECT_EQ(ctx.parameter(ID("matte.position"))->definition.defaultValue.toDouble(), 0.0);
    EXPECT_EQ(ctx.parameter(ID("matte.range"))->definition.defaultValue.toDouble(), 40.0);
    EXPECT_EQ(ctx.parameter(ID("blur"))->definition.defaultValue.toPoint(), (Point2D{100, 100}));
    EXPECT_TRUE(ctx.parameter(ID("cc.cyanMagenta")));
}

// The default matte: 1 - smoothstep(0, 0.8 x 0.6666, L): 1 at black, 0 from about 0.533 on.
TEST(GlowDarks, DarkMatteAtKnownLuminances) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(Size{4, 1}, 1);
    float const greys[4] = {0.0f, 0.25f, 0.6f, 1.0f};
    for (int x = 0; x < 4; ++x) *reinterpret_cast<Pixel*>(input->pixel(x, 0)) = Pixel{greys[x], greys[x], greys[x], 1};
    input->alphaType = Image::ALPHA_STRAIGHT;
    Harness op("glowDarks");
    op.input("input", input);
    test::Result const r = op.eval(Request::whole(Size{4, 1}), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    auto value = [&](int x) { return reinterpret_cast<float const*>(r.image->pixel(x, 0))[0]; };
    // The ramp ends at e1 = 0.53328, so grey 0.25 gives t = 0.4688 and a matte of 1 - 0.2198 x
    // 2.0624, about 0.547. It is the one grey inside the ramp: 0 lies on its lower end, 0.6 and 1
    // lie beyond e1.
    double const e1 = 0.8 * 0.6666, t = 0.25 / e1;
    EXPECT_NEAR(value(0), 1.0, 1e-6);
    EXPECT_NEAR(value(1), 1 - t * t * (3 - 2 * t), 1e-5);
    EXPECT_NEAR(value(2), 0.0, 1e-6);
    EXPECT_NEAR(value(3), 0.0, 1e-6);
}

TEST(GlowDarks, EqualsItsChildrenRunByHand) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 41);
    struct Setting {
        char const* name;
        std::vector<std::pair<char const*, Value>> params;
    };
    for (Setting const& s : {Setting{"defaults", {}},
                             Setting{"tuned",
                                     {{"amount", Value(60.0)}, {"blur", Value(Point2D{40, 10})}, {"matte.position", Value(20.0)},
                                      {"matte.range", Value(70.0)}, {"matte.blur", Value(8.0)}, {"cc.gamma", Value(30.0)}}}}) {
        SCOPED_TRACE(s.name);
        Harness op("glowDarks"), selection("selection"), premultiply("premultiply"), blur("blur"), composite("composite"),
            cc("colorCorrect");
        op.input("input", input);
        // Set before the loop below, so that a setting's own "matte.position" or "matte.range"
        // replaces these starting values.
        selection.param("position", Value(0.0f)).param("range", Value(40.0f));
        Value size(Point2D{100, 100});
        double amount = 100;
        for (auto const& [id, v] : s.params) {
            op.param(id, v);
            std::string const name = id;
            // rfind with position 0 tests for a prefix, which is then cut off: "cc.gamma" reaches
            // colorCorrect as "gamma", "matte.blur" reaches the selection as "blur". The bare
            // "blur" is the size of the main blur. An id that fits no branch would change the
            // effect but none of the children.
            if (name.rfind("cc.", 0) == 0) cc.param(name.substr(3).c_str(), v);
            else if (name.rfind("matte.", 0) == 0) selection.param(name.substr(6).c_str(), v);
            else if (name == "blur") size = v;
            else if (name == "amount") amount = v.toDouble();
        }
        Request const request = Request::whole(kFrame);
        test::Result const r = op.eval(request, *cpu);
        ASSERT_TRUE(r.ok && r.image);

        ImagePtr const S = cpu->straighten(input);
        // The size has to be set before computeROI is asked below, so that the region belongs to
        // this setting's blur.
        blur.param("size", size);
        // The matte covers what the blur reads within the frame.
        Request around = request, within = request;
        // The regions are worked out backwards from the request: the blur needs its input over
        // around, and so the premultiply renders all of it, while the matte is rendered in the
        // part inside the 72 x 50 frame.
        around.roi = blur.computeROI(request);
        within.roi = around.roi.intersect(Box(0, 0, kFrame.width, kFrame.height));
        selection.input("input", S);
        ImagePtr const M = selection.eval(within, *cpu).image;
        premultiply.input("input", S).input("matte", M);
        ImagePtr const darks = premultiply.eval(around, *cpu).image;
        blur.input("input", darks);
        ImagePtr const blurred = blur.eval(request, *cpu).image;
        composite.input("foreground", blurred).input("background", S).param("amount", Value(amount)).param("premultiplied", Value(true));
        // The colour correction comes last and takes the whole composite, so it changes the
        // background as well as the glow.
        cc.input("input", composite.eval(request, *cpu).image);
        ImagePtr const want = cc.eval(request, *cpu).image;
        ASSERT_TRUE(want);
        // Both images are straightened first, so a difference in alpha type alone does not count
        // as a difference in colour.
        EXPECT_LT(test::maxDifference(*cpu->straighten(r.image), *cpu->straighten(want), Box(0, 0, kFrame.width, kFrame.height)), 1e-5);
    }
}

// Initialising this constant registers the cases; its value is not used here. The "tuned" row
// blurs the matte as well as the darks, and by unequal amounts in x and y.
int const conformance = test::addConformance(
    {"glowDarks",
     {{"defaults", {}},
      {"tuned", {{"blur", Value(Point2D{60, 20})}, {"matte.blur", Value(15.0)}, {"amount", Value(70.0)}, {"cc.hue", Value(30.0)}}}},
     {{"input"}},
     1e-4,
     1e-5});

}  // namespace
}  // namespace fxx::glowDarks_test
