// "nonAdditiveMix": the CPU's mix against its definition over pictures whose boxes differ (the
// weighted lumas decide, the winner mixed whole, the loser the background whole); the known
// answers of the black clip and the alpha; no background, no foreground, a clip of 100 and the
// outputs; the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/compositing/tests/CompositingReference.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::nonAdditiveMix_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{20, 16};

test::Harness mix(ImagePtr const& fg, ImagePtr const& bg, double amount, double clip) {
    test::Harness h("nonAdditiveMix");
    h.input("foreground", fg).input("background", bg).param("mix", Value(amount)).param("blackClip", Value(clip));
    return h;
}

// The CPU's pixel in double from the straight pictures.
Pixel expected(Pixel const& f, Pixel const& b, double m, double k) {
    double fc[3] = {f.r, f.g, f.b};
    if (k != 0)
        for (double& v : fc) v = v <= k ? 0 : (v - k) / (1 - k);
    double const lf = (0.299 * fc[0] + 0.587 * fc[1] + 0.114 * fc[2]) * m;
    double const lb = (0.299 * b.r + 0.587 * b.g + 0.114 * b.b) * (1 - m);
    if (!(lf > lb)) return b;
    return Pixel{float(fc[0] * m + b.r * (1 - m)), float(fc[1] * m + b.g * (1 - m)), float(fc[2] * m + b.b * (1 - m)),
                 float(f.a * m + b.a * (1 - m))};
}

TEST(NonAdditiveMix, TheBrighterWeightedLayerDecides) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::chart(Box(0, 0, 18, 16), 4, 7, -0.2f, 1.3f);
    ImagePtr const bg = test::chart(Box(3, 2, 20, 12), 4, 8, -0.2f, 1.3f);
    Box const roi(1, 1, 19, 15);
    for (auto [amount, clip] : {std::pair{50.0, 0.0}, std::pair{100.0, 0.0}, std::pair{0.0, 0.0}, std::pair{30.0, 40.0},
                                std::pair{75.0, 10.0}}) {
        SCOPED_TRACE(std::to_string(amount) + " / " + std::to_string(clip));
        test::Result const r = mix(fg, bg, amount, clip).eval(Request::tile(kFrame, roi), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, roi.intersect(fg->dod));
        double const m = double(float(amount) / 100.0f), k = double(float(clip) / 100.0f);
        int wins = 0;
        for (int y = r.image->dod.y0; y < r.image->dod.y1; ++y)
            for (int x = r.image->dod.x0; x < r.image->dod.x1; ++x) {
                Pixel const b = pixelAt(*bg, x, y), want = expected(pixelAt(*fg, x, y), b, m, k);
                wins += !(want.r == b.r && want.a == b.a);
                ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), want, 2e-6)) << x << "," << y;
            }
        if (amount == 50 || amount == 75) {
            EXPECT_GT(wins, 0);
        }
    }
}

