// "spillRemover" on the OpenCL engine: worked answers of both methods (the classic's alpha floor
// at <= 0.0001 as on the CPU), and the pattern picture against the CPU engine.
#include <gtest/gtest.h>

#include "effects/keyer/spillRemover.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "tests/support/Cases.h"
#include "tests/support/TypedValues.h"

namespace fxx::spillRemover_ocl_test {
namespace {

using keyer_testing::at;
using test::Request;
using Values = test::TypedValues<ops::SpillRemover>;
using Method = ops::SpillRemover::Method;

// Method and screen are plain integers, not the enum, so a row can carry a number outside the
// menu, such as method 4.
struct Case {
    char const* name;
    std::int32_t method, screen;
    Pixel screenColor;
    Pixel in, out;
};

Case const kCases[] = {
    {"greenBias", 0, 0, {0, 1, 0, 1}, {0.2f, 0.9f, 0.4f, 1}, {0.2f, 0.3f, 0.4f, 1}},
    {"autoBlue", 0, 3, {0.2f, 0.2f, 0.8f, 1}, {0.1f, 0.3f, 0.9f, 1}, {0.1f, 0.3f, 0.2f, 1}},
    {"autoRedOnATie", 0, 3, {0.5f, 0.5f, 0.1f, 1}, {0.9f, 0.3f, 0.1f, 1}, {0.2f, 0.3f, 0.1f, 1}},
    {"outOfMenuMethod", 4, 0, {0, 1, 0, 1}, {0.2f, 0.9f, 0.4f, 1}, {0.2f, 0.3f, 0.4f, 1}},
    {"classicGreen", 1, 0, {0, 1, 0, 1}, {0.5f, 0.9f, 0.3f, 1}, {0.5f, 0.4f, 0.3f, 1}},
    {"classicTransparent", 1, 0, {0, 1, 0, 1}, {0.3f, 0.8f, 0.2f, 0}, {0.3f, 0.8f, 0.2f, 0}},
    {"classicAtTheAlphaFloor", 1, 0, {0, 1, 0, 1}, {0.3f, 0.8f, 0.2f, 0.0001f}, {0.3f, 0.8f, 0.2f, 0}},
    {"classicUnmixOnly", 1, 0, {0, 1, 0, 1}, {0.25f, 0.96875f, 0.03125f, 0.0625f}, {1, 0.5f, 0.5f, 0.0625f}},
};

int const answers = test::cases("SpillRemoverOcl", "WorkedAnswers", kCases, [](Case const& c) {
    test::Harness h("spillRemover");
    // Amount and bias are left at the defaults of the parameter struct; the expected colours count
    // on a full amount and a bias in the middle.
    Values::set(h, {.removalMethod = Method(c.method), .screenType = c.screen, .backgroundColor = c.screenColor});
    h.input("input", keyer_testing::straightPixels({c.in}, 1));
    test::Result const r = h.eval(Request::whole({1, 1}), test::openclEngine());
    // The assertion has to come before the pixel is read, since a failed evaluation may leave no
    // image to dereference.
    ASSERT_TRUE(r.ok && r.image);
    Pixel const got = at(*r.image, 0, 0);
    EXPECT_NEAR(got.r, c.out.r, 1e-6);
    EXPECT_NEAR(got.g, c.out.g, 1e-6);
    EXPECT_NEAR(got.b, c.out.b, 1e-6);
    EXPECT_NEAR(got.a, c.out.a, 1e-6);
});

// Tiles of a larger picture, both methods, against the CPU engine.
TEST(SpillRemoverOcl, AgreesWithTheCpuEngineOnTiles) {
    Size const frame{96, 64};
    test::ImagePtr const input = keyer_testing::straightPattern(frame, 9);
    auto const cpu = test::cpuEngine();
    for (Method method : {Method::ChannelLimit, Method::Classic}) {
        test::Harness h("spillRemover");
        // Blue is the largest component of this colour, so the automatic screen resolves to blue,
        // and an amount of 85 brings the blend with the source colour into the comparison.
        Values::set(h, {.amount = 85, .removalMethod = method, .screenType = ops::SpillRemover::kAutomatic,
                        .backgroundColor = Pixel{0.2f, 0.3f, 0.85f, 1}});
        h.input("input", input);
        // Boxes are given by their corners. The second, 48 by 43 pixels, starts away from the
        // frame's origin, so a kernel that mixed up tile and frame coordinates would read other
        // pixels than the CPU.
        for (Box const roi : {Box(0, 0, 96, 64), Box(13, 7, 61, 50)}) {
            test::Result const a = h.eval(Request::tile(frame, roi), *cpu);
            test::Result const b = h.eval(Request::tile(frame, roi), test::openclEngine());
            ASSERT_TRUE(a.ok && b.ok && a.image && b.image);
            EXPECT_EQ(b.image->dod, roi);
            EXPECT_LT(test::maxDifference(*a.image, *b.image, roi), 1e-5) << int(method);
        }
    }
}

}  // namespace
}  // namespace fxx::spillRemover_ocl_test
