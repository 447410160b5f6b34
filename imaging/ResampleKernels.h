#pragma once
// The kernels of the named resampling filters (imaging/ResampleFilter.h) as inline functions, so
// that loops which weigh every tap of a window can evaluate them in place instead of through the
// table's function pointers; the table points at these very functions, so both give the same
// values. Double precision, pi to ten decimals as the stored filter values were made with.
#include <cmath>

namespace fxx::resample {

inline constexpr double kPi = 3.1415926535;

// Mitchell-Netravali with B = C = 1/3: p0, p2, p3 for |x| < 1 and q0 .. q3 for 1 <= |x| < 2.
struct Mitchell {
    double p0, p2, p3, q0, q1, q2, q3;
};
inline constexpr Mitchell kMitchell{16.0 / 18.0, -2.0, 7.0 / 6.0, 32.0 / 18.0, -20.0 / 6.0, 2.0, -7.0 / 18.0};

inline double boxKernel(double x, void const*) {
    return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
}

inline double triangleKernel(double x, void const*) {
    if (x < -1.0) return 0.0;
    if (x < 0.0) return 1.0 + x;
    if (x < 1.0) return 1.0 - x;
    return 0.0;
}

inline double quadraticKernel(double x, void const*) {
    if (x < -1.5) return 0.0;
    if (x < -0.5) return 0.5 * (x + 1.5) * (x + 1.5);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}

inline double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

inline double cubicKernel(double x, void const*) {
    double v;
    if (x < -2.0)
        v = 0.0;
    else if (x < -1.0)
        v = (x + 2.0) * (x + 2.0) * (x + 2.0) / 6.0;
    else if (x < 0.0)
        v = (x * x * (-3.0 * x - 6.0) + 4.0) / 6.0;
    else if (x < 1.0)
        v = (x * x * (3.0 * x - 6.0) + 4.0) / 6.0;
    else if (x < 2.0)
        v = (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
    else
        v = 0.0;
    return clamp01(v);
}

// Catmull-Rom clamped to [0, 1]: the outer lobes, never positive, read 0.
inline double catromKernel(double x, void const*) {
    double v;
    if (x < -2.0)
        v = 0.0;
    else if (x < -1.0)
        v = 0.5 * (((5.0 + x) * x + 8.0) * x + 4.0);
    else if (x < 0.0)
        v = 0.5 * (x * x * (-3.0 * x - 5.0) + 2.0);
    else if (x < 1.0)
        v = 0.5 * (x * x * (3.0 * x - 5.0) + 2.0);
    else if (x < 2.0)
        v = 0.5 * (((5.0 - x) * x - 8.0) * x + 4.0);
    else
        v = 0.0;
    return clamp01(v);
}

// Mitchell keeps its negative lobes.
inline double mitchellKernel(double x, void const* data) {
    Mitchell const& m = *static_cast<Mitchell const*>(data);
    if (x < -2.0) return 0.0;
    if (x < -1.0) return m.q0 - x * (m.q1 - x * (m.q2 - x * m.q3));
    if (x < 0.0) return m.p0 + x * x * (m.p2 - x * m.p3);
    if (x < 1.0) return m.p0 + x * x * (m.p2 + x * m.p3);
    if (x < 2.0) return m.q0 + x * (m.q1 + x * (m.q2 + x * m.q3));
    return 0.0;
}

// A normal density with standard deviation 0.5 (sqrt(2 / pi) exp(-2 x^2)); not zero at its support.
inline double gaussianKernel(double x, void const*) {
    return 0.797884560814268 * std::exp(-2.0 * x * x);
}

// The sinc's positive lobes. At a whole distance other than 0 it is exactly 0: sin of a multiple
// of pi in floating point is not (some 1e-16 of either sign), and a weight that small still takes
// in its tap, so a resampler at a whole shift, which reads its own pixel alone, read its
// neighbours too and spread a NaN among them.
inline double sincKernel(double x, void const*) {
    if (x == 0.0) return 1.0;
    if (x == std::floor(x)) return 0.0;
    double px = kPi * x;
    return clamp01(std::sin(px) / px);
}

}  // namespace fxx::resample
