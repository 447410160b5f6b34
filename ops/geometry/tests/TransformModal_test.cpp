// The modal transform sampler on the CPU: its twelve loops (one or four floats, three edge modes,
// nearest or bilinear) and the two-float one against a naive sampler written from the definition,
// and the positions where the rules turn.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "image/CpuEngine.h"
#include "ops/geometry/TransformModal.h"
#include "ops/geometry/tests/Reference.h"

namespace fxx::TransformModal_test {
namespace {

using test::geo::ImagePtr;

// The naive sampler: the position from the whole matrix in single precision, as defined (a draft
// tap halfway between two pixels depends on its last bit), weights and sums in double, taps folded
// a period at a time.
std::vector<double> naive(Image const& src, Matrix const& m, int x, int y, bool draft, int mode) {
    float const fx_ = float(x), fy_ = float(y);
    float const W = m[3] * fx_ + m[7] * fy_ + m[11] + m[15];
    double const px = (m[0] * fx_ + m[4] * fy_ + m[8] + m[12]) / W;
    double const py = (m[1] * fx_ + m[5] * fy_ + m[9] + m[13]) / W;
    int const n = Image::channelCount(src.channelMask);
    if (draft) return test::geo::tap(src, src.dod, long(std::floor(float(px) + 0.5f)), long(std::floor(float(py) + 0.5f)), mode, false);
    long const i = long(std::floor(px)), j = long(std::floor(py));
    double const fx = px - double(i), fy = py - double(j);
    std::vector<double> v(std::size_t(n), 0.0);
    double const w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    long const ti[4] = {i, i + 1, i, i + 1}, tj[4] = {j, j, j + 1, j + 1};
    for (int k = 0; k < 4; ++k) {
        std::vector<double> const t = test::geo::tap(src, src.dod, ti[k], tj[k], mode, false);
        for (int c = 0; c < n; ++c) v[std::size_t(c)] += w[k] * t[std::size_t(c)];
    }
    return v;
}

ImagePtr run(ImagePtr const& src, Box const& region, Matrix const& inverse, bool draft, int mode, bool alphaOne = false) {
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Image::Descriptor d = src->descriptor();
    d.dod = region;
    ImagePtr out(new Image(d));
    transformModal(*engine, src, out, region, inverse, draft, mode, alphaOne);
    return out;
}

// A rotation with a little scale about a point, as rotate and resize build them, and inverted.
Matrix someInverse(float degrees) {
    Matrix M;
    M.translate(Point4D{20, 14, 0, 0});
    M.rotate(degrees * 3.1415927f / 180);
    M.scale(Point4D{1.3f, 0.8f, 1, 0});
    M.translate(Point4D{-17, -12, 0, 0});
    return M.invert();
}

struct Case {
    char const* name;
    int channels;
    int mode;
    bool draft;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class Loops : public ::testing::TestWithParam<Case> {};

// Every output pixel of a region reaching far beyond the source, to 1e-5.
TEST_P(Loops, EqualTheNaiveSampler) {
    Case const& c = GetParam();
    ImagePtr const src = test::geo::noise({40, 30}, Box(3, 2, 34, 26), test::geo::maskOf(c.channels), 8);
    for (float degrees : {0.0f, 33.0f, -120.0f}) {
        Matrix const inverse = someInverse(degrees);
        Box const region(-30, -25, 70, 55);
        ImagePtr const out = run(src, region, inverse, c.draft, c.mode);
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                std::vector<double> const want = naive(*src, inverse, x, y, c.draft, c.mode);
                for (int ch = 0; ch < c.channels; ++ch)
                    ASSERT_NEAR(test::geo::at(*out, x, y, ch), want[std::size_t(ch)], 1e-5)
                        << degrees << " degrees at " << x << "," << y << " channel " << ch;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Loops,
                         ::testing::Values(Case{"fourTransparent", 4, 0, false}, Case{"fourRepeat", 4, 1, false},
                                           Case{"fourReflect", 4, 2, false}, Case{"fourTransparentDraft", 4, 0, true},
                                           Case{"fourRepeatDraft", 4, 1, true}, Case{"fourReflectDraft", 4, 2, true},
                                           Case{"oneTransparent", 1, 0, false}, Case{"oneRepeat", 1, 1, false},
                                           Case{"oneReflect", 1, 2, false}, Case{"oneTransparentDraft", 1, 0, true},
                                           Case{"oneRepeatDraft", 1, 1, true}, Case{"oneReflectDraft", 1, 2, true},
                                           Case{"twoReflect", 2, 2, false}, Case{"twoRepeatDraft", 2, 1, true},
                                           Case{"fourWrap", 4, 3, false}, Case{"fourWrapDraft", 4, 3, true},
                                           Case{"oneWrap", 1, 3, false}));

// The single-precision blend of one four-float pixel: the position, floors and weights in float,
// the four weighted taps (each by the edge rule) summed in order.
std::array<float, 4> singlePrecisionBlend(Image const& src, Matrix const& m, int x, int y, int mode) {
    float const fx = float(x), fy = float(y);
    float const px = m[0] * fx + m[4] * fy + m[8] + m[12], py = m[1] * fx + m[5] * fy + m[9] + m[13];
    float const ix = std::floor(px), iy = std::floor(py);
    float const ax = px - ix, ay = py - iy;
    float const w[4] = {(1.0f - ax) * (1.0f - ay), ax * (1.0f - ay), (1.0f - ax) * ay, ax * ay};
    long const i = long(ix), j = long(iy);
    long const ti[4] = {i, i + 1, i, i + 1}, tj[4] = {j, j, j + 1, j + 1};
    std::array<float, 4> v{};
    for (int k = 0; k < 4; ++k) {
        std::vector<double> const t = test::geo::tap(src, src.dod, ti[k], tj[k], mode, false);
        for (int c = 0; c < 4; ++c) v[c] = k == 0 ? w[k] * float(t[std::size_t(c)]) : v[c] + w[k] * float(t[std::size_t(c)]);
    }
    return v;
}

// The four-float bilinear loop to the bit against the definition in single precision (the
// position, floors and weights in float, the four weighted taps summed in order), over regions
// whose rows run eight pixels at a time inside the source and cross its edges, in every edge rule.
TEST(TransformModal, FourFloatBilinearRowsAreTheSinglePrecisionBlend) {
    ImagePtr const src = test::geo::noise({300, 90}, Box(2, 1, 290, 85), Image::kChannelMask_RGBA, 11);
    Matrix shifted;
    shifted.translate(Point4D{3.25f, -1.75f, 0, 0});
    for (int mode : {0, 1, 2, 3})
        for (Matrix const& inverse : {someInverse(2.0f), someInverse(-31.0f), shifted}) {
            Box const region(-9, -5, 305, 95);
            ImagePtr const out = run(src, region, inverse, false, mode);
            Matrix const& m = inverse;
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x) {
                    std::array<float, 4> const want = singlePrecisionBlend(*src, m, x, y, mode);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(float(test::geo::at(*out, x, y, c)), want[c]) << "mode " << mode << " at " << x << "," << y << " channel " << c;
                }
        }
}

// A small picture turned (as a directional blur turns its frame) over a region reaching several
// of its periods beyond it: rows of eight whose taps fall outside, within a period of the box,
// beyond it and across both, each pixel to the bit against the single-precision blend.
TEST(TransformModal, FourFloatTurnsFarBeyondTheSourceAreTheSinglePrecisionBlend) {
    ImagePtr const src = test::geo::noise({20, 14}, Box(5, 3, 18, 12), Image::kChannelMask_RGBA, 29);
    for (float degrees : {45.0f, -67.0f, 90.0f, 180.0f})
        for (int mode : {0, 1, 2, 3}) {
            Matrix M;
            M.translate(Point4D{11, 7, 0, 0});
            M.rotate(degrees * 3.1415927f / 180);
            M.translate(Point4D{-11, -7, 0, 0});
            Matrix const inverse = M.invert();
            Box const region(-60, -50, 85, 70);
            ImagePtr const out = run(src, region, inverse, false, mode);
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x) {
                    std::array<float, 4> const want = singlePrecisionBlend(*src, inverse, x, y, mode);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(float(test::geo::at(*out, x, y, c)), want[std::size_t(c)])
                            << degrees << " degrees, mode " << mode << " at " << x << "," << y << " channel " << c;
                }
        }
}

// Sampling part of each row: the pixels of a row's span to the bit against the single-precision
// blend, zero in every channel elsewhere (the output first filled with NaN), for spans that start
// and end anywhere in the row, are empty, cover it and reach beyond it.
TEST(TransformModal, SpansAreTheBlendWithZeroAround) {
    ImagePtr const src = test::geo::noise({120, 70}, Box(4, 3, 110, 64), Image::kChannelMask_RGBA, 31);
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    Box const region(-20, -15, 140, 85);
    std::vector<std::pair<int, int>> spans;
    for (int y = region.y0; y < region.y1; ++y) {
        int const k = y - region.y0;
        spans.push_back(k % 7 == 0 ? std::make_pair(50, 50) : k % 11 == 0 ? std::make_pair(-100, 300) : std::make_pair(region.x0 + (k * 13) % 70, region.x0 + 60 + (k * 29) % 110));
    }
    for (int mode : {0, 1, 2, 3})
        for (float degrees : {45.0f, -17.0f}) {
            Matrix M;
            M.translate(Point4D{57, 33, 0, 0});
            M.rotate(degrees * 3.1415927f / 180);
            M.translate(Point4D{-57, -33, 0, 0});
            Matrix const inverse = M.invert();
            Image::Descriptor d = src->descriptor();
            d.dod = region;
            ImagePtr const out(new Image(d));
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x)
                    for (int c = 0; c < 4; ++c) reinterpret_cast<float*>(out->pixel(x, y))[c] = std::numeric_limits<float>::quiet_NaN();
            ASSERT_TRUE(transformModalSpans(*engine, src, out, region, inverse, mode, spans.data()));
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x) {
                    std::pair<int, int> const& span = spans[std::size_t(y - region.y0)];
                    bool const kept = x >= span.first && x < span.second;
                    std::array<float, 4> const want = kept ? singlePrecisionBlend(*src, inverse, x, y, mode) : std::array<float, 4>{};
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(float(test::geo::at(*out, x, y, c)), want[std::size_t(c)])
                            << degrees << " degrees, mode " << mode << " at " << x << "," << y << " channel " << c;
                }
        }
}

