// Defocus against its known answers (flat mattes with zero corner blocks, the smoothed step, the
// erode mapping) and against a direct double-precision convolution with the recurrence's weights:
// each side q, q^2, ..., q^(r+1) over its first r + 1 taps, then the tail (q - 1) q^i.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::Defocus_test {
namespace {

using namespace corvale;

// Weight of the sample i taps away on one side (i = 0 is the sample itself).
double sideWeight(double q, int r, int i) { return i <= r ? std::pow(q, i + 1) : std::pow(q, i) * (q - 1); }

// The line smoothing by direct convolution; samples beyond the line count as 0.
std::vector<double> smoothRef(std::vector<double> const& a, int r) {
    // Chosen so that q^r = 0.04; for r = 2, q is 0.2. It is rounded to float first and then
    // widened, so the reference starts from a single-precision ratio.
    double const q = double(float(std::pow(0.04, 1.0 / r)));
    double g = 0;
    for (int i = 1; i <= r; ++i) g += std::pow(q, i);
    // The normalizer is 2 * (q + ... + q^r). On each side the negative tail sums to -q^(r+1) and
    // cancels the last positive tap, so the weights add up to exactly this and a flat line keeps
    // its value far from the ends. For r = 1: q = 0.04, the side sums to 0.04 and g is 0.08.
    g *= 2;
    int const n = int(a.size());
    std::vector<double> out(a.size());
    for (int j = 0; j < n; ++j) {
        double s = 0;
        // Both sides include the sample itself, so it counts twice. Samples beyond the line are
        // simply absent from the sum, which is the same as zeros there, and the result falls
        // toward the ends.
        for (int m = 0; m < n; ++m) s += a[size_t(m)] * sideWeight(q, r, std::abs(j - m)) * (m == j ? 2 : 1);
        out[size_t(j)] = s / g;
    }
    return out;
}

// Separable smoothing of a plane with zeros beyond the image; with a top value the row results
// are clamped to 0..top and truncated before the column pass reads them, as stored pixels are.
std::vector<double> planeRef(std::vector<double> const& p, int w, int h, int r, double top = 0) {
    // Rows first, then columns. With truncation between the passes the order shows in the result,
    // so it has to be the same as in the code under test.
    std::vector<double> rows(p.size()), out(p.size());
    for (int y = 0; y < h; ++y) {
        std::vector<double> line(p.begin() + y * w, p.begin() + (y + 1) * w);
        auto s = smoothRef(line, r);
        // A top of 0 leaves the row results as they are, which is the float case. The clamp
        // matters because the tail weights are negative and can push a value below 0.
        if (top > 0)
            for (double& v : s) v = std::trunc(std::clamp(v, 0.0, top));
        std::copy(s.begin(), s.end(), rows.begin() + y * w);
    }
    for (int x = 0; x < w; ++x) {
        std::vector<double> line(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) line[size_t(y)] = rows[size_t(y * w + x)];
        auto s = smoothRef(line, r);
        for (int y = 0; y < h; ++y) out[size_t(y * w + x)] = s[size_t(y)];
    }
    return out;
}

// Sets the process-wide worker count for one scope. The destructor puts it back to 1 even when a
// failed ASSERT returns from the test early, so later tests are not affected.
struct Threads {
    explicit Threads(int n) { setCorvaleRenderThreads(n); }
    ~Threads() { setCorvaleRenderThreads(1); }
};

TEST(Defocus, FlatMatteCornersFallWhereTheCornerBlocksAreZero) {
    struct Case {
        int radius, corner;
    };
    // The corner gets darker as the radius grows, from 64670 at radius 3 to 52516 at radius 30.
    // All four corners must agree, with one worker and with four.
    for (Case c : {Case{3, 64670}, Case{5, 61832}, Case{10, 57440}, Case{20, 53949}, Case{30, 52516}}) {
        for (int threads : {1, 4}) {
            Threads t(threads);
            // Large enough that radius 30 still leaves an inner area: columns 32 to 67 and rows 32
            // to 57 lie radius + 2 or more from each edge and must stay at full value.
            int const w = 100, h = 90;
            std::vector<pixeli> img(size_t(w * h), pixeli{1, 2, 3, 65535});
            doDefocusMask(img.data(), w, h, c.radius, 0, 0.0f);
            auto at = [&](int x, int y) { return img[size_t(y * w + x)]; };
            EXPECT_EQ(at(0, 0).a, c.corner) << c.radius;
            EXPECT_EQ(at(w - 1, 0).a, c.corner) << c.radius;
            EXPECT_EQ(at(0, h - 1).a, c.corner) << c.radius;
            EXPECT_EQ(at(w - 1, h - 1).a, c.corner) << c.radius;
            for (int y = c.radius + 2; y < h - c.radius - 2; ++y)
                for (int x = c.radius + 2; x < w - c.radius - 2; ++x) ASSERT_EQ(at(x, y).a, 65535) << c.radius;
            for (pixeli p : img) ASSERT_TRUE(p.r == 1 && p.g == 2 && p.b == 3);
        }
    }
    // Radii 1 and 2: each pass truncates after single-precision arithmetic.
    for (int radius : {1, 2}) {
        // Here a full value may lose up to 2 levels, so the inner area is held to 65533 and not to
        // exactly 65535.
        std::vector<pixeli> img(100 * 90, pixeli{0, 0, 0, 65535});
        doDefocusMask(img.data(), 100, 90, radius, 0, 0.0f);
        for (int y = radius + 2; y < 90 - radius - 2; ++y)
            for (int x = radius + 2; x < 100 - radius - 2; ++x) ASSERT_GE(img[size_t(y * 100 + x)].a, 65533);
    }
}

TEST(Defocus, RowPassOfAStepAndOfRandomLinesMatchesTheConvolution) {
    // 100 zeros then 100 full values, radius 5: the row pass stores columns from the radius on.
    std::vector<pixeli> line(200, pixeli{0, 0, 0, 0});
    for (int i = 100; i < 200; ++i) line[size_t(i)].a = 65535;
    // The width passed is 200 - 2 * 5 = 190, while the row stride stays 200.
    doDefocusMaskX(line.data(), 190, 1, 200, 1, 5);
    // Column 99 has its nearest full sample one tap away. With q = 0.5253 its weight is (1.0624 -
    // 0.5253) / 2.1247 = 0.2528, which gives 16564. Column 95 is 5 taps away, where the last
    // positive tap and the tail cancel to 0. Mirrored inner values add up to 65534, one short
    // because both are truncated.
    int const expected[10] = {0, 1233, 3582, 8053, 16564, 48970, 57481, 61952, 64301, 65535};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(line[size_t(95 + i)].a, expected[i]) << i;

    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(0, 65535);
    for (int r : {1, 4, 17, 40}) {
        std::vector<pixeli> buf(300);
        std::vector<double> a(300);
        for (size_t i = 0; i < buf.size(); ++i) {
            buf[i] = {0, 0, 0, uint16_t(value(rng))};
            a[i] = buf[i].a;
        }
        auto want = smoothRef(a, r);
        // The width leaves out a radius at both ends, as in the step above. Columns before r are
        // not part of the pass's result, so the comparison starts at r.
        doDefocusMaskX(buf.data(), 300 - 2 * r, 1, 300, 1, r);
        for (int i = r; i < 300; ++i)
            ASSERT_NEAR(buf[size_t(i)].a, std::clamp(want[size_t(i)], 0.0, 65535.0), 2.0) << r << " " << i;
    }
}

TEST(Defocus, ErodeAndChokeMapTheMatte) {
    // Radius 0: only the erode works, the choke flag has no effect.
    struct Case {
        uint16_t in, out;
    };
    for (int choke : {0, 1}) {
        // With erode 0.5 the matte loses 32767.5 and is stretched by about 2: 40000 gives 7232.5 *
        // 1.99997 = 14464.8, stored as 14465. 32768 just survives as 1, while 32767 goes negative
        // and is held at 0.
        for (Case c : {Case{65535, 65534}, Case{40000, 14465}, Case{32768, 1}, Case{32767, 0}, Case{100, 0}}) {
            pixeli p = {7, 8, 9, c.in};
            doDefocusMask(&p, 1, 1, 0, choke, 0.5f);
            EXPECT_EQ(p.a, c.out) << c.in;
            EXPECT_TRUE(p.r == 7 && p.g == 8 && p.b == 9);
            // The float form erodes on the 16-bit scale, without the rounding term.
            pixelf f = {7, 8, 9, float(c.in)};
            doDefocusMask_float(&f, 1, 1, 0, choke, 65535.0f, 0.5f);
            double const J = 65535.0 * 0.5, K = 65536.0 / (65536.0 - J);
            // The formula truncates 14464.8 to 14464 where the 16-bit form gave 14465, so the
            // tolerance is one level.
            EXPECT_NEAR(f.a, std::clamp(std::trunc((c.in - J) * K), 0.0, 65535.0), 1.0) << c.in;
        }
    }
    // 8-bit, radius 0: the choke step turns only 255 into 254, the erode then works on that.
    for (int x : {255, 254, 200, 0}) {
        unsigned char m = uint8_t(x);
        doDefocusMask_8(&m, 1, 1, 0, 1, 0.25f);
        // With erode 0.25, 255 is first lowered to 254 and then gives (254 - 63.75) * 256 / 192.25
        // = 253.3, so 253. An input of 254 ends at the same value, and 200 becomes 181.
        double const chosen = x == 255 ? 254 : x;
        double const e = std::clamp(std::trunc((chosen - 255 * 0.25) * 256 / (256 - 255 * 0.25)), 0.0, 254.0);
        EXPECT_EQ(m, uint8_t(e)) << x;
    }
    // Radius 0 and erode 0: nothing changes.
    pixeli p = {1, 2, 3, 12345};
    doDefocusMask(&p, 1, 1, 0, 1, 0.0f);
    EXPECT_EQ(p.a, 12345);
}

TEST(Defocus, ColourDefocusAtThreeDepthsMatchesTheSeparableConvolution) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(0, 255);
    int const w = 37, h = 23;
    // Radius 30 is larger than the image is high, so the sums there run past both edges and the
    // zeros beyond the image count heavily.
    for (int r : {1, 3, 30}) {
        std::vector<pixelf> f(size_t(w * h));
        std::vector<pixeli> i16(f.size());
        std::vector<pixel_bgr8> i8(f.size());
        std::vector<double> R(f.size()), R8(f.size());
        for (size_t i = 0; i < f.size(); ++i) {
            // One random value drives all three depths: times 257 it spans 0 to 65535, so 255 in
            // the 8-bit frame matches 65535 in the others. Red is the channel compared below.
            int const v = value(rng);
            f[i] = {float(v * 257), float(v * 100), 1000.0f, 4321.0f};
            i16[i] = {uint16_t(v * 257), uint16_t(v * 100), 1000, 4321};
            i8[i] = {uint8_t(v), uint8_t(v), uint8_t(v)};
            R[i] = v * 257;
            R8[i] = v;
        }
        auto want = planeRef(R, w, h, r);
        // The integer references truncate the row results at their own depth, unlike the float
        // one. A single shared reference would not match the stored intermediate pixels.
        auto want16 = planeRef(R, w, h, r, 65535);
        auto want8 = planeRef(R8, w, h, r, 255);
        doDefocus_float(f.data(), w, h, r);
        doDefocus(i16.data(), w, h, r);
        doDefocus_8(i8.data(), w, h, r);
        for (size_t i = 0; i < f.size(); ++i) {
            // The allowance grows with the value: 0.05 near black and about 1.36 at 65535.
            ASSERT_NEAR(f[i].r, want[i], 0.05 + want[i] * 2e-5) << r << " " << i;
            ASSERT_NEAR(i16[i].r, std::clamp(want16[i], 0.0, 65535.0), 1.5) << r << " " << i;
            ASSERT_NEAR(i8[i].r, std::clamp(want8[i], 0.0, 255.0), 1.5) << r << " " << i;
            ASSERT_EQ(f[i].a, 4321.0f);
            ASSERT_EQ(i16[i].a, 4321);
        }
    }
    // A flat colour darkens toward the edges, within about the radius.
    std::vector<pixeli> flat(size_t(80 * 80), pixeli{30000, 30000, 30000, 0});
    doDefocus(flat.data(), 80, 80, 5);
    // At a corner each axis keeps 0.5 + 0.5253 / 2.1247 = 0.747 of the colour, so about 0.558 *
    // 30000 = 16750 is expected, well under the limit. The centre is 40 pixels from the nearest
    // edge and stays flat.
    EXPECT_LT(flat[0].r, 20000);
    EXPECT_NEAR(flat[size_t(40 * 80 + 40)].r, 30000, 2);
}

