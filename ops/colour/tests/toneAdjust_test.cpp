// "toneAdjust": the gamma lift laid over the input through the band's luminance matte, against the
// children run by hand and the mix written out; the band's matte as an output; the band moved.
#include <gtest/gtest.h>

#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::toneAdjust_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};
Box const kBox(0, 0, 60, 40);

ImagePtr bandMatte(ImagePtr const& input, double position, double range) {
    auto const cpu = test::cpuEngine();
    Harness extract("extract");
    extract.param("position", Value(position)).param("range", Value(range)).input("input", input);
    return extract.eval(Request::whole(kFrame), *cpu).image;
}

TEST(ToneAdjust, LiftsTheBand) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 5, 0.0f, 1.0f);
    struct Case {
        double amount, position;
    };
    for (Case const c : {Case{30, 0}, Case{-50, 100}}) {
        SCOPED_TRACE(c.position);
        Harness h("toneAdjust");
        h.param("amount", Value(c.amount)).param("position", Value(c.position)).input("input", input);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        test::Result const matte = h.eval(Request::whole(kFrame), *cpu, "matte");
        ASSERT_TRUE(r.ok && r.image && matte.image);
        ImagePtr const m = bandMatte(input, c.position, 40);
        EXPECT_EQ(test::maxDifference(*matte.image, *m, kBox), 0.0);
        Harness engine("colorEngine");
        engine.param("master.gamma", Value(c.amount)).input("input", input);
        Harness denoise("denoise");
        denoise.param("threshold", Value(10.0)).input("input", engine.eval(Request::whole(kFrame), *cpu).image);
        ImagePtr const lifted = denoise.eval(Request::whole(kFrame), *cpu).image;
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x) {
                float const s = test::at(*m, x, y, 0);
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(test::at(*r.image, x, y, k), test::at(*lifted, x, y, k) * s + test::at(*input, x, y, k) * (1.0f - s),
                                1e-6);
            }
    }
}

TEST(ToneAdjust, DefaultsSelectTheShadows) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(kBox, 4, 2, 0.0f, 1.0f);
    Harness h("toneAdjust");
    h.input("input", input);
    test::Result const m = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(m.image);
    EXPECT_EQ(test::maxDifference(*m.image, *bandMatte(input, 0, 40), kBox), 0.0);
    Harness none("toneAdjust");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).image);
}

// The denoising child estimates its noise over the region it is given, so tiles are not compared
// with the whole frame (as for "denoise" itself).
int const conformance = test::addConformance(
    {.op = "toneAdjust",
     .cases = {{"defaults", {}}, {"highlights", {{"position", Value(100.0)}, {"amount", Value(60.0)}, {"denoise", Value(40.0)}}}},
     .tilesMatch = false});

}  // namespace
}  // namespace fxx::toneAdjust_test
