// "fft" on the CPU engine: against a direct spatial convolution (FFTReference.h) for odd and even
// kernels, colour pictures with and without their alpha convolved, one-channel and two-channel
// pictures, scales and requested regions; the tiling through the progress manager's counts; the
// pictures handed on and the errors; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/Exception.h"
#include "core/ProgressManager.h"
#include "imaging/Threads.h"
#include "ops/filter/tests/FFTReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::fft_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{90, 70};

test::Harness fft(ImagePtr const& input, ImagePtr const& kernel) {
    test::Harness h("fft");
    h.input("input", input).input("kernel", kernel);
    return h;
}

// The largest difference from the direct convolution over the output's data box, for the first
// `convolved` channels; the others must be the input's.
double worstAgainstDirect(Image const& out, Image const& input, Image const& kernel, double scale, int convolved) {
    double worst = 0;
    // An RGB picture holds no alpha worth comparing.
    int const channels = out.channelMask == Image::kChannelMask_RGB ? 3 : Image::channelCount(out.channelMask);
    for (int y = out.dod.y0; y < out.dod.y1; ++y)
        for (int x = out.dod.x0; x < out.dod.x1; ++x)
            for (int c = 0; c < channels; ++c) {
                double const got = reinterpret_cast<float const*>(out.pixel(x, y))[c];
                double const want = c < convolved ? test::directConvolution(input, kernel, scale, x, y, c)
                                                  : reinterpret_cast<float const*>(input.pixel(x, y))[c];
                worst = std::max(worst, std::fabs(got - want));
            }
    return worst;
}

