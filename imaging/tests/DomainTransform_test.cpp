// The domain-transform filter on the host against a direct reference (the window of every pixel
// found by scanning its whole line, means in double), the documented windows, edge separation and
// sigma schedules, the detail recombination, and OpenCV's ximgproc dtFilter (NC) as a peer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "core/Exception.h"
#include "image/Image.h"
#include "imaging/DomainTransform.h"
#include "imaging/Threads.h"
#include "imaging/tests/ImageTestUtil.h"

namespace fxx::DomainTransform_test {
namespace {

using imaging::test::describe;
using imaging::test::fillRandom;
using imaging::test::sample;
using ImagePtr = boost::intrusive_ptr<Image>;

float const kSqrt3 = 1.7320508f;

ImagePtr floatImage(Box const& dod, Image::ChannelMask mask) {
    return ImagePtr(new Image(describe(dod, Image::kFormat_Float, mask)));
}
ImagePtr randomImage(Box const& dod, Image::ChannelMask mask, std::uint32_t seed) {
    ImagePtr image = floatImage(dod, mask);
    fillRandom(*image, seed);
    return image;
}

// ---- reference ------------------------------------------------------------------------------

// Pixels of the box as doubles, C per pixel.
struct Field {
    Box box;
    int C;
    std::vector<double> v;
    Field(Box const& b, int c) : box(b), C(c), v(std::size_t(b.width()) * b.height() * c) {}
    double& at(int x, int y, int c) { return v[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * C + c]; }
    double at(int x, int y, int c) const { return v[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * C + c]; }
};

Field fieldOf(Image const& image, Box const& box) {
    int const C = Image::channelCount(image.channelMask);
    Field f(box, C);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < C; ++c) f.at(x, y, c) = sample<float>(image, x, y, c);
    return f;
}

// Distances along rows (horizontal) or columns, in float as the filter accumulates them.
Field distances(Field const& guide, float ratio, bool horizontal) {
    Field d(guide.box, 1);
    Box const b = guide.box;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            bool const first = horizontal ? x == b.x0 : y == b.y0;
            if (first) {
                d.at(x, y, 0) = 0;
                continue;
            }
            int const px = horizontal ? x - 1 : x, py = horizontal ? y : y - 1;
            float delta = 0;
            if (guide.C == 1)
                delta = std::fabs(float(guide.at(x, y, 0)) - float(guide.at(px, py, 0)));
            else
                for (int c = 0; c < 3; ++c) delta += std::fabs(float(guide.at(x, y, c)) - float(guide.at(px, py, c)));
            d.at(x, y, 0) = double((float(d.at(px, py, 0)) + 1.0f) + ratio * delta);
        }
    return d;
}

// One pass: every pixel the mean of the pixels of its line with d(i) - r <= d(j) < d(i) + r.
Field pass(Field const& in, Field const& d, float r, bool horizontal) {
    Field out(in.box, in.C);
    Box const b = in.box;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            double const here = d.at(x, y, 0);
            int const n = horizontal ? b.width() : b.height();
            std::vector<double> sum(in.C, 0.0);
            int count = 0;
            for (int j = 0; j < n; ++j) {
                int const jx = horizontal ? b.x0 + j : x, jy = horizontal ? y : b.y0 + j;
                double const dj = d.at(jx, jy, 0);
                if (here - r <= dj && dj < here + r) {
                    for (int c = 0; c < in.C; ++c) sum[c] += in.at(jx, jy, c);
                    ++count;
                }
            }
            for (int c = 0; c < in.C; ++c) out.at(x, y, c) = sum[c] / count;
        }
    return out;
}

Field reference(Image const& image, Box const& box, int N, float sigmaS, float sigmaR) {
    Field data = fieldOf(image, box);
    Field const dh = distances(data, sigmaS / sigmaR, true), dv = distances(data, sigmaS / sigmaR, false);
    float const s = sigmaS * kSqrt3, d = std::sqrt(float(1 << (2 * N)) - 1.0f);
    for (int i = 0; i < N; ++i) {
        float const r = float(1 << (N - 1 - i)) * s / d * kSqrt3;
        data = pass(pass(data, dh, r, true), dv, r, false);
    }
    return data;
}

double worst(Image const& got, Field const& want) {
    double w = 0;
    for (int y = want.box.y0; y < want.box.y1; ++y)
        for (int x = want.box.x0; x < want.box.x1; ++x)
            for (int c = 0; c < want.C; ++c) w = std::max(w, std::abs(sample<float>(got, x, y, c) - want.at(x, y, c)));
    return w;
}

