#include "imaging/GuidedFilter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include <immintrin.h>
#include <smmintrin.h>
#include <vector>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/BoxBlur.h"
#include "imaging/GuidedFilterPasses.h"
#include "imaging/Scaler.h"
#include "imaging/ScratchImage.h"
#include "imaging/Threads.h"

namespace fxx {
namespace {

// The per-pixel passes (imaging/GuidedFilterPasses.h), named here as the rest of this file's own.
using guided::passes::ImagePtr;
using guided::passes::View;
using guided::passes::overlap;
using guided::passes::overlapOf;
using guided::passes::workingAlpha;
using guided::passes::describe;
using guided::passes::make;
using guided::passes::forRows;
using guided::passes::Lanes;
using guided::passes::kLanes;
using guided::passes::passOf;
using guided::passes::pass;
using guided::passes::zeroOutside;
using guided::passes::fitInOnePass;

// Bilinear resampling at (x * scale.x, y * scale.y) into the destination's whole box. One-float
// images of any one-channel mask are resampled as alpha images over the same memory.
void resample(Image const& source, Image& destination, Point2D const& scale) {
    Box const from = source.dod, to = destination.dod;
    if (to.isEmpty() || from.isEmpty()) return;
    if (Image::channelCount(source.channelMask) == 4) {
        Scaler::bilinear(source, destination, to, scale, Point2D{0.0f, 0.0f});
        return;
    }
    Image const src(Image::Descriptor{source.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, from},
                    source.data, source.rowBytes);
    Image dst(Image::Descriptor{destination.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, to},
              destination.data, destination.rowBytes);
    Scaler::bilinear(src, dst, to, scale, Point2D{0.0f, 0.0f});
}

// The two bilinear taps along one axis for destination coordinate k: the source position
// k * scale, pulled into reach of [e0, e1), its floor and the next index clamped into it.
struct Tap {
    int k0, k1;
    float w0, w1;
};

std::vector<Tap> axisTaps(int d0, int d1, float scale, int e0, int e1) {
    std::vector<Tap> taps;
    taps.reserve(std::size_t(std::max(0, d1 - d0)));
    for (int k = d0; k < d1; ++k) {
        float u = float(k) * scale;
        u = !(u >= float(e0) - 4.0f) ? float(e0) - 4.0f : std::min(u, float(e1) + 4.0f);
        float const fl = std::floor(u);
        int const i = int(fl);
        taps.push_back({std::clamp(i, e0, e1 - 1), std::clamp(i + 1, e0, e1 - 1), 1.0f - (u - fl), u - fl});
    }
    return taps;
}

// One destination column's bilinear taps on the coefficient grid: the two columns' offsets (in
// pixels from the grid's left column) and the four weights of the scaler's blend.
struct Sample {
    std::ptrdiff_t i0, i1;
    float wx0, wx1;
};

// Writes the destination over its data box: inside `valid`, each row by fn(y, ty, samples, x0, x1,
// out) with the row taps and the column samples of the coefficient grid from x0 to x1, full pixel x
// at grid position x up.x; 0 elsewhere. The coefficient means are brought to full resolution and
// combined in one sweep instead of being resampled into full-size planes first.
// Each finished row goes through `finish` when there is one, while it is still in cache.
// Rows of one sweep that read the same two grid rows (their taps differ only in weight), taken
// together where the caller can (see sweepResampled).
constexpr int kGroupRows = 4;
// The fewest rows of a chunk of the sweep (a 4K frame's 2160 rows: 90 chunks).
constexpr int kChunkRows = 24;

// No rows taken together: each row on its own.
struct NoGroups {
    bool operator()(int, Tap const*, int, std::vector<Sample> const&, int, int, float* const*) const { return false; }
};

template <class Fn, class Group = NoGroups>
void sweepResampled(Image& destination, Box const& valid, Box const& coefficients, Box const& full, Point2D const& up,
                    GuidedRows const* finish, Fn const& fn, Group const& group = {}) {
    View const o(destination);
    int const C = o.channels;
    bool const empty = coefficients.isEmpty() || full.isEmpty();
    float const sx = empty ? 0.0f : up.x;
    float const sy = empty ? 0.0f : up.y;
    Box const cols = valid.intersect(o.box);
    std::vector<Sample> samples;
    if (!empty && !cols.isEmpty())
        for (Tap const& t : axisTaps(cols.x0, cols.x1, sx, coefficients.x0, coefficients.x1))
            samples.push_back({t.k0 - coefficients.x0, t.k1 - coefficients.x0, t.w0, t.w1});
    auto const inside = [&](int y) { return !cols.isEmpty() && y >= cols.y0 && y < cols.y1 && !empty; };
    // Zero outside the columns (the whole row outside the rows); true where the row has columns.
    auto const edges = [&](int y) {
        float* row = o.at(o.box.x0, y);
        std::ptrdiff_t const width = std::ptrdiff_t(o.box.width()) * C;
        if (!inside(y)) {
            std::fill(row, row + width, 0.0f);
            return false;
        }
        std::fill(row, row + std::ptrdiff_t(cols.x0 - o.box.x0) * C, 0.0f);
        std::fill(row + std::ptrdiff_t(cols.x1 - o.box.x0) * C, row + width, 0.0f);
        return true;
    };
    auto const tapOf = [&](int y) { return axisTaps(y, y + 1, sy, coefficients.y0, coefficients.y1)[0]; };
    auto const done = [&](int y) {
        if (finish) (*finish)(y, o.box.x0, o.box.x1, o.at(o.box.x0, y));
    };
    // The rows in chunks, each taken by whichever thread comes free (the sweep is most of a
    // reduced-grid filter's time, and equal shares fixed beforehand left threads waiting on the
    // slowest band); within a chunk, rows on the same two grid rows go to `group` together (each
    // row its pixels as fn would make them), the others, and any group it declines, to fn one by
    // one. Chunks are whole multiples of 12 rows: from a frame's first row, no group of a grid of
    // a half, a third or a quarter is cut by a chunk's edge.
    if (o.box.isEmpty()) return;
    auto const chunk = [&](int y0, int y1) {
        for (int y = y0; y < y1;) {
            int n = 0;
            Tap taps[kGroupRows];
            if constexpr (!std::is_same_v<Group, NoGroups>) {
                for (; n < kGroupRows && y + n < y1 && inside(y + n); ++n) {
                    taps[n] = tapOf(y + n);
                    if (taps[n].k0 != taps[0].k0 || taps[n].k1 != taps[0].k1) break;
                }
            }
            if (n > 1) {
                float* outs[kGroupRows];
                for (int r = 0; r < n; ++r) {
                    edges(y + r);
                    outs[r] = o.at(cols.x0, y + r);
                }
                if (group(y, taps, n, samples, cols.x0, cols.x1, outs)) {
                    for (int r = 0; r < n; ++r) done(y + r);
                    y += n;
                    continue;
                }
            }
            if (edges(y)) fn(y, tapOf(y), samples, cols.x0, cols.x1, o.at(cols.x0, y));
            done(y);
            ++y;
        }
    };
    int const rows = (std::max(kChunkRows, Parallel::rowsWorthABand(std::int64_t(o.box.width()) * 4)) + 11) / 12 * 12;
    Parallel::forEachClaim(imaging::parallelThreads(), o.box.height(), rows,
                           [&](auto const& claim) {
                               for (int b, e; claim(b, e);) chunk(o.box.y0 + b, o.box.y0 + e);
                           });
}

// `finish` over every row of the image, in a pass of its own.
void finishRows(Image& image, GuidedRows const& finish) {
    View const v(image);
    forRows(v.box, [&](int y) { finish(y, v.box.x0, v.box.x1, v.at(v.box.x0, y)); });
}

// Component c of a grid of `ch` floats per pixel, rows r0 and r1, blended as the scaler blends.
inline float blend(float const* r0, float const* r1, Sample const& s, Tap const& ty, int ch, int c) {
    std::ptrdiff_t const i0 = s.i0 * ch + c, i1 = s.i1 * ch + c;
    return (((s.wx0 * ty.w0) * r0[i0] + (s.wx1 * ty.w0) * r0[i1]) + (s.wx0 * ty.w1) * r1[i0]) + (s.wx1 * ty.w1) * r1[i1];
}

// All four components of a four-float grid at once.
inline __m128 blend4(float const* r0, float const* r1, Sample const& s, Tap const& ty) {
    __m128 const a = _mm_loadu_ps(r0 + 4 * s.i0), b = _mm_loadu_ps(r0 + 4 * s.i1);
    __m128 const c = _mm_loadu_ps(r1 + 4 * s.i0), d = _mm_loadu_ps(r1 + 4 * s.i1);
    __m128 v = _mm_mul_ps(_mm_set1_ps(s.wx0 * ty.w0), a);
    v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(s.wx1 * ty.w0), b));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(s.wx0 * ty.w1), c));
    return _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(s.wx1 * ty.w1), d));
}

