// Taps read through rows and columns resolved once against edgesampling::fetch read per tap, to
// the bit: every edge mode, a sampler box wider and narrower than the image's data box (so the
// data box cuts what the mode resolves to), places far outside on both sides, RGBA, RGB (alpha
// read as 1) and one-channel images, and an empty box.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/warp/EdgeTaps.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::EdgeTaps_test {
namespace {

template <int N>
void expectSameTaps(Image const& image, Box const& box) {
    for (EdgeMode mode : {EdgeMode::Transparent, EdgeMode::Repeat, EdgeMode::Reflect, EdgeMode::Wrap}) {
        EdgeSampler const s = edgeSampler(image, box, mode);
        for (int y = -45; y < 60; y += 1)
            for (int x = -70; x < 80; x += 1) {
                float want[N], got[N];
                edgesampling::fetch<N>(s, x, y, mode, want);
                edgetaps::fetch<N>(s, edgetaps::row(s, y, mode), edgetaps::column(s, x, mode), got);
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "mode " << int(mode) << " at " << x << ", " << y;
            }
    }
}

TEST(EdgeTaps, ReadWhatEachTapReads) {
    Size const frame{24, 17};
    Box const part(3, 2, 20, 15);
    struct Layout {
        Box dod, box;
    };
    for (Layout const l : {Layout{Box(), Box(0, 0, 24, 17)}, Layout{part, Box(0, 0, 24, 17)}, Layout{Box(), Box(5, 4, 11, 9)},
                           Layout{part, Box(-6, -3, 30, 21)}}) {
        test::ImagePtr const rgba = test::picture(frame, 3, l.dod);
        test::ImagePtr const rgb = test::picture(frame, 5, l.dod, Image::kChannelMask_RGB);
        test::ImagePtr const one = test::picture(frame, 7, l.dod, Image::kChannelMask_A);
        expectSameTaps<4>(*rgba, l.box);
        expectSameTaps<4>(*rgb, l.box);
        expectSameTaps<1>(*one, l.box);
    }
    test::ImagePtr const rgba = test::picture(frame, 9);
    expectSameTaps<4>(*rgba, Box(4, 4, 4, 9));
}

}  // namespace
}  // namespace fxx::EdgeTaps_test
