// Colour detection by clustering: the colour conversion against BT.601 in double precision, the
// comparators' known answers, the analysis of plates of known flat colours (whose means are exact),
// the class thresholds through the label map, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/keyer_engine/Clustering.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::Clustering_test {
namespace {

using namespace corvale;

TEST(Clustering, YuvConversionFollowsFullRangeBt601) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> v(0, 255);
    std::vector<unsigned char> bgr(3 * 500);
    for (auto& c : bgr) c = uint8_t(v(rng));
    std::vector<unsigned char> Y(500), U(500), V(500);
    RGB2YUV444(bgr.data(), Y.data(), U.data(), V.data(), int(bgr.size()) + 2);  // 500 whole pixels
    for (int i = 0; i < 500; ++i) {
        double const b = bgr[size_t(3 * i)], g = bgr[size_t(3 * i + 1)], r = bgr[size_t(3 * i + 2)];
        ASSERT_NEAR(Y[size_t(i)], 0.299 * r + 0.587 * g + 0.114 * b, 1.0);
        ASSERT_NEAR(U[size_t(i)], 128 + 0.5 * b - 0.16874 * r - 0.33126 * g, 1.0);
        ASSERT_NEAR(V[size_t(i)], 128 + 0.5 * r - 0.41869 * g - 0.08131 * b, 1.0);
        int rr, gg, bb;
        yuvToRgb(Y[size_t(i)], U[size_t(i)], V[size_t(i)], rr, gg, bb);
        ASSERT_NEAR(rr, r, 4.0);
        ASSERT_NEAR(gg, g, 4.0);
        ASSERT_NEAR(bb, b, 4.0);
    }
    unsigned char y = 7;
    RGB2YUV444(bgr.data(), &y, &y, &y, 2);  // less than one pixel: nothing
    EXPECT_EQ(y, 7);
}

TEST(Clustering, Comparators) {
    uint8_t a[3] = {0, 10, 20}, b[3] = {0, 12, 15};
    EXPECT_EQ(comparebyUV(a, b), 7);  // -2 and 5: opposite signs
    uint8_t c[3] = {0, 14, 25};
    EXPECT_EQ(comparebyUV(c, b), 12);
    uint8_t d[3] = {9, 1, 1}, e[3] = {10, 5, 0};
    EXPECT_EQ(comparebyYUV(d, e), 1 + 4 + 1);
    EXPECT_EQ(comparebyYUV(e, e), 0);
    ColorNode n1{}, n2{};
    n1.count = 5, n2.count = 9, n1.score = 3, n2.score = 1;
    EXPECT_GT(comparebyNodesCount(&n1, &n2), 0);
    EXPECT_GT(comparebyNodesPlacement(&n1, &n2), 0);
}

// A plate of flat 8-bit colours: a green backing, a red block and a blue block.
std::vector<pixeli> blocks(int w, int h, int scale) {
    std::vector<pixeli> img(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            pixeli p = {20, 180, 30, 0};
            if (x >= w / 4 && x < w / 2 && y >= h / 4 && y < 3 * h / 4) p = {200, 40, 30, 0};
            if (x >= 5 * w / 8 && x < 3 * w / 4 && y >= h / 3 && y < 2 * h / 3) p = {30, 40, 190, 0};
            img[size_t(y * w + x)] = {uint16_t(p.r * scale), uint16_t(p.g * scale), uint16_t(p.b * scale), 0};
        }
    return img;
}

bool has(std::vector<pixeli> const& v, pixeli c) {
    return std::any_of(v.begin(), v.end(), [&](pixeli const& p) { return p.r == c.r && p.g == c.g && p.b == c.b; });
}

TEST(Clustering, FlatPlatesReportTheirColoursAtEitherDepth) {
    int const w = 80, h = 60;
    for (int scale : {1, 256}) {
        auto img = blocks(w, h, scale);
        std::vector<pixeli> bk(2), fg(3);
        ASSERT_EQ(corv_analyze(img.data(), w, h, 2, 3, bk.data(), fg.data()), 0);
        EXPECT_TRUE(bk[0].r == 20 * scale && bk[0].g == 180 * scale && bk[0].b == 30 * scale) << scale;
        EXPECT_TRUE(has(fg, {uint16_t(200 * scale), uint16_t(40 * scale), uint16_t(30 * scale), 0})) << scale;
        EXPECT_TRUE(has(fg, {uint16_t(30 * scale), uint16_t(40 * scale), uint16_t(190 * scale), 0})) << scale;
    }
    // One channel of one pixel above 255: all pixels go by their high bytes.
    auto img = blocks(w, h, 1);
    img[0].r = 256;
    std::vector<pixeli> bk(1), fg(1);
    ASSERT_EQ(corv_analyze(img.data(), w, h, 1, 1, bk.data(), fg.data()), 0);
    EXPECT_TRUE(bk[0].r == 0 && bk[0].g == 0 && bk[0].b == 0);  // every high byte is 0 but one
}

