/*
 * Builds, combines and applies the affine matrices. Points are treated as column vectors, so the
 * matrix applied later stands on the left of a product. The setters all funnel into Update, which
 * starts again from the identity and thus discards whatever a product or Inverse had put into the
 * entries.
 */
#include "ui/ZMatrix.h"

#include <cmath>

namespace fxx {

namespace {

// r = a . b for row-major 3 x 3 matrices.
void multiply(float const* a, float const* b, float* r) {
    // The product is collected in a temporary because callers pass the same array as input and
    // result, as Update does with m.
    float t[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) t[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
    for (int k = 0; k < 9; ++k) r[k] = t[k];
}

void setIdentity(float* m) {
    // Indices 0, 4 and 8 are the diagonal.
    for (int k = 0; k < 9; ++k) m[k] = (k % 4 == 0) ? 1.0f : 0.0f;
}

}  // namespace

ZPoint ZPoint::operator*(ZMatrix const& t) const noexcept {
    return ZPoint{t.m[0] * x + t.m[1] * y + t.m[2], t.m[3] * x + t.m[4] * y + t.m[5]};
}

ZPoint& ZPoint::operator*=(ZMatrix const& t) noexcept { return *this = *this * t; }

ZMatrix::ZMatrix() noexcept : m{} { setIdentity(m); }

ZMatrix& ZMatrix::operator=(ZMatrix const& other) noexcept {
    for (int k = 0; k < 9; ++k) m[k] = other.m[k];
    return *this;
}

void ZMatrix::MakeIdentity() noexcept { setIdentity(m); }

void ZMatrix::SetSkewing(ZPoint angles) noexcept {
    skew_ = angles;
    Update();
}

void ZMatrix::SetScaling(ZPoint factors) noexcept {
    scale_ = factors;
    Update();
}

void ZMatrix::SetRotation(float radians) noexcept {
    rotation_ = radians;
    Update();
}

void ZMatrix::SetTranslation(ZPoint offset) noexcept {
    translation_ = offset;
    Update();
}

void ZMatrix::Update() noexcept {
    // Stages that would be identities are skipped; the result equals the full product.
    setIdentity(m);
    if (skew_.x != 0 || skew_.y != 0) {
        m[1] = std::tan(skew_.x);
        m[3] = std::tan(skew_.y);
    }
    if (scale_.x != 1 || scale_.y != 1) {
        float const s[9] = {scale_.x, 0, 0, 0, scale_.y, 0, 0, 0, 1};
        // Multiplying from the left applies this stage after those already in m.
        multiply(s, m, m);
    }
    if (rotation_ != 0) {
        float const c = std::cos(rotation_), s = std::sin(rotation_);
        // A quarter turn takes (1, 0) to (0, 1), which is clockwise on screen with y pointing
        // down.
        float const r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
        multiply(r, m, m);
    }
    if (translation_.x != 0 || translation_.y != 0) {
        // With a bottom row of 0, 0, 1, adding to the last column equals multiplying by a
        // translation from the left.
        m[2] += translation_.x;
        m[5] += translation_.y;
    }
}

ZMatrix ZMatrix::operator*(ZMatrix const& b) const noexcept {
    ZMatrix r;
    // The operands are swapped so that p * (a * b) matches (p * a) * b, up to rounding.
    multiply(b.m, m, r.m);
    return r;
}

ZMatrix& ZMatrix::operator*=(ZMatrix const& b) noexcept {
    multiply(b.m, m, m);
    return *this;
}

float ZMatrix::Determinant() const noexcept {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

void ZMatrix::Inverse() noexcept {
    float const det = Determinant();
    if (det == 0) {
        setIdentity(m);
        return;
    }
    // The transposed cofactors are all computed before m is overwritten. For a scale of (2, 4) the
    // determinant is 8, so the first entry becomes 4 / 8 = 0.5.
    float const a[9] = {
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    for (int k = 0; k < 9; ++k) m[k] = a[k] / det;
}

}  // namespace fxx
