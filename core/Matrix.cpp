/*
 * Builds, combines and applies 4x4 float matrices for positions and colours. Elements lie column
 * by column, row r of column c at m[4 * c + r], and a point or colour is a column vector whose
 * offset comes from the last column. The static builders start from Matrix() and mostly set only
 * the elements they need, so they depend on what it starts with. The chained operations work on
 * whole columns, which equals multiplying on the right: the last one called acts on a point first.
 * Where no solution exists, invert and squareToQuad answer Matrix().
 */
#include "core/Matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace fxx {

namespace {

// Column i as four consecutive floats.
float* column(Matrix& m, int i) { return m.m + 4 * i; }

// Replaces columns a and b by (ca*A + cb*B, da*A + db*B), reading both old columns first.
void mixColumns(Matrix& m, int a, int b, float ca, float cb, float da, float db) {
    // a and b must differ; with the same column twice the second store would overwrite the first.
    float* A = column(m, a);
    float* B = column(m, b);
    for (int r = 0; r < 4; ++r) {
        float oa = A[r];
        float ob = B[r];
        A[r] = ca * oa + cb * ob;
        B[r] = da * oa + db * ob;
    }
}

// C3 += x*C0 + y*C1 + z*C2.
void addToLastColumn(Matrix& m, float x, float y, float z) {
    // The offset is measured along this matrix's own axes: after scale(2), a translation by 3
    // moves the result by 6. The bottom row takes part too, which keeps perspective matrices
    // right.
    for (int r = 0; r < 4; ++r) m.m[12 + r] += x * m.m[r] + y * m.m[4 + r] + z * m.m[8 + r];
}

void scaleColumns(Matrix& m, float x, float y, float z) {
    for (int r = 0; r < 4; ++r) {
        m.m[r] *= x;
        m.m[4 + r] *= y;
        m.m[8 + r] *= z;
    }
}

// The constant terms are the brightness weights 0.299, 0.587 and 0.114; the c and s terms carry
// the colour difference, and factor scales only those. With factor 0 all three outputs are the
// weighted brightness. In each row the c terms, and likewise the s terms, sum to about 0, so greys
// stay nearly unchanged at any angle.
Matrix hue(float degrees, float factor) {
    float radians = degrees * 3.1415927f / 180.0f;
    float s = std::sin(radians) * factor;
    float c = std::cos(radians) * factor;
    Matrix m;
    m.m[0] = 0.299f + 0.701f * c + 0.168f * s;
    m.m[1] = 0.299f - 0.299f * c - 0.328f * s;
    m.m[2] = 0.299f - 0.300f * c + 1.25f * s;
    m.m[4] = 0.587f - 0.587f * c + 0.330f * s;
    m.m[5] = 0.587f + 0.413f * c + 0.035f * s;
    m.m[6] = 0.587f - 0.588f * c - 1.05f * s;
    m.m[8] = 0.114f - 0.114f * c - 0.497f * s;
    m.m[9] = 0.114f - 0.114f * c + 0.292f * s;
    m.m[10] = 0.114f + 0.886f * c - 0.203f * s;
    return m;
}

// The matrix taking the unit square's corners (0,0), (1,0), (1,1), (0,1) to p[0..3].
Matrix squareToQuad(Point2D const p[4]) {
    // Both sums are 0 exactly when the corners form a parallelogram, which needs no perspective:
    // (0,0), (2,0), (3,1), (1,1) gives 0 - 2 + 3 - 1 = 0 and 0 - 0 + 1 - 1 = 0.
    float sx = p[0].x - p[1].x + p[2].x - p[3].x;
    float sy = p[0].y - p[1].y + p[2].y - p[3].y;
    Matrix s;
    float g = 0;
    float h = 0;
    if (sx == 0 && sy == 0) {
        s.m[0] = p[1].x - p[0].x;
        s.m[1] = p[1].y - p[0].y;
        s.m[4] = p[2].x - p[1].x;
        s.m[5] = p[2].y - p[1].y;
    } else {
        float d1x = p[1].x - p[2].x, d1y = p[1].y - p[2].y;
        float d2x = p[3].x - p[2].x, d2y = p[3].y - p[2].y;
        // The cross product of the two edges that meet at p[2]. It is 0 when they lie along one
        // line, and then g and h cannot be solved.
        float den = d1x * d2y - d1y * d2x;
        if (den == 0) return Matrix();
        g = (sx * d2y - d2x * sy) / den;
        h = (d1x * sy - sx * d1y) / den;
        // The added g * p[1].x makes up for the later division: at corner (1,0) w is 1 + g and the
        // numerator is (1 + g) * p[1].x, which leaves p[1].x. The h terms do the same for p[3].
        s.m[0] = p[1].x - p[0].x + g * p[1].x;
        s.m[1] = p[1].y - p[0].y + g * p[1].y;
        s.m[4] = p[3].x - p[0].x + h * p[3].x;
        s.m[5] = p[3].y - p[0].y + h * p[3].y;
    }
    s.m[2] = 0;
    s.m[3] = g;
    s.m[6] = 0;
    s.m[7] = h;
    // z stays apart from x, y and w, and the 1 keeps its column from being all zero, without which
    // warpMatrix could not invert the result.
    s.m[8] = 0, s.m[9] = 0, s.m[10] = 1, s.m[11] = 0;
    s.m[12] = p[0].x, s.m[13] = p[0].y, s.m[14] = 0, s.m[15] = 1;
    return s;
}

}  // namespace

