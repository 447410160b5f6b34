#include "imaging/SeparableBlur.h"

#include "imaging/Threads.h"
#include "imaging/tests/Reference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

namespace fxx::imaging::SeparableBlur_test {
namespace {

using test::FloatImage;

char const* modeName(EdgeMode m) {
    return edgeModeNameList()[int(m)];
}

int cvBorder(EdgeMode m) {
    switch (m) {
        case EdgeMode::Transparent:
            return cv::BORDER_CONSTANT;
        case EdgeMode::Repeat:
            return cv::BORDER_REPLICATE;
        case EdgeMode::Reflect:
            return cv::BORDER_REFLECT;
        case EdgeMode::Wrap:
            return cv::BORDER_WRAP;
    }
    return cv::BORDER_CONSTANT;
}

// The kernel taps of one radius as OpenCV wants them (a column vector, normalised); a pass that
// does not run is the identity.
cv::Mat cvKernel(bool pyramid, double r, bool passRuns) {
    if (!passRuns) return cv::Mat::ones(1, 1, CV_64F);
    int l = int(std::ceil(r));
    cv::Mat k(2 * l + 1, 1, CV_64F);
    double norm = test::referenceNorm(pyramid, r);
    for (int j = -l; j <= l; ++j) k.at<double>(j + l) = test::referenceWeight(pyramid, r, j) / norm;
    return k;
}

// OpenCV's bordered separable filtering of a whole frame, one channel at a time so that every
// channel may have its own radii.
FloatImage opencvSeparable(bool pyramid, FloatImage const& src, double const rx[4], double const ry[4],
                           EdgeMode mode) {
    int w = src.box.width(), h = src.box.height(), ch = src.channels;
    cv::Mat all(h, w, CV_32FC(ch), const_cast<float*>(src.pixels.data()));
    std::vector<cv::Mat> planes;
    cv::split(all, planes);
    bool skipX = true, skipY = true;
    for (int c = 0; c < ch; ++c) {
        skipX = skipX && float(rx[c]) < 0.05f;
        skipY = skipY && float(ry[c]) < 0.05f;
    }
    for (int c = 0; c < ch; ++c) {
        cv::Mat kx = cvKernel(pyramid, std::max(rx[c], 0.0), !skipX);
        cv::Mat ky = cvKernel(pyramid, std::max(ry[c], 0.0), !skipY);
        int bx = kx.rows / 2, by = ky.rows / 2;
        cv::Mat padded;
        cv::copyMakeBorder(planes[c], padded, by, by, bx, bx, cvBorder(mode), cv::Scalar(0));
        cv::Mat out;
        cv::sepFilter2D(padded, out, CV_32F, kx, ky, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        planes[c] = out(cv::Rect(bx, by, w, h)).clone();
    }
    cv::Mat merged;
    cv::merge(planes, merged);
    FloatImage result(src.box, ch);
    std::memcpy(result.pixels.data(), merged.ptr<float>(), result.pixels.size() * 4);
    return result;
}

float maxDifference(FloatImage const& a, FloatImage const& b) {
    float m = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) m = std::max(m, std::fabs(a.pixels[i] - b.pixels[i]));
    return m;
}

LaneRadii lanes(double const r[4]) {
    return {{float(r[0]), float(r[1]), float(r[2]), float(r[3])}};
}

struct FrameCase {
    bool pyramid;
    EdgeMode mode;
    int channels;
    int width, height;
    double rx[4];
    double ry[4];
};

void PrintTo(FrameCase const& c, std::ostream* os) {
    *os << (c.pyramid ? "pyramid " : "box ") << modeName(c.mode) << " ch" << c.channels << " " << c.width << "x"
        << c.height << " rx " << c.rx[0] << "," << c.rx[1] << "," << c.rx[2] << "," << c.rx[3] << " ry " << c.ry[0]
        << "," << c.ry[1] << "," << c.ry[2] << "," << c.ry[3];
}

class WholeFrame : public ::testing::TestWithParam<FrameCase> {};

// Whole frames (source, destination and box the same rectangle) agree with OpenCV's
// copyMakeBorder + sepFilter2D for every edge mode.
TEST_P(WholeFrame, MatchesOpenCV) {
    FrameCase const& c = GetParam();
    Rect frame{0, 0, c.width, c.height};
    FloatImage src(frame, c.channels);
    src.randomize(7 + c.width * 31 + c.height, -0.5f, 1.5f);
    FloatImage dst(frame, c.channels, -7.0f);
    separableBlur(c.pyramid ? LineKernel::Pyramid : LineKernel::Box, src.plane(), dst.plane(), frame, lanes(c.rx),
                  lanes(c.ry), c.mode);
    FloatImage expected = opencvSeparable(c.pyramid, src, c.rx, c.ry, c.mode);
    EXPECT_LT(maxDifference(dst, expected), 2e-5f);
}

#define R4(a) \
    { a, a, a, a }
INSTANTIATE_TEST_SUITE_P(
    Modes, WholeFrame,
    ::testing::Values(
        FrameCase{false, EdgeMode::Transparent, 4, 64, 48, R4(1), R4(1)},
        FrameCase{false, EdgeMode::Repeat, 4, 97, 61, R4(10), R4(10)},
        FrameCase{false, EdgeMode::Reflect, 4, 50, 37, R4(2.5), R4(0.3)},
        FrameCase{false, EdgeMode::Wrap, 4, 41, 29, R4(7.25), R4(3)},
        FrameCase{false, EdgeMode::Transparent, 1, 67, 45, R4(4.5), R4(2)},
        FrameCase{false, EdgeMode::Repeat, 1, 33, 35, R4(1), R4(6.7)},
        FrameCase{false, EdgeMode::Reflect, 1, 40, 19, R4(0.05), R4(12)},
        FrameCase{false, EdgeMode::Wrap, 1, 23, 30, R4(3.5), R4(0)},
        FrameCase{true, EdgeMode::Transparent, 4, 64, 48, R4(1), R4(2)},
        FrameCase{true, EdgeMode::Repeat, 4, 50, 33, R4(5.5), R4(4)},
        FrameCase{true, EdgeMode::Reflect, 4, 31, 44, R4(3), R4(0.7)},
        FrameCase{true, EdgeMode::Wrap, 4, 27, 25, R4(2.2), R4(9)},
        FrameCase{true, EdgeMode::Transparent, 1, 70, 39, R4(8), R4(1.5)},
        FrameCase{true, EdgeMode::Repeat, 1, 19, 53, R4(0.5), R4(3)},
        FrameCase{true, EdgeMode::Reflect, 1, 45, 21, R4(6), R4(6)},
        FrameCase{true, EdgeMode::Wrap, 1, 36, 28, R4(0), R4(4.5)}));

// Radii far larger than the frame: the edge rule is applied again and again.
INSTANTIATE_TEST_SUITE_P(
    LargeRadii, WholeFrame,
    ::testing::Values(FrameCase{false, EdgeMode::Wrap, 4, 13, 9, R4(20), R4(31.5)},
                      FrameCase{false, EdgeMode::Reflect, 1, 11, 14, R4(25), R4(17.2)},
                      FrameCase{true, EdgeMode::Reflect, 4, 7, 12, R4(15.5), R4(9)},
                      FrameCase{true, EdgeMode::Wrap, 1, 9, 5, R4(12), R4(23)},
                      FrameCase{false, EdgeMode::Repeat, 4, 6, 5, R4(40), R4(40)},
                      FrameCase{true, EdgeMode::Transparent, 1, 5, 6, R4(30), R4(30)}));

// Thin frames: one pixel wide or high, heights that are not a multiple of the row groups.
INSTANTIATE_TEST_SUITE_P(
    ThinFrames, WholeFrame,
    ::testing::Values(FrameCase{false, EdgeMode::Repeat, 4, 1, 37, R4(3), R4(3)},
                      FrameCase{false, EdgeMode::Reflect, 1, 29, 1, R4(2), R4(2)},
                      FrameCase{true, EdgeMode::Wrap, 1, 1, 1, R4(4), R4(4)},
                      FrameCase{false, EdgeMode::Transparent, 1, 17, 3, R4(1), R4(1)},
                      FrameCase{true, EdgeMode::Repeat, 4, 3, 5, R4(2), R4(1)},
                      FrameCase{false, EdgeMode::Wrap, 1, 5, 19, R4(1.5), R4(2.5)}));
#undef R4

// Every channel with radii of its own, including channels that do not blur while others do.
INSTANTIATE_TEST_SUITE_P(
    PerChannel, WholeFrame,
    ::testing::Values(FrameCase{false, EdgeMode::Transparent, 4, 40, 30, {1, 0, 0.5, 0}, {0, 0, 0, 0}},
                      FrameCase{false, EdgeMode::Repeat, 4, 41, 33, {0.04, 0.05, 0, 0}, {2, 0, 3.5, 7}},
                      FrameCase{false, EdgeMode::Reflect, 4, 35, 38, {3, 6.5, 1, 10}, {9, 0.2, 4, 1}},
                      FrameCase{false, EdgeMode::Wrap, 4, 37, 29, {2, 5, 8, 0}, {0, 3, 3, 12.5}},
                      FrameCase{true, EdgeMode::Transparent, 4, 40, 30, {1, 0, 2, 0}, {0, 0, 0, 0}},
                      FrameCase{true, EdgeMode::Repeat, 4, 33, 41, {0, 0, 0, 0.04}, {2, 0, 0, 0}},
                      FrameCase{true, EdgeMode::Reflect, 4, 35, 38, {3, 6.5, 1, 10}, {9, 0.2, 4, 1}},
                      FrameCase{true, EdgeMode::Wrap, 4, 37, 29, {2, 5, 8, 0}, {0, 3, 3, 12.5}}));

// Known answers along one row (vertical radius 0).
struct RowCase {
    bool pyramid;
    EdgeMode mode;
    float radius;
    std::vector<float> row;
    std::vector<float> expected;
};

void PrintTo(RowCase const& c, std::ostream* os) {
    *os << (c.pyramid ? "pyramid " : "box ") << modeName(c.mode) << " r " << c.radius;
}

class KnownRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(KnownRow, GivesTheDocumentedValues) {
    RowCase const& c = GetParam();
    for (int ch : {1, 4}) {
        Rect frame{0, 0, int(c.row.size()), 1};
        FloatImage src(frame, ch);
        for (std::size_t i = 0; i < c.row.size(); ++i)
            for (int k = 0; k < ch; ++k) src.at(int(i), 0, k) = c.row[i];
        FloatImage dst(frame, ch);
        separableBlur(c.pyramid ? LineKernel::Pyramid : LineKernel::Box, src.plane(), dst.plane(), frame,
                      LaneRadii::all(c.radius), LaneRadii::all(0), c.mode);
        for (std::size_t i = 0; i < c.row.size(); ++i)
            for (int k = 0; k < ch; ++k) EXPECT_NEAR(dst.at(int(i), 0, k), c.expected[i], 1e-6) << "at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documented, KnownRow,
    ::testing::Values(RowCase{false, EdgeMode::Transparent, 1, {1, 1, 1, 1}, {2.f / 3, 1, 1, 2.f / 3}},
                      RowCase{false, EdgeMode::Repeat, 0.5, {0, 3}, {0.75, 2.25}},
                      RowCase{false, EdgeMode::Wrap, 1, {1, 2, 3}, {2, 2, 2}},
                      RowCase{false, EdgeMode::Reflect, 2, {1, 2, 3}, {1.8, 2, 2.2}},
                      RowCase{false, EdgeMode::Transparent, 0.3, {1, 2, 3}, {1, 2, 2.25}},
                      RowCase{false, EdgeMode::Transparent, 0.05, {0, 1.1, 0}, {0.05, 1, 0.05}},
                      RowCase{false, EdgeMode::Transparent, 0.04, {0, 1, 0}, {0, 1, 0}},
                      RowCase{true, EdgeMode::Transparent, 1, {0, 4, 0}, {1, 2, 1}},
                      RowCase{true, EdgeMode::Transparent, 0.5, {0, 4, 0}, {0.8, 2.4, 0.8}},
                      RowCase{true, EdgeMode::Repeat, 2, {1, 2, 3, 4, 5}, {13.f / 9, 19.f / 9, 3, 35.f / 9, 41.f / 9}},
                      RowCase{true, EdgeMode::Wrap, 1, {1, 2, 3}, {1.75, 2, 2.25}},
                      RowCase{true, EdgeMode::Transparent, 0.05, {1}, {1.05f / 1.15f}}));

// Per-channel example: one row of four ones, X = (1, 0, 0.5, 0), Transparent.
TEST(ChannelBlur, EachChannelKeepsItsOwnRadius) {
    Rect frame{0, 0, 4, 1};
    FloatImage src(frame, 4, 1.0f), dst(frame, 4);
    separableBlur(LineKernel::Box, src.plane(), dst.plane(), frame, {{1, 0, 0.5, 0}}, LaneRadii::all(0),
                  EdgeMode::Transparent);
    float const red[] = {2.f / 3, 1, 1, 2.f / 3}, blue[] = {0.75, 1, 1, 0.75};
    for (int x = 0; x < 4; ++x) {
        EXPECT_NEAR(dst.at(x, 0, 0), red[x], 1e-6);
        EXPECT_FLOAT_EQ(dst.at(x, 0, 1), 1);
        EXPECT_NEAR(dst.at(x, 0, 2), blue[x], 1e-6);
        EXPECT_FLOAT_EQ(dst.at(x, 0, 3), 1);
    }
}

// A channel of radius 0 comes through bit for bit with the box kernel while others blur.
TEST(ChannelBlur, ZeroRadiusChannelIsExact) {
    Rect frame{0, 0, 37, 23};
    FloatImage src(frame, 4), dst(frame, 4);
    src.randomize(3, -2, 5);
    separableBlur(LineKernel::Box, src.plane(), dst.plane(), frame, {{3, 0, 1.5, 0}}, {{0, 0, 2, 0}},
                  EdgeMode::Reflect);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            ASSERT_EQ(dst.at(x, y, 1), src.at(x, y, 1));
            ASSERT_EQ(dst.at(x, y, 3), src.at(x, y, 3));
        }
}

// Boxes inside larger images: a source that covers only part of the destination, a box that is
// a part of the destination's data box; checked against the direct sums.
struct GeometryCase {
    bool pyramid;
    EdgeMode mode;
    int channels;
    Rect srcBox, dstBox, box;
    float rx, ry;
};

void PrintTo(GeometryCase const& c, std::ostream* os) {
    *os << (c.pyramid ? "pyramid " : "box ") << modeName(c.mode) << " ch" << c.channels << " r " << c.rx << ","
        << c.ry;
}

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, MatchesDirectSumsAndLeavesOutsideAlone) {
    GeometryCase const& c = GetParam();
    FloatImage src(c.srcBox, c.channels);
    src.randomize(11);
    FloatImage dst(c.dstBox, c.channels, 42.0f);
    FloatImage expected = dst;
    double rx[4] = {c.rx, c.rx, c.rx, c.rx}, ry[4] = {c.ry, c.ry, c.ry, c.ry};
    test::referenceSeparable(c.pyramid, src, expected, c.box, rx, ry, c.mode);
    separableBlur(c.pyramid ? LineKernel::Pyramid : LineKernel::Box, src.plane(), dst.plane(), c.box,
                  LaneRadii::all(c.rx), LaneRadii::all(c.ry), c.mode);
    for (int y = c.dstBox.y0; y < c.dstBox.y1; ++y)
        for (int x = c.dstBox.x0; x < c.dstBox.x1; ++x)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_NEAR(dst.at(x, y, k), expected.at(x, y, k), 2e-5) << x << "," << y << " ch " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, Geometry,
    ::testing::Values(
        // the source covers only the middle rows and part of the columns
        GeometryCase{false, EdgeMode::Repeat, 4, {5, 8, 40, 30}, {0, 0, 50, 40}, {0, 0, 50, 40}, 3, 2},
        GeometryCase{true, EdgeMode::Reflect, 1, {-3, 4, 33, 27}, {0, 0, 30, 35}, {0, 0, 30, 35}, 2.5, 4},
        GeometryCase{false, EdgeMode::Wrap, 1, {10, -5, 31, 60}, {0, 0, 40, 50}, {3, 7, 25, 41}, 5, 6.5},
        GeometryCase{true, EdgeMode::Transparent, 4, {0, 0, 64, 64}, {8, 8, 56, 56}, {16, 12, 40, 50}, 4, 7},
        // a box inside the destination: the vertical pass reads rows outside the box
        GeometryCase{false, EdgeMode::Reflect, 4, {0, 0, 30, 40}, {0, 0, 30, 40}, {5, 10, 25, 30}, 2, 3},
        GeometryCase{true, EdgeMode::Wrap, 4, {0, 0, 30, 40}, {0, 0, 30, 40}, {5, 10, 25, 30}, 1.5, 20},
        // vertical radius 0 with a box narrower than the destination: only the box is written
        GeometryCase{false, EdgeMode::Repeat, 4, {0, 0, 30, 40}, {0, 0, 30, 40}, {5, 10, 25, 30}, 2, 0},
        GeometryCase{true, EdgeMode::Transparent, 1, {0, 0, 30, 40}, {0, 0, 30, 40}, {5, 10, 25, 30}, 0, 0},
        GeometryCase{false, EdgeMode::Transparent, 1, {0, 0, 30, 40}, {-4, -4, 34, 44}, {-4, -2, 33, 41}, 3, 0.01},
        // the destination's rows reach past the source's: those rows are zero in the first pass
        GeometryCase{false, EdgeMode::Repeat, 1, {0, 10, 20, 20}, {0, 0, 20, 30}, {0, 0, 20, 30}, 1, 4}));

// An infinity or a NaN in the source reads as 0 (as the transparent black beyond the data box
// does), wherever it is: inside a row, or at a row's end where the edge mode repeats it.
struct NonFiniteCase {
    bool pyramid;
    EdgeMode mode;
    int channels;
    float bad;
};

void PrintTo(NonFiniteCase const& c, std::ostream* os) {
    *os << (c.pyramid ? "pyramid " : "box ") << modeName(c.mode) << " ch" << c.channels << " " << c.bad;
}

class NonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFinite, SamplesReadAsZero) {
    NonFiniteCase const& c = GetParam();
    Rect const box{0, 0, 29, 21};
    FloatImage src(box, c.channels), zeroed(box, c.channels);
    src.randomize(5);
    zeroed = src;
    for (auto [x, y] : {std::pair{11, 9}, std::pair{0, 4}, std::pair{28, 15}, std::pair{17, 0}})
        for (int k = 0; k < c.channels; k += 2) {
            src.at(x, y, k) = c.bad;
            zeroed.at(x, y, k) = 0.0f;
        }
    FloatImage dst(box, c.channels), expected(box, c.channels);
    double const r[4] = {2.5, 2.5, 2.5, 2.5};
    test::referenceSeparable(c.pyramid, zeroed, expected, box, r, r, c.mode);
    separableBlur(c.pyramid ? LineKernel::Pyramid : LineKernel::Box, src.plane(), dst.plane(), box,
                  LaneRadii::all(2.5f), LaneRadii::all(2.5f), c.mode);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_NEAR(dst.at(x, y, k), expected.at(x, y, k), 2e-5) << x << "," << y << " ch " << k;
}

