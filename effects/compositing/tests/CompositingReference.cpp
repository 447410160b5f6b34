/*
 * Computes in double precision what one pixel of a layer blend should be, and reads back the data
 * box an operator prepares. expected() clips and scales the foreground, then picks a rule by mode:
 * a luma comparison, an HSV recombination, or channel() for each of the four components. The mask
 * finally decides which results replace the foreground's own values.
 */
#include "effects/compositing/tests/CompositingReference.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <Imath/half.h>

namespace fxx::test {

// The data box starts as the whole frame, so an operator that leaves it alone yields the frame;
// the result of prepare is not checked.
Box preparedBox(Operator const& op, char const* output, BoxedInputs const& inputs, Size frame) {
    Operator::OutputContext out;
    out.size = frame;
    out.roi = out.dod = Box(0, 0, frame.width, frame.height);
    op.prepare(ID(output), inputs, out);
    return out.dod;
}

}  // namespace fxx::test

namespace fxx::test::mathcomposite {

namespace {

using Px = std::array<double, 4>;

// The zero test comes first to avoid the division, so x = 0 gives 0 even for y = 1. Only the low
// end is clamped.
double burn(double x, double y) { return x == 0 ? 0 : std::max(1 - (1 - y) / x, 0.0); }
double dodge(double x, double y) { return x == 1 ? 1 : std::min(y / (1 - x), 1.0); }
double lum(Px const& p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }
// The nearest value a half float holds.
double toHalf(double v) { return double(float(Imath::half(float(v)))); }

double channel(int m, double P, double B) {
    switch (m) {
    case 0: return B + P;
    case 1: return B - P;
    case 2: return P * B;
    case 3: return std::max(std::max(P, B), P + B - P * B);
    case 4: return std::abs(B - P);
    case 5: return std::min(P, B);
    case 6: return std::max(P, B);
    case 7: return B > 0.5 ? 1 - (1 - 2 * (B - 0.5)) * (1 - P) : 2 * B * P;
    case 8: return P > 0.5 ? 1 - (1 - B) * (1 - (P - 0.5)) : B * (P + 0.5);
    case 9: return P > 0.5 ? 1 - (1 - B) * (1 - 2 * (P - 0.5)) : B * 2 * P;
    // The two halves meet at B for B within 0 to 1: P = 0.25 burns with 0.5, while P = 0.5 dodges
    // with 0.
    case 10: return P < 0.5 ? burn(2 * P, B) : dodge(2 * (P - 0.5), B);
    case 11: return std::max(std::min(P > 0.5 ? B + 2 * (P - 0.5) : B + 2 * P - 1, 1.0), 0.0);
    case 12: return P > 0.5 ? std::max(B, 2 * (P - 0.5)) : std::min(B, 2 * P);
    case 13: return burn(P, B);
    case 14: return std::max(B + P - 1, 0.0);
    case 16: return dodge(P, B);
    case 17: return P + B;
    default: return P;
    }
}

// HSV: hue a fraction of a turn, saturation and value; no hue below a spread of 0.00001.
struct Hsv {
    double h, s, v;
    bool hue;
};

Hsv hsvTurns(Px const& c) {
    double const v = std::max({c[0], c[1], c[2]}), d = v - std::min({c[0], c[1], c[2]});
    if (d < 0.00001) return {0, 0, v, false};
    double h = c[0] == v ? (c[1] - c[2]) / d : c[1] == v ? 2 + (c[2] - c[0]) / d : 4 + (c[0] - c[1]) / d;
    h /= 6;
    // Subtracting the floor wraps a negative hue: (1, 0, 0.5) gives -0.5 / 6, which becomes about
    // 0.917.
    return {h - std::floor(h), d / v, v, true};
}

Px rgbOfTurns(double h, double s, double v, double alpha) {
    h = (h - std::floor(h)) * 6;
    double const i = std::floor(h), t = h - i;
    double const p = v * (1 - s), q = v * (1 - s * t), r = v * (1 - s * (1 - t));
    switch (int(i)) {
    case 0: return {v, r, p, alpha};
    case 1: return {q, v, p, alpha};
    case 2: return {p, v, r, alpha};
    case 3: return {p, q, v, alpha};
    case 4: return {r, p, v, alpha};
    default: return {v, p, q, alpha};
    }
}

}  // namespace

Pixel expected(Pixel const& fp, Pixel const& bp, int mode, unsigned mask, double L, double K) {
    Px const f{fp.r, fp.g, fp.b, fp.a}, b{bp.r, bp.g, bp.b, bp.a};
    Px p = f;
    if (K != 0)
        for (int c = 0; c < 3; ++c) p[c] = f[c] <= K ? 0 : (f[c] - K) / (1 - K);
    // Alpha is scaled by L too, though the clip above leaves it alone.
    for (double& v : p) v *= L;
    Px q = p;
    if (mode == 15 || mode == 18) {
        double const lp = lum(p), lb = lum(b);
        // Equal lumas take the background in both modes.
        q = (mode == 15 ? lp < lb : lp > lb) ? p : b;
    } else if (mode == 19 || mode == 20) {
        Hsv const hp = hsvTurns(p), hb = hsvTurns(b);
        // The hue kept from its colour at half precision.
        Px const& from = mode == 19 ? p : b;
        Hsv const kept = hsvTurns(Px{toHalf(from[0]), toHalf(from[1]), toHalf(from[2]), 0});
        // Value and alpha come from the background in both modes; without a hue the result is
        // grey.
        q = !kept.hue ? Px{hb.v, hb.v, hb.v, b[3]} : rgbOfTurns(kept.h, mode == 19 ? hb.s : hp.s, hb.v, b[3]);
    } else if (mode >= 0 && mode <= 20) {
        for (int c = 0; c < 4; ++c) q[c] = channel(mode, p[c], b[c]);
    }
    // Starts from the unclipped, unscaled foreground, so channels outside the mask pass through
    // unchanged.
    Px out = f;
    for (int c = 0; c < 3; ++c)
        if (mask & (1u << c)) out[c] = q[c];
    // Only a written alpha is clamped; colour may leave 0 to 1.
    if (mask & 8u) out[3] = std::clamp(q[3], 0.0, 1.0);
    return Pixel{float(out[0]), float(out[1]), float(out[2]), float(out[3])};
}

}  // namespace fxx::test::mathcomposite
