// The "choke" building block on the CPU engine: against "blur" then "levels" composed by hand with
// the windows its definition gives, and against the levels formula on the blurred matte.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/Conformance.h"

namespace fxx::choke_test {
namespace {

using test::Drive;
using test::Picture;

boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

Size const kFrame{640, 400};
Box const kBox(0, 0, 64, 48);

struct WindowCase {
    char const* name;
    float choke;
    // The input levels that map to 0 and 1, so 60.35 stands for a matte value of 0.6035.
    double black, white;  // percent, as the definition states them
};
void PrintTo(WindowCase const& c, std::ostream* os) { *os << c.name; }

class ChokeWindows : public ::testing::TestWithParam<WindowCase> {};

// levels(blur(input)): blur size |choke|, then the window, clamped.
TEST_P(ChokeWindows, EqualBlurThenLevelsComposedByHand) {
    WindowCase const& c = GetParam();
    auto engine = cpu();
    // The same window has to hold for a lone matte and for a four-channel picture.
    for (int channels : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        test::ImagePtr input = test::pattern(kBox, kFrame, 47, channels);
        Drive choke("choke");
        choke.param("choke", Value(double(c.choke)));
        bool ok = false;
        auto ctx = choke.eval({kBox, kBox, kFrame}, *engine, input, nullptr, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(ctx.image->dod, kBox);

        Drive blur("blur"), levels("levels");
        // Only the magnitude sets the blur; the sign shows up in the window alone.
        blur.param("size", Value(std::fabs(c.choke)));
        levels.param("input.black", Value(c.black)).param("input.white", Value(c.white));
        // Without the clamp, values outside the window would leave 0..1 and no longer match the
        // choked result.
        levels.param("output.clamp", Value(true));
        test::ImagePtr const blurred = blur.eval({kBox, kBox, kFrame}, *engine, input).image;
        test::ImagePtr const expected = levels.eval({kBox, kBox, kFrame}, *engine, blurred).image;
        EXPECT_LT(test::maxDifference(test::pictureOf(*ctx.image), test::pictureOf(*expected), kBox), 1e-4);

        // A matte's values through the window directly: clamp((x - black) / (white - black), 0, 1).
        if (channels == 1) {
            // Checks the window without relying on "levels". For choke 1 a blurred value of 0.75
            // becomes (0.75 - 0.6035) / 0.29, about 0.505; anything at or below 0.6035 becomes 0
            // and anything from 0.8935 up becomes 1.
            Picture const b = test::pictureOf(*blurred);
            Picture const got = test::pictureOf(*ctx.image);
            double worst = 0;
            for (int y = kBox.y0; y < kBox.y1; ++y)
                for (int x = kBox.x0; x < kBox.x1; ++x) {
                    double const want =
                        std::clamp((b.at(x, y, 0) - c.black / 100) / ((c.white - c.black) / 100), 0.0, 1.0);
                    worst = std::max(worst, std::fabs(got.at(x, y, 0) - want));
                }
            EXPECT_LT(worst, 1e-4);
        }
    }
}

// Negative amounts mirror the positive window around 50 percent: for -1, 100 - 89.35 = 10.65 and
// 100 - 60.35 = 39.65. The window narrows from 61.5 percent at 0.5 to 29 at 1 and 4 at 10. Ten and
// twenty share one window, so only their blur sizes differ.
INSTANTIATE_TEST_SUITE_P(Cases, ChokeWindows,
                         ::testing::Values(WindowCase{"one", 1, 60.35, 89.35}, WindowCase{"minusOne", -1, 10.65, 39.65},
                                           WindowCase{"half", 0.5f, 28.7782, 90.2782},
                                           WindowCase{"ten", 10, 81.6, 85.6}, WindowCase{"twenty", 20, 81.6, 85.6},
                                           WindowCase{"minusTwenty", -20, 14.4, 18.4}));

TEST(Choke, BelowAThousandthTheInputPasses) {
    auto engine = cpu();
    test::ImagePtr input = test::pattern(kBox, kFrame, 3);
    // Zero and a value just under the threshold on either side must return the input image itself,
    // which the pointer comparison proves; an equal copy would fail.
    for (double v : {0.0, 0.0009, -0.0009}) {
        Drive choke("choke");
        choke.param("choke", Value(v));
        bool ok = false;
        auto ctx = choke.eval({kBox, kBox, kFrame}, *engine, input, nullptr, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(ctx.image.get(), input.get()) << v;
    }
}

TEST(Choke, NoInputMeansNoOutput) {
    auto engine = cpu();
    // Starts as true so that the check below shows the evaluation reported the failure. The amount
    // of 2 is well above the pass-through threshold, so the missing input is what decides the
    // outcome.
    bool ok = true;
    Drive choke("choke");
    choke.param("choke", Value(2.0));
    auto ctx = choke.eval({kBox, kBox, kFrame}, *engine, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.image, nullptr);
}

// What it reads and where its domain reaches are the blur's at size |choke|.
TEST(Choke, RegionsAreTheBlurs) {
    // Both signs are compared with the same blur of size 4, since the window changes values and
    // not reach. A region that depended on the sign would ask for too much or too little input in
    // one direction.
    for (double v : {4.0, -4.0}) {
        Drive choke("choke"), blur("blur");
        choke.param("choke", Value(v));
        blur.param("size", Value(4.0f));
        test::Request const request{Box(0, 0, 100, 50), Box(0, 0, 1920, 1080)};
        auto [chokeResult, chokeOut] = choke.prepare(request);
        auto [blurResult, blurOut] = blur.prepare(request);
        EXPECT_EQ(chokeOut.roi, blurOut.roi);
        EXPECT_EQ(chokeOut.dod, blurOut.dod);
        EXPECT_TRUE(chokeResult);
    }
}

// Registered as the constant is initialised, outside any test body. The entries take a positive
// amount, a negative one and one beyond ten, each on an alpha-only input.
int const conformance = test::addConformance(
    {"choke",
     {{"choke", {{"choke", Value(3.0)}}}, {"spread", {{"choke", Value(-1.5)}}}, {"far", {{"choke", Value(15.0)}}}},
     {{"input", Image::kChannelMask_A}},
     3e-4,
     3e-4});

}  // namespace
}  // namespace fxx::choke_test
