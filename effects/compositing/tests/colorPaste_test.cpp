// "colorPaste": its formula over a chart beyond 0..1 and its known answers (white and black, a
// clamped luma, a half-transparent pixel, opacity 0); the region within the input; the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>

#include "effects/compositing/tests/CompositingReference.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorPaste_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{20, 16};

Pixel paste(Pixel const& input, double opacity, Pixel const& color = {1, 1, 1, 1}) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 3, 3);
    test::Harness h("colorPaste");
    h.input("input", test::flat(box, input, Image::ALPHA_STRAIGHT)).param("opacity", Value(opacity)).param("color", Value(color));
    test::Result const r = h.eval(Request::whole(Size{3, 3}), *cpu);
    EXPECT_TRUE(r.ok && r.image);
    return r.image ? pixelAt(*r.image, 1, 1) : Pixel{};
}

TEST(ColorPaste, KnownAnswers) {
    EXPECT_TRUE(test::near(paste({1, 1, 1, 1}, 100), Pixel{1, 1, 1, 1}));
    EXPECT_TRUE(test::near(paste({0, 0, 0, 1}, 100), Pixel{1, 1, 1, 0}));
    EXPECT_TRUE(test::near(paste({1, 1, 1, 1}, 50), Pixel{1, 1, 1, 0.5f}));
    // Opacity 0: transparent, but the colour is still there.
    EXPECT_TRUE(test::near(paste({1, 1, 1, 1}, 0, {0.2f, 0.4f, 0.6f, 0.3f}), Pixel{0.2f, 0.4f, 0.6f, 0}));
    // The luma is limited to [0, 1]; the input's alpha multiplies the result.
    EXPECT_TRUE(test::near(paste({3, 2, 5, 0.8f}, 100), Pixel{1, 1, 1, 0.8f}));
    EXPECT_TRUE(test::near(paste({-1, -0.5f, 0.2f, 1}, 100), Pixel{1, 1, 1, 0}));
    EXPECT_TRUE(test::near(paste({1, 1, 1, 0.5f}, 60), Pixel{1, 1, 1, 0.3f}));
}

TEST(ColorPaste, IsItsFormulaWithinTheInput) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::chart(Box(2, 1, 17, 14), 4, 9, -0.3f, 1.4f);
    Pixel const color{0.9f, 0.3f, 0.1f, 0.2f};
    test::Harness h("colorPaste");
    h.input("input", input).param("opacity", Value(70.0)).param("color", Value(color));
    Box const roi(0, 3, 12, 16);
    test::Result const r = h.eval(Request::tile(kFrame, roi), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_EQ(r.image->dod, roi.intersect(input->dod));
    for (int y = r.image->dod.y0; y < r.image->dod.y1; ++y)
        for (int x = r.image->dod.x0; x < r.image->dod.x1; ++x) {
            Pixel const s = pixelAt(*input, x, y);
            double const lum = std::clamp(0.299 * s.r + 0.587 * s.g + 0.114 * s.b, 0.0, 1.0);
            ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), Pixel{0.9f, 0.3f, 0.1f, float(lum * 0.7 * s.a)}, 1e-6));
        }
    // A request beside the input: an empty data box.
    test::Result const beside = h.eval(Request::tile(kFrame, Box(17, 0, 20, 16)), *cpu);
    ASSERT_TRUE(beside.ok && beside.image);
    EXPECT_TRUE(beside.image->dod.isEmpty());
}

int const pasteConformance = test::addConformance(
    {"colorPaste", {{"defaults", {}}, {"tinted", {{"opacity", Value(40.0)}, {"color", Value(Pixel{0.1f, 0.7f, 0.3f, 1})}}}}});

}  // namespace
}  // namespace fxx::colorPaste_test
