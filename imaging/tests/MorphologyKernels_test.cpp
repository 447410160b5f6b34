#include "imaging/MorphologyKernels.h"

#include "imaging/Threads.h"
#include "imaging/tests/Reference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <ostream>
#include <vector>

namespace fxx::imaging::MorphologyKernels_test {
namespace {

using test::FloatImage;

// The erode and dilate rules written out tap by tap, one pass at a time.
struct Rule {
    int r;
    float f;
    explicit Rule(float radius) : r(int(std::ceil(radius))), f(radius - float(int(std::ceil(radius))) + 1.0f) {}
};

// Erode of one line: `at(k)` gives the tap at offset k from the output (0 where no data).
template <class At>
float erodeAt(At at, Rule const& rule) {
    float v = at(0);
    if (rule.f < 1) {
        float u = at(-rule.r);
        if (u < rule.f * v) v = u;
        for (int k = -rule.r + 1; k <= rule.r - 1; ++k)
            if (at(k) < v) v = at(k);
        u = at(rule.r);
        if (u < rule.f * v) v = u;
    } else {
        for (int k = -rule.r; k <= rule.r; ++k)
            if (at(k) < v) v = at(k);
    }
    return v;
}

// Dilate of position i of a line of n values (the window is cut at the line's ends).
float dilateAt(std::vector<float> const& line, int i, Rule const& rule) {
    int n = int(line.size());
    int lo = std::max(0, i - rule.r), hi = std::min(n - 1, i + rule.r);
    float v = line[i];
    if (rule.f < 1) {
        v = std::max(v, rule.f * line[lo]);
        for (int k = lo + 1; k <= hi - 1; ++k) v = std::max(v, line[k]);
        v = std::max(v, rule.f * line[hi]);
    } else {
        for (int k = lo; k <= hi; ++k) v = std::max(v, line[k]);
    }
    return v;
}

// Erode taps outside the source's data box read 0, dilate windows stay inside the box.
FloatImage referenceMorphology(bool dilate, FloatImage const& src, Rect dstBox, Rect box, float rx, float ry) {
    FloatImage dst(dstBox, 1, -5.0f);
    Rule hx(rx), hy(ry);
    // the horizontal result over the box's columns, for every row the vertical pass may read
    Rect rows = dilate ? box : Rect{box.x0, src.box.y0, box.x1, src.box.y1};
    FloatImage mid(rows, 1);
    for (int y = rows.y0; y < rows.y1; ++y) {
        std::vector<float> line;
        for (int x = box.x0; x < box.x1; ++x) line.push_back(src.at(x, y, 0));
        for (int x = box.x0; x < box.x1; ++x) {
            if (dilate) {
                mid.at(x, y, 0) = dilateAt(line, x - box.x0, hx);
            } else {
                mid.at(x, y, 0) = erodeAt(
                    [&](int k) {
                        int xx = x + k;
                        return (xx >= src.box.x0 && xx < src.box.x1) ? src.at(xx, y, 0) : 0.0f;
                    },
                    hx);
            }
        }
    }
    for (int x = box.x0; x < box.x1; ++x) {
        std::vector<float> line;
        for (int y = box.y0; y < box.y1; ++y) line.push_back(mid.at(x, y, 0));
        for (int y = box.y0; y < box.y1; ++y) {
            if (dilate) {
                dst.at(x, y, 0) = dilateAt(line, y - box.y0, hy);
            } else {
                dst.at(x, y, 0) = erodeAt(
                    [&](int k) {
                        int yy = y + k;
                        return (yy >= rows.y0 && yy < rows.y1) ? mid.at(x, yy, 0) : 0.0f;
                    },
                    hy);
            }
        }
    }
    return dst;
}

struct MorphCase {
    bool dilate;
    Rect srcBox, dstBox, box;
    float rx, ry;
};

void PrintTo(MorphCase const& c, std::ostream* os) {
    *os << (c.dilate ? "dilate " : "erode ") << c.rx << "," << c.ry << " box " << c.box.x0 << "," << c.box.y0 << ","
        << c.box.x1 << "," << c.box.y1;
}

class Morphology : public ::testing::TestWithParam<MorphCase> {};

TEST_P(Morphology, MatchesTheTapByTapRule) {
    MorphCase const& c = GetParam();
    FloatImage src(c.srcBox, 1);
    src.randomize(19);
    FloatImage expected = referenceMorphology(c.dilate, src, c.dstBox, c.box, c.rx, c.ry);
    FloatImage dst(c.dstBox, 1, -5.0f);
    (c.dilate ? dilate : erode)(src.plane(), dst.plane(), c.box, c.rx, c.ry);
    for (int y = c.dstBox.y0; y < c.dstBox.y1; ++y)
        for (int x = c.dstBox.x0; x < c.dstBox.x1; ++x)
            ASSERT_EQ(dst.at(x, y, 0), expected.at(x, y, 0)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Radii, Morphology,
    ::testing::Values(MorphCase{true, {0, 0, 40, 30}, {0, 0, 40, 30}, {0, 0, 40, 30}, 3, 2},
                      MorphCase{false, {0, 0, 40, 30}, {0, 0, 40, 30}, {0, 0, 40, 30}, 3, 2},
                      MorphCase{true, {0, 0, 41, 37}, {0, 0, 41, 37}, {0, 0, 41, 37}, 1.5, 2.25},
                      MorphCase{false, {0, 0, 41, 37}, {0, 0, 41, 37}, {0, 0, 41, 37}, 2.5, 0.3},
                      MorphCase{true, {0, 0, 23, 19}, {0, 0, 23, 19}, {0, 0, 23, 19}, 0, 4.75},
                      MorphCase{false, {0, 0, 23, 19}, {0, 0, 23, 19}, {0, 0, 23, 19}, 6, 0},
                      // an erode sees the source's pixels beyond the box, a dilate only the box
                      MorphCase{false, {-6, -6, 50, 50}, {0, 0, 44, 44}, {2, 3, 40, 41}, 4.5, 3.5},
                      MorphCase{true, {-6, -6, 50, 50}, {0, 0, 44, 44}, {2, 3, 40, 41}, 4.5, 3.5},
                      // radii larger than the box, boxes of one to three rows or columns
                      MorphCase{true, {0, 0, 7, 3}, {0, 0, 7, 3}, {0, 0, 7, 3}, 9.5, 5.5},
                      MorphCase{false, {0, 0, 7, 3}, {0, 0, 7, 3}, {0, 0, 7, 3}, 9.5, 5.5},
                      MorphCase{true, {0, 0, 1, 13}, {0, 0, 1, 13}, {0, 0, 1, 13}, 2.5, 2.5},
                      MorphCase{false, {0, 0, 18, 1}, {0, 0, 18, 1}, {0, 0, 18, 1}, 1.2, 1.2},
                      MorphCase{true, {0, 0, 35, 22}, {0, 0, 35, 22}, {0, 0, 35, 22}, 25, 25}));

// Whole-pixel radii on a whole frame equal OpenCV with a rectangular element: the dilate's window
// is cut at the edges (OpenCV's default border), the erode reads zero beyond them.
TEST(Morphology, WholePixelRadiiMatchOpenCV) {
    for (int r : {1, 3, 8, 25}) {
        Rect frame{0, 0, 97, 71};
        FloatImage src(frame, 1);
        src.randomize(40 + r);
        cv::Mat in(71, 97, CV_32F, src.pixels.data());
        cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * (r / 2) + 1));
        cv::Mat dilated, eroded;
        cv::dilate(in, dilated, element);
        cv::erode(in, eroded, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        FloatImage d(frame, 1), e(frame, 1);
        dilate(src.plane(), d.plane(), frame, float(r), float(r / 2));
        erode(src.plane(), e.plane(), frame, float(r), float(r / 2));
        for (int y = 0; y < 71; ++y)
            for (int x = 0; x < 97; ++x) {
                ASSERT_EQ(d.at(x, y, 0), dilated.at<float>(y, x)) << r;
                ASSERT_EQ(e.at(x, y, 0), eroded.at<float>(y, x)) << r;
            }
    }
}

TEST(Morphology, FractionalRadiiGiveWeightedEdges) {
    Rect frame{0, 0, 11, 11};
    FloatImage spot(frame, 1, 0.0f);
    spot.at(5, 5, 0) = 1.0f;
    FloatImage d(frame, 1);
    dilate(spot.plane(), d.plane(), frame, 1.5f, 0.0f);
    EXPECT_EQ(d.at(5, 5, 0), 1.0f);
    EXPECT_EQ(d.at(4, 5, 0), 1.0f);
    EXPECT_EQ(d.at(7, 5, 0), 0.5f);
    EXPECT_EQ(d.at(8, 5, 0), 0.0f);
    dilate(spot.plane(), d.plane(), frame, 1.5f, 1.5f);
    EXPECT_EQ(d.at(7, 5, 0), 0.5f);
    EXPECT_EQ(d.at(5, 7, 0), 0.5f);
    EXPECT_EQ(d.at(7, 7, 0), 0.25f);
    EXPECT_EQ(d.at(6, 6, 0), 1.0f);
    dilate(spot.plane(), d.plane(), frame, 1.0f, 1.0f);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x) EXPECT_EQ(d.at(x, y, 0), (std::abs(x - 5) <= 1 && std::abs(y - 5) <= 1) ? 1.0f : 0.0f);
    FloatImage e(frame, 1);
    erode(spot.plane(), e.plane(), frame, 1.0f, 1.0f);
    EXPECT_EQ(e.at(5, 5, 0), 0.0f);