TEST(NonAdditiveMix, KnownAnswers) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    Request const whole = Request::whole(Size{4, 4});
    auto one = [&](Pixel const& f, Pixel const& b, double amount, double clip, char const* output = "output") {
        test::Result const r =
            mix(test::flat(box, f, Image::ALPHA_STRAIGHT), b.a < 0 ? nullptr : test::flat(box, b, Image::ALPHA_STRAIGHT),
                amount, clip)
                .eval(whole, *cpu, output);
        EXPECT_TRUE(r.ok && r.image);
        return r.image ? pixelAt(*r.image, 2, 2) : Pixel{};
    };
    Pixel const none{0, 0, 0, -1};
    // Black Clip 50 maps 0.5, 0.75 and 1 to 0, 0.5 and 1; alpha is not clipped.
    EXPECT_TRUE(test::near(one({0.5f, 0.75f, 1.0f, 0.5f}, none, 50, 50), Pixel{0, 0.5f, 1, 0.5f}));
    EXPECT_TRUE(test::near(one({0.5f, 0.75f, 1.0f, 0.5f}, {1, 1, 1, 1}, 50, 50, "foreground"), Pixel{0, 0.5f, 1, 0.5f}));
    // Mix 50: the average where the foreground's luma is greater, the background (alpha included)
    // where it is not; alpha 1 over 0.5 gives 0.75 on the CPU.
    EXPECT_TRUE(test::near(one({0.8f, 0.8f, 0.8f, 1}, {0.2f, 0.4f, 0.6f, 0.5f}, 50, 0), Pixel{0.5f, 0.6f, 0.7f, 0.75f}));
    EXPECT_TRUE(test::near(one({0.3f, 0.3f, 0.3f, 1}, {0.2f, 0.4f, 0.6f, 0.5f}, 50, 0), Pixel{0.2f, 0.4f, 0.6f, 0.5f}));
    // A tie keeps the background.
    EXPECT_TRUE(test::near(one({0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 0.5f}, 50, 0), Pixel{0.2f, 0.4f, 0.6f, 0.5f}));
    // Black Clip 100 is limited to 0.9999999, so the divisor is never 0: colour below it becomes 0,
    // 1 stays 1 and values above 1 grow large but stay finite.
    Pixel const clipped = one({1.0f, 2.0f, 0.5f, 1}, none, 50, 100);
    EXPECT_EQ(clipped.r, 1.0f);
    EXPECT_TRUE(std::isfinite(clipped.g) && clipped.g > 1e6f);
    EXPECT_EQ(clipped.b, 0.0f);
}

TEST(NonAdditiveMix, MissingPicturesAndOutputs) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::flat(Box(0, 0, 6, 6), Pixel{0.3f, 0.3f, 0.3f, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const bg = test::flat(Box(2, 2, 10, 10), Pixel{0.25f, 0.25f, 0.25f, 0.5f});
    Request const whole = Request::whole(Size{10, 10});
    // No background and no clip: the foreground itself, whatever the mix.
    test::Result r = mix(fg, nullptr, 20, 0).eval(whole, *cpu);
    EXPECT_TRUE(r.ok && r.image == fg);
    // No foreground: the background as a straight picture over its own box.
    r = mix(nullptr, bg, 50, 30).eval(whole, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, bg->dod);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 5, 5), Pixel{0.5f, 0.5f, 0.5f, 0.5f}));
    r = mix(nullptr, nullptr, 50, 0).eval(whole, *cpu);
    EXPECT_FALSE(r.ok || r.image);
    // "background": the background as it came; without one, nothing.
    r = mix(fg, bg, 50, 0).eval(whole, *cpu, "background");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, bg->dod);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 5, 5), Pixel{0.25f, 0.25f, 0.25f, 0.5f}));
    r = mix(fg, nullptr, 50, 0).eval(whole, *cpu, "background");
    EXPECT_TRUE(r.ok && !r.image);
    // Outside the background's box the background counts as transparent black.
    r = mix(fg, bg, 50, 0).eval(whole, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, fg->dod);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 0, 0), Pixel{0.15f, 0.15f, 0.15f, 0.25f}));
}

TEST(NonAdditiveMix, PrepareTakesTheForegroundsBoxElseTheBackgrounds) {
    test::Harness const h("nonAdditiveMix");
    test::BoxedInputs in;
    Size const frame{16, 12};
    in.boxes = {{"foreground", Box(0, 0, 6, 4)}, {"background", Box(3, 2, 16, 12)}};
    EXPECT_EQ(test::preparedBox(h.op(), "output", in, frame), Box(0, 0, 6, 4));
    EXPECT_EQ(test::preparedBox(h.op(), "background", in, frame), Box(3, 2, 16, 12));
    in.boxes.erase("foreground");
    EXPECT_EQ(test::preparedBox(h.op(), "output", in, frame), Box(3, 2, 16, 12));
}

// Mix 100 keeps the engines together (the foreground's alpha wins wherever its luma is above 0).
int const conformance = test::addConformance(
    {"nonAdditiveMix",
     {{"full", {{"mix", Value(100.0)}}}},
     {{"foreground"}, {"background"}}});

}  // namespace
}  // namespace fxx::nonAdditiveMix_test
