// Backing-mask clean-up and the median filter against naive loops written from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <random>
#include <vector>

#include "effects/keyer_engine/CorvaleTools.h"

using namespace fxx::corvale;

namespace mask_test {

using Image = std::vector<unsigned char>;

// The median by its definition: every window sorted in full, filtered pixels written in place.
void naiveMedian(Image& img, int w, int h, int ww, int wh) {
    // Halving rounds down, so the window really spans 2 * hw + 1 by 2 * hh + 1 pixels: a 4 x 2
    // request gives hw = 2, hh = 1 and works as 5 x 3.
    int const hw = ww / 2, hh = wh / 2;
    // Without a pixel whose whole window fits, the image stays as it is: 6 x 6 with a 7 x 7 window
    // has hw = 3, and 6 - 3 > 3 fails.
    if (!(w - hw > hw) || !(h - hh > hh)) return;
    for (int y = hh; y < h - hh; ++y)
        for (int x = hw; x < w - hw; ++x)
            for (int c = 0; c < 3; ++c) {
                // The sample count is a product of two odd numbers, so the element at size / 2 is
                // the exact middle and no averaging is needed.
                std::vector<int> v;
                for (int dy = -hh; dy <= hh; ++dy)
                    for (int dx = -hw; dx <= hw; ++dx) v.push_back(img[size_t(((y + dy) * w + x + dx) * 3 + c)]);
                std::sort(v.begin(), v.end());
                // Writing into the image being read makes the scan order part of the result:
                // windows further right and down see values already filtered. A separate output
                // buffer would give other numbers.
                img[size_t((y * w + x) * 3 + c)] = uint8_t(v[v.size() / 2]);
            }
}

// A mask with backing (the colour) where `backing` says so and white elsewhere.
Image maskOf(std::vector<std::string> const& rows, RGBVal const& c) {
    Image m;
    for (auto const& r : rows)
        for (char ch : r) {
            bool const b = ch == '#';
            // Pixels are stored blue, green, red. Openness is later read from the blue byte alone,
            // so a key colour with blue 255 would be taken for open.
            m.push_back(b ? c.b : 255);
            m.push_back(b ? c.g : 255);
            m.push_back(b ? c.r : 255);
        }
    return m;
}

bool openAt(Image const& m, int w, int x, int y) { return m[size_t((y * w + x) * 3)] == 255; }

// The clean-up as its steps read, pixel by pixel on a grid of flags.
Image naiveFilter(Image const& src, Image m, int w, int h, int index, std::vector<RGBVal> const& colours) {
    // The index is used unchecked here, so callers must pass one that lies inside the colours;
    // indices outside are tested on FilterMask directly.
    RGBVal const key = colours[size_t(index)];
    auto open = [&](int x, int y) { return m[size_t((y * w + x) * 3)] == 255; };
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
    auto paint = [&](int x, int y) {
        m[size_t((y * w + x) * 3)] = key.b, m[size_t((y * w + x) * 3 + 1)] = key.g, m[size_t((y * w + x) * 3 + 2)] = key.r;
    };
    // Paints in place, so a hole closed early counts as backing for the pixels scanned after it.
    // The outermost rows and columns are counted as neighbours but are not painted themselves.
    auto fill = [&] {
        if (w <= 2 || h <= 2) return;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                int backing = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) backing += (dx || dy) && !open(x + dx, y + dy);
                if (open(x, y) && backing >= 7) paint(x, y);
            }
    };
    fill();
    // Deep marks pick out open areas far from backing, which the reclaim step must leave alone.
    // They are taken after the first fill, so a pinhole it closed also keeps the pixels within two
    // of it from being marked by the 5 x 5 test.
    std::vector<std::vector<bool>> deep(size_t(h), std::vector<bool>(size_t(w), false));
    if (w >= 5 && h >= 5)
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                bool all = true;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) all = all && open(x + dx, y + dy);
                deep[size_t(y)][size_t(x)] = all;
            }
    // Grows the marks by pixels whose eight neighbours are all open and at least four of them
    // deep. Marks set here count at once for later pixels, so growth can run on along the scan.
    if (w >= 3 && h >= 3)
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                if (!open(x, y) || deep[size_t(y)][size_t(x)]) continue;
                int o = 0, d = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (dx || dy) o += open(x + dx, y + dy), d += deep[size_t(y + dy)][size_t(x + dx)];
                if (o == 8 && d > 3) deep[size_t(y)][size_t(x)] = true;
            }
    // The strict comparison lets the first of several equal counts win.
    size_t dominant = 0;
    for (size_t i = 0; i < colours.size(); ++i)
        if (colours[i].count > colours[dominant].count) dominant = i;
    if (int(dominant) == index)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Unlike the fill, this looks at image borders too, hence the bounds test. It
                // reads the mask as already repainted, so one reclaimed pixel can make its right
                // or lower neighbour a candidate in the same pass.
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && inside(x + dx, y + dy) && !open(x + dx, y + dy)) edge = true;
                if (!open(x, y) || deep[size_t(y)][size_t(x)] || !edge) continue;
                int const sb = src[size_t((y * w + x) * 3)], sg = src[size_t((y * w + x) * 3 + 1)],
                          sr = src[size_t((y * w + x) * 3 + 2)];
                int const R = key.r, G = key.g, B = key.b;
                bool p = false;
                // The order of the branches matters: a dark key such as (30, 5, 5) takes the blue
                // test, since 35 < 55, although red leads. A grey key (100, 100, 100) fits no
                // branch, as 200 < 150 fails and no channel is strictly largest.
                if (R + G < B + 50) p = sr + sg < sb + 50 && std::abs(sb - B) + std::abs(sg - G) + std::abs(sr - R) <= 119;
                else if (R > G && R > B) p = sr > sb && sr > sg;
                else if (G > R && G > B) p = sg > sb && sg > sr;
                if (p) paint(x, y);
            }
    // Reclaimed pixels can raise a neighbour's backing count to 7, so holes are filled once more.
    fill();
    return m;
}

}  // namespace mask_test