float const kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Samples, NonFinite,
    ::testing::Values(NonFiniteCase{false, EdgeMode::Repeat, 4, kInf},
                      NonFiniteCase{false, EdgeMode::Reflect, 4, std::numeric_limits<float>::quiet_NaN()},
                      NonFiniteCase{true, EdgeMode::Repeat, 4, -kInf},
                      NonFiniteCase{false, EdgeMode::Wrap, 1, std::numeric_limits<float>::quiet_NaN()},
                      NonFiniteCase{true, EdgeMode::Transparent, 1, kInf}));

TEST(SeparableBlur, InPlaceEqualsSeparateImages) {
    for (int ch : {1, 4}) {
        Rect frame{0, 0, 45, 33};
        FloatImage src(frame, ch);
        src.randomize(5);
        FloatImage separate(frame, ch), inPlace = src;
        for (auto kernel : {LineKernel::Box, LineKernel::Pyramid}) {
            separableBlur(kernel, src.plane(), separate.plane(), frame, LaneRadii::all(4), LaneRadii::all(6),
                          EdgeMode::Reflect);
            inPlace = src;
            separableBlur(kernel, inPlace.plane(), inPlace.plane(), frame, LaneRadii::all(4), LaneRadii::all(6),
                          EdgeMode::Reflect);
            EXPECT_EQ(inPlace.pixels, separate.pixels);
        }
    }
}

