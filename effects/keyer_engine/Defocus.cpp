// Defocus of mattes and colour plates: a two-sided recursive line smoothing run over rows and
// then columns. Lines are smoothed several at a time ("lanes", one line per lane, laid side by
// side) so that the recurrence, which is sequential along a line, runs across lines in vector
// registers; every lane still sees exactly the arithmetic of one line on its own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "effects/keyer_engine/CorvaleInternal.h"

namespace fxx::corvale {

namespace {

constexpr int kLanes = 16;

struct Smoothing {
    int r;
    float q, f, g, ginv;
};

Smoothing smoothingFor(int r) {
    Smoothing c;
    c.r = r;
    c.q = float(std::pow(0.04, 1.0 / r));
    c.f = float(std::pow(double(c.q), r + 1));
    double sum = 0;
    for (int i = 1; i <= r; ++i) sum += std::pow(double(c.q), i);
    c.g = float(2.0 * sum);
    c.ginv = 1.0f / c.g;
    return c;
}

// Smooths L lines of n samples held lane-interleaved in a (sample j of lane l at a[j * L + l])
// into out (same layout); F is scratch of n * L. Split selects the second evaluation order:
// a x q + F x q, output F / g + B / g (the 8-bit matte and the colour passes); otherwise
// (a + F) x q, output (F + B) x (1 / g).
template <bool Split, int L>
void smoothLanes(float const* a, float* out, float* F, int n, Smoothing const& c) {
    float const q = c.q, f = c.f, g = c.g, ginv = c.ginv;
    int const r = c.r;
    for (int l = 0; l < L; ++l) F[l] = a[l] * q;
    for (int j = 1; j < n; ++j) {
        float const* aj = a + size_t(j) * L;
        float const* Fp = F + size_t(j - 1) * L;
        float* Fj = F + size_t(j) * L;
        if (j > r) {
            float const* old = a + size_t(j - r - 1) * L;
            for (int l = 0; l < L; ++l) {
                float v = Split ? aj[l] * q + Fp[l] * q : (aj[l] + Fp[l]) * q;
                Fj[l] = v - old[l] * f;
            }
        } else {
            for (int l = 0; l < L; ++l) Fj[l] = Split ? aj[l] * q + Fp[l] * q : (aj[l] + Fp[l]) * q;
        }
    }
    float B[L];
    {
        float const* an = a + size_t(n - 1) * L;
        float const* Fn = F + size_t(n - 1) * L;
        float* on = out + size_t(n - 1) * L;
        for (int l = 0; l < L; ++l) {
            B[l] = an[l] * q;
            on[l] = Split ? Fn[l] / g + B[l] / g : (Fn[l] + B[l]) * ginv;
        }
    }
    for (int j = n - 2; j >= 0; --j) {
        float const* aj = a + size_t(j) * L;
        float const* Fj = F + size_t(j) * L;
        float* oj = out + size_t(j) * L;
        if (j < n - 1 - r) {
            float const* old = a + size_t(j + r + 1) * L;
            for (int l = 0; l < L; ++l) {
                float v = Split ? aj[l] * q + B[l] * q : (aj[l] + B[l]) * q;
                B[l] = v - old[l] * f;
            }
        } else {
            for (int l = 0; l < L; ++l) B[l] = Split ? aj[l] * q + B[l] * q : (aj[l] + B[l]) * q;
        }
        for (int l = 0; l < L; ++l) oj[l] = Split ? Fj[l] / g + B[l] / g : (Fj[l] + B[l]) * ginv;
    }
}

// Conversion of a pass result to the pixel type.
inline float to16(float v) { return v >= 65535.0f ? 65535.0f : (v <= 0.0f ? 0.0f : float(int(v))); }
inline float to8(float v) { return v >= 255.0f ? 255.0f : (v <= 0.0f ? 0.0f : float(int(v))); }

// Scratch of one task: the gathered lanes, their result and the forward sums.
struct LaneScratch {
    float* a;
    float* out;
    float* F;
};

// Runs `lines` lines of n samples in blocks of kLanes over the engine's workers: gather(line0,
// lanes, a) fills the lanes of the block starting at line0, scatter(line0, lanes, out) stores them.
// The scratch of every task comes from the engine's allocator on the calling thread.
template <bool Split, class Gather, class Scatter>
void smoothLines(int n, int lines, Smoothing const& c, Gather gather, Scatter scatter, bool threaded) {
    if (n < 1 || lines < 1) return;
    int const blocks = (lines + kLanes - 1) / kLanes;
    int tasks = threaded ? std::min(std::max(g_corvRenderThreads, 1), blocks) : 1;
    if (long(n) * lines < 65536) tasks = 1;
    size_t const per = size_t(n) * kLanes;
    float* scratch = static_cast<float*>(corvAlloc(sizeof(float) * per * 3 * size_t(tasks)));
    if (!scratch) return;
    auto runBlocks = [&](int task) {
        LaneScratch s = {scratch + per * 3 * task, scratch + per * 3 * task + per, scratch + per * 3 * task + 2 * per};
        int const b0 = int(long(blocks) * task / tasks), b1 = int(long(blocks) * (task + 1) / tasks);
        for (int b = b0; b < b1; ++b) {
            int const line0 = b * kLanes;
            int const lanes = std::min(kLanes, lines - line0);
            if (lanes < kLanes) std::fill(s.a, s.a + per, 0.0f);
            gather(line0, lanes, s.a);
            smoothLanes<Split, kLanes>(s.a, s.out, s.F, n, c);
            scatter(line0, lanes, s.out);
        }
    };
    if (tasks == 1)
        runBlocks(0);
    else
        Parallel::forEachTask(tasks, runBlocks);
    corvRelease(scratch);
}


// Smooths an image of `C` scalars a pixel in place, along rows and then columns, with zeros beyond
// the image; `convert` turns each pass result into the stored value, and the scalar at
// `keepLane` of every pixel (its alpha) is left as it was (-1: none). The row pass smooths
// 16 / C rows at a time, each lane one channel of one row; the column pass 16 neighbouring scalar
// columns at a time. Both gather contiguous runs, and nothing picture-sized is allocated.
template <class S, int C, class Convert>
void defocusInPlace(S* img, int width, int height, int radius, int keepLane, Convert convert, bool threaded) {
    Smoothing const c = smoothingFor(radius);
    constexpr int kRows = kLanes / C;
    size_t const rowScalars = size_t(width) * C;
    int const rowBlocks = (height + kRows - 1) / kRows;
    // Rows.
    smoothLines<true>(
        width, rowBlocks * kLanes, c,
        [&](int line0, int, float* a) {
            int const y0 = line0 / kLanes * kRows, rows = std::min(kRows, height - y0);
            // Lanes past the block's rows hold zeros, never stale values.
            if (rows * C < kLanes)
                for (int x = 0; x < width; ++x)
                    for (int l = rows * C; l < kLanes; ++l) a[size_t(x) * kLanes + l] = 0.0f;
            for (int r = 0; r < rows; ++r) {
                S const* row = img + size_t(y0 + r) * rowScalars;
                for (int x = 0; x < width; ++x)
                    for (int ch = 0; ch < C; ++ch) a[size_t(x) * kLanes + r * C + ch] = float(row[size_t(x) * C + ch]);
            }
        },
        [&](int line0, int, float const* out) {
            int const y0 = line0 / kLanes * kRows, rows = std::min(kRows, height - y0);
            for (int r = 0; r < rows; ++r) {
                S* row = img + size_t(y0 + r) * rowScalars;
                for (int x = 0; x < width; ++x)
                    for (int ch = 0; ch < C; ++ch)
                        if (ch != keepLane) row[size_t(x) * C + ch] = S(convert(out[size_t(x) * kLanes + r * C + ch]));
            }
        },
        threaded);
    // Columns of scalars.
    smoothLines<true>(
        height, int(rowScalars), c,
        [&](int line0, int lanes, float* a) {
            for (int y = 0; y < height; ++y) {
                S const* p = img + size_t(y) * rowScalars + size_t(line0);
                float* o = a + size_t(y) * kLanes;
                for (int l = 0; l < lanes; ++l) o[l] = float(p[l]);
            }
        },
        [&](int line0, int lanes, float const* out) {
            for (int y = 0; y < height; ++y) {
                S* p = img + size_t(y) * rowScalars + size_t(line0);
                float const* o = out + size_t(y) * kLanes;
                for (int l = 0; l < lanes; ++l)
                    if ((line0 + l) % C != keepLane) p[l] = S(convert(o[l]));
            }
        },
        threaded);
}

}  // namespace

// ---- The 16-bit matte passes over the padded buffer --------------------------------------------

void doDefocusMaskX(pixeli* buffer, int width, int height, int bufferWidth, int bufferHeight, int radius) {
    if (!buffer || width <= 0 || height <= 0 || radius < 1 || bufferWidth < 1 || bufferHeight < 1) return;
    Smoothing const c = smoothingFor(radius);
    int const first = std::min(radius, bufferWidth);
    smoothLines<false>(
        bufferWidth, bufferHeight, c,
        [&](int line0, int lanes, float* a) {
            for (int l = 0; l < lanes; ++l) {
                pixeli const* row = buffer + size_t(line0 + l) * bufferWidth;
                for (int x = 0; x < bufferWidth; ++x) a[size_t(x) * kLanes + l] = float(row[x].a);
            }
        },
        [&](int line0, int lanes, float const* out) {
            for (int l = 0; l < lanes; ++l) {
                pixeli* row = buffer + size_t(line0 + l) * bufferWidth;
                for (int x = first; x < bufferWidth; ++x) row[x].a = uint16_t(to16(out[size_t(x) * kLanes + l]));
            }
        },
        true);
}

void doDefocusMaskY(pixeli* buffer, int width, int height, int bufferWidth, int bufferHeight, int radius) {
    if (!buffer || width <= 0 || height <= 0 || radius < 1 || bufferWidth < 1 || bufferHeight < 1) return;
    Smoothing const c = smoothingFor(radius);
    int const rows = std::min(height + radius, bufferHeight);
    smoothLines<false>(
        bufferHeight, bufferWidth, c,
        [&](int line0, int lanes, float* a) {
            for (int y = 0; y < bufferHeight; ++y) {
                pixeli const* row = buffer + size_t(y) * bufferWidth + line0;
                for (int l = 0; l < lanes; ++l) a[size_t(y) * kLanes + l] = float(row[l].a);
            }
        },
        [&](int line0, int lanes, float const* out) {
            for (int y = 0; y < rows; ++y) {
                pixeli* row = buffer + size_t(y) * bufferWidth + line0;
                for (int l = 0; l < lanes; ++l) row[l].a = uint16_t(to16(out[size_t(y) * kLanes + l]));
            }
        },
        true);
}

namespace {

// Padded copy of the image for the matte passes: edge copies beside and above and below the
// image, zero corner blocks.
template <class P>
P* paddedCopy(P const* image, int width, int height, int r) {
    int const W = width + 2 * r, H = height + 2 * r;
    P* buf = static_cast<P*>(corvAlloc(sizeof(P) * size_t(W) * H));
    if (!buf) return nullptr;
    std::memset(static_cast<void*>(buf), 0, sizeof(P) * size_t(W) * H);
    for (int y = 0; y < height; ++y) {
        P const* src = image + size_t(y) * width;
        P* dst = buf + size_t(y + r) * W;
        for (int x = 0; x < r; ++x) dst[x] = src[0];
        std::memcpy(static_cast<void*>(dst + r), src, sizeof(P) * size_t(width));
        for (int x = r + width; x < W; ++x) dst[x] = src[width - 1];
    }
    for (int y = 0; y < r; ++y) {
        std::memcpy(static_cast<void*>(buf + size_t(y) * W + r), image, sizeof(P) * size_t(width));
        std::memcpy(static_cast<void*>(buf + size_t(r + height + y) * W + r), image + size_t(height - 1) * width,
                    sizeof(P) * size_t(width));
    }
    return buf;
}

int chokeErode16(int a, bool choke, float erode, int radius) {
    float const J = 65535.0f * erode;
    float const den = 65536.0f - J;
    float const K = den == 0.0f ? 0.0f : 65536.0f / den;
    float const s = float(radius) * 0.05f;
    float v;
    if (erode != 0.0f) {
        float t = float(a);
        if (choke) t = float(a + int(float(a - 65535) * s + 0.5f));
        v = (t - J) * K + 0.5f;
    } else if (choke) {
        v = float(a + int(float(a - 65535) * s));
    } else {
        return a;
    }
    // An erosion near 1 makes K infinite, and no alpha at its threshold then gives NaN: 0.
    return !(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : int(v));
}

}  // namespace

void doDefocusMask(pixeli* image, int width, int height, int radius, int choke, float erode) {
    if (!corvValidImage(image, width, height) || radius < 0 || !std::isfinite(erode)) return;
    if (radius == 0 && erode == 0.0f) return;
    if (radius == 0) {
        size_t const N = size_t(width) * height;
        for (size_t i = 0; i < N; ++i) image[i].a = uint16_t(chokeErode16(image[i].a, false, erode, 0));
        return;
    }
    int const W = width + 2 * radius, H = height + 2 * radius;
    pixeli* buf = paddedCopy(image, width, height, radius);
    if (!buf) return;
    doDefocusMaskX(buf, width, height, W, H, radius);
    doDefocusMaskY(buf, width, height, W, H, radius);
    for (int y = 0; y < height; ++y) {
        pixeli const* src = buf + size_t(y + radius) * W + radius;
        pixeli* dst = image + size_t(y) * width;
        for (int x = 0; x < width; ++x) dst[x].a = uint16_t(chokeErode16(src[x].a, choke != 0, erode, radius));
    }
    corvRelease(buf);
}

void doDefocusMask_float(pixelf* image, int width, int height, int radius, int choke, float maxval, float erode) {
    if (!corvValidImage(image, width, height) || radius < 0 || !std::isfinite(erode)) return;
    if (!(maxval > 0.0f) || !std::isfinite(maxval)) return;
    if (radius == 0 && erode == 0.0f) return;
    bool const chokeOn = choke != 0 && radius != 0;
    size_t const N = size_t(width) * height;
    // The A plane, padded as the 16-bit form pads it; results stay unclamped floats.
    float* plane = nullptr;
    int W = width, H = height;
    if (radius > 0) {
        W = width + 2 * radius;
        H = height + 2 * radius;
        plane = static_cast<float*>(corvAlloc(sizeof(float) * size_t(W) * H));
        if (!plane) return;
        std::fill(plane, plane + size_t(W) * H, 0.0f);
        auto at = [&](int x, int y) -> float& { return plane[size_t(y) * W + x]; };
        for (int y = 0; y < height; ++y) {
            pixelf const* src = image + size_t(y) * width;
            for (int x = 0; x < radius; ++x) at(x, y + radius) = src[0].a;
            for (int x = 0; x < width; ++x) at(x + radius, y + radius) = src[x].a;
            for (int x = radius + width; x < W; ++x) at(x, y + radius) = src[width - 1].a;
        }
        for (int y = 0; y < radius; ++y)
            for (int x = 0; x < width; ++x) {
                at(x + radius, y) = image[x].a;
                at(x + radius, radius + height + y) = image[size_t(height - 1) * width + x].a;
            }
        Smoothing const c = smoothingFor(radius);
        smoothLines<false>(
            W, H, c,
            [&](int line0, int lanes, float* a) {
                for (int l = 0; l < lanes; ++l)
                    for (int x = 0; x < W; ++x) a[size_t(x) * kLanes + l] = at(x, line0 + l);
            },
            [&](int line0, int lanes, float const* out) {
                for (int l = 0; l < lanes; ++l)
                    for (int x = radius; x < W; ++x) at(x, line0 + l) = out[size_t(x) * kLanes + l];
            },
            false);
        int const rows = height + radius;
        smoothLines<false>(
            H, W, c,
            [&](int line0, int lanes, float* a) {
                for (int y = 0; y < H; ++y)
                    for (int l = 0; l < lanes; ++l) a[size_t(y) * kLanes + l] = at(line0 + l, y);
            },
            [&](int line0, int lanes, float const* out) {
                for (int y = 0; y < rows; ++y)
                    for (int l = 0; l < lanes; ++l) at(line0 + l, y) = out[size_t(y) * kLanes + l];
            },
            false);
    }
    float const P = (1.0f / maxval) * 65535.0f, D = maxval * (1.0f / 65535.0f);
    float const J = 65535.0f * erode;
    float const den = 65536.0f - J;
    float const K = den == 0.0f ? 0.0f : 65536.0f / den;
    float const s = float(radius) * 0.05f;
    // NaN (an infinite K times no distance from the threshold) gives 0, as chokeErode16 does.
    auto clampI = [](float v) { return !(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : int(v)); };
    for (size_t i = 0; i < N; ++i) {
        size_t const x = i % size_t(width), y = i / size_t(width);
        float A = plane ? plane[(y + radius) * W + x + radius] : image[i].a;
        if (erode != 0.0f) {
            float const xv = A * P;
            float v = chokeOn ? (float(int(std::clamp((xv - 65535.0f) * s, -1e9f, 1e9f))) + xv - J) * K : (xv - J) * K;
            A = float(clampI(v)) * D;
        } else if (chokeOn) {
            float const xv = A * P;
            float v = (xv - 65535.0f) * s + xv;
            v = v < 0.0f ? 0.0f : (v > 65535.0f ? 65535.0f : v);
            A = v * D;
        }
        image[i].a = A;
    }
    corvRelease(plane);
}

void doDefocusMask_8(unsigned char* matte, int width, int height, int radius, int choke, float erode) {
    if (!corvValidImage(matte, width, height) || radius < 0 || !std::isfinite(erode)) return;
    if (radius == 0 && erode == 0.0f) return;
    size_t const N = size_t(width) * height;
    if (radius > 0) defocusInPlace<uint8_t, 1>(matte, width, height, radius, -1, to8, false);
    float const den = 256.0f - 255.0f * erode;
    for (size_t i = 0; i < N; ++i) {
        int x = matte[i];
        if (choke) {
            x = x + int(float(radius * (x - 255)) * 0.05f);
            x = std::clamp(x, 0, 254);
        }
        if (erode != 0.0f) {
            float v = den == 0.0f ? 0.0f : ((float(x) - 255.0f * erode) * 256.0f) / den;
            x = !(v > 0.0f) ? 0 : (v >= 254.0f ? 254 : int(v));
        }
        matte[i] = uint8_t(x);
    }
}

void doDefocus(pixeli* image, int width, int height, int radius) {
    if (!corvValidImage(image, width, height) || radius < 1) return;
    defocusInPlace<uint16_t, 4>(reinterpret_cast<uint16_t*>(image), width, height, radius, 3, to16, true);
}

void doDefocus_float(pixelf* image, int width, int height, int radius) {
    if (!corvValidImage(image, width, height) || radius < 1) return;
    defocusInPlace<float, 4>(reinterpret_cast<float*>(image), width, height, radius, 3, [](float v) { return v; }, true);
}

void doDefocus_8(pixel_bgr8* image, int width, int height, int radius) {
    if (!corvValidImage(image, width, height) || radius < 1) return;
    defocusInPlace<uint8_t, 3>(reinterpret_cast<uint8_t*>(image), width, height, radius, -1, to8, true);
}

}  // namespace fxx::corvale
