#pragma once
// Slow, obviously-correct references for the imaging tests: direct weighted sums in double
// precision over images held as plain vectors, written from the documented rules and sharing no
// code with the kernels they check.
#include "imaging/EdgeMode.h"
#include "imaging/Raster.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace fxx::imaging::test {

// A float image covering `box`, `channels` floats per pixel, rows packed.
struct FloatImage {
    Rect box;
    int channels = 4;
    std::vector<float> pixels;

    FloatImage() = default;
    FloatImage(Rect b, int ch, float fill = 0.0f)
        : box(b), channels(ch), pixels(std::size_t(b.width()) * b.height() * ch, fill) {}

    float& at(int x, int y, int c) {
        return pixels[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * channels + c];
    }
    float at(int x, int y, int c) const {
        return pixels[(std::size_t(y - box.y0) * box.width() + (x - box.x0)) * channels + c];
    }
    Plane plane() {
        return floatPlane(pixels.data(), std::ptrdiff_t(box.width()) * channels * 4, channels, box);
    }
    void randomize(std::uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        for (float& v : pixels) v = d(rng);
    }
};

inline constexpr int kNoSample = INT_MIN;

// Index k of a row covering [e0, e1) under an edge mode, or kNoSample for zero.
inline int referenceEdge(int k, int e0, int e1, EdgeMode mode) {
    int n = e1 - e0;
    if (k >= e0 && k < e1) return k;
    if (n <= 0 || mode == EdgeMode::Transparent) return kNoSample;
    if (mode == EdgeMode::Repeat) return k < e0 ? e0 : e1 - 1;
    if (mode == EdgeMode::Wrap) {
        int m = ((k - e0) % n + n) % n;
        return e0 + m;
    }
    // Reflect: walk the mirrored sequence one period at a time
    int m = ((k - e0) % (2 * n) + 2 * n) % (2 * n);
    return m < n ? e0 + m : e0 + 2 * n - 1 - m;
}

// Weight of tap j for a box or pyramid kernel of radius r (not normalised) and the weights' sum.
inline double referenceWeight(bool pyramid, double r, int j) {
    int l = int(std::ceil(r));
    int a = j < 0 ? -j : j;
    if (a > l) return 0.0;
    if (pyramid) return r + 1.0 - a;
    return a < l ? 1.0 : 1.0 - (l - r);
}
inline double referenceNorm(bool pyramid, double r) {
    int l = int(std::ceil(r));
    double s = 0;
    for (int j = -l; j <= l; ++j) s += referenceWeight(pyramid, r, j);
    return s;
}

// The two-pass box/pyramid blur written out directly: first along x over every row of dst's data
// box (zero rows outside the source's rows), then along y with the edge mode at the top and bottom
// of dst's data box. radius < 0.05 along an axis copies (zero outside the source). Writes only
// `box` of dst; rx, ry per channel.
inline void referenceSeparable(bool pyramid, FloatImage const& src, FloatImage& dst, Rect box, double const rx[4],
                               double const ry[4], EdgeMode mode) {
    int ch = src.channels;
    Rect db = dst.box;
    bool skipX = true, skipY = true;
    for (int c = 0; c < ch; ++c) {
        if (float(rx[c]) >= 0.05f) skipX = false;
        if (float(ry[c]) >= 0.05f) skipY = false;
    }
    // first pass over every destination row, columns of the box
    std::vector<double> t(std::size_t(db.height()) * box.width() * ch, 0.0);
    auto T = [&](int y, int x, int c) -> double& {
        return t[(std::size_t(y - db.y0) * box.width() + (x - box.x0)) * ch + c];
    };
    for (int y = db.y0; y < db.y1; ++y) {
        bool rowValid = y >= src.box.y0 && y < src.box.y1;
        for (int x = box.x0; x < box.x1; ++x) {
            for (int c = 0; c < ch; ++c) {
                if (!rowValid) {
                    T(y, x, c) = 0;
                    continue;
                }
                if (skipX) {
                    T(y, x, c) = (x >= src.box.x0 && x < src.box.x1) ? src.at(x, y, c) : 0.0;
                    continue;
                }
                double r = rx[c];
                int l = int(std::ceil(r));
                double s = 0;
                for (int j = -l; j <= l; ++j) {
                    int m = referenceEdge(x + j, src.box.x0, src.box.x1, mode);
                    if (m != kNoSample) s += referenceWeight(pyramid, r, j) * src.at(m, y, c);
                }
                T(y, x, c) = s / referenceNorm(pyramid, r);
            }
        }
    }
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            for (int c = 0; c < ch; ++c) {
                if (skipY) {
                    dst.at(x, y, c) = float(T(y, x, c));
                    continue;
                }
                double r = ry[c];
                int l = int(std::ceil(r));
                double s = 0;
                for (int j = -l; j <= l; ++j) {
                    int m = referenceEdge(y + j, db.y0, db.y1, mode);
                    if (m != kNoSample) s += referenceWeight(pyramid, r, j) * T(m, x, c);
                }
                dst.at(x, y, c) = float(s / referenceNorm(pyramid, r));
            }
        }
    }
}

}  // namespace fxx::imaging::test

