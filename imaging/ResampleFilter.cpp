/*
 * Looks up resampling kernels by name in a constant table and evaluates a Catmull-Rom curve
 * through an array. The table joins the inline kernels of the resample namespace with the window
 * functions defined here, and its data pointers carry the constants that the Mitchell and Kaiser
 * kernels read. Lookups scan only the filled rows, counted once on first use.
 */
#include "imaging/ResampleFilter.h"

#include <cmath>
#include <cstring>

#include "imaging/ResampleKernels.h"

namespace fxx {
namespace {

constexpr double kTwoPi = 6.283185307;

// I0(2 sqrt(z)) by its power series: 1 + z + z^2 / 2!^2 + ..., until a term falls to 1e-7.
constexpr double besselSeries(double z) {
    // For z = 1 the sum grows 1, 2, 2.25, 2.2778 and so on, each term being the last times z /
    // k^2; the first term at or below 1e-7 is left out.
    double sum = 1.0, term = z;
    long k = 2;
    do {
        sum += term;
        term = term * z / double(k * k);
        ++k;
    } while (term > 1e-7);
    return sum;
}

// Kaiser window parameter and the normaliser 1 / I0(a).
struct Kaiser {
    double a, i0a;
};
constexpr Kaiser kKaiser{6.5, 1.0 / besselSeries(6.5 * 6.5 / 4.0)};

double zeroKernel(double, void const*) {
    return 0.0;
}

// Falls from 1 at 0 to about 0 at a distance of 1, then rises again, as the cosine repeats;
// callers must stay within the row's support.
double hanningKernel(double x, void const*) {
    return 0.5 + 0.5 * std::cos(resample::kPi * x);
}

double hammingKernel(double x, void const*) {
    return 0.54 + 0.46 * std::cos(resample::kPi * x);
}

double blackmanKernel(double x, void const*) {
    return 0.42 + 0.5 * std::cos(resample::kPi * x) + 0.08 * std::cos(kTwoPi * x);
}

// I0(a sqrt(1 - x^2)) / I0(a), for |x| <= 1.
double kaiserKernel(double x, void const* data) {
    Kaiser const& k = *static_cast<Kaiser const*>(data);
    double s = k.a * std::sqrt(1.0 - x * x);
    double z = s * s / 4.0;
    // At x = 0, z is 10.5625, the value i0a was made from, so the result is about 1. Near |x| = 1
    // the series is practically 1, which leaves i0a.
    if (z > 1e-7) return besselSeries(z) * k.i0a;
    return k.i0a;
}

int countRows() {
    // Stops at the first null name, so filled rows must stay contiguous: one placed after an empty
    // slot would never be found.
    int n = 0;
    while (n < kFiltTableSlots && filt_table[n].name) ++n;
    return n;
}

}  // namespace

filt_record const filt_table[kFiltTableSlots] = {
    {"point", &resample::boxKernel, 0.0, 1.0, 0, 1, 1, nullptr},
    {"box", &resample::boxKernel, 0.5, 1.0, 0, 1, 1, nullptr},
    {"triangle", &resample::triangleKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"quadratic", &resample::quadraticKernel, 1.5, 1.0, 0, 0, 1, nullptr},
    {"cubic", &resample::cubicKernel, 2.0, 1.0, 0, 0, 1, nullptr},
    {"catrom", &resample::catromKernel, 2.0, 1.0, 0, 1, 0, nullptr},
    {"mitchell", &resample::mitchellKernel, 2.0, 1.0, 0, 0, 0, &resample::kMitchell},
    {"gaussian", &resample::gaussianKernel, 1.25, 1.0, 0, 0, 1, nullptr},
    {"sinc", &resample::sincKernel, 4.0, 1.0, 1, 1, 0, nullptr},
    {"bessel", &zeroKernel, 3.2383, 1.0, 1, 0, 0, nullptr},
    {"hanning", &hanningKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"hamming", &hammingKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"blackman", &blackmanKernel, 1.0, 1.0, 0, 1, 1, nullptr},
    {"kaiser", &kaiserKernel, 1.0, 1.0, 0, 1, 1, &kKaiser},
};

filt_record const* filt_find(char const* name) {
    static int const rows = countRows();
    if (!name) return nullptr;
    for (int i = 0; i < rows; ++i)
        if (std::strcmp(filt_table[i].name, name) == 0) return &filt_table[i];
    return nullptr;
}

filt_record const* filt_mitchell() {
    static filt_record const* const row = filt_find("mitchell");
    return row;
}

double filt_normal(double x, void const*) {
    return std::exp(-x * x / 2.0) / 2.5066282745951782;
}

float catmullRomSpline(float t, int n, float const* values) {
    if (!(t >= 0.0f)) t = 0.0f;  // NaN as 0
    if (t > 1.0f) t = 1.0f;
    float x = t * float(n - 3);
    int i = int(x);
    // At t = 1 with n = 5, x is 2 and i would be 2, making p3 read values[5]. Held to 1, i leaves
    // f = 1, and the cubic gives p2, which is values[3].
    if (i > n - 4) i = n - 4;
    float f = x - float(i);
    float p0 = values[i], p1 = values[i + 1], p2 = values[i + 2], p3 = values[i + 3];
    float a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
    float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    float c = -0.5f * p0 + 0.5f * p2;
    float d = p1;
    return ((a * f + b) * f + c) * f + d;
}

}  // namespace fxx
