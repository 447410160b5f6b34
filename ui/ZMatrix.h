#pragma once
// The point and the 2D affine matrix of the vector library. Coordinates are single-precision
// floats in pixels of the drawing target, y growing downwards; angles are radians.
//
// A matrix keeps its nine entries and the components it was built from (skew, scale, rotation,
// translation). Each setter stores one component and rebuilds the entries from all of them
// (skew first, then scale, rotation, translation); products, assignment and inversion touch the
// entries only, so a setter called later rebuilds from the target's own components.
namespace fxx {

class ZMatrix;

struct ZPoint {
    float x = 0, y = 0;

    constexpr ZPoint() noexcept = default;
    constexpr ZPoint(float x, float y) noexcept : x(x), y(y) {}

    // (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]).
    ZPoint operator*(ZMatrix const& m) const noexcept;
    ZPoint& operator*=(ZMatrix const& m) noexcept;

    constexpr ZPoint operator+(ZPoint o) const noexcept { return {x + o.x, y + o.y}; }
    constexpr ZPoint operator-(ZPoint o) const noexcept { return {x - o.x, y - o.y}; }
    constexpr ZPoint operator*(float s) const noexcept { return {x * s, y * s}; }
    constexpr ZPoint operator/(float s) const noexcept { return {x / s, y / s}; }
    constexpr bool operator==(ZPoint const&) const noexcept = default;
};

class ZMatrix {
public:
    // The identity with the neutral components.
    ZMatrix() noexcept;
    ZMatrix(ZMatrix const& other) noexcept = default;
    // Copies the nine entries only; the components stay this matrix's own.
    ZMatrix& operator=(ZMatrix const& other) noexcept;

    // Resets the entries to the identity, keeping the components.
    void MakeIdentity() noexcept;
    void SetSkewing(ZPoint angles) noexcept;
    void SetScaling(ZPoint factors) noexcept;
    void SetRotation(float radians) noexcept;
    void SetTranslation(ZPoint offset) noexcept;
    // Rebuilds the entries as translation . rotation . scale . skew.
    void Update() noexcept;

    // This matrix first, then b (b . this); the result carries entries only.
    ZMatrix operator*(ZMatrix const& b) const noexcept;
    // this = b . this; the components stay.
    ZMatrix& operator*=(ZMatrix const& b) noexcept;

    float Determinant() const noexcept;
    // In place; a matrix with determinant exactly 0 becomes the identity. Components untouched.
    void Inverse() noexcept;

    ZPoint Skewing() const noexcept { return skew_; }
    ZPoint Scaling() const noexcept { return scale_; }
    float Rotation() const noexcept { return rotation_; }
    ZPoint Translation() const noexcept { return translation_; }

    float m[9];  // row-major; m[6..8] stay 0, 0, 1 for the matrices the system builds

private:
    ZPoint skew_{0, 0};
    ZPoint scale_{1, 1};
    float rotation_ = 0;
    ZPoint translation_{0, 0};
};

}  // namespace fxx
