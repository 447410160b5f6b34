// The orthonormal image DCT against FFTW's REDFT10 (forward) and REDFT01 (inverse) scaled to
// orthonormal, known answers and refusals.
#include <gtest/gtest.h>

#include <fftw3.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/Exception.h"
#include "image/Image.h"
#include "imaging/DCT.h"

namespace fxx::DCT_test {
namespace {

struct Plane {
    int w, h;
    std::vector<float> v;
    Image image;
    Plane(int w, int h) : w(w), h(h), v(std::size_t(w) * h), image(w, h, Image::kFormat_Float, Image::kChannelMask_A, bytes(), w * 4) {}
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(v.data()); }
    float& at(int x, int y) { return v[std::size_t(y) * w + x]; }
};

// FFTW's unnormalised transform of the plane (rows then columns at once), scaled per axis to the
// orthonormal one.
std::vector<float> oracle(std::vector<float> in, int w, int h, bool inverse) {
    auto alpha = [](int k, int n) { return k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n); };
    // REDFT01 gives z0 + 2 sum zk cos(...): the inputs are weighted z0 = Y0 / sqrt(N), zk = Yk / sqrt(2N).
    auto weight = [&](int k, int n) { return n == 1 ? 1.0 : k == 0 ? alpha(0, n) : alpha(k, n) / 2; };
    if (inverse)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in[std::size_t(y) * w + x] *= float(weight(x, w) * weight(y, h));
    std::vector<float> out(in.size());
    fftwf_r2r_kind const kind = inverse ? FFTW_REDFT01 : FFTW_REDFT10;
    fftwf_plan plan;
    if (w > 1 && h > 1)
        plan = fftwf_plan_r2r_2d(h, w, in.data(), out.data(), kind, kind, FFTW_ESTIMATE);
    else
        plan = fftwf_plan_r2r_1d(w * h, in.data(), out.data(), kind, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    // REDFT10 gives 2 sum x cos(...): halved and scaled by sqrt(1/N) (k = 0) or sqrt(2/N).
    if (!inverse)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out[std::size_t(y) * w + x] *= float((w > 1 ? alpha(x, w) / 2 : 1.0) * (h > 1 ? alpha(y, h) / 2 : 1.0));
    return out;
}

TEST(DCT, MatchesFftwOrthonormally) {
    struct Size2 {
        int w, h;
    } const sizes[] = {{2, 2}, {6, 6}, {6, 4}, {10, 10}, {10, 6}, {512, 512}, {1, 8}, {12, 1}};
    for (Size2 s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        Plane p(s.w, s.h);
        std::mt19937 rng(s.w * 31 + s.h);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (float& v : p.v) v = d(rng);
        std::vector<float> const input = p.v;
        std::vector<float> const want = oracle(input, s.w, s.h, false);
        dct(p.image);
        double const tolerance = 2e-6 * std::sqrt(double(s.w) * s.h) + 1e-6;
        double energyIn = 0, energyOut = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(p.v[i], want[i], tolerance) << i;
            energyIn += double(input[i]) * input[i];
            energyOut += double(p.v[i]) * p.v[i];
        }
        EXPECT_NEAR(energyOut, energyIn, 1e-4 * energyIn);
        std::vector<float> const back = oracle(p.v, s.w, s.h, true);
        idct(p.image);
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(p.v[i], back[i], tolerance) << i;
            ASSERT_NEAR(p.v[i], input[i], tolerance) << i;
        }
    }
}