// The mean of a shutter's samples to the bit: each pixel the running sum of the single-precision
// blends in order, ((s0 + s1) + s2) ..., over the count, for samples that stay inside the source
// (small shakes), samples whose taps cross its edges, rows that end short of eight and rows
// longer than the runs the mean takes at once (1024 pixels).
TEST(TransformModal, TheMeanOfSamplesIsTheirRunningSumOverTheCount) {
    ImagePtr const src = test::geo::noise({300, 90}, Box(2, 1, 290, 85), Image::kChannelMask_RGBA, 17);
    auto shake = [](int k) {
        Matrix M;
        M.translate(Point4D{150.0f + 0.37f * float(k), 45.0f - 0.21f * float(k), 0, 0});
        M.rotate((0.4f + 0.05f * float(k)) * 3.1415927f / 180);
        M.scale(Point4D{1.08f, 1.08f, 1, 0});
        M.translate(Point4D{-150, -45, 0, 0});
        return M.invert();
    };
    boost::intrusive_ptr<CpuEngine> engine(new CpuEngine);
    for (int n : {1, 2, 5})
        for (bool turns : {false, true})
            for (int mode : {0, 1, 2, 3}) {
                std::vector<Matrix> inverses;
                for (int k = 0; k < n; ++k) inverses.push_back(turns ? someInverse(5.0f + 20.0f * float(k)) : shake(k));
                for (Box const region : {turns ? Box(-9, -5, 301, 95) : Box(13, 9, 270, 78), Box(-900, 40, 1301, 43)}) {
                    Image::Descriptor d = src->descriptor();
                    d.dod = region;
                    ImagePtr const out(new Image(d));
                    ASSERT_TRUE(transformModalMean(*engine, src, out, region, inverses.data(), n, mode));
                    for (int y = region.y0; y < region.y1; ++y)
                        for (int x = region.x0; x < region.x1; ++x) {
                            std::array<float, 4> sum{};
                            for (int k = 0; k < n; ++k) {
                                std::array<float, 4> const s = singlePrecisionBlend(*src, inverses[std::size_t(k)], x, y, mode);
                                for (int c = 0; c < 4; ++c) sum[std::size_t(c)] = k == 0 ? s[std::size_t(c)] : s[std::size_t(c)] + sum[std::size_t(c)];
                            }
                            for (int c = 0; c < 4; ++c)
                                ASSERT_EQ(float(test::geo::at(*out, x, y, c)), sum[std::size_t(c)] / float(n))
                                    << n << " samples, turns " << turns << ", mode " << mode << " at " << x << "," << y << " channel " << c;
                        }
                }
            }
}

