#pragma once
// The 4x4 matrix of geometric and colour transforms. It applies to column vectors and is stored
// column by column: element 4*i + j is row j, column i. Columns 0-2 are the images of x, y, z (of
// red, green, blue); column 3 holds the translation (the colour offset) and the projective row.
//
//   point (x, y):   x' = (e0 x + e4 y + e8 + e12) / w',  y' = (e1 x + e5 y + e9 + e13) / w',
//                   w' = e3 x + e7 y + e11 + e15
//   colour (r,g,b): r' = e0 r + e4 g + e8 b + e12, likewise g' and b'; alpha is untouched.
//
// Kernels receive the sixteen floats as a float16 argument.
#include "core/Geometry.h"

namespace fxx {

struct Matrix {
    float m[16];

    static Matrix const kIdentity;

    // The identity.
    constexpr Matrix() noexcept : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
    constexpr explicit Matrix(float const (&e)[16]) noexcept : m{} {
        for (int k = 0; k < 16; ++k) m[k] = e[k];
    }

    float& operator[](int k) noexcept { return m[k]; }
    float operator[](int k) const noexcept { return m[k]; }
    // Entry in `row` and `column`.
    float at(int row, int column) const noexcept { return m[4 * column + row]; }

    // Builders.
    static Matrix rotateMatrix(float angle, Point4D const& axis);  // radians, about (x, y, z)
    static Matrix shearMatrix(Point2D const& angles);               // radians
    static Matrix grayMatrix(Pixel const& weights);
    static Matrix hueMatrix(float degrees);
    static Matrix hueSaturationMatrix(float degrees, float saturation);
    static Matrix saturationMatrix(float saturation);
    static Matrix contrastMatrix(float contrast);  // about the middle grey 0.5
    static Matrix contrastMatrix(Pixel const& contrast);
    // The projective transform taking src[i] to dst[i] (corners of the unit square in the order
    // (0,0), (1,0), (1,1), (0,1)).
    static Matrix warpMatrix(Point2D const src[4], Point2D const dst[4]);

    // Modifiers: M becomes M * T, so T acts on points first. Each is skipped, leaving the matrix
    // bit for bit unchanged, when its argument is exactly the neutral one.
    Matrix& translate(Point4D const& t);
    Matrix& bias(Pixel const& b);
    Matrix& scale(Point4D const& s);
    Matrix& scale(Pixel const& s);
    Matrix& scale(float s);
    Matrix& rotate(float angle);  // about z: x' = x cos a - y sin a, y' = x sin a + y cos a
    Matrix& spin(float angle);    // about y: x' = x cos a + z sin a, z' = -x sin a + z cos a
    Matrix& tumble(float angle);  // about x: y' = y cos a - z sin a, z' = y sin a + z cos a
    Matrix& shear(Point2D const& angles);

    // The inverse (Gauss-Jordan with partial pivoting in single precision), or the identity when
    // the matrix is singular.
    Matrix invert() const;

    Matrix operator*(Matrix const& right) const;
    // Composes a whole matrix the way the modifiers compose theirs: this becomes this * m, so m
    // acts on points first. Composing a matrix with itself leaves it as it is.
    Matrix& operator*=(Matrix const& m);
    // The point rule above, including the division by w'.
    Point2D transform(Point2D const& p) const;
    // The colour rule above; alpha passes through.
    Pixel transform(Pixel const& c) const;
    // The box enclosing the four transformed corners (floored minimum, ceiled maximum), clamped to
    // the infinite box; the infinite box when a corner falls on or behind the projection plane.
    Box operator*(Box const& box) const;

    bool operator==(Matrix const& o) const noexcept;
};

inline constexpr Matrix Matrix::kIdentity{};

}  // namespace fxx