// Large planes go through the rows in bands and the columns transposed on the workers: the values
// are OpenCV's one-call two-dimensional transform's to the bit, both ways.
TEST(DCT, LargePlanesEqualOpenCvsTransformToTheBit) {
    for (bool inverse : {false, true})
        for (auto [w, h] : {std::pair{1024, 1026}, std::pair{4096, 256}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << (inverse ? " inverse" : ""));
            Plane p(w, h);
            std::mt19937 rng(std::uint32_t(w + h));
            std::uniform_real_distribution<float> u(-2.0f, 2.0f);
            for (float& x : p.v) x = u(rng);
            cv::Mat want(h, w, CV_32FC1, p.v.data());
            want = want.clone();
            cv::dct(want, want, inverse ? cv::DCT_INVERSE : 0);
            if (inverse)
                idct(p.image);
            else
                dct(p.image);
            ASSERT_EQ(std::memcmp(p.v.data(), want.data, p.v.size() * sizeof(float)), 0);
        }
}

TEST(DCT, KnownAnswers) {
    Plane two(2, 2);
    float const p = 1, q = 2, r = 4, t = 8;
    two.at(0, 0) = p, two.at(1, 0) = q, two.at(0, 1) = r, two.at(1, 1) = t;
    dct(two.image);
    EXPECT_FLOAT_EQ(two.at(0, 0), (p + q + r + t) / 2);
    EXPECT_FLOAT_EQ(two.at(1, 0), (p - q + r - t) / 2);
    EXPECT_FLOAT_EQ(two.at(0, 1), (p + q - r - t) / 2);
    EXPECT_FLOAT_EQ(two.at(1, 1), (p - q - r + t) / 2);

    Plane flat(8, 6);
    for (float& v : flat.v) v = 0.75f;
    dct(flat.image);
    EXPECT_NEAR(flat.at(0, 0), 0.75 * std::sqrt(48.0), 1e-5);
    for (std::size_t i = 1; i < flat.v.size(); ++i) EXPECT_NEAR(flat.v[i], 0.0f, 1e-6);

    Plane one(1, 1);
    one.at(0, 0) = 3.5f;
    dct(one.image);
    idct(one.image);
    EXPECT_EQ(one.at(0, 0), 3.5f);
}

TEST(DCT, RefusesWhatItCannotTransform) {
    Plane odd(6, 5);
    EXPECT_THROW(dct(odd.image), Exception);
    Plane oddWide(7, 4);
    EXPECT_THROW(idct(oddWide.image), Exception);
    Image rgba(4, 4, Image::kFormat_Float, Image::kChannelMask_RGBA);
    EXPECT_THROW(dct(rgba), Exception);
    Image bytes(4, 4, Image::kFormat_UInt8, Image::kChannelMask_A);
    EXPECT_THROW(dct(bytes), Exception);
}

// The unnormalised cosine transforms against the defining sums in double, one axis at a time
// (the transposed layout: the horizontal frequency is the row), and inverse(forward(p)) = n^2 p.
TEST(CosineTransform, MatchesTheDefiningSums) {
    for (int n : {4, 6, 16, 512}) {
        SCOPED_TRACE(testing::Message() << n << "x" << n);
        std::vector<float> p(std::size_t(n) * n);
        std::mt19937 rng{std::uint32_t(n)};
        std::uniform_real_distribution<float> u(-2.0f, 2.0f);
        for (float& x : p) x = u(rng);
        std::vector<double> c(std::size_t(n) * n);
        for (int k = 0; k < n; ++k)
            for (int x = 0; x < n; ++x) c[std::size_t(k) * n + x] = std::cos(M_PI * k * (2 * x + 1) / (2.0 * n));
        // Rows (over x) then columns (over y): rows[y][u], then want[u][v].
        std::vector<double> rows(std::size_t(n) * n, 0.0), want(std::size_t(n) * n, 0.0);
        for (int y = 0; y < n; ++y)
            for (int k = 0; k < n; ++k) {
                double s = 0;
                for (int x = 0; x < n; ++x) s += p[std::size_t(y) * n + x] * c[std::size_t(k) * n + x];
                rows[std::size_t(y) * n + k] = s;
            }
        double scale = 0;
        for (int uu = 0; uu < n; ++uu)
            for (int v = 0; v < n; ++v) {
                double s = 0;
                for (int y = 0; y < n; ++y) s += rows[std::size_t(y) * n + uu] * c[std::size_t(v) * n + y];
                want[std::size_t(uu) * n + v] = s;
                scale = std::max(scale, std::abs(s));
            }
        CosineTransform const t(n);
        auto const scratch = t.scratch();
        std::vector<float> got = p;
        t.forward(got.data(), *scratch);
        double worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LT(worst, 1e-5 * scale);
        t.inverse(got.data(), *scratch);
        worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] / double(n * n) - p[i]));
        EXPECT_LT(worst, 1e-5);
    }
    EXPECT_THROW(CosineTransform(5), Exception);
    EXPECT_THROW(CosineTransform(2), Exception);
}