struct Case {
    char const* name;
    Image::ChannelMask mask;
    Box inputBox;
    Box roi;
    int kw, kh;
    Value channelMask;  // empty: the default
    double scale;
    int convolved;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class FFTAgainstDirect : public ::testing::TestWithParam<Case> {};

TEST_P(FFTAgainstDirect, EqualsTheSpatialConvolution) {
    Case const& c = GetParam();
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 17, c.inputBox, c.mask);
    ImagePtr const kernel = test::byteKernel(c.kw, c.kh, 5);
    test::Harness h = fft(input, kernel);
    if (!c.channelMask.empty()) h.param("channelMask", c.channelMask);
    if (c.scale != 1) h.param("scale", Value(c.scale));
    test::Result const r = h.eval(Request::tile(kFrame, c.roi), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, c.roi.intersect(c.inputBox));
    EXPECT_EQ(r.image->channelMask, c.mask);
    EXPECT_LT(worstAgainstDirect(*r.image, *input, *kernel, c.scale, c.convolved), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FFTAgainstDirect,
    ::testing::Values(
        Case{"rgbKeepsAlpha", Image::kChannelMask_RGBA, Box(0, 0, 90, 70), Box(0, 0, 90, 70), 7, 5, Value(), 1, 3},
        Case{"allFour", Image::kChannelMask_RGBA, Box(5, 3, 80, 66), Box(0, 0, 90, 70), 9, 9, Value(std::int32_t(15)), 1, 4},
        Case{"maskOtherThan15", Image::kChannelMask_RGBA, Box(0, 0, 90, 70), Box(10, 10, 60, 40), 5, 5,
             Value(std::int32_t(1)), 1, 3},
        Case{"rgbPicture", Image::kChannelMask_RGB, Box(0, 0, 90, 70), Box(0, 0, 90, 70), 3, 3, Value(), 1, 3},
        Case{"oneChannel", Image::kChannelMask_A, Box(4, 0, 90, 61), Box(0, 0, 90, 70), 11, 3, Value(), 1, 1},
        Case{"twoChannels", Image::kChannelMask_Dual, Box(0, 0, 90, 70), Box(0, 0, 90, 70), 5, 7, Value(), 1, 2},
        Case{"scaled", Image::kChannelMask_RGBA, Box(0, 0, 90, 70), Box(0, 0, 90, 70), 5, 5, Value(), 2, 3},
        // Even sides: the far row and column of taps lie past the kernel and weigh nothing.
        Case{"evenKernel", Image::kChannelMask_RGBA, Box(0, 0, 90, 70), Box(0, 0, 90, 70), 6, 4, Value(), 1, 3},
        // A kernel wider than the region: several tiles and their edge pixels.
        Case{"largeKernel", Image::kChannelMask_A, Box(0, 0, 90, 70), Box(20, 15, 70, 55), 61, 41, Value(), 1, 1},
        // A tile of 8 columns: fewer spectrum columns than the CPU transforms together.
        Case{"narrow", Image::kChannelMask_RGBA, Box(0, 0, 6, 70), Box(0, 0, 90, 70), 3, 5, Value(std::int32_t(15)), 1, 4}));

// Pictures wider or taller than one tile: the CPU cuts the tiles to their share of the region
// (sides of small prime factors, odd heights among them), each exact inside its margins.
TEST(FFT, SeveralTilesEqualTheSpatialConvolution) {
    auto cpu = test::cpuEngine();
    struct Tiles {
        Size frame;
        Box roi;
        int kw, kh;
        bool allFour;
    };
    for (Tiles const& c : {Tiles{{1100, 60}, Box(0, 0, 1100, 60), 21, 15, true},  // 3 tiles of 392 x 80
                           Tiles{{70, 1100}, Box(0, 0, 70, 1100), 9, 12, false},   // 3 of 84 x 384
                           Tiles{{1100, 60}, Box(250, 5, 900, 50), 21, 15, true}}) {  // 2 of 350 x 70
        SCOPED_TRACE(c.roi.x0 + c.frame.width);
        ImagePtr const input = test::picture(c.frame, 23);
        ImagePtr const kernel = test::byteKernel(c.kw, c.kh, 9);
        test::Harness h = fft(input, kernel);
        if (c.allFour) h.param("channelMask", Value(std::int32_t(15)));
        test::Result const r = h.eval(Request::tile(c.frame, c.roi), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, c.roi);
        EXPECT_LT(worstAgainstDirect(*r.image, *input, *kernel, 1, c.allFour ? 4 : 3), 2e-6);
    }
}

// A 4K frame under a kernel of radius 756 (one tile of 5760 x 3840 that the threads share, its
// columns in the cached passes): a few taps spread to the kernel's corners, against their direct
// sum at the frame's corners, edges, its middle and scattered pixels; a NaN and infinities in
// the frame read as 0; the colour alone keeps the input's alpha bit for bit.
TEST(FFT, LargeTilesEqualTheSpatialConvolution) {
    auto cpu = test::cpuEngine();
    Size const frame{3840, 2160};
    int const side = 1513, c = side / 2;
    ImagePtr const input = test::picture(frame, 31);
    reinterpret_cast<float*>(input->pixel(100, 100))[0] = std::numeric_limits<float>::quiet_NaN();
    reinterpret_cast<float*>(input->pixel(2000, 1500))[2] = std::numeric_limits<float>::infinity();
    reinterpret_cast<float*>(input->pixel(3839, 0))[1] = -std::numeric_limits<float>::infinity();
    ImagePtr const kernel = test::byteKernel(side, side, 1);
    std::fill_n(kernel->pixel(0, 0), std::size_t(side) * side, std::uint8_t(0));
    struct Tap {
        int dx, dy;
        std::uint8_t weight;
    };
    std::vector<Tap> const taps = {{0, 0, 200}, {-c, -c, 40}, {c, c, 90}, {c, -c, 17}, {-c, c, 255},
                                   {0, -c, 60}, {c, 3, 120}, {-400, 250, 33}, {123, -456, 77}};
    double weights = 0;
    for (Tap const& t : taps) {
        *kernel->pixel(c + t.dx, c + t.dy) = t.weight;
        weights += t.weight / 255.0;
    }
    std::vector<Point> points = {{0, 0}, {3839, 0}, {0, 2159}, {3839, 2159}, {1919, 1000}, {1920, 1000}, {1921, 7}};
    std::mt19937 rng(5);
    for (int i = 0; i < 40; ++i) points.push_back({int(rng() % 3840), int(rng() % 2160)});
    // All four channels convolved, or the colour alone beside the input's alpha as it is.
    for (int const mask : {15, 14}) {
        SCOPED_TRACE(mask);
        test::Harness h = fft(input, kernel);
        h.param("channelMask", Value(std::int32_t(mask)));
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, Box(0, 0, frame.width, frame.height));
        double worst = 0;
        for (Point const& p : points)
            for (int k = 0; k < 4; ++k) {
                float const got = reinterpret_cast<float const*>(r.image->pixel(p.x, p.y))[k];
                if (k == 3 && mask == 14) {
                    EXPECT_EQ(got, reinterpret_cast<float const*>(input->pixel(p.x, p.y))[3]);
                    continue;
                }
                double sum = 0;
                for (Tap const& t : taps) {
                    int const x = std::clamp(p.x - t.dx, 0, frame.width - 1), y = std::clamp(p.y - t.dy, 0, frame.height - 1);
                    float const v = reinterpret_cast<float const*>(input->pixel(x, y))[k];
                    sum += t.weight / 255.0 * (std::isfinite(v) ? v : 0.0f);
                }
                // A NaN stays the worst (std::max would pass it over).
                double const d = std::fabs(got - sum / weights);
                if (std::isnan(d) || d > worst) worst = d;
            }
        EXPECT_LT(worst, 2e-6);
    }
}

