/*
 * Computes the expected Film Stocks colour of one pixel with no state kept between calls. The pass
 * works on three running channel values in a fixed order: black-and-white mix, film response,
 * per-hue saturation, gains, master saturation, gamma, then filter; each stage reads what the one
 * before left, so reordering changes the result. The response stage samples tables built by
 * chaining tone curves and stored curves through the spline, and the test that switches the stage
 * on reads the same stored curves as the table builder.
 */
#include "effects/filmlook/tests/FilmStocksReference.h"

#include <algorithm>
#include <cmath>

#include "core/Curves.h"

namespace fxx::test::filmstocks {

namespace {

using Params = ops::FilmStocks::Params;

// The two edges must differ, since their distance is the divisor.
double smooth(double e0, double e1, double x) {
    double const u = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

// Peaks at 1 on the position and reaches 0 at two thirds of the range to either side. With
// position 0.3333 and range 0.5 the foot lies at 0, so x = 1/6 gives 0.5.
double band(double position, double range, double x) {
    if (x < position) return smooth(position - range * 0.6666, position, x);
    return 1 - smooth(position, position + range * 0.6666, x);
}

// The four curves of a frData value (a custom Curves or its text), in percent; an empty value is
// the declared default, a set of empty curves; none for any other value.
std::vector<std::vector<Point>> storedCurves(Value const& v) {
    boost::intrusive_ptr<Curves> set;
    if (v.empty()) {
        set.reset(new Curves);
    } else if (v.type() == Value::kType_String) {
        set.reset(new Curves);
        set->fromString(v.toString());
    } else if (v.type() == Value::kType_Custom) {
        // A custom value of another class casts to null and ends as "none" below. The intrusive
        // pointer takes its own reference, so the value's object outlives this function.
        set.reset(dynamic_cast<Curves*>(v.custom().get()));
    }
    // No curves at all means an unusable value; four empty curves mean the default. Callers treat
    // the two differently.
    if (!set) return {};
    std::vector<std::vector<Point>> curves(4);
    for (int k = 0; k < 4; ++k)
        for (Point2D const& q : set->curve(Curves::Curve(k)).points()) curves[std::size_t(k)].push_back({q.x, q.y});
    return curves;
}

// v is a control over 100, and 0 puts every point on the diagonal. In case 0, v = 1 gives d =
// 0.0625 and the points (0.3125, 0.1875) and (0.6875, 0.8125), a steeper middle; a negative v
// flattens it.
std::vector<Point> toneCurve(int which, double v) {
    double const d = v * 0.0625;
    switch (which) {
    case 0: return {{0, 0}, {0.25 + d, 0.25 - d}, {0.75 - d, 0.75 + d}, {1, 1}};
    case 1: return {{0, 0}, {0.25 - d, 0.25 + d}, {0.5, 0.5}, {0.55, 0.55}, {0.65, 0.65}, {1, 1}};
    case 3: return {{0, 0}, {0.35, 0.35}, {0.45, 0.45}, {0.5, 0.5}, {0.75 - d, 0.75 + d}, {1, 1}};
    default: break;
    }
    static double const up[5][2] = {{0, 0}, {7, 60}, {31, 160}, {70, 210}, {121, 231}};
    static double const down[5][2] = {{0, 0}, {85, 8}, {178, 36}, {218, 70}, {245, 166}};
    double const diagonal[5] = {0, 1.0 / 6, 1.0 / 3, 0.5, 2.0 / 3};
    // The size of v blends from the diagonal to the table its sign picks. At v = 0.5 the second
    // point of "up" is x = 0.5 * 7 / 255 + 0.5 / 6 = 0.097 and y = 0.201.
    double const w = std::fabs(v);
    auto const& t = v > 0 ? up : down;
    std::vector<Point> points;
    for (int k = 0; k < 5; ++k)
        points.push_back({w * t[k][0] / 255 + (1 - w) * diagonal[k], w * t[k][1] / 255 + (1 - w) * diagonal[k]});
    points.push_back({1, 1});
    return points;
}

// A power that takes a base below 0 as 0 (a spline's dip below black), the exponent 1 aside.
double raised(double y, double e) { return e == 1 ? y : std::pow(std::max(y, 0.0), e); }

// Outside 0..1 the table goes on as a line whose slope per unit of x is one entry's difference,
// not 63 times it: an identity table gives 64/63 at x = 2. NaN is taken first because converting
// it to int is undefined.
double lookup(std::array<double, 64> const& t, double x) {
    if (std::isnan(x)) return t[0];
    if (x < 0) return t[0] - (t[0] - t[1]) * x;
    if (x > 1) return t[62] + (t[63] - t[62]) * x;
    double const f = x * 63;
    int const i = std::min(int(f), 63);
    // x = 1 lands here; interpolating would read entry 64, past the end.
    if (i == 63) return t[63];
    return t[std::size_t(i)] + (t[std::size_t(i) + 1] - t[std::size_t(i)]) * (f - i);
}

}  // namespace

// The points must ascend strictly in x, because the segment widths are divisors.
double spline(std::vector<Point> const& p, double x) {
    std::size_t const n = p.size();
    if (n == 0) return x;
    if (x <= p.front().x) return p.front().y;
    if (x >= p.back().x) return p.back().y;
    std::size_t k = 0;
    while (k + 2 < n && x > p[k + 1].x) ++k;
    if (n < 3) return p[k].y + (p[k + 1].y - p[k].y) * (x - p[k].x) / (p[k + 1].x - p[k].x);
    // Second derivatives M with M0 = Mn-1 = 0: the tridiagonal system solved by elimination.
    std::vector<double> a(n, 0), b(n, 1), c(n, 0), r(n, 0), m(n, 0);
    // Only inner rows are filled. The first and last keep b = 1 and zeros elsewhere, which holds M
    // at 0 there.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double const h0 = p[i].x - p[i - 1].x, h1 = p[i + 1].x - p[i].x;
        a[i] = h0 / 6, b[i] = (h0 + h1) / 3, c[i] = h1 / 6;
        r[i] = (p[i + 1].y - p[i].y) / h1 - (p[i].y - p[i - 1].y) / h0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        double const f = a[i] / b[i - 1];
        b[i] -= f * c[i - 1];
        r[i] -= f * r[i - 1];
    }
    // Runs from n - 2 down to 1, leaving both end values at 0.
    for (std::size_t i = n - 1; i-- > 1;) m[i] = (r[i] - c[i] * m[i + 1]) / b[i];
    double const h = p[k + 1].x - p[k].x, u = (p[k + 1].x - x) / h, v = (x - p[k].x) / h;
    return u * p[k].y + v * p[k + 1].y + ((u * u * u - u) * m[k] + (v * v * v - v) * m[k + 1]) * h * h / 6;
}

// A tone control is enough by itself. The strengths count only when the curve value is usable,
// matching the tables, which ignore them otherwise.
bool responseOn(Params const& p) {
    if (p.ccCon != 0 || p.ccShadows != 0 || p.ccMidtones != 0 || p.ccHighlights != 0) return true;
    std::vector<std::vector<Point>> const stored = storedCurves(p.frData);
    if (stored.empty()) return false;
    double const strength[4] = {p.frRGB, p.frRed, p.frGrn, p.frBlu};
    for (int k = 0; k < 4; ++k)
        if (!stored[std::size_t(k)].empty() || strength[k] != 0) return true;
    return false;
}

std::array<std::array<double, 64>, 3> tables(Params const& p) {
    std::vector<std::vector<Point>> curves = storedCurves(p.frData);
    double const strength[4] = {p.frRGB / 100 + 1, p.frRed / 100 + 1, p.frGrn / 100 + 1, p.frBlu / 100 + 1};
    double exponent[4] = {1, 1, 1, 1};
    if (curves.empty()) curves.resize(4);
    else
        for (int k = 0; k < 4; ++k) {
            auto& c = curves[std::size_t(k)];
            // With no points to scale, the strength becomes a power: 50 percent gives strength 1.5
            // and exponent 0.75, which lifts the middle.
            if (c.empty()) exponent[k] = 1 - (strength[k] - 1) / 2;
            // Scales each point's distance from the diagonal: (50, 60) at strength 1.5 becomes
            // (0.5, 0.65).
            for (Point& q : c) q = {q.x / 100, q.y / 100 * strength[k] + q.x / 100 * (1 - strength[k])};
        }
    double const tone[4] = {p.ccCon / 100, p.ccShadows / 100, p.ccMidtones / 100, p.ccHighlights / 100};
    std::array<std::array<double, 64>, 3> t{};
    for (int i = 0; i < 64; ++i) {
        double y = i / 63.0;
        for (int k = 0; k < 4; ++k)
            if (tone[k] != 0) y = spline(toneCurve(k, tone[k]), y);
        // An exponent differs from 1 only where its curve is empty, and an empty curve returns its
        // input, so power and curve never both act.
        double const v = spline(curves[0], raised(y, exponent[0]));
        for (int c = 0; c < 3; ++c) t[std::size_t(c)][std::size_t(i)] = raised(spline(curves[std::size_t(c) + 1], v), exponent[c + 1]);
    }
    return t;
}

void hls(double r, double g, double b, double& h, double& l, double& s, bool divide) {
    double const mx = std::max({r, g, b}), mn = std::min({r, g, b});
    l = (mx + mn) / 2;
    h = s = 0;
    if (mx == mn) return;
    double const d = mx - mn;
    // A colour such as (1.5, 1, 0.5) has max + min = 2, so the divisor is 0 and `divide` yields
    // infinity.
    s = l < 0.5 ? d / (mx + mn) : (divide || 2 - mx - mn != 0 ? d / (2 - mx - mn) : 0.0);
    h = r == mx ? (g - b) / d : g == mx ? 2 + (b - r) / d : 4 + (r - g) / d;
    h /= 6;
    // Red as the largest with green below blue gives a negative hue: (1, 0, 0.5) gives -1/12,
    // wrapped to 11/12.
    if (h < 0) h += 1;
}

void rgb(double h, double l, double s, double& r, double& g, double& b) {
    if (s == 0) {
        r = g = b = l;
        return;
    }
    double const m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
    // The shifts by a third can leave 0..1, so the hue is wrapped before its sixth is chosen.
    auto channel = [&](double x) {
        if (x < 0) x += 1;
        if (x > 1) x -= 1;
        if (6 * x < 1) return m1 + (m2 - m1) * 6 * x;
        if (2 * x < 1) return m2;
        if (3 * x < 2) return m1 + (m2 - m1) * (2.0 / 3 - x) * 6;
        return m1;
    };
    r = channel(h + 1.0 / 3), g = channel(h), b = channel(h - 1.0 / 3);
}

Pixel pass(Params const& p, Pixel const& in, bool kernel) {
    double c[3] = {in.r, in.g, in.b};
    if (p.bwEnable) {
        double w[3] = {p.bwRed / 100, p.bwGrn / 100, p.bwBlu / 100};
        double sum = w[0] + w[1] + w[2];
        // Weights that cancel, such as 100, -100 and 0, fall back to the plain average instead of
        // dividing by 0.
        if (sum == 0) w[0] = w[1] = w[2] = 1, sum = 3;
        double const v = (c[0] * w[0] + c[1] * w[1] + c[2] * w[2]) / sum;
        c[0] = c[1] = c[2] = v;
    }
    if (responseOn(p)) {
        auto const t = tables(p);
        for (int k = 0; k < 3; ++k) c[k] = lookup(t[std::size_t(k)], c[k]);
    }
    // Colour correction.
    double const sat[3] = {p.ccRedSat / 100, p.ccGrnSat / 100, p.ccBluSat / 100};
    if (sat[0] != 0 || sat[1] != 0 || sat[2] != 0) {
        double h, l, s;
        hls(c[0], c[1], c[2], h, l, s, kernel);
        if (s != 0) {
            // Red sits at both ends of the hue circle, so it needs a band at 0 and one at 1.
            double const w[3] = {band(0, 0.5, h) + band(1, 0.5, h), band(0.3333, 0.5, h), band(0.6666, 0.5, h)};
            s = std::clamp(s + s * (w[0] * sat[0] + w[1] * sat[1] + w[2] * sat[2]), 0.0, 1.0);
            rgb(h, l, s, c[0], c[1], c[2]);
        }
    }
    // At 100, temperature multiplies red by 0.85 and blue by 1.15.
    double const t = p.ccTemp / 100 * 0.15, cm = p.ccCyanMagenta / 100 * 0.15, k = p.ccBri / 100 + 1;
    double const gain[3] = {(p.ccRed / 100 + 1) * k * (1 + cm) * (1 - t), (p.ccGrn / 100 + 1) * k * (1 - cm),
                            (p.ccBlu / 100 + 1) * k * (1 + std::fabs(cm)) * (1 + t)};
    for (int i = 0; i < 3; ++i) c[i] *= gain[i];
    double const q = 1 + p.ccMasSat / 100, grey = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    for (double& v : c) v = q * v + (1 - q) * grey;
    // Raising a gamma control lowers the exponent: master 50 with channel 0 gives 2 - 1.5 = 0.5,
    // which brightens.
    double const g = p.ccMasGam / 100 + 1;
    // Exponents below 0 are held at 0 (the flat curve).
    double const gamma[3] = {std::max(0.0, 2 - g * (p.ccRedGam / 100 + 1)), std::max(0.0, 2 - g * (p.ccGrnGam / 100 + 1)),
                             std::max(0.0, 2 - g * (p.ccBluGam / 100 + 1))};
    // The kernel runs this even at exponent 1, which still cuts negative channels to 0; the other
    // engine then lets them through.
    if (kernel || gamma[0] != 1 || gamma[1] != 1 || gamma[2] != 1)
        // Beyond 1 the power's tangent there where it steepens (an exponent above 1).
        for (int i = 0; i < 3; ++i) {
            double const x = std::max(c[i], 0.0);
            c[i] = x > 1 && gamma[i] > 1 ? 1 + gamma[i] * (x - 1) : std::pow(x, gamma[i]);
        }
    // Filter.
    double const opacity = p.fOpacity / 100;
    if (opacity != 0) {
        double const lum = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
        // w is the share left unfiltered. From luminance 1 up the CPU holds the band at 1, while
        // the kernel lets it fall to 0 near 2.07.
        double const w = (lum < 1 || kernel ? band(1, 1.6, lum) : 1.0) * p.fHighlights / 100;
        double const f[3] = {p.fColor.r, p.fColor.g, p.fColor.b};
        for (int i = 0; i < 3; ++i) {
            double const filtered = c[i] * f[i] * opacity + c[i] * (1 - opacity);
            c[i] = c[i] * w + filtered * (1 - w);
        }
    }
    return Pixel{float(c[0]), float(c[1]), float(c[2]), in.a};
}

}  // namespace fxx::test::filmstocks