// ((B + A_r F_r) + A_g F_g) + A_b F_b of four channels at one pixel: the rows (A_r, A_g, A_b, B)
// of the channels' grids turned into columns, every channel combined at once.
template <class Rows>
inline void colourPixel(Rows const& r0, Rows const& r1, Sample const& s, Tap const& ty, float const* F, float* out) {
    __m128 ar = blend4(r0[0], r1[0], s, ty), ag = blend4(r0[1], r1[1], s, ty);
    __m128 ab = blend4(r0[2], r1[2], s, ty), b = blend4(r0[3], r1[3], s, ty);
    _MM_TRANSPOSE4_PS(ar, ag, ab, b);
    __m128 q = _mm_add_ps(b, _mm_mul_ps(ar, _mm_set1_ps(F[0])));
    q = _mm_add_ps(q, _mm_mul_ps(ag, _mm_set1_ps(F[1])));
    _mm_storeu_ps(out, _mm_add_ps(q, _mm_mul_ps(ab, _mm_set1_ps(F[2]))));
}

// ---- the same sweeps two pixels at a time (AVX2) ------------------------------------------
//
// Each half of a 256-bit value is one pixel: the four weights of its taps are the same products,
// the blend and the combination the same sums in the same order as blend4's, so the bits are
// those of the four-float code.

// The pixels' four tap weights: wx0 ty.w0, wx1 ty.w0, wx0 ty.w1, wx1 ty.w1, one pixel a half.
struct PairWeights {
    __m256 w00, w01, w10, w11;
};
// The two pixels' column weights, wx0 and wx1, one pixel a half.
struct PairColumns {
    __m256 wx0, wx1;
};
__attribute__((target("avx2"))) inline PairColumns pairColumns(Sample const& s0, Sample const& s1) {
    return {_mm256_set_m128(_mm_set1_ps(s1.wx0), _mm_set1_ps(s0.wx0)), _mm256_set_m128(_mm_set1_ps(s1.wx1), _mm_set1_ps(s0.wx1))};
}
__attribute__((target("avx2"))) inline PairWeights pairWeights(PairColumns const& x, Tap const& ty) {
    __m256 const w0 = _mm256_set1_ps(ty.w0), w1 = _mm256_set1_ps(ty.w1);
    return {_mm256_mul_ps(x.wx0, w0), _mm256_mul_ps(x.wx1, w0), _mm256_mul_ps(x.wx0, w1), _mm256_mul_ps(x.wx1, w1)};
}
__attribute__((target("avx2"))) inline PairWeights pairWeights(Sample const& s0, Sample const& s1, Tap const& ty) {
    return pairWeights(pairColumns(s0, s1), ty);
}
// The four taps of a four-float grid under both pixels: rows r0 and r1, columns i0 and i1.
struct PairTaps {
    __m256 t00, t01, t10, t11;
};
__attribute__((target("avx2"))) inline PairTaps pairTaps(float const* r0, float const* r1, Sample const& s0, Sample const& s1) {
    return {_mm256_loadu2_m128(r0 + 4 * s1.i0, r0 + 4 * s0.i0), _mm256_loadu2_m128(r0 + 4 * s1.i1, r0 + 4 * s0.i1),
            _mm256_loadu2_m128(r1 + 4 * s1.i0, r1 + 4 * s0.i0), _mm256_loadu2_m128(r1 + 4 * s1.i1, r1 + 4 * s0.i1)};
}
__attribute__((target("avx2"))) inline __m256 blendTaps(PairTaps const& t, PairWeights const& w) {
    __m256 v = _mm256_mul_ps(w.w00, t.t00);
    v = _mm256_add_ps(v, _mm256_mul_ps(w.w01, t.t01));
    v = _mm256_add_ps(v, _mm256_mul_ps(w.w10, t.t10));
    return _mm256_add_ps(v, _mm256_mul_ps(w.w11, t.t11));
}
// blend4 of a four-float grid at both pixels.
__attribute__((target("avx2"))) inline __m256 blendPair(float const* r0, float const* r1, Sample const& s0, Sample const& s1,
                                                        PairWeights const& w) {
    return blendTaps(pairTaps(r0, r1, s0, s1), w);
}
// The guide of two pixels, g floats a pixel (1 or 4), each value spread over its pixel's half;
// zeros without a guide.
__attribute__((target("avx2"))) inline __m256 guidePair(float const* guide, int g) {
    if (!guide) return _mm256_setzero_ps();
    if (g == 4) return _mm256_loadu_ps(guide);
    return _mm256_set_m128(_mm_set1_ps(guide[1]), _mm_set1_ps(guide[0]));
}

