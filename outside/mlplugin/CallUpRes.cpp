// Enlargement (target 2): OpenCV's Lanczos resize (bilinear in test mode) of the current frame,
// written over the output's rect of the enlarged frame.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "core/Clones.h"
#include "outside/mlplugin/Calls.h"

namespace mlplugin {
namespace {

// ---- enlargement by a whole factor, straight into the output ----------------------------------

// resize's Lanczos weights for a source position's fraction x (its interpolateLanczos4): the
// eight taps' sin(pi t) / (pi t)^2 sin(pi t / 4) from one sine and cosine in double, each cast to
// float and the eight normalised to sum 1 in float; the tap on the position itself alone at x 0.
void lanczosWeights(float x, float* w) {
    static double const s45 = 0.70710678118654752440084436210485;
    static double const cs[8][2] = {{1, 0}, {-s45, -s45}, {0, 1}, {s45, -s45}, {-1, 0}, {s45, s45}, {0, -1}, {-s45, s45}};
    if (x < FLT_EPSILON) {
        for (int i = 0; i < 8; ++i) w[i] = 0;
        w[3] = 1;
        return;
    }
    float sum = 0;
    double const y0 = -(x + 3) * M_PI * 0.25, s0 = std::sin(y0), c0 = std::cos(y0);
    for (int i = 0; i < 8; ++i) {
        double const y = -(x + 3 - i) * M_PI * 0.25;
        w[i] = float((cs[i][0] * s0 + cs[i][1] * c0) / (y * y));
        sum += w[i];
    }
    sum = 1.0f / sum;
    for (int i = 0; i < 8; ++i) w[i] *= sum;
}

using V8 = float __attribute__((vector_size(32)));
using V4 = float __attribute__((vector_size(16)));

// Unaligned loads and stores (vectors by reference: an AVX vector passed by value changes the ABI
// between the two builds of a clone).
template <typename V>
[[gnu::always_inline]] inline V& loaded(V& v, float const* p) {
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename V>
[[gnu::always_inline]] inline void store(float* p, V const& v) {
    std::memcpy(p, &v, sizeof v);
}

// Where enlarged position b = k q + j reads: the eight frame pixels from q + base[j] - 3, by the
// weights w[j] (resize places b at (b + 0.5) / k - 0.5, exact in float at these k).
struct Phases {
    int k;
    int base[8];
    float w[8][8];
    explicit Phases(int factor) : k(factor) {
        for (int j = 0; j < k; ++j) {
            float const p = float((j + 0.5) * (1.0 / k) - 0.5);
            base[j] = int(std::floor(p));
            lanczosWeights(p - float(base[j]), w[j]);
        }
    }
};

// One frame row enlarged across over the enlarged columns [b0, b1), from `line`, the row's pixels
// from column `lo` on with its ends repeated (four floats a pixel): each position's eight taps
// summed in order from the first, as resize sums them. At 2 the two positions of a frame pixel
// are made together, one vector of eight.
FXX_CLONES void acrossRow(Phases const& ph, float const* line, int lo, int b0, int b1, float* out) {
    int b = b0;
    if (ph.k == 2) {
        V8 w[8];
        for (int t = 0; t < 8; ++t)
            for (int l = 0; l < 8; ++l) w[t][l] = ph.w[l / 4][t];
        if (b & 1) {
            int const q = b / 2;
            float const* p = line + std::ptrdiff_t(q + ph.base[1] - 3 - lo) * 4;
            V4 tap, v = loaded(tap, p) * ph.w[1][0];
            for (int t = 1; t < 8; ++t) v += loaded(tap, p + 4 * t) * ph.w[1][t];
            store(out, v);
            out += 4, ++b;
        }
        for (; b + 2 <= b1; b += 2, out += 8) {
            // Position 2 q reads from q - 4, 2 q + 1 from q - 3: the two pixels side by side.
            float const* p = line + std::ptrdiff_t(b / 2 - 4 - lo) * 4;
            V8 tap, v = loaded(tap, p) * w[0];
            for (int t = 1; t < 8; ++t) v += loaded(tap, p + 4 * t) * w[t];
            store(out, v);
        }
    }
    for (; b < b1; ++b, out += 4) {
        int const q = b / ph.k, j = b % ph.k;
        float const* p = line + std::ptrdiff_t(q + ph.base[j] - 3 - lo) * 4;
        V4 tap, v = loaded(tap, p) * ph.w[j][0];
        for (int t = 1; t < 8; ++t) v += loaded(tap, p + 4 * t) * ph.w[j][t];
        store(out, v);
    }
}

// Columns lo .. hi of a frame row of w pixels into `line`, a bad sample (NaN, infinite) as 0 and
// the columns off the row as its end pixels.
FXX_CLONES void frameLine(float const* row, int w, int lo, int hi, float* line) {
    int const first = std::clamp(lo, 0, w - 1), last = std::clamp(hi, 0, w - 1);
    float* d = line + std::ptrdiff_t(first - lo) * 4;
    std::int64_t const n = std::int64_t(last - first + 1) * 4;
    float const* s = row + std::int64_t(first) * 4;
    for (std::int64_t i = 0; i < n; ++i) d[i] = s[i] - s[i] == 0.0f ? s[i] : 0.0f;  // x - x is NaN for NaN and infinity
    for (int x = lo; x < first; ++x) std::memcpy(line + std::ptrdiff_t(x - lo) * 4, d, 4 * sizeof(float));
    for (int x = last + 1; x <= hi; ++x)
        std::memcpy(line + std::ptrdiff_t(x - lo) * 4, line + std::ptrdiff_t(last - lo) * 4, 4 * sizeof(float));
}

// Output floats [i, i + 8) from the eight enlarged rows r[0 .. 8) by the weights w, into v: the
// last row's product first and each row before it added to it, as resize's vertical sum runs.
// (Through a reference, as `loaded`: a vector returned by value changes the ABI without AVX.)
[[gnu::always_inline]] inline V8& downSum(V8& v, float const* const* r, float const* w, std::int64_t i) {
    V8 row;
    v = loaded(row, r[7] + i) * w[7];
    for (int t = 6; t >= 0; --t) v = loaded(row, r[t] + i) * w[t] + v;
    return v;
}

// An output row from the eight enlarged rows, n floats (downSum). With `stream` (and o on 16
// bytes) the row is stored past the cache: an enlarged frame too large to stay there is otherwise
// read from memory into the cache before each line of it is written.
FXX_CLONES void downRows(float const* const* r, float const* w, std::int64_t n, float* o, bool stream) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    if (stream && reinterpret_cast<std::uintptr_t>(o) % 16 == 0)
        for (; i + 8 <= n; i += 8) {
            V8 v;
            downSum(v, r, w, i);
            __m128 half[2];
            std::memcpy(half, &v, sizeof v);
            _mm_stream_ps(o + i, half[0]);
            _mm_stream_ps(o + i + 4, half[1]);
        }
#else
    (void)stream;
#endif
    for (V8 v; i + 8 <= n; i += 8) store(o + i, downSum(v, r, w, i));
    for (; i < n; ++i) {
        float v = r[7][i] * w[7];
        for (int t = 6; t >= 0; --t) v = r[t][i] * w[t] + v;
        o[i] = v;
    }
}

// The frame `in` enlarged by a whole factor k with resize's Lanczos arithmetic (its weights, its
// taps clamped to the frame, its sums in their order: the same bits as resize of the whole frame),
// the enlarged frame starting at (ox, oy), written over out's rect (0 off the enlarged frame),
// straight from the frame in place: each band of output rows keeps the eight frame rows it reads,
// enlarged across, in a ring, each frame row read once (a bad sample as 0, as the resampled copy
// reads it). Resizing a copy of the frame's region and copying the rect out of it, as other scales
// do, spent on those two copies at 4K half as long as on the resize itself.
void enlargeWhole(View const& in, View const& out, int k, int ox, int oy) {
    Phases const ph(k);
    int const w = in.rect.width(), h = in.rect.height(), W = w * k, H = h * k;
    int const bx0 = std::clamp(out.rect.x0 - ox, 0, W), bx1 = std::clamp(out.rect.x1 - ox, bx0, W);
    // The frame columns those read, with the taps' reach; the line holds them with its ends repeated.
    int const lo = bx0 / k - 4, hi = (std::max(bx1, bx0 + 1) - 1) / k + 4;
    std::size_t const across = std::size_t(bx1 - bx0) * 4;
    int const lead = ox + bx0 - out.rect.x0;
    int const threads = std::max(1, cv::getNumThreads());
    // An output too large to stay in the cache is stored past it (at 4K, 8 % off the enlargement).
    bool const stream =
        std::uint64_t(out.rect.width()) * 16 * std::uint64_t(out.rect.height()) >= (std::uint64_t(32) << 20);
    cv::parallel_for_(cv::Range(out.rect.y0, out.rect.y1), [&](cv::Range const& rows) {
        std::vector<float> line(std::size_t(hi - lo + 1) * 4), ring(8 * across);
        int held[8];
        std::fill(held, held + 8, std::numeric_limits<int>::min());
        for (int y = rows.start; y < rows.end; ++y) {
            float* o = out.row(y);
            int const by = y - oy;
            if (by < 0 || by >= H || bx0 == bx1) {
                std::fill(o, o + std::int64_t(out.rect.width()) * 4, 0.0f);
                continue;
            }
            int const q = by / k, j = by % k;
            float const* r[8];
            for (int t = 0; t < 8; ++t) {
                int const u = q + ph.base[j] - 3 + t, slot = u & 7;
                r[t] = ring.data() + std::size_t(slot) * across;
                if (held[slot] == u) continue;
                held[slot] = u;
                frameLine(in.row(in.rect.y0 + std::clamp(u, 0, h - 1)), w, lo, hi, line.data());
                acrossRow(ph, line.data(), lo, bx0, bx1, ring.data() + std::size_t(slot) * across);
            }
            std::fill(o, o + std::int64_t(lead) * 4, 0.0f);
            downRows(r, ph.w[j], std::int64_t(across), o + std::int64_t(lead) * 4, stream);
            std::fill(o + std::int64_t(lead) * 4 + std::int64_t(across), o + std::int64_t(out.rect.width()) * 4, 0.0f);
        }
#if defined(__SSE2__)
        if (stream) _mm_sfence();  // the streamed rows seen before the band is reported done
#endif
    }, double(std::min(out.rect.height(), 4 * threads)));
}

// The input rows or columns [lo, hi) the resample reads for enlarged positions [b0, b1) at scale s
// (position b at source (b + 0.5) / s - 0.5, taps from reach - 1 before to reach after it), widened
// by a margin and kept inside [0, n).
void readSpan(int b0, int b1, int s, int reach, int n, int& lo, int& hi) {
    int const margin = 2;
    lo = std::max(0, int(std::floor((b0 + 0.5) / s - 0.5)) - reach - margin);
    hi = std::min(n, int(std::floor((b1 - 1 + 0.5) / s - 0.5)) + reach + 1 + margin);
}

// The taps and weights resize gives enlarged position b at scale s on a line of n pixels: the
// source position (b + 0.5) / s - 0.5 rounded to float, its two nearest pixels weighted by the hat
// or (Lanczos) its eight nearest by sinc(t) sinc(t / 4) normalised to sum 1, taps past the line's
// ends reading its end pixels, as resize clamps them. Returns the tap count.
int tapsAt(int b, double s, int n, bool linear, int* at, double* w) {
    float const p = float((b + 0.5) * (1.0 / s) - 0.5);
    int const i0 = int(std::floor(p));
    double const f = double(p) - i0;
    int const count = linear ? 2 : 8, first = linear ? i0 : i0 - 3;
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        double const t = std::fabs(double(p) - (first + k));
        auto const sinc = [](double v) { return v < 1e-9 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
        w[k] = linear ? (k == 0 ? 1 - f : f) : sinc(t) * sinc(t / 4);
        sum += w[k];
        at[k] = std::clamp(first + k, 0, n - 1);
    }
    for (int k = 0; k < count; ++k) w[k] /= sum;
    return count;
}

// The current frame enlarged by float parameter 200 (OpenCV's resize, bilinear in test mode,
// Lanczos else), written over the output's rect of the enlarged frame (0 outside it). The enlarged
// frame is the frame's box scaled as the host scales boxes: its left and top edges rounded down,
// its right and bottom edges rounded up, in single precision.
//
// At a scale of 2, 4 or 8 only the input region the rect reads is resampled: resize places
// enlarged position b at source (b + 0.5) / s - 0.5 and rounds that to float, which is exact at
// these scales, so a region starting k pixels in gives its position b - k s the same fraction and
// weights as the whole frame gives b; where the region meets the frame's edge it clamps as the
// whole frame does, and elsewhere its margin keeps its own clamped border out of the rect. At
// other scales the rounding of the source position depends on its size, so the whole frame is
// resampled and the rect cut from it.
//
// Resize rounds the scaled size to the nearest whole number of columns and rows, one short of the
// enlarged frame where it rounds down (250 % of an odd width). The column and row it leaves out
// are summed here with its own filter at the positions it would give them (a size asked of it
// would change the scale, and a picture with its edge repeated would change the sums beside it).
// The enlarged pictures of earlier calls, kept for the next (a frame's fresh memory costs more
// to touch than the resize's own work on it): up to two, of at most 512 MB together.
class Enlargements {
public:
    cv::Mat take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.empty()) return cv::Mat();
        cv::Mat m = kept_.back();
        kept_.pop_back();
        return m;
    }
    void give(cv::Mat m) {
        std::size_t const bytes = m.total() * m.elemSize();
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t held = 0;
        for (cv::Mat const& k : kept_) held += k.total() * k.elemSize();
        if (kept_.size() < 2 && held + bytes <= (std::size_t(512) << 20)) kept_.push_back(m);
    }

private:
    std::mutex mutex_;
    std::vector<cv::Mat> kept_;
};
Enlargements& enlargements() {
    static Enlargements e;
    return e;
}

}  // namespace