TEST(Defocus, FloatMatteFollowsTheSixteenBitMatteAndThreadsChangeNothing) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(0, 65535);
    int const w = 64, h = 48;
    std::vector<pixeli> a(size_t(w * h));
    for (auto& p : a) p = {0, 0, 0, uint16_t(value(rng))};
    std::vector<pixelf> f(a.size());
    for (size_t i = 0; i < a.size(); ++i) f[i] = {0, 0, 0, float(a[i].a)};
    // Copied before the first call, because the matte is changed in place.
    std::vector<pixeli> b = a;
    {
        Threads t(1);
        doDefocusMask(a.data(), w, h, 6, 1, 0.1f);
    }
    {
        Threads t(4);
        doDefocusMask(b.data(), w, h, 6, 1, 0.1f);
    }
    doDefocusMask_float(f.data(), w, h, 6, 1, 65535.0f, 0.1f);
    for (size_t i = 0; i < a.size(); ++i) {
        // The worker count may not change a single level, while the float form may differ from the
        // 16-bit one by up to 3 because it does not round to whole levels in the same way.
        ASSERT_EQ(a[i].a, b[i].a);
        ASSERT_NEAR(f[i].a, a[i].a, 3.0) << i;
    }
}

TEST(Defocus, BadInputChangesNothing) {
    std::vector<pixeli> img(16, pixeli{1, 2, 3, 4});
    std::vector<pixelf> fimg(16, pixelf{1, 2, 3, 4});
    std::vector<pixel_bgr8> bimg(16, pixel_bgr8{1, 2, 3});
    std::vector<unsigned char> m(16, 9);
    struct Case {
        int w, h, r;
    };
    // An empty width, an empty height, a negative width and a negative radius. The same buffers go
    // through all the calls, so one check at the end covers them together.
    for (Case c : {Case{0, 4, 3}, Case{4, 0, 3}, Case{-4, 4, 3}, Case{4, 4, -1}}) {
        doDefocusMask(img.data(), c.w, c.h, c.r, 1, 0.5f);
        doDefocusMask_float(fimg.data(), c.w, c.h, c.r, 1, 65535.0f, 0.5f);
        doDefocusMask_8(m.data(), c.w, c.h, c.r, 1, 0.5f);
        doDefocus(img.data(), c.w, c.h, c.r);
        doDefocus_float(fimg.data(), c.w, c.h, c.r);
        doDefocus_8(bimg.data(), c.w, c.h, c.r);
    }
    doDefocusMask(nullptr, 4, 4, 3, 1, 0.5f);
    doDefocusMask_float(nullptr, 4, 4, 3, 1, 65535.0f, 0.5f);
    // A valid buffer with a top value of 0 must be refused too.
    doDefocusMask_float(fimg.data(), 4, 4, 3, 1, 0.0f, 0.5f);
    doDefocusMask_8(nullptr, 4, 4, 3, 1, 0.5f);
    doDefocus(nullptr, 4, 4, 3);
    doDefocus_float(nullptr, 4, 4, 3);
    doDefocus_8(nullptr, 4, 4, 3);
    doDefocusMaskX(nullptr, 4, 4, 10, 10, 3);
    // The single passes get their own bad input, a null buffer for the rows and a width of 0 for
    // the columns, because the calls above may return before reaching them.
    doDefocusMaskY(img.data(), 0, 4, 4, 4, 3);
    for (auto p : img) EXPECT_TRUE(p.r == 1 && p.g == 2 && p.b == 3 && p.a == 4);
    for (auto p : fimg) EXPECT_TRUE(p.r == 1 && p.a == 4);
    // The 8-bit pixel is filled in the order b, g, r, so the first value, 1, is blue.
    for (auto p : bimg) EXPECT_TRUE(p.b == 1 && p.g == 2 && p.r == 3);
    for (auto v : m) EXPECT_EQ(v, 9);
}

}  // namespace
}  // namespace fxx::Defocus_test
