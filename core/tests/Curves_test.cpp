#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Curves.h"
#include "core/Exception.h"

namespace fxx::Curves_test {
namespace {

// Natural cubic spline in double precision: the second derivatives from the full linear system
// (Gaussian elimination without the tridiagonal shortcut), then the cubic of the segment.
double naturalSpline(std::vector<Point2D> const& p, double x) {
    std::size_t const n = p.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    a[0][0] = a[n - 1][n - 1] = 1.0;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        double const h0 = double(p[k].x) - p[k - 1].x, h1 = double(p[k + 1].x) - p[k].x;
        a[k][k - 1] = h0;
        a[k][k] = 2 * (h0 + h1);
        a[k][k + 1] = h1;
        a[k][n] = 6 * ((double(p[k + 1].y) - p[k].y) / h1 - (double(p[k].y) - p[k - 1].y) / h0);
    }
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t r = 0; r < n; ++r)
            if (r != c && a[r][c] != 0) {
                double const f = a[r][c] / a[c][c];
                for (std::size_t j = c; j <= n; ++j) a[r][j] -= f * a[c][j];
            }
    std::vector<double> m(n);
    for (std::size_t k = 0; k < n; ++k) m[k] = a[k][n] / a[k][k];
    if (x <= p.front().x) return p.front().y;
    if (x >= p.back().x) return p.back().y;
    std::size_t i = 1;
    while (x > p[i].x) ++i;
    double const x0 = p[i - 1].x, x1 = p[i].x, h = x1 - x0;
    double const A = (x1 - x) / h, B = (x - x0) / h;
    return A * p[i - 1].y + B * p[i].y + ((A * A * A - A) * m[i - 1] + (B * B * B - B) * m[i]) * h * h / 6;
}

TEST(FCurve, KnownValues) {
    struct Case {
        std::vector<Point2D> points;
        FCurve::Type type;
        float x;
        float y;
    } const cases[] = {
        {{{0, 0}, {1, 1}}, FCurve::kSpline, 0.25f, 0.25f},
        {{{0, 0}, {1, 1}}, FCurve::kLinear, 0.25f, 0.25f},
        {{{0, 0}, {0.5f, 0.8f}, {1, 1}}, FCurve::kSpline, 0.5f, 0.8f},
        {{{0, 0}, {0.5f, 0.8f}, {1, 1}}, FCurve::kSpline, -1.0f, 0.0f},
        {{{0, 0}, {0.5f, 0.8f}, {1, 1}}, FCurve::kSpline, 2.0f, 1.0f},
        {{{0, 0}, {0.5f, 0.8f}, {1, 1}}, FCurve::kSpline, 0.25f, 0.45625f},
        {{{0, 0}, {0.5f, 0.8f}, {1, 1}}, FCurve::kLinear, 0.25f, 0.4f},
        {{{0, 0}, {0.5f, 0.8f}, {1, 1}}, FCurve::kLinear, 0.5f, 0.8f},
        {{}, FCurve::kSpline, 0.3f, 0.3f},
        {{{0.5f, 0.2f}}, FCurve::kSpline, 0.7f, 0.2f},
    };
    for (Case const& c : cases) {
        FCurve curve(c.points);
        curve.setType(c.type);
        EXPECT_NEAR(curve(c.x), c.y, 1e-6) << c.points.size() << " points, type " << c.type << ", x " << c.x;
    }
    FCurve curve{{0, 0}, {1, 1}};
    EXPECT_TRUE(std::isnan(curve(NAN)));
}

TEST(FCurve, SplineMatchesADirectSolve) {
    std::vector<std::vector<Point2D>> const sets = {
        {{0, 0}, {0.2f, 0.5f}, {0.45f, 0.3f}, {0.7f, 0.9f}, {1, 1}},
        {{-2, 1}, {-1, -1}, {0.5f, 2}, {1, 0}, {3, 4}, {3.5f, -2}, {6, 0}},
        {{0, 0}, {0.1f, 0.05f}, {0.3f, 0.4f}, {0.35f, 0.42f}, {0.8f, 0.7f}, {0.9f, 0.95f}, {1, 1}},
    };
    for (auto const& points : sets) {
        FCurve curve(points.data(), int(points.size()));
        for (int i = 0; i <= 200; ++i) {
            float const x = points.front().x + (points.back().x - points.front().x) * float(i) / 200.0f;
            double const want = naturalSpline(points, x);
            EXPECT_NEAR(curve(x), want, 1e-5 * (1 + std::fabs(want))) << "x " << x;
        }
    }
}

TEST(FCurve, ChangesRebuildTheSpline) {
    FCurve curve{{0, 0}, {0.5f, 0.8f}, {1, 1}};
    EXPECT_NEAR(curve(0.25f), 0.45625f, 1e-6);
    curve.setPoint(1, Point2D{0.5f, 0.2f});
    EXPECT_NEAR(curve(0.25f), naturalSpline({{0, 0}, {0.5f, 0.2f}, {1, 1}}, 0.25), 1e-6);
    FCurve copy(curve);
    EXPECT_EQ(copy(0.25f), curve(0.25f));
    curve.setType(FCurve::kLinear);
    EXPECT_NEAR(curve(0.25f), 0.1f, 1e-6);
    curve.resize(4);
    EXPECT_EQ(curve.points().back(), (Point2D{0, 0}));
    curve.init(nullptr, 3);
    EXPECT_TRUE(curve.points().empty());
    EXPECT_EQ(curve(0.7f), 0.7f);
}