// The one tile the threads share hands its rows and column bands out in runs to whichever thread
// comes free: the pixels are the same bits however many threads take them (a run lost, taken
// twice or sharing a thread's scratch with another would show), and equal the direct sum.
TEST(FFT, TheSharedTileIsTheSameOnAnyThreadCount) {
    auto cpu = test::cpuEngine();
    Size const frame{3840, 2160};
    ImagePtr const input = test::picture(frame, 17);
    int const side = 109, c = side / 2;  // at 4K, one tile shared by the threads
    ImagePtr const kernel = test::byteKernel(side, side, 1);
    std::fill_n(kernel->pixel(0, 0), std::size_t(side) * side, std::uint8_t(0));
    *kernel->pixel(c, c) = 255;
    *kernel->pixel(0, 0) = 90;
    *kernel->pixel(side - 1, 3) = 40;
    std::vector<ImagePtr> outs;
    for (int const threads : {1, 3, 7}) {
        SCOPED_TRACE(threads);
        imaging::ScopedThreadLimit const limit(threads);
        test::Result const r = fft(input, kernel).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        outs.push_back(r.image);
    }
    for (int y = 0; y < frame.height; ++y)
        for (std::size_t i = 1; i < outs.size(); ++i)
            ASSERT_EQ(0, std::memcmp(outs[0]->pixel(0, y), outs[i]->pixel(0, y), std::size_t(frame.width) * 16)) << "row " << y;
    // Against the direct sum of the three taps at points over the frame, its edges among them.
    struct Tap {
        int dx, dy;
        double weight;
    };
    Tap const taps[] = {{0, 0, 255 / 255.0}, {-c, -c, 90 / 255.0}, {side - 1 - c, 3 - c, 40 / 255.0}};
    double const weights = (255 + 90 + 40) / 255.0;
    std::mt19937 rng(3);
    std::vector<Point> points = {{0, 0}, {3839, 2159}, {0, 2159}, {3839, 0}};
    for (int i = 0; i < 60; ++i) points.push_back({int(rng() % 3840), int(rng() % 2160)});
    double worst = 0;
    for (Point const& p : points)
        for (int k = 0; k < 3; ++k) {
            double sum = 0;
            for (Tap const& t : taps) {
                int const x = std::clamp(p.x - t.dx, 0, frame.width - 1), y = std::clamp(p.y - t.dy, 0, frame.height - 1);
                sum += t.weight * reinterpret_cast<float const*>(input->pixel(x, y))[k];
            }
            double const d = std::fabs(reinterpret_cast<float const*>(outs[0]->pixel(p.x, p.y))[k] - sum / weights);
            if (std::isnan(d) || d > worst) worst = d;
        }
    EXPECT_LT(worst, 2e-6);
}

// Records the tile count and refuses from a given tile on.
class Progress : public ProgressManager {
public:
    explicit Progress(int stopAt = 1 << 30) : stopAt_(stopAt) {}
    bool progress(std::int32_t done, std::int32_t total) const override {
        calls.push_back(done);
        this->total = total;
        return done < stopAt_;
    }
    mutable std::vector<int> calls;
    mutable int total = 0;

private:
    int stopAt_;
};

