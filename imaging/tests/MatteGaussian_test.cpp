/*
 * Tests matteGaussian, a blur steered per pixel by a one-channel matte, in three ways. One suite
 * compares it with a double-precision reference run over the same box, within a tolerance. Single
 * tests then pin exact or near-exact properties: a zero matte, a full matte, a sharp edge, and
 * in-place or threaded runs. The last suite runs the four-lane and the widest path on equal inputs
 * and demands the same bytes.
 */
#include "imaging/RecursiveGaussian.h"

#include "imaging/Threads.h"
#include "imaging/tests/Reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace fxx::imaging::MatteGaussian_test {
namespace {

using test::FloatImage;

// The whole box through the double-precision reference: rows (src into dst), then columns of dst.
FloatImage referenceMatteBlur(FloatImage const& src, FloatImage const& matte, Rect box, float sx, float sy) {
    // Starting from a copy of the source leaves pixels outside the box at their source values,
    // which the caller's comparison over the whole frame relies on.
    FloatImage out = src;
    // A sigma of zero skips its pass, so with both at zero the source comes back unchanged.
    if (sx > 0)
        for (int y = box.y0; y < box.y1; ++y) {
            std::vector<double> px, m;
            for (int x = box.x0; x < box.x1; ++x) {
                for (int k = 0; k < 4; ++k) px.push_back(out.at(x, y, k));
                m.push_back(matte.at(x, y, 0));
            }
            test::referenceMatteLine(px, m, sx);
            // The line buffer counts from the box edge, four values to a pixel: with box.x0 = 2,
            // channel 1 of x = 5 sits at 3 * 4 + 1 = 13.
            for (int x = box.x0; x < box.x1; ++x)
                for (int k = 0; k < 4; ++k) out.at(x, y, k) = float(px[std::size_t(x - box.x0) * 4 + k]);
        }
    // Columns read the row pass's output, already rounded to float, so the two passes must stay in
    // this order.
    if (sy > 0)
        for (int x = box.x0; x < box.x1; ++x) {
            std::vector<double> px, m;
            for (int y = box.y0; y < box.y1; ++y) {
                for (int k = 0; k < 4; ++k) px.push_back(out.at(x, y, k));
                m.push_back(matte.at(x, y, 0));
            }
            test::referenceMatteLine(px, m, sy);
            for (int y = box.y0; y < box.y1; ++y)
                for (int k = 0; k < 4; ++k) out.at(x, y, k) = float(px[std::size_t(y - box.y0) * 4 + k]);
        }
    return out;
}

struct MatteCase {
    char const* name;
    // Called with frame coordinates for each pixel of the frame, including those outside the box.
    std::function<float(int x, int y)> matte;
    float sx, sy;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// readable form.
void PrintTo(MatteCase const& c, std::ostream* os) {
    *os << c.name << " sigma " << c.sx << "," << c.sy;
}

class MatteBlur : public ::testing::TestWithParam<MatteCase> {};

TEST_P(MatteBlur, MatchesDoubleRecursionWithPerPixelCoefficients) {
    MatteCase const& c = GetParam();
    // The box leaves margins of 2 pixels left, right and below, and 3 above, so a write outside it
    // can be noticed.
    Rect frame{0, 0, 45, 38}, box{2, 3, 43, 36};
    FloatImage src(frame, 4), matte(frame, 1);
    src.randomize(31, -0.2f, 1.3f);
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 45; ++x) matte.at(x, y, 0) = c.matte(x, y);
    FloatImage expected = referenceMatteBlur(src, matte, box, c.sx, c.sy);
    // The margins begin equal to the source, as they do in the reference; the loop below covers
    // the full frame and so also checks that they stay untouched.
    FloatImage dst = src;
    matteGaussian(src.plane(), matte.plane(), dst.plane(), box, c.sx, c.sy);
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 45; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(dst.at(x, y, k), expected.at(x, y, k), 3e-5) << x << "," << y;
}

// Mattes are chosen against the box {2, 3, 43, 36}: x == 2 is the first pixel of each row and y ==
// 35 the last of each column, so "zero first and last" puts zeros at the ends of the recursion.
// "out of range" runs from -1 to 2 in steps of 0.5, and "sharp edge" has no column pass.
INSTANTIATE_TEST_SUITE_P(
    Mattes, MatteBlur,
    ::testing::Values(MatteCase{"ramp", [](int x, int) { return x / 44.0f; }, 6, 4},
                      MatteCase{"random", [](int x, int y) { return float((x * 7919 + y * 104729) % 101) / 100; }, 3,
                                5},
                      MatteCase{"out of range", [](int x, int y) { return float((x + y) % 7) * 0.5f - 1.0f; }, 4, 4},
                      MatteCase{"sharp edge", [](int x, int) { return x < 20 ? 0.0f : 1.0f; }, 8, 0},
                      MatteCase{"zero first and last", [](int x, int y) { return (x == 2 || y == 35) ? 0.0f : 0.7f; },
                                5, 5},
                      MatteCase{"tiny amounts", [](int x, int) { return x % 2 ? 1e-9f : 0.5f; }, 2, 3}));

// Source values from -3 to 3 go well past 0 to 1 in all four channels, alpha included, so clamping
// a held pixel would break the equality. dst is not a copy of src, so held pixels have to be
// written, not skipped.
TEST(MatteBlur, ZeroMatteLeavesTheSourceBitForBit) {
    Rect frame{0, 0, 33, 21};
    FloatImage src(frame, 4), matte(frame, 1, 0.0f), dst(frame, 4);
    src.randomize(4, -3, 3);
    matteGaussian(src.plane(), matte.plane(), dst.plane(), frame, 10, 10);
    EXPECT_EQ(dst.pixels, src.pixels);
}

TEST(MatteBlur, FullMatteIsThePlainBlurWithAlphaClampedEachPass) {
    Rect frame{0, 0, 40, 30};
    FloatImage src(frame, 4), matte(frame, 1, 1.0f), dst(frame, 4), plain(frame, 4);
    // Input within 0 to 1 starts alpha inside the clamp's range, which keeps the plain blur
    // comparable within the small tolerance.
    src.randomize(8, 0.0f, 1.0f);
    matteGaussian(src.plane(), matte.plane(), dst.plane(), frame, 3, 5);
    recursiveGaussian(src.plane(), plain.plane(), frame, 3, 5);
    for (std::size_t i = 0; i < dst.pixels.size(); ++i) ASSERT_NEAR(dst.pixels[i], plain.pixels[i], 2e-5);
}

TEST(MatteBlur, SharpEdgeKeepsTheZeroSideExactly) {
    Rect frame{0, 0, 30, 10};
    FloatImage src(frame, 4), matte(frame, 1), dst(frame, 4);
    src.randomize(12);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x) matte.at(x, y, 0) = x < 15 ? 0.0f : 1.0f;
    // Sigma 6 reaches well across the edge at x = 15, yet pixels on the zero side must not take in
    // anything from the other side. With sy at zero only the row pass is at work.
    matteGaussian(src.plane(), matte.plane(), dst.plane(), frame, 6, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 15; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(dst.at(x, y, k), src.at(x, y, k));
}

TEST(MatteBlur, InPlaceAndThreadCountGiveTheSameResult) {
    Rect frame{0, 0, 51, 37};
    FloatImage src(frame, 4), matte(frame, 1);
    src.randomize(3);
    matte.randomize(4, -0.2f, 1.2f);
    FloatImage reference(frame, 4);
    // Computed out of place and before any thread limit is set; each run below must equal it
    // exactly, not within a tolerance.
    matteGaussian(src.plane(), matte.plane(), reference.plane(), frame, 7, 3);
    // 64 is more than the 37 rows or 51 columns, so there are not enough lines to give each thread
    // one.
    for (int threads : {1, 3, 64}) {
        ScopedThreadLimit limit(threads);
        // A fresh copy for each thread count, since the call overwrites its own input.
        FloatImage inPlace = src;
        matteGaussian(inPlace.plane(), matte.plane(), inPlace.plane(), frame, 7, 3);
        EXPECT_EQ(inPlace.pixels, reference.pixels);
    }
}

// The wide lanes (eight coefficient sets to a vector, two pixels of a column, two rows at once)
// against the four-lane path, to the bit: boxes whose strips end in one pixel, an odd pixel or a
// whole pair, one row or column, rows in odd counts per thread, mattes out of range, NaN, zero
// and tiny, sources with infinities and NaN, in place.
struct LanesCase {
    char const* name;
    // The matte fills the whole frame, while the blur is asked for the box alone; the box must lie
    // inside the frame.
    Rect frame, box;
    float sx, sy;
    std::function<float(int x, int y)> matte;
    // Puts an infinity, a NaN and a negative zero into the source at the box's first, last and
    // middle pixels.
    bool specialSource;
    // Makes each path read and write its own image instead of reading the shared separate source.
    bool inPlace;
};

void PrintTo(LanesCase const& c, std::ostream* os) { *os << c.name; }

class MatteLanesAgree : public ::testing::TestWithParam<LanesCase> {};

TEST_P(MatteLanesAgree, WideLanesGiveTheFourLanePathsBits) {
    LanesCase const& c = GetParam();
    FloatImage src(c.frame, 4), matte(c.frame, 1);
    src.randomize(17, -0.5f, 2.0f);
    if (c.specialSource) {
        src.at(c.box.x0, c.box.y0, 1) = std::numeric_limits<float>::infinity();
        src.at(c.box.x1 - 1, c.box.y1 - 1, 3) = std::numeric_limits<float>::quiet_NaN();
        src.at((c.box.x0 + c.box.x1) / 2, (c.box.y0 + c.box.y1) / 2, 0) = -0.0f;
    }
    for (int y = c.frame.y0; y < c.frame.y1; ++y)
        for (int x = c.frame.x0; x < c.frame.x1; ++x) matte.at(x, y, 0) = c.matte(x, y);
    for (int threads : {1, 5}) {
        ScopedThreadLimit limit(threads);
        // Both outputs start as the source, so bytes outside the box match unless one path writes
        // there.
        FloatImage four = src, wide = src, source = src;
        matteGaussian(c.inPlace ? four.plane() : source.plane(), matte.plane(), four.plane(), c.box, c.sx, c.sy,
                      MatteLanes::Four);
        matteGaussian(c.inPlace ? wide.plane() : source.plane(), matte.plane(), wide.plane(), c.box, c.sx, c.sy,
                      MatteLanes::Widest);
        ASSERT_EQ(wide.pixels.size(), four.pixels.size());
        // Bytes are compared because NaN never equals itself, which would fail matching results,
        // and because -0.0f == 0.0f would hide a difference in sign.
        EXPECT_EQ(std::memcmp(wide.pixels.data(), four.pixels.data(), wide.pixels.size() * sizeof(float)), 0)
            << threads << " threads";
    }
}

// A repeatable sawtooth from 0 to 1 that changes at each step along a row: (2, 1) gives 33 % 29 =
// 4, so 4 / 28 or about 0.14.
float rampMatte(int x, int y) { return float((x * 13 + y * 7) % 29) / 28.0f; }

// Box widths decide how the sixteen-pixel strips end: 48 is three full strips, 35 leaves 3 pixels,
// 38 (from 2 to 40) leaves 6, and 41 leaves 9. Changing a box's width can therefore lose the
// ending its case is named for.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MatteLanesAgree,
    ::testing::Values(
        LanesCase{"strips end on a whole pair", {0, 0, 48, 21}, {0, 0, 48, 21}, 6, 4, rampMatte, false, false},
        LanesCase{"strip ends on an odd pixel", {0, 0, 45, 19}, {2, 1, 43, 18}, 5, 7, rampMatte, true, false},
        LanesCase{"one pixel wide", {0, 0, 1, 9}, {0, 0, 1, 9}, 3, 3, rampMatte, false, false},
        LanesCase{"one row", {0, 0, 37, 1}, {0, 0, 37, 1}, 4, 4, rampMatte, true, false},
        LanesCase{"rows only", {0, 0, 23, 6}, {0, 0, 23, 6}, 9, 0, rampMatte, false, false},
        LanesCase{"columns only", {0, 0, 35, 8}, {1, 0, 34, 8}, 0, 9, rampMatte, false, false},
        LanesCase{"out of range and NaN",
                  {0, 0, 41, 13},
                  {0, 0, 41, 13},
                  8,
                  5,
                  [](int x, int y) {
                      // Each sixth pixel of a row is NaN and the others run from -0.5 to 1.5; the
                      // 3 * y term moves the NaN by three columns on the next row.
                      int const k = (x + 3 * y) % 6;
                      return k == 0 ? std::numeric_limits<float>::quiet_NaN() : float(k) * 0.5f - 1.0f;
                  },
                  true,
                  false},
        LanesCase{"zero and tiny amounts",
                  {0, 0, 30, 11},
                  {0, 0, 30, 11},
                  4,
                  6,
                  [](int x, int y) { return (x + y) % 3 == 0 ? 0.0f : (x % 2 ? 1e-9f : 0.8f); },
                  true,
                  false},
        LanesCase{"in place", {0, 0, 51, 37}, {0, 0, 51, 37}, 7, 3, rampMatte, true, true},
        // Column strips of sixteen pixels ending on three pixels, on three pairs and on nine pixels
        // (past the strip's first vector of sets).
        LanesCase{"strips end on three pixels", {0, 0, 35, 27}, {0, 0, 35, 27}, 6, 5, rampMatte, true, false},
        LanesCase{"strips end on three pairs", {0, 0, 42, 30}, {2, 2, 40, 28}, 5, 6, rampMatte, false, true},
        LanesCase{"strips end on nine pixels", {0, 0, 41, 23}, {0, 0, 41, 23}, 4, 6, rampMatte, true, false},
        // Rows whose first eight matte values of a strip repeat the row above's while a later one
        // does not: the strip's row must take sets of its own.
        LanesCase{"a strip's rows differ past its first eight pixels",
                  {0, 0, 48, 26},
                  {0, 0, 48, 26},
                  5,
                  7,
                  [](int x, int y) { return x % 16 == 12 ? float(y % 5) * 0.2f : float(x % 7) / 6.0f; },
                  false,
                  false},
        // Runs of one value along rows and columns (a spot's held and fully blurred areas), broken
        // by a value clamped to the run's, NaN and a lone other value.
        LanesCase{"runs of one value",
                  {0, 0, 70, 41},
                  {1, 0, 69, 41},
                  6,
                  5,
                  [](int x, int y) {
                      // This pixel lies in a 0.6 block (33 / 19 + 20 / 13 = 2), so it breaks that
                      // run for a single pixel both along its row and down its column.
                      if (x == 33 && y == 20) return 0.3f;
                      if (y == 9 && x > 40) return std::numeric_limits<float>::quiet_NaN();
                      // Blocks of 19 by 13 pixels cycle through 0, 1 and 0.6. Column 50 holds 1.5
                      // where its block is 1, in rows 26 to 38, so the raw values differ there
                      // while the clamped ones agree.
                      int const k = (x / 19 + y / 13) % 3;
                      return k == 0 ? 0.0f : k == 1 ? (x == 50 ? 1.5f : 1.0f) : 0.6f;
                  },
                  false,
                  false}));

}  // namespace
}  // namespace fxx::imaging::MatteGaussian_test
