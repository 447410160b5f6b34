// The block means and their bilinear read-back (imaging/BlockMeans.h) against naive loops: the
// means to the bit in each order of the sums, the read-back against the interpolation formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/BlockMeans.h"
#include "imaging/tests/ImageTestUtil.h"

namespace fxx::imaging {
namespace {

using test::describe;
using test::sample;

struct Case {
    char const* name;
    Box source;      // the picture's pixels
    BlockGrid grid;  // where block (0, 0) starts, k
    Box blocks;      // the blocks made
    BlockEdge edge;
    bool premultiply;
};

// Blocks on the picture's edge, blocks past it on every side, a grid whose origin lies off the
// picture, a factor that is not a power of two.
Case const kCases[] = {
    {"GridOnTheEdges", Box(0, 0, 24, 16), {0, 0, 4}, Box(0, 0, 6, 4), BlockEdge::Within, false},
    {"WithinCutBlocks", Box(3, 5, 26, 19), {0, 0, 4}, Box(0, 1, 7, 5), BlockEdge::Within, true},
    {"WithinOffOrigin", Box(-7, -3, 14, 12), {-9, -6, 2}, Box(0, 0, 12, 9), BlockEdge::Within, false},
    {"ExtendOneBlockBeyond", Box(10, 4, 31, 21), {7, 1, 3}, Box(0, 0, 9, 8), BlockEdge::Extend, false},
    {"ExtendPremultiplied", Box(-5, 2, 18, 15), {-13, -6, 8}, Box(0, 0, 5, 4), BlockEdge::Extend, true},
    {"ExtendFarPast", Box(0, 0, 9, 7), {-10, -10, 5}, Box(0, 0, 5, 5), BlockEdge::Extend, false},
};

std::unique_ptr<Image> picture(Box const& box, std::uint32_t seed, bool holes) {
    auto p = std::make_unique<Image>(describe(box, Image::kFormat_Float, Image::kChannelMask_RGBA));
    test::fillRandom(*p, seed, -0.25f, 1.5f);
    if (holes) {
        // Samples that are not finite, in a block's middle and at the picture's corner.
        float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        sample<float>(*p, box.x0 + box.width() / 2, box.y0 + box.height() / 2, 1) = nan;
        sample<float>(*p, box.x0, box.y0, 3) = inf;  // also premultiplies the pixel's colours to inf
        sample<float>(*p, box.x1 - 1, box.y0 + 1, 0) = -inf;
    }
    return p;
}

// Sample s of a block's k along an axis, or none: the naive statement of the edge rules.
bool naiveAt(int first, int s, int lo, int hi, BlockEdge edge, int& at) {
    at = first + s;
    if (edge == BlockEdge::Extend) at = std::clamp(at, lo, hi - 1);
    return at >= lo && at < hi;
}

float value(Image const& p, int x, int y, int c, bool premultiply) {
    float const v = sample<float>(p, x, y, c);
    return premultiply && c < 3 ? v * sample<float>(p, x, y, 3) : v;
}

// Block (i, j)'s samples row by row, along each row.
template <class F>
void alongRows(Box const& src, BlockGrid const& g, int i, int j, BlockEdge edge, F&& f) {
    for (int b = 0; b < g.factor; ++b)
        for (int a = 0; a < g.factor; ++a) {
            int x, y;
            if (naiveAt(g.x0 + g.factor * i, a, src.x0, src.x1, edge, x) &&
                naiveAt(g.y0 + g.factor * j, b, src.y0, src.y1, edge, y))
                f(x, y);
        }
}

// A block's mean summed in `order`; when any channel's sum is not finite, the block again row by
// row without the samples that are not.
float naiveMean(Image const& p, Box const& src, BlockGrid const& g, int i, int j, int c, BlockEdge edge, BlockOrder order,
                bool premultiply) {
    int const k = g.factor;
    float total = 0.0f;
    int count = 0;
    if (order == BlockOrder::AlongRows)
        alongRows(src, g, i, j, edge, [&](int x, int y) { total += value(p, x, y, c, premultiply), ++count; });
    else
        for (int a = 0; a < k; ++a) {
            int x;
            if (!naiveAt(g.x0 + k * i, a, src.x0, src.x1, edge, x)) continue;
            float column = 0.0f;
            for (int b = 0; b < k; ++b) {
                int y;
                if (naiveAt(g.y0 + k * j, b, src.y0, src.y1, edge, y)) column += value(p, x, y, c, premultiply), ++count;
            }
            total += column;
        }
    bool finite = true;
    for (int ch = 0; ch < 4; ++ch) {
        float all = 0.0f;
        alongRows(src, g, i, j, edge, [&](int x, int y) { all += value(p, x, y, ch, premultiply); });
        finite = finite && std::isfinite(all);
    }
    if (!finite) {
        total = 0.0f;
        alongRows(src, g, i, j, edge, [&](int x, int y) {
            float const v = value(p, x, y, c, premultiply);
            total += std::isfinite(v) ? v : 0.0f;
        });
    }
    return count ? total * (1.0f / float(count)) : 0.0f;
}

std::unique_ptr<Image> meansOf(Image const& p, Case const& t, BlockOrder order) {
    auto m = std::make_unique<Image>(describe(t.blocks, Image::kFormat_Float, Image::kChannelMask_RGBA));
    blockMeans(
        t.source, [&](int y, float*) { return reinterpret_cast<float const*>(p.pixel(t.source.x0, y)); }, t.grid, t.edge,
        order, t.premultiply, *m);
    return m;
}

TEST(BlockMeans, EachBlockIsTheNaiveMeanInEitherOrder) {
    for (Case const& t : kCases)
        for (bool holes : {false, true})
            for (BlockOrder order : {BlockOrder::AlongRows, BlockOrder::DownColumns}) {
                SCOPED_TRACE(::testing::Message() << t.name << (holes ? " with samples not finite" : "")
                                                  << (order == BlockOrder::AlongRows ? " along rows" : " down columns"));
                auto const p = picture(t.source, 17, holes);
                auto const m = meansOf(*p, t, order);
                for (int j = t.blocks.y0; j < t.blocks.y1; ++j)
                    for (int i = t.blocks.x0; i < t.blocks.x1; ++i)
                        for (int c = 0; c < 4; ++c) {
                            float const want = naiveMean(*p, t.source, t.grid, i, j, c, t.edge, order, t.premultiply);
                            float const got = sample<float>(*m, i, j, c);
                            ASSERT_TRUE(std::isfinite(got)) << i << "," << j << " c" << c;
                            // To the bit: the callers' pictures rest on these sums' order.
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
                                << i << "," << j << " c" << c << ": " << got << " for " << want;
                        }
            }
}

// The interpolation between block centres at origin + k (i + 0.5), in double.
double naiveRead(Image const& m, BlockGrid const& g, double x, double y, int c) {
    Box const& b = m.dod;
    double const u = (x + 0.5 - g.x0) / g.factor - 0.5, v = (y + 0.5 - g.y0) / g.factor - 0.5;
    int const i = int(std::floor(u)), j = int(std::floor(v));
    double const tu = u - i, tv = v - j;
    auto const at = [&](int ii, int jj) {
        return double(sample<float>(m, std::clamp(ii, b.x0, b.x1 - 1), std::clamp(jj, b.y0, b.y1 - 1), c));
    };
    auto const across = [&](int jj) {
        if (u < b.x0) return at(b.x0, jj);  // before the first centre, after the last: the nearest block
        if (u >= b.x1 - 1) return at(b.x1 - 1, jj);
        return at(i, jj) + tu * (at(i + 1, jj) - at(i, jj));
    };
    return across(j) + tv * (across(j + 1) - across(j));
}

TEST(BlockMeans, ReadBackIsTheBilinearFormula) {
    for (Case const& t : kCases) {
        SCOPED_TRACE(t.name);
        auto const p = picture(t.source, 5, false);
        auto const m = meansOf(*p, t, BlockOrder::AlongRows);
        int const k = t.grid.factor;
        // Rows and columns from a block before the first to one past the last, read in runs
        // starting anywhere, each pixel the same bits whatever run it is read in (a caller reads a
        // long row in short runs), and from the columns' taps made once for every row.
        Box const reach(t.grid.x0 + k * (t.blocks.x0 - 1), t.grid.y0 + k * (t.blocks.y0 - 1), t.grid.x0 + k * (t.blocks.x1 + 1),
                        t.grid.y0 + k * (t.blocks.y1 + 1));
        std::vector<float> whole(std::size_t(reach.width()) * 4);
        BlockColumns const columns(*m, t.grid, reach.x0, reach.width());
        for (int start : {reach.x0, reach.x0 + k / 2 + 1, t.grid.x0 + k * t.blocks.x0 + 1}) {
            for (int n : {reach.x1 - start, std::min(3, reach.x1 - start)}) {
                std::vector<float> row(std::size_t(n) * 4), kept(row.size());
                for (int y = reach.y0; y < reach.y1; ++y) {
                    blockRow(*m, t.grid, y, start, n, row.data());
                    blockRow(*m, t.grid, y, reach.x0, reach.width(), whole.data());
                    columns.row(y, start, n, kept.data());
                    ASSERT_EQ(std::memcmp(kept.data(), row.data(), row.size() * sizeof(float)), 0)
                        << "row " << y << " from " << start << ", " << n << " through the kept taps";
                    for (int x = start; x < start + n; ++x)
                        for (int c = 0; c < 4; ++c) {
                            float const v = row[std::size_t(x - start) * 4 + std::size_t(c)];
                            ASSERT_NEAR(v, naiveRead(*m, t.grid, x, y, c), 2e-6)
                                << "pixel " << x << "," << y << " c" << c << " from " << start;
                            ASSERT_EQ(v, whole[std::size_t(x - reach.x0) * 4 + std::size_t(c)])
                                << "pixel " << x << "," << y << " c" << c << " from " << start << ", " << n;
                        }
                }
            }
        }
    }
}

// The blocks blocksRead names are all the read-back of a box reads: with every other block made a
// NaN, each pixel of the box reads back the same bits; and each block it names is read by a pixel
// of the box (the naive statement: a pixel reads the block whose centre lies at or before its own,
// and the next, each put within the blocks).
TEST(BlockMeans, TheBlocksReadAreAllABoxReads) {
    for (Case const& t : kCases) {
        SCOPED_TRACE(t.name);
        auto const p = picture(t.source, 9, false);
        auto const m = meansOf(*p, t, BlockOrder::AlongRows);
        int const k = t.grid.factor;
        Box const reach(t.grid.x0 + k * (t.blocks.x0 - 2), t.grid.y0 + k * (t.blocks.y0 - 2),
                        t.grid.x0 + k * (t.blocks.x1 + 2), t.grid.y0 + k * (t.blocks.y1 + 2));
        Box const middle(t.grid.x0 + k * t.blocks.x0 + k / 2, t.grid.y0 + k * t.blocks.y0 + 1,
                         t.grid.x0 + k * t.blocks.x0 + 2 * k + 1, t.grid.y0 + k * t.blocks.y0 + k + 2);
        Box const corner(reach.x1 - 1, reach.y1 - 1, reach.x1, reach.y1);
        Box const before(reach.x0, reach.y0, reach.x0 + 1, reach.y0 + 1);
        for (Box const& box : {reach, middle, corner, before, t.source}) {
            Box const read = blocksRead(t.grid, box, m->dod);
            ASSERT_FALSE(read.isEmpty());
            ASSERT_TRUE(m->dod.contains(read));
            auto const at = [&](int x, int origin, int lo, int hi) {
                int const i = int(std::floor((x + 0.5 - origin) / k - 0.5));
                return std::pair{std::clamp(i, lo, hi - 1), std::clamp(i + 1, lo, hi - 1)};
            };
            Box touched;
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    auto const [i0, i1] = at(x, t.grid.x0, m->dod.x0, m->dod.x1);
                    auto const [j0, j1] = at(y, t.grid.y0, m->dod.y0, m->dod.y1);
                    touched = touched.unite(Box(i0, j0, i1 + 1, j1 + 1));
                }
            EXPECT_EQ(read, touched) << "box " << box.x0 << "," << box.y0 << " " << box.width() << "x" << box.height();
            Image cut(m->descriptor());
            float const nan = std::numeric_limits<float>::quiet_NaN();
            for (int j = m->dod.y0; j < m->dod.y1; ++j)
                for (int i = m->dod.x0; i < m->dod.x1; ++i)
                    for (int c = 0; c < 4; ++c)
                        sample<float>(cut, i, j, c) = read.contains(i, j) ? sample<float>(*m, i, j, c) : nan;
            std::vector<float> whole(std::size_t(box.width()) * 4), kept(whole.size());
            for (int y = box.y0; y < box.y1; ++y) {
                blockRow(*m, t.grid, y, box.x0, box.width(), whole.data());
                blockRow(cut, t.grid, y, box.x0, box.width(), kept.data());
                ASSERT_EQ(std::memcmp(whole.data(), kept.data(), whole.size() * sizeof(float)), 0) << "row " << y;
            }
        }
        EXPECT_TRUE(blocksRead(t.grid, Box(), m->dod).isEmpty());
    }
}

}  // namespace
}  // namespace fxx::imaging