// A blur along x only writes its box straight from the rows: to the bit what the route through a
// scratch and a vertical copy gives (BlurRows walks that route), and the same in place, for boxes
// inside the destination, destination rows beyond the source's and one channel.
TEST(SeparableBlur, AlongXOnlyEqualsThePassThroughScratch) {
    struct Case {
        LineKernel kernel;
        EdgeMode mode;
        int channels;
        Rect srcBox, dstBox, box;
        LaneRadii rx;
    };
    Case const cases[] = {
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 67, 41}, {0, 0, 67, 41}, {0, 0, 67, 41}, LaneRadii::all(10.05f)},
        {LineKernel::Pyramid, EdgeMode::Repeat, 4, {5, 8, 40, 30}, {0, 0, 50, 40}, {2, 3, 47, 38}, {{2, 3.5f, 0, 7}}},
        {LineKernel::Box, EdgeMode::Transparent, 1, {-3, 4, 33, 27}, {0, 0, 30, 35}, {0, 0, 30, 35}, LaneRadii::all(2.5f)},
        {LineKernel::Box, EdgeMode::Wrap, 4, {0, 0, 37, 29}, {0, 0, 37, 29}, {1, 0, 36, 29}, LaneRadii::all(40)},
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 30, 20}, {0, 0, 30, 20}, {0, 0, 30, 20}, LaneRadii::all(0)},
    };
    for (Case const& c : cases) {
        std::string const what = std::string(modeName(c.mode)) + " case " + std::to_string(&c - cases);
        FloatImage src(c.srcBox, c.channels);
        src.randomize(23);
        FloatImage direct(c.dstBox, c.channels);
        separableBlur(c.kernel, src.plane(), direct.plane(), c.box, c.rx, LaneRadii::all(0), c.mode);
        BlurRows const rows(c.kernel, src.plane(), c.dstBox, c.box, c.rx, LaneRadii::all(0), c.mode);
        ASSERT_TRUE(rows.ok()) << what;
        BlurRows::Columns columns(rows, c.box.x0, c.box.x1);
        std::vector<float> out(std::size_t(c.box.width()) * c.channels);
        for (int y = c.box.y0; y < c.box.y1; ++y) {
            columns.row(y, out.data());
            for (int x = c.box.x0; x < c.box.x1; ++x)
                for (int k = 0; k < c.channels; ++k)
                    ASSERT_EQ(direct.at(x, y, k), out[std::size_t(x - c.box.x0) * c.channels + k])
                        << what << " at " << x << "," << y << " ch " << k;
        }
        if (c.srcBox == c.dstBox) {
            FloatImage inPlace = src;
            separableBlur(c.kernel, inPlace.plane(), inPlace.plane(), c.box, c.rx, LaneRadii::all(0), c.mode);
            for (int y = c.box.y0; y < c.box.y1; ++y)
                for (int x = c.box.x0; x < c.box.x1; ++x)
                    for (int k = 0; k < c.channels; ++k)
                        ASSERT_EQ(inPlace.at(x, y, k), direct.at(x, y, k)) << what << " in place at " << x << "," << y;
        }
    }
}