// A one-row picture sampled along x: output x samples at x + shift.
ImagePtr shifted(ImagePtr const& src, float shift, bool draft, int mode) {
    Matrix inverse;
    inverse.translate(Point4D{shift, 0, 0, 0});
    return run(src, Box(-12, 0, 20, 1), inverse, draft, mode);
}

// Where the rules turn, on the row x0 = 0, w = 5 with pixel i holding i + 1.
TEST(TransformModal, TheRulesAtTheEdges) {
    ImagePtr const row = test::geo::make({5, 1}, Box(0, 0, 5, 1), Image::kChannelMask_A, [](int x, int, int) { return float(x + 1); });
    // Transparent, bilinear: half a pixel left of x0 gives half the edge pixel; a pixel or more, zero.
    EXPECT_EQ(test::geo::at(*shifted(row, -0.5f, false, 0), 0, 0, 0), 0.5);
    EXPECT_EQ(test::geo::at(*shifted(row, -1.0f, false, 0), 0, 0, 0), 0.0);
    EXPECT_EQ(test::geo::at(*shifted(row, -3.0f, false, 0), 0, 0, 0), 0.0);
    // Repeat: far away, the nearest edge pixel, in either filter.
    for (bool draft : {false, true}) {
        EXPECT_NEAR(test::geo::at(*shifted(row, -1000.3f, draft, 1), 0, 0, 0), 1.0, 1e-6);
        EXPECT_NEAR(test::geo::at(*shifted(row, 1000.6f, draft, 1), 0, 0, 0), 5.0, 1e-6);
    }
    // Reflect: x0 - 1 reads x0, x1 reads x1 - 1; period 2w.
    ImagePtr const reflect = shifted(row, 0.0f, true, 2);
    EXPECT_EQ(test::geo::at(*reflect, -1, 0, 0), 1.0);
    EXPECT_EQ(test::geo::at(*reflect, 5, 0, 0), 5.0);
    for (int x = -12; x < 10; ++x) EXPECT_EQ(test::geo::at(*reflect, x, 0, 0), test::geo::at(*reflect, x + 10, 0, 0)) << x;
    // Draft: -0.5 selects pixel 0, -0.6 pixel -1 (zero in Transparent); the same rounding below zero.
    EXPECT_EQ(test::geo::at(*shifted(row, -0.5f, true, 0), 0, 0, 0), 1.0);
    EXPECT_EQ(test::geo::at(*shifted(row, -0.6f, true, 0), 0, 0, 0), 0.0);
    EXPECT_EQ(test::geo::at(*shifted(row, -0.5f, true, 2), -2, 0, 0), 2.0);  // -2.5 selects -2, read as 1
    EXPECT_EQ(test::geo::at(*shifted(row, -0.6f, true, 2), -2, 0, 0), 3.0);  // -2.6 selects -3, read as 2
    EXPECT_EQ(test::geo::at(*shifted(row, 0.5f, true, 0), 1, 0, 0), 3.0);  // 1.5 rounds up to 2
}

