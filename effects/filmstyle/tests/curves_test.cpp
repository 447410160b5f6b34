// "curves": frames against tables built independently in double precision (powers of t, a natural
// cubic spline solved here by the tridiagonal system), the extrapolation past 0 and 1, the cases
// that hand the input on, and malformed curve text refused with its "Curves: " message.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Curves.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::curves_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using ParamList = std::vector<std::pair<std::string, Value>>;
using Table = std::array<double, 64>;

// The width sets the step of `ramp`: its 32 columns divide the range by 31, so the last one lands
// on 1.5.
Size const kFrame{32, 8};
Box const kAll(0, 0, 32, 8);

// Values from -0.5 to 1.5 along x, each channel shifted, alpha varying.
ImagePtr ramp() {
    // Red goes below 0 in columns 0 to 7 and above 1 from column 24 on, while blue runs the other
    // way, so one picture exercises both extrapolations and the table between them. Alpha changes
    // from row to row so that `maxAgainst` can tell whether it was kept.
    auto cpu = test::cpuEngine();
    ImagePtr out = cpu->create(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, kAll},
                               Image::kType_Host);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const v = -0.5f + 2.0f * float(x) / 31.0f;
            *reinterpret_cast<Pixel*>(out->pixel(x, y)) = Pixel{v, v + 0.05f * float(y), 1.0f - v, 0.25f + 0.1f * float(y)};
        }
    return out;
}

// Parameters that are not listed stay at the operator's defaults. A null input is left
// unconnected, which is how the missing-input check is made, and an exception from the operator
// passes through to the caller, as the malformed-text test needs.
test::Result render(ParamList const& params, ImagePtr const& input) {
    Harness h("curves");
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    if (input) h.input("input", input);
    auto cpu = test::cpuEngine();
    return h.eval(Request::whole(kFrame), *cpu);
}

// The 64 entries stand at i/63 for i from 0 to 63. Outside 0 to 1 the end step is used as the
// slope per unit of x, not per 1/63, so the curve flattens sharply there but stays continuous: x =
// 1 in the upper formula gives t[62] + (t[63] - t[62]) = t[63].
double lookup(Table const& t, double x) {
    if (x < 0) return t[0] - (t[0] - t[1]) * x;
    if (x > 1) return t[62] + (t[63] - t[62]) * x;
    // For example x = 0.5 gives u = 31.5, so i = 31 and the result lies halfway between entries 31
    // and 32.
    double const u = 63 * x;
    int const i = std::min(int(u), 63);
    // At x = 1 the index is 63 and there is no entry 64 to interpolate towards.
    if (i == 63) return t[63];
    return t[i] + (t[i + 1] - t[i]) * (u - i);
}

// The natural cubic spline through the points (x rising), constant beyond its ends.
std::function<double(double)> spline(std::vector<std::pair<double, double>> const& pts) {
    // Needs at least one point and strictly rising x, since the gaps between neighbours are
    // divisors. Callers handle an empty curve themselves.
    std::size_t const n = pts.size();
    // The end second derivatives stay 0, which is what makes the spline natural. With two points
    // nothing is solved, all of m is 0 and the cubic reduces to the straight line between them.
    std::vector<double> m(n, 0.0);
    if (n > 2) {
        // Second derivatives: h_{i-1} m_{i-1} + 2 (h_{i-1} + h_i) m_i + h_i m_{i+1} = 6 (slope_i - slope_{i-1}).
        std::vector<double> a(n), b(n), c(n), d(n);
        // One equation for each inner point. For (0, 0.1), (0.5, 0.7), (1, 0.9) both gaps are 0.5,
        // so b = 2 and d = 6 (0.4 - 1.2) = -4.8, giving m[1] = -2.4.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            double const h0 = pts[i].first - pts[i - 1].first, h1 = pts[i + 1].first - pts[i].first;
            a[i] = h0;
            b[i] = 2 * (h0 + h1);
            c[i] = h1;
            d[i] = 6 * ((pts[i + 1].second - pts[i].second) / h1 - (pts[i].second - pts[i - 1].second) / h0);
        }
        // Forward elimination starts at row 2, because row 1 has m[0] = 0 to its left and so
        // nothing to remove.
        for (std::size_t i = 2; i + 1 < n; ++i) {
            double const w = a[i] / b[i - 1];
            b[i] -= w * c[i - 1];
            d[i] -= w * d[i - 1];
        }
        // Back substitution runs from the last inner point down. Its first step reads m[n - 1],
        // which is 0. The unsigned index ends the loop at 0 without wrapping, and the n > 2 guard
        // keeps n - 2 from being 0 at the start.
        for (std::size_t i = n - 2; i >= 1; --i) m[i] = (d[i] - c[i] * m[i + 1]) / b[i];
    }
    // Points and derivatives are captured by value, so the returned function outlives the vectors
    // it was built from.
    return [pts, m](double x) {
        if (x <= pts.front().first) return pts.front().second;
        if (x >= pts.back().first) return pts.back().second;
        // Both ends have returned already, so x lies strictly inside and the search stops at the
        // last segment at the latest.
        std::size_t i = 0;
        while (x > pts[i + 1].first) ++i;
        double const h = pts[i + 1].first - pts[i].first, t0 = pts[i + 1].first - x, t1 = x - pts[i].first;
        // At the left point t1 = 0 and t0 = h, so the m[i] terms cancel and the point's own y
        // remains; the right end works the same way, so the segments join.
        return m[i] * t0 * t0 * t0 / (6 * h) + m[i + 1] * t1 * t1 * t1 / (6 * h) + (pts[i].second / h - m[i] * h / 6) * t0 +
               (pts[i + 1].second / h - m[i + 1] * h / 6) * t1;
    };
}

