#pragma once
// The scanline layer of "scanlineTexture" computed here in double precision, straight from its
// rules (no code of the operator): the three lines of one period, the turned and scrolled mapping,
// the Catmull-Rom taps (negative lobes as 0) wrapping around the pattern and each engine's layer
// rule. For a frame at time 0 (no roll speed) and no softness, so that no child takes part.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Geometry.h"

namespace fxx::scanline_reference {

struct Settings {
    double size = 4, thickness = 100, angle = 0, rollRGB = 0, rollR = 0, rollG = 0, rollB = 0;
};

inline double catrom(double x) {
    double w = 0;
    if (x >= -1 && x < 0) w = 0.5 * (2 + x * x * (-5 - 3 * x));
    else if (x >= 0 && x <= 1) w = 0.5 * (2 + x * x * (-5 + 3 * x));
    else if (x >= -2 && x < -1) w = 0.5 * (4 + x * (8 + x * (5 + x)));
    else if (x > 1 && x <= 2) w = 0.5 * (4 + x * (-8 + x * (5 - x)));
    return std::clamp(w, 0.0, 1.0);
}

class Layer {
public:
    Layer(Settings const& s, int width, int height) : s_(s), w_(width), h_(height) {
        sizeQ_ = s.size / 100 * height * 0.25;
        rows_ = std::max(int(std::ceil(sizeQ_ - 1e-9)), 1);
        double const half = std::ceil((rows_ + 1) * s.thickness / 100 * 0.5) * 0.5;
        double const rolls[3] = {s.rollR, s.rollG, s.rollB};
        for (int y = 0; y < rows_; ++y) {
            double a[3];
            for (int c = 0; c < 3; ++c) {
                double const yc = rows_ * 0.5 + rolls[c] / 100 * sizeQ_ * 0.5;
                double const h0 = yc < 0.5 * rows_ ? -rows_ : rows_;
                double const d = std::min(std::fabs(yc - y), std::fabs(yc - (y + h0)));
                a[c] = d < half ? 1.0 : 0.0;  // no softness: full strength within the line
            }
            pattern_.push_back({a[0], a[1], a[2], std::min((a[0] + a[1] + a[2]) / 3, 1.0)});
        }
        int const n = int(height / sizeQ_);
        double const f = n % 2 != 0 ? (height / sizeQ_ - n) * sizeQ_ : height - (n - 1) * sizeQ_;
        ystart_ = (f * -0.5 + sizeQ_) - s.rollRGB * 0.01;
    }

    double sizeQ() const { return sizeQ_; }
    int rows() const { return rows_; }

    // The mapped pattern at pixel (x, y) (line strengths and alpha, before any input alpha);
    // false where the mapped row lies within `margin` of a period's end, where the repetition
    // jumps and float rounding may fall on either side.
    bool sample(int x, int y, double margin, double out[4]) const {
        double const a = s_.angle * 3.14159265358979323846 / 180;
        double const ox = w_ * 0.5, oy = h_ * 0.5, yy = y + ystart_;
        double const yr = oy - std::sin(a) * (x - ox) + std::cos(a) * (yy - oy);
        double const v = std::fmod(yr, sizeQ_);
        if (std::fabs(v) < margin || sizeQ_ - std::fabs(v) < margin) return false;
        double const ys = (v - 0.5 * sizeQ_) * (sizeQ_ / rows_) + 0.5 * sizeQ_;
        // The pattern does not change across, so the column weights cancel out.
        double sum[4] = {0, 0, 0, 0}, total = 0;
        int const py = int(ys);
        for (int r = py - 2; r <= py + 1; ++r) {
            double const w = catrom(r - ys);
            int const wrapped = ((r % rows_) + rows_) % rows_;
            for (int c = 0; c < 4; ++c) sum[c] += w * pattern_[std::size_t(wrapped)][c];
            total += w;
        }
        for (int c = 0; c < 4; ++c) out[c] = sum[c] / total;
        return true;
    }

    // The layer of a straight input pixel (both engines): the line strength weighted by the
    // input's alpha once; "None" the inverted lines' straight colour.
    static Pixel layer(double const sc[4], Pixel in, bool none) {
        double const ia = in.a;
        double s[4];
        for (int c = 0; c < 4; ++c) s[c] = sc[c] * ia;
        double const rgb[3] = {in.r, in.g, in.b};
        double o[4];
        for (int c = 0; c < 3; ++c) o[c] = none ? 1 - s[c] : rgb[c] * (1 - s[c]);
        o[3] = s[3];
        return Pixel{float(o[0]), float(o[1]), float(o[2]), float(o[3])};
    }

private:
    Settings s_;
    int w_, h_;
    double sizeQ_ = 0, ystart_ = 0;
    int rows_ = 1;
    std::vector<std::vector<double>> pattern_;
};

}  // namespace fxx::scanline_reference