namespace fxx::imaging::test {

// Deriche's recursion along one line in double precision, with double coefficients computed from
// the formulas (alpha = 1.695 / sigma); the line is extended with its end values.
inline void referenceGaussianLine(std::vector<double>& x, double sigma) {
    std::size_t n = x.size();
    if (n == 0 || sigma <= 0) return;
    double alpha = 1.695 / sigma, e = std::exp(-alpha), e2 = std::exp(-2 * alpha);
    double k = (1 - e) * (1 - e) / (1 + 2 * alpha * e - e2);
    double a0 = k, a1 = k * (alpha - 1) * e, a2 = k * (alpha + 1) * e, a3 = -k * e2, b1 = -2 * e, b2 = e2;
    double cp = (a0 + a1) / (1 + b1 + b2), cn = (a2 + a3) / (1 + b1 + b2);
    std::vector<double> y(n), z(n);
    double xp = x[0], y1 = cp * x[0], y2 = y1;
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = a0 * x[i] + a1 * xp - b1 * y1 - b2 * y2;
        xp = x[i];
        y2 = y1;
        y1 = y[i];
    }
    double xa = x[n - 1], xb = xa, za = cn * xa, zb = za;
    for (std::size_t j = n; j-- > 0;) {
        z[j] = a2 * xa + a3 * xb - b1 * za - b2 * zb;
        xb = xa;
        xa = x[j];
        zb = za;
        za = z[j];
    }
    for (std::size_t i = 0; i < n; ++i) x[i] = y[i] + z[i];
}

// Byte conversion of the 8-bit paths: below 0 gives 0, above 1 gives 255, else floor(v*255 + 0.5).
inline double referenceQuantise(double v) {
    if (v < 0) return 0;
    if (v > 1) return 255;
    return std::floor(v * 255 + 0.5);
}

// Blurs `box` of a (channels-per-pixel) image held as doubles: rows, then columns; `bytes` rounds
// the values (given as byte values) after each pass.
inline void referenceGaussian(std::vector<double>& img, int width, int channels, Rect box, double sx, double sy,
                              bool bytes) {
    auto idx = [&](int x, int y, int c) { return (std::size_t(y) * width + x) * channels + c; };
    auto run = [&](bool rows, double sigma) {
        if (sigma <= 0) return;
        int lines = rows ? box.height() : box.width();
        int len = rows ? box.width() : box.height();
        for (int l = 0; l < lines; ++l)
            for (int c = 0; c < channels; ++c) {
                std::vector<double> v(len);
                for (int i = 0; i < len; ++i) {
                    double s = rows ? img[idx(box.x0 + i, box.y0 + l, c)] : img[idx(box.x0 + l, box.y0 + i, c)];
                    v[i] = bytes ? s / 255.0 : s;
                }
                referenceGaussianLine(v, sigma);
                for (int i = 0; i < len; ++i) {
                    double r = bytes ? referenceQuantise(v[i]) : v[i];
                    if (rows)
                        img[idx(box.x0 + i, box.y0 + l, c)] = r;
                    else
                        img[idx(box.x0 + l, box.y0 + i, c)] = r;
                }
            }
    };
    run(true, sx);
    run(false, sy);
}

}  // namespace fxx::imaging::test

namespace fxx::imaging::test {

// The matte-driven recursion along one line of four-channel pixels in double precision: pixel i
// blurs with sigma * clamp(m[i], 0, 1) (its own coefficients), amounts up to 2^-23 pass through,
// an amount of exactly 0 keeps the pixel and the fourth channel of blurred pixels is clamped.
inline void referenceMatteLine(std::vector<double>& px, std::vector<double> const& m, double sigma) {
    std::size_t n = m.size();
    struct C {
        double a0 = 1, a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0, s = 0;
    };
    std::vector<C> c(n);
    for (std::size_t i = 0; i < n; ++i) {
        double mm = m[i] < 0 ? 0 : (m[i] > 1 ? 1 : m[i]);
        c[i].s = float(sigma) * float(mm);
        if (c[i].s > 1.1920929e-7) {
            double alpha = 1.695 / c[i].s, e = std::exp(-alpha), e2 = std::exp(-2 * alpha);
            double k = (1 - e) * (1 - e) / (1 + 2 * alpha * e - e2);
            c[i] = {k, k * (alpha - 1) * e, k * (alpha + 1) * e, -k * e2, -2 * e, e2, c[i].s};
        }
    }
    for (int ch = 0; ch < 4; ++ch) {
        auto x = [&](std::size_t i) { return px[i * 4 + ch]; };
        std::vector<double> y(n), z(n);
        double p0 = (c[0].a0 + c[0].a1) / (1 + c[0].b1 + c[0].b2);
        double xp = x(0), y1 = p0 * x(0), y2 = y1;
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = c[i].a0 * x(i) + c[i].a1 * xp - c[i].b1 * y1 - c[i].b2 * y2;
            xp = x(i);
            y2 = y1;
            y1 = y[i];
        }
        C const& last = c[n - 1];
        double nl = (last.a2 + last.a3) / (1 + last.b1 + last.b2);
        double xa = x(n - 1), xb = xa, za = nl * xa, zb = za;
        for (std::size_t j = n; j-- > 0;) {
            z[j] = c[j].a2 * xa + c[j].a3 * xb - c[j].b1 * za - c[j].b2 * zb;
            xb = xa;
            xa = x(j);
            zb = za;
            za = z[j];
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (c[i].s == 0) continue;
            double r = y[i] + z[i];
            if (ch == 3) r = r < 0 ? 0 : (r > 1 ? 1 : r);
            px[i * 4 + ch] = r;
        }
    }
}

}  // namespace fxx::imaging::test