struct Job {
    DomainTransfer dt;
    ImagePtr h, v;
    DomainTransfer::Kernels kernels;
    explicit Job(Box const& box) {
        Image::Descriptor d = describe(box, Image::kFormat_Float, Image::kChannelMask_A);
        d.alphaType = Image::ALPHA_OPAQUE;
        h = ImagePtr(new Image(d));
        v = ImagePtr(new Image(d));
    }
    ImagePtr apply(ImagePtr const& data, int N, float sigmaS, float sigmaR, Box const& box) {
        return dt.apply(nullptr, kernels, data, h, v, N, sigmaS, sigmaR, box);
    }
};

// ---- filter ---------------------------------------------------------------------------------

TEST(DomainTransform, MatchesTheDirectReference) {
    struct Case {
        Image::ChannelMask mask;
        int N;
        float sigmaS, sigmaR;
    } const cases[] = {
        {Image::kChannelMask_A, 1, 4.0f, 0.5f}, {Image::kChannelMask_A, 2, 6.0f, 0.2f}, {Image::kChannelMask_RGBA, 1, 3.0f, 1.0f},
        {Image::kChannelMask_RGBA, 3, 8.0f, 0.3f}, {Image::kChannelMask_RGB, 2, 5.0f, 2.0f},
        // Windows wider than the box (every window reaches both ends of its line) and windows of a
        // pixel or two (every step moves an end by a varying count).
        {Image::kChannelMask_A, 1, 60.0f, 50.0f}, {Image::kChannelMask_A, 2, 3.0f, 0.02f},
    };
    // The second box is wide enough for whole blocks of columns beside a ragged last one, its
    // height no multiple of 4; the third for whole groups of the columns' pass (64) beside a
    // ragged one.
    Box const dod(-4, 3, 150, 45), boxes[] = {{-2, 5, 47, 41}, {-4, 3, 50, 42}, {-4, 3, 150, 40}};
    for (Box const& box : boxes)
        for (Case const& c : cases) {
            ImagePtr data = randomImage(dod, c.mask, 40 + c.N);
            Job run(box);
            ImagePtr got = run.apply(data, c.N, c.sigmaS, c.sigmaR, box);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->dod, box);
            EXPECT_LT(worst(*got, reference(*data, box, c.N, c.sigmaS, c.sigmaR)), 2e-5)
                << c.mask << " N " << c.N << " sigmas " << c.sigmaS << ", " << c.sigmaR << " box width " << box.width();
        }
}

// Grain on smooth shades, a picture's usual state: every distance step a little different and the
// windows many pixels wide, where the host filters eight lines at a time. Boxes with whole blocks
// of eight rows and columns beside ragged last ones.
TEST(DomainTransform, GrainOnSmoothShadesMatchesTheDirectReference) {
    Box const dod(-3, 2, 70, 61);
    ImagePtr const data = floatImage(dod, Image::kChannelMask_A);
    fillRandom(*data, 61, 0.0f, 0.01f);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            *reinterpret_cast<float*>(data->pixel(x, y)) += 0.4f + 0.2f * std::sin(0.05f * float(x) + 0.03f * float(y));
    struct Case {
        int N;
        float sigmaS, sigmaR;
    } const cases[] = {{1, 8.0f, 0.1f}, {2, 12.0f, 0.08f}, {3, 20.0f, 0.15f}};
    for (Box const& box : {Box(-3, 2, 70, 61), Box(0, 5, 64, 45)})
        for (Case const& c : cases) {
            Job run(box);
            ImagePtr const got = run.apply(data, c.N, c.sigmaS, c.sigmaR, box);
            ASSERT_TRUE(got);
            EXPECT_LT(worst(*got, reference(*data, box, c.N, c.sigmaS, c.sigmaR)), 2e-5)
                << "N " << c.N << " sigmas " << c.sigmaS << ", " << c.sigmaR << " box width " << box.width();
        }
}

// The host shares a pass's rows (blocks of eight) and columns (groups of 64) out in chunks to
// whichever thread comes free: every thread count, one to more than there are chunks, gives the
// same bits, and those match the direct reference. One-channel boxes of many chunks each way and
// ragged ends, on grain over smooth shades (lines in lanes) and on noise (lines in pairs).
TEST(DomainTransform, EveryThreadCountGivesTheSameResult) {
    Box const box(-5, 1, 330, 214);  // 213 rows: 26 blocks and a ragged row; 335 columns: 5 groups and 15
    ImagePtr const grain = floatImage(box, Image::kChannelMask_A), noise = randomImage(box, Image::kChannelMask_A, 7);
    fillRandom(*grain, 62, 0.0f, 0.01f);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            *reinterpret_cast<float*>(grain->pixel(x, y)) +=
                0.5f + 0.3f * std::sin(0.04f * float(x) - 0.05f * float(y));
    for (ImagePtr const& data : {grain, noise}) {
        Field const want = reference(*data, box, 2, 10.0f, 0.1f);
        ImagePtr first;
        for (int threads : {1, 2, 3, 5, 16, 0}) {
            std::optional<imaging::ScopedThreadLimit> limit;
            if (threads > 0) limit.emplace(threads);
            Job run(box);
            ImagePtr const got = run.apply(data, 2, 10.0f, 0.1f, box);
            ASSERT_TRUE(got);
            if (!first) {
                first = got;
                EXPECT_LT(worst(*got, want), 2e-5);
                continue;
            }
            for (int y = box.y0; y < box.y1; ++y)
                ASSERT_EQ(std::memcmp(got->pixel(box.x0, y), first->pixel(box.x0, y), std::size_t(box.width()) * 4), 0)
                    << (data == grain ? "grain" : "noise") << " threads " << threads << " row " << y;
        }
    }
}

