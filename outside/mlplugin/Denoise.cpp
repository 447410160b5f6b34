#include "outside/mlplugin/Denoise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

namespace mlplugin {

namespace {

// Per strength: the non-local means strength and the Wiener factor, for luma and for chroma, in
// multiples of the noise at the level filtered. Strong is about what leaves the least error at a
// noise of 0.02 to 0.08 on the benchmark's photographs; Light about half as strong.
struct Setting {
    float lumaH, lumaWiener, chromaH, chromaWiener;
};
// The noise a clean camera or an 8-bit file carries (under an 8-bit step): counted as none, so
// clean footage passes unchanged, and taken out of higher levels in quadrature.
constexpr float kNoiseFloor = 0.003f;

constexpr std::array<Setting, 2> kSettings{{
    {0.4f, 0.4f, 0.6f, 0.6f},  // Light
    {0.7f, 1.0f, 1.0f, 1.0f},  // Strong
}};

cv::Mat half(cv::Mat const& m) {
    cv::Mat o;
    cv::resize(m, o, cv::Size((m.cols + 1) / 2, (m.rows + 1) / 2), 0, 0, cv::INTER_AREA);
    return o;
}

// The search window of the non-local means, at the reduced size: 13 and 15 pixels took the error
// no lower on the benchmark's photographs at any noise, and cost up to twice as much.
constexpr int kSearch = 11;

// Non-local means of float planes (one or two channels): mapped onto 16 bits over their range (at
// least lo .. hi), the strength given in the planes' units.
cv::Mat nonLocalMeans(cv::Mat const& planes, float h, float lo, float hi) {
    double minimum = 0, maximum = 0;
    cv::minMaxLoc(planes.reshape(1), &minimum, &maximum);
    lo = std::min(lo, float(minimum));
    hi = std::max(hi, float(maximum));
    float const scale = 65535.0f / (hi - lo);
    cv::Mat words;
    planes.convertTo(words, CV_16U, scale, -lo * scale);
    cv::Mat filtered;
    std::vector<float> const strength{std::max(h * scale, 1.0f)};
    cv::fastNlMeansDenoising(words, filtered, strength, 5, kSearch, cv::NORM_L1);
    cv::Mat out;
    filtered.convertTo(out, CV_32F, 1.0 / scale, lo);
    return out;
}

// The mean over a 5 x 5 window, the edge mirrored (as BORDER_REFLECT), rows on OpenCV's threads
// (its own box filter runs on one).
cv::Mat box5(cv::Mat const& m) {
    int const n = m.channels(), w = m.cols, h = m.rows;
    auto const mirror = [](int i, int size) {
        if (size == 1) return 0;
        while (i < 0 || i >= size) i = i < 0 ? -i - 1 : 2 * size - i - 1;
        return i;
    };
    cv::Mat across(m.size(), m.type()), out(m.size(), m.type());
    cv::parallel_for_(cv::Range(0, h), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const* p = m.ptr<float>(y);
            float* o = across.ptr<float>(y);
            auto const edge = [&](int x) {
                for (int c = 0; c < n; ++c) {
                    float sum = 0;
                    for (int d = -2; d <= 2; ++d) sum += p[std::int64_t(mirror(x + d, w)) * n + c];
                    o[std::int64_t(x) * n + c] = sum;
                }
            };
            for (int x = 0; x < std::min(2, w); ++x) edge(x);
            std::int64_t const step = n, end = std::int64_t(w - 2) * n;
            for (std::int64_t i = 2 * step; i < end; ++i)
                o[i] = p[i - 2 * step] + p[i - step] + p[i] + p[i + step] + p[i + 2 * step];
            for (int x = std::max(2, w - 2); x < w; ++x) edge(x);
        }
    });
    std::int64_t const width = std::int64_t(w) * n;
    cv::parallel_for_(cv::Range(0, h), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const* r[5];
            for (int d = -2; d <= 2; ++d) r[d + 2] = across.ptr<float>(mirror(y + d, h));
            float* o = out.ptr<float>(y);
            for (std::int64_t x = 0; x < width; ++x) o[x] = (r[0][x] + r[1][x] + r[2][x] + r[3][x] + r[4][x]) * (1.0f / 25);
        }
    });
    return out;
}

// One octave up: the filtered coarse planes enlarged, plus the band the fine planes hold above
// their own coarse version, kept where it stands above its noise s[c]: band x max(0, 1 - f s^2 / v),
// v the band's variance over a 5 x 5 window.
cv::Mat octaveUp(cv::Mat const& fine, cv::Mat const& coarse, cv::Mat const& filtered, std::array<float, 2> const& s,
                 float f) {
    int const n = fine.channels();
    cv::Mat base, kept, band(fine.size(), fine.type()), square(fine.size(), fine.type());
    cv::resize(coarse, base, fine.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(filtered, kept, fine.size(), 0, 0, cv::INTER_LINEAR);
    std::int64_t const width = std::int64_t(fine.cols) * n;
    cv::parallel_for_(cv::Range(0, fine.rows), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const *p = fine.ptr<float>(y), *b = base.ptr<float>(y);
            float *d = band.ptr<float>(y), *q = square.ptr<float>(y);
            for (std::int64_t x = 0; x < width; ++x) d[x] = p[x] - b[x], q[x] = d[x] * d[x];
        }
    });
    cv::Mat const mean = box5(band), meanSquare = box5(square);
    std::array<float, 2> const noise{f * s[0] * s[0], f * s[1] * s[1]};
    cv::parallel_for_(cv::Range(0, fine.rows), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const *d = band.ptr<float>(y), *m = mean.ptr<float>(y), *q = meanSquare.ptr<float>(y);
            float* o = kept.ptr<float>(y);
            for (std::int64_t x = 0; x < width; ++x) {
                float const v = std::max(q[x] - m[x] * m[x], 1e-12f);
                o[x] += d[x] * std::max(0.0f, 1.0f - noise[std::size_t(x % n)] / v);
            }
        }
    });
    return kept;
}

