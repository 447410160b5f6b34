// "despeckle": against the median of the nine clamped neighbours taken by sorting, channel by
// channel, for every channel layout and regions inside and beyond the input; a speck removed and an
// edge kept; the conformance table (the engines agree to the bit).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::despeckle_test {
namespace {

using test::ImagePtr;
using test::Request;

// Expects a float image. Coordinates are clamped to the data box, so edge pixels count several
// times: at a corner the corner pixel fills four of the nine places, its two side neighbours two
// each and the diagonal one a single place. The position itself may lie outside the box.
float naiveMedian(Image const& src, int x, int y, int c) {
    int const n = Image::channelCount(src.channelMask);
    std::array<float, 9> v{};
    int k = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int const sx = std::clamp(x + dx, src.dod.x0, src.dod.x1 - 1),
                      sy = std::clamp(y + dy, src.dod.y0, src.dod.y1 - 1);
            v[k++] = reinterpret_cast<float const*>(src.pixel(sx, sy))[c % n];
        }
    std::sort(v.begin(), v.end());
    // The fifth of nine sorted values, so the result is one of the samples and equality can be
    // tested to the bit.
    return v[4];
}

struct Case {
    char const* name;
    Image::ChannelMask mask;
    Box inputBox, roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class DespeckleMedian : public ::testing::TestWithParam<Case> {};

TEST_P(DespeckleMedian, IsEachChannelsMedianOfNine) {
    Case const& c = GetParam();
    Size const frame{53, 37};
    ImagePtr const input = test::picture(frame, 21, c.inputBox, c.mask);
    // Specks, so that the median differs from the centre somewhere.
    for (int i = 0; i < 40; ++i) {
        // The two strides scatter the specks over the input's box, and the remainders keep them
        // inside it: for a 53 x 37 box, i = 4 lands on (15, 7). Only the first channel is changed.
        int const x = c.inputBox.x0 + (i * 17) % c.inputBox.width(), y = c.inputBox.y0 + (i * 11) % c.inputBox.height();
        reinterpret_cast<float*>(input->pixel(x, y))[0] = 5.0f;
    }
    test::Harness h("despeckle");
    h.input("input", input);
    auto cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(frame, c.roi), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // The result covers the whole region asked for, even where it reaches beyond the input; there
    // the clamped neighbours supply the values.
    ASSERT_EQ(r.image->dod, c.roi);
    ASSERT_EQ(r.image->channelMask, c.mask);
    int const n = Image::channelCount(c.mask);
    for (int y = c.roi.y0; y < c.roi.y1; ++y)
        for (int x = c.roi.x0; x < c.roi.x1; ++x)
            for (int k = 0; k < n; ++k)
                ASSERT_EQ(reinterpret_cast<float const*>(r.image->pixel(x, y))[k], naiveMedian(*input, x, y, k))
                    << x << "," << y << " channel " << k;
}

// With a one-column input all three columns of the window clamp to x = 20, so each sample occurs
// three times and the result is the median of three rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DespeckleMedian,
    ::testing::Values(Case{"rgba", Image::kChannelMask_RGBA, Box(0, 0, 53, 37), Box(0, 0, 53, 37)},
                      Case{"aTile", Image::kChannelMask_RGBA, Box(0, 0, 53, 37), Box(11, 6, 40, 29)},
                      Case{"beyondTheInput", Image::kChannelMask_RGBA, Box(7, 5, 45, 30), Box(0, 0, 53, 37)},
                      Case{"oneChannel", Image::kChannelMask_A, Box(0, 0, 53, 37), Box(0, 0, 53, 37)},
                      Case{"twoChannels", Image::kChannelMask_Dual, Box(3, 2, 50, 37), Box(0, 0, 53, 37)},
                      Case{"oneColumnInput", Image::kChannelMask_RGBA, Box(20, 0, 21, 37), Box(15, 3, 30, 20)}));

TEST(Despeckle, RemovesASpeckAndKeepsAnEdge) {
    Size const frame{12, 8};
    ImagePtr const input = test::picture(frame, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            float* p = reinterpret_cast<float*>(input->pixel(x, y));
            p[0] = p[1] = p[2] = x < 6 ? 0.2f : 0.8f, p[3] = 1;
        }
    // Eight of the nine values around this pixel are 0.2, so the single 1.0 sorts last and cannot
    // be the median.
    reinterpret_cast<float*>(input->pixel(2, 4))[1] = 1.0f;
    test::Harness h("despeckle");
    h.input("input", input);
    auto cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(test::pixelAt(*r.image, 2, 4).g, 0.2f);
    for (int y = 0; y < 8; ++y) {
        // The edge runs between columns 5 and 6. A window centred on either one holds six values
        // of its own side and three of the other, so both columns keep their value.
        EXPECT_EQ(test::pixelAt(*r.image, 5, y).r, 0.2f);
        EXPECT_EQ(test::pixelAt(*r.image, 6, y).r, 0.8f);
    }
    EXPECT_FALSE(test::Harness("despeckle").eval(Request::whole(frame), *cpu).image);
}

// The tolerance is 0 because a median selects a sample and does no arithmetic that could round
// differently.
int const conformance = test::addConformance({"despeckle", {{"defaults", {}}}, {{"input"}}, 0.0});

}  // namespace
}  // namespace fxx::despeckle_test
