#include "core/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace fxx::Matrix_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool sameBits(Matrix const& a, Matrix const& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

void expectNear(Matrix const& a, Matrix const& b, float tolerance, char const* what) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(a.m[k], b.m[k], tolerance) << what << " element " << k;
}

// A matrix with every element distinct, so that column mix-ups show.
Matrix sample() {
    float e[16];
    for (int k = 0; k < 16; ++k) e[k] = 0.25f * float(k) - 1.5f + (k % 5 == 0 ? 3.0f : 0.0f);
    return Matrix(e);
}

// Reference product in double precision from the row/column definition.
Matrix product(Matrix const& a, Matrix const& b) {
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += double(a.at(r, k)) * double(b.at(k, c));
            out.m[4 * c + r] = float(s);
        }
    return out;
}

// The elementary transform written out as a matrix, for the modifiers' M * T rule.
Matrix elementary(std::initializer_list<std::pair<int, float>> entries) {
    Matrix t;
    for (auto [k, v] : entries) t.m[k] = v;
    return t;
}

TEST(Matrix, DefaultIsIdentity) {
    EXPECT_TRUE(sameBits(Matrix(), Matrix::kIdentity));
    EXPECT_EQ(Matrix::kIdentity.m[0], 1.0f);
    EXPECT_EQ(Matrix::kIdentity.m[5], 1.0f);
    EXPECT_EQ(Matrix::kIdentity.m[15], 1.0f);
    EXPECT_EQ(Matrix::kIdentity.m[4], 0.0f);
}

TEST(Matrix, ModifiersMultiplyOnTheRight) {
    float a = 0.3f;
    float c = std::cos(a), s = std::sin(a);
    struct Case {
        char const* name;
        Matrix (*apply)(Matrix);
        Matrix t;
    } cases[] = {
        {"translate", [](Matrix m) { return m.translate(Point4D{2, -3, 5, 0}); }, elementary({{12, 2}, {13, -3}, {14, 5}})},
        {"bias", [](Matrix m) { return m.bias(Pixel{0.1f, 0.2f, 0.3f, 9}); }, elementary({{12, 0.1f}, {13, 0.2f}, {14, 0.3f}})},
        {"scale4", [](Matrix m) { return m.scale(Point4D{2, 3, 4, 9}); }, elementary({{0, 2}, {5, 3}, {10, 4}})},
        {"scalePixel", [](Matrix m) { return m.scale(Pixel{2, 3, 4, 9}); }, elementary({{0, 2}, {5, 3}, {10, 4}})},
        {"scale", [](Matrix m) { return m.scale(2.5f); }, elementary({{0, 2.5f}, {5, 2.5f}, {10, 2.5f}})},
        // rotation about z: x' = x cos - y sin, y' = x sin + y cos
        {"rotate", [](Matrix m) { return m.rotate(0.3f); }, elementary({{0, c}, {1, s}, {4, -s}, {5, c}})},
        // about y: x' = x cos + z sin, z' = -x sin + z cos
        {"spin", [](Matrix m) { return m.spin(0.3f); }, elementary({{0, c}, {2, -s}, {8, s}, {10, c}})},
        // about x: y' = y cos - z sin, z' = y sin + z cos
        {"tumble", [](Matrix m) { return m.tumble(0.3f); }, elementary({{5, c}, {6, s}, {9, -s}, {10, c}})},
        {"shear", [](Matrix m) { return m.shear(Point2D{0.2f, 0.4f}); }, Matrix::shearMatrix(Point2D{0.2f, 0.4f})},
        // a whole matrix composed the same way
        {"compose", [](Matrix m) { return m *= elementary({{1, 0.5f}, {7, -0.25f}, {13, 4}}); },
         elementary({{1, 0.5f}, {7, -0.25f}, {13, 4}})},
    };
    for (auto const& k : cases) {
        expectNear(k.apply(sample()), product(sample(), k.t), 1e-5f, k.name);
        expectNear(k.apply(Matrix()), k.t, 1e-6f, k.name);
    }
}

// Composing a matrix with itself leaves it as it was.
TEST(Matrix, ComposingWithItselfChangesNothing) {
    Matrix m = sample();
    m *= m;
    EXPECT_TRUE(sameBits(m, sample()));
}

TEST(Matrix, NeutralArgumentsLeaveTheMatrixUntouched) {
    Matrix m = sample();
    EXPECT_TRUE(sameBits(Matrix(m).rotate(0), m));
    EXPECT_TRUE(sameBits(Matrix(m).spin(0), m));
    EXPECT_TRUE(sameBits(Matrix(m).tumble(0), m));
    EXPECT_TRUE(sameBits(Matrix(m).shear(Point2D{0, 0}), m));
    EXPECT_TRUE(sameBits(Matrix(m).translate(Point4D{0, 0, 0, 7}), m));
    EXPECT_TRUE(sameBits(Matrix(m).bias(Pixel{0, 0, 0, 7}), m));
    EXPECT_TRUE(sameBits(Matrix(m).scale(Point4D{1, 1, 1, 7}), m));
    EXPECT_TRUE(sameBits(Matrix(m).scale(1.0f), m));
    EXPECT_TRUE(sameBits(Matrix::shearMatrix(Point2D{0, 0}), Matrix()));
    // Not a number never counts as neutral.
    EXPECT_FALSE(sameBits(Matrix(m).rotate(std::nanf("")), m));
}

