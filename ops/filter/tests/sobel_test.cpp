// "sobel": against the 3 x 3 Sobel of luminance written out per pixel in double precision (edges
// repeated, straight colour), the documented values of a step, a flat picture and the clip; the
// conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::sobel_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// Luminance at a position that may lie outside the picture. Clamping comes before the read, so a
// neighbour beyond the data box repeats the nearest edge pixel; x1 and y1 are exclusive, hence the
// - 1.
double lumAt(Image const& image, int x, int y) {
    x = std::clamp(x, image.dod.x0, image.dod.x1 - 1);
    y = std::clamp(y, image.dod.y0, image.dod.y1 - 1);
    Pixel const p = pixelAt(image, x, y);
    // A single channel arrives in r and is taken as it is, with neither colour weights nor a
    // division by alpha.
    if (Image::channelCount(image.channelMask) == 1) return p.r;
    // Premultiplied colour is divided by its alpha: a grey of 0.2 at alpha 0.5 counts as 0.4. An
    // alpha of 0 divides by 1 instead, which avoids a division by zero.
    double const a = image.alphaType == Image::ALPHA_PREMULT && p.a > 0 ? p.a : 1.0;
    return (0.299 * p.r + 0.587 * p.g + 0.114 * p.b) / a;
}

double naive(Image const& image, int x, int y, double scale, double clip) {
    auto v = [&](int dx, int dy) { return lumAt(image, x + dx, y + dy); };
    // hg is the row above minus the row below, vg the left column minus the right, each weighted
    // 1, 2, 1. Their signs don't matter, since both are squared.
    double const hg = (v(-1, -1) + 2 * v(0, -1) + v(1, -1)) - (v(-1, 1) + 2 * v(0, 1) + v(1, 1));
    double const vg = (v(-1, -1) + 2 * v(-1, 0) + v(-1, 1)) - (v(1, -1) + 2 * v(1, 0) + v(1, 1));
    double g = std::clamp(std::sqrt(hg * hg + vg * vg) / 5.66 * scale, 0.0, 1.0);
    // Values under the clip shrink along a smoothstep that meets the straight line at the clip
    // itself. With clip 0.3, g = 0.06 gives u = 0.2 and 0.3 x 0.04 x 2.6 = 0.0312. A clip of 0
    // never enters here, because g is at least 0, so g / clip can't divide by zero.
    if (g < clip) {
        double const u = std::clamp(g / clip, 0.0, 1.0);
        g = clip * u * u * (3 - 2 * u);
    }
    return g;
}