// b + a guide over n pixels of four floats (a and b four-float grids), the guide null for none.
__attribute__((target("avx2"))) void combineRowAvx2(float const* a0, float const* a1, float const* b0, float const* b1,
                                                    Sample const* samples, int n, Tap const& ty, float const* guide,
                                                    int g, float* out) {
    int x = 0;
    for (; x + 2 <= n; x += 2, out += 8) {
        Sample const& s0 = samples[x];
        Sample const& s1 = samples[x + 1];
        PairWeights const w = pairWeights(s0, s1, ty);
        __m256 const g8 = guidePair(guide ? guide + std::ptrdiff_t(x) * g : nullptr, g);
        _mm256_storeu_ps(out, _mm256_add_ps(blendPair(b0, b1, s0, s1, w), _mm256_mul_ps(blendPair(a0, a1, s0, s1, w), g8)));
    }
    for (; x < n; ++x, out += 4) {
        Sample const& s = samples[x];
        __m128 const g4 = !guide ? _mm_setzero_ps() : g == 4 ? _mm_loadu_ps(guide + 4 * x) : _mm_set1_ps(guide[x]);
        _mm_storeu_ps(out, _mm_add_ps(blend4(b0, b1, s, ty), _mm_mul_ps(blend4(a0, a1, s, ty), g4)));
    }
}

// combineRowAvx2 over `rows` rows that read the same two grid rows, their taps ty[r] differing
// only in weight: the grid's values are loaded once for all of them, and each row's pixels come
// from combineRowAvx2's operations in its order (the same bits). Each row's guide covers the
// columns (null for none).
__attribute__((target("avx2"))) void combineRowsAvx2(float const* a0, float const* a1, float const* b0, float const* b1,
                                                     Sample const* samples, int n, Tap const* ty, int rows,
                                                     float const* const* guide, int g, float* const* out) {
    int x = 0;
    for (; x + 2 <= n; x += 2) {
        Sample const& s0 = samples[x];
        Sample const& s1 = samples[x + 1];
        PairColumns const columns = pairColumns(s0, s1);
        PairTaps const A = pairTaps(a0, a1, s0, s1), B = pairTaps(b0, b1, s0, s1);
        for (int r = 0; r < rows; ++r) {
            PairWeights const w = pairWeights(columns, ty[r]);
            __m256 const g8 = guidePair(guide[r] ? guide[r] + std::ptrdiff_t(x) * g : nullptr, g);
            _mm256_storeu_ps(out[r] + 4 * std::ptrdiff_t(x), _mm256_add_ps(blendTaps(B, w), _mm256_mul_ps(blendTaps(A, w), g8)));
        }
    }
    if (x < n)
        for (int r = 0; r < rows; ++r)
            combineRowAvx2(a0, a1, b0, b1, samples + x, n - x, ty[r], guide[r] ? guide[r] + std::ptrdiff_t(x) * g : nullptr,
                           g, out[r] + 4 * std::ptrdiff_t(x));
}

// _MM_TRANSPOSE4_PS in each half.
__attribute__((target("avx2"))) inline void transposeHalves(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    __m256 const t0 = _mm256_unpacklo_ps(r0, r1), t2 = _mm256_unpacklo_ps(r2, r3);
    __m256 const t1 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
    r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
}

// ((B + A_r F_r) + A_g F_g) + A_b F_b of four channels over n pixels: r0/r1 the four channels'
// packed (A_r, A_g, A_b, B) grid rows, the guide four floats a pixel or null for none.
__attribute__((target("avx2"))) void colourRowAvx2(std::array<float const*, 4> const& r0, std::array<float const*, 4> const& r1,
                                                   Sample const* samples, int n, Tap const& ty, float const* guide, float* out) {
    int x = 0;
    for (; x + 2 <= n; x += 2, out += 8) {
        Sample const& s0 = samples[x];
        Sample const& s1 = samples[x + 1];
        PairWeights const w = pairWeights(s0, s1, ty);
        __m256 ar = blendPair(r0[0], r1[0], s0, s1, w), ag = blendPair(r0[1], r1[1], s0, s1, w);
        __m256 ab = blendPair(r0[2], r1[2], s0, s1, w), b = blendPair(r0[3], r1[3], s0, s1, w);
        transposeHalves(ar, ag, ab, b);
        __m256 const F = guidePair(guide ? guide + 4 * std::ptrdiff_t(x) : nullptr, 4);
        __m256 q = _mm256_add_ps(b, _mm256_mul_ps(ar, _mm256_permute_ps(F, 0x00)));
        q = _mm256_add_ps(q, _mm256_mul_ps(ag, _mm256_permute_ps(F, 0x55)));
        _mm256_storeu_ps(out, _mm256_add_ps(q, _mm256_mul_ps(ab, _mm256_permute_ps(F, 0xaa))));
    }
    for (; x < n; ++x, out += 4) {
        Sample const& s = samples[x];
        float F[3] = {0.0f, 0.0f, 0.0f};
        if (guide) F[0] = guide[4 * x], F[1] = guide[4 * x + 1], F[2] = guide[4 * x + 2];
        colourPixel(r0, r1, s, ty, F, out);
    }
}

