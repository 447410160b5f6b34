#pragma once
// Slow references for the geometry building blocks' tests, written from the definitions and
// sharing no code with the operators: edge folds a period at a time, filtered and bilinear samples
// and projective maps in double precision, pictures made and read pixel by pixel.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "image/Image.h"

namespace fxx::test::geo {

using ImagePtr = boost::intrusive_ptr<Image>;

inline Image::ChannelMask maskOf(int channels) {
    switch (channels) {
    case 1: return Image::kChannelMask_A;
    case 2: return Image::kChannelMask_Dual;
    default: return Image::kChannelMask_RGBA;
    }
}

// A float picture of `size` over `dod` with values from `value(x, y, channel)`.
inline ImagePtr make(Size size, Box const& dod, Image::ChannelMask mask, std::function<float(int, int, int)> const& value,
                     Image::AlphaType alpha = Image::ALPHA_PREMULT) {
    int const n = Image::channelCount(mask);
    ImagePtr image(new Image(Image::Descriptor{size, Image::kFormat_Float, mask, Image::alphaFor(mask, alpha), dod}));
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            for (int c = 0; c < n; ++c) reinterpret_cast<float*>(image->pixel(x, y))[c] = value(x, y, c);
    return image;
}

// Random values in [0, 1] (alpha included), reproducible by seed.
inline ImagePtr noise(Size size, Box const& dod, Image::ChannelMask mask, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    int const n = Image::channelCount(mask);
    std::vector<float> values(std::size_t(std::max(0, dod.width() * dod.height() * n)));
    for (float& v : values) v = u(gen);
    return make(size, dod, mask, [&](int x, int y, int c) {
        return values[std::size_t(((y - dod.y0) * dod.width() + (x - dod.x0)) * n + c)];
    });
}

inline double at(Image const& image, int x, int y, int c) {
    if (!image.dod.contains(x, y)) return 0.0;
    return reinterpret_cast<float const*>(image.pixel(x, y))[c];
}

// Coordinate v of [lo, lo + n) by the edge mode (0 Transparent, 1 Repeat, 2 Reflect, 3 Wrap),
// folded one period at a time; false when nothing is read.
inline bool fold(long& v, long lo, long n, int mode) {
    if (n <= 0) return false;
    if (v >= lo && v < lo + n) return true;
    switch (mode) {
    case 1: v = std::min(std::max(v, lo), lo + n - 1); return true;
    case 2:
        while (v < lo || v >= lo + n) v = v < lo ? 2 * lo - 1 - v : 2 * (lo + n) - 1 - v;
        return true;
    case 3:
        while (v < lo) v += n;
        while (v >= lo + n) v -= n;
        return true;
    default: return false;
    }
}

// The channels of tap (x, y) resolved within the box; zero outside the image's pixels; alpha 1 for
// an RGB image when `rgbAlphaOne`.
inline std::vector<double> tap(Image const& image, Box const& box, long x, long y, int mode, bool rgbAlphaOne = true) {
    int const n = Image::channelCount(image.channelMask);
    std::vector<double> v(std::size_t(n), 0.0);
    if (box.isEmpty() || !fold(x, box.x0, box.width(), mode) || !fold(y, box.y0, box.height(), mode)) return v;
    if (!image.dod.contains(int(x), int(y))) return v;
    for (int c = 0; c < n; ++c) v[std::size_t(c)] = at(image, int(x), int(y), c);
    if (rgbAlphaOne && image.channelMask == Image::kChannelMask_RGB) v[3] = 1.0;
    return v;
}

// The normalised filtered sample at p over the taps within the support.
inline std::vector<double> filtered(Image const& image, Box const& box, int mode, std::function<double(double)> const& w,
                                    double support, double px, double py) {
    int const n = Image::channelCount(image.channelMask);
    std::vector<double> sum(std::size_t(n), 0.0);
    double total = 0.0;
    for (long i = long(std::floor(py - support)); i < long(std::ceil(py + support)); ++i)
        for (long j = long(std::floor(px - support)); j < long(std::ceil(px + support)); ++j) {
            double const k = w(double(j) - px) * w(double(i) - py);
            if (k == 0.0) continue;
            std::vector<double> const v = tap(image, box, j, i, mode);
            for (int c = 0; c < n; ++c) sum[std::size_t(c)] += k * v[std::size_t(c)];
            total += k;
        }
    for (double& s : sum) s /= total == 0.0 ? 1.0 : total;
    return sum;
}

// The Mitchell-Netravali cubic with parameters (B, C), as published.
inline double mitchellNetravali(double x, double B, double C) {
    double const a = std::fabs(x);
    if (a < 1.0) return ((12 - 9 * B - 6 * C) * a * a * a + (-18 + 12 * B + 6 * C) * a * a + (6 - 2 * B)) / 6.0;
    if (a < 2.0) return ((-B - 6 * C) * a * a * a + (6 * B + 30 * C) * a * a + (-12 * B - 48 * C) * a + (8 * B + 24 * C)) / 6.0;
    return 0.0;
}

// A 2D projective map in double: (x, y, 1) -> m (x, y, 1), divided by the third component.
struct H {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    static H translate(double x, double y) {
        H h;
        h.m[0][2] = x, h.m[1][2] = y;
        return h;
    }
    static H scale(double x, double y) {
        H h;
        h.m[0][0] = x, h.m[1][1] = y;
        return h;
    }
    static H rotate(double a) {
        H h;
        h.m[0][0] = std::cos(a), h.m[0][1] = -std::sin(a), h.m[1][0] = std::sin(a), h.m[1][1] = std::cos(a);
        return h;
    }
    static H shear(double ax, double ay) {
        H h;
        h.m[0][1] = std::tan(ax), h.m[1][0] = std::tan(ay);
        return h;
    }
    // The unit square (0,0), (1,0), (1,1), (0,1) onto the quad q (Heckbert's square-to-quad).
    static H squareToQuad(double const q[4][2]) {
        double const dx1 = q[1][0] - q[2][0], dx2 = q[3][0] - q[2][0], dx3 = q[0][0] - q[1][0] + q[2][0] - q[3][0];
        double const dy1 = q[1][1] - q[2][1], dy2 = q[3][1] - q[2][1], dy3 = q[0][1] - q[1][1] + q[2][1] - q[3][1];
        double const den = dx1 * dy2 - dx2 * dy1;
        double const g = (dx3 * dy2 - dx2 * dy3) / den, hh = (dx1 * dy3 - dx3 * dy1) / den;
        H r;
        r.m[0][0] = q[1][0] - q[0][0] + g * q[1][0], r.m[0][1] = q[3][0] - q[0][0] + hh * q[3][0], r.m[0][2] = q[0][0];
        r.m[1][0] = q[1][1] - q[0][1] + g * q[1][1], r.m[1][1] = q[3][1] - q[0][1] + hh * q[3][1], r.m[1][2] = q[0][1];
        r.m[2][0] = g, r.m[2][1] = hh, r.m[2][2] = 1;
        return r;
    }