TEST(Matrix, RotateQuarterTurnMapsXOntoY) {
    Point2D p = Matrix().rotate(float(kPi / 2)).transform(Point2D{1, 0});
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
}

TEST(Matrix, RotateMatrixAboutAxis) {
    EXPECT_TRUE(sameBits(Matrix::rotateMatrix(0.7f, Point4D{0, 0, 0, 0}), Matrix()));
    EXPECT_TRUE(sameBits(Matrix::rotateMatrix(0, Point4D{1, 2, 3, 0}), Matrix()));
    expectNear(Matrix::rotateMatrix(0.7f, Point4D{0, 0, 2, 0}), Matrix().rotate(0.7f), 1e-6f, "z axis");
    expectNear(Matrix::rotateMatrix(0.7f, Point4D{0, 3, 0, 0}), Matrix().spin(0.7f), 1e-6f, "y axis");
    expectNear(Matrix::rotateMatrix(0.7f, Point4D{5, 0, 0, 0}), Matrix().tumble(0.7f), 1e-6f, "x axis");
    // A rotation keeps its axis fixed.
    Matrix r = Matrix::rotateMatrix(1.1f, Point4D{1, 2, 2, 0});
    float v[3] = {1.0f / 3, 2.0f / 3, 2.0f / 3};
    for (int row = 0; row < 3; ++row) {
        float s = 0;
        for (int col = 0; col < 3; ++col) s += r.at(row, col) * v[col];
        EXPECT_NEAR(s, v[row], 1e-6);
    }
}

TEST(Matrix, ColourBuilders) {
    // hue of 0: the identity, except the 0.300 and 0.588 factors leave -0.001 in elements 2 and 6.
    Matrix h = Matrix::hueMatrix(0);
    Matrix expected;
    expected.m[2] = -0.001f;
    expected.m[6] = -0.001f;
    expectNear(h, expected, 2e-6f, "hue 0");
    expectNear(Matrix::hueSaturationMatrix(0, 0), h, 0, "hueSaturation 0 0");
    // hue of 90 degrees: the sine terms alone (cos 0, sin 1), computed from the table directly.
    Matrix h90 = Matrix::hueMatrix(90);
    EXPECT_NEAR(h90.m[0], 0.299 + 0.168, 1e-6);
    EXPECT_NEAR(h90.m[2], 0.299 + 1.25, 1e-6);
    EXPECT_NEAR(h90.m[6], 0.587 - 1.05, 1e-6);
    EXPECT_NEAR(h90.m[10], 0.114 - 0.203, 1e-6);
    // Saturation scales both the sine and the cosine.
    Matrix hs = Matrix::hueSaturationMatrix(90, 1);
    EXPECT_NEAR(hs.m[9], 0.114 + 2 * 0.292, 1e-6);

    // Saturation -1: grey with 0.299, 0.587, 0.114 weights; 0: the identity.
    Pixel grey = Matrix::saturationMatrix(-1).transform(Pixel{0.2f, 0.6f, 1.0f, 0.5f});
    float luma = 0.299f * 0.2f + 0.587f * 0.6f + 0.114f * 1.0f;
    EXPECT_NEAR(grey.r, luma, 1e-6);
    EXPECT_NEAR(grey.g, luma, 1e-6);
    EXPECT_NEAR(grey.b, luma, 1e-6);
    EXPECT_EQ(grey.a, 0.5f);
    expectNear(Matrix::saturationMatrix(0), Matrix(), 0, "saturation 0");

    // Contrast 1 about the middle grey.
    Matrix c = Matrix::contrastMatrix(1.0f);
    EXPECT_NEAR(c.transform(Pixel{0.5f, 0, 1, 1}).r, 0.5f, 1e-6);
    EXPECT_NEAR(c.transform(Pixel{0.5f, 0, 1, 1}).g, -0.5f, 1e-6);
    EXPECT_NEAR(c.transform(Pixel{0.5f, 0, 1, 1}).b, 1.5f, 1e-6);
    Pixel per = Matrix::contrastMatrix(Pixel{1, 0, -0.5f, 0}).transform(Pixel{0, 0, 0, 1});
    EXPECT_NEAR(per.r, -0.5f, 1e-6);
    EXPECT_NEAR(per.g, 0.0f, 1e-6);
    EXPECT_NEAR(per.b, 0.25f, 1e-6);

    Pixel g = Matrix::grayMatrix(Pixel{0.5f, 0.25f, 0.25f, 0}).transform(Pixel{1, 2, 4, 1});
    EXPECT_FLOAT_EQ(g.r, 0.5f + 0.5f + 1.0f);
    EXPECT_FLOAT_EQ(g.b, g.r);
}

