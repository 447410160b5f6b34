// "cartoon": the margins it asks for; the smoothing alone (line 0, amount 100) against the domain
// transform with the documented sigmas; amount 0 gives the input; the outlines darken; no input;
// the conformance table.
#include <gtest/gtest.h>

#include "imaging/DomainTransform.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::cartoon_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};

TEST(Cartoon, AsksForItsSmoothingMargin) {
    struct Case {
        double detail;
        Size frame;
        int mx, my;
    };
    // The expected margins fit the larger of 40 pixels and a tenth of the frame side times (1 -
    // detail / 100): detail 50 gives 96 and 54, while detail 90 would give 19.2 and 10.8 and so
    // stays at 40.
    Case const cases[] = {{100, {1920, 1080}, 40, 40}, {0, {1920, 1080}, 192, 108}, {50, {1920, 1080}, 96, 54}, {90, {1920, 1080}, 40, 40}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "detail " << c.detail);
        test::Harness h("cartoon");
        h.param("detail", Value(c.detail));
        Box const tile(300, 200, 500, 400);
        // At detail 0 the tile grows to (108, 92, 692, 508), still inside the frame, so clipping
        // at the frame's edges plays no part in the result.
        EXPECT_EQ(h.computeROI(Request::tile(c.frame, tile)), Box(300 - c.mx, 200 - c.my, 500 + c.mx, 400 + c.my));
    }
}

TEST(Cartoon, WithoutLinesAtFullAmountIsTheSmoothing) {
    ImagePtr const src = test::picture(kFrame, 3);
    auto const cpu = test::cpuEngine();
    for (double detail : {100.0, 30.0}) {
        SCOPED_TRACE(detail);
        test::Harness h("cartoon");
        // "amount" is left unset, so the comparison below also needs its default to be the full
        // amount.
        h.input("input", src).param("line", Value(0.0)).param("detail", Value(detail));
        test::Result const out = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(out.ok);
        double const d = detail / 100;
        // Both sigmas grow as detail falls: for this height of 48, detail 100 gives 48 / 70 = 0.69
        // and 0.4, detail 30 gives 48 / 28 = 1.71 and 1.1.
        ImagePtr const want = DomainTransfer().apply(cpu.get(), src, src->dod, 2, float(kFrame.height / (70 - 60 * (1 - d))),
                                                      float(0.4 + (1 - d)));
        EXPECT_LE(test::maxDifference(*out.image, *want, src->dod), 1e-6);
    }
}

TEST(Cartoon, AmountZeroGivesTheInputAndLinesDarken) {
    ImagePtr const src = test::picture(kFrame, 6);
    auto const cpu = test::cpuEngine();
    test::Harness h("cartoon");
    h.input("input", src).param("amount", Value(0.0));
    test::Result const out = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_LE(test::maxDifference(*out.image, *src, src->dod), 1e-6);
    // Outlines are black painted in: no pixel gets brighter than the smoothing alone.
    test::Harness lined("cartoon"), plain("cartoon");
    lined.input("input", src).param("line", Value(100.0));
    plain.input("input", src).param("line", Value(0.0));
    ImagePtr const a = lined.eval(Request::whole(kFrame), *cpu).image, b = plain.eval(Request::whole(kFrame), *cpu).image;
    double darker = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const p = test::pixelAt(*a, x, y), q = test::pixelAt(*b, x, y);
            EXPECT_LE(p.g, q.g + 1e-6) << x << "," << y;
            // The largest drop in green is kept because the check above would also pass if no
            // outline were drawn at all.
            darker = std::max(darker, double(q.g - p.g));
        }
    EXPECT_GT(darker, 0.05);
}

TEST(Cartoon, NoInputGivesNoOutput) {
    test::Harness h("cartoon");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

// Initialising this constant registers the cases, so no test body has to name it; the lambda is
// there to set the tolerance before the registration.
int const conformance = [] {
    test::Conformance c{"cartoon", {{"defaults", {}}, {"flat", {{"line", Value(0.0)}, {"detail", Value(40.0)}, {"amount", Value(70.0)}}}}};
    c.tolerance = 3e-5;  // the smoothing, the edges and the outlines each agree within 1e-5
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::cartoon_test
