// Box blurs with running sums and the grain removal built on them: the key decision of a grainy
// frame is taken from a softened copy so that grain does not turn into noise in the matte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Parallel.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

constexpr float kGrainTable[4] = {0.0f, 0.01f, 0.02f, 0.03f};
constexpr int kStrip = 500;

// Integer sums for the 16- and 8-bit forms, a float sum for the float form.
template <class T>
struct BoxSum {
    using Acc = int64_t;
    static T out(Acc s, double inv) { return T(int64_t(double(s) * inv)); }
};
template <>
struct BoxSum<float> {
    using Acc = float;
    static float out(float s, double inv) { return float(double(s) * inv); }
};

// One line of n values at stride `step` (p) into o, radius R >= 1, clamp to edge.
template <class T>
void boxLine(T const* p, T* o, int n, int step, int R) {
    using Acc = typename BoxSum<T>::Acc;
    double const inv = 1.0 / double(2 * R + 1);
    auto at = [&](int i) { return p[size_t(i) * step]; };
    Acc s = Acc(R + 2) * Acc(at(0));
    for (int i = 1; i <= R - 1; ++i) s += Acc(at(i));
    T const first = at(0), last = at(n - 1);
    for (int x = 0; x <= R; ++x) {
        s = s + (Acc(at(x + R)) - Acc(first));
        o[size_t(x) * step] = BoxSum<T>::out(s, inv);
    }
    for (int x = R + 1; x <= n - R - 1; ++x) {
        s = s + (Acc(at(x + R)) - Acc(at(x - R - 1)));
        o[size_t(x) * step] = BoxSum<T>::out(s, inv);
    }
    for (int x = std::max(n - R, R + 1); x < n; ++x) {
        s = s + (Acc(last) - Acc(at(x - R - 1)));
        o[size_t(x) * step] = BoxSum<T>::out(s, inv);
    }
}

// The vertical pass over a strip of columns [c0, c1) of the packed picture (3 values a pixel),
// row by row with the running sums of the strip's columns in fixed arrays.
template <class T>
void boxStrip(T const* src, T* dst, int width, int height, int R, int c0, int c1) {
    using Acc = typename BoxSum<T>::Acc;
    double const inv = 1.0 / double(2 * R + 1);
    int const n = (c1 - c0) * 3;
    Acc sum[3 * kStrip];
    T first[3 * kStrip], last[3 * kStrip];
    size_t const stride = size_t(width) * 3;
    T const* base = src + size_t(c0) * 3;
    T* out = dst + size_t(c0) * 3;
    auto row = [&](int y) { return base + size_t(y) * stride; };
    for (int i = 0; i < n; ++i) {
        first[i] = row(0)[i];
        last[i] = row(height - 1)[i];
        sum[i] = Acc(R + 2) * Acc(first[i]);
    }
    for (int y = 1; y <= R - 1; ++y) {
        T const* r = row(y);
        for (int i = 0; i < n; ++i) sum[i] += Acc(r[i]);
    }
    for (int y = 0; y < height; ++y) {
        T const* enter = y + R < height ? row(y + R) : last;
        T const* leave = y - R - 1 >= 0 ? row(y - R - 1) : first;
        if (y + R >= height) enter = last;
        T* o = out + size_t(y) * stride;
        for (int i = 0; i < n; ++i) {
            sum[i] = sum[i] + (Acc(enter[i]) - Acc(leave[i]));
            o[i] = BoxSum<T>::out(sum[i], inv);
        }
    }
}

template <class T>
void boxBlur(float fraction, T const* src, T* dst, int width, int height) {
    if (!src || !dst || width < 1 || height < 1 || !(fraction >= 0.0f) || fraction > 1.0f) return;
    if (long(width) * height > 0x7fffffffL / 3) return;
    size_t const N = size_t(width) * height * 3;
    int const RH = int(float((width >> 1) - 1) * fraction);
    if (RH <= 0) {
        if (src != dst) std::memmove(dst, src, sizeof(T) * N);
        return;
    }
    T* tmp = static_cast<T*>(corvAlloc(sizeof(T) * N));
    if (!tmp) return;
    int const workers = N >= (1u << 18) ? std::max(g_corvRenderThreads, 1) - 1 : 0;
    Parallel::forEachRow(
        0, height,
        [&](int y) {
            T const* s = src + size_t(y) * width * 3;
            T* t = tmp + size_t(y) * width * 3;
            for (int c = 0; c < 3; ++c) boxLine(s + c, t + c, width, 3, RH);
        },
        workers);
    int const RV = int(float((height >> 1) - 1) * fraction);
    if (RV <= 0) {
        std::memcpy(dst, tmp, sizeof(T) * N);
    } else {
        int const strips = (width + kStrip - 1) / kStrip;
        // Narrow strips for the workers when the picture has fewer 500-column strips than workers;
        // the result is the same for any strip width.
        int const tasks = std::max(1, std::min(workers + 1, width / 16));
        int const stripWidth = tasks > strips ? std::max(16, (width + tasks - 1) / tasks) : kStrip;
        int const count = (width + stripWidth - 1) / stripWidth;
        Parallel::forEachRow(
            0, count,
            [&](int s) {
                int const c0 = s * stripWidth, c1 = std::min(width, c0 + stripWidth);
                boxStrip(tmp, dst, width, height, RV, c0, c1);
            },
            workers);
    }
    corvRelease(tmp);
}

