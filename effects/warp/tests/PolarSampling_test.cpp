// Polar Warp's CPU sampler against the per-tap loop it replaced, to the bit: that loop weighed every
// column and row of a footprint through the filter table's function pointer and walked the output
// row by row; the sampler calls the same kernels in place, skips the distances where they are 0,
// and walks the output in blocks. Every filter, every wrap setting on both axes (so every edge
// mode), RGBA, RGB and one-channel sources, a source whose data box is smaller than the frame, the
// whole frame and tiles. Beside it, the kernels are 0 at every float distance beyond the reach the
// sampler gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "effects/warp/PolarSampling.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::PolarSampling_test {
namespace {

using namespace polarwarp;

// The sample as it was: every weight through the table row's pointer, taps in rows and columns.
template <int N>
void tapByTap(Setup const& s, EdgeSampler const& es, Mapped const& m, float* out) {
    int const px = int(std::trunc(m.tpx)), py = int(std::trunc(m.tpy));
    int const left = px - m.fsizeX / 2, top = py - m.fsizeY / 2;
    float sum[N] = {};
    float wsum = 0.0f;
    static thread_local std::vector<float> wx(kMaxTaps);
    static thread_local std::vector<std::ptrdiff_t> columns(kMaxTaps);
    int const nx = std::min<int>(m.fsizeX, kMaxTaps);
    for (int i = 0; i < nx; ++i) {
        wx[i] = float(s.record->kernel(double((float(left + i) - m.tpx) / m.fscaleX), s.record->data));
        columns[i] = edgetaps::column(es, left + i, m.mode);
    }
    for (int j = top; j < top + m.fsizeY; ++j) {
        float const wy = float(s.record->kernel(double((float(j) - m.tpy) / m.fscaleY), s.record->data));
        if (wy == 0.0f) continue;
        std::uint8_t const* const row = edgetaps::row(es, j, m.mode);
        for (int i = 0; i < nx; ++i) {
            if (wx[i] == 0.0f) continue;
            float v[N];
            edgetaps::fetch<N>(es, row, columns[i], v);
            float const k = wx[i] * wy;
            for (int c = 0; c < N; ++c) sum[c] += v[c] * k;
            wsum += k;
        }
    }
    if (wsum != 0.0f) {
        for (int c = 0; c < N; ++c) out[c] = sum[c] / wsum;
    } else {
        edgesampling::fetch<N>(es, px, py, m.mode, out);
    }
}

template <int N>
void rowByRow(Setup const& s, Image const& src, Image& dst, Box const& box) {
    EdgeSampler const es = edgeSampler(src, s.crop, EdgeMode::Transparent);
    for (int y = box.y0; y < box.y1; ++y) {
        float* o = reinterpret_cast<float*>(dst.pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, o += N) {
            Mapped m;
            if (!pixelMapping(s, x, y, m)) {
                for (int c = 0; c < N; ++c) o[c] = 0.0f;
                continue;
            }
            tapByTap<N>(s, es, m, o);
        }
    }
}

// The settings, each rendered with every filter.
struct Setting {
    char const* name;
    Params p;
};
std::vector<Setting> settings() {
    std::vector<Setting> all;
    for (Wrap wx : {Wrap::No, Wrap::Tile, Wrap::Reflect})
        for (Wrap wy : {Wrap::No, Wrap::Tile, Wrap::Reflect}) {
            Params p;
            p.wrapX = wx, p.wrapY = wy;
            p.innerR = 15, p.outerR = 70, p.angle = 20, p.angleRepeats = wx == Wrap::No ? 1.0f : 2.0f;
            all.push_back({"wraps", p});
        }
    Params d;
    all.push_back({"defaults", d});
    Params gap;
    gap.wrapX = Wrap::No, gap.angleRepeats = 2.5f, gap.angle = -50;
    all.push_back({"gapOfTwoCopies", gap});
    Params twisted;
    twisted.innerR = 80, twisted.outerR = 10, twisted.offsetR = 100, twisted.stretch = {150, 70}, twisted.centerXY = {0.1f, -0.2f};
    twisted.swirling = 90, twisted.swirlingR = 40, twisted.wrapY = Wrap::Reflect;
    all.push_back({"reversedStretchedSwirled", twisted});
    Params inside;
    inside.innerR = -30, inside.wrapX = Wrap::No, inside.angleRepeats = 0.7f;
    all.push_back({"innerBelowZero", inside});
    return all;
}

template <int N>
void expectSameBits(test::ImagePtr const& src, Size frame, char const* what) {
    Box const whole(0, 0, frame.width, frame.height);
    std::vector<Box> const boxes = {whole, Box(37, 11, 90, 50), Box(0, 0, 23, 9), Box(110, 60, 120, 72)};
    Image::ChannelMask const mask = N == 1 ? Image::kChannelMask_A : Image::kChannelMask_RGBA;
    test::ImagePtr const want = test::picture(frame, 1, Box(), mask), got = test::picture(frame, 2, Box(), mask);
    for (Setting const& setting : settings())
        for (int f = 0; f < 8; ++f) {
            Params p = setting.p;
            p.filter = Filter(f);
            Setup s = makeSetup(p, 0.0, 0.0, Point2D{1, 1}, 1.0f, whole, int(src->channelMask));
            s.D = kTwoPi / s.n;
            for (Box const& box : boxes) {
                rowByRow<N>(s, *src, *want, box);
                renderBox<N>(s, *src, *got, box);
                for (int y = box.y0; y < box.y1; ++y)
                    ASSERT_EQ(std::memcmp(want->pixel(box.x0, y), got->pixel(box.x0, y), std::size_t(box.width()) * N * sizeof(float)), 0)
                        << what << " " << setting.name << " wrap " << int(p.wrapX) << int(p.wrapY) << " filter " << f << " row " << y
                        << " of box " << box.x0 << "," << box.y0;
            }
        }
}

TEST(PolarSampling, SamplerGivesTheBitsOfTheTapByTapLoop) {
    Size const frame{120, 72};
    expectSameBits<4>(test::picture(frame, 11), frame, "rgba");
    expectSameBits<4>(test::picture(frame, 12, Box(), Image::kChannelMask_RGB), frame, "rgb");
    expectSameBits<4>(test::picture(frame, 13, Box(18, 12, 100, 57)), frame, "smallerDataBox");
    expectSameBits<1>(test::picture(frame, 14, Box(), Image::kChannelMask_A), frame, "alpha");
}

// Every float distance from each kernel's reach to beyond its support (and the infinities) weighs 0
// through the table row, so skipping those taps leaves out only taps the loop skipped.
TEST(PolarSampling, KernelsWeighNothingBeyondTheirReach) {
    struct Reach {
        char const* record;
        float reach;
    };
    for (Reach const r : {Reach{"box", BoxKernel::kReach}, Reach{"triangle", TriangleKernel::kReach},
                          Reach{"quadratic", QuadraticKernel::kReach}, Reach{"cubic", CubicKernel::kReach},
                          Reach{"catrom", CatromKernel::kReach}, Reach{"mitchell", MitchellKernel::kReach}}) {
        filt_record const* const f = filt_find(r.record);
        ASSERT_NE(f, nullptr) << r.record;
        float const end = float(f->support) + 1.0f;
        long nonZero = 0;
        for (float d = std::nextafter(r.reach, end); d <= end; d = std::nextafter(d, end + 1.0f))
            nonZero += f->kernel(double(d), f->data) != 0.0 || f->kernel(-double(d), f->data) != 0.0;
        EXPECT_EQ(nonZero, 0) << r.record;
        for (double d : {double(end) * 4.0, 1e30, double(std::numeric_limits<float>::infinity())})
            EXPECT_TRUE(f->kernel(d, f->data) == 0.0 && f->kernel(-d, f->data) == 0.0) << r.record << " at " << d;
    }
    // The Gaussian and the sinc reach everywhere.
    EXPECT_EQ(GaussianKernel::kReach, std::numeric_limits<float>::infinity());
    EXPECT_EQ(SincKernel::kReach, std::numeric_limits<float>::infinity());
}

// The kernels the sampler calls in place are the table rows' own: the same values everywhere
// (a sweep of float distances over every support).
TEST(PolarSampling, KernelsCalledInPlaceAreTheTableRows) {
    char const* const names[] = {"box", "triangle", "quadratic", "cubic", "catrom", "gaussian", "mitchell", "sinc"};
    double (*const inPlace[])(double) = {BoxKernel::at,      TriangleKernel::at, QuadraticKernel::at, CubicKernel::at,
                                         CatromKernel::at,   GaussianKernel::at, MitchellKernel::at,  SincKernel::at};
    for (int k = 0; k < 8; ++k) {
        filt_record const* const f = filt_find(names[k]);
        ASSERT_NE(f, nullptr) << names[k];
        EXPECT_EQ(f, filt_find(kFilterRecords[k])) << names[k];
        int differ = 0;
        for (int i = -600000; i <= 600000; ++i) {
            double const d = double(float(i) * 1e-5f);
            double const want = f->kernel(d, f->data), got = inPlace[k](d);
            differ += std::memcmp(&want, &got, sizeof want) != 0;
        }
        EXPECT_EQ(differ, 0) << names[k];
    }
}

}  // namespace
}  // namespace fxx::PolarSampling_test
