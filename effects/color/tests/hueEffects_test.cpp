// "enhancing" and "polarizer" against their children run by hand, output by output: the hue matte
// ("extract" at the colour's hue, "blur"), the gradient and its product with the matte
// ("gradient", "matteBlend"), the correction ("colorEngine" or "colorCorrect") mixed in through the
// matte ("composite") and the warming "gel".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::hueEffects_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Every hand-run child and both effects render at this one size, so their images can be compared
// pixel for pixel.
Size const kFrame{64, 40};

// Renders one named output over the whole frame. The check here does not stop the test: a null
// image is returned and passed on, until expectSame rejects it.
ImagePtr run(Harness& h, char const* output = "output") {
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, output);
    EXPECT_TRUE(r.image);
    return r.image;
}

// The hue of a colour in percent of the circle, written out: the hue matte's position.
double huePercent(double r, double g, double b) {
    double const M = std::max({r, g, b}), m = std::min({r, g, b}), d = M - m;
    // A grey has no hue and d would divide by zero, so a fixed position just below 0 (about
    // -0.278) is returned, outside the 0 to 100 of real hues. The "grey" case takes this path.
    if (d == 0) return -100.0 / 360.0;
    // The sector is chosen by the largest channel, red winning ties, then green. For {0.2, 0.8,
    // 0.3}: d = 0.6, h = 2 + 0.1 / 0.6 = 2.167, which is 130 degrees and returns 36.1.
    double h = r == M ? (g - b) / d : g == M ? 2 + (b - r) / d : 4 + (r - g) / d;
    h *= 60;
    // Reds with more blue than green come out negative: {1, 0, 0.5} gives -30, wrapped to 330
    // degrees, or 91.7 percent.
    if (h < 0) h += 360;
    return h / 3.6;
}

// Both effects are checked against this same chain. The blur runs even at size 0, so the unblurred
// cases go through the same two steps.
ImagePtr hueMatte(ImagePtr const& input, Pixel const& c, double range, double blur) {
    Harness extract("extract");
    extract.input("input", input)
        .param("selection", Value(std::int32_t(1)))
        .param("position", Value(float(huePercent(c.r, c.g, c.b))))
        .param("range", Value(range));
    Harness soften("blur");
    soften.input("input", run(extract)).param("size", Value(Point2D{float(blur), float(blur)}));
    return run(soften);
}

ImagePtr straightened(ImagePtr const& input) {
    Harness h("unpremultiply");
    h.input("input", input);
    return run(h);
}

// The corrected picture goes in as the foreground and the uncorrected one as the background;
// swapping them would put the correction outside the matte.
ImagePtr mixed(ImagePtr const& fg, ImagePtr const& bg, ImagePtr const& matte) {
    Harness h("composite");
    h.input("foreground", fg).input("background", bg).input("matte", matte);
    return run(h);
}

// The assertion leaves only this helper, so the calling test goes on to its next comparison. The
// box is the whole frame, not just the area an image covers.
void expectSame(ImagePtr const& got, ImagePtr const& want) {
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->channelMask, want->channelMask);
    EXPECT_LT(test::maxDifference(*got, *want, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
}

TEST(Enhancing, EqualsItsChildrenByHand) {
    struct Case {
        char const* name;
        double amount;
        Pixel color;
        double range, blur;
    } const cases[] = {{"defaults", 50, {1, 0, 0, 1}, 80, 0},
                       {"greenSoft", 90, {0.2f, 0.8f, 0.3f, 1}, 50, 12},
                       {"grey", 40, {0.5f, 0.5f, 0.5f, 1}, 70, 0}};
    ImagePtr const input = test::picture(kFrame, 12);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness e("enhancing");
        e.input("input", input).param("amount", Value(c.amount)).param("color", Value(c.color)).param("range", Value(c.range));
        e.param("blur", Value(c.blur));
        ImagePtr const matte = hueMatte(input, c.color, c.range, c.blur);
        expectSame(run(e, "matte"), matte);
        // The saturation child takes the input as it is, while the background of the mix is the
        // straightened input.
        Harness saturate("colorEngine");
        saturate.input("input", input).param("master.saturation", Value(float(c.amount)));
        expectSame(run(e), mixed(run(saturate), straightened(input), matte));
    }
}