// Splits [x0, x1) at the guide's columns [g0, g1) (the guide absent on the row: g0 == g1 == x1)
// and runs span(from, to, inside) over the parts in order.
template <class Span>
void guideSpans(int x0, int x1, int g0, int g1, Span const& span) {
    int const a = std::clamp(g0, x0, x1), b = std::clamp(g1, a, x1);
    if (x0 < a) span(x0, a, false);
    if (a < b) span(a, b, true);
    if (b < x1) span(b, x1, false);
}

// ---- the filter classes -------------------------------------------------------------------

class GuidedFilter {
public:
    float eps = 0.0001f;
    EdgeMode edgeMode = EdgeMode::Repeat;
    int maxDownsampling = 1;
    Box frame;            // the picture the source is part of (its data box when empty)
    Point2D up{1, 1};     // working pixels per full pixel along each axis, set by run
    GuidedRows const* finish = nullptr;  // the pass over each finished output row, if any
    bool finished = false;               // whether the output's rows went through it as they were made

    void run(Image& source, Image& destination, Image& guide, Box const& box, Point2D const& radius);

    virtual void process(Image& source, Image& destination, Image& guide, Image& fullGuide,
                         Image::Descriptor const& sourceDescriptor, Box const& box, Point2D const& radius,
                         Image* work) = 0;

protected:
    ~GuidedFilter() = default;

    static void multiply(Image& out, Image const& x, Image const& y, Box const& valid) {
        pass(out, valid, [](auto a, auto b) { return a * b; }, x, y);
    }
    static void subtractProduct(Image& out, Image const& x, Image const& y, Image const& z) {
        pass(out, overlapOf(x, y, z), [](auto a, auto b, auto c) { return a - b * c; }, x, y, z);
    }
    static void divideEps(Image& out, Image const& x, Image const& y, float eps) {
        pass(out, overlapOf(x, y), [eps](auto a, auto b) { return a / (b + eps); }, x, y);
    }
    static void addProduct(Image& out, Image const& x, Image const& y, Image const& z) {
        pass(out, overlapOf(x, y, z), [](auto a, auto b, auto c) { return a + b * c; }, x, y, z);
    }

    // The box mean over the working box of this call. Working pixels outside the box are zeroed before
    // a box mean reads them and after it has written: what lies there never comes from earlier passes.
    struct Means {
        Box box;
        Point2D radius;
        EdgeMode mode;
        void operator()(Image const& source, Image& target) const {
            boxBlur(source, target, box, radius, mode);
            zeroOutside(target, box);
        }
        void inPlace(Image& image) const {
            zeroOutside(image, box);
            (*this)(image, image);
        }
        // Two means side by side, each the bits of one alone (fxx::boxBlurs: one fork of the threads
        // each way for both); a target that is a source is zeroed outside the box first, as inPlace.
        void operator()(Image const& source1, Image& target1, Image const& source2, Image& target2) const {
            for (Image* t : {&target1, &target2}) if (t == &source1 || t == &source2) zeroOutside(*t, box);
            boxBlurs({{&source1, &target1}, {&source2, &target2}}, box, radius, mode);
            for (Image* t : {&target1, &target2}) zeroOutside(*t, box);
        }
    };

    // Each source channel fitted as a I + b against the guide channel it is paired with (the
    // guide's working planes are laid out as `guideLike`).
    void fitEachChannel(Image& source, Image& destination, Image& guide, Image& fullGuide, Image::Descriptor const& sd,
                        Box const& box, Point2D const& radius, Image* work, Image::Descriptor const& guideLike) {
        Means const mean{box, radius, edgeMode};
        Image::Descriptor const like = describe(source.size, source.channelMask, source.dod);
        ImagePtr const meanI = make(guideLike), var = make(guideLike);
        // A source that guides itself (laid out as its guide planes) has mean(p) = mean(I) and
        // mean(p I) = mean(I I): the same box means of the same products, so each is taken once,
        // and mean(p), overwritten by b below only after mean(I)'s last read, takes mean(I)'s
        // memory. Two of the six box means and a product pass fewer, the same bits.
        bool const itself = &source == &guide && like.channelMask == guideLike.channelMask && like.dod == guideLike.dod;
        ImagePtr const cross = make(like);
        ImagePtr meanP;
        if (itself) {  // (the box means two at a time, each pair's products made first)
            meanP = meanI;
            multiply(*cross, source, guide, overlap(source.dod, guide.dod));
            mean(guide, *meanI, *cross, *cross);
        } else {
            multiply(*var, guide, guide, guide.dod);
            mean(guide, *meanI, *var, *var);
            subtractProduct(*var, *var, *meanI, *meanI);
            meanP = make(like);
            multiply(*cross, source, guide, overlap(source.dod, guide.dod));
            mean(source, *meanP, *cross, *cross);
        }
        // The source is not read from here on: a reduced copy may take the coefficients.
        ImagePtr const own = work ? ImagePtr() : make(like);
        Image& a = work ? *work : *own;
        // A source that guides itself, its planes alike: a and b in one sweep (fitInOnePass).
        bool const fitted = itself && a.dod == cross->dod && fitInOnePass(a, *cross, *meanI, eps);
        if (!fitted) {
            if (itself && a.dod == cross->dod) {
                // var(I) = mean(I I) - mean(I)^2 taken where a is: one pass instead of three, each
                // value from the same operations in the same order, the variance plane never stored.
                float const e = eps;
                pass(a, overlapOf(*cross, *meanP, *meanI),
                     [e](auto c, auto p, auto i) { return (c - p * i) / ((c - i * i) + e); }, *cross, *meanP, *meanI);
            } else {
                if (itself) subtractProduct(*var, *cross, *meanI, *meanI);
                subtractProduct(a, *cross, *meanP, *meanI);
                divideEps(a, a, *var, eps);
            }
            subtractProduct(*meanP, *meanP, a, *meanI);
        }
        mean(a, a, *meanP, *meanP);
        combine(destination, a, *meanP, source, fullGuide, sd);
    }

