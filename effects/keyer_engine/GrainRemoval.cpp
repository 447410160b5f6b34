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

// Integer sums for the 16- and 8-bit forms (32 bits whenever a window's sum fits them, which lets
// the compiler run a row's sums side by side), a float sum for the float form.
template <class T, class A>
struct BoxSum {
    using Acc = A;
    // A mean of values of T fits an Acc: the truncation goes straight to it.
    static T out(Acc s, double inv) { return T(Acc(double(s) * inv)); }
};
template <class A>
struct BoxSum<float, A> {
    using Acc = float;
    static float out(float s, double inv) { return float(double(s) * inv); }
};

// One line of n values at stride `step` (p) into o, radius R >= 1, clamp to edge; the three
// channels of a packed line run together.
template <class T, class A>
void boxLine3(T const* p, T* o, int n, int R) {
    using Acc = typename BoxSum<T, A>::Acc;
    double const inv = 1.0 / double(2 * R + 1);
    Acc s[3];
    for (int c = 0; c < 3; ++c) {
        s[c] = Acc(R + 2) * Acc(p[c]);
        for (int i = 1; i <= R - 1; ++i) s[c] += Acc(p[size_t(i) * 3 + c]);
    }
    T const* first = p;
    T const* last = p + size_t(n - 1) * 3;
    for (int x = 0; x <= R; ++x) {
        T const* in = p + size_t(x + R) * 3;
        for (int c = 0; c < 3; ++c) {
            s[c] = s[c] + (Acc(in[c]) - Acc(first[c]));
            o[size_t(x) * 3 + c] = BoxSum<T, A>::out(s[c], inv);
        }
    }
    for (int x = R + 1; x <= n - R - 1; ++x) {
        T const* in = p + size_t(x + R) * 3;
        T const* out = p + size_t(x - R - 1) * 3;
        for (int c = 0; c < 3; ++c) {
            s[c] = s[c] + (Acc(in[c]) - Acc(out[c]));
            o[size_t(x) * 3 + c] = BoxSum<T, A>::out(s[c], inv);
        }
    }
    for (int x = std::max(n - R, R + 1); x < n; ++x) {
        T const* out = p + size_t(x - R - 1) * 3;
        for (int c = 0; c < 3; ++c) {
            s[c] = s[c] + (Acc(last[c]) - Acc(out[c]));
            o[size_t(x) * 3 + c] = BoxSum<T, A>::out(s[c], inv);
        }
    }
}

// The vertical pass over a strip of columns [c0, c1) of the packed picture (3 values a pixel), in
// place, row by row, with the running sums of the strip's columns in fixed arrays. The values that
// leave the window were overwritten by then: the last R + 1 input rows of the strip wait in a ring.
template <class T, class A>
void boxStrip(T* img, int width, int height, int R, int c0, int c1, T* ring) {
    using Acc = typename BoxSum<T, A>::Acc;
    double const inv = 1.0 / double(2 * R + 1);
    int const n = (c1 - c0) * 3;
    Acc sum[3 * kStrip];
    T first[3 * kStrip], last[3 * kStrip];
    size_t const stride = size_t(width) * 3;
    T* base = img + size_t(c0) * 3;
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
        T* slot = ring + size_t(y % (R + 1)) * n;
        T const* enter = y + R < height ? row(y + R) : last;
        T* o = row(y);
        if (y - R - 1 >= 0) {
            // The slot holds input row y - R - 1; it takes input row y once that row has left.
            for (int i = 0; i < n; ++i) {
                sum[i] = sum[i] + (Acc(enter[i]) - Acc(slot[i]));
                slot[i] = o[i];
                o[i] = BoxSum<T, A>::out(sum[i], inv);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                sum[i] = sum[i] + (Acc(enter[i]) - Acc(first[i]));
                slot[i] = o[i];
                o[i] = BoxSum<T, A>::out(sum[i], inv);
            }
        }
    }
}

template <class T, class A>
void boxBlurWith(float fraction, T const* src, T* dst, int width, int height) {
    if (!src || !dst || width < 1 || height < 1 || !(fraction >= 0.0f) || fraction > 1.0f) return;
    if (long(width) * height > 0x7fffffffL / 3) return;
    size_t const N = size_t(width) * height * 3;
    int const RH = int(float((width >> 1) - 1) * fraction);
    if (RH <= 0) {
        if (src != dst) std::memmove(dst, src, sizeof(T) * N);
        return;
    }
    int const RV = int(float((height >> 1) - 1) * fraction);
    int const T_ = N >= (1u << 18) ? std::clamp(g_corvRenderThreads, 1, 64) : 1;
    // Scratch of each task: a row (for a pass in place) and the ring of the vertical pass; small,
    // so that no call pays for fresh pages of a picture-sized buffer.
    int const strips = (width + kStrip - 1) / kStrip;
    int const tasksV = std::max(1, std::min(T_, width / 16));
    int const stripWidth = tasksV > strips ? std::max(16, (width + tasksV - 1) / tasksV) : kStrip;
    size_t const rowValues = size_t(width) * 3, ringValues = size_t(RV + 1) * size_t(stripWidth) * 3;
    size_t const per = rowValues + ringValues;
    T* scratch = static_cast<T*>(corvAlloc(sizeof(T) * per * size_t(std::max(T_, tasksV))));
    if (!scratch) return;
    auto runTasks = [](int count, auto body) {
        if (count <= 1)
            body(0);
        else
            Parallel::forEachTask(count, body);
    };
    runTasks(T_, [&](int task) {
        T* rowCopy = scratch + per * size_t(task);
        int const y0 = int(long(height) * task / T_), y1 = int(long(height) * (task + 1) / T_);
        for (int y = y0; y < y1; ++y) {
            T const* s = src + size_t(y) * rowValues;
            T* d = dst + size_t(y) * rowValues;
            if (s == d) {
                std::memcpy(rowCopy, s, sizeof(T) * rowValues);
                s = rowCopy;
            }
            boxLine3<T, A>(s, d, width, RH);
        }
    });
    if (RV > 0) {
        int const count = (width + stripWidth - 1) / stripWidth;
        runTasks(tasksV, [&](int task) {
            T* ring = scratch + per * size_t(task) + rowValues;
            int const s0 = int(long(count) * task / tasksV), s1 = int(long(count) * (task + 1) / tasksV);
            for (int s = s0; s < s1; ++s) {
                int const c0 = s * stripWidth, c1 = std::min(width, c0 + stripWidth);
                boxStrip<T, A>(dst, width, height, RV, c0, c1, ring);
            }
        });
    }
    corvRelease(scratch);
}

// 32-bit sums when (2R + 3) full-scale values fit them, else 64-bit ones.
template <class T>
void boxBlur(float fraction, T const* src, T* dst, int width, int height) {
    int const R = std::max(width, height) / 2 + 1;
    if (int64_t(2 * R + 3) * 65535 < int64_t(0x7fffffff))
        boxBlurWith<T, int32_t>(fraction, src, dst, width, height);
    else
        boxBlurWith<T, int64_t>(fraction, src, dst, width, height);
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
