// "template": the background's pixels over the request within the background, whatever the
// parameters, the foreground never reaching the output; no output without a background; a
// request beyond the background copies only where both are; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::template_test {
namespace {

using test::Request;

// Evaluates the operator on the CPU engine and holds its output to an exact copy of the background
// input. One test runs a table of regions and parameters with both inputs connected, another
// connects the foreground alone, and a conformance entry is registered while the program's static
// objects are initialised.
Size const kFrame{96, 64};

TEST(Template, OutputIsTheBackgroundWithinTheRequest) {
    struct Case {
        char const* name;
        Box backgroundBox;
        Box roi;
        std::vector<std::pair<char const*, Value>> params;
    } const cases[] = {
        {"defaults", Box(), Box(0, 0, 96, 64), {}},
        {"parameters", Box(), Box(5, 3, 70, 50),
         {{"blur", Value(Point2D{40, 10})}, {"opacity", Value(20.0)}, {"clipBlack", Value(30.0)},
          {"saturation", Value(-50.0f)}, {"gamma", Value(2.0f)}}},
        {"beyondBackground", Box(10, 8, 60, 40), Box(0, 0, 96, 64), {}},
        {"emptyRows", Box(), Box(20, 10, 20, 30), {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto background = test::picture(kFrame, 21, c.backgroundBox);
        test::Harness h("template");
        h.input("foreground", test::picture(kFrame, 22)).input("background", background);
        for (auto const& [id, v] : c.params) h.param(id, v);
        auto cpu = test::cpuEngine();
        test::Result res = h.eval(Request::tile(kFrame, c.roi), *cpu);
        ASSERT_TRUE(res.ok && res.image);
        // The expected box comes from the background's actual dod. For "emptyRows" the region has
        // x0 = x1 = 20, so the pixel loop does not run and only success, a non-null image and its
        // dod are checked.
        Box const want = c.roi.intersect(background->dod);
        EXPECT_EQ(res.image->dod, want);
        for (int y = want.y0; y < want.y1; ++y)
            for (int x = want.x0; x < want.x1; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(reinterpret_cast<float const*>(res.image->pixel(x, y))[k],
                              reinterpret_cast<float const*>(background->pixel(x, y))[k])
                        << x << "," << y;
    }
}

TEST(Template, NoBackgroundGivesNoOutput) {
    test::Harness h("template");
    h.input("foreground", test::picture(kFrame, 1));
    auto cpu = test::cpuEngine();
    test::Result res = h.eval(Request::whole(kFrame), *cpu);
    // Either a null image or an empty dod counts as no output, and the null test must come first
    // because the second reads through the pointer. The ok flag is left unchecked.
    EXPECT_TRUE(!res.image || res.image->dod.isEmpty());
}

// The variable exists so that its initialiser runs the registration before main.
int const conformance = [] {
    test::Conformance c{"template", {{"defaults", {}}, {"graded", {{"hue", Value(40.0f)}}}}};
    c.inputs = {{"foreground"}, {"background"}};
    // Zero tolerances fit an operator that copies pixels: no arithmetic excuses a difference.
    c.tolerance = 0;
    c.tileTolerance = 0;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::template_test
