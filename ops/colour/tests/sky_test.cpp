// "sky": its three settings reach the defog child scaled (haze / 5, the colour settings halved),
// everything else of the child at its defaults.
#include <gtest/gtest.h>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::sky_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

// The child is not inspected; a separate defog with the expected settings renders the same input
// and both pictures must agree. Parameters of defog that are not set here stay at its defaults, so
// a sky that changed another one in a way that shows would fail.
TEST(Sky, DrivesDefog) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(Box(0, 0, 64, 40), 4, 4, 0.1f, 0.9f);
    struct Case {
        double haze, temperature, cyanMagenta;  // sky's (defaults: 10, -5, 5)
        float density, childTemperature, childCyanMagenta;
    };
    // For the second case haze 100 / 5 gives density 20, temperature 50 / 2 gives 25 and
    // cyanMagenta -20 / 2 gives -10. The signs pass through unchanged, and all zeros must stay
    // zeros.
    for (Case const c : {Case{10, -5, 5, 2, -2.5f, 2.5f}, Case{100, 50, -20, 20, 25, -10}, Case{0, 0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.haze);
        Harness sky("sky");
        sky.param("haze", Value(c.haze)).param("temperature", Value(c.temperature)).param("cyanMagenta", Value(c.cyanMagenta));
        sky.input("input", input);
        Harness defog("defog");
        defog.param("density", Value(c.density)).param("temperature", Value(c.childTemperature));
        defog.param("cyanMagenta", Value(c.childCyanMagenta)).input("input", input);
        test::Result const got = sky.eval(Request::whole(kFrame), *cpu), want = defog.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(got.ok && got.image && want.image);
        // A difference of exactly 0.0 can be asked for because the expected settings, such as 2
        // and -2.5, have exact float values and both sides run the same operator on the same
        // input.
        EXPECT_EQ(test::maxDifference(*got.image, *want.image, input->dod), 0.0);
    }
    // The defaults are those figures.
    Harness defaults("sky"), scaled("sky");
    // One harness sets no parameter and the other sets 10, -5 and 5 explicitly; a changed default
    // in sky shows up here even if the scaling is still right.
    defaults.input("input", input);
    scaled.param("haze", Value(10.0)).param("temperature", Value(-5.0)).param("cyanMagenta", Value(5.0)).input("input", input);
    EXPECT_EQ(test::maxDifference(*defaults.eval(Request::whole(kFrame), *cpu).image,
                                  *scaled.eval(Request::whole(kFrame), *cpu).image, input->dod),
              0.0);
}

// The second case leaves cyanMagenta at its default while the other two are moved away from
// theirs.
int const conformance = test::addConformance({"sky", {{"defaults", {}}, {"hazy", {{"haze", Value(80.0)}, {"temperature", Value(40.0)}}}}});

}  // namespace
}  // namespace fxx::sky_test