TEST(SeparableBlur, ResultDoesNotDependOnThreadCount) {
    for (int ch : {1, 4}) {
        Rect frame{0, 0, 71, 53};
        FloatImage src(frame, ch);
        src.randomize(9);
        std::vector<std::vector<float>> results;
        for (int threads : {1, 2, 3, 8, 64}) {
            ScopedThreadLimit limit(threads);
            FloatImage dst(frame, ch);
            separableBlur(LineKernel::Pyramid, src.plane(), dst.plane(), frame, {{2, 3.5, 1, 7}}, {{5, 1, 0, 2.5}},
                          EdgeMode::Wrap);
            results.push_back(dst.pixels);
        }
        for (auto const& r : results) EXPECT_EQ(r, results.front());
    }
}

TEST(SeparableBlur, UnknownModeLeavesDestinationAlone) {
    Rect frame{0, 0, 8, 8};
    FloatImage src(frame, 4, 1.0f), dst(frame, 4, 3.0f);
    separableBlur(LineKernel::Box, src.plane(), dst.plane(), frame, LaneRadii::all(2), LaneRadii::all(2),
                  EdgeMode(4));
    for (float v : dst.pixels) EXPECT_EQ(v, 3.0f);
}

TEST(SeparableBlur, ConstantStaysConstantAwayFromTransparentEdges) {
    for (EdgeMode mode : {EdgeMode::Repeat, EdgeMode::Reflect, EdgeMode::Wrap}) {
        Rect frame{0, 0, 300, 200};
        FloatImage src(frame, 4, 0.7f), dst(frame, 4);
        separableBlur(LineKernel::Pyramid, src.plane(), dst.plane(), frame, {{3, 50, 0.3, 120}}, {{77, 1, 9, 0}},
                      mode);
        for (float v : dst.pixels) ASSERT_NEAR(v, 0.7f, 2e-5f) << modeName(mode);
    }
}