// Reflect and Wrap read the tap a whole number of periods away at every distance from the box:
// on a row of 5 pixels from x0 = 3 (pixel i holding i + 1), nearest taps from 7 periods left to 7
// right of it, each against the fold taken a period at a time.
TEST(TransformModal, ReflectAndWrapFoldEveryDistance) {
    int const x0 = 3, w = 5;
    ImagePtr const row =
        test::geo::make({x0 + w, 1}, Box(x0, 0, x0 + w, 1), Image::kChannelMask_A, [](int x, int, int) { return float(x + 1); });
    for (int mode : {2, 3}) {
        Box const region(x0 - 7 * 2 * w, 0, x0 + 8 * 2 * w, 1);
        ImagePtr const wide = run(row, region, Matrix(), true, mode);
        for (int x = region.x0; x < region.x1; ++x) {
            int m = x - x0;
            int const period = mode == 2 ? 2 * w : w;
            while (m < 0) m += period;
            while (m >= period) m -= period;
            int const i = mode == 3 || m < w ? x0 + m : x0 + 2 * w - 1 - m;
            ASSERT_EQ(test::geo::at(*wide, x, 0, 0), double(i + 1)) << (mode == 2 ? "reflect" : "wrap") << " at " << x;
        }
    }
}

// A source without data gives zero everywhere; positions that are not numbers give zero; a mode
// outside the four reads as Transparent; an RGB source reads alpha 1 when asked (resize).
TEST(TransformModal, OddInputs) {
    ImagePtr const none = test::geo::noise({10, 10}, Box(), Image::kChannelMask_RGBA, 1);
    ImagePtr const zero = run(none, Box(0, 0, 10, 10), Matrix(), false, 1);
    EXPECT_EQ(test::geo::maxDiff(*zero, *test::geo::make({10, 10}, Box(0, 0, 10, 10), Image::kChannelMask_RGBA,
                                                         [](int, int, int) { return 0.0f; }),
                                 Box(0, 0, 10, 10)),
              0.0);
    ImagePtr const src = test::geo::noise({10, 10}, Box(0, 0, 10, 10), Image::kChannelMask_RGBA, 2);
    Matrix nan;
    nan[12] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(test::geo::at(*run(src, Box(0, 0, 4, 4), nan, false, 1), 2, 2, 0), 0.0);
    Matrix inverse = someInverse(40);
    EXPECT_EQ(test::geo::maxDiff(*run(src, Box(-5, -5, 20, 20), inverse, false, 7), *run(src, Box(-5, -5, 20, 20), inverse, false, 0),
                                 Box(-5, -5, 20, 20)),
              0.0);
    ImagePtr rgb = test::geo::noise({10, 10}, Box(0, 0, 10, 10), Image::kChannelMask_RGB, 3);
    ImagePtr const opaque = run(rgb, Box(0, 0, 10, 10), someInverse(10), false, 0, true);
    ImagePtr const stored = run(rgb, Box(0, 0, 10, 10), someInverse(10), false, 0, false);
    double const inner = test::geo::at(*opaque, 5, 5, 3);
    EXPECT_NEAR(inner, 1.0, 1e-6);
    EXPECT_NE(test::geo::at(*stored, 5, 5, 3), inner);
}

}  // namespace
}  // namespace fxx::TransformModal_test