// Margin pixels: row below top or at least height - bottom, column below left or at least
// width - right.
template <class P, class Paint>
void paintMargins(P* image, int width, int height, int const* crop, Paint paint) {
    if (!crop) return;
    int const left = crop[0], right = crop[1], top = crop[2], bottom = crop[3];
    for (int y = 0; y < height; ++y) {
        bool const rowMargin = y < top || y >= height - bottom;
        P* row = image + size_t(y) * width;
        for (int x = 0; x < width; ++x)
            if (rowMargin || x < left || x >= width - right) paint(row[x]);
    }
}

bool grainFraction(pixeli const* p, int width, int height, fixcoef const* k, float& fraction) {
    if (!p || !k || width < 1 || height < 1 || long(width) * height > 0x7fffffffL / 3) return false;
    if (k->grain_level < 1 || k->grain_level > 3) return false;
    fraction = kGrainTable[k->grain_level];
    return true;
}

}  // namespace

void boxBlurRGB16(float fraction, unsigned short const* src, unsigned short* dst, int width, int height) {
    boxBlur(fraction, src, dst, width, height);
}
void boxBlurRGBF(float fraction, float const* src, float* dst, int width, int height) {
    boxBlur(fraction, src, dst, width, height);
}
void boxBlurRGB8(float fraction, unsigned char const* src, unsigned char* dst, int width, int height) {
    boxBlur(fraction, src, dst, width, height);
}

void remove_grain(pixeli* image, int width, int height, fixcoef* k, int* crop) {
    float fraction;
    if (!grainFraction(image, width, height, k, fraction)) return;
    pixeli const backing = {uint16_t(corvClamp16(k->center[0])), uint16_t(corvClamp16(k->center[1])),
                            uint16_t(corvClamp16(k->center[2])), 0};
    size_t const N = size_t(width) * height;
    uint16_t* packed = static_cast<uint16_t*>(corvAlloc(sizeof(uint16_t) * N * 3));
    if (!packed) return;
    paintMargins(image, width, height, crop, [&](pixeli& p) { p = backing; });
    for (size_t i = 0; i < N; ++i) {
        packed[3 * i] = image[i].r;
        packed[3 * i + 1] = image[i].g;
        packed[3 * i + 2] = image[i].b;
    }
    boxBlurRGB16(fraction, packed, packed, width, height);
    for (size_t i = 0; i < N; ++i) image[i] = {packed[3 * i], packed[3 * i + 1], packed[3 * i + 2], 65535};
    corvRelease(packed);
}

void remove_grain_float(pixelf* image, int width, int height, fixcoef* k, int* crop) {
    float fraction;
    if (!grainFraction(reinterpret_cast<pixeli const*>(image), width, height, k, fraction)) return;
    size_t const N = size_t(width) * height;
    float* packed = static_cast<float*>(corvAlloc(sizeof(float) * N * 3));
    if (!packed) return;
    paintMargins(image, width, height, crop, [&](pixelf& p) { p = {k->center[0], k->center[1], k->center[2], 0.0f}; });
    for (size_t i = 0; i < N; ++i) {
        packed[3 * i] = image[i].r;
        packed[3 * i + 1] = image[i].g;
        packed[3 * i + 2] = image[i].b;
    }
    boxBlurRGBF(fraction, packed, packed, width, height);
    for (size_t i = 0; i < N; ++i) image[i] = {packed[3 * i], packed[3 * i + 1], packed[3 * i + 2], 65535.0f};
    corvRelease(packed);
}

void remove_grain_8(pixel_bgr8* image, int width, int height, fixcoef* k, int* crop) {
    float fraction;
    if (!grainFraction(reinterpret_cast<pixeli const*>(image), width, height, k, fraction)) return;
    pixel_bgr8 const backing = {uint8_t(corvClamp16(k->center[2]) >> 8), uint8_t(corvClamp16(k->center[1]) >> 8),
                                uint8_t(corvClamp16(k->center[0]) >> 8)};
    paintMargins(image, width, height, crop, [&](pixel_bgr8& p) { p = backing; });
    boxBlurRGB8(fraction, reinterpret_cast<unsigned char*>(image), reinterpret_cast<unsigned char*>(image), width,
                height);
}

#define FXX_CORVPROC8_EMPTY(name) \
    void name(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, uint8_t*, int, fixcoef*) {}
FXX_CORVPROC8_EMPTY(corvproc8_0_0_0)
FXX_CORVPROC8_EMPTY(corvproc8_0_0_1)
FXX_CORVPROC8_EMPTY(corvproc8_0_1_0)
FXX_CORVPROC8_EMPTY(corvproc8_0_1_1)
FXX_CORVPROC8_EMPTY(corvproc8_1_0_0)
FXX_CORVPROC8_EMPTY(corvproc8_1_0_1)
FXX_CORVPROC8_EMPTY(corvproc8_1_1_0)
FXX_CORVPROC8_EMPTY(corvproc8_1_1_1)
#undef FXX_CORVPROC8_EMPTY

}  // namespace fxx::corvale
