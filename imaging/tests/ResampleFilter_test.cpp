/*
 * Compares the filter table, its kernels and the Catmull-Rom spline with independent
 * double-precision formulas. rows() holds the shared expectations: the table test walks it in slot
 * order for names, supports and flags, while the kernel test looks each record up by name and
 * samples it against the row's oracle. Kernels are called through their record with that record's
 * own data pointer. The spline test builds its expectation from Hermite basis polynomials instead.
 */
#include "imaging/ResampleFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>

namespace fxx::ResampleFilter_test {
namespace {

constexpr double kPi = std::numbers::pi;

// Mitchell and Netravali's two-parameter cubic family, in its published form.
double mitchellNetravali(double x, double B, double C) {
    // Both pieces are written for x >= 0, so the sign is dropped first. With B = 1 and C = 0 the
    // inner piece gives 4/6 at 0, and both pieces give 1/6 at 1.
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

// Keys' cubic convolution kernel.
double keys(double x, double a) {
    x = std::fabs(x);
    if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
}

// Removes the negative lobes for the catrom and sinc oracles: keys(1.5, -0.5) is -0.0625 and
// becomes 0.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

struct Row {
    char const* name;
    double support;
    unsigned char flags[3];
    bool hasData;
    // Called with signed distances that run past the support. The cosine windows do not cut off
    // there: hanning at 1.5 is expected to be 0.5, so a kernel returning 0 outside its support
    // would fail.
    std::function<double(double)> oracle;
    double tolerance;  // against the oracle (pi is taken to ten decimals by the kernels)
};

std::vector<Row> const& rows() {
    // The order is part of the expectation, because the table test pairs entry i with slot i. A
    // filter added to the table needs its row here at the same position.
    static std::vector<Row> const r = {
        {"point", 0, {0, 1, 1}, false, [](double x) { return x >= -0.5 && x < 0.5 ? 1.0 : 0.0; }, 0},
        {"box", 0.5, {0, 1, 1}, false, [](double x) { return x >= -0.5 && x < 0.5 ? 1.0 : 0.0; }, 0},
        {"triangle", 1, {0, 1, 1}, false, [](double x) { return std::max(0.0, 1 - std::fabs(x)); }, 1e-15},
        {"quadratic", 1.5, {0, 0, 1}, false,
         [](double x) {
             double a = std::fabs(x);
             return a < 0.5 ? 0.75 - a * a : (a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0.0);
         },
         1e-15},
        {"cubic", 2, {0, 0, 1}, false, [](double x) { return mitchellNetravali(x, 1, 0); }, 1e-15},
        {"catrom", 2, {0, 1, 0}, false, [](double x) { return clamp01(keys(x, -0.5)); }, 1e-15},
        {"mitchell", 2, {0, 0, 0}, true, [](double x) { return mitchellNetravali(x, 1.0 / 3, 1.0 / 3); }, 1e-14},
        {"gaussian", 1.25, {0, 0, 1}, false,
         [](double x) { return std::exp(-x * x / (2 * 0.25)) / (0.5 * std::sqrt(2 * kPi)); }, 1e-9},
        {"sinc", 4, {1, 1, 0}, false,
         [](double x) { return x == 0 ? 1.0 : clamp01(std::sin(kPi * x) / (kPi * x)); }, 1e-9},
        {"bessel", 3.2383, {1, 0, 0}, false, [](double) { return 0.0; }, 0},
        {"hanning", 1, {0, 1, 1}, false, [](double x) { return 0.5 + 0.5 * std::cos(kPi * x); }, 1e-9},
        {"hamming", 1, {0, 1, 1}, false, [](double x) { return 0.54 + 0.46 * std::cos(kPi * x); }, 1e-9},
        {"blackman", 1, {0, 1, 1}, false,
         [](double x) { return 0.42 + 0.5 * std::cos(kPi * x) + 0.08 * std::cos(2 * kPi * x); }, 1e-9},
        {"kaiser", 1, {0, 1, 1}, true,
         [](double x) {
             // Past a distance of 1 the root's argument would be negative, so it is held at 0 and
             // the oracle stays at 1 / I0(6.5), about 0.0094, instead of turning into NaN.
             return std::cyl_bessel_i(0.0, 6.5 * std::sqrt(std::max(0.0, 1 - x * x))) / std::cyl_bessel_i(0.0, 6.5);
         },
         1e-8},
    };
    return r;
}

TEST(ResampleFilter, TableHoldsTheNamedRowsInSlotOrder) {
    std::vector<Row> const& expected = rows();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        filt_record const& r = filt_table[i];
        ASSERT_NE(r.name, nullptr) << i;
        EXPECT_STREQ(r.name, expected[i].name);
        EXPECT_EQ(r.support, expected[i].support) << r.name;
        EXPECT_EQ(r.blur, 1.0) << r.name;
        EXPECT_EQ(r.flag1, expected[i].flags[0]) << r.name;
        EXPECT_EQ(r.flag2, expected[i].flags[1]) << r.name;
        EXPECT_EQ(r.flag3, expected[i].flags[2]) << r.name;
        EXPECT_EQ(r.data != nullptr, expected[i].hasData) << r.name;
        EXPECT_EQ(filt_find(expected[i].name), &r);
    }
    // Slots after the named rows must be empty, which also catches a filter added to the table
    // without an entry in rows().
    for (int i = int(expected.size()); i < kFiltTableSlots; ++i) {
        EXPECT_EQ(filt_table[i].name, nullptr);
        EXPECT_EQ(filt_table[i].kernel, nullptr);
    }
    EXPECT_EQ(filt_table[0].kernel, filt_table[1].kernel);  // point and box share the box kernel
}

TEST(ResampleFilter, LookUpIsByExactName) {
    EXPECT_EQ(filt_mitchell(), filt_find("mitchell"));
    EXPECT_EQ(filt_mitchell(), &filt_table[6]);
    // Names that differ in case, carry a trailing space or tab, or are cut short must miss; "kais"
    // rules out prefix matching.
    for (char const* name : {"Mitchell", "Catmull-Rom", "", "catrom ", "box\t", "kais", "lanczos"})
        EXPECT_EQ(filt_find(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(filt_find(nullptr), nullptr);
}

// Every kernel over its support and a little beyond, against its textbook form.
TEST(ResampleFilter, KernelsMatchTheirTextbookForms) {
    for (Row const& row : rows()) {
        filt_record const* r = filt_find(row.name);
        ASSERT_NE(r, nullptr);
        // The support of point is 0 although its kernel reaches 0.5 to each side, so at least 0.5
        // is taken and point is sampled over -1 .. 1.
        double reach = std::max(row.support, 0.5) + 0.5;
        // 1/64 is exact in binary, so from a start such as -1 the samples land exactly on -0.5 and
        // 0.5, where the box kernel steps.
        for (double x = -reach; x <= reach; x += 1.0 / 64) {
            double expected = row.oracle(x);
            EXPECT_NEAR(r->kernel(x, r->data), expected, row.tolerance) << row.name << " at " << x;
        }
    }
}

// Values stated for the rows: lobes kept or clamped away, normalisations.
TEST(ResampleFilter, KnownValues) {
    struct Case {
        char const* name;
        double x, value, tolerance;
    } const cases[] = {
        {"mitchell", 0, 0.8888888888888888, 1e-16}, {"mitchell", 1, 1.0 / 18, 1e-15},
        {"mitchell", -1, 1.0 / 18, 1e-15},           {"mitchell", 1.5, -5.0 / 144, 1e-15},
        {"mitchell", -1.5, -5.0 / 144, 1e-15},        {"catrom", 0, 1, 0},
        {"catrom", 0.5, 0.5625, 1e-16},               {"catrom", 1.5, 0, 0},
        {"catrom", -1.5, 0, 0},                       {"sinc", 1.5, 0, 0},
        {"sinc", 0, 1, 0},                            {"cubic", 0, 2.0 / 3, 1e-16},
        // Exactly 0 at every whole distance but 0 (sin of pi's multiples in floating point is
        // not, and such a weight still read its tap).
        {"sinc", 1, 0, 0},                            {"sinc", -3, 0, 0},
        {"cubic", 1, 1.0 / 6, 1e-16},                 {"cubic", -1, 1.0 / 6, 1e-16},
        {"box", -0.5, 1, 0},                          {"box", 0.5, 0, 0},
        {"point", 0, 1, 0},                           {"gaussian", 0, 0.797884560814268, 0},
        {"kaiser", 0, 1, 1e-9},                       {"kaiser", 1, 0.009407969799662933, 1e-17},
        {"kaiser", -1, 0.009407969799662933, 1e-17},  {"bessel", 0.3, 0, 0},
        {"hanning", 1, 0, 1e-9},                      {"blackman", 0, 1, 1e-15},
    };
    for (Case const& c : cases) {
        filt_record const* r = filt_find(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_NEAR(r->kernel(c.x, r->data), c.value, c.tolerance) << c.name << " at " << c.x;
    }
    for (double x : {-2.0, -0.7, 0.0, 0.4, 3.1})
        EXPECT_NEAR(filt_normal(x, nullptr), std::exp(-x * x / 2) / std::sqrt(2 * kPi), 1e-10) << x;
}

// The spline against the cubic Hermite form with Catmull-Rom tangents (P[k+1] - P[k-1]) / 2.
TEST(ResampleFilter, CatmullRomSplinePassesThroughTheInnerValues) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-2, 2);
    // Four values are the fewest that form a span, since the first and last only shape the
    // tangents.
    for (int n : {4, 5, 9}) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v) x = d(rng);
        for (int s = -8; s <= 72; ++s) {
            float t = float(s) / 64.0f;
            // n values leave n - 2 inner ones and so n - 3 spans for t to cross.
            double tc = std::clamp(double(t), 0.0, 1.0) * (n - 3);
            // At t = 1 the truncated position equals the span count and would name a span past the
            // end. For n = 5, tc is 2, the minimum picks 1, k becomes 2 and f is 1, the end of the
            // last span.
            int k = std::min(int(tc), n - 4) + 1;  // the span runs from v[k] to v[k + 1]
            double f = tc - (k - 1);
            double m0 = (v[k + 1] - v[k - 1]) / 2.0, m1 = (v[k + 2] - v[k]) / 2.0;
            double h00 = 2 * f * f * f - 3 * f * f + 1, h10 = f * f * f - 2 * f * f + f;
            double h01 = -2 * f * f * f + 3 * f * f, h11 = f * f * f - f * f;
            double expected = h00 * v[k] + h10 * m0 + h01 * v[k + 1] + h11 * m1;
            EXPECT_NEAR(catmullRomSpline(t, n, v.data()), expected, 1e-5) << "n " << n << " t " << t;
        }
        // Parameter (k - 1) / (n - 3) is the knot of v[k], from 0 at k = 1 to 1 at k = n - 2.
        for (int k = 1; k <= n - 2; ++k)
            EXPECT_NEAR(catmullRomSpline(float(k - 1) / float(n - 3), n, v.data()), v[k], 1e-5) << n << " " << k;
    }
    float const step[] = {0, 0, 1, 1};
    EXPECT_FLOAT_EQ(catmullRomSpline(0.5f, 4, step), 0.5f);
    // Parameters outside 0 .. 1 give the nearer inner value, -1 or 2, and not the outer 3 or 7.
    // NaN counts as the start.
    float const abcd[] = {3, -1, 2, 7};
    EXPECT_EQ(catmullRomSpline(-5.0f, 4, abcd), -1.0f);
    EXPECT_NEAR(catmullRomSpline(9.0f, 4, abcd), 2.0f, 1e-6);
    EXPECT_EQ(catmullRomSpline(std::nanf(""), 4, abcd), -1.0f);
}

}  // namespace
}  // namespace fxx::ResampleFilter_test