Matrix Matrix::rotateMatrix(float angle, Point4D const& axis) {
    float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (angle == 0 || length == 0) return Matrix();
    // The formula below holds for a unit axis only, hence the division. For the axis (0,0,1) it
    // gives m[0] = c, m[1] = s and m[4] = -s, the same turn as rotate().
    float x = axis.x / length, y = axis.y / length, z = axis.z / length;
    float s = std::sin(angle), c = std::cos(angle), t = 1 - c;
    Matrix m;
    m.m[0] = t * x * x + c;
    m.m[4] = t * x * y - s * z;
    m.m[8] = t * x * z + s * y;
    m.m[1] = t * x * y + s * z;
    m.m[5] = t * y * y + c;
    m.m[9] = t * y * z - s * x;
    m.m[2] = t * x * z - s * y;
    m.m[6] = t * y * z + s * x;
    m.m[10] = t * z * z + c;
    return m;
}

Matrix Matrix::shearMatrix(Point2D const& angles) {
    Matrix m;
    if (angles.x == 0 && angles.y == 0) return m;
    // x gains tan(angles.x) times y, and y gains tan(angles.y) times x. The angles are in radians
    // and must stay away from a quarter turn, where the tangent grows without bound.
    m.m[4] = std::tan(angles.x);
    m.m[1] = std::tan(angles.y);
    return m;
}

// Each colour output gets the same sum w.r * r + w.g * g + w.b * b. The weights are used as given,
// so greys keep their level only if they add up to 1.
Matrix Matrix::grayMatrix(Pixel const& w) {
    Matrix m;
    m.m[0] = m.m[1] = m.m[2] = w.r;
    m.m[4] = m.m[5] = m.m[6] = w.g;
    m.m[8] = m.m[9] = m.m[10] = w.b;
    return m;
}

Matrix Matrix::hueMatrix(float degrees) { return hue(degrees, 1.0f); }

Matrix Matrix::hueSaturationMatrix(float degrees, float saturation) { return hue(degrees, 1.0f + saturation); }

// 0 changes nothing and -1 leaves only brightness (k = 0, t = 1). Because t is 1 - k, each row
// sums to 1 and greys stay as they are at any setting.
Matrix Matrix::saturationMatrix(float saturation) {
    float k = 1 + saturation;
    float t = 1 - k;
    Matrix m;
    m.m[0] = 0.299f * t + k;
    m.m[1] = m.m[2] = 0.299f * t;
    m.m[5] = 0.587f * t + k;
    m.m[4] = m.m[6] = 0.587f * t;
    m.m[10] = 0.114f * t + k;
    m.m[8] = m.m[9] = 0.114f * t;
    return m;
}