struct Case {
    char const* name;
    double scale, clip;
    Box inputBox, roi;
    Image::ChannelMask mask;
    float renderScale;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SobelAgainstNaive : public ::testing::TestWithParam<Case> {};

TEST_P(SobelAgainstNaive, IsTheSobelOfLuminance) {
    Case const& c = GetParam();
    Size const frame{70, 50};
    ImagePtr const input = test::picture(frame, 17, c.inputBox, c.mask);
    test::Harness h("sobel");
    h.param("scale", Value(c.scale)).param("clip", Value(c.clip)).input("input", input);
    Request r = Request::tile(frame, c.roi);
    // The picture keeps its size; only the expected strength follows the render scale. In
    // halfScale, 6 x 0.5 makes the reference use a scale of 3.
    r.renderScale = Point2D{c.renderScale, c.renderScale};
    auto cpu = test::cpuEngine();
    test::Result const got = h.eval(r, *cpu);
    ASSERT_TRUE(got.ok && got.image);
    // The result covers only what the region and the input share: twoChannels leaves (3, 2) to
    // (60, 50).
    Box const box = c.roi.intersect(c.inputBox);
    ASSERT_EQ(got.image->dod, box);
    // The result has one channel whatever the input's layout, and it is read through r below.
    EXPECT_EQ(got.image->channelMask, Image::kChannelMask_A);
    double worst = 0;
    // The reference reads neighbours from the whole input, so in aTile the pixels just outside the
    // region still count. An operator that repeated edges at the tile's border would fail.
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            worst = std::max(worst, std::fabs(pixelAt(*got.image, x, y).r -
                                              naive(*input, x, y, c.scale * c.renderScale, c.clip / 100)));
    EXPECT_LT(worst, 2e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SobelAgainstNaive,
    ::testing::Values(Case{"defaults", 1, 0, Box(0, 0, 70, 50), Box(0, 0, 70, 50), Image::kChannelMask_RGBA, 1},
                      Case{"scaledAndClipped", 6, 30, Box(0, 0, 70, 50), Box(0, 0, 70, 50), Image::kChannelMask_RGBA,
                           1},
                      Case{"halfScale", 6, 0, Box(0, 0, 70, 50), Box(0, 0, 70, 50), Image::kChannelMask_RGBA, 0.5f},
                      Case{"aTile", 4, 10, Box(0, 0, 70, 50), Box(13, 7, 41, 33), Image::kChannelMask_RGBA, 1},
                      Case{"beyondTheInput", 4, 0, Box(9, 5, 60, 44), Box(0, 0, 70, 50), Image::kChannelMask_RGBA, 1},
                      Case{"oneChannel", 5, 0, Box(0, 0, 70, 50), Box(0, 0, 70, 50), Image::kChannelMask_A, 1},
                      Case{"twoChannels", 5, 0, Box(3, 2, 70, 50), Box(0, 0, 60, 50), Image::kChannelMask_Dual, 1}));

// A vertical step from 0 to 1 in luminance beside the step, a flat picture up to its edge, and the
// clip's smooth suppression.
TEST(Sobel, DocumentedValues) {
    Size const frame{20, 12};
    auto cpu = test::cpuEngine();
    ImagePtr const step = test::picture(frame, 1);
    ImagePtr const flat = test::picture(frame, 1);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            // The step lies between columns 9 and 10, so just these two columns have a neighbour
            // on its other side.
            float const v = x >= 10 ? 1.0f : 0.0f;
            float* s = step->row<float>(y) + x * 4;
            s[0] = s[1] = s[2] = v, s[3] = 1;
            float* f = flat->row<float>(y) + x * 4;
            f[0] = f[1] = f[2] = 0.4f, f[3] = 1;
        }
    step->alphaType = flat->alphaType = Image::ALPHA_OPAQUE;
    auto run = [&](ImagePtr const& in, double scale, double clip) {
        test::Harness h("sobel");
        h.param("scale", Value(scale)).param("clip", Value(clip)).input("input", in);
        return h.eval(Request::whole(frame), *cpu).image;
    };
    ImagePtr const s = run(step, 1, 0);
    // Across the step the weights 1 + 2 + 1 give a gradient of 4, and along it 0. Rows 0 and 11
    // give the same value only if edges repeat; black beyond the picture would change both
    // gradients.
    EXPECT_NEAR(pixelAt(*s, 9, 0).r, 4 / 5.66, 1e-6);
    EXPECT_NEAR(pixelAt(*s, 10, 11).r, 4 / 5.66, 1e-6);
    EXPECT_EQ(pixelAt(*s, 8, 5).r, 0.0f);
    // A scale of 10 would enlarge any residue of the cancelling weights or of the picture's
    // border, and the result must be exactly 0.
    ImagePtr const fl = run(flat, 10, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(pixelAt(*fl, x, y).r, 0.0f);
    // Scale 0.1 x 5.66 / 4 turns the step into 0.1; clip 50 maps it to 0.5 x 0.04 x 2.6.
    ImagePtr const clipped = run(step, 0.1 * 5.66 / 4, 50);
    EXPECT_NEAR(pixelAt(*clipped, 9, 3).r, 0.052, 1e-6);
    // This scale turns the step into 0.6, which is above the clip of 0.5 and so must come through
    // unchanged.
    ImagePtr const above = run(step, 5.66 / 4 * 0.6, 50);
    EXPECT_NEAR(pixelAt(*above, 9, 3).r, 0.6, 1e-6);
    EXPECT_FALSE(test::Harness("sobel").eval(Request::whole(frame), *cpu).ok);
}

int const conformance = test::addConformance(
    {"sobel", {{"defaults", {}}, {"clipped", {{"scale", Value(5.0)}, {"clip", Value(40.0)}}}}, {{"input"}}, 2e-6});

}  // namespace
}  // namespace fxx::sobel_test
