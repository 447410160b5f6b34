/*
 * Checks the matrix, path and line segment types with results small enough to work out by hand.
 * Matrix tests compare the nine entries, or send points through and compare where they land. Path
 * tests build element lists and replay them through a recording iterator, so the order and the
 * points of the callbacks are compared as plain strings. Segment tests use axis-aligned and
 * diagonal lines with whole-number coordinates, which permits equality checks.
 */
#include "ui/ZPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/ZLine.h"

namespace fxx::ZPath_test {
namespace {

using Lines = std::vector<std::string>;

// %g drops trailing zeros, so whole coordinates read as (1,2) in the expected lists. Two floats
// take at most 12 characters each, well inside the buffer.
std::string pt(ZPoint p) {
    char text[48];
    std::snprintf(text, sizeof text, "(%g,%g)", p.x, p.y);
    return text;
}

// Turns each callback into one string. The two CurveTo overloads share a name and differ by their
// number of points, two or three.
class Recorder : public ZPath::Iterator {
public:
    void Init() override { calls.push_back("Init"); }
    void MoveTo(ZPoint p) override { calls.push_back("MoveTo" + pt(p)); }
    void LineTo(ZPoint p) override { calls.push_back("LineTo" + pt(p)); }
    void CurveTo(ZPoint c, ZPoint e) override { calls.push_back("CurveTo" + pt(c) + pt(e)); }
    void CurveTo(ZPoint c1, ZPoint c2, ZPoint e) override { calls.push_back("CurveTo" + pt(c1) + pt(c2) + pt(e)); }
    void ArcTo(ZPoint, ZPoint, float, int) override { calls.push_back("ArcTo"); }
    void Close() override { calls.push_back("Close"); }
    void Evaluate(ZPoint, ZPoint, ZPoint) override { calls.push_back("Evaluate"); }
    Lines calls;
};

// Applies a matrix the long way: three rows times the column (x, y, 1).
ZPoint apply(float const* m, ZPoint p) { return {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]}; }

void expectEntries(ZMatrix const& m, std::vector<double> const& expected) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m.m[k], expected[k], 1e-6) << "entry " << k;
}

TEST(ZMatrix, ComponentsComposeSkewScaleRotationTranslation) {
    double const c = std::cos(0.5), s = std::sin(0.5);
    ZMatrix m;
    m.SetScaling({2, 3});
    m.SetRotation(0.5f);
    expectEntries(m, {2 * c, -3 * s, 0, 2 * s, 3 * c, 0, 0, 0, 1});
    // A later translation leaves the rotated and scaled entries alone: a setter changes one
    // component, and the entries are composed from all of them.
    m.SetTranslation({5, 7});
    expectEntries(m, {2 * c, -3 * s, 5, 2 * s, 3 * c, 7, 0, 0, 1});

    ZMatrix skewX, skewY;
    skewX.SetSkewing({0.3f, 0});
    skewY.SetSkewing({0, 0.3f});
    expectEntries(skewX, {1, std::tan(0.3), 0, 0, 1, 0, 0, 0, 1});
    expectEntries(skewY, {1, 0, 0, std::tan(0.3), 1, 0, 0, 0, 1});

    // All four at once equal the product T R S K of the separate stages.
    ZMatrix all;
    all.SetSkewing({0.2f, -0.1f});
    all.SetScaling({1.5f, 0.5f});
    all.SetRotation(-1.0f);
    all.SetTranslation({3, -4});
    ZPoint const p{2, 5};
    // Both shears read the original p: x becomes 2 + 0.2027 * 5 = 3.014 and y becomes 5 - 0.1003 *
    // 2 = 4.799. Feeding the new x into y would describe a different matrix.
    ZPoint q{p.x + std::tan(0.2f) * p.y, std::tan(-0.1f) * p.x + p.y};
    q = {q.x * 1.5f, q.y * 0.5f};
    q = {std::cos(-1.0f) * q.x - std::sin(-1.0f) * q.y, std::sin(-1.0f) * q.x + std::cos(-1.0f) * q.y};
    q = {q.x + 3, q.y - 4};
    ZPoint const r = p * all;
    EXPECT_NEAR(r.x, q.x, 1e-5);
    EXPECT_NEAR(r.y, q.y, 1e-5);
}

