// Box blurs against a naive truncating clamp-to-edge box filter, and grain removal's margins,
// alpha and levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::GrainRemoval_test {
namespace {

using namespace corvale;

// The blurred value of one sample of a packed RGB plane by direct sums: the horizontal box of
// radius RH (clamp to edge) at each row the vertical box of radius RV needs, each mean truncated
// as the blur defines it (the sum times the double reciprocal of the window) or kept in double.
double boxAt(std::vector<double> const& p, int w, int h, int RH, int RV, int x, int y, int c, bool truncate) {
    auto src = [&](int xx, int yy) { return p[(size_t(yy) * w + xx) * 3 + c]; };
    auto mean = [&](double s, int R) {
        return truncate ? std::trunc(s * (1.0 / (2 * R + 1))) : s / (2 * R + 1);
    };
    auto row = [&](int yy) {
        if (RH == 0) return src(x, yy);
        double s = 0;
        for (int d = -RH; d <= RH; ++d) s += src(std::clamp(x + d, 0, w - 1), yy);
        return mean(s, RH);
    };
    if (RH == 0 || RV == 0) return row(y);
    double s = 0;
    for (int d = -RV; d <= RV; ++d) s += row(std::clamp(y + d, 0, h - 1));
    return mean(s, RV);
}

TEST(BoxBlur, EqualsTheNaiveBoxAtTheGrainRadii) {
    struct Case {
        float fraction;
        int w, h, RH, RV;
    };
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> value(0, 65535);
    for (Case c : {Case{0.01f, 1920, 1080, 9, 5}, Case{0.03f, 1920, 1080, 28, 16}, Case{0.02f, 300, 40, 2, 0},
                   Case{0.01f, 201, 500, 0, 0}}) {
        size_t const N = size_t(c.w) * c.h * 3;
        std::vector<unsigned short> src(N), dst(N);
        std::vector<unsigned char> src8(N), dst8(N);
        std::vector<float> srcF(N), dstF(N);
        std::vector<double> ref(N), ref8(N);
        for (size_t i = 0; i < N; ++i) {
            src[i] = uint16_t(value(rng));
            src8[i] = uint8_t(src[i] >> 8);
            srcF[i] = float(src[i]) + 0.25f;
            ref[i] = src[i];
            ref8[i] = src8[i];
        }
        boxBlurRGB16(c.fraction, src.data(), dst.data(), c.w, c.h);
        boxBlurRGB8(c.fraction, src8.data(), dst8.data(), c.w, c.h);
        boxBlurRGBF(c.fraction, srcF.data(), dstF.data(), c.w, c.h);
        // Every sample near the four edges and corners, and random ones inside.
        std::vector<std::pair<int, int>> points;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (x < 31 || x >= c.w - 31 ? (y < 18 || y >= c.h - 18 || y % 211 == 0) : (y < 3 || y >= c.h - 20) && x % 97 == 0)
                    points.push_back({x, y});
        std::uniform_int_distribution<int> px(0, c.w - 1), py(0, c.h - 1);
        for (int i = 0; i < 600; ++i) points.push_back({px(rng), py(rng)});
        for (auto [x, y] : points)
            for (int ch = 0; ch < 3; ++ch) {
                size_t const i = (size_t(y) * c.w + x) * 3 + ch;
                double const want = boxAt(ref, c.w, c.h, c.RH, c.RV, x, y, ch, true);
                ASSERT_EQ(dst[i], want) << c.w << "x" << c.h << " at " << x << "," << y;
                ASSERT_EQ(dst8[i], boxAt(ref8, c.w, c.h, c.RH, c.RV, x, y, ch, true)) << x << "," << y;
                // The float form keeps fractions and its single-precision running sums drift by a
                // few units over a long row; a wrong window is off by thousands.
                ASSERT_NEAR(dstF[i], boxAt(ref, c.w, c.h, c.RH, c.RV, x, y, ch, false) + 0.25, 8.0) << x << "," << y;
            }
    }
}

TEST(BoxBlur, FlatRunsTruncateOnlyAtSomeRadii) {
    // Fraction 1 on a width of 2 (R + 1) gives radius R.
    for (int R = 1; R <= 98; ++R) {
        int const w = 2 * (R + 1);
        std::vector<unsigned short> p(size_t(w) * 3, 65535);
        boxBlurRGB16(1.0f, p.data(), p.data(), w, 1);
        bool const drops = R == 24 || R == 51 || R == 53 || R == 80 || R == 93 || R == 98;
        if (R <= 23 || drops) {
            for (unsigned short v : p) ASSERT_EQ(v, drops ? 65534 : 65535) << R;
        }
    }
}

TEST(GrainRemoval, MarginsAlphaAndLevels) {
    int const w = 300, h = 200;
    fixcoef k{};
    initialize_data(&k);
    k.center[0] = 1000.7f;
    k.center[1] = 50000.2f;
    k.center[2] = 3000.9f;
    std::vector<pixeli> img(size_t(w * h), pixeli{20000, 20000, 20000, 123});
    // Levels outside 1..3 remove nothing.
    for (int level : {0, 4, -1, 1000}) {
        k.grain_level = level;
        auto copy = img;
        remove_grain(copy.data(), w, h, &k, nullptr);
        for (auto const& p : copy) ASSERT_TRUE(p.r == 20000 && p.a == 123) << level;
    }
    k.grain_level = 3;
    // Margins covering every row: the whole picture becomes the backing colour, A 65535.
    {
        auto copy = img;
        int crop[4] = {0, 0, 100, 100};
        remove_grain(copy.data(), w, h, &k, crop);
        for (auto const& p : copy) ASSERT_TRUE(p.r == 1000 && p.g == 50000 && p.b == 3000 && p.a == 65535);
        std::vector<pixelf> f(img.size(), pixelf{20000, 20000, 20000, 5});
        remove_grain_float(f.data(), w, h, &k, crop);
        for (auto const& p : f) ASSERT_TRUE(std::fabs(p.g - 50000.2f) < 0.05f && p.a == 65535.0f);
        std::vector<pixel_bgr8> b(img.size(), pixel_bgr8{9, 9, 9});
        remove_grain_8(b.data(), w, h, &k, crop);
        for (auto const& p : b) ASSERT_TRUE(p.r == (1000 >> 8) && p.g == (50000 >> 8) && p.b == (3000 >> 8));
    }
    // Margins 0: nothing painted; a flat picture stays flat, A becomes 65535.
    {
        auto copy = img;
        int crop[4] = {0, 0, 0, 0};
        remove_grain(copy.data(), w, h, &k, crop);
        for (auto const& p : copy) ASSERT_TRUE(p.r == 20000 && p.a == 65535);
    }
    // A left margin of 10 paints columns 0..9 before the blur: the far right columns stay flat.
    {
        auto copy = img;
        int crop[4] = {10, 0, 0, 0};
        remove_grain(copy.data(), w, h, &k, crop);
        EXPECT_EQ(copy[size_t(w - 1)].r, 20000);
        EXPECT_LT(copy[0].r, 20000);
    }
    // Null arguments do nothing.
    remove_grain(nullptr, w, h, &k, nullptr);
    remove_grain(img.data(), w, h, nullptr, nullptr);
    remove_grain_float(nullptr, w, h, &k, nullptr);
    remove_grain_8(nullptr, w, h, &k, nullptr);
    boxBlurRGB16(0.5f, nullptr, nullptr, 10, 10);
    boxBlurRGBF(2.0f, nullptr, nullptr, 10, 10);
    for (auto const& p : img) ASSERT_EQ(p.a, 123);
}

}  // namespace
}  // namespace fxx::GrainRemoval_test
