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
// noise of 0.02 to 0.08 on the benchmark's photographs; Light about half as strong. (Set a tenth
// above where they stood when the level read the flattest blocks' fine band alone, which read
// about a tenth more noise than there was.)
struct Setting {
    float lumaH, lumaWiener, chromaH, chromaWiener;
};
// The noise a clean camera or an 8-bit file carries (under an 8-bit step): counted as none, so
// clean footage passes unchanged, and taken out of higher levels in quadrature.
constexpr float kNoiseFloor = 0.003f;

constexpr std::array<Setting, 2> kSettings{{
    {0.44f, 0.44f, 0.66f, 0.66f},  // Light
    {0.77f, 1.1f, 1.1f, 1.1f},  // Strong
}};

cv::Mat half(cv::Mat const& m) {
    cv::Mat o;
    cv::resize(m, o, cv::Size((m.cols + 1) / 2, (m.rows + 1) / 2), 0, 0, cv::INTER_AREA);
    return o;
}

// The non-local means' patches and search window, at the reduced size: searching 9, 11, 13 or 15
// pixels took the error on the benchmark's photographs no lower at any noise (by 0.0001 at most),
// and cost up to four times as much.
constexpr int kPatch = 5, kSearch = 7;

// Rows a strip of the non-local means holds at least: each strip also reads the rows its search
// and patches reach beyond it.
constexpr int kMinStrip = 32;

// One set of planes to filter (luma, or the two chroma planes): its pyramid, down to the level
// the non-local means filter, and that level filtered.
struct Planes {
    std::vector<cv::Mat> pyramid;
    std::array<float, 2> s;  // the noise of each channel at the full size
    float h, f;              // the non-local means' strength and the Wiener factor, in noise levels
    float lo, hi;            // the range the 16-bit words map at least
    cv::Mat filtered;        // the coarsest level filtered
};

Planes planesOf(cv::Mat const& planes, std::array<float, 2> const& s, float h, float f, int levels, float lo, float hi) {
    Planes p{{planes}, s, h, f, lo, hi, {}};
    for (int i = 0; i < levels; ++i) p.pyramid.push_back(half(p.pyramid.back()));
    return p;
}

// Non-local means of the coarsest level of every set (one or two channels): mapped onto 16 bits
// over its range (at least lo .. hi), the strength given in the planes' units. The levels are
// cut into strips of rows, each read with the rows its search and patches reach, and the strips of
// all the sets go to OpenCV's threads in one loop: a call of its own per level left most threads
// idle on the chroma's few rows (OpenCV cuts a level into as many stripes as it has 65536 pixels).
void nonLocalMeans(std::vector<Planes*> const& sets) {
    struct Job {
        Planes* planes;
        cv::Mat words;
        float scale, lo, strength;
    };
    struct Strip {
        std::size_t job;
        int y0, y1;
    };
    std::vector<Job> jobs;
    int rows = 0;
    for (Planes* p : sets) {
        cv::Mat const& level = p->pyramid.back();
        double minimum = 0, maximum = 0;
        cv::minMaxLoc(level.reshape(1), &minimum, &maximum);
        float const lo = std::min(p->lo, float(minimum)), hi = std::max(p->hi, float(maximum));
        float const scale = 65535.0f / (hi - lo);
        float const noise = (level.channels() == 1 ? p->s[0] : 0.5f * (p->s[0] + p->s[1])) / float(1 << (p->pyramid.size() - 1));
        Job j{p, {}, scale, lo, std::max(p->h * noise * scale, 1.0f)};
        level.convertTo(j.words, CV_16U, scale, -lo * scale);
        p->filtered.create(level.size(), level.type());
        jobs.push_back(j);
        rows += level.rows;
    }
    int const height = std::max(kMinStrip, (rows + 3 * cv::getNumThreads() - 1) / (3 * cv::getNumThreads()));
    std::vector<Strip> strips;
    for (std::size_t j = 0; j < jobs.size(); ++j)
        for (int y = 0; y < jobs[j].words.rows; y += height) strips.push_back({j, y, std::min(jobs[j].words.rows, y + height)});
    int const reach = kSearch / 2 + kPatch / 2;
    cv::parallel_for_(cv::Range(0, int(strips.size())), [&](cv::Range const& range) {
        for (int i = range.start; i < range.end; ++i) {
            Strip const& t = strips[std::size_t(i)];
            Job const& j = jobs[t.job];
            int const a = std::max(0, t.y0 - reach), b = std::min(j.words.rows, t.y1 + reach);
            cv::Mat part;
            // Inside this loop OpenCV runs the call's own loop on this thread.
            cv::fastNlMeansDenoising(j.words.rowRange(a, b), part, std::vector<float>{j.strength}, kPatch, kSearch, cv::NORM_L1);
            cv::Mat rowsOut = j.planes->filtered.rowRange(t.y0, t.y1);
            part.rowRange(t.y0 - a, t.y1 - a).convertTo(rowsOut, CV_32F, 1.0 / j.scale, j.lo);
        }
    }, double(strips.size()));
}