ML::Status renderUpRes(Host* host, View const& in, View const& out, void* state) {
    double const s = host->getFloatParam(state, 200, 0);
    if (!(s > 0)) return ML::kError;
    bool const linear = testMode();
    int const ox = int(std::floor(in.rect.x0 * s)), oy = int(std::floor(in.rect.y0 * s));
    if (!linear && (s == 2 || s == 4 || s == 8) && in.channels == 4 && out.channels == 4) {
        enlargeWhole(in, out, int(s), ox, oy);
        return ML::kSuccess;
    }
    int const ex = int(std::ceil(float(in.rect.x1) * float(s))), ey = int(std::ceil(float(in.rect.y1) * float(s)));
    ML::Image::Rect region = in.rect;
    if (s == 2 || s == 4 || s == 8) {
        int const k = int(s), reach = linear ? 1 : 4;
        int const bx0 = std::max(0, out.rect.x0 - ox), bx1 = std::min(in.rect.width() * k, out.rect.x1 - ox);
        int const by0 = std::max(0, out.rect.y0 - oy), by1 = std::min(in.rect.height() * k, out.rect.y1 - oy);
        if (bx0 < bx1 && by0 < by1) {
            int x0, x1, y0, y1;
            readSpan(bx0, bx1, k, reach, in.rect.width(), x0, x1);
            readSpan(by0, by1, k, reach, in.rect.height(), y0, y1);
            region = ML::Image::Rect{in.rect.x0 + x0, in.rect.y0 + y0, in.rect.x0 + x1, in.rect.y0 + y1};
        }
    }
    // A bad sample of a render reads 0: Lanczos' eight taps would spread it over a block of 4s x 4s.
    cv::Mat const src = mlplugin::rgba32(in, region, mlplugin::Samples::FiniteOrZero);
    cv::Mat big = enlargements().take();  // resize reuses its memory when it is of the size made
    cv::resize(src, big, cv::Size(), s, s, linear ? cv::INTER_LINEAR : cv::INTER_LANCZOS4);
    // Where the resampled region's first pixel sits in the enlarged frame.
    int const rx = ox + int(std::lround((region.x0 - in.rect.x0) * s));
    int const ry = oy + int(std::lround((region.y0 - in.rect.y0) * s));
    // Resize's columns and rows inside the enlarged frame, [rx, right) and [ry, below); those left
    // out up to the enlarged frame's edge where the region reaches the frame's, [right, rightEnd)
    // and [below, belowEnd).
    int const right = std::min(rx + big.cols, ex), below = std::min(ry + big.rows, ey);
    int const rightEnd = region.x1 == in.rect.x1 ? ex : right, belowEnd = region.y1 == in.rect.y1 ? ey : below;
    // The rect's columns on the resampled picture, [cx0, cx1); a four-channel rect copies them a
    // row at a time.
    int const cx0 = std::clamp(rx, out.rect.x0, out.rect.x1), cx1 = std::clamp(right, cx0, out.rect.x1);
    cv::parallel_for_(cv::Range(out.rect.y0, out.rect.y1), [&](cv::Range const& rows) {
        int xs[8], ys[8];
        double wx[8], wy[8];
        for (int y = rows.start; y < rows.end; ++y) {
            float* o = out.row(y);
            int const by = y - ry;
            bool const on = by >= 0 && y < below;
            if (out.channels == 4) {
                std::int64_t const lead = on ? cx0 - out.rect.x0 : out.rect.width(), span = on ? cx1 - cx0 : 0;
                std::fill(o, o + lead * 4, 0.0f);
                if (span > 0) std::copy_n(big.ptr<float>(by) + std::int64_t(cx0 - rx) * 4, span * 4, o + lead * 4);
                std::fill(o + (lead + span) * 4, o + std::int64_t(out.rect.width()) * 4, 0.0f);
            } else {
                for (int x = out.rect.x0; x < out.rect.x1; ++x, o += out.channels) {
                    bool const inside = on && x >= cx0 && x < cx1;
                    float const* p = inside ? big.ptr<float>(by) + std::int64_t(x - rx) * 4 : nullptr;
                    for (int c = 0; c < out.channels && c < 4; ++c) o[c] = p ? p[c] : 0.0f;
                }
            }
            // The columns resize left out, and on a row it left out every column.
            if (by < 0 || y >= belowEnd) continue;
            int const from = std::max(y < below ? right : rx, out.rect.x0), to = std::min(rightEnd, out.rect.x1);
            if (from >= to) continue;
            int const ny = tapsAt(by, s, src.rows, linear, ys, wy);
            for (int x = from; x < to; ++x) {
                int const nx = tapsAt(x - rx, s, src.cols, linear, xs, wx);
                double sum[4] = {0, 0, 0, 0};
                for (int j = 0; j < ny; ++j) {
                    float const* line = src.ptr<float>(ys[j]);
                    for (int i = 0; i < nx; ++i)
                        for (int c = 0; c < 4; ++c) sum[c] += wy[j] * wx[i] * line[xs[i] * 4 + c];
                }
                float* q = out.row(y) + std::int64_t(x - out.rect.x0) * out.channels;
                for (int c = 0; c < out.channels && c < 4; ++c) q[c] = float(sum[c]);
            }
        }
    });
    enlargements().give(big);
    return ML::kSuccess;
}

}  // namespace mlplugin