// The largest error over the whole frame, with each colour channel looked up in its own table and
// alpha compared with the input's, so a changed alpha counts as an error too.
double maxAgainst(ImagePtr const& input, ImagePtr const& out, std::array<Table, 3> const& t) {
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* p = reinterpret_cast<float const*>(input->pixel(x, y));
            float const* q = reinterpret_cast<float const*>(out->pixel(x, y));
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(q[c] - lookup(t[c], p[c])));
            worst = std::max(worst, std::fabs(q[3] - double(p[3])));
        }
    return worst;
}

Table powers(double e) {
    Table t;
    for (int i = 0; i < 64; ++i) t[i] = std::pow(i / 63.0, e);
    return t;
}

// Empty curves: each channel's table is (i/63)^(1 - R/200) of its response and the master's.
TEST(Curves, ResponsesOfEmptyCurvesArePowers) {
    ImagePtr const input = ramp();
    struct Case {
        double rgb, r, g, b, amount;
    };
    // The exponents multiply: 40 on the master with -60 on red gives 0.8 * 1.3 = 1.04. The last
    // case repeats the first at amount 30 to isolate the mix.
    for (Case const& c : {Case{100, 0, 0, 0, 100}, Case{-100, 0, 0, 0, 100}, Case{0, 100, 0, 0, 100}, Case{40, -60, 20, 100, 100},
                          Case{100, 0, 0, 0, 30}}) {
        SCOPED_TRACE(testing::Message() << c.rgb << " " << c.r << " " << c.g << " " << c.b << " " << c.amount);
        test::Result const out = render({{"response.rgb", Value(c.rgb)}, {"response.r", Value(c.r)}, {"response.g", Value(c.g)},
                                         {"response.b", Value(c.b)}, {"amount", Value(c.amount)}},
                                        input);
        ASSERT_TRUE(out.ok && out.image);
        double const em = 1 - c.rgb / 200, a = c.amount / 100;
        double const e[3] = {1 - c.r / 200, 1 - c.g / 200, 1 - c.b / 200};
        std::array<Table, 3> t;
        // The mix with the identity is made inside the table, not on the pixel. This matters
        // outside 0 to 1, where an identity entry also continues by one small step per unit
        // instead of returning the input value.
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 64; ++i) t[ch][i] = a * std::pow(std::pow(i / 63.0, em), e[ch]) + (1 - a) * i / 63.0;
        EXPECT_LE(maxAgainst(input, out.image, t), 2e-5);
    }
    // +100 on the master alone: the square root, -100 the power 1.5.
    EXPECT_NEAR(powers(0.5)[16], std::sqrt(16 / 63.0), 1e-12);
}