// Index i of a line of n pixels mirrored into it, the edge pixel doubled (as BORDER_REFLECT).
int mirror(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
}

// Where position i of a line of `to` pixels reads a line of `from` pixels in OpenCV's linear
// resize: (1 - w) of pixel i0 and w of pixel i1, the ends clamped.
struct LinearTaps {
    std::vector<int> i0, i1;
    std::vector<float> w;
};
LinearTaps linearTaps(int from, int to) {
    LinearTaps t{std::vector<int>(std::size_t(to)), std::vector<int>(std::size_t(to)), std::vector<float>(std::size_t(to))};
    double const scale = double(from) / double(to);
    for (int i = 0; i < to; ++i) {
        float const f = float((i + 0.5) * scale - 0.5);
        int s = int(std::floor(f));
        float w = f - float(s);
        if (s < 0) s = 0, w = 0;
        if (s >= from - 1) s = from - 1, w = 0;
        t.i0[std::size_t(i)] = s, t.i1[std::size_t(i)] = std::min(s + 1, from - 1), t.w[std::size_t(i)] = w;
    }
    return t;
}

// Row y of `coarse` (N channels) enlarged to `out` by the taps; `line` holds a coarse row.
template <int N>
void enlargedRow(cv::Mat const& coarse, LinearTaps const& across, LinearTaps const& down, int y, float* line, float* out) {
    std::size_t const k = std::size_t(y);
    float const* r0 = coarse.ptr<float>(down.i0[k]);
    float const* r1 = coarse.ptr<float>(down.i1[k]);
    float const wy = down.w[k];
    std::int64_t const cw = std::int64_t(coarse.cols) * N;
    for (std::int64_t i = 0; i < cw; ++i) line[i] = r0[i] + wy * (r1[i] - r0[i]);
    for (std::size_t x = 0; x < across.w.size(); ++x) {
        float const* a = line + std::int64_t(across.i0[x]) * N;
        float const* b = line + std::int64_t(across.i1[x]) * N;
        float const wx = across.w[x];
        for (int c = 0; c < N; ++c) out[std::int64_t(x) * N + c] = a[c] + wx * (b[c] - a[c]);
    }
}

// The sums over five pixels of a row of w pixels of n channels, the ends mirrored.
void acrossFive(float const* p, int w, int n, float* o) {
    auto const edge = [&](int x) {
        for (int c = 0; c < n; ++c) {
            float sum = 0;
            for (int d = -2; d <= 2; ++d) sum += p[std::int64_t(mirror(x + d, w)) * n + c];
            o[std::int64_t(x) * n + c] = sum;
        }
    };
    for (int x = 0; x < std::min(2, w); ++x) edge(x);
    std::int64_t const step = n, end = std::int64_t(w - 2) * n;
    for (std::int64_t i = 2 * step; i < end; ++i) o[i] = p[i - 2 * step] + p[i - step] + p[i] + p[i + step] + p[i + 2 * step];
    for (int x = std::max(2, w - 2); x < w; ++x) edge(x);
}