Matrix Matrix::contrastMatrix(float contrast) { return contrastMatrix(Pixel{contrast, contrast, contrast, 0}); }

Matrix Matrix::contrastMatrix(Pixel const& contrast) {
    Matrix m;
    float k[3] = {1 + contrast.r, 1 + contrast.g, 1 + contrast.b};
    for (int i = 0; i < 3; ++i) {
        m.m[5 * i] = k[i];
        // The offset keeps 0.5 fixed: a contrast of 1 gives k = 2 and offset -0.5, so 0.5 stays
        // 0.5 and 0.75 becomes 1.
        m.m[12 + i] = (1 - k[i]) * 0.5f;
    }
    return m;
}

Matrix Matrix::warpMatrix(Point2D const src[4], Point2D const dst[4]) {
    // The right factor acts first: a source point goes back to the unit square and from there to
    // the destination. Swapping the factors would not give this mapping.
    return squareToQuad(dst) * squareToQuad(src).invert();
}

Matrix& Matrix::translate(Point4D const& t) {
    if (t.x == 0 && t.y == 0 && t.z == 0) return *this;
    addToLastColumn(*this, t.x, t.y, t.z);
    return *this;
}

Matrix& Matrix::bias(Pixel const& b) {
    if (b.r == 0 && b.g == 0 && b.b == 0) return *this;
    addToLastColumn(*this, b.r, b.g, b.b);
    return *this;
}

Matrix& Matrix::scale(Point4D const& s) {
    if (s.x == 1 && s.y == 1 && s.z == 1) return *this;
    scaleColumns(*this, s.x, s.y, s.z);
    return *this;
}

Matrix& Matrix::scale(Pixel const& s) {
    if (s.r == 1 && s.g == 1 && s.b == 1) return *this;
    scaleColumns(*this, s.r, s.g, s.b);
    return *this;
}

Matrix& Matrix::scale(float s) {
    if (s == 1) return *this;
    scaleColumns(*this, s, s, s);
    return *this;
}

Matrix& Matrix::rotate(float angle) {
    if (angle == 0) return *this;
    float c = std::cos(angle), s = std::sin(angle);
    // Column 0 becomes c*C0 + s*C1 and column 1 becomes -s*C0 + c*C1, a turn in radians applied
    // before what the matrix already does.
    mixColumns(*this, 0, 1, c, s, -s, c);
    return *this;
}

Matrix& Matrix::spin(float angle) {
    if (angle == 0) return *this;
    float c = std::cos(angle), s = std::sin(angle);
    mixColumns(*this, 0, 2, c, -s, s, c);
    // The signs are the reverse of those in rotate and tumble, so that a positive angle turns as
    // rotateMatrix does about the axis (0,1,0).
    return *this;
}

Matrix& Matrix::tumble(float angle) {
    if (angle == 0) return *this;
    float c = std::cos(angle), s = std::sin(angle);
    mixColumns(*this, 1, 2, c, s, -s, c);
    return *this;
}

Matrix& Matrix::shear(Point2D const& angles) {
    if (angles.x == 0 && angles.y == 0) return *this;
    float tx = std::tan(angles.x), ty = std::tan(angles.y);
    mixColumns(*this, 0, 1, 1, ty, tx, 1);
    return *this;
}