TEST(Polarizer, EqualsItsChildrenByHand) {
    struct Case {
        char const* name;
        // The sliders given to the effect; the fields after them repeat the same settings for the
        // hand-run children, so the two must change together. With an empty list those fields
        // state the defaults the effect is expected to have.
        std::vector<std::pair<std::string, Value>> values;
        Pixel color;
        double range, blur;
        bool grad;
        double angle, warmth;
    } const cases[] = {
        {"defaults", {}, {0, 0, 1, 1}, 30, 0, false, 0, 0},
        {"gradedWarm",
         {{"matte.color", Value(Pixel{0.3f, 0.5f, 0.9f, 1})}, {"matte.range", Value(60.0)}, {"matte.blur", Value(9.0)},
          {"grad.enable", Value(true)}, {"grad.angle", Value(30.0f)}, {"warming.opacity", Value(40.0f)}},
         {0.3f, 0.5f, 0.9f, 1}, 60, 9, true, 30, 40},
    };
    ImagePtr const input = test::picture(kFrame, 13);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness p("polarizer");
        p.input("input", input);
        for (auto const& [id, v] : c.values) p.param(id.c_str(), v);
        ImagePtr const matte = hueMatte(input, c.color, c.range, c.blur);
        Harness gradient("gradient");
        gradient.param("angle", Value(float(c.angle)));
        // Rendered even when the case leaves the gradient off, because the "grad" output is
        // compared either way.
        ImagePtr const grad = run(gradient);
        // Without the gradient the sky matte is the hue matte itself; with it, the product of the
        // two.
        ImagePtr sky = matte;
        if (c.grad) {
            Harness product("matteBlend");
            product.input("foreground", grad).input("background", matte).param("mode", Value(std::int32_t(2)));
            sky = run(product);
        }
        Harness cc("colorCorrect");
        ImagePtr const straight = straightened(input);
        // These two amounts are fixed in the effect's expected result, not taken from the case.
        cc.input("input", straight).param("brightness", Value(-50.0f)).param("saturation", Value(50.0f));
        Harness gel("gel");
        // The gel comes last, over the finished mix, and runs at opacity 0 in the default case
        // too.
        gel.input("input", mixed(run(cc), straight, sky))
            .param("color", Value(Pixel{1, 1, 1, 1}))
            .param("opacity", Value(float(c.warmth)));
        // Compared in the order of the chain, so the first mismatch shows which stage went wrong.
        expectSame(run(p, "matte"), matte);
        expectSame(run(p, "grad"), grad);
        expectSame(run(p, "sky"), sky);
        expectSame(run(p), run(gel));
    }
}

// A menu value outside its list is an error that names the operator and the parameter.
TEST(Enhancing, APresetOutsideItsListIsANamedError) {
    Harness e("enhancing");
    e.input("input", test::picture(kFrame, 14)).param("preset", Value(std::int32_t(9)));
    auto const cpu = test::cpuEngine();
    try {
        // The error is expected from rendering: the parameter is set outside the try, so a throw
        // there would not be caught here.
        e.eval(Request::whole(kFrame), *cpu);
        ADD_FAILURE() << "no error";
    } catch (Exception const& x) {
        std::string const what = x.what();
        EXPECT_NE(what.find("enhancing"), std::string::npos) << what;
        EXPECT_NE(what.find("preset"), std::string::npos) << what;
    }
}

// The initialiser's call registers the table; no test body refers to the constant.
int const enhancingConformance = test::addConformance(
    {"enhancing", {{"defaults", {}}, {"soft", {{"color", Value(Pixel{0.1f, 0.9f, 0.4f, 1})}, {"blur", Value(15.0)}, {"amount", Value(90.0)}}}}});
int const polarizerConformance = test::addConformance(
    {"polarizer",
     {{"defaults", {}},
      {"graded", {{"grad.enable", Value(true)}, {"matte.blur", Value(10.0)}, {"matte.range", Value(70.0)}, {"warming.opacity", Value(25.0f)}}}}});

}  // namespace
}  // namespace fxx::hueEffects_test