// Curves with points: the natural spline through the bent points (x / 100, k y / 100 + (1 - k) x / 100).
TEST(Curves, CurvesWithPointsAreNaturalSplinesBentByTheirResponse) {
    ImagePtr const input = ramp();
    using Points = std::vector<std::pair<double, double>>;
    struct Case {
        Points master, red, green, blue;
        double rgb, r;
    };
    // The points are on a 0 to 100 scale and the reference divides them by 100. `lift` starts at
    // 10 and ends at 90, so black and white move as well.
    Points const s{{0, 0}, {25, 40}, {60, 55}, {100, 100}};
    Points const lift{{0, 10}, {50, 70}, {100, 90}};
    for (Case const& c : {Case{s, {}, {}, {}, 0, 0}, Case{s, lift, {}, {}, 50, 0}, Case{{}, lift, s, {{20, 0}, {80, 100}}, 0, -100},
                          Case{s, {}, lift, {}, 100, 30}}) {
        SCOPED_TRACE(testing::Message() << c.rgb << " " << c.r);
        Curves set;
        Points const* all[4] = {&c.master, &c.red, &c.green, &c.blue};
        // Index 0 is the master and 1 to 3 are red, green and blue. The cast relies on the enum
        // having the same order, as do `responses`, `f` and `e` below.
        for (int j = 0; j < 4; ++j) {
            std::vector<Point2D> pts;
            for (auto const& [x, y] : *all[j]) pts.push_back(Point2D{float(x), float(y)});
            set.curve(Curves::Curve(j)).init(pts.data(), int(pts.size()));
        }
        test::Result const out =
            render({{"curves", Value(set.toString())}, {"response.rgb", Value(c.rgb)}, {"response.r", Value(c.r)}}, input);
        ASSERT_TRUE(out.ok && out.image);
        double const responses[4] = {c.rgb, c.r, 0, 0};
        std::function<double(double)> f[4];
        double e[4];
        for (int j = 0; j < 4; ++j) {
            // A response of 50 gives k = 1.5, which moves the point (25, 40) to 0.4 * 1.5 - 0.25 *
            // 0.5 = 0.475. At -100, k is 0 and the points fall on the diagonal, which cancels the
            // curve.
            double const k = 1 + responses[j] / 100;
            // A response acts in one of two ways: as a power when its curve is empty, or by
            // bending the points when there are some. The exponent is therefore 1 in the second
            // case, or the response would count twice.
            if (all[j]->empty()) {
                f[j] = [](double x) { return x; };
                e[j] = 1 - responses[j] / 200;
                continue;
            }
            Points bent;
            for (auto const& [x, y] : *all[j]) bent.emplace_back(x / 100, y / 100 * k + x / 100 * (1 - k));
            f[j] = spline(bent);
            e[j] = 1;
        }
        // The master comes first and its result feeds the channel's curve; swapping them would
        // give other tables wherever both are bent.
        std::array<Table, 3> t;
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 64; ++i) t[ch][i] = std::pow(f[ch + 1](f[0](std::pow(i / 63.0, e[0]))), e[ch + 1]);
        EXPECT_LE(maxAgainst(input, out.image, t), 2e-5);
    }
}

// Identity tables continue by one table step per unit past the ends: 2 gives 64/63, -1 gives -1/63.
TEST(Curves, IdentityTablesExtrapolateOneStepPerUnit) {
    // The diagonal is given as points because a set at its defaults hands the input on, and then 2
    // and -1 would come back unchanged.
    Curves set;
    set.curve(Curves::kA).init(std::vector<Point2D>{{0, 0}, {100, 100}}.data(), 2);
    auto cpu = test::cpuEngine();
    ImagePtr input = cpu->create(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, kAll},
                                 Image::kType_Host);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) *reinterpret_cast<Pixel*>(input->pixel(x, y)) = Pixel{2, -1, 0.5f, 1};
    test::Result const out = render({{"curves", Value(set.toString())}}, input);
    ASSERT_TRUE(out.ok && out.image);
    float const* p = reinterpret_cast<float const*>(out.image->pixel(3, 3));
    EXPECT_NEAR(p[0], 64.0 / 63.0, 1e-6);
    EXPECT_NEAR(p[1], -1.0 / 63.0, 1e-6);
    EXPECT_NEAR(p[2], 0.5, 1e-6);
}