// filter runs the step band by band between the transforms: the same bits as forward, the step
// over the whole plane in one loop, then inverse; the step sees each row with its own frequency
// (here a weight of the row's and the column's frequency), every row once.
TEST(CosineTransform, FilterEqualsForwardTheStepAndInverse) {
    for (int n : {6, 16, 48, 512}) {
        SCOPED_TRACE(testing::Message() << n << "x" << n);
        std::vector<float> p(std::size_t(n) * n);
        std::mt19937 rng{std::uint32_t(n) + 7};
        std::uniform_real_distribution<float> u(-2.0f, 2.0f);
        for (float& x : p) x = u(rng);
        auto weight = [](int uu, int v) { return 1.0f / (1.0f + float(uu) + 2.0f * float(v)); };
        CosineTransform const t(n);
        auto const scratch = t.scratch();
        std::vector<float> want = p;
        t.forward(want.data(), *scratch);
        for (int uu = 0; uu < n; ++uu)
            for (int v = 0; v < n; ++v) want[std::size_t(uu) * n + v] *= weight(uu, v);
        t.inverse(want.data(), *scratch);
        std::vector<float> got = p;
        std::vector<int> seen(std::size_t(n), 0);
        t.filter(got.data(), *scratch, [&](float* rows, int first, int count) {
            for (int uu = first; uu < first + count; ++uu) {
                ++seen[std::size_t(uu)];
                for (int v = 0; v < n; ++v) rows[std::size_t(uu - first) * n + v] *= weight(uu, v);
            }
        });
        for (int uu = 0; uu < n; ++uu) EXPECT_EQ(seen[std::size_t(uu)], 1) << "row " << uu;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "at " << i;
        // Some rows of the result into a plane of their own: those rows to the bit, from the
        // first to the last, the band edges inside or outside them; none asked for writes none.
        struct Range {
            int first, end;
        };
        for (Range const r : {Range{0, n}, Range{1, n - 1}, Range{n / 4, 3 * n / 4}, Range{n - 1, n}, Range{2, 2}}) {
            SCOPED_TRACE(testing::Message() << "rows " << r.first << " to " << r.end);
            std::vector<float> spectrum = p;
            float const untouched = -7.0f;
            std::vector<float> rows(std::size_t(n) * n, untouched);
            t.filter(spectrum.data(), *scratch, [&](float* band, int first, int count) {
                for (int uu = first; uu < first + count; ++uu)
                    for (int v = 0; v < n; ++v) band[std::size_t(uu - first) * n + v] *= weight(uu, v);
            }, {}, {rows.data(), r.first, r.end});
            for (int y = r.first; y < r.end; ++y)
                for (int x = 0; x < n; ++x)
                    ASSERT_EQ(rows[std::size_t(y) * n + x], want[std::size_t(y) * n + x]) << "at " << x << "," << y;
            if (r.first == r.end)
                EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [&](float v) { return v == untouched; }));
        }
    }
    CosineTransform const t(16);
    auto const scratch = t.scratch();
    std::vector<float> plane(256), rows(256);
    EXPECT_THROW(t.filter(plane.data(), *scratch, [](float*, int, int) {}, {}, {rows.data(), 4, 17}), Exception);
}

}  // namespace
}  // namespace fxx::DCT_test