// Planes of noise s[c] (one or two channels): non-local means `levels` octaves down, the bands
// above it Wiener-kept on the way back up.
cv::Mat filterPlanes(cv::Mat const& planes, std::array<float, 2> const& s, float h, float f, int levels, float lo,
                     float hi) {
    std::vector<cv::Mat> pyramid{planes};
    for (int i = 0; i < levels; ++i) pyramid.push_back(half(pyramid.back()));
    float const level = planes.channels() == 1 ? s[0] : 0.5f * (s[0] + s[1]);
    float const coarse = level / float(1 << levels);
    cv::Mat out = nonLocalMeans(pyramid.back(), h * coarse, lo, hi);
    for (int i = levels - 1; i >= 0; --i) {
        // Averaging two by two halves the deviation of white noise; the band keeps 3/4 of its variance.
        float const k = std::sqrt(0.75f) / float(1 << i);
        out = octaveUp(pyramid[std::size_t(i)], pyramid[std::size_t(i) + 1], out, {s[0] * k, s[1] * k}, f);
    }
    return out;
}

// Noise at or under the floor is none; the rest, in quadrature.
float aboveFloor(float level) { return std::sqrt(std::max(0.0f, level * level - kNoiseFloor * kNoiseFloor)); }

}  // namespace

namespace {

// noiseLevel of channel c of a float picture of one or more channels (read in place).
float channelNoise(cv::Mat const& plane, int c) {
    int const n = plane.channels();
    int const w = plane.cols / 2, h = plane.rows / 2;
    int const bw = w / 8, bh = h / 8;
    if (bw < 1 || bh < 1) return 0.0f;
    std::vector<float> estimates(std::size_t(bw) * std::size_t(bh));
    cv::parallel_for_(cv::Range(0, bh), [&](cv::Range const& rows) {
        std::array<float, 64> values;
        for (int by = rows.start; by < rows.end; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                std::size_t k = 0;
                for (int j = 0; j < 8; ++j) {
                    float const* r0 = plane.ptr<float>(2 * (by * 8 + j));
                    float const* r1 = plane.ptr<float>(2 * (by * 8 + j) + 1);
                    for (int i = 0; i < 8; ++i) {
                        std::ptrdiff_t const x = std::ptrdiff_t(2 * (bx * 8 + i)) * n + c;
                        values[k++] = std::fabs(r0[x] - r0[x + n] - r1[x] + r1[x + n]) * 0.5f;
                    }
                }
                std::nth_element(values.begin(), values.begin() + 32, values.end());
                estimates[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = values[32] / 0.6745f;
            }
    });
    auto const tenth = estimates.begin() + std::ptrdiff_t(estimates.size() / 10);
    std::nth_element(estimates.begin(), tenth, estimates.end());
    return *tenth / 0.824f;
}

}  // namespace

float noiseLevel(cv::Mat const& plane) { return channelNoise(plane, 0); }

cv::Mat denoise(cv::Mat const& rgba, DenoiseStrength strength) {
    Setting const& k = kSettings[std::size_t(strength)];
    int const W = rgba.cols, H = rgba.rows;
    cv::Mat luma(H, W, CV_32F), chroma(H, W, CV_32FC2);
    cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const* p = rgba.ptr<float>(y);
            float* Y = luma.ptr<float>(y);
            float* C = chroma.ptr<float>(y);
            for (int x = 0; x < W; ++x, p += 4) {
                Y[x] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                C[2 * x] = -0.168736f * p[0] - 0.331264f * p[1] + 0.5f * p[2];
                C[2 * x + 1] = 0.5f * p[0] - 0.418688f * p[1] - 0.081312f * p[2];
            }
        }
    });
    float const sy = aboveFloor(noiseLevel(luma));
    cv::Mat const y = sy > 0 ? filterPlanes(luma, {sy, sy}, k.lumaH, k.lumaWiener, 1, 0.0f, 1.0f) : luma;
    // Cb and Cr are filtered together (their patches compared as pairs), each band by its own noise
    // (measured in place, each channel of the pairs).
    std::array<float, 2> const sc{aboveFloor(channelNoise(chroma, 0)), aboveFloor(channelNoise(chroma, 1))};
    cv::Mat const c = sc[0] > 0 || sc[1] > 0 ? filterPlanes(chroma, sc, k.chromaH, k.chromaWiener, 2, -0.5f, 0.5f) : chroma;
    cv::Mat result(H, W, CV_32FC4);
    cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            float const* a = rgba.ptr<float>(r);
            float const* Y = y.ptr<float>(r);
            float const* C = c.ptr<float>(r);
            float* o = result.ptr<float>(r);
            for (int x = 0; x < W; ++x, o += 4) {
                float const cb = C[2 * x], cr = C[2 * x + 1];
                o[0] = Y[x] + 1.402f * cr;
                o[1] = Y[x] - 0.344136f * cb - 0.714136f * cr;
                o[2] = Y[x] + 1.772f * cb;
                o[3] = a[std::int64_t(x) * 4 + 3];
            }
        }
    });
    return result;
}

}  // namespace mlplugin