    // output = mean(b) + mean(a) * guide at full resolution, bringing a and b there first when the
    // destination is not on the working grid.
    void combine(Image& destination, Image const& a, Image const& b, Image const& workingSource, Image const& fullGuide,
                 Image::Descriptor const& sourceDescriptor) {
        if (destination.dod == workingSource.dod) {
            addProduct(destination, b, a, fullGuide);
            return;
        }
        // b and a resampled to the source's full box, then b + a * guide, in one sweep.
        Box const full = sourceDescriptor.dod;
        View const av(a), bv(b), gv(fullGuide);
        int const C = Image::channelCount(destination.channelMask);
        int const g = gv.channels == 1 ? 0 : 1;
        finished = finish != nullptr;
        sweepResampled(destination, overlap(full, fullGuide.dod), a.dod, full, up, finish,
                       [&](int y, Tap const& ty, std::vector<Sample> const& samples, int x0, int x1, float* out) {
                           float const* a0 = av.at(av.box.x0, ty.k0);
                           float const* a1 = av.at(av.box.x0, ty.k1);
                           float const* b0 = bv.at(bv.box.x0, ty.k0);
                           float const* b1 = bv.at(bv.box.x0, ty.k1);
                           bool const guideRow = !gv.box.isEmpty() && y >= gv.box.y0 && y < gv.box.y1;
                           static bool const avx2 = __builtin_cpu_supports("avx2");
                           if (C == 4 && avx2) {
                               guideSpans(x0, x1, guideRow ? gv.box.x0 : x1, guideRow ? gv.box.x1 : x1,
                                          [&](int from, int to, bool inside) {
                                              combineRowAvx2(a0, a1, b0, b1, samples.data() + (from - x0), to - from, ty,
                                                             inside ? gv.at(from, y) : nullptr, gv.channels,
                                                             out + std::ptrdiff_t(from - x0) * 4);
                                          });
                               return;
                           }
                           for (int x = x0; x < x1; ++x, out += C) {
                               Sample const& s = samples[std::size_t(x - x0)];
                               bool const inside = guideRow && x >= gv.box.x0 && x < gv.box.x1;
                               float const* guide = inside ? gv.at(x, y) : nullptr;
                               if (C == 4) {
                                   __m128 const g4 = !inside ? _mm_setzero_ps()
                                                     : g ? _mm_loadu_ps(guide)
                                                         : _mm_set1_ps(*guide);
                                   _mm_storeu_ps(out, _mm_add_ps(blend4(b0, b1, s, ty),
                                                                 _mm_mul_ps(blend4(a0, a1, s, ty), g4)));
                               } else {
                                   float const gv0 = inside ? *guide : 0.0f;
                                   for (int c = 0; c < C; ++c)
                                       out[c] = blend(b0, b1, s, ty, av.channels, c) + blend(a0, a1, s, ty, av.channels, c) * gv0;
                               }
                           }
                       },
                       [&](int y0, Tap const* ty, int rows, std::vector<Sample> const& samples, int x0, int x1,
                           float* const* out) {
                           // Four-float coefficients over rows whose guide covers the columns: the rows
                           // of a grid row pair at once (at 200 % from a grid of a third, three).
                           static bool const avx2 = __builtin_cpu_supports("avx2");
                           if (C != 4 || !avx2) return false;
                           float const* guides[kGroupRows];
                           for (int r = 0; r < rows; ++r) {
                               int const y = y0 + r;
                               if (!(y >= gv.box.y0 && y < gv.box.y1 && gv.box.x0 <= x0 && gv.box.x1 >= x1)) return false;
                               guides[r] = gv.at(x0, y);
                           }
                           combineRowsAvx2(av.at(av.box.x0, ty[0].k0), av.at(av.box.x0, ty[0].k1), bv.at(bv.box.x0, ty[0].k0),
                                           bv.at(bv.box.x0, ty[0].k1), samples.data(), x1 - x0, ty, rows, guides,
                                           gv.channels, out);
                           return true;
                       });
    }
};

// Every source channel guided by one guide value per pixel (pass layouts: one channel, or colour
// by mono for a four-channel source).
class GuidedFilter1ChanGuide final : public GuidedFilter {
public:
    void process(Image& source, Image& destination, Image& guide, Image& fullGuide, Image::Descriptor const& sd,
                 Box const& box, Point2D const& radius, Image* work) override {
        fitEachChannel(source, destination, guide, fullGuide, sd, box, radius, work,
                       describe(source.size, Image::kChannelMask_A, source.dod));
    }
};

// Channel k of a four-channel source guided by channel k of a four-channel guide.
class GuidedFilter3ChanGuide final : public GuidedFilter {
public:
    void process(Image& source, Image& destination, Image& guide, Image& fullGuide, Image::Descriptor const& sd,
                 Box const& box, Point2D const& radius, Image* work) override {
        fitEachChannel(source, destination, guide, fullGuide, sd, box, radius, work,
                       describe(source.size, fullGuide.channelMask, source.dod));
    }
};