    H operator*(H const& o) const {
        H r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                r.m[i][j] = 0;
                for (int k = 0; k < 3; ++k) r.m[i][j] += m[i][k] * o.m[k][j];
            }
        return r;
    }
    H inverse() const {
        H r;
        double const a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
                     h = m[2][1], i = m[2][2];
        double const det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        r.m[0][0] = (e * i - f * h) / det, r.m[0][1] = (c * h - b * i) / det, r.m[0][2] = (b * f - c * e) / det;
        r.m[1][0] = (f * g - d * i) / det, r.m[1][1] = (a * i - c * g) / det, r.m[1][2] = (c * d - a * f) / det;
        r.m[2][0] = (d * h - e * g) / det, r.m[2][1] = (b * g - a * h) / det, r.m[2][2] = (a * e - b * d) / det;
        return r;
    }
    void apply(double x, double y, double& ox, double& oy) const {
        double const w = m[2][0] * x + m[2][1] * y + m[2][2];
        ox = (m[0][0] * x + m[0][1] * y + m[0][2]) / w;
        oy = (m[1][0] * x + m[1][1] * y + m[1][2]) / w;
    }
};

// The largest difference of two float images over the box (channels of the first; a pixel outside
// an image's data box counts as zero there; NaN as infinitely different).
inline double maxDiff(Image const& a, Image const& b, Box const& box) {
    int const n = Image::channelCount(a.channelMask);
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < n; ++c) {
                double const d = std::fabs(at(a, x, y, c) - at(b, x, y, c));
                if (!(d <= worst)) worst = std::isnan(d) ? INFINITY : d;
            }
    return worst;
}

}  // namespace fxx::test::geo
