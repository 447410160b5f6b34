#pragma once
// Curves: FCurve, a function y = f(x) through control points (straight segments or a natural
// cubic spline, constant beyond its ends); Curves, four tone curves as a parameter value with a
// stored text form; XSpline, a closed X-spline whose points carry a shape value.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/Geometry.h"
#include "core/Value.h"

namespace fxx {

class FCurve {
public:
    // 0 is linear; any other value is the natural cubic spline.
    enum Type : std::int32_t { kLinear = 0, kSpline = 1 };

    FCurve() = default;
    FCurve(std::initializer_list<Point2D> points) : points_(points) {}
    FCurve(std::vector<Point2D> const& points) : points_(points) {}
    // `count` points from the address; none for a null address or a count below 1.
    FCurve(Point2D const* points, int count);
    // Points and type; the spline's cache is not copied.
    FCurve(FCurve const& other) : points_(other.points_), type_(other.type_) {}
    FCurve& operator=(FCurve const& other);

    Type type() const noexcept { return type_; }
    void setType(Type type);
    // Drops the spline's cache (it is rebuilt on the next evaluation).
    void invalidate() { coefficients_.clear(); }
    // Replaces point `index`, which must be below the number of points.
    void setPoint(int index, Point2D const& point);
    void reset();
    // Removes points from the end or appends points (0, 0).
    void resize(int count);
    // Replaces every point (none for a null address or a count below 1).
    void init(Point2D const* points, int count);
    std::vector<Point2D> const& points() const noexcept { return points_; }

    // The value at x. The points must have strictly increasing x. Without points the curve is the
    // identity; beyond the first and last points it holds their y.
    float operator()(float x) const;

private:
    void computeCoefficients() const;

    std::vector<Point2D> points_;
    // The spline's second derivative at each point; empty until needed. Evaluation fills it, so
    // one curve must not be evaluated from two threads before it exists.
    mutable std::vector<float> coefficients_;
    Type type_ = kSpline;
};

// Four tone curves lettered a, r, g, b, each with an editable flag, as a custom parameter value.
// Text form: each curve with points as its letter, "[", its points "%.4f,%.4f" separated by a
// blank, "]"; then, when some flag is false, "m[" and the letters whose flag is true, "]". Reading
// also takes blanks before and between curves.
class Curves : public CustomValueType {
public:
    enum Curve : int { kA = 0, kR = 1, kG = 2, kB = 3 };

    Curves() = default;
    explicit Curves(std::array<bool, 4> const& editable) : editable_(editable) {}

    FCurve& curve(Curve c) { return curves_[std::size_t(c)]; }
    FCurve const& curve(Curve c) const { return curves_[std::size_t(c)]; }
    bool isEditable(Curve c) const { return editable_[std::size_t(c)]; }

    // "curves".
    String type() const override;
    String toString() const override;
    // Throws Exception "Curves: expected ']'", "Curves: sscanf failed" or "Curves: unknown curve
    // type" for malformed text; curves read before the error keep their points.
    void fromString(String const& text) override;
    // Also throws MessageException "Curves: no curve at byte N ..." when text other than blanks
    // follows the last curve read (reading stops there: "abc" would be the identity set).
    boost::intrusive_ptr<CustomValueType> createFromString(String const& text) const override;

private:
    // Reads the text form; the position where reading stopped.
    std::size_t read(String const& text);

    std::array<FCurve, 4> curves_;
    std::array<bool, 4> editable_{true, true, true, true};
};

// A closed X-spline: for n points the parameter runs from 0 to n once around, between t = k and
// k + 1 from near point k to near point k + 1. A shape value of 0 or below puts the curve through
// its point, a positive one pulls it towards the neighbours; 0 on two neighbours joins them by a
// straight segment. Any t is taken modulo n.
class XSpline {
public:
    struct Point {
        float x = 0, y = 0, s = 0;
    };

    XSpline() = default;
    XSpline(Point const* points, int count) { init(points, count); }
    // Puts the points in front of those already held.
    void init(Point const* points, int count);
    void addPoint(Point const& point) { points_.push_back(point); }
    std::vector<Point> const& points() const noexcept { return points_; }

    // The point at t ((0, 0) without points, the point itself with one).
    Point2D eval(float t) const;
    // The point at t, and its derivative with respect to t in `tangent`.
    Point2D eval(float t, Point2D& tangent) const;

private:
    std::vector<Point> points_;
};

}  // namespace fxx