// filter2DPair filters two planes sharing the transforms (a motion's x and y guided by the motion)
// in place: each plane comes out as filter2D makes it, to the bit, and both match the direct
// reference. A four-channel guide of flat patches and steps (windows cut short at its edges) and of
// noise (every window end moving by a varying count), radii of a pixel or two and wider than the
// box, and boxes inside the planes' data with ragged ends: an odd row and column count beyond
// whole groups of columns, one row, one column.
TEST(DomainTransform, PairOfPlanesIsFilter2DOfEachToTheBit) {
    Box const dod(-6, -2, 150, 47);
    ImagePtr const patches = floatImage(dod, Image::kChannelMask_RGBA), noise = randomImage(dod, Image::kChannelMask_RGBA, 71);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            float* g = reinterpret_cast<float*>(patches->pixel(x, y));
            g[0] = float((x + 6) / 23) * 1.5f, g[1] = float((y + 2) / 9) * -0.75f, g[2] = 0, g[3] = 1;
        }
    struct Case {
        char const* name;
        ImagePtr guide;
        float ratio, sigma;
        Box box;
    } const cases[] = {
        {"patches", patches, 8.0f, 6.0f, Box(-5, -1, 143, 46)}, {"patches wide", patches, 2.0f, 90.0f, Box(-6, -2, 150, 47)},
        {"noise", noise, 3.0f, 1.5f, Box(-3, 0, 140, 45)},      {"noise one row", noise, 3.0f, 4.0f, Box(-6, 10, 150, 11)},
        {"noise one column", noise, 3.0f, 4.0f, Box(7, -2, 8, 47)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Job run(c.box);
        run.dt.calTransform(nullptr, run.kernels, *c.guide, *run.h, *run.v, c.ratio, c.box);
        ImagePtr const first = randomImage(dod, Image::kChannelMask_A, 72), second = randomImage(dod, Image::kChannelMask_A, 73);
        ImagePtr const want[2] = {run.dt.filter2D(nullptr, run.kernels, first, run.h, run.v, c.sigma, c.box),
                                  run.dt.filter2D(nullptr, run.kernels, second, run.h, run.v, c.sigma, c.box)};
        Field const guide = fieldOf(*c.guide, c.box);
        Field const dh = distances(guide, c.ratio, true), dv = distances(guide, c.ratio, false);
        float const r = c.sigma * kSqrt3;
        Field const direct[2] = {pass(pass(fieldOf(*first, c.box), dh, r, true), dv, r, false),
                                 pass(pass(fieldOf(*second, c.box), dh, r, true), dv, r, false)};
        run.dt.filter2DPair(nullptr, *first, *second, *run.h, *run.v, c.sigma, c.box);
        ImagePtr const got[2] = {first, second};
        for (int p = 0; p < 2; ++p) {
            for (int y = c.box.y0; y < c.box.y1; ++y)
                ASSERT_EQ(std::memcmp(got[p]->pixel(c.box.x0, y), want[p]->pixel(c.box.x0, y), std::size_t(c.box.width()) * 4), 0)
                    << "plane " << p << " row " << y;
            EXPECT_LT(worst(*got[p], direct[p]), 2e-5) << "plane " << p;
        }
        // Outside the box the planes are left as they were.
        ImagePtr const before = randomImage(dod, Image::kChannelMask_A, 72);
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x)
                if (!c.box.contains(x, y)) ASSERT_EQ(sample<float>(*first, x, y, 0), sample<float>(*before, x, y, 0));
    }
    // Images that are not one-channel host floats are refused.
    Job run(Box(0, 0, 8, 8));
    ImagePtr const four = randomImage(Box(0, 0, 8, 8), Image::kChannelMask_RGBA, 74), one = randomImage(Box(0, 0, 8, 8), Image::kChannelMask_A, 75);
    EXPECT_THROW(run.dt.filter2DPair(nullptr, *four, *one, *run.h, *run.v, 2.0f, Box(0, 0, 8, 8)), Exception);
}

