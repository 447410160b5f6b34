#include "AudioDrawReference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace fxx::audiovis::test {

namespace {

double smooth(double e0, double e1, double x) {
    double const t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The nearest allowed cell index for q on a lattice of pitch g, and the position relative to it.
double relative(double q, double g, double lo, double hi) { return q - g * std::clamp(std::round(q / g), lo, hi); }

double distance(Kernel const& K, DrawParams const& a, double x, double y, double column, double S, double v) {
    double const W = a.imageSize[0], H = a.imageSize[1], N = a.samples, mu = FLT_MIN;
    bool const freq = K.cells == Cells::Freq || K.cells == Cells::FreqBars;
    double const A = W / H;
    double const centre = A * (column + 0.5);  // units
    // Height of the sample in frame fractions: above the bottom, or away from the centre line.
    double const yp = freq ? 1 - y / H : std::fabs(0.5 - y / H);
    double const base = freq ? 0.5 : 0.0;
    double const Ti = a.taperInvert, Tr = a.taperRelative, Te = a.taperEnabled, Ta = a.taperAxis;
    double const idA = std::round((Ti ? 1 - yp : yp) * N - base) / N;
    double const idR = std::round(yp * N - base) / N;
    double const t = idR / (S / N + mu);
    double const shrink = (Ti ? 1 - t : t) * Tr + idA * (1 - Tr);
    double const minimum = Te ? 0.05 : mu;
    double const bw = std::clamp(a.width * 0.5 * A * (1 - shrink * Te * Ta), minimum, 1.0);
    double const bh = std::clamp(a.height * (1 - shrink * Te), minimum, 0.5);
    double const qx = x / H * N - centre;
    double qy = freq ? (1 - y / H) * N - 0.5 : (0.5 - y / H) * N;
    double const g = 1 - a.density, peak = a.showPeak;
    double by = bh;
    switch (K.cells) {
    case Cells::Freq: qy = relative(qy, g, (S - 1) * peak, S - 1); break;
    case Cells::FreqBars: by = S - 0.5; break;
    case Cells::Time: qy = v >= 0 ? relative(qy, g, S * peak, S) : relative(qy, g, -S, -S * peak); break;
    case Cells::TimeBars:
        qy -= (v >= 0 ? 1 : -1) * S * 0.5;
        by = S * 0.5 + 0.5;
        break;
    case Cells::TimeAbs: qy = relative(qy, g, -S, S); break;
    case Cells::TimeBarsAbs: by = S + 0.5; break;
    case Cells::TimeAbsSingle: qy = std::fabs(qy) - g * S; break;
    }
    double const px = std::fabs(qx), py = std::fabs(qy);
    switch (K.shape) {
    case Shape::Box: {
        double const r = std::max(std::min(double(a.roundness), std::min(bw, by)), 0.0);  // at most a fully rounded cell
        double const ex = px - bw + r, ey = py - by + r;
        return std::min(std::max(ex, ey), 0.0) + std::hypot(std::max(ex, 0.0), std::max(ey, 0.0)) - r;
    }
    case Shape::Ellipse: {
        if (float(bw) == FLT_MIN) return 1;
        double th = bw * (px - bw) < by * (py - by) ? std::numbers::pi / 2 : 0;
        for (int i = 0; i < 5; ++i) {
            double const ex = bw * std::cos(th), ey = by * std::sin(th);
            double const dx = -bw * std::sin(th), dy = by * std::cos(th);
            th += ((px - ex) * dx + (py - ey) * dy) / ((px - ex) * ex + (py - ey) * ey + dx * dx + dy * dy);
        }
        double const d = std::hypot(px - bw * std::cos(th), py - by * std::sin(th));
        return (px / bw) * (px / bw) + (py / by) * (py / by) <= 1 ? -d : d;
    }
    case Shape::Circle: return std::hypot(qx * a.par, qy) - by;
    case Shape::HalfCircle: {
        // A half disk of radius by standing on the cell's bottom edge, flat side down.
        double const R = by, hx = px, hy = qy + R, r = std::hypot(hx, hy);
        if (hy >= 0) return r <= R ? -std::min(hy, R - r) : r - R;
        return hx < R ? -hy : std::hypot(hx - R, hy);
    }
    }
    return 1;
}

}  // namespace

Pixel referencePixel(Kernel const& K, DrawParams const& a, double x, double y) {
    double const W = a.imageSize[0], H = a.imageSize[1], N = a.samples;
    double const column = std::floor(x / W * N);
    int const shown = std::clamp(int(column) - 1, 0, int(N) - 1);
    double const v = double(a.values[shown]) * a.scale;
    double S;
    if (K.cells == Cells::Freq || K.cells == Cells::FreqBars) {
        S = std::round(v * N);
        if (S == 0) return Pixel{0, 0, 0, 0};
        if (!K.solid && std::round((1 - y / H) * N) > S) return Pixel{0, 0, 0, 0};
    } else {
        S = std::round(N * std::fabs(v));
    }
    auto cover = [&](double d) {
        switch (K.edge) {
        case Edge::Hard: return d > 0 ? 0.0 : 1.0;
        case Edge::Soft: return 1 - smooth(-0.005, 0.005, d);
        case Edge::Solid: return 1 - smooth(0, 0.1, d);
        }
        return 0.0;
    };
    double alpha = 0;
    if (K.step == 0) {
        alpha = cover(distance(K, a, x, y, column, S, v));
    } else {
        double const w[3] = {1, 2, 1};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                alpha += w[i] * w[j] * cover(distance(K, a, x + (i - 1) * K.step, y + (j - 1) * K.step, column, S, v));
        alpha /= 16;
    }
    bool const clampOne = K.edge != Edge::Solid;
    auto c = [&](float x0) { return clampOne ? std::min(x0, 1.0f) : x0; };
    return Pixel{c(a.color.r), c(a.color.g), c(a.color.b), float(alpha)};
}

std::vector<DrawCase> drawCases(int width, int height) {
    auto base = [&](int n) {
        DrawParams p;
        p.samples = float(n);
        p.imageSize[0] = float(width);
        p.imageSize[1] = float(height);
        p.width = 0.5f;
        p.height = 0.25f;
        p.color = Pixel{0.9f, 0.4f, 1.3f, 1.0f};
        return p;
    };
    auto wave = [](int n, float phase) {
        std::vector<float> v(static_cast<std::size_t>(n), 0.0f);
        for (int i = 0; i < n; ++i) v[std::size_t(i)] = 0.9f * std::sin(0.7f * float(i) + phase);
        return v;
    };
    std::vector<DrawCase> cases;
    cases.push_back({"defaults N16", base(16), wave(16, 0.3f)});
    DrawParams t = base(16);
    t.taperEnabled = 1;
    t.taperAxis = 1;
    t.width = 1.0f;
    t.height = 0.5f;
    cases.push_back({"taper absolute dual axis", t, wave(16, 1.1f)});
    DrawParams r = base(8);
    r.taperEnabled = 1;
    r.taperRelative = 1;
    r.taperInvert = 1;
    r.density = 0.2f;
    r.roundness = 0.1f;
    r.par = 2.0f;
    cases.push_back({"taper relative inverted, density, roundness, par 2", r, wave(8, 2.0f)});
    DrawParams round = base(16);
    round.roundness = 1.0f;  // beyond every cell's half-size: the cells fully rounded
    cases.push_back({"roundness 100", round, wave(16, 0.7f)});
    DrawParams s = base(32);
    s.showPeak = 1;
    s.scale = 1.5f;
    cases.push_back({"single dot, scale 1.5", s, wave(32, 0.0f)});
    return cases;
}

}  // namespace fxx::audiovis::test