using namespace mask_test;

TEST(MedianFilter, MatchesTheSortedWindow) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> v(0, 255);
    struct Case {
        int w, h, ww, wh;
    } const cases[] = {{9, 7, 3, 3}, {3, 3, 3, 3}, {12, 5, 5, 3}, {4, 9, 1, 7}, {6, 6, 7, 7}, {10, 8, 4, 2}};
    for (auto const& c : cases) {
        Image img(size_t(c.w * c.h * 3));
        for (auto& b : img) b = uint8_t(v(rng));
        Image ref = img;
        naiveMedian(ref, c.w, c.h, c.ww, c.wh);
        Median_linear_rect(img.data(), int16_t(c.w), int16_t(c.h), int16_t(c.ww), int16_t(c.wh));
        EXPECT_EQ(img, ref) << c.w << "x" << c.h << " window " << c.ww << "x" << c.wh;
    }
    // A 3 x 3 window over an image 3 wide filters only the middle column.
    Image img(3 * 3 * 3);
    for (auto& b : img) b = uint8_t(v(rng));
    Image before = img;
    Median_linear_rect(img.data(), 3, 3, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x : {0, 2})
            for (int c = 0; c < 3; ++c) EXPECT_EQ(img[size_t((y * 3 + x) * 3 + c)], before[size_t((y * 3 + x) * 3 + c)]);
    // Nothing for null images, bad sizes or windows.
    Median_linear_rect(nullptr, 3, 3, 3, 3);
    Median_linear_rect(img.data(), 3, 3, 0, 3);
    Median_linear_rect(img.data(), -3, 3, 3, 3);
    Median_linear_rect(img.data(), 3, 3, -5, -5);
    // Read as a sort comparator this puts larger bytes first, and a tie gives 1, not 0.
    EXPECT_EQ(compareByte("\x05", "\x09"), 1);
    EXPECT_EQ(compareByte("\x09", "\x05"), -1);
    EXPECT_EQ(compareByte("\x05", "\x05"), 1);
}

TEST(MaskCleanup, HoleFillCountsBackingNeighbours) {
    // The second colour's count of 500 beats 100, which keeps the reclaim step out and leaves the
    // fills to be tested alone.
    RGBVal const colours[2] = {{20, 40, 200, 100, 0}, {200, 20, 20, 500, 1}};  // index 0 is not dominant
    Image const source(5 * 5 * 3, 0);
    struct Case {
        std::vector<std::string> rows;
        bool filled;
    } const cases[] = {
        {{".....", ".###.", ".#.#.", ".###.", "....."}, true},   // 8 backing neighbours
        {{".....", ".###.", ".#.#.", ".##..", "....."}, true},   // 7
        {{".....", ".##..", ".#.#.", ".##..", "....."}, false},  // 6
    };
    for (auto const& c : cases) {
        Image mask = maskOf(c.rows, colours[0]);
        FilterMask(source.data(), mask.data(), 5, 5, 0, colours, 2);
        EXPECT_EQ(!openAt(mask, 5, 2, 2), c.filled) << c.rows[3];
        if (c.filled) {
            EXPECT_EQ(mask[size_t((2 * 5 + 2) * 3 + 2)], 20);  // painted R of the key colour
        }
        // Only the hole fills ran: the other open pixels stay open.
        EXPECT_TRUE(openAt(mask, 5, 0, 0));
    }
}