// filterFlowPair is the flow's x and y split into planes, filter2DPair at each sigma and merged
// back within the kept box, to the bit: the flow's blue and alpha and everything outside the kept
// box left as they were. Kept boxes on and off the columns' groups of 64 and the 4 x 4 blocks,
// touching the box's edges, one row and one column.
TEST(DomainTransform, FlowPairIsTheSplitPlanesPairToTheBit) {
    Box const dod(-6, -2, 210, 47);
    struct Case {
        char const* name;
        float ratio, sigmas[2];
        Box box, kept;
    } const cases[] = {
        {"inside", 3.0f, {4.0f, 2.0f}, Box(-5, -1, 205, 46), Box(3, 5, 150, 40)},
        {"the whole box", 8.0f, {6.0f, 3.0f}, Box(-6, -2, 210, 47), Box(-6, -2, 210, 47)},
        {"ragged", 2.0f, {30.0f, 15.0f}, Box(-3, 0, 201, 45), Box(57, 1, 130, 44)},
        {"one row", 3.0f, {4.0f, 2.0f}, Box(-6, 0, 210, 45), Box(0, 20, 200, 21)},
        {"one column", 3.0f, {4.0f, 2.0f}, Box(-6, -2, 210, 47), Box(61, -2, 62, 47)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const flow = randomImage(dod, Image::kChannelMask_RGBA, 81),
                       before = randomImage(dod, Image::kChannelMask_RGBA, 81);
        Job run(c.box);
        run.dt.calTransform(nullptr, run.kernels, *flow, *run.h, *run.v, c.ratio, c.box);
        ImagePtr const want[2] = {floatImage(c.box, Image::kChannelMask_A), floatImage(c.box, Image::kChannelMask_A)};
        for (int y = c.box.y0; y < c.box.y1; ++y)
            for (int x = c.box.x0; x < c.box.x1; ++x)
                for (int p = 0; p < 2; ++p)
                    reinterpret_cast<float*>(want[p]->pixel(x, y))[0] = sample<float>(*flow, x, y, p);
        for (float const sigma : c.sigmas)
            run.dt.filter2DPair(nullptr, *want[0], *want[1], *run.h, *run.v, sigma, c.box);
        ImagePtr const first = floatImage(c.box, Image::kChannelMask_A),
                       second = floatImage(c.box, Image::kChannelMask_A);
        run.dt.filterFlowPair(nullptr, *flow, *first, *second, *run.h, *run.v, c.sigmas, c.box, c.kept);
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    float const got = sample<float>(*flow, x, y, ch);
                    bool const kept = c.kept.contains(x, y) && ch < 2;
                    float const expect = kept ? sample<float>(*want[ch], x, y, 0) : sample<float>(*before, x, y, ch);
                    ASSERT_EQ(std::memcmp(&got, &expect, sizeof got), 0)
                        << "x " << x << " y " << y << " channel " << ch;
                }
    }
    // A kept box beyond the box leaves the flow; a flow that is not four channels is refused.
    Box const box(0, 0, 8, 8);
    Job run(box);
    ImagePtr const flow = randomImage(box, Image::kChannelMask_RGBA, 82),
                   same = randomImage(box, Image::kChannelMask_RGBA, 82);
    ImagePtr const a = floatImage(box, Image::kChannelMask_A), b = floatImage(box, Image::kChannelMask_A);
    run.dt.calTransform(nullptr, run.kernels, *flow, *run.h, *run.v, 2.0f, box);
    run.dt.filterFlowPair(nullptr, *flow, *a, *b, *run.h, *run.v, {2.0f, 1.0f}, box, Box(4, 4, 9, 8));
    for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(flow->pixel(0, y), same->pixel(0, y), 8 * 16), 0) << "row " << y;
    EXPECT_THROW(run.dt.filterFlowPair(nullptr, *a, *a, *b, *run.h, *run.v, {2.0f, 1.0f}, box, box), Exception);
}