// Eight pixels at a time give the one-pixel lookup's bits (each pixel again at another place of its
// row, past the last eight too), a premultiplied input straightened as it is read gives its
// straightened picture's bits, and NaN stays NaN without a read outside the table.
TEST(Curves, EightAtATimePremultipliedInputAndNaN) {
    // 37 is four groups of eight and five pixels over, so both the grouped and the leftover path
    // run in each row.
    Size const frame{37, 3};
    Box const all(0, 0, frame.width, frame.height);
    auto cpu = test::cpuEngine();
    auto picture = [&](int shift) {
        ImagePtr out = cpu->create(
            Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, all},
            Image::kType_Host);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                // Column x of the shifted picture holds what column x + shift holds in the
                // unshifted one, wrapping at the width. Everything below depends on i and y alone,
                // so the same pixel is moved, not changed.
                int const i = (x + shift) % frame.width;
                float const v = -0.5f + 2.0f * float(i) / 36.0f;
                Pixel p{v, 1.0f - v + 0.1f * float(y), v * v, float((i + y) % 5) / 4.0f};
                // Column 7 closes the first group and column 33 is among the leftovers. With a
                // shift of 5 they move to columns 2 and 28, so the second NaN is then met inside a
                // full group.
                if (i == 7) p.r = std::numeric_limits<float>::quiet_NaN();
                if (i == 33) p.g = std::numeric_limits<float>::quiet_NaN();
                *reinterpret_cast<Pixel*>(out->pixel(x, y)) = p;
            }
        return out;
    };
    auto run = [&](ImagePtr const& input) {
        Harness h("curves");
        // Nonzero responses keep the operator from handing the input on, so the tables are really
        // read.
        for (char const* id : {"response.rgb", "response.r", "response.g", "response.b"}) h.param(id, Value(50.0f));
        h.input("input", input);
        return h.eval(Request::whole(frame), *cpu).image;
    };
    // Bit patterns are compared because NaN is unequal to itself as a float.
    auto bits = [](Image const& image, int x, int y, int c) {
        return std::bit_cast<std::uint32_t>(reinterpret_cast<float const*>(image.pixel(x, y))[c]);
    };
    ImagePtr const a = run(picture(0)), b = run(picture(5));
    ASSERT_TRUE(a && b);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(bits(*a, (x + 5) % frame.width, y, c), bits(*b, x, y, c)) << x << "," << y << " " << c;
    EXPECT_TRUE(std::isnan(reinterpret_cast<float const*>(a->pixel(7, 1))[0]));
    EXPECT_TRUE(std::isnan(reinterpret_cast<float const*>(a->pixel(33, 2))[1]));
    EXPECT_FALSE(std::isnan(reinterpret_cast<float const*>(a->pixel(7, 1))[1]));

    // The reference is the premultiplied picture straightened again, not the original: multiplying
    // and dividing by alpha rounds, and at alpha 0 the colour cannot be recovered.
    ImagePtr const premultiplied = cpu->premultiply(picture(0));
    ImagePtr const read = run(premultiplied), want = run(cpu->straighten(premultiplied));
    ASSERT_TRUE(read && want);
    EXPECT_EQ(read->alphaType, Image::ALPHA_STRAIGHT);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(bits(*read, x, y, c), bits(*want, x, y, c)) << x << "," << y << " " << c;
}

// Defaults, amount 0 and a value that holds no curve set hand the evaluated input on.
TEST(Curves, NothingToDoHandsTheInputOn) {
    ImagePtr const input = ramp();
    Curves set;
    // A flat red curve changes the picture strongly, so an amount of 0 that still applied it would
    // show.
    set.curve(Curves::kR).init(std::vector<Point2D>{{0, 50}, {100, 50}}.data(), 2);
    for (ParamList const& p : {ParamList{}, ParamList{{"amount", Value(0.0)}, {"curves", Value(set.toString())}},
                               ParamList{{"curves", Value(3.0)}, {"response.rgb", Value(80.0)}},
                               ParamList{{"curves", Value(String(""))}}}) {
        test::Result const out = render(p, input);
        ASSERT_TRUE(out.ok && out.image);
        // The difference must be exactly 0. Even identity tables would fail here, since they turn
        // 1.5 into 63.5/63, about 1.008.
        EXPECT_EQ(test::maxDifference(*out.image, *input, kAll), 0.0);
    }
    EXPECT_FALSE(render({}, nullptr).ok);
}

// Malformed text is refused with the set's message, never read past or turned into NaN tables.
TEST(Curves, MalformedCurveTextIsRefused) {
    ImagePtr const input = ramp();
    struct Case {
        char const* text;
        char const* message;
    };
    // Two points at the same x are refused like falling ones, as a spline segment between them
    // would have zero width.
    for (Case const& c : {Case{"a[0.0000,0.0000 50", "Curves: expected ']'"}, Case{"q[0,0 100,100]", "Curves: unknown curve type"},
                          Case{"a[0,0 x 100,100]", "Curves: sscanf failed"}, Case{"r[50,50 10,10]", "Curves: points do not rise in x"},
                          Case{"g[0,0 0,100]", "Curves: points do not rise in x"},
                          Case{"b[nan,0 100,100]", "Curves: a point is not a number"},
                          Case{"a[0,inf 100,100]", "Curves: a point is not a number"}}) {
        SCOPED_TRACE(c.text);
        try {
            test::Result const out = render({{"curves", Value(String(c.text))}}, input);
            // Reached when nothing was thrown, so a silently accepted text fails the test.
            ADD_FAILURE() << "rendered " << out.ok;
        } catch (std::exception const& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The initializer runs for its side effect: it registers the cases at program start, before the
// tests are run.
int const conformance = [] {
    // One case leaves the curves empty and uses responses, the other has an inner point and a
    // partial amount, so both ways of building a table are covered.
    test::Conformance c{"curves",
                        {{"responses", {{"response.rgb", Value(50.0)}, {"response.g", Value(-70.0)}}},
                         {"spline", {{"curves", Value(String("a[0.0000,0.0000 40.0000,60.0000 100.0000,100.0000]"))}, {"amount", Value(70.0)}}}}};
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::curves_test