TEST(Clustering, LabelsAndEntriesNoPixelCarries) {
    // Y of a grey v is v: 249 white (2), 248 grey, 6 black (1), 7 grey.
    unsigned char bgr[12] = {249, 249, 249, 248, 248, 248, 6, 6, 6, 7, 7, 7};
    int labels[4];
    RGBVal bk[1], fg[3];
    MakeDetection(bgr, 4, 1, nullptr, labels, nullptr, bk, fg, 1, 3, 40, 3, 10);
    // Merges may relabel the classes into one cluster; the classes themselves come from the map
    // before any merge, which a backing far from all of them keeps.
    RGBVal const green = {0, 200, 0, 0, 0};
    MakeDetection(bgr, 4, 1, nullptr, labels, &green, bk, fg, 1, 0, 1, 3, 1);
    EXPECT_EQ(labels[0] == 2, true);
    EXPECT_NE(labels[1], 2);
    EXPECT_EQ(labels[2], 1);
    EXPECT_NE(labels[3], 1);
    EXPECT_GE(labels[1], 3);
    // A single-colour image has no foreground candidates: its foreground entries are (0, 0, 0)
    // with count 0, whatever the luma bits (8 included) and however narrow the frame.
    for (int bits : {3, 8}) {
        for (int width : {1, 2, 3, 50}) {
            std::vector<unsigned char> one(size_t(width) * 3 * 3);
            for (size_t i = 0; i < one.size(); i += 3) one[i] = 30, one[i + 1] = 180, one[i + 2] = 20;
            std::vector<int> map(size_t(width) * 3);
            RGBVal b2[2], f3[3];
            std::memset(f3, 0x55, sizeof f3);
            EXPECT_EQ(MakeDetection(one.data(), width, 3, nullptr, map.data(), nullptr, b2, f3, 2, 3, 40, bits, 10), 1);
            EXPECT_TRUE(b2[0].r == 20 && b2[0].g == 180 && b2[0].b == 30 && b2[0].count == uint32_t(width * 3));
            for (RGBVal const& f : f3) EXPECT_TRUE(f.r == 0 && f.g == 0 && f.b == 0 && f.count == 0) << bits;
        }
    }
    // Many colours in a frame narrower than 4: ranked without the size term, no fault.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(0, 255);
    std::vector<unsigned char> noisy(3 * 3 * 200);
    for (auto& c : noisy) c = uint8_t(v(rng));
    std::vector<int> map(3 * 200);
    RGBVal b1[1], f5[5];
    EXPECT_EQ(MakeDetection(noisy.data(), 3, 200, nullptr, map.data(), nullptr, b1, f5, 1, 5, 40, 3, 10), 1);
    uint32_t total = b1[0].count;
    for (RGBVal const& f : f5) total += f.count;
    EXPECT_LE(total, 600u);
}

TEST(Clustering, BadArgumentsWriteNothing) {
    auto img = blocks(20, 10, 1);
    pixeli const marker = {1, 2, 3, 4};
    std::vector<pixeli> bk(3, marker), fg(3, marker);
    EXPECT_EQ(corv_analyze(img.data(), 20, 10, 0, 0, bk.data(), fg.data()), -1);
    EXPECT_EQ(corv_analyze(nullptr, 20, 10, 2, 2, bk.data(), fg.data()), -1);
    EXPECT_EQ(corv_analyze(img.data(), 0, 10, 2, 2, bk.data(), fg.data()), -1);
    EXPECT_EQ(corv_analyze(img.data(), 20, -1, 2, 2, bk.data(), fg.data()), -1);
    EXPECT_EQ(corv_analyze(img.data(), 20, 10, 2, 2, nullptr, fg.data()), -1);
    EXPECT_EQ(corv_analyze(img.data(), 20, 10, 2, 2, bk.data(), nullptr), -1);
    EXPECT_EQ(corv_analyze_guide(img.data(), nullptr, 20, 10, 2, 2, bk.data(), fg.data()), -1);
    EXPECT_EQ(corv_analyze_guide(img.data(), img.data(), 20, 10, 0, 2, bk.data(), fg.data()), -1);
    for (auto const& p : bk) ASSERT_TRUE(p.r == 1 && p.a == 4);
    for (auto const& p : fg) ASSERT_TRUE(p.r == 1 && p.a == 4);
    // Negative counts count as 0; only the requested side is written.
    EXPECT_EQ(corv_analyze(img.data(), 20, 10, 1, -2, bk.data(), nullptr), 0);
    EXPECT_TRUE(bk[1].r == 1 && bk[1].a == 4);
    EXPECT_EQ(corv_analyze_guide(img.data(), img.data(), 20, 10, 2, 0, bk.data(), nullptr), 0);
}

}  // namespace
}  // namespace fxx::Clustering_test