TEST(Matrix, Invert) {
    Matrix m = Matrix().translate(Point4D{3, -2, 1, 0});
    m.rotate(0.4f).scale(Point4D{2, 0.5f, 3, 1}).shear(Point2D{0.1f, -0.2f});
    m.m[3] = 0.001f;  // a projective part too
    expectNear(product(m, m.invert()), Matrix(), 1e-5f, "M * M^-1");
    expectNear(product(m.invert(), m), Matrix(), 1e-5f, "M^-1 * M");
    // Needs a row swap: the first pivot is 0.
    float e[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    Matrix p(e);
    expectNear(product(p, p.invert()), Matrix(), 1e-6f, "pivoting");
    // Singular: a zero row gives the identity.
    Matrix singular = sample();
    for (int c = 0; c < 4; ++c) singular.m[4 * c + 2] = 0;
    EXPECT_TRUE(sameBits(singular.invert(), Matrix()));
}

TEST(Matrix, WarpMapsCornersOntoCorners) {
    Point2D square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Point2D quad[4] = {{10, 20}, {110, 30}, {90, 140}, {5, 100}};
    Point2D src[4] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
    Point2D para[4] = {{0, 0}, {2, 0}, {3, 1}, {1, 1}};

    Matrix w = Matrix::warpMatrix(src, quad);
    for (int i = 0; i < 4; ++i) {
        Point2D p = w.transform(src[i]);
        EXPECT_NEAR(p.x, quad[i].x, 1e-3) << i;
        EXPECT_NEAR(p.y, quad[i].y, 1e-3) << i;
    }
    Matrix wp = Matrix::warpMatrix(square, para);  // the parallelogram branch
    for (int i = 0; i < 4; ++i) {
        Point2D p = wp.transform(square[i]);
        EXPECT_NEAR(p.x, para[i].x, 1e-6) << i;
        EXPECT_NEAR(p.y, para[i].y, 1e-6) << i;
    }
    expectNear(Matrix::warpMatrix(quad, quad), Matrix(), 1e-5f, "same quads");
    // From the unit square the result is the square-to-quadrilateral matrix itself, whose
    // projective row gives w' = g x + h y + 1.
    Matrix s = Matrix::warpMatrix(square, quad);
    EXPECT_EQ(s.m[15], 1.0f);
    EXPECT_EQ(s.m[11], 0.0f);
    EXPECT_EQ(s.m[12], 10.0f);
    EXPECT_EQ(s.m[13], 20.0f);
    // Degenerate destination (corners 1, 2 and 3 on a line): the identity stands in.
    Point2D line[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    EXPECT_TRUE(sameBits(Matrix::warpMatrix(square, line), Matrix()));
}

TEST(Matrix, BoxTransform) {
    struct Case {
        char const* name;
        Matrix m;
        Box in, expected;
    } cases[] = {
        {"translate half", Matrix().translate(Point4D{0.5f, 0.5f, 0, 0}), Box(0, 0, 10, 10), Box(0, 0, 11, 11)},
        {"identity", Matrix(), Box(-3, 4, 7, 9), Box(-3, 4, 7, 9)},
        {"scale 2", Matrix().scale(2.0f), Box(1, 1, 3, 4), Box(2, 2, 6, 8)},
        {"quarter turn", Matrix().rotate(float(kPi / 2)), Box(0, 0, 10, 5), Box(-5, 0, 0, 10)},
    };
    for (auto const& c : cases) {
        Box r = c.m * c.in;
        // The quarter turn leaves float dust of about 1e-7 that floor/ceil may round outward.
        int slack = std::string(c.name) == "quarter turn" ? 1 : 0;
        EXPECT_NEAR(r.x0, c.expected.x0, slack) << c.name;
        EXPECT_NEAR(r.y0, c.expected.y0, slack) << c.name;
        EXPECT_NEAR(r.x1, c.expected.x1, slack) << c.name;
        EXPECT_NEAR(r.y1, c.expected.y1, slack) << c.name;
    }
    // A corner behind the projection plane makes the region unbounded.
    Matrix behind;
    behind.m[3] = -1;  // w' = 1 - x
    EXPECT_TRUE((behind * Box(0, 0, 10, 10)).isInfinite());
    // Huge results are clamped into the infinite box, never overflowing.
    Box huge = Matrix().scale(1e12f) * Box(-1, -1, 1, 1);
    EXPECT_EQ(huge, Box::infiniteBox());
}

}  // namespace
}  // namespace fxx::Matrix_test
