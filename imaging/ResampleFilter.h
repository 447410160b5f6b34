#pragma once
// The named one-dimensional resampling kernels, kept in one static table and looked up by name,
// and the uniform Catmull-Rom spline through a short array of values.
//
// A warp chooses a filter by name, takes its row from `filt_find` and weights each source tap by
// kernel(offset, row.data) for offsets within the row's support (outside it the filter counts as
// zero). Kernels work in double precision with pi taken as 3.1415926535. The table is read-only
// and lives as long as the program; every function here may be called from any thread.
namespace fxx {

// One row of the filter table.
struct filt_record {
    char const* name;                                 // null marks an empty slot
    double (*kernel)(double x, void const* data);     // the kernel's value at offset x
    double support;                                   // half-width of the window callers evaluate
    double blur;                                      // 1 in every row; not read by the system
    unsigned char flag1, flag2, flag3;                // per-row values; not read by the system
    void const* data;                                 // handed to the kernel: Mitchell or Kaiser constants
};

inline constexpr int kFiltTableSlots = 30;

// Slots 0-13: "point", "box", "triangle", "quadratic", "cubic", "catrom", "mitchell", "gaussian",
// "sinc", "bessel", "hanning", "hamming", "blackman", "kaiser"; the rest are empty.
extern filt_record const filt_table[kFiltTableSlots];

// The row with exactly this name (bytes compared, case matters), or null; null for a null name.
filt_record const* filt_find(char const* name);

// The "mitchell" row (Mitchell-Netravali cubic, B = C = 1/3).
filt_record const* filt_mitchell();

// The standard normal density exp(-x^2 / 2) / sqrt(2 pi); data is ignored. No row uses it.
double filt_normal(double x, void const* data);

// The uniform Catmull-Rom spline (tension 0.5) through values[1] .. values[n - 2], at t clamped to
// [0, 1]: values[k] at t = (k - 1) / (n - 3); values[0] and values[n - 1] only shape the end
// slopes. Single precision; needs n >= 4 readable values.
float catmullRomSpline(float t, int n, float const* values);

}  // namespace fxx
