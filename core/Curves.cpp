/*
 * Evaluates and edits curves given by control points, converts a set of four of them to and from
 * text, and evaluates a closed X-spline. FCurve fills a cache of second derivatives when a spline
 * is first evaluated, so the functions here that change points or type empty it. Curves parses
 * text in read, which fromString and createFromString share, but only createFromString checks what
 * follows the last curve. XSpline::eval weights the four points around t with the blend
 * polynomials and returns their weighted mean.
 */
#include "core/Curves.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/Exception.h"

namespace fxx {

// ---- FCurve ----

FCurve::FCurve(Point2D const* points, int count) { init(points, count); }

FCurve& FCurve::operator=(FCurve const& other) {
    if (this != &other) {
        points_ = other.points_;
        type_ = other.type_;
        coefficients_.clear();
    }
    return *this;
}

void FCurve::setType(Type type) {
    if (type == type_) return;
    type_ = type;
    coefficients_.clear();
}

void FCurve::setPoint(int index, Point2D const& point) {
    // A negative index becomes a huge std::size_t, so at() throws std::out_of_range for it too,
    // before anything has changed.
    points_.at(std::size_t(index)) = point;
    coefficients_.clear();
}

void FCurve::reset() {
    points_.clear();
    coefficients_.clear();
}

// A negative count acts as 0. Appended points all have x = 0, so strictly increasing x may not
// hold until setPoint has placed them.
void FCurve::resize(int count) {
    std::size_t const n = count > 0 ? std::size_t(count) : 0;
    if (n == points_.size()) return;
    points_.resize(n, Point2D{0, 0});
    coefficients_.clear();
}

void FCurve::init(Point2D const* points, int count) {
    if (points && count > 0)
        points_.assign(points, points + count);
    else
        points_.clear();
    coefficients_.clear();
}

// Needs at least three points, since q[1] and slope[1] belong to an interior point. For (0, 0),
// (1, 1), (2, 0) the slopes are 1 and -1, q[1] = 4 and r[1] = -12, so the coefficients are 0, -3,
// 0.
void FCurve::computeCoefficients() const {
    std::size_t const n = points_.size();
    std::vector<float> h(n - 1);
    std::vector<double> slope(n - 1), q(n, 0.0), r(n, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = points_[k + 1].x - points_[k].x;
        slope[k] = (double(points_[k + 1].y) - double(points_[k].y)) / double(h[k]);
    }
    // Forward elimination of the tridiagonal system of the natural spline (M0 = Mn-1 = 0).
    q[1] = 2.0 * (double(h[0]) + double(h[1]));
    r[1] = 6.0 * (slope[1] - slope[0]);
    for (std::size_t k = 2; k + 1 < n; ++k) {
        float const f = float(double(h[k - 1]) / q[k - 1]);
        q[k] = 2.0 * (double(h[k - 1]) + double(h[k])) - double(h[k - 1]) * double(f);
        r[k] = 6.0 * (slope[k] - slope[k - 1]) - double(f) * r[k - 1];
    }
    // Back substitution: r[k + 1] / q[k + 1] is M[k + 1] once updated.
    for (std::size_t k = n - 3; k >= 1 && k < n; --k) r[k] -= double(h[k]) * r[k + 1] / q[k + 1];
    coefficients_.assign(n, 0.0f);
    for (std::size_t k = 1; k + 1 < n; ++k) coefficients_[k] = float(r[k] / q[k]);
}

float FCurve::operator()(float x) const {
    std::size_t const n = points_.size();
    if (n == 0) return x;
    if (x <= points_.front().x) return points_.front().y;
    if (x >= points_.back().x) return points_.back().y;
    if (type_ == kLinear || n == 2) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            Point2D const a = points_[i], b = points_[i + 1];
            // The interval test below is strict on both sides, which keeps its divisor above 0, so
            // a point's own x has to be matched here.
            if (x == a.x) return a.y;
            if (a.x < x && x < b.x) return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
        }
        return x;  // not a number, or points out of order
    }
    if (coefficients_.empty()) computeCoefficients();
    std::size_t i = 1;
    while (i < n && !(x <= points_[i].x)) ++i;
    if (i == n) return x;
    float const t = x - points_[i - 1].x;
    float const h = points_[i].x - points_[i - 1].x;
    float const dy = points_[i].y - points_[i - 1].y;
    float const m0 = coefficients_[i - 1], m1 = coefficients_[i];
    // The cubic with end heights from the points and second derivatives m0 and m1. For (0, 0), (1,
    // 1), (2, 0) and x = 0.5: t = 0.5, h = 1, dy = 1, m0 = 0, m1 = -3, giving 0.75 + 0 - 0.0625 =
    // 0.6875.
    return points_[i - 1].y + t * (dy / h - h * (2.0f * m0 + m1) / 6.0f) + t * t * m0 / 2.0f +
           t * t * t * (m1 - m0) / (6.0f * h);
}

// ---- Curves ----