TEST(FFT, TilesOverlapByTheKernelRadius) {
    auto cpu = test::cpuEngine();
    struct Tiles {
        Size region;
        int kernel;
        int count;  // 31: one tile of 512; 101: 5 x 3 of 512; 501: 4 x 3 of 1024; 3 on 100 x 40: one of 256;
                    // 865 on 4K: the one tile of 4800 x 3072 that the threads share
    };
    for (Tiles const& t : {Tiles{{300, 200}, 31, 1}, Tiles{{1920, 1080}, 101, 15}, Tiles{{1920, 1080}, 501, 12},
                           Tiles{{100, 40}, 3, 1}, Tiles{{3840, 2160}, 865, 1}}) {
        SCOPED_TRACE(t.kernel);
        ImagePtr const input = test::flat(Box(0, 0, t.region.width, t.region.height), Pixel{0.5f, 0.5f, 0.5f, 1});
        Progress const stop(0);  // counts, and computes nothing
        Request r = Request::whole(t.region);
        r.progress = &stop;
        test::Result const result = fft(input, test::byteKernel(t.kernel, t.kernel, 3)).eval(r, *cpu);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(stop.total, t.count);
        EXPECT_EQ(stop.calls, std::vector<int>{0});
    }
}

TEST(FFT, TheProgressManagerSeesEveryTileInOrder) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(Size{900, 500}, 3);
    Progress const all;
    Request r = Request::whole(Size{900, 500});
    r.progress = &all;
    ASSERT_TRUE(fft(input, test::byteKernel(101, 101, 3)).eval(r, *cpu).ok);
    ASSERT_EQ(all.total, 6);  // 412 a step: 3 x 2
    EXPECT_EQ(all.calls, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(FFT, ConstantPicturesStayConstantUpToTheirEdges) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::flat(Box(10, 10, 80, 60), Pixel{0.3f, 0.6f, 0.9f, 1});
    test::Result const r = fft(input, test::byteKernel(21, 21, 8)).eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 10; y < 60; y += 7)
        for (int x = 10; x < 80; x += 9) EXPECT_TRUE(test::near(test::pixelAt(*r.image, x, y), Pixel{0.3f, 0.6f, 0.9f, 1}, 2e-6));
}

TEST(FFT, PicturesHandedOnAndErrors) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 2);
    // No kernel, or a kernel of zeros: the input itself.
    EXPECT_EQ(fft(input, nullptr).eval(Request::whole(kFrame), *cpu).image.get(), input.get());
    ImagePtr const zeros = test::byteKernel(5, 5, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) *zeros->pixel(x, y) = 0;
    EXPECT_EQ(fft(input, zeros).eval(Request::whole(kFrame), *cpu).image.get(), input.get());
    // No input: no output.
    test::Result const none = fft(nullptr, test::byteKernel(5, 5, 1)).eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
    // A region that misses the input: an output without pixels.
    test::Result const apart =
        fft(test::picture(kFrame, 2, Box(0, 0, 10, 10)), test::byteKernel(5, 5, 1)).eval(Request::tile(kFrame, Box(40, 40, 60, 60)), *cpu);
    ASSERT_TRUE(apart.image);
    EXPECT_TRUE(apart.image->dod.isEmpty());
    // A kernel of 4096 pixels or more leaves no room in the largest tile.
    try {
        fft(input, test::byteKernel(4097, 1, 2)).eval(Request::whole(kFrame), *cpu);
        ADD_FAILURE() << "rendered";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("fft: ", 0), 0u) << e.what();
    }
}

// One weight of 255 is the identity.
TEST(FFT, AUnitKernelGivesTheInput) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 6);
    ImagePtr const unit = test::byteKernel(1, 1, 0);
    *unit->pixel(0, 0) = 255;
    test::Harness h = fft(input, unit);
    h.param("channelMask", Value(std::int32_t(15)));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_LT(test::maxDifference(*r.image, *input, Box(0, 0, 90, 70)), 1e-6);
}

int const conformance = test::addConformance({"fft",
                                              {{"rgb", {}}, {"allFour", {{"channelMask", Value(std::int32_t(15))}}},
                                               {"scaled", {{"scale", Value(0.5)}}}},
                                              {{"input"}, {"kernel", Image::kChannelMask_A}},
                                              1e-5,
                                              1e-5,
                                              Size{64, 48}});

}  // namespace
}  // namespace fxx::fft_test