// boostDetail's smoothings are apply's two iterations: with gains that leave one smoothing alone
// (L0 + 0 (L1 - L0) + 0 (L2 - L1) + 0 (in - L2) is L0 to the bit, and so on) its result is
// apply's layer bit for bit, though the host's one-channel passes there make the rows' distances
// from the input as they read it and the smoothings share transforms of one ratio. Grain on
// smooth shades (lines in lanes) and noise (lines in pairs), at widths whose three ratios are and
// are not all equal to the bit, and over a box whose columns end in a short group and whose rows
// in a short set of four.
TEST(DomainTransform, DetailLayersAreApplysToTheBit) {
    for (Box const box : {Box(0, 0, 400, 40), Box(-2, 3, 3838, 19), Box(1, 2, 131, 25)}) {
        ImagePtr const grain = floatImage(box, Image::kChannelMask_A);
        ImagePtr const noise = randomImage(box, Image::kChannelMask_A, 9);
        fillRandom(*grain, 63, 0.0f, 0.01f);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                *reinterpret_cast<float*>(grain->pixel(x, y)) +=
                    0.5f + 0.3f * std::sin(0.02f * float(x) - 0.05f * float(y));
        float const w = float(box.width());
        struct Layer {
            std::array<float, 3> gains;
            float sigmaS, sigmaR;
        } const layers[] = {{{0, 0, 0}, std::max(0.028125f * w, 5.0f), 0.225f},
                            {{1, 0, 0}, std::max(0.01875f * w, 5.0f), 0.15f},
                            {{1, 1, 0}, std::max(0.0125f * w, 5.0f), 0.1f}};
        for (ImagePtr const& in : {grain, noise})
            for (Layer const& l : layers) {
                Job run(box);
                ImagePtr const want = run.apply(in, 2, l.sigmaS, l.sigmaR, box);
                ImagePtr const got = DomainTransfer().boostDetail(nullptr, in, box, l.gains[0], l.gains[1], l.gains[2]);
                ASSERT_TRUE(want && got);
                for (int y = box.y0; y < box.y1; ++y)
                    ASSERT_EQ(
                        std::memcmp(got->pixel(box.x0, y), want->pixel(box.x0, y), std::size_t(box.width()) * 4), 0)
                        << (in == grain ? "grain" : "noise") << " width " << box.width() << " sigmaS " << l.sigmaS
                        << " row " << y;
            }
    }
}