TEST(Curves, TextForm) {
    Curves curves;
    EXPECT_TRUE(curves.toString().empty());
    curves.curve(Curves::kA) = FCurve{{0, 0}, {1, 1}};
    EXPECT_EQ(curves.toString(), "a[0.0000,0.0000 1.0000,1.0000]");
    Curves noGreen({true, true, false, true});
    noGreen.curve(Curves::kA) = FCurve{{0, 0}, {1, 1}};
    EXPECT_EQ(noGreen.toString(), "a[0.0000,0.0000 1.0000,1.0000]m[arb]");
    Curves none({false, false, false, false});
    none.curve(Curves::kB) = FCurve{{0.25f, -0.5f}};
    EXPECT_EQ(none.toString(), "b[0.2500,-0.5000]m[]");
    // Points of any size keep their whole text, so the stored form always reads back.
    Curves huge;
    huge.curve(Curves::kR) = FCurve{{-3e38f, 3e38f}};
    String const text = huge.toString();
    EXPECT_GT(text.length(), 80);
    Curves back;
    back.fromString(text);
    EXPECT_EQ(back.curve(Curves::kR).points()[0], (Point2D{-3e38f, 3e38f}));
    EXPECT_EQ(curves.type(), "curves");
    EXPECT_FALSE(curves.isBinary());
}

TEST(Curves, ReadingTheTextForm) {
    struct Case {
        char const* text;
        std::size_t points[4];  // a, r, g, b
        bool editable[4];
    } const cases[] = {
        {"a[0,0 0.5,0.7 1,1]r[0,0 1,0.9]", {3, 2, 0, 0}, {true, true, true, true}},
        {"a[]", {0, 0, 0, 0}, {true, true, true, true}},
        {"a[0,0 1,1] xyz", {2, 0, 0, 0}, {true, true, true, true}},
        {"g[0.1,0.2]m[rb]", {0, 0, 1, 0}, {false, true, false, true}},
        {"", {0, 0, 0, 0}, {true, true, true, true}},
        {"b[0,0 1,1 ]", {0, 0, 0, 2}, {true, true, true, true}},
        {" a[0,0 1,1] b[0,0 0.5,0.5 1,1]", {2, 0, 0, 3}, {true, true, true, true}},  // blanks between curves
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Curves curves({false, false, false, false});
        curves.curve(Curves::kR) = FCurve{{0, 1}};
        curves.fromString(String(c.text));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(curves.curve(Curves::Curve(i)).points().size(), c.points[i]) << i;
            EXPECT_EQ(curves.isEditable(Curves::Curve(i)), c.editable[i]) << i;
            EXPECT_EQ(curves.curve(Curves::Curve(i)).type(), FCurve::kSpline);
        }
    }
    Curves curves;
    curves.fromString(String("a[0,0 0.5,0.7 1,1]"));
    EXPECT_EQ(curves.curve(Curves::kA).points()[1], (Point2D{0.5f, 0.7f}));
    // The text form reads back as itself.
    curves.fromString(String("r[0.1000,0.2000 0.9000,0.8000]m[ag]"));
    EXPECT_EQ(curves.toString(), "r[0.1000,0.2000 0.9000,0.8000]m[ag]");
}

