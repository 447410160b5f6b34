/*
 * Builds, combines, applies and inverts 4 × 4 transforms stored row first. Default construction
 * gives the identity, which the scale and translation builders rely on because they set just two
 * cells. Points are columns, so the right-hand matrix of a product acts first.
 */
#include "platform/fxplug/FxTypes.h"

#include <cmath>
#include <cstring>
#include <utility>

FxMatrix44::FxMatrix44() : m_{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}} {}

FxMatrix44::FxMatrix44(Data const& m) { std::memcpy(m_, m, sizeof m_); }

FxMatrix44 FxMatrix44::scale(double sx, double sy) {
    FxMatrix44 m;
    m.m_[0][0] = sx;
    m.m_[1][1] = sy;
    return m;
}

FxMatrix44 FxMatrix44::translation(double tx, double ty) {
    FxMatrix44 m;
    m.m_[0][3] = tx;
    m.m_[1][3] = ty;
    return m;
}

void FxMatrix44::transpose() {
    // Visiting only cells above the diagonal swaps each pair once; a full pass would swap
    // everything back.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) std::swap(m_[r][c], m_[c][r]);
}

FxPoint2D FxMatrix44::transform2DPoint(FxPoint2D p) const {
    double x = m_[0][0] * p.x + m_[0][1] * p.y + m_[0][3];
    double y = m_[1][0] * p.x + m_[1][1] * p.y + m_[1][3];
    double w = m_[3][0] * p.x + m_[3][1] * p.y + m_[3][3];
    // With w of 0 the division is impossible, so x and y are returned undivided.
    if (w != 0 && w != 1) {
        x /= w;
        y /= w;
    }
    return {x, y};
}

// For example, translation(10, 0) * scale(2, 2) takes x = 3 to 6 and then to 16.
FxMatrix44 FxMatrix44::operator*(FxMatrix44 const& o) const {
    FxMatrix44 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += m_[i][k] * o.m_[k][j];
            r.m_[i][j] = sum;
        }
    return r;
}

std::optional<FxMatrix44> FxMatrix44::inverse() const {
    // Gauss-Jordan elimination with partial pivoting.
    double a[4][8];
    // The right half starts as the identity; the row steps that reduce the left half to the
    // identity turn it into the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m_[r][c] : (c - 4 == r ? 1.0 : 0.0);
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // The largest candidate is practically zero, so the column has no usable pivot.
        if (std::fabs(a[pivot][col]) < 1e-300) return std::nullopt;
        if (pivot != col)
            for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
        double inv = 1.0 / a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0) continue;
            // Saved first, because the loop below overwrites a[r][col] when c reaches col.
            double f = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    FxMatrix44 result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) result.m_[r][c] = a[r][c + 4];
    return result;
}

// Compares exactly, so results that differ only by rounding are unequal.
bool FxMatrix44::operator==(FxMatrix44 const& other) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m_[r][c] != other.m_[r][c]) return false;
    return true;
}
