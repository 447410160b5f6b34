#include "imaging/SmearSpin.h"

#include "image/Image.h"
#include "imaging/tests/SmearSpinTurns.h"
#include "tests/support/ImageFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The rings against the spin's integral written out in double: the mean over each pixel's arc of
// the source read bilinearly by the edge rule, 4096 steps along the arc; a tile against the whole
// box; what the rings read; the layout's edge cases.
namespace fxx::SmearSpin_test {
namespace {

using test::component;
using test::descriptor;
using test::fillPicture;
using test::GuardedImage;
using test::Turn;
using test::turns;

long fold(long k, long e0, long e1, SmearEdgeMode mode) {
    if (k >= e0 && k < e1) return k;
    if (mode == SmearEdgeMode::Transparent) return -1L << 40;
    if (mode == SmearEdgeMode::Repeat) return k < e0 ? e0 : e1 - 1;
    long const w = e1 - e0;
    long r = (k - e0) % (2 * w);
    if (r < 0) r += 2 * w;
    return r < w ? e0 + r : e0 + 2 * w - 1 - r;
}

double texel(Image const& src, long i, long j, SmearEdgeMode mode, int c) {
    long const x = fold(i, src.dod.x0, src.dod.x1, mode), y = fold(j, src.dod.y0, src.dod.y1, mode);
    if (x < src.dod.x0 || y < src.dod.y0) return 0;
    return component<float>(src, int(x), int(y), c);
}

// The integral over the pixel's arc from phi0 over `span` radians, by the trapezoid rule in steps of
// at most 1/8 pixel (2048 at least).
std::array<double, 4> arcIntegral(Image const& src, SmearSpin const& s, SmearEdgeMode mode, double ux, double uy,
                                  double phi0, double span) {
    std::array<double, 4> sum{};
    double const arc = std::abs(span) * std::hypot(ux * s.axes.x, uy * s.axes.y);
    int const n = std::max(2048, int(arc * 8));
    for (int i = 0; i <= n; ++i) {
        double const phi = phi0 + span * i / n, c = std::cos(phi), sn = std::sin(phi);
        double const sx = s.origin.x + s.axes.x * (c * ux - sn * uy), sy = s.origin.y + s.axes.y * (sn * ux + c * uy);
        double const fx = std::floor(sx), fy = std::floor(sy), ax = sx - fx, ay = sy - fy;
        long const i0 = long(fx), j0 = long(fy);
        double const w = (i == 0 || i == n ? 0.5 : 1.0) * span / n;
        for (int ch = 0; ch < 4; ++ch) {
            double const top = (1 - ax) * texel(src, i0, j0, mode, ch) + ax * texel(src, i0 + 1, j0, mode, ch);
            double const bottom =
                (1 - ax) * texel(src, i0, j0 + 1, mode, ch) + ax * texel(src, i0 + 1, j0 + 1, mode, ch);
            sum[std::size_t(ch)] += w * ((1 - ay) * top + ay * bottom);
        }
    }
    return sum;
}

// The mean over the pixel's arc: its whole turns once (the same integral each) and the rest.
std::array<double, 4> arcMean(Image const& src, SmearSpin const& s, SmearEdgeMode mode, int x, int y) {
    double const ux = (x - s.centre.x) / s.inward.x, uy = (y - s.centre.y) / s.inward.y;
    double const lo = std::min(s.phi0, s.phi1), span = std::abs(s.phi1 - s.phi0);
    double const turns = std::floor(span / (2 * M_PI)), rest = span - turns * 2 * M_PI;
    std::array<double, 4> sum = arcIntegral(src, s, mode, ux, uy, lo, rest);
    if (turns > 0) {
        std::array<double, 4> const turn = arcIntegral(src, s, mode, ux, uy, lo + rest, 2 * M_PI);
        for (int c = 0; c < 4; ++c) sum[std::size_t(c)] += turns * turn[std::size_t(c)];
    }
    for (double& v : sum) v /= span;
    return sum;
}

// Within 6e-3 of the integral on every pixel of a picture of pixel noise and hard edges (the
// rings' spacing of half a source pixel; 5e-3 measured), 2.5e-3 at the 99th percentile; and every
// pixel of the box written, none outside it.
TEST(SmearSpin, StandsWithinTheRingsSpacingOfTheArcMean) {
    Box const frame(0, 0, 96, 72);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
    fillPicture(*src, 5);
    for (Turn const& t : turns()) {
        SCOPED_TRACE(t.name);
        GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
        Operator::EvalContext ctx;
        Box const box(3, 2, 93, 70);
        std::vector<float> before;
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x)
                for (int c = 0; c < 4; ++c) before.push_back(component<float>(*dst, x, y, c));
        cpuSpinSmear(ctx, *src, *dst, box, t.spin, t.mode, false);
        std::vector<double> far;
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) {
                bool const sampled = (x + 2 * y) % 6 == 0;  // a sixth of the pixels against the integral
                if (!box.contains(x, y)) {
                    std::size_t const at = 4 * (std::size_t(y) * 96 + std::size_t(x));
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(std::memcmp(&before[at + std::size_t(c)],
                                              reinterpret_cast<float const*>(dst->pixel(x, y)) + c, 4),
                                  0)
                            << "written at " << x << "," << y;
                    continue;
                }
                if (!sampled) continue;
                std::array<double, 4> const want = arcMean(*src, t.spin, t.mode, x, y);
                double worst = 0;
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(component<float>(*dst, x, y, c) - want[std::size_t(c)]));
                far.push_back(worst);
            }
        std::sort(far.begin(), far.end());
        EXPECT_LE(far.back(), 6e-3);
        EXPECT_LE(far[std::size_t(0.99 * double(far.size() - 1))], 2.5e-3);
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// A tile of the box equals the box's pixels, given (under Transparent) only what spinReads says it
// reads.
TEST(SmearSpin, TilesGivenTheirReadsEqualTheWhole) {
    Box const frame(0, 0, 96, 72);
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
    fillPicture(*src, 9);
    for (Turn const& t : turns()) {
        SCOPED_TRACE(t.name);
        GuardedImage whole(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
        Operator::EvalContext ctx;
        cpuSpinSmear(ctx, *src, *whole, frame, t.spin, t.mode, false);
        // Corners, the middle, and the row of the centre left of it (angles either side of pi).
        for (Box const tile : {Box(0, 0, 32, 24), Box(70, 50, 96, 72), Box(30, 20, 60, 50), Box(0, 22, 30, 46)}) {
            // Under Transparent the source poisoned beyond the reads (under the other rules the
            // samples beyond the frame fold back into it, wherever: the source whole).
            Box const reads = t.mode == SmearEdgeMode::Transparent ? spinReads(t.spin, tile).intersect(frame) : frame;
            GuardedImage part(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
            for (int y = frame.y0; y < frame.y1; ++y)
                for (int x = frame.x0; x < frame.x1; ++x)
                    for (int c = 0; c < 4; ++c)
                        test::setComponent<float>(*part, x, y, c,
                                                  reads.contains(x, y) ? component<float>(*src, x, y, c) : 1e6f);
            GuardedImage out(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, tile));
            cpuSpinSmear(ctx, *part, *out, tile, t.spin, t.mode, false);
            double worst = 0;
            for (int y = tile.y0; y < tile.y1; ++y)
                for (int x = tile.x0; x < tile.x1; ++x)
                    for (int c = 0; c < 4; ++c)
                        worst = std::max(worst, double(std::abs(component<float>(*out, x, y, c) -
                                                                component<float>(*whole, x, y, c))));
            EXPECT_LE(worst, 1e-5) << "tile " << tile.x0 << "," << tile.y0;
        }
    }
}

// A bad source value (an infinity, a NaN) reads as 0, as beyond the data box under Transparent:
// the rings equal those of the source with 0 there, and every pixel is finite.
TEST(SmearSpin, BadSourceValuesReadAsZero) {
    Box const frame(0, 0, 96, 72);
    GuardedImage bad(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
    GuardedImage zero(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
    fillPicture(*bad, 4);
    fillPicture(*zero, 4);
    float const values[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity()};
    int const at[][2] = {{70, 36}, {20, 10}, {48, 60}};
    for (int i = 0; i < 3; ++i) {
        test::setComponent<float>(*bad, at[i][0], at[i][1], i, values[i]);
        test::setComponent<float>(*zero, at[i][0], at[i][1], i, 0.0f);
    }
    for (Turn const& t : turns()) {
        SCOPED_TRACE(t.name);
        GuardedImage a(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
        GuardedImage b(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
        Operator::EvalContext ctx;
        cpuSpinSmear(ctx, *bad, *a, frame, t.spin, t.mode, false);
        cpuSpinSmear(ctx, *zero, *b, frame, t.spin, t.mode, false);
        double worst = 0;
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    float const v = component<float>(*a, x, y, c);
                    ASSERT_TRUE(std::isfinite(v)) << x << "," << y;
                    worst = std::max(worst, double(std::abs(v - component<float>(*b, x, y, c))));
                }
        EXPECT_LE(worst, 1e-6);
    }
}

}  // namespace
}  // namespace fxx::SmearSpin_test