// A blur of a source box into a destination box over `box`, as the row walks take it.
struct BlurCase {
    LineKernel kernel;
    EdgeMode mode;
    int channels;
    Rect srcBox, dstBox, box;
    LaneRadii rx, ry;
};

// The blur a row at a time gives separableBlur's pixels to the bit, for any range of columns and
// whatever row it is first asked for: kernels, every mode, per-lane radii, one channel, radii that
// copy an axis, sources narrower than the destination, boxes inside it, odd sizes.
TEST(BlurRows, RowsEqualTheWholeBlur) {
    BlurCase const cases[] = {
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 67, 41}, {0, 0, 67, 41}, {0, 0, 67, 41}, LaneRadii::all(10.05f), LaneRadii::all(10.05f)},
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 67, 41}, {0, 0, 67, 41}, {3, 5, 60, 33}, LaneRadii::all(6.7f), LaneRadii::all(30.0f)},
        {LineKernel::Box, EdgeMode::Repeat, 4, {5, 8, 40, 30}, {0, 0, 50, 40}, {0, 0, 50, 40}, {{2, 3.5f, 1, 7}}, {{5, 1, 0, 2.5f}}},
        {LineKernel::Pyramid, EdgeMode::Wrap, 4, {0, 0, 37, 29}, {0, 0, 37, 29}, {0, 0, 37, 29}, {{2, 3.5f, 1, 7}}, {{5, 1, 0, 2.5f}}},
        {LineKernel::Pyramid, EdgeMode::Transparent, 1, {-3, 4, 33, 27}, {0, 0, 30, 35}, {0, 0, 30, 35}, LaneRadii::all(2.5f), LaneRadii::all(4)},
        {LineKernel::Box, EdgeMode::Reflect, 1, {0, 0, 31, 23}, {0, 0, 31, 23}, {1, 2, 30, 21}, LaneRadii::all(3), LaneRadii::all(0.01f)},
        {LineKernel::Pyramid, EdgeMode::Repeat, 4, {0, 0, 30, 40}, {0, 0, 30, 40}, {5, 10, 25, 30}, LaneRadii::all(0), LaneRadii::all(3)},
    };
    for (BlurCase const& c : cases) {
        std::string const what = std::string(modeName(c.mode)) + " ch" + std::to_string(c.channels) + " case " +
                                 std::to_string(&c - cases);
        FloatImage src(c.srcBox, c.channels);
        src.randomize(17);
        FloatImage whole(c.dstBox, c.channels);
        separableBlur(c.kernel, src.plane(), whole.plane(), c.box, c.rx, c.ry, c.mode);
        BlurRows const rows(c.kernel, src.plane(), c.dstBox, c.box, c.rx, c.ry, c.mode);
        ASSERT_TRUE(rows.ok()) << what;
        ASSERT_EQ(rows.box(), c.box) << what;
        Rect const b = c.box;
        struct Walk {
            int x0, x1, firstRow, rowStep;
        };
        Walk const walks[] = {{b.x0, b.x1, b.y0, 1}, {b.x0 + 1, b.x0 + 6, b.y0 + 3, 2}, {b.x1 - 7, b.x1, b.y1 - 4, 1},
                              {b.x0 + 2, b.x0 + 3, b.y0 + 1, 3}};
        for (Walk const& w : walks) {
            BlurRows::Columns columns(rows, w.x0, w.x1);
            std::vector<float> out(std::size_t(w.x1 - w.x0) * c.channels);
            for (int y = w.firstRow; y < b.y1; y += w.rowStep) {
                columns.row(y, out.data());
                for (int x = w.x0; x < w.x1; ++x)
                    for (int k = 0; k < c.channels; ++k)
                        ASSERT_EQ(out[std::size_t(x - w.x0) * c.channels + k], whole.at(x, y, k))
                            << what << " columns " << w.x0 << ".." << w.x1 << " at " << x << "," << y << " ch " << k;
            }
            // A row already passed writes nothing.
            std::fill(out.begin(), out.end(), -7.0f);
            columns.row(w.firstRow, out.data());
            EXPECT_EQ(out.front(), -7.0f) << what;
        }
    }
    // Where separableBlur does nothing, no rows come out.
    FloatImage src(Rect{0, 0, 8, 8}, 4);
    EXPECT_FALSE(BlurRows(LineKernel::Box, src.plane(), src.box, src.box, LaneRadii::all(2), LaneRadii::all(2), EdgeMode(4)).ok());
    EXPECT_FALSE(BlurRows(LineKernel::Box, src.plane(), Rect{0, 0, 4, 4}, src.box, LaneRadii::all(2), LaneRadii::all(2),
                          EdgeMode::Repeat)
                     .ok());
}