    // erode by 1.5 along x: a tap at distance 2 lowers the centre only below half of it
    for (auto [outer, want] : {std::pair{1.0f, 1.0f}, {0.6f, 1.0f}, {0.4f, 0.4f}, {0.0f, 0.0f}}) {
        FloatImage row(Rect{0, 0, 9, 1}, 1, 1.0f);
        row.at(2, 0, 0) = outer;
        FloatImage out(row.box, 1);
        erode(row.plane(), out.plane(), row.box, 1.5f, 0.0f);
        EXPECT_EQ(out.at(4, 0, 0), want) << outer;
    }
}

// A frame rendered tile by tile, each tile's source reaching the radius past the tile (clipped to
// the frame), equals the frame rendered whole.
TEST(Morphology, TilesMeetWithoutSeams) {
    Rect frame{0, 0, 90, 70};
    FloatImage src(frame, 1);
    src.randomize(77);
    for (bool dil : {false, true}) {
        float rx = 4.5f, ry = 6.0f;
        FloatImage whole(frame, 1), tiled(frame, 1, -1.0f);
        (dil ? dilate : erode)(src.plane(), whole.plane(), frame, rx, ry);
        for (int ty = 0; ty < 70; ty += 32)
            for (int tx = 0; tx < 90; tx += 32) {
                Rect tile{tx, ty, std::min(tx + 32, 90), std::min(ty + 32, 70)};
                Rect need{std::max(0, tile.x0 - 5), std::max(0, tile.y0 - 6), std::min(90, tile.x1 + 5),
                          std::min(70, tile.y1 + 6)};
                FloatImage part(need, 1);
                for (int y = need.y0; y < need.y1; ++y)
                    for (int x = need.x0; x < need.x1; ++x) part.at(x, y, 0) = src.at(x, y, 0);
                FloatImage out(tile, 1);
                // a dilate window is cut at the box's edges: it renders the grown box, then keeps the tile
                Rect box = dil ? need : tile;
                FloatImage work(box, 1);
                (dil ? dilate : erode)(part.plane(), work.plane(), box, rx, ry);
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x) tiled.at(x, y, 0) = work.at(x, y, 0);
            }
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 90; ++x) ASSERT_EQ(tiled.at(x, y, 0), whole.at(x, y, 0)) << (dil ? "dilate " : "erode ") << x << "," << y;
    }
}

TEST(Morphology, ResultDoesNotDependOnThreadCountAndMayRunInPlace) {
    Rect frame{0, 0, 77, 45};
    FloatImage src(frame, 1);
    src.randomize(8);
    for (bool dil : {false, true}) {
        FloatImage reference(frame, 1);
        (dil ? dilate : erode)(src.plane(), reference.plane(), frame, 3.3f, 5.6f);
        for (int threads : {1, 2, 7, 64}) {
            ScopedThreadLimit limit(threads);
            FloatImage out(frame, 1), inPlace = src;
            (dil ? dilate : erode)(src.plane(), out.plane(), frame, 3.3f, 5.6f);
            (dil ? dilate : erode)(inPlace.plane(), inPlace.plane(), frame, 3.3f, 5.6f);
            EXPECT_EQ(out.pixels, reference.pixels);
            EXPECT_EQ(inPlace.pixels, reference.pixels);
        }
    }
}

}  // namespace
}  // namespace fxx::imaging::MorphologyKernels_test