// With a * b the point is scaled to (2, 2) and then moved to (12, 2); with b * a it is moved to
// (11, 1) and then scaled to (22, 2).
TEST(ZMatrix, ProductsAppliesTheLeftMatrixFirst) {
    ZMatrix a, b;
    a.SetScaling({2, 2});
    b.SetTranslation({10, 0});
    ZPoint const p = ZPoint{1, 1} * (a * b);
    EXPECT_EQ(p, (ZPoint{12, 2}));
    ZPoint const q = ZPoint{1, 1} * (b * a);
    EXPECT_EQ(q, (ZPoint{22, 2}));
    ZMatrix c = a;
    c *= b;
    EXPECT_EQ(ZPoint(1, 1) * c, (ZPoint{12, 2}));
    ZPoint in_place{1, 1};
    in_place *= c;
    EXPECT_EQ(in_place, (ZPoint{12, 2}));
}

TEST(ZMatrix, AssignmentCopiesEntriesNotComponents) {
    ZMatrix rotated;
    rotated.SetRotation(0.7f);
    ZMatrix target;
    target = rotated;
    expectEntries(target, {std::cos(0.7), -std::sin(0.7), 0, std::sin(0.7), std::cos(0.7), 0, 0, 0, 1});
    // The setter rebuilds the entries from target's own components, which never received the
    // rotation, so the rotation disappears.
    target.SetScaling({2, 3});
    expectEntries(target, {2, 0, 0, 0, 3, 0, 0, 0, 1});
    target.MakeIdentity();
    expectEntries(target, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // MakeIdentity resets the entries only; the stored scaling survives it.
    EXPECT_EQ(target.Scaling(), (ZPoint{2, 3}));
}

TEST(ZMatrix, InverseAndDeterminant) {
    ZMatrix m;
    m.SetScaling({2, -4});
    m.SetRotation(0.3f);
    m.SetTranslation({7, 9});
    ZMatrix inverse = m;
    inverse.Inverse();
    for (ZPoint p : {ZPoint{0, 0}, ZPoint{3, -2}, ZPoint{100, 50}}) {
        ZPoint const back = (p * m) * inverse;
        EXPECT_NEAR(back.x, p.x, 1e-4);
        EXPECT_NEAR(back.y, p.y, 1e-4);
    }
    EXPECT_NEAR(m.Determinant(), -8, 1e-5);

    ZMatrix singular;
    // 2 * 2 - 4 * 1 = 0, so there is no inverse, and Inverse leaves the identity behind.
    float const e[9] = {2, 4, 5, 1, 2, 7, 0, 0, 1};
    for (int k = 0; k < 9; ++k) singular.m[k] = e[k];
    EXPECT_EQ(singular.Determinant(), 0);
    singular.Inverse();
    expectEntries(singular, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // A point maps by the rows of the entries.
    float const f[9] = {1, 2, 3, 4, 5, 6, 0, 0, 1};
    for (int k = 0; k < 9; ++k) singular.m[k] = f[k];
    EXPECT_EQ(ZPoint(2, 3) * singular, apply(f, ZPoint{2, 3}));
}

TEST(ZPath, IterateWalksElementsInOrder) {
    ZPath path;
    path.AddMoveTo({1, 2});
    path.AddLineTo({3, 4});
    path.AddCurveTo({5, 6}, {7, 8});
    path.AddCurveTo({9, 10}, {11, 12}, {13, 14});
    path.AddArcTo({1, 1}, {2, 2}, 0, 1);  // paths hold no arcs
    path.AddClose();
    Recorder r;
    path.Iterate(&r);
    EXPECT_EQ(r.calls, (Lines{"Init", "MoveTo(1,2)", "LineTo(3,4)", "CurveTo(5,6)(7,8)", "CurveTo(9,10)(11,12)(13,14)",
                              "Close"}));
    // One for the move, one for the line, two for the quadratic curve, three for the cubic and one
    // for the close; the arc adds nothing.
    EXPECT_EQ(path.Count(), 8u);
    EXPECT_EQ(path.Elements().back().point, (ZPoint{1, 2}));  // the close carries the first point
    path.Iterate(nullptr);

    // An end element stops the walk; so does an unknown kind; plain points outside curves are skipped.
    ZPath stopped;
    stopped.AddMoveTo({0, 0});
    stopped.AddLineTo({1, 0});
    stopped.AddEnd();
    stopped.AddLineTo({2, 0});
    Recorder s;
    stopped.Iterate(&s);
    EXPECT_EQ(s.calls, (Lines{"Init", "MoveTo(0,0)", "LineTo(1,0)"}));
}

TEST(ZPath, ShapeQueriesAndAppending) {
    ZPath line;
    line.AddMoveTo({0, 0});
    line.AddLineTo({5, 5});
    EXPECT_TRUE(line.IsLine());
    EXPECT_FALSE(line.IsClosed());
    ZPath ended = line;
    ended.AddEnd();
    EXPECT_FALSE(ended.IsLine());
    ZPath closedThenEnded = line;
    closedThenEnded.AddClose();
    EXPECT_TRUE(closedThenEnded.IsClosed());
    closedThenEnded.AddEnd();
    EXPECT_FALSE(closedThenEnded.IsClosed());  // only the last element counts
    ZPath empty;
    EXPECT_FALSE(empty.IsClosed());
    empty.AddClose();  // nothing to close
    EXPECT_TRUE(empty.IsEmpty());

    ZPath s;
    s.AddMoveTo({0, 0});
    s.AddLineTo({9, 9});
    ZPath other;
    other.AddMoveTo({1, 1});
    other.AddLineTo({2, 2});
    other.AddLineTo({3, 3});
    ZPath added = s;
    added.Add(other);
    Recorder r;
    added.Iterate(&r);
    // Add drops the other path's leading move, so (1, 1) vanishes and a line runs from (9, 9)
    // straight to (2, 2), whereas += below keeps the move and with it a separate subpath.
    EXPECT_EQ(r.calls, (Lines{"Init", "MoveTo(0,0)", "LineTo(9,9)", "LineTo(2,2)", "LineTo(3,3)"}));
    ZPath joined = s;
    joined += other;
    EXPECT_EQ(joined.Count(), 5u);
    EXPECT_EQ(joined.Elements()[2].kind, ZPath::kMove);
    joined.MakeEmpty();
    EXPECT_TRUE(joined.IsEmpty());
}

TEST(ZLine, GeometryOfASegment) {
    ZLine const l({0, 0}, {10, 0});
    ZLine const head = l.Head(2), tail = l.Tail(2);
    EXPECT_EQ(head.p0, (ZPoint{0, 2}));
    EXPECT_EQ(head.p1, (ZPoint{0, -2}));
    EXPECT_EQ(tail.p0, (ZPoint{10, 2}));
    EXPECT_EQ(tail.p1, (ZPoint{10, -2}));
    EXPECT_EQ(l.Center(), (ZPoint{5, 0}));
    EXPECT_EQ(l.Length(), 10);
    EXPECT_GT(l.Orientation({3, 1}), 0);  // below the line in pixel axes
    EXPECT_LT(l.Orientation({3, -1}), 0);
    // The point lies past the segment's end, yet on its infinite line, so the result is zero.
    EXPECT_EQ(l.Orientation({30, 0}), 0);

    ZLine const a({0, 0}, {10, 10}), b({0, 10}, {10, 0});
    EXPECT_EQ(a.Intersection(b), (ZPoint{5, 5}));
    // Parallel lines give a non-finite x rather than an error, so a caller has to test the result.
    ZPoint const parallel = a.Intersection(ZLine({0, 1}, {10, 11}));
    EXPECT_FALSE(std::isfinite(parallel.x));
    EXPECT_TRUE(a.Intersects(b));
    // The infinite lines meet at (0, 0), which is outside the second segment.
    EXPECT_FALSE(a.Intersects(ZLine({6, 0}, {10, 0})));
    EXPECT_TRUE(a.Intersects(ZLine({10, 10}, {20, 0})));  // touching ends count
    EXPECT_TRUE(l.Intersects(ZLine({5, 0}, {20, 0})));    // collinear overlap
    EXPECT_FALSE(l.Intersects(ZLine({11, 0}, {20, 0})));
}

}  // namespace
}  // namespace fxx::ZPath_test
