// "dissolve", the plain two-input dissolve: (1 - a) F + a B against the direct formula, the
// pictures themselves at 0 and 100 with only that input prepared, missing pictures, the
// conformance table.
#include <gtest/gtest.h>

#include "framework/OpAdapter.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "transitions/framework/tests/TransitionTestSupport.h"

namespace fxx::dissolve_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{30, 20};

// Builds a fresh harness for one amount. Passing a null picture is how the tests below leave an
// input unsupplied, so both inputs are named every time.
test::Harness dissolve(double amount, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h("dissolve");
    h.param("amount", Value(amount)).input("foreground", fg).input("background", bg);
    return h;
}

TEST(Dissolve, MixesByTheShareOfTheBackground) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 1), bg = test::picture(kFrame, 2);
    // 20 is here because it is lopsided: with a = 0.2 the foreground weighs 0.8, so swapped inputs
    // would fail. At 50 a swap gives the same sum and would go unnoticed.
    for (double amount : {0.0, 50.0, 100.0, 20.0}) {
        SCOPED_TRACE(amount);
        test::Result const r = dissolve(amount, fg, bg).eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        float const a = float(amount / 100);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const f = pixelAt(*fg, x, y), b = pixelAt(*bg, x, y);
                Pixel const want{(1 - a) * f.r + a * b.r, (1 - a) * f.g + a * b.g, (1 - a) * f.b + a * b.b,
                                 (1 - a) * f.a + a * b.a};
                ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), want)) << x << "," << y;
            }
    }
    // The ends hand the picture itself on.
    EXPECT_EQ(dissolve(0, fg, bg).eval(Request::whole(kFrame), *cpu).image.get(), fg.get());
    // Pointers are compared, so a copy with equal pixels would fail.
    EXPECT_EQ(dissolve(100, fg, bg).eval(Request::whole(kFrame), *cpu).image.get(), bg.get());
}

TEST(Dissolve, PreparesOnlyWhatItMixes) {
    struct Case {
        double amount;
        std::set<ID> prepared;
    };
    for (Case const& c : {Case{0, {ID("foreground")}}, Case{100, {ID("background")}},
                          Case{40, {ID("foreground"), ID("background")}}}) {
        // The operator is prepared directly, without a harness, because what counts is which
        // inputs it asks for. The parent stub records those in its prepared set, and nothing is
        // rendered.
        OpAdapter adapter;
        ASSERT_TRUE(adapter.init(ID("dissolve"), static_cast<Host const*>(nullptr)));
        test::Clips parent;
        parent.set("amount", Value(c.amount));
        Operator::OutputContext out;
        out.roi = out.dod = Box(0, 0, 10, 10);
        adapter.op()->prepare(ID("output"), parent, out);
        EXPECT_EQ(parent.prepared, c.prepared) << c.amount;
    }
}

TEST(Dissolve, MissingPictures) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 1);
    // Without a background the foreground comes back as the same object at every amount, even at
    // 100, where the background alone would have been shown.
    for (double amount : {0.0, 50.0, 100.0}) {
        test::Result const r = dissolve(amount, fg, nullptr).eval(Request::whole(kFrame), *cpu);
        EXPECT_EQ(r.image.get(), fg.get()) << amount;
    }
    // The rule is not symmetric: a missing foreground gives no picture, though a background is
    // there.
    EXPECT_FALSE(dissolve(50, nullptr, test::picture(kFrame, 2)).eval(Request::whole(kFrame), *cpu).image);
}

// The entry is added by this constant's initialiser, not by a test body. 80 complements the
// symmetric half: its weights are 0.2 and 0.8.
int const conformance = test::addConformance(
    {"dissolve", {{"half", {{"amount", Value(50.0)}}}, {"amount80", {{"amount", Value(80.0)}}}}, {{"foreground"}, {"background"}}, 1e-6});

}  // namespace
}  // namespace fxx::dissolve_test