// One octave up: the filtered coarse planes enlarged, plus the band the fine planes hold above
// their own coarse version, kept where it stands above its noise s[c]: band x max(0, 1 - f s^2 / v),
// v the band's variance over a 5 x 5 window (the edges mirrored). Each band of rows streams
// through five rows of the band and of its window sums, so that no whole plane but the result is
// made (at 4K the fresh planes cost more to touch than the arithmetic on them).
template <int N>
cv::Mat octaveUp(cv::Mat const& fine, cv::Mat const& coarse, cv::Mat const& filtered, std::array<float, 2> const& s,
                 float f) {
    int const n = N, W = fine.cols, H = fine.rows;
    std::int64_t const width = std::int64_t(W) * n;
    std::size_t const row = std::size_t(width);
    LinearTaps const across = linearTaps(coarse.cols, W), down = linearTaps(coarse.rows, H);
    std::array<float, 2> const noise{f * s[0] * s[0], f * s[1] * s[1]};
    cv::Mat kept(fine.size(), fine.type());
    int const stripes = std::max(1, std::min(H / 16, 4 * cv::getNumThreads()));
    cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
        // Rows j = y - 2 .. y + 2 of the band d, of its sums across and of those of d^2, in a ring.
        std::vector<float> band(5 * row), sums(5 * row), squares(5 * row), line(std::size_t(coarse.cols) * std::size_t(n)),
            base(row), square(row);
        auto const slot = [&](int j) { return std::size_t((j - rows.start + 2) % 5) * row; };
        auto const fill = [&](int j) {
            int const r = mirror(j, H);
            enlargedRow<N>(coarse, across, down, r, line.data(), base.data());
            float const* p = fine.ptr<float>(r);
            float* d = band.data() + slot(j);
            for (std::int64_t i = 0; i < width; ++i) d[i] = p[i] - base[std::size_t(i)], square[std::size_t(i)] = d[i] * d[i];
            acrossFive(d, W, n, sums.data() + slot(j));
            acrossFive(square.data(), W, n, squares.data() + slot(j));
        };
        for (int j = rows.start - 2; j < rows.start + 2; ++j) fill(j);
        for (int y = rows.start; y < rows.end; ++y) {
            fill(y + 2);
            float const* d = band.data() + slot(y);
            float const* m[5];
            float const* q[5];
            for (int k = 0; k < 5; ++k) m[k] = sums.data() + slot(y - 2 + k), q[k] = squares.data() + slot(y - 2 + k);
            float* o = kept.ptr<float>(y);
            enlargedRow<N>(filtered, across, down, y, line.data(), o);
            for (std::int64_t i = 0; i < width; ++i) {
                float const mean = (m[0][i] + m[1][i] + m[2][i] + m[3][i] + m[4][i]) * (1.0f / 25);
                float const meanSquare = (q[0][i] + q[1][i] + q[2][i] + q[3][i] + q[4][i]) * (1.0f / 25);
                float const v = std::max(meanSquare - mean * mean, 1e-12f);
                o[i] += d[i] * std::max(0.0f, 1.0f - noise[std::size_t(i & (N - 1))] / v);
            }
        }
    }, stripes);
    return kept;
}

// The set filtered: its non-local means enlarged an octave at a time, the bands above it
// Wiener-kept on the way back up.
cv::Mat octavesUp(Planes const& p) {
    cv::Mat out = p.filtered;
    for (std::size_t i = p.pyramid.size() - 1; i-- > 0;) {
        // Averaging two by two halves the deviation of white noise; the band keeps 3/4 of its variance.
        float const k = std::sqrt(0.75f) / float(1 << i);
        std::array<float, 2> const s{p.s[0] * k, p.s[1] * k};
        out = p.pyramid[i].channels() == 1 ? octaveUp<1>(p.pyramid[i], p.pyramid[i + 1], out, s, p.f)
                                           : octaveUp<2>(p.pyramid[i], p.pyramid[i + 1], out, s, p.f);
    }
    return out;
}

// Noise at or under the floor is none; the rest, in quadrature.
float aboveFloor(float level) { return std::sqrt(std::max(0.0f, level * level - kNoiseFloor * kNoiseFloor)); }

}  // namespace

namespace {

// The blocks of the level (Denoise.h): their side in coefficients of the finest band, the smaller
// side on pictures with fewer than kFewBlocks of the larger, and what the median of the flattest
// tenth's n1 reads of pure noise at each side (drawn from Gaussian noise).
constexpr int kLargeBlock = 16, kSmallBlock = 8, kFewBlocks = 100;
constexpr float kLargeBias = 0.892f, kSmallBias = 0.793f;

// The median absolute value of v[0 .. n) over 0.6745 (v reordered), a bad sample's difference
// (NaN, infinite: a render's bad pixel) counted as 0, so that the order the median needs exists.
float robustDeviation(float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) v[i] = std::isfinite(v[i]) ? std::fabs(v[i]) : 0.0f;
    std::nth_element(v, v + n / 2, v + n);
    return v[n / 2] / 0.6745f;
}