TEST(Curves, MalformedTextThrowsWithItsMessage) {
    struct Case {
        char const* text;
        char const* message;
    } const cases[] = {
        {"x[0,0]", "Curves: unknown curve type"},
        {"a[0,0 1,1", "Curves: expected ']'"},
        {"a[0,0 oops]", "Curves: sscanf failed"},
        {"a[0.5]", "Curves: sscanf failed"},
        {"m[rq]", "Curves: unknown curve type"},
        {"a[0,0]r[1,1", "Curves: expected ']'"},
    };
    for (Case const& c : cases) {
        Curves curves;
        try {
            curves.fromString(String(c.text));
            ADD_FAILURE() << c.text << " did not throw";
        } catch (Exception const& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
    // Curves read before the error keep their points.
    Curves curves;
    EXPECT_THROW(curves.fromString(String("a[0,0 1,1]r[0,0 oops]")), Exception);
    EXPECT_EQ(curves.curve(Curves::kA).points().size(), 2u);
    EXPECT_TRUE(curves.curve(Curves::kR).points().empty());
    // createFromString makes a new object with the curves read.
    auto made = curves.createFromString(String("g[0,0 1,1]\n"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->toString(), "g[0.0000,0.0000 1.0000,1.0000]");
}

// A value given from outside reads whole or not at all: text where reading stops (which fromString
// leaves unread, "abc" giving the identity set) is refused with where it stopped.
TEST(Curves, CreateFromStringRefusesTextThatIsNoCurve) {
    struct Case {
        char const* text;
        char const* message;
    } const cases[] = {
        {"abc", "Curves: no curve at byte 0"},
        {"a[0,0 1,1] xyz", "Curves: no curve at byte 11"},
        {"a[0,0 1,1]r", "Curves: no curve at byte 10"},
    };
    for (Case const& c : cases) {
        try {
            Curves().createFromString(String(c.text));
            ADD_FAILURE() << c.text << " did not throw";
        } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.text << ": " << e.what();
        }
    }
    for (char const* text : {"", "  ", "a[0,0 1,1]\r\n"}) EXPECT_NO_THROW(Curves().createFromString(String(text))) << text;
}

TEST(XSpline, ShapeValuesDecideWhetherTheCurvePassesThroughItsPoints) {
    XSpline::Point const corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    XSpline polygon(corners, 4);
    for (int i = 0; i < 4; ++i) {
        Point2D const p = polygon.eval(float(i));
        EXPECT_NEAR(p.x, corners[i].x, 1e-6) << i;
        EXPECT_NEAR(p.y, corners[i].y, 1e-6) << i;
        // Between two corners of shape 0: on the straight edge.
        Point2D const mid = polygon.eval(float(i) + 0.5f);
        EXPECT_NEAR(mid.x, (corners[i].x + corners[(i + 1) % 4].x) / 2, 1e-6) << i;
        EXPECT_NEAR(mid.y, (corners[i].y + corners[(i + 1) % 4].y) / 2, 1e-6) << i;
    }
    // Negative shapes interpolate as well.
    XSpline::Point const round[4] = {{0, 0, -0.5f}, {1, 0, -1}, {1, 1, -0.5f}, {0, 1, -1}};
    XSpline through(round, 4);
    for (int i = 0; i < 4; ++i) {
        Point2D const p = through.eval(float(i));
        EXPECT_NEAR(p.x, round[i].x, 1e-6);
        EXPECT_NEAR(p.y, round[i].y, 1e-6);
    }
    // Positive shapes approximate: a smooth closed shape strictly inside the square.
    XSpline::Point const soft[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    XSpline smooth(soft, 4);
    for (int i = 0; i < 400; ++i) {
        float const t = float(i) / 100.0f;
        Point2D const p = smooth.eval(t);
        EXPECT_GT(p.x, 0.0f) << t;
        EXPECT_LT(p.x, 1.0f) << t;
        EXPECT_GT(p.y, 0.0f) << t;
        EXPECT_LT(p.y, 1.0f) << t;
        Point2D const again = smooth.eval(t + 4.0f);
        EXPECT_NEAR(again.x, p.x, 1e-5);
        EXPECT_NEAR(again.y, p.y, 1e-5);
    }
}

TEST(XSpline, TangentIsTheDerivativeOfThePoint) {
    XSpline spline;
    for (XSpline::Point const& p : {XSpline::Point{0, 0, 0.7f}, XSpline::Point{2, 0.5f, -0.6f}, XSpline::Point{2.5f, 2, 0},
                                    XSpline::Point{0.5f, 3, 1}, XSpline::Point{-1, 1, -0.2f}})
        spline.addPoint(p);
    for (int i = 0; i < 500; ++i) {
        float const t = 0.013f + float(i) / 100.0f;
        Point2D tangent;
        spline.eval(t, tangent);
        // Central difference in double precision over a small step.
        double const d = 1e-3;
        Point2D const a = spline.eval(t - float(d)), b = spline.eval(t + float(d));
        double const gx = (double(b.x) - a.x) / (2 * d), gy = (double(b.y) - a.y) / (2 * d);
        EXPECT_NEAR(tangent.x, gx, 2e-2 * (1 + std::fabs(gx))) << t;
        EXPECT_NEAR(tangent.y, gy, 2e-2 * (1 + std::fabs(gy))) << t;
    }
    // init puts points in front.
    XSpline::Point const front[1] = {{9, 9, 0}};
    spline.init(front, 1);
    EXPECT_EQ(spline.points().front().x, 9.0f);
    EXPECT_EQ(spline.points().size(), 6u);
}

TEST(XSpline, DegenerateSplines) {
    XSpline empty;
    EXPECT_EQ(empty.eval(0.5f), (Point2D{0, 0}));
    XSpline one;
    one.addPoint({3, 4, 0});
    EXPECT_EQ(one.eval(7.0f), (Point2D{3, 4}));
    XSpline two;
    two.addPoint({0, 0, 0});
    two.addPoint({2, 0, 0});
    EXPECT_NEAR(two.eval(-0.5f).x, two.eval(1.5f).x, 1e-6);
    EXPECT_NEAR(two.eval(5.0f).x, 2.0f, 1e-6);
    EXPECT_EQ(two.eval(NAN).x, two.eval(0.0f).x);
}

}  // namespace
}  // namespace fxx::Curves_test