// Each source channel p fitted as a_r I_r + a_g I_g + a_b I_b + b, with a from the inverse of the
// guide's regularised colour covariance. Every plane is one float per pixel.
class GuidedFilterRGBGuide final : public GuidedFilter {
public:
    void process(Image& source, Image& destination, Image& guide, Image& fullGuide, Image::Descriptor const& sd,
                 Box const& box, Point2D const& radius, Image*) override {
        Means const mean{box, radius, edgeMode};
        Image::Descriptor const wd = describe(source.size, Image::kChannelMask_A, source.dod);
        auto plane = [&] { return make(wd); };

        // Guide statistics, once per call.
        std::array<ImagePtr, 3> const I{plane(), plane(), plane()};
        split(guide, I);
        std::array<ImagePtr, 3> const mu{plane(), plane(), plane()};
        for (int k = 0; k < 3; ++k) mean(*I[k], *mu[k]);
        ImagePtr const Srr = plane(), Srg = plane(), Srb = plane(), Sgg = plane(), Sgb = plane(), Sbb = plane();
        std::array<std::pair<Image*, std::pair<int, int>>, 6> const products{
            {{Srr.get(), {0, 0}}, {Srg.get(), {0, 1}}, {Srb.get(), {0, 2}}, {Sgg.get(), {1, 1}}, {Sgb.get(), {1, 2}},
             {Sbb.get(), {2, 2}}}};
        for (auto const& [s, ij] : products) {
            Image const& u = *I[ij.first];
            Image const& v = *I[ij.second];
            multiply(*s, u, v, overlapOf(u, v));
            mean.inPlace(*s);
        }
        float const e = eps;
        auto regularise = [&](Image& s, Image const& m1, Image const& m2, float add) {
            pass(s, overlapOf(s, m1, m2), [add](auto a, auto b, auto c) { return a - b * c + add; }, s, m1, m2);
        };
        regularise(*Srr, *mu[0], *mu[0], e);
        regularise(*Srg, *mu[0], *mu[1], 0.0f);
        regularise(*Srb, *mu[0], *mu[2], 0.0f);
        regularise(*Sgg, *mu[1], *mu[1], e);
        regularise(*Sgb, *mu[1], *mu[2], 0.0f);
        regularise(*Sbb, *mu[2], *mu[2], e);

        ImagePtr const Krr = plane(), Krg = plane(), Krb = plane(), Kgg = plane(), Kgb = plane(), Kbb = plane();
        auto cofactor = [](Image& k, Image const& x, Image const& y, Image const& z, Image const& w) {
            pass(k, overlapOf(x, y, z, w), [](auto a, auto b, auto c, auto d) { return a * b - c * d; }, x, y, z, w);
        };
        cofactor(*Krr, *Sgg, *Sbb, *Sgb, *Sgb);
        cofactor(*Krg, *Sgb, *Srb, *Srg, *Sbb);
        cofactor(*Krb, *Srg, *Sgb, *Sgg, *Srb);
        cofactor(*Kgg, *Srr, *Sbb, *Srb, *Srb);
        cofactor(*Kgb, *Srb, *Srg, *Srr, *Sgb);
        cofactor(*Kbb, *Srr, *Sgg, *Srg, *Srg);
        {
            ImagePtr const D = plane();
            pass(*D, overlapOf(*Krr, *Srr, *Krg, *Srg, *Krb, *Srb),
                 [](auto a, auto b, auto c, auto d, auto f, auto g) { return (a * b + c * d) + f * g; }, *Krr,
                 *Srr, *Krg, *Srg, *Krb, *Srb);
            for (Image* k : {Krr.get(), Krg.get(), Krb.get(), Kgg.get(), Kgb.get(), Kbb.get()})
                pass(*k, overlapOf(*k, *D), [](auto a, auto d) { return a / d; }, *k, *D);
        }

        // Per source channel. On the working grid each channel is combined and stored at once;
        // otherwise its four coefficient means are kept and every channel is brought to full
        // resolution and combined in one sweep at the end.
        ImagePtr const p = plane(), muP = plane(), Vr = plane(), Vg = plane(), Vb = plane();
        bool const direct = destination.dod == source.dod;
        int const channels = Image::channelCount(source.channelMask);
        std::vector<std::array<ImagePtr, 4>> means;  // A_r, A_g, A_b, B of each channel
        ImagePtr const Q = direct ? make(describe(sd.size, Image::kChannelMask_A, sd.dod)) : ImagePtr();
        for (int j = 0; j < channels; ++j) {
            if (direct && j > 0) {
                // the planes of the previous channel are reused
            } else {
                means.push_back({plane(), plane(), plane(), plane()});
            }
            Image& Ar = *means.back()[0];
            Image& Ag = *means.back()[1];
            Image& Ab = *means.back()[2];
            Image& B = *means.back()[3];
            extract(source, j, *p);
            mean(*p, *muP);
            for (auto [V, k] : {std::pair{Vr.get(), 0}, std::pair{Vg.get(), 1}, std::pair{Vb.get(), 2}}) {
                multiply(*V, *I[k], *p, overlapOf(*I[k], *p));
                mean.inPlace(*V);
                pass(*V, overlapOf(*V, *mu[k], *muP), [](auto a, auto b, auto c) { return a - b * c; }, *V,
                     *mu[k], *muP);
            }
            auto coefficient = [&](Image& A, Image const& k1, Image const& k2, Image const& k3) {
                pass(A, overlapOf(k1, *Vr, k2, *Vg, k3, *Vb),
                     [](auto a, auto b, auto c, auto d, auto f, auto g) { return (a * b + c * d) + f * g; }, k1,
                     *Vr, k2, *Vg, k3, *Vb);
            };
            coefficient(Ar, *Krr, *Krg, *Krb);
            coefficient(Ag, *Krg, *Kgg, *Kgb);
            coefficient(Ab, *Krb, *Kgb, *Kbb);
            pass(B, overlapOf(*muP, Ar, *mu[0], Ag, *mu[1], Ab, *mu[2]),
                 [](auto m, auto a, auto b, auto c, auto d, auto f, auto g) {
                     return ((m - a * b) - c * d) - f * g;
                 },
                 *muP, Ar, *mu[0], Ag, *mu[1], Ab, *mu[2]);
            for (Image* c : {&B, &Ar, &Ag, &Ab}) mean.inPlace(*c);
            if (direct) {
                pass(*Q, overlapOf(B, Ar, *I[0], Ag, *I[1], Ab, *I[2]),
                     [](auto b0, auto a0, auto i0, auto a1, auto i1, auto a2, auto i2) {
                         return ((b0 + a0 * i0) + a1 * i1) + a2 * i2;
                     },
                     B, Ar, *I[0], Ag, *I[1], Ab, *I[2]);
                store(*Q, j, destination);
            }
        }
        if (direct || channels == 0) return;
        combineAtFullSize(source.size, destination, fullGuide, sd, means, channels);
    }

private:
    // Q_j = ((B + A_r F_r) + A_g F_g) + A_b F_b with the means resampled to the source's full
    // box and F the full guide's colour (0 where it has no pixels), stored as channel j; 0
    // outside the full box. Each channel's four means are packed into one four-float grid.
    void combineAtFullSize(Size size, Image& destination, Image& fullGuide, Image::Descriptor const& sd,
                           std::vector<std::array<ImagePtr, 4>> const& means, int channels) {
        View const gv(fullGuide);
        Box const grid = means[0][0]->dod;
        std::vector<ImagePtr> packed;
        for (auto const& m : means) {
            packed.push_back(make(describe(size, Image::kChannelMask_RGBA, grid)));
            View const to(*packed.back());
            std::array<View, 4> const from{View(*m[0]), View(*m[1]), View(*m[2]), View(*m[3])};
            forRows(grid, [&](int y) {
                float* out = to.at(grid.x0, y);
                std::array<float const*, 4> in{from[0].at(grid.x0, y), from[1].at(grid.x0, y), from[2].at(grid.x0, y),
                                               from[3].at(grid.x0, y)};
                for (int x = grid.x0; x < grid.x1; ++x, out += 4)
                    for (int k = 0; k < 4; ++k) out[k] = *in[std::size_t(k)]++;
            });
        }
        std::vector<View> pv;
        for (ImagePtr const& q : packed) pv.emplace_back(*q);
        int const stride = Image::channelCount(destination.channelMask);
        int const n = std::min(channels, stride);
        finished = finish != nullptr;
        sweepResampled(destination, sd.dod, grid, sd.dod, up, finish,
                       [&](int y, Tap const& ty, std::vector<Sample> const& samples, int x0, int x1, float* out) {
                           std::array<float const*, 4> r0{}, r1{};
                           for (int j = 0; j < n; ++j) {
                               r0[std::size_t(j)] = pv[std::size_t(j)].at(grid.x0, ty.k0);
                               r1[std::size_t(j)] = pv[std::size_t(j)].at(grid.x0, ty.k1);
                           }
                           bool const guideRow = !gv.box.isEmpty() && y >= gv.box.y0 && y < gv.box.y1;
                           static bool const avx2 = __builtin_cpu_supports("avx2");
                           if (n == 4 && stride == 4 && gv.channels == 4 && avx2) {
                               guideSpans(x0, x1, guideRow ? gv.box.x0 : x1, guideRow ? gv.box.x1 : x1,
                                          [&](int from, int to, bool inside) {
                                              colourRowAvx2(r0, r1, samples.data() + (from - x0), to - from, ty,
                                                            inside ? gv.at(from, y) : nullptr,
                                                            out + std::ptrdiff_t(from - x0) * 4);
                                          });
                               return;
                           }
                           for (int x = x0; x < x1; ++x, out += stride) {
                               Sample const& s = samples[std::size_t(x - x0)];
                               float F[3] = {0.0f, 0.0f, 0.0f};
                               if (guideRow && x >= gv.box.x0 && x < gv.box.x1) {
                                   float const* g = gv.at(x, y);
                                   F[0] = g[0], F[1] = g[1], F[2] = g[2];
                               }
                               if (n == 4) {
                                   colourPixel(r0, r1, s, ty, F, out);
                                   continue;
                               }
                               for (int j = 0; j < n; ++j) {
                                   alignas(16) float m[4];
                                   _mm_store_ps(m, blend4(r0[std::size_t(j)], r1[std::size_t(j)], s, ty));
                                   out[j] = ((m[3] + m[0] * F[0]) + m[1] * F[1]) + m[2] * F[2];
                               }
                           }
                       });
    }
    // Planes k of a four-float image over each plane's box; 0 where the image has no pixels.
    static void split(Image const& image, std::array<ImagePtr, 3> const& planes) {
        View const from(image);
        std::array<View, 3> const to{View(*planes[0]), View(*planes[1]), View(*planes[2])};
        forRows(to[0].box, [&](int y) {
            std::array<float*, 3> out{to[0].at(to[0].box.x0, y), to[1].at(to[0].box.x0, y), to[2].at(to[0].box.x0, y)};
            for (int x = to[0].box.x0; x < to[0].box.x1; ++x) {
                bool const inside = from.box.contains(x, y);
                float const* px = inside ? from.at(x, y) : nullptr;
                for (int k = 0; k < 3; ++k) *out[k]++ = inside ? px[k] : 0.0f;
            }
        });
    }
    // Channel j of the working source into the plane, over the plane's box (the source's).
    static void extract(Image const& source, int j, Image& plane) {
        View const from(source), to(plane);
        forRows(to.box, [&](int y) {
            float* out = to.at(to.box.x0, y);
            for (int x = to.box.x0; x < to.box.x1; ++x)
                *out++ = from.box.contains(x, y) ? from.at(x, y)[j] : 0.0f;
        });
    }
    // Channel j of the destination over its box from Q; 0 where Q has no pixels.
    static void store(Image const& q, int j, Image& destination) {
        View const from(q), to(destination);
        forRows(to.box, [&](int y) {
            for (int x = to.box.x0; x < to.box.x1; ++x)
                to.at(x, y)[j] = from.box.contains(x, y) ? *from.at(x, y) : 0.0f;
        });
    }
};