// boostDetail recombines its smoothings, apply's two iterations, as (in - L2) fine + ((L2 - L1)
// medium + ((L1 - L0) coarse + L0)) in float, L0 taken as L1 where the coarse gain is 1 and L1 as
// L2 where the medium gain is 1 besides: the host makes its smoothings side by side and the
// recombination as the last columns' pass goes, yet the result is that formula's over apply's
// layers bit for bit. Gains that make one, two and three smoothings; grain (lines in lanes) and
// noise (lines in pairs); boxes whose ratios are all equal to the bit, partly and not at all, of
// rows not a multiple of four and columns not of the passes' groups; one thread and all; the
// result written over an input the caller gives away; and the layers handed out unrecombined
// (detailLayers), recombined row by row (recombineDetailRow).
TEST(DomainTransform, DetailRecombinesApplysLayersToTheBit) {
    for (Box const box : {Box(0, 0, 400, 42), Box(-2, 3, 3838, 19), Box(5, -1, 135, 37)}) {
        ImagePtr const grain = floatImage(box, Image::kChannelMask_A);
        ImagePtr const noise = randomImage(box, Image::kChannelMask_A, 19);
        fillRandom(*grain, 64, 0.0f, 0.01f);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                *reinterpret_cast<float*>(grain->pixel(x, y)) +=
                    0.5f + 0.3f * std::sin(0.03f * float(x) - 0.04f * float(y));
        float const w = float(box.width());
        for (ImagePtr const& in : {grain, noise}) {
            auto layer = [&](float sigmaS, float sigmaR) {
                Job run(box);
                return run.apply(in, 2, sigmaS, sigmaR, box);
            };
            ImagePtr const L2 = layer(std::max(0.0125f * w, 5.0f), 0.1f);
            ImagePtr const L1 = layer(std::max(0.01875f * w, 5.0f), 0.15f);
            ImagePtr const L0 = layer(std::max(0.028125f * w, 5.0f), 0.225f);
            for (std::array<float, 3> const g :
                 {std::array<float, 3>{2, 0.5f, 3}, {1, 2, 3}, {1, 1, 3}, {-0.5f, 1, 0.25f}, {1, 0.4f, 0.6f}}) {
                bool const coarseCancels = g[0] == 1.0f, mediumCancels = coarseCancels && g[1] == 1.0f;
                Image const& l2 = *L2;
                Image const& l1 = mediumCancels ? *L2 : *L1;
                Image const& l0 = coarseCancels ? l1 : *L0;
                // One thread, all of them, and all writing over a copy of the input given away.
                for (int const mode : {1, 0, -1}) {
                    int const threads = std::max(mode, 0);
                    std::optional<imaging::ScopedThreadLimit> limit;
                    if (threads > 0) limit.emplace(threads);
                    ImagePtr given;
                    if (mode < 0) {
                        given = floatImage(box, Image::kChannelMask_A);
                        for (int y = box.y0; y < box.y1; ++y)
                            std::memcpy(given->pixel(box.x0, y), in->pixel(box.x0, y), std::size_t(box.width()) * 4);
                    }
                    ImagePtr const got = given ? DomainTransfer().boostDetail(nullptr, given, box, g[0], g[1], g[2], 0, true)
                                               : DomainTransfer().boostDetail(nullptr, in, box, g[0], g[1], g[2]);
                    ASSERT_TRUE(got);
                    if (given) EXPECT_EQ(got.get(), given.get()) << "the result is written over the input given away";
                    for (int y = box.y0; y < box.y1; ++y)
                        for (int x = box.x0; x < box.x1; ++x) {
                            float const a = sample<float>(*in, x, y, 0), b2 = sample<float>(l2, x, y, 0);
                            float const b1 = sample<float>(l1, x, y, 0), b0 = sample<float>(l0, x, y, 0);
                            float const want = (a - b2) * g[2] + ((b2 - b1) * g[1] + ((b1 - b0) * g[0] + b0));
                            ASSERT_EQ(sample<float>(*got, x, y, 0), want)
                                << (in == grain ? "grain" : "noise") << " width " << box.width() << " gains " << g[0]
                                << " " << g[1] << " " << g[2] << " threads " << threads << (given ? " over the input" : "")
                                << " at " << x << "," << y;
                        }
                    if (given) continue;
                    // The smoothings handed out unrecombined are apply's layers, and each row of
                    // them recombined by recombineDetailRow is the formula's; so too where the
                    // input is made row by row as the filter asks for it (from `in`, into a
                    // picture left unmade until then).
                    for (bool const filled : {false, true}) {
                        ImagePtr const made = filled ? floatImage(box, Image::kChannelMask_A) : in;
                        if (filled)
                            for (int y = box.y0; y < box.y1; ++y)
                                std::fill_n(reinterpret_cast<float*>(made->pixel(box.x0, y)), box.width(), -1.0f);
                        std::function<void(int, int, int)> const fill = [&](int x0, int x1, int y) {
                            std::memcpy(made->pixel(x0, y), in->pixel(x0, y), std::size_t(x1 - x0) * 4);
                        };
                        DomainTransfer::DetailLayers const layers =
                            DomainTransfer().detailLayers(nullptr, made, box, g[0], g[1], g[2], 0, filled ? &fill : nullptr);
                        ASSERT_TRUE(layers.l0 && layers.l1 && layers.l2);
                        std::vector<float> row(std::size_t(box.width()));
                        for (int y = box.y0; y < box.y1; ++y) {
                            auto at = [&](Image const& image) { return reinterpret_cast<float const*>(image.pixel(box.x0, y)); };
                            DomainTransfer::recombineDetailRow(at(*in), at(*layers.l0), at(*layers.l1), at(*layers.l2),
                                                               row.data(), box.width(), g[0], g[1], g[2]);
                            for (int x = box.x0; x < box.x1; ++x) {
                                float const a = sample<float>(*in, x, y, 0), b2 = sample<float>(l2, x, y, 0);
                                float const b1 = sample<float>(l1, x, y, 0), b0 = sample<float>(l0, x, y, 0);
                                ASSERT_EQ(sample<float>(*layers.l2, x, y, 0), b2) << "L2 at " << x << "," << y;
                                ASSERT_EQ(sample<float>(*layers.l1, x, y, 0), b1) << "L1 at " << x << "," << y;
                                ASSERT_EQ(sample<float>(*layers.l0, x, y, 0), b0) << "L0 at " << x << "," << y;
                                ASSERT_EQ(row[std::size_t(x - box.x0)], (a - b2) * g[2] + ((b2 - b1) * g[1] + ((b1 - b0) * g[0] + b0)))
                                    << (in == grain ? "grain" : "noise") << " width " << box.width() << " gains " << g[0]
                                    << " " << g[1] << " " << g[2] << " threads " << threads << (filled ? " made" : "")
                                    << " row by row at " << x << "," << y;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Without colour changes H(x) = x: the window of i runs from i - floor(r) to i + ceil(r) - 1.
TEST(DomainTransform, FlatGuideWindows) {
    Box const box(0, 0, 20, 1);
    for (float r : {3.0f, 2.5f}) {
        ImagePtr data = floatImage(box, Image::kChannelMask_RGBA);
        // Colour flat, alpha a ramp: alpha does not count in the transform and is averaged.
        for (int x = 0; x < 20; ++x)
            for (int c = 0; c < 4; ++c) sample<float>(*data, x, 0, c) = c == 3 ? float(x * x) : 0.25f;
        Job run(box);
        run.dt.calTransform(nullptr, run.kernels, *data, *run.h, *run.v, 10.0f, box);
        ImagePtr got = run.dt.filter2D(nullptr, run.kernels, data, run.h, run.v, r / kSqrt3, box);
        int const lo = int(std::floor(r)), hi = int(std::ceil(r)) - 1;
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(sample<float>(*run.h, x, 0, 0), float(x));
            double sum = 0;
            int n = 0;
            for (int j = std::max(0, x - lo); j <= std::min(19, x + hi); ++j, ++n) sum += double(j) * j;
            EXPECT_NEAR(sample<float>(*got, x, 0, 3), sum / n, 1e-3) << "r " << r << " x " << x;
            EXPECT_NEAR(sample<float>(*got, x, 0, 0), 0.25f, 1e-6);
        }
    }
}

// Two flat halves split by a step the window cannot cross: nothing is mixed.
TEST(DomainTransform, StepEdgesAreNotCrossed) {
    Box const box(0, 0, 40, 24);
    ImagePtr data = floatImage(box, Image::kChannelMask_A);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) sample<float>(*data, x, y, 0) = x < 17 ? 0.2f : 0.7f;
    // One pass of radius 6 sqrt(3) = 10.4; the step adds 1 + (6 / 0.2) x 0.5 = 16 to the distance.
    Job run(box);
    ImagePtr got = run.apply(data, 1, 6.0f, 0.2f, box);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_FLOAT_EQ(sample<float>(*got, x, y, 0), x < 17 ? 0.2f : 0.7f) << x << "," << y;
}

TEST(DomainTransform, OnePixelWideBoxSmoothsOnlyDownTheColumn) {
    Box const box(5, 0, 6, 30);
    ImagePtr data = randomImage(Box(0, 0, 10, 30), Image::kChannelMask_A, 9);
    Job run(box);
    ImagePtr got = run.apply(data, 1, 3.0f, 100.0f, box);
    for (int y = 0; y < 30; ++y) EXPECT_EQ(sample<float>(*run.h, 5, y, 0), 0.0f);
    EXPECT_LT(worst(*got, reference(*data, box, 1, 3.0f, 100.0f)), 1e-5);
    double change = 0;
    for (int y = 0; y < 30; ++y) change += std::abs(sample<float>(*got, 5, y, 0) - sample<float>(*data, 5, y, 0));
    EXPECT_GT(change, 0.1);
}

TEST(DomainTransform, IterationCountsAndDegenerateSettings) {
    Box const box(0, 0, 32, 24);
    ImagePtr data = randomImage(box, Image::kChannelMask_RGBA, 3);
    Job run(box);
    // N = 1 is one pass with radius sigmaS sqrt(3).
    ImagePtr one = run.apply(data, 1, 4.0f, 0.5f, box);
    run.dt.calTransform(nullptr, run.kernels, *data, *run.h, *run.v, 4.0f / 0.5f, box);
    ImagePtr pass = run.dt.filter2D(nullptr, run.kernels, data, run.h, run.v, 4.0f, box);
    EXPECT_LT(worst(*one, fieldOf(*pass, box)), 1e-6);
    EXPECT_FALSE(run.apply(data, 0, 4.0f, 0.5f, box));
    // The convenience form always runs two iterations.
    ImagePtr two = run.apply(data, 2, 4.0f, 0.5f, box);
    for (int n : {1, 5}) EXPECT_LT(worst(*run.dt.apply(nullptr, data, box, n, 4.0f, 0.5f), fieldOf(*two, box)), 1e-6);
    EXPECT_FALSE(run.dt.apply(nullptr, ImagePtr(), box, 2, 4.0f, 0.5f));
    // Sigmas that are not positive and empty boxes give the data back; N >= 16 is refused.
    for (auto [s, r] : {std::pair{0.0f, 0.5f}, std::pair{-1.0f, 0.5f}, std::pair{4.0f, 0.0f}, std::pair{4.0f, NAN}}) {
        EXPECT_EQ(run.apply(data, 2, s, r, box), data);
        EXPECT_EQ(run.dt.apply(nullptr, data, box, 2, s, r), data);
    }
    EXPECT_EQ(run.apply(data, 2, 4.0f, 0.5f, Box()), data);
    EXPECT_EQ(run.dt.filter2D(nullptr, run.kernels, data, run.h, run.v, 0.0f, box), data);
    EXPECT_THROW(run.apply(data, 16, 4.0f, 0.5f, box), Exception);
    EXPECT_TRUE(run.apply(data, 15, 4.0f, 0.5f, box));
    // Images that do not cover the box are refused.
    EXPECT_THROW(run.apply(data, 1, 4.0f, 0.5f, Box(0, 0, 33, 24)), Exception);
}

// ---- smoothing and detail -------------------------------------------------------------------

TEST(DomainTransform, SmoothingAndDetailGains) {
    DomainTransfer dt;
    for (int width : {400, 100}) {
        Box const box(0, 0, width, 20);
        ImagePtr in = randomImage(box, Image::kChannelMask_A, 50 + width);
        auto layer = [&](int N, float sigmaS, float sigmaR) {
            Job run(box);
            return fieldOf(*run.apply(in, N, sigmaS, sigmaR, box), box);
        };
        float const w = float(width);
        Field const S = layer(1, std::max(0.0125f * w, 5.0f), 0.1f);
        Field const L2 = layer(2, std::max(0.0125f * w, 5.0f), 0.1f);
        Field const L1 = layer(2, std::max(0.01875f * w, 5.0f), 0.15f);
        Field const L0 = layer(2, std::max(0.028125f * w, 5.0f), 0.225f);
        if (width == 400) {
            EXPECT_FLOAT_EQ(std::max(0.01875f * w, 5.0f), 7.5f);
            EXPECT_FLOAT_EQ(std::max(0.028125f * w, 5.0f), 11.25f);
        }
        EXPECT_LT(worst(*dt.smoothing(nullptr, in, box, 1.0f), fieldOf(*in, box)), 1e-6);
        EXPECT_LT(worst(*dt.smoothing(nullptr, in, box, 0.0f), S), 1e-6);
        EXPECT_LT(worst(*dt.boostDetail(nullptr, in, box, 1, 1, 1), fieldOf(*in, box)), 1e-6);
        EXPECT_LT(worst(*dt.boostDetail(nullptr, in, box, 0, 0, 0), L0), 1e-6);
        EXPECT_LT(worst(*dt.boostDetail(nullptr, in, box, 1, 0, 0), L1), 1e-6);
        EXPECT_LT(worst(*dt.boostDetail(nullptr, in, box, 1, 1, 0), L2), 1e-6);
        // Mixed gains, among them coarse (and medium) gains of 1, whose bands cancel a smoothing.
        for (std::array<float, 3> const g : {std::array<float, 3>{2, 0.5f, 3}, {1, 0.5f, 3}, {1, 1, 3}}) {
            Field mixed(box, 1);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < width; ++x)
                    mixed.at(x, y, 0) = L0.at(x, y, 0) + g[0] * (L1.at(x, y, 0) - L0.at(x, y, 0)) +
                                        g[1] * (L2.at(x, y, 0) - L1.at(x, y, 0)) +
                                        g[2] * (sample<float>(*in, x, y, 0) - L2.at(x, y, 0));
            EXPECT_LT(worst(*dt.boostDetail(nullptr, in, box, g[0], g[1], g[2]), mixed), 1e-5) << g[0] << " " << g[1];
        }
    }
    // A constant input comes out unchanged for any gains.
    Box const box(0, 0, 64, 16);
    ImagePtr flat = floatImage(box, Image::kChannelMask_A);
    imaging::test::fillValue(*flat, 0.375f);
    EXPECT_LT(worst(*dt.boostDetail(nullptr, flat, box, 3, -2, 5), fieldOf(*flat, box)), 1e-6);
    EXPECT_LT(worst(*dt.smoothing(nullptr, flat, box, 7), fieldOf(*flat, box)), 1e-6);
}

// OpenCV's domain transform in its normalised-convolution mode: the same schedule of sigmas and
// the same distances, windows closed at both ends; pixels whose window boundary falls between the
// two conventions are rare on random data, so the mean difference is tiny and the largest small.
TEST(DomainTransform, AgreesWithOpenCvDtFilter) {
    int const w = 120, h = 90;
    Box const box(0, 0, w, h);
    for (bool colour : {false, true}) {
        ImagePtr data = randomImage(box, colour ? Image::kChannelMask_RGBA : Image::kChannelMask_A, colour ? 77 : 78);
        Job run(box);
        float const sigmaS = 6.0f, sigmaR = 0.8f;
        ImagePtr got = run.apply(data, 3, sigmaS, sigmaR, box);
        cv::Mat const src(h, w, colour ? CV_32FC4 : CV_32FC1, data->data, std::size_t(data->rowBytes));
        cv::Mat guide = src;
        if (colour) {
            cv::Mat planes[4];
            cv::split(src, planes);
            cv::merge(planes, 3, guide);
        }
        cv::Mat out;
        cv::ximgproc::dtFilter(guide, src, out, sigmaS, sigmaR, cv::ximgproc::DTF_NC, 3);
        int const C = colour ? 4 : 1;
        double sum = 0, largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < C; ++c) {
                    double d = std::abs(double(out.ptr<float>(y)[x * C + c]) - sample<float>(*got, x, y, c));
                    sum += d;
                    largest = std::max(largest, d);
                }
        double const meanDiff = sum / (double(w) * h * C);
        EXPECT_LT(meanDiff, 2e-3) << (colour ? "colour" : "mono");
        EXPECT_LT(largest, 0.1) << (colour ? "colour" : "mono");
    }
}

}  // namespace
}  // namespace fxx::DomainTransform_test