namespace {

// Same order as Curves::Curve, since a letter's position is the index into curves_ and editable_.
constexpr char kLetters[4] = {'a', 'r', 'g', 'b'};

int letterIndex(char c) {
    for (int i = 0; i < 4; ++i)
        if (kLetters[i] == c) return i;
    return -1;
}

}  // namespace

String Curves::type() const {
    static String const name("curves");
    return name;
}

// Without points and with all flags true the result is the empty String. A curve r through (0, 0)
// and (1, 0.5), with r alone editable, gives "r[0.0000,0.0000 1.0000,0.5000]m[r]". The curve type
// is not part of the text.
String Curves::toString() const {
    std::string text;
    for (int c = 0; c < 4; ++c) {
        std::vector<Point2D> const& points = curves_[std::size_t(c)].points();
        if (points.empty()) continue;
        text += kLetters[c];
        text += '[';
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Room for any two floats (at most 45 characters each), so no point text is ever cut
            // and the stored form always reads back.
            char buffer[128];
            std::snprintf(buffer, sizeof buffer, "%.4f,%.4f", double(points[i].x), double(points[i].y));
            if (i > 0) text += ' ';
            text += buffer;
        }
        text += ']';
    }
    if (!editable_[0] || !editable_[1] || !editable_[2] || !editable_[3]) {
        text += "m[";
        for (int c = 0; c < 4; ++c)
            if (editable_[std::size_t(c)]) text += kLetters[c];
        text += ']';
    }
    return text.empty() ? String() : String(text);
}

void Curves::fromString(String const& text) { read(text); }

std::size_t Curves::read(String const& text) {
    for (FCurve& curve : curves_) curve.reset();
    editable_ = {true, true, true, true};
    std::string_view const s = text.view();
    std::size_t pos = 0;
    // Blanks between curves (a text written by hand, "a[...] b[...]") are skipped: toString writes
    // none, so stored values read as they always did.
    auto skipBlanks = [&] {
        while (pos < s.size() && s[pos] == ' ') ++pos;
    };
    skipBlanks();
    while (s.size() - pos >= 2 && s[pos + 1] == '[') {
        char const letter = s[pos];
        std::size_t const close = s.find(']', pos + 2);
        if (close == std::string_view::npos) throw Exception("Curves: expected ']'");
        if (letter == 'm') {
            // The list names the editable curves, so the flags start false: "m[]" leaves none
            // editable.
            editable_ = {false, false, false, false};
            for (std::size_t i = pos + 2; i < close; ++i) {
                int const c = letterIndex(s[i]);
                if (c < 0) throw Exception("Curves: unknown curve type");
                editable_[std::size_t(c)] = true;
            }
        } else {
            int const c = letterIndex(letter);
            if (c < 0) throw Exception("Curves: unknown curve type");
            std::vector<Point2D> points;
            std::size_t p = pos + 2;
            while (p < close) {
                // Skips one blank per point. A second blank in a row leaves an empty token, which
                // sscanf rejects; a single one before the bracket just ends the loop.
                if (s[p] == ' ') ++p;
                if (p >= close) break;
                // Each point is read from its own text up to the next blank (or the bracket), so
                // reading never looks past this curve.
                std::size_t blank = s.find(' ', p);
                if (blank == std::string_view::npos || blank > close) blank = close;
                std::string const token(s.substr(p, blank - p));
                Point2D point;
                if (std::sscanf(token.c_str(), "%f,%f", &point.x, &point.y) < 2) throw Exception("Curves: sscanf failed");
                points.push_back(point);
                p = blank;
            }
            // The new FCurve has the default type, the spline, whatever type was set before. A
            // letter that occurs twice keeps its last points.
            curves_[std::size_t(c)] = FCurve(points);
        }
        pos = close + 1;
        skipBlanks();
    }
    return pos;
}

boost::intrusive_ptr<CustomValueType> Curves::createFromString(String const& text) const {
    boost::intrusive_ptr<Curves> curves(new Curves);
    std::size_t const end = curves->read(text);
    // Reading stops at the first text that is no curve: anything but blanks there (a line feed
    // that ends a file) is no curve set at all.
    std::string_view const rest = text.view().substr(end);
    // For "a[0,0] x" reading stops at byte 7, past the blank, and the x is reported.
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
        throw MessageException("Curves: no curve at byte " + std::to_string(end) + " (a curve is a letter a, r, g or b and its points in brackets)");
    return curves;
}

// ---- XSpline ----

void XSpline::init(Point const* points, int count) {
    if (points && count > 0) points_.insert(points_.begin(), points, points + count);
}