void GuidedFilter::run(Image& source, Image& destination, Image& guide, Box const& box, Point2D const& radius) {
    Image::Descriptor const sd = source.descriptor();
    // The frame's grid: a part of the frame works on the whole frame's working pixels.
    Box const whole = frame.isEmpty() || frame.isInfinite() ? source.dod : frame;
    guided::Reduction const r = guided::reduction(whole, maxDownsampling, radius);
    if (!r.reduces()) {
        process(source, destination, guide, guide, sd, box, radius, nullptr);
        return;
    }
    float const s = r.scale;
    Box const grid = guided::scaleBox(whole, s);
    up = Point2D{float(grid.width()) / float(whole.width()), float(grid.height()) / float(whole.height())};
    ImagePtr const reducedSource =
        make(describe(Size{int(float(source.size.width) * s + 0.5f), int(float(source.size.height) * s + 0.5f)},
                      source.channelMask, guided::scaleBox(source.dod, s).intersect(grid)));
    resample(source, *reducedSource, r.down);
    // A source that is its own guide is reduced once: the models read the reduced guide only
    // before the coefficients take the reduced source's memory.
    ImagePtr const reducedGuide =
        &guide == &source
            ? reducedSource
            : make(describe(reducedSource->size, guide.channelMask, guided::scaleBox(guide.dod, s).intersect(grid)));
    if (&guide != &source) resample(guide, *reducedGuide, r.down);
    process(*reducedSource, destination, *reducedGuide, guide, sd, guided::scaleBox(box, s).intersect(grid), r.radius,
            reducedSource.get());
}