// Gauss-Jordan elimination: each row operation that turns a into the identity is also done on b,
// which starts as the identity and ends as the inverse.
Matrix Matrix::invert() const {
    float a[4][4];
    float b[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = at(r, c);
            b[r][c] = r == c ? 1.0f : 0.0f;
        }
    }
    for (int i = 0; i < 4; ++i) {
        int pivot = i;
        for (int r = i + 1; r < 4; ++r) {
            // The largest element in the column becomes the pivot. This limits rounding errors and
            // gets past a 0 on the diagonal that a row swap can cure.
            if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
        }
        if (pivot != i) {
            std::swap(a[i], a[pivot]);
            std::swap(b[i], b[pivot]);
        }
        float p = a[i][i];
        // Only an exact 0 counts as having no inverse; a nearly singular matrix goes through and
        // gives very large elements.
        if (p == 0) return Matrix();
        for (int c = 0; c < 4; ++c) {
            a[i][c] /= p;
            b[i][c] /= p;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == i) continue;
            // Copied first, because the loop below overwrites a[r][i] while the later columns
            // still need its old value.
            float f = a[r][i];
            for (int c = 0; c < 4; ++c) {
                a[r][c] -= f * a[i][c];
                b[r][c] -= f * b[i][c];
            }
        }
    }
    Matrix out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out.m[4 * c + r] = b[r][c];
    }
    return out;
}

Matrix Matrix::operator*(Matrix const& right) const {
    Matrix out;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += at(r, k) * right.at(k, c);
            out.m[4 * c + r] = sum;
        }
    }
    return out;
}

Matrix& Matrix::operator*=(Matrix const& m) {
    if (&m == this) return *this;
    *this = *this * m;
    return *this;
}

Point2D Matrix::transform(Point2D const& p) const {
    // The point is taken as (x, y, 1, 1), so the third column is added along with the fourth. w is
    // not tested here; a caller that can meet 0 has to check, as the Box operator does.
    float w = m[3] * p.x + m[7] * p.y + m[11] + m[15];
    return Point2D{(m[0] * p.x + m[4] * p.y + m[8] + m[12]) / w, (m[1] * p.x + m[5] * p.y + m[9] + m[13]) / w};
}

Pixel Matrix::transform(Pixel const& c) const {
    // The bottom row is not used and there is no division; alpha passes through unchanged.
    return Pixel{m[0] * c.r + m[4] * c.g + m[8] * c.b + m[12], m[1] * c.r + m[5] * c.g + m[9] * c.b + m[13],
                 m[2] * c.r + m[6] * c.g + m[10] * c.b + m[14], c.a};
}

Box Matrix::operator*(Box const& box) const {
    // All four corners are needed, since after a turn or a warp any of them may set a limit.
    float xs[4] = {float(box.x0), float(box.x1), float(box.x1), float(box.x0)};
    float ys[4] = {float(box.y0), float(box.y0), float(box.y1), float(box.y1)};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        float w = m[3] * xs[i] + m[7] * ys[i] + m[11] + m[15];
        // A corner on or behind the projection plane has no finite image: the region is unbounded.
        if (!(w > 0)) return Box::infiniteBox();
        Point2D p = transform(Point2D{xs[i], ys[i]});
        // Even with a positive w, the division or the sums can overflow to infinity.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Box::infiniteBox();
        // The first corner sets all four limits, so their starting zeros never widen the result.
        if (i == 0 || p.x < minX) minX = p.x;
        if (i == 0 || p.y < minY) minY = p.y;
        if (i == 0 || p.x > maxX) maxX = p.x;
        if (i == 0 || p.y > maxY) maxY = p.y;
    }
    // Limits the value before the cast, because converting a double outside the range of int32 is
    // undefined.
    auto clamp = [](double v) {
        if (v < Box::kInfiniteMin) return Box::kInfiniteMin;
        if (v > Box::kInfiniteMax) return Box::kInfiniteMax;
        return static_cast<std::int32_t>(v);
    };
    // Rounds outward so that partly covered pixels stay inside: 1.2 to 3.1 becomes 1 to 4.
    return Box(clamp(std::floor(minX)), clamp(std::floor(minY)), clamp(std::ceil(maxX)), clamp(std::ceil(maxY)));
}

bool Matrix::operator==(Matrix const& o) const noexcept {
    // Compares exactly, with no tolerance: results that differ by rounding are unequal, 0 equals
    // -0, and a matrix holding a NaN does not equal even itself.
    for (int k = 0; k < 16; ++k) {
        if (m[k] != o.m[k]) return false;
    }
    return true;
}

}  // namespace fxx