namespace {

// Rises from 0 at u = 0, with slope q, to 1 at u = 1, with slope 0, whatever p and q are.
float blendG(float u, float p, float q) {
    float const u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    return q * u + 2.0f * q * u2 + (10.0f - 12.0f * q - p) * u3 + (2.0f * p + 14.0f * q - 15.0f) * u4 +
           (6.0f - 5.0f * q - p) * u5;
}
float blendGd(float u, float p, float q) {
    float const u2 = u * u, u3 = u2 * u, u4 = u3 * u;
    return q + 4.0f * q * u + 3.0f * (10.0f - 12.0f * q - p) * u2 + 4.0f * (2.0f * p + 14.0f * q - 15.0f) * u3 +
           5.0f * (6.0f - 5.0f * q - p) * u4;
}
// For q > 0 this is 0 at u = 0 and u = -1 and negative between them. Its slope at 0 is q, as in
// blendG, so a weight passes from one to the other without a kink.
float blendH(float u, float q) {
    float const u2 = u * u, u4 = u2 * u2, u5 = u4 * u;
    return q * u + 2.0f * q * u2 - 2.0f * q * u4 - q * u5;
}
float blendHd(float u, float q) {
    float const u2 = u * u, u3 = u2 * u, u4 = u3 * u;
    return q + 4.0f * q * u - 8.0f * q * u3 - 5.0f * q * u4;
}

struct Weight {
    float w = 0, dw = 0;
};

// The weight of one control point: G inside its reach, else H (negative shapes) or nothing.
Weight weight(float t, float T, float e, float q, bool useG) {
    // u is 0 at T, where the reach ends, and 1 at T + e, the control point's own parameter, where
    // its weight peaks.
    float const u = (t - T) / e;
    if (useG) {
        // The second derivative of blendG at u = 1 is -2p. This p makes it -4 with respect to t
        // for any reach, so the two sides of a peak join smoothly.
        float const p = 2.0f * e * e;
        return Weight{blendG(u, p, q), blendGd(u, p, q) / e};
    }
    if (q > 0.0f) return Weight{blendH(u, q), blendHd(u, q) / e};
    return Weight{};
}

}  // namespace

Point2D XSpline::eval(float t) const {
    Point2D tangent;
    return eval(t, tangent);
}

Point2D XSpline::eval(float t, Point2D& tangent) const {
    tangent = Point2D{0, 0};
    int const n = int(points_.size());
    if (n == 0) return Point2D{0, 0};
    if (n == 1) return Point2D{points_[0].x, points_[0].y};
    float const period = float(n);
    if (!std::isfinite(t)) t = 0.0f;
    if (t < 0.0f || t >= period) t = std::fmod(t, period);
    if (t < 0.0f) t += period;
    if (t >= period) t = 0.0f;  // rounding of the two lines above
    // Makes q1 and q2 the points on either side of t. For n = 4 and t = 0.5, k is -1 and the four
    // points are 3, 0, 1, 2.
    int const k = int(std::floor(t)) - 1;
    auto at = [&](int i) -> Point const& { return points_[std::size_t(i < 0 ? i + n : i >= n ? i - n : i)]; };
    Point const& q0 = at(k);
    Point const& q1 = at(k + 1);
    Point const& q2 = at(k + 2);
    Point const& q3 = at(k + 3);
    float const s1 = q1.s, s2 = q2.s;
    float const s1p = s1 > 0.0f ? s1 : 0.0f, s2p = s2 > 0.0f ? s2 : 0.0f;
    float const qa = s1 < 0.0f ? -s1 / 2.0f : 0.0f, qb = s2 < 0.0f ? -s2 / 2.0f : 0.0f;
    float const fk = float(k);

    float const T0 = fk + 1.0f + s1p, T1 = fk + 2.0f + s2p, T2 = fk + 1.0f - s1p, T3 = fk + 2.0f - s2p;
    // As t lies between k + 1 and k + 2, q1 and q2 are always within reach. q0 and q3 carry weight
    // there only if the shape of q1 or q2, respectively, is not 0.
    Weight const w[4] = {
        weight(t, T0, -1.0f - s1p, qa, t <= T0),
        weight(t, T1, -1.0f - s2p, qb, true),
        weight(t, T2, 1.0f + s1p, qa, true),
        weight(t, T3, 1.0f + s2p, qb, t >= T3),
    };
    Point const* q[4] = {&q0, &q1, &q2, &q3};
    float sum = 0, dsum = 0, x = 0, y = 0, dx = 0, dy = 0;
    for (int i = 0; i < 4; ++i) {
        // The weights need not add up to 1: with shapes 0, halfway between two points, both are
        // 0.4375. Hence the division by sum.
        sum += w[i].w;
        dsum += w[i].dw;
        x += w[i].w * q[i]->x;
        y += w[i].w * q[i]->y;
        dx += w[i].dw * q[i]->x;
        dy += w[i].dw * q[i]->y;
    }
    if (sum == 0.0f) return Point2D{q1.x, q1.y};
    // Quotient rule, because the sum varies with t as well.
    tangent = Point2D{(dx * sum - x * dsum) / (sum * sum), (dy * sum - y * dsum) / (sum * sum)};
    return Point2D{x / sum, y / sum};
}

}  // namespace fxx
