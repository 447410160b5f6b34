// "haze" against "defog" run by hand with what haze hands it: density haze / 5 and the colour
// correction's temperature halved, every other defog control at its default.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::haze_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

TEST(Haze, EqualsTheDefogByHand) {
    struct Case {
        char const* name;
        float haze, temperature;  // haze's sliders
        double density, warmth;   // the defog's density and temperature
    } const cases[] = {{"defaults", 10, -5, 2, -2.5}, {"half", 50, -5, 10, -2.5}, {"warm", 50, 20, 10, 10}, {"clear", 0, 40, 0, 20}};
    Size const frame{64, 36};
    ImagePtr const input = test::picture(frame, 4);
    auto const cpu = test::cpuEngine();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness haze("haze");
        haze.input("input", input).param("haze", Value(c.haze)).param("temperature", Value(c.temperature));
        Harness defog("defog");
        defog.input("input", input).param("density", Value(c.density)).param("temperature", Value(c.warmth));
        for (Request const& r : {Request::whole(frame), Request::tile(frame, Box(7, 2, 40, 30))}) {
            test::Result const got = haze.eval(r, *cpu), want = defog.eval(r, *cpu);
            ASSERT_TRUE(got.image && want.image);
            EXPECT_EQ(got.image->dod, want.image->dod);
            EXPECT_EQ(test::maxDifference(*got.image, *want.image, want.image->dod), 0.0);
        }
    }
}

int const conformance =
    test::addConformance({"haze", {{"defaults", {}}, {"thick", {{"haze", Value(80.0f)}, {"temperature", Value(30.0)}}}}});

}  // namespace
}  // namespace fxx::haze_test
