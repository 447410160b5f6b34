// "displace" on the OpenCL engine against a naive loop of the kernel's own rule: the mean of the
// bilinear reads (pixel centres at half pixels) at p + (i, j), i, j in -1, 0, 1, the window cut to
// the input's data box, to 1e-4.
#include <gtest/gtest.h>

#include <cmath>

#include "ops/geometry/tests/Reference.h"
#include "tests/support/OclFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::displace_ocl_test {
namespace {

using test::Harness;
using test::Request;
using test::geo::ImagePtr;

// The linear read at q: the four pixels around q - 0.5, zero beyond the input's pixels.
std::vector<double> linear(Image const& input, double qx, double qy) {
    int const n = Image::channelCount(input.channelMask);
    // Pixel centres lie at half pixels, so the integer position 9 becomes 8.5: i is 8, ax is 0.5,
    // and pixels 8 and 9 weigh the same.
    double const cx = qx - 0.5, cy = qy - 0.5;
    // floor, not a plain cast: a position of 0 gives -0.5, which must pick pixel -1 with weight
    // 0.5, while truncation would pick 0 and turn the weight negative.
    int const i = int(std::floor(cx)), j = int(std::floor(cy));
    double const ax = cx - i, ay = cy - j;
    std::vector<double> v(4, 0.0);
    for (int c = 0; c < 4; ++c) {
        // A one-channel input gives its single value to all four components.
        int const k = n == 1 ? 0 : c;
        v[std::size_t(c)] = (1 - ax) * (1 - ay) * test::geo::at(input, i, j, k) + ax * (1 - ay) * test::geo::at(input, i + 1, j, k) +
                            (1 - ax) * ay * test::geo::at(input, i, j + 1, k) + ax * ay * test::geo::at(input, i + 1, j + 1, k);
    }
    return v;
}

// Works out the displaced position from the map pixel at (x, y), then averages the reads of the
// cut 3 x 3 window around it. D is the displacement in pixels that a weight of 1 and an opaque map
// pixel give.
std::vector<double> kernelRule(Image const& input, Image const& map, Point2D D, float bias, float scale, int x, int y) {
    int const mn = Image::channelCount(map.channelMask);
    float m[4];
    for (int c = 0; c < 4; ++c) m[c] = float(test::geo::at(map, x, y, mn == 1 ? 0 : c));
    float const luma = m[0] * 0.299f + m[1] * 0.587f + m[2] * 0.114f;
    float const w = (luma - bias) * scale;
    // No half pixel is added to x and y, so even an unmoved pixel reads between four pixels. With
    // D = (3, 2), bias -0.5, scale 2 and an opaque white map, w is 3 and the shift (9, 6).
    float const px = float(x) + w * (D.x * m[3]), py = float(y) + w * (D.y * m[3]);
    Box const R = input.dod;
    auto tap = [&](double qx, double qy) {
        // The box is half open, and the negated test also sends a NaN position to zero.
        if (!(qx >= R.x0 && qx < R.x1 && qy >= R.y0 && qy < R.y1)) return std::vector<double>(4, 0.0);
        std::vector<double> v = linear(input, qx, qy);
        // Only reads inside the box become opaque; outside it alpha stays 0.
        if (input.channelMask == Image::kChannelMask_RGB) v[3] = 1;
        return v;
    };
    int const fx = int(std::floor(px)), fy = int(std::floor(py));
    // With the box starting at 0 and fx = 0, only columns 0 and 1 remain, so the sum is later
    // divided by fewer reads instead of being darkened by missing ones.
    int const left = std::max(fx - 1, R.x0), right = std::min(fx + 1, R.x1 - 1);
    int const top = std::max(fy - 1, R.y0), bottom = std::min(fy + 1, R.y1 - 1);
    std::vector<double> sum(4, 0.0);
    int count = 0;
    for (int ty = top; ty <= bottom; ++ty)
        for (int tx = left; tx <= right; ++tx) {
            // Whole-pixel steps from p keep its fraction, so every read blends with the same
            // weights.
            std::vector<double> const v = tap(px + float(tx - fx), py + float(ty - fy));
            for (int c = 0; c < 4; ++c) sum[std::size_t(c)] += v[std::size_t(c)];
            ++count;
        }
    // The window is empty only when p lies outside the box, so this read gives zeros and the
    // division by zero is avoided.
    if (count == 0) return tap(px, py);
    for (double& s : sum) s /= count;
    return sum;
}

struct Case {
    char const* name;
    float amount, bias, scale;
    Image::ChannelMask input, map;
    Box inputBox;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class DisplaceOcl : public ::testing::TestWithParam<Case> {};

TEST_P(DisplaceOcl, FollowsTheKernelsRule) {
    Case const& c = GetParam();
    Size const frame{60, 40};
    ImagePtr const input = test::geo::noise(frame, c.inputBox, c.input, 3);
    ImagePtr const map = test::geo::noise(frame, Box(0, 0, 60, 40), c.map, 4);
    Harness h("displace");
    h.param("amount", Value(c.amount)).param("bias", Value(c.bias)).param("scale", Value(c.scale));
    h.input("input", input).input("source", map);
    test::Result const r = h.eval(Request::whole(frame), test::openclEngine());
    ASSERT_TRUE(r.ok && r.image);
    // The map covers the whole frame, so the input's box alone bounds the output.
    EXPECT_EQ(r.image->dod, c.inputBox);
    // The amount is a percentage of the frame size: 5 on 60 x 40 gives D = (3, 2).
    float const a = c.amount * 0.01f;
    // Only the channels the input stores are compared, though the rule always returns four.
    int const n = Image::channelCount(input->channelMask);
    double worst = 0;
    for (int y = r.image->dod.y0; y < r.image->dod.y1; ++y)
        for (int x = r.image->dod.x0; x < r.image->dod.x1; ++x) {
            std::vector<double> const want = kernelRule(*input, *map, {a * 60, a * 40}, c.bias, c.scale, x, y);
            for (int ch = 0; ch < n; ++ch) worst = std::max(worst, std::fabs(test::geo::at(*r.image, x, y, ch) - want[std::size_t(ch)]));
        }
    EXPECT_LT(worst, 1e-4);
}

// "negative" also crops the input, so the window is cut at edges that are not the frame's. In
// "oneChannelMap" the single value serves as both luma and alpha, so it enters the shift twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplaceOcl,
    ::testing::Values(Case{"defaults", 5, -0.5f, 2, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, Box(0, 0, 60, 40)},
                      Case{"negative", -12, 0.3f, 1.5f, Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, Box(3, 2, 55, 37)},
                      Case{"rgbInput", 7, -0.5f, 2, Image::kChannelMask_RGB, Image::kChannelMask_RGBA, Box(0, 0, 60, 40)},
                      Case{"oneChannelInput", 6, 0.1f, 3, Image::kChannelMask_A, Image::kChannelMask_RGBA, Box(0, 0, 60, 40)},
                      Case{"oneChannelMap", 6, 0.1f, 3, Image::kChannelMask_RGBA, Image::kChannelMask_A, Box(0, 0, 60, 40)}));

// Where nothing moves (map alpha 0) the kernel gives the mean of the bilinear reads around the
// pixel itself, the CPU the pixel: the engines' documented difference.
TEST(DisplaceOcl, AnUnmovedPixelIsAMeanInTheKernel) {
    Size const frame{20, 20};
    // Opaque columns alternate between 0 and 1, so a copied pixel and a blended one cannot be
    // confused.
    ImagePtr const input = test::geo::make(frame, Box(0, 0, 20, 20), Image::kChannelMask_RGBA,
                                           [](int x, int, int c) { return c == 3 ? 1.0f : float(x % 2); });
    ImagePtr const clear = test::geo::make(frame, Box(0, 0, 20, 20), Image::kChannelMask_RGBA, [](int, int, int) { return 0.0f; });
    Harness h("displace");
    // The amount must not be 0, which would hand back the input without reading the map.
    h.param("amount", Value(10.0f)).input("input", input).input("source", clear);
    auto const cpu = test::cpuEngine();
    // The nearest pixel is ceil(9 - 0.5) = 9, an odd column holding 1, and it is copied exactly.
    EXPECT_EQ(test::geo::at(*h.eval(Request::whole(frame), *cpu).image, 9, 9, 0), 1.0);
    // Columns 8 to 10 through reads at half-pixel blends: (0.5 + 0.5 + 0.5) / 3 in x.
    EXPECT_NEAR(test::geo::at(*h.eval(Request::whole(frame), test::openclEngine()).image, 9, 9, 0), 0.5, 1e-5);
}

}  // namespace
}  // namespace fxx::displace_ocl_test
