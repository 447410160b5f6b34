// "opticalDissolve": the alpha times the square of the opacity, the colour kept, on straight and
// premultiplied pixels (the premultiplied pixel at half opacity); the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::opticalDissolve_test {
namespace {

using test::pixelAt;
using test::Request;

TEST(OpticalDissolve, FadesTheAlphaOnTheSquareOfTheOpacity) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 3, 3);
    // A lambda that returns a Pixel cannot use ASSERT_TRUE, which returns void, so a missing image
    // is guarded by hand and yields Pixel{}.
    auto one = [&](Pixel const& p, Image::AlphaType alpha, double opacity) {
        test::Harness h("opticalDissolve");
        h.input("input", test::flat(box, p, alpha)).param("opacity", Value(opacity));
        test::Result const r = h.eval(Request::whole(Size{3, 3}), *cpu);
        EXPECT_TRUE(r.ok && r.image);
        if (r.image) {
            EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        }
        return r.image ? pixelAt(*r.image, 1, 1) : Pixel{};
    };
    // The stored colour is divided by its alpha, 0.25 / 0.5 = 0.5, and the alpha becomes 0.5 * 0.5
    // * 0.5 = 0.125.
    EXPECT_TRUE(test::near(one({0.25f, 0.25f, 0.25f, 0.5f}, Image::ALPHA_PREMULT, 50), Pixel{0.5f, 0.5f, 0.5f, 0.125f}));
    EXPECT_TRUE(test::near(one({0.2f, 0.4f, 0.6f, 1}, Image::ALPHA_STRAIGHT, 50), Pixel{0.2f, 0.4f, 0.6f, 0.25f}));
    EXPECT_TRUE(test::near(one({0.2f, 0.4f, 0.6f, 0.8f}, Image::ALPHA_STRAIGHT, 100), Pixel{0.2f, 0.4f, 0.6f, 0.8f}));
    // At opacity 0 the colour must survive under a zero alpha, which a premultiplied result could
    // not hold.
    EXPECT_TRUE(test::near(one({0.2f, 0.4f, 0.6f, 0.8f}, Image::ALPHA_STRAIGHT, 0), Pixel{0.2f, 0.4f, 0.6f, 0}));
    // 0.8 * 0.3 * 0.3 = 0.072; a linear fade would give 0.24.
    EXPECT_TRUE(test::near(one({0.2f, 0.4f, 0.6f, 0.8f}, Image::ALPHA_STRAIGHT, 30), Pixel{0.2f, 0.4f, 0.6f, 0.072f}));
}

// The variable exists so that the call runs during static initialisation.
int const conformance =
    test::addConformance({"opticalDissolve", {{"defaults", {}}, {"opacity80", {{"opacity", Value(80.0)}}}}});

}  // namespace
}  // namespace fxx::opticalDissolve_test