// Rows made as the horizontal pass reads them blur as the stored picture of those rows, to the
// bit; each row of the source's box is made once at most, none outside it. Per-lane radii, one
// channel, a source offset from the destination, every mode, an axis that copies.
TEST(BlurRows, MadeRowsBlurAsStoredOnes) {
    BlurCase const cases[] = {
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 67, 41}, {0, 0, 67, 41}, {3, 5, 60, 33}, LaneRadii::all(6.7f), LaneRadii::all(30.0f)},
        {LineKernel::Box, EdgeMode::Repeat, 4, {5, 8, 40, 30}, {0, 0, 50, 40}, {0, 0, 50, 40}, {{2, 3.5f, 1, 7}}, {{5, 1, 0, 2.5f}}},
        {LineKernel::Pyramid, EdgeMode::Wrap, 4, {0, 0, 37, 29}, {0, 0, 37, 29}, {0, 0, 37, 29}, {{2, 3.5f, 1, 7}}, {{5, 1, 0, 2.5f}}},
        {LineKernel::Pyramid, EdgeMode::Transparent, 1, {-3, 4, 33, 27}, {0, 0, 30, 35}, {0, 0, 30, 35}, LaneRadii::all(2.5f), LaneRadii::all(4)},
        {LineKernel::Box, EdgeMode::Reflect, 1, {0, 0, 31, 23}, {0, 0, 31, 23}, {1, 2, 30, 21}, LaneRadii::all(3), LaneRadii::all(0.01f)},
    };
    for (BlurCase const& c : cases) {
        std::string const what = std::string(modeName(c.mode)) + " ch" + std::to_string(c.channels) + " case " +
                                 std::to_string(&c - cases);
        FloatImage src(c.srcBox, c.channels);
        src.randomize(31);
        FloatImage whole(c.dstBox, c.channels);
        separableBlur(c.kernel, src.plane(), whole.plane(), c.box, c.rx, c.ry, c.mode);
        std::vector<std::atomic<int>> made(std::size_t(c.srcBox.height()));
        std::atomic<int> outside{0};
        MadeRows const rows{c.srcBox, c.channels, [&](int y, float* out) {
                                if (y < c.srcBox.y0 || y >= c.srcBox.y1) {
                                    ++outside;
                                    return;
                                }
                                ++made[std::size_t(y - c.srcBox.y0)];
                                std::size_t const n = std::size_t(c.srcBox.width()) * std::size_t(c.channels);
                                std::copy_n(&src.at(c.srcBox.x0, y, 0), n, out);
                            }};
        BlurRows const blur(rows, c.kernel, c.dstBox, c.box, c.rx, c.ry, c.mode);
        ASSERT_TRUE(blur.ok()) << what;
        EXPECT_EQ(outside.load(), 0) << what;
        for (auto const& m : made) EXPECT_LE(m.load(), 1) << what;
        Rect const b = c.box;
        BlurRows::Columns columns(blur, b.x0, b.x1);
        std::vector<float> out(std::size_t(b.width()) * c.channels);
        for (int y = b.y0; y < b.y1; ++y) {
            columns.row(y, out.data());
            for (int x = b.x0; x < b.x1; ++x)
                for (int k = 0; k < c.channels; ++k)
                    ASSERT_EQ(out[std::size_t(x - b.x0) * c.channels + k], whole.at(x, y, k)) << what << " at " << x << "," << y;
        }
    }
    // Made rows with no way to make them give nothing.
    EXPECT_FALSE(BlurRows(MadeRows{Rect{0, 0, 8, 8}, 4, {}}, LineKernel::Box, Rect{0, 0, 8, 8}, Rect{0, 0, 8, 8},
                          LaneRadii::all(2), LaneRadii::all(2), EdgeMode::Reflect)
                     .ok());
}