// What the filter takes: host float pixels of one or four channels.
void check(Image const& image, char const* message) {
    int const channels = Image::channelCount(image.channelMask);
    bool const pixels = image.type == Image::kType_Host && (image.data != nullptr || image.dod.isEmpty());
    if (!pixels || image.format != Image::kFormat_Float || (channels != 1 && channels != 4)) throw Exception(message);
}

int truncated(float v) {
    if (!(v > float(INT_MIN))) return v != v ? 0 : INT_MIN;
    return v >= float(INT_MAX) ? INT_MAX : int(v);
}

}  // namespace

int calcDownsampling(int maxDownsampling, Size const& size, Point2D const& radius) {
    int r = std::min(truncated(radius.x), truncated(radius.y));
    if (r < 2) r = 1;
    int f = maxDownsampling < 2 ? 1 : maxDownsampling;
    f = std::min(f, r);
    int const s = std::max(0, std::min(size.width, size.height));
    if (s / f <= 31) f = s / 32;
    return f >= 2 ? f : 1;
}

namespace guided {

Choice choose(std::uint32_t guideMask, std::uint32_t sourceMask, GuideQuality quality) {
    auto count = [](std::uint32_t mask) { return Image::channelCount(Image::ChannelMask(mask)); };
    bool const colourGuide = count(guideMask) == 4;
    bool const monoGuide = count(guideMask) == 1;
    bool const monoSource = count(sourceMask) == 1;
    if (colourGuide && quality == GuideQuality::Faster) return {Model::OneChannelGuide, true};
    if (monoGuide) return {Model::OneChannelGuide, false};
    if (quality == GuideQuality::Normal && !(colourGuide && monoSource)) return {Model::ChannelGuide, false};
    return {Model::ColourGuide, false};
}

Reduction reduction(Box const& frame, int maxDownsampling, Point2D const& radius) {
    Reduction r;
    int const w = Image::boxWidth(frame), h = Image::boxHeight(frame);
    r.reduced = Size{w, h};
    r.radius = radius;
    int const f = calcDownsampling(maxDownsampling, Size{w, h}, radius);
    int const nw = (w + f - 1) / f, nh = (h + f - 1) / f;
    if (nw == w && nh == h) return r;
    r.factor = f;
    r.reduced = Size{nw, nh};
    r.step = float(w) / float(nw);
    r.scale = 1.0f / r.step;
    r.radius = Point2D{radius.x / r.step, radius.y / r.step};
    Box const grid = scaleBox(frame, r.scale);
    r.down = Point2D{float(w) / float(grid.width()), float(h) / float(grid.height())};
    return r;
}

Box scaleBox(Box const& box, float s) {
    if (box.isEmpty() || box.isInfinite()) return box;
    return Box(int(std::floor(float(box.x0) * s)), int(std::floor(float(box.y0) * s)),
               int(std::ceil(float(box.x1) * s)), int(std::ceil(float(box.y1) * s)));
}

}  // namespace guided

void guidedFilter(Image& source, Image& destination, Image& guide, Box const& box, Point2D const& radius, float eps,
                  EdgeMode edgeMode, int maxDownsampling, GuideQuality quality, Box const& frame, GuidedRows const& finish) {
    check(source, "guidedFilter: the source must hold float pixels of one or four channels");
    check(destination, "guidedFilter: the destination must hold float pixels of one or four channels");
    check(guide, "guidedFilter: the guide must hold float pixels of one or four channels");
    if (Image::channelCount(destination.channelMask) != Image::channelCount(source.channelMask))
        throw Exception("guidedFilter: the destination must have the source's channel layout");
    if (destination.dod.isEmpty()) return;

    guided::Choice const choice = guided::choose(guide.channelMask, source.channelMask, quality);
    ImagePtr luma;
    Image* g = &guide;
    if (choice.luma) {
        luma = make(describe(guide.size, Image::kChannelMask_A, guide.dod));
        View const from(guide), to(*luma);
        forRows(to.box, [&](int y) {
            float const* in = from.at(to.box.x0, y);
            float* out = to.at(to.box.x0, y);
            for (int x = to.box.x0; x < to.box.x1; ++x, in += 4) *out++ = (0.299f * in[0] + 0.587f * in[1]) + 0.114f * in[2];
        });
        g = luma.get();
    }
    auto run = [&](GuidedFilter&& filter) {
        filter.eps = 0.0001f > eps ? 0.0001f : eps;
        filter.edgeMode = edgeMode;
        filter.maxDownsampling = maxDownsampling;
        filter.frame = frame;
        filter.finish = finish ? &finish : nullptr;
        filter.run(source, destination, *g, box, radius);
        // At full resolution the output is written in passes (a channel at a time in the colour
        // model): its rows go through the pass once all are written.
        if (finish && !filter.finished) finishRows(destination, finish);
    };
    switch (choice.model) {
    case guided::Model::OneChannelGuide: run(GuidedFilter1ChanGuide()); break;
    case guided::Model::ChannelGuide: run(GuidedFilter3ChanGuide()); break;
    case guided::Model::ColourGuide: run(GuidedFilterRGBGuide()); break;
    }
}

}  // namespace fxx