TEST(MaskCleanup, RandomMasksMatchTheSteps) {
    std::mt19937 rng(6);
    std::vector<std::vector<RGBVal>> palettes = {
        {{20, 40, 200, 50, 0}, {200, 30, 30, 10, 1}},   // bluish key
        {{200, 40, 20, 50, 0}, {30, 30, 200, 10, 1}},   // reddish
        {{40, 200, 20, 50, 0}, {30, 30, 200, 60, 1}},   // greenish, but not the dominant colour
        {{40, 200, 20, 70, 0}, {30, 30, 200, 60, 1}},
        {{100, 100, 100, 70, 0}},                       // grey: nothing is reclaimed
    };
    // The small sizes reach the guards: 4 x 4 has room for filling but none for the 5 x 5 test,
    // while 2 x 6 is too narrow to fill and can change only by reclaiming.
    for (auto const& colours : palettes)
        for (auto [w, h] : std::vector<std::pair<int, int>>{{4, 4}, {9, 7}, {16, 12}, {2, 6}, {1, 1}}) {
            for (int trial = 0; trial < 4; ++trial) {
                std::uniform_int_distribution<int> byte(0, 255), chance(0, 99);
                Image src(size_t(w * h * 3)), mask(size_t(w * h * 3));
                for (auto& b : src) b = uint8_t(byte(rng));
                for (int i = 0; i < w * h; ++i) {
                    // Backing density climbs through 30, 45, 60 and 75 percent over the four
                    // trials.
                    bool const backing = chance(rng) < 30 + 15 * trial;
                    mask[size_t(i * 3)] = backing ? colours[0].b : 255;
                    mask[size_t(i * 3 + 1)] = backing ? colours[0].g : 255;
                    mask[size_t(i * 3 + 2)] = backing ? colours[0].r : 255;
                }
                // The reference takes the mask by value, so it must run before FilterMask, which
                // overwrites the mask.
                Image const ref = naiveFilter(src, mask, w, h, 0, colours);
                FilterMask(src.data(), mask.data(), w, h, 0, colours.data(), int(colours.size()));
                EXPECT_EQ(mask, ref) << w << "x" << h << " trial " << trial;
            }
        }
}

TEST(MaskCleanup, EdgeReclaimAgainstItsRule) {
    // A bluish dominant key colour: open candidates whose source passes the test turn backing.
    RGBVal const colours[2] = {{20, 40, 200, 900, 0}, {250, 250, 250, 3, 1}};
    int const W = 4, H = 4;  // too small for deep marks: every open border pixel is a candidate
    std::vector<std::string> rows = {"##..", "##..", "....", "...."};
    Image mask = maskOf(rows, colours[0]);
    // Black pixels left unset pass the sum test (0 < 50) but lie 200 + 40 + 20 = 260 from the key,
    // so they stay open.
    Image source(size_t(W * H * 3), 0);
    auto setSource = [&](int x, int y, int r, int g, int b) {
        unsigned char* p = &source[size_t((y * W + x) * 3)];
        p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
    };
    setSource(2, 0, 30, 30, 150);   // distance 70: reclaimed
    // The sum fails exactly at its limit, 200 against 150 + 50, and the distance of 190 is too
    // large as well.
    setSource(2, 1, 100, 100, 150); // R + G too large: kept
    setSource(0, 2, 20, 40, 81);    // distance exactly 119: reclaimed
    setSource(1, 2, 20, 40, 80);    // distance 120: kept
    setSource(3, 3, 20, 40, 200);   // no backing neighbour: not a candidate
    FilterMask(source.data(), mask.data(), W, H, 0, colours, 2);
    EXPECT_FALSE(openAt(mask, W, 2, 0));
    EXPECT_TRUE(openAt(mask, W, 2, 1));
    EXPECT_FALSE(openAt(mask, W, 0, 2));
    EXPECT_TRUE(openAt(mask, W, 1, 2));
    EXPECT_TRUE(openAt(mask, W, 3, 3));
    // An index outside the colours only fills holes: nothing is reclaimed.
    for (int index : {2, -1, 1000}) {
        Image m = maskOf(rows, colours[0]);
        FilterMask(source.data(), m.data(), W, H, index, colours, 2);
        EXPECT_EQ(m, maskOf(rows, colours[0])) << index;
    }
    // One mask goes through all four rejected calls, so a change made by any of them would show in
    // the single comparison.
    Image m = maskOf(rows, colours[0]);
    FilterMask(source.data(), m.data(), W, H, 0, nullptr, 2);
    FilterMask(source.data(), m.data(), W, H, 0, colours, 0);
    FilterMask(nullptr, m.data(), W, H, 0, colours, 2);
    FilterMask(source.data(), m.data(), -4, H, 0, colours, 2);
    EXPECT_EQ(m, maskOf(rows, colours[0]));
    // Pixel (2, 0) touches the backing at (1, 0) and (1, 1), whereas the three neighbours of the
    // corner (3, 3) are all open.
    EXPECT_TRUE(ExistNeibourhood(m.data(), W, H, 2, 0));
    EXPECT_FALSE(ExistNeibourhood(m.data(), W, H, 3, 3));
}