// With the horizontal pass left in slices, a walk that makes only the slices slicesFor names, in
// any order, gets separableBlur's rows to the bit: the slices hold every row the walk reads (the
// scratch's other rows are left over from another blur, so a row read early would differ). Tall
// odd sizes of several slices, every mode (Wrap's first rows read the last slices), one channel,
// per-lane radii, an axis that copies, a source narrower than the destination.
TEST(BlurRows, DeferredSlicesGiveTheWholeBlur) {
    BlurCase const cases[] = {
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 53, 301}, {0, 0, 53, 301}, {0, 0, 53, 301}, LaneRadii::all(10.05f), LaneRadii::all(10.05f)},
        {LineKernel::Box, EdgeMode::Wrap, 4, {0, 0, 41, 263}, {0, 0, 41, 263}, {0, 0, 41, 263}, LaneRadii::all(3), LaneRadii::all(17)},
        {LineKernel::Pyramid, EdgeMode::Repeat, 1, {0, 0, 29, 517}, {0, 0, 29, 517}, {0, 0, 29, 517}, LaneRadii::all(2), LaneRadii::all(40)},
        {LineKernel::Pyramid, EdgeMode::Transparent, 4, {-3, 6, 45, 200}, {0, 0, 40, 211}, {2, 3, 38, 205}, {{2, 3.5f, 1, 7}}, {{5, 1, 0, 2.5f}}},
        {LineKernel::Box, EdgeMode::Reflect, 4, {0, 0, 31, 157}, {0, 0, 31, 157}, {1, 2, 30, 151}, LaneRadii::all(4), LaneRadii::all(0.01f)},
    };
    for (BlurCase const& c : cases) {
        std::string const what = std::string(modeName(c.mode)) + " ch" + std::to_string(c.channels) + " case " +
                                 std::to_string(&c - cases);
        {
            // Another picture's horizontal pass in the scratch the next blur of this size takes.
            FloatImage other(c.srcBox, c.channels);
            other.randomize(99);
            BlurRows const before(BlurRows::Deferred{}, c.kernel, other.plane(), c.dstBox, c.box, c.rx, c.ry, c.mode);
            for (int i = 0; i < before.slices(); ++i) before.runSlice(i);
        }
        FloatImage src(c.srcBox, c.channels);
        src.randomize(23);
        BlurRows const rows(BlurRows::Deferred{}, c.kernel, src.plane(), c.dstBox, c.box, c.rx, c.ry, c.mode);
        ASSERT_TRUE(rows.ok()) << what;
        ASSERT_GT(rows.slices(), 1) << what;
        Rect const b = c.box;
        if (c.mode != EdgeMode::Wrap) {
            EXPECT_LT(rows.slicesFor(b.y0), rows.slices()) << what;
        }
        int made = 0;
        std::vector<std::vector<float>> walked;
        BlurRows::Columns first(rows, b.x0, b.x1);
        for (int y = b.y0; y < b.y1; ++y) {
            int const need = rows.slicesFor(y);
            ASSERT_LE(need, rows.slices()) << what;
            for (int i = need - 1; i >= made; --i) rows.runSlice(i);  // last first: order is free
            made = std::max(made, need);
            walked.emplace_back(std::size_t(b.width()) * c.channels);
            first.row(y, walked.back().data());
        }
        for (int i = made; i < rows.slices(); ++i) rows.runSlice(i);
        // A second walk over part of the columns, after every slice.
        BlurRows::Columns second(rows, b.x0 + 3, b.x1 - 2);
        std::vector<float> part(std::size_t(b.width() - 5) * c.channels);
        FloatImage whole(c.dstBox, c.channels);
        separableBlur(c.kernel, src.plane(), whole.plane(), b, c.rx, c.ry, c.mode);
        for (int y = b.y0; y < b.y1; ++y) {
            second.row(y, part.data());
            std::vector<float> const& row = walked[std::size_t(y - b.y0)];
            for (int x = b.x0; x < b.x1; ++x)
                for (int k = 0; k < c.channels; ++k) {
                    ASSERT_EQ(row[std::size_t(x - b.x0) * c.channels + k], whole.at(x, y, k)) << what << " at " << x << "," << y << " ch " << k;
                    if (x >= b.x0 + 3 && x < b.x1 - 2) {
                        ASSERT_EQ(part[std::size_t(x - b.x0 - 3) * c.channels + k], whole.at(x, y, k)) << what << " part at " << x << "," << y;
                    }
                }
        }
    }
}

// Frames whose scratch would be large (8 MiB and more) blur through a ring of rows a few bands
// tall instead: the same pixels as OpenCV's blur (whole frames), to the bit those of the
// whole-scratch route (BlurRows walks it) at every thread count, and the same in place. Both
// kernels, every mode (Wrap reads the far side: no ring), per-lane radii, one channel, boxes
// inside the destination, destinations taller than the source.
TEST(SeparableBlur, LargeFramesGiveTheWholeScratchPixels) {
    BlurCase const cases[] = {
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {0, 0, 1024, 560}, LaneRadii::all(3.3f), LaneRadii::all(6.5f)},
        {LineKernel::Box, EdgeMode::Repeat, 4, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {{2, 3.5f, 1, 7}}, {{5, 1, 0, 9.5f}}},
        {LineKernel::Pyramid, EdgeMode::Transparent, 4, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {0, 0, 1024, 560}, LaneRadii::all(1), LaneRadii::all(30)},
        {LineKernel::Box, EdgeMode::Wrap, 4, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {0, 0, 1024, 560}, LaneRadii::all(2), LaneRadii::all(4)},
        {LineKernel::Pyramid, EdgeMode::Reflect, 1, {0, 0, 2048, 1100}, {0, 0, 2048, 1100}, {0, 0, 2048, 1100}, LaneRadii::all(2.5f), LaneRadii::all(20)},
        {LineKernel::Pyramid, EdgeMode::Reflect, 4, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {2, 40, 1022, 530}, LaneRadii::all(2), LaneRadii::all(5)},
        {LineKernel::Box, EdgeMode::Transparent, 4, {3, 20, 1021, 580}, {0, 0, 1024, 600}, {0, 0, 1024, 600}, LaneRadii::all(2), LaneRadii::all(3.5f)},
        {LineKernel::Pyramid, EdgeMode::Repeat, 1, {0, 30, 2048, 1080}, {0, 0, 2048, 1100}, {5, 10, 2043, 1090}, LaneRadii::all(0), LaneRadii::all(7)},
    };
    for (BlurCase const& c : cases) {
        std::string const what = std::string(modeName(c.mode)) + " ch" + std::to_string(c.channels) + " case " +
                                 std::to_string(&c - cases);
        FloatImage src(c.srcBox, c.channels);
        src.randomize(29, -0.5f, 1.5f);
        Rect const b = c.box;
        // The whole-scratch route's rows.
        FloatImage route(c.dstBox, c.channels, -7.0f);
        {
            BlurRows const rows(c.kernel, src.plane(), c.dstBox, b, c.rx, c.ry, c.mode);
            ASSERT_TRUE(rows.ok()) << what;
            BlurRows::Columns columns(rows, b.x0, b.x1);
            for (int y = b.y0; y < b.y1; ++y) columns.row(y, &route.at(b.x0, y, 0));
        }
        if (c.srcBox == c.box && c.dstBox == c.box) {
            double rx[4], ry[4];
            for (int k = 0; k < 4; ++k) rx[k] = c.rx.r[k], ry[k] = c.ry.r[k];
            // (running sums along a thousand samples drift a little further than along WholeFrame's)
            EXPECT_LT(maxDifference(route, opencvSeparable(c.kernel == LineKernel::Pyramid, src, rx, ry, c.mode)), 1e-4f)
                << what;
        }
        for (int threads : {1, 3, 7}) {
            ScopedThreadLimit limit(threads);
            FloatImage dst(c.dstBox, c.channels, -7.0f);
            separableBlur(c.kernel, src.plane(), dst.plane(), b, c.rx, c.ry, c.mode);
            ASSERT_EQ(dst.pixels, route.pixels) << what << " on " << threads << " threads";
            if (c.srcBox == c.dstBox) {
                FloatImage inPlace = src;
                separableBlur(c.kernel, inPlace.plane(), inPlace.plane(), b, c.rx, c.ry, c.mode);
                for (int y = b.y0; y < b.y1; ++y)
                    for (int x = b.x0; x < b.x1; ++x)
                        for (int k = 0; k < c.channels; ++k)
                            ASSERT_EQ(inPlace.at(x, y, k), route.at(x, y, k))
                                << what << " in place on " << threads << " threads at " << x << "," << y << " ch " << k;
            }
        }
    }
}