float median(std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// noiseLevel of channel c of a float picture of one or more channels (read in place).
float channelNoise(cv::Mat const& plane, int c) {
    int const n = plane.channels();
    int const w = plane.cols / 2, h = plane.rows / 2;  // the finest band's size
    int const b = (w / kLargeBlock) * (h / kLargeBlock) >= kFewBlocks ? kLargeBlock : kSmallBlock;
    float const bias = b == kLargeBlock ? kLargeBias : kSmallBias;
    int const bw = w / b, bh = h / b;
    if (bw < 1 || bh < 1) return 0.0f;
    // The 2 x 2 cell (i, j) of block (bx, by): its diagonal difference and its mean.
    auto const cell = [&](int bx, int by, int i, int j, float& diagonal, float& mean) {
        float const* r0 = plane.ptr<float>(2 * (by * b + j));
        float const* r1 = plane.ptr<float>(2 * (by * b + j) + 1);
        std::ptrdiff_t const x = std::ptrdiff_t(2 * (bx * b + i)) * n + c;
        diagonal = (r0[x] - r0[x + n] - r1[x] + r1[x + n]) * 0.5f;
        mean = (r0[x] + r0[x + n] + r1[x] + r1[x + n]) * 0.25f;
    };
    std::vector<float> fine(std::size_t(bw) * std::size_t(bh));
    cv::parallel_for_(cv::Range(0, bh), [&](cv::Range const& rows) {
        std::vector<float> values(std::size_t(b) * std::size_t(b));
        for (int by = rows.start; by < rows.end; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                float mean = 0;
                for (int j = 0; j < b; ++j)
                    for (int i = 0; i < b; ++i) cell(bx, by, i, j, values[std::size_t(j * b + i)], mean);
                fine[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = robustDeviation(values.data(), values.size());
            }
    });
    // The flattest tenth, and the band an octave down of each of its blocks.
    std::vector<int> order(fine.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::size_t const tenth = std::max<std::size_t>(1, order.size() / 10);
    std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(tenth - 1), order.end(),
                     [&](int x, int y) { return fine[std::size_t(x)] < fine[std::size_t(y)]; });
    std::vector<float> m1(tenth), m2(tenth);
    cv::parallel_for_(cv::Range(0, int(tenth)), [&](cv::Range const& range) {
        std::vector<float> means(std::size_t(b) * std::size_t(b)), values(std::size_t(b - 1) * std::size_t(b - 1));
        for (int k = range.start; k < range.end; ++k) {
            int const block = order[std::size_t(k)], bx = block % bw, by = block / bw;
            float diagonal = 0;
            for (int j = 0; j < b; ++j)
                for (int i = 0; i < b; ++i) cell(bx, by, i, j, diagonal, means[std::size_t(j * b + i)]);
            std::size_t v = 0;
            for (int j = 0; j + 1 < b; ++j)
                for (int i = 0; i + 1 < b; ++i) {
                    float const* p = &means[std::size_t(j * b + i)];
                    values[v++] = (p[0] - p[1] - p[b] + p[b + 1]) * 0.5f;
                }
            m1[std::size_t(k)] = fine[std::size_t(block)];
            m2[std::size_t(k)] = robustDeviation(values.data(), values.size());
        }
    });
    float const a = median(m1) / bias, down = median(m2);
    return std::sqrt(std::max(0.0f, 4.0f / 3.0f * (a * a - down * down)));
}

}  // namespace

float noiseLevel(cv::Mat const& plane) { return channelNoise(plane, 0); }

void denoise(cv::Mat const& rgba, DenoiseStrength strength, cv::Mat& out) {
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
    // Cb and Cr are filtered together (their patches compared as pairs), each band by its own noise
    // (measured in place, each channel of the pairs).
    std::array<float, 2> const sc{aboveFloor(channelNoise(chroma, 0)), aboveFloor(channelNoise(chroma, 1))};
    out.create(H, W, CV_32FC4);
    if (sy == 0 && sc[0] == 0 && sc[1] == 0) {
        rgba.copyTo(out);
        return;
    }
    // Luma's non-local means on half the size, chroma's on a quarter.
    Planes yp, cp;
    std::vector<Planes*> sets;
    if (sy > 0) yp = planesOf(luma, {sy, sy}, k.lumaH, k.lumaWiener, 1, 0.0f, 1.0f), sets.push_back(&yp);
    if (sc[0] > 0 || sc[1] > 0) cp = planesOf(chroma, sc, k.chromaH, k.chromaWiener, 2, -0.5f, 0.5f), sets.push_back(&cp);
    nonLocalMeans(sets);
    cv::Mat const y = sy > 0 ? octavesUp(yp) : luma;
    cv::Mat const c = sc[0] > 0 || sc[1] > 0 ? octavesUp(cp) : chroma;
    cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            float const* a = rgba.ptr<float>(r);
            float const* Y = y.ptr<float>(r);
            float const* C = c.ptr<float>(r);
            float* o = out.ptr<float>(r);
            for (int x = 0; x < W; ++x, o += 4) {
                float const cb = C[2 * x], cr = C[2 * x + 1];
                o[0] = Y[x] + 1.402f * cr;
                o[1] = Y[x] - 0.344136f * cb - 0.714136f * cr;
                o[2] = Y[x] + 1.772f * cb;
                o[3] = a[std::int64_t(x) * 4 + 3];
            }
        }
    });
}

}  // namespace mlplugin
