// "pastel": amount 0 is the cartoon's smoothing alone, amount 100 the pencil's sketch of it at the
// blur size "detail", in between the pencil's mix; no input; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::pastel_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{60, 40};

// Builds the expected picture by running the two operators one after the other by hand, cartoon
// first and pencil on its result.
TEST(Pastel, IsThePencilOverTheFlattenedPicture) {
    ImagePtr const src = test::picture(kFrame, 8);
    auto const cpu = test::cpuEngine();
    test::Harness cartoon("cartoon");
    cartoon.input("input", src).param("line", Value(0.0f));
    ImagePtr const flat = cartoon.eval(Request::whole(kFrame), *cpu).image;
    struct Case {
        double amount, detail;
    };
    for (Case const c : {Case{0, 20}, Case{100, 5}, Case{45, 20}, Case{70, 1}}) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " detail " << c.detail);
        test::Harness h("pastel");
        h.input("input", src).param("amount", Value(c.amount)).param("detail", Value(c.detail));
        test::Result const out = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(out.ok);
        ImagePtr want = flat;
        // At amount 0 the expected result is the flattened picture itself, with no pencil pass.
        if (c.amount != 0) {
            test::Harness pencil("pencil");
            // The names cross over: pastel's detail is the pencil's amount, and pastel's amount is
            // inverted into the background. Amount 45 with detail 20 becomes background 55 with
            // amount 20.
            pencil.input("input", flat).param("amount", Value(float(c.detail))).param("background", Value(float(100 - c.amount)));
            want = pencil.eval(Request::whole(kFrame), *cpu).image;
        }
        EXPECT_LE(test::maxDifference(*out.image, *want, src->dod), 1e-6);
    }
}

// Evaluation without an input must report failure through "ok" rather than throw.
TEST(Pastel, NoInputGivesNoOutput) {
    test::Harness h("pastel");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

// A lambda, so that the tolerance can be set before the table is registered.
int const conformance = [] {
    test::Conformance c{"pastel", {{"defaults", {}}, {"strong", {{"amount", Value(90.0)}, {"detail", Value(6.0)}}}}};
    c.tolerance = 1e-5;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::pastel_test