// Blurs taken together give each pair the pixels of its own blur to the bit (and the direct
// sums): sources of other extents than their destinations, one blurred in place, both kernels,
// edge modes, per-lane radii, one channel, a box inside the destinations, a vertical copy, frames
// whose blur alone would go through a ring, and thread counts.
TEST(SeparableBlurs, EachPairGetsItsOwnBlur) {
    struct Case {
        LineKernel kernel;
        EdgeMode mode;
        int channels;
        Rect dstBox, box;
        Rect srcBoxes[3];
        LaneRadii rx, ry;
    };
    Case const cases[] = {
        {LineKernel::Box, EdgeMode::Repeat, 4, {0, 0, 50, 40}, {0, 0, 50, 40}, {{5, 8, 40, 30}, {0, 0, 50, 40}, {0, 0, 50, 40}}, LaneRadii::all(3), LaneRadii::all(2)},
        {LineKernel::Box, EdgeMode::Reflect, 1, {0, 0, 61, 37}, {2, 3, 55, 35}, {{0, 0, 61, 37}, {-3, 4, 33, 27}, {0, 0, 61, 37}}, LaneRadii::all(2.5f), LaneRadii::all(4)},
        {LineKernel::Pyramid, EdgeMode::Wrap, 4, {0, 0, 37, 29}, {0, 0, 37, 29}, {{0, 0, 37, 29}, {0, 0, 37, 29}, {0, 0, 37, 29}}, {{2, 3.5f, 1, 7}}, {{5, 1, 0, 2.5f}}},
        {LineKernel::Box, EdgeMode::Transparent, 4, {0, 0, 30, 40}, {5, 10, 25, 30}, {{0, 0, 30, 40}, {0, 0, 30, 40}, {0, 0, 30, 40}}, LaneRadii::all(2), LaneRadii::all(0)},
        {LineKernel::Box, EdgeMode::Repeat, 4, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {{0, 0, 1024, 560}, {0, 0, 1024, 560}, {0, 0, 1024, 560}}, LaneRadii::all(1.9f), LaneRadii::all(1.9f)},
    };
    for (Case const& c : cases) {
        std::string const what = std::string(modeName(c.mode)) + " case " + std::to_string(&c - cases);
        std::vector<FloatImage> src, alone;
        for (int i = 0; i < 3; ++i) {
            src.emplace_back(c.srcBoxes[i], c.channels);
            src.back().randomize(31 + i, -0.5f, 1.5f);
            alone.emplace_back(c.dstBox, c.channels, -7.0f);
            separableBlur(c.kernel, src.back().plane(), alone.back().plane(), c.box, c.rx, c.ry, c.mode);
        }
        if (c.dstBox.width() < 100) {
            double rx[4], ry[4];
            for (int k = 0; k < 4; ++k) rx[k] = c.rx.r[k], ry[k] = c.ry.r[k];
            for (int i = 0; i < 3; ++i) {
                FloatImage expected(c.dstBox, c.channels, -7.0f);
                test::referenceSeparable(c.kernel == LineKernel::Pyramid, src[std::size_t(i)], expected, c.box, rx, ry, c.mode);
                EXPECT_LT(maxDifference(alone[std::size_t(i)], expected), 2e-5f) << what << " pair " << i;
            }
        }
        for (int threads : {1, 3}) {
            ScopedThreadLimit limit(threads);
            // The last pair blurs in place (its source is then the destination's memory).
            std::vector<FloatImage> dst{FloatImage(c.dstBox, c.channels, -7.0f), FloatImage(c.dstBox, c.channels, -7.0f),
                                        FloatImage(c.dstBox, c.channels, -7.0f)};
            bool const inPlace = c.srcBoxes[2] == c.dstBox;
            if (inPlace) dst[2] = src[2];
            BlurPair const pairs[3] = {{src[0].plane(), dst[0].plane()},
                                       {src[1].plane(), dst[1].plane()},
                                       {inPlace ? dst[2].plane() : src[2].plane(), dst[2].plane()}};
            separableBlurs(c.kernel, pairs, 3, c.box, c.rx, c.ry, c.mode);
            for (int i = 0; i < 3; ++i) {
                std::size_t const k = std::size_t(i);
                if (inPlace && i == 2) {
                    for (int y = c.box.y0; y < c.box.y1; ++y)
                        for (int x = c.box.x0; x < c.box.x1; ++x)
                            for (int ch = 0; ch < c.channels; ++ch)
                                ASSERT_EQ(dst[k].at(x, y, ch), alone[k].at(x, y, ch)) << what << " in place at " << x << "," << y;
                    continue;
                }
                ASSERT_EQ(dst[k].pixels, alone[k].pixels) << what << " pair " << i << " on " << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace fxx::imaging::SeparableBlur_test
