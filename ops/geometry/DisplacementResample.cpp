// The displacement family's resampler (contract in DisplacementMap.h): the input read through a
// position field, one row at a time or in strips. The map stage is in DisplacementMap.cpp.
#include "ops/geometry/DisplacementMap.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Clones.h"
#include "core/Log.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "imaging/EdgeSampling.h"
#include "imaging/Raster.h"
#include "imaging/SeparableBlur.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/geometry/DisplacementStages.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/dve.h"

namespace fxx {
namespace displacementmap {
namespace {

using geometry::ImagePtr;

// The bilinear read at q (pixel centres at half pixels) of N floats, the corners resolved by the
// sampler's edge mode within its box.
template <int N>
inline void bilinear(EdgeSampler const& s, int x0, int y0, float fx, float fy, float* out) {
    float p00[4], p10[4], p01[4], p11[4];
    edgesampling::fetch<N>(s, x0, y0, s.mode, p00);
    edgesampling::fetch<N>(s, x0 + 1, y0, s.mode, p10);
    edgesampling::fetch<N>(s, x0, y0 + 1, s.mode, p01);
    edgesampling::fetch<N>(s, x0 + 1, y0 + 1, s.mode, p11);
    for (int c = 0; c < N; ++c) out[c] = (1.0f - fy) * ((1.0f - fx) * p00[c] + fx * p10[c]) + fy * ((1.0f - fx) * p01[c] + fx * p11[c]);
}

// The same for a point whose four corners lie inside both the box and the data: plain reads.
template <int N>
[[gnu::always_inline]] inline void bilinearInside(Image const& image, int x0, int y0, float fx, float fy, float* out) {
    float const* a = reinterpret_cast<float const*>(image.pixel(x0, y0));
    float const* b = reinterpret_cast<float const*>(image.pixel(x0, y0 + 1));
    if constexpr (N == 4) {
        // The four channels at once: the same products and sums as one channel at a time.
        __m128 const gx = _mm_set1_ps(1.0f - fx), hx = _mm_set1_ps(fx);
        __m128 const top = _mm_add_ps(_mm_mul_ps(gx, _mm_loadu_ps(a)), _mm_mul_ps(hx, _mm_loadu_ps(a + 4)));
        __m128 const bottom = _mm_add_ps(_mm_mul_ps(gx, _mm_loadu_ps(b)), _mm_mul_ps(hx, _mm_loadu_ps(b + 4)));
        _mm_storeu_ps(out, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - fy), top), _mm_mul_ps(_mm_set1_ps(fy), bottom)));
        if (image.channelMask == Image::kChannelMask_RGB) out[3] = 1.0f;
    } else {
        for (int c = 0; c < N; ++c) {
            float const top = (1.0f - fx) * a[c] + fx * a[c + N];
            float const bottom = (1.0f - fx) * b[c] + fx * b[c + N];
            out[c] = (1.0f - fy) * top + fy * bottom;
        }
    }
}

// Whether every one of the N floats is a number and finite.
template <int N>
inline bool finite(float const* v) {
    bool ok = true;
    for (int c = 0; c < N; ++c) ok = ok && std::isfinite(v[c]);
    return ok;
}

// Rounded half up; a spread is never negative, so truncation is the floor (NaN and beyond 100: 100).
int footprint(float spread) { return spread < 100.0f ? int(spread + 0.5f) : 100; }

// floor for values within the samplers' reach (|v| <= 2^28), without a library call.
inline int floorInt(float v) {
    int const i = int(v);
    return float(i) > v ? i - 1 : i;
}

// Eight pixels of a row at once, for the common case of a field that moves them by a pixel or
// less each: x .. x + 7 with their right neighbours in the row, the field's rows in place. Those
// of them that sample with footprint 1 inside the box (the filter keeping its centre) are written
// with the one-pixel rule's own operations (the entry's own place, the block's spread, floor and
// fraction, the bilinear read) and come back as bits (bit l for pixel x + l); the caller takes
// the others one at a time, so one wide footprint or passing pixel among them leaves the rest on
// this path.
using V8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// x and y (and alpha) of the eight field entries from p.
[[gnu::always_inline]] inline void split8(float const* p, V8& X, V8& Y, V8* W) {
    V8 a, b, c, d;
    std::memcpy(&a, p, sizeof a), std::memcpy(&b, p + 8, sizeof b), std::memcpy(&c, p + 16, sizeof c), std::memcpy(&d, p + 24, sizeof d);
    // __builtin_shufflevector, not GCC's __builtin_shuffle: clang knows only the former.
    V8 const ab = __builtin_shufflevector(a, b, 0, 4, 8, 12, 1, 5, 9, 13);
    V8 const cd = __builtin_shufflevector(c, d, 0, 4, 8, 12, 1, 5, 9, 13);
    X = __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11);
    Y = __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 12, 13, 14, 15);
    if (W) {
        V8 const wab = __builtin_shufflevector(a, b, 3, 7, 11, 15, 3, 7, 11, 15);
        V8 const wcd = __builtin_shufflevector(c, d, 3, 7, 11, 15, 3, 7, 11, 15);
        *W = __builtin_shufflevector(wab, wcd, 0, 1, 2, 3, 8, 9, 10, 11);
    }
}

// The spread max(max(a, b), max(c, d)) - min(min(a, b), min(c, d)), std::max and std::min's choices.
[[gnu::always_inline]] inline void spread8(V8 const& a, V8 const& b, V8 const& c, V8 const& d, V8& out) {
    V8 const hab = a < b ? b : a, hcd = c < d ? d : c, lab = b < a ? b : a, lcd = d < c ? d : c;
    out = (hab < hcd ? hcd : hab) - (lcd < lab ? lcd : lab);
}

FXX_CLONES unsigned eightInside(float const* row0, float const* row1, Image const& input, Box const& inner, float* o) {
    V8 X0, Y0, W0, X1, Y1, X2, Y2, X3, Y3;
    split8(row0, X0, Y0, &W0);
    split8(row0 + 4, X1, Y1, nullptr);
    split8(row1, X2, Y2, nullptr);
    split8(row1 + 4, X3, Y3, nullptr);
    V8 const quarter = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    V8 const px = X0, py = Y0;
    V8 sx, sy;
    spread8(X0, X1, X2, X3, sx);
    spread8(Y0, Y1, Y2, Y3, sy);
    V8 const far = {edgesampling::kFar, edgesampling::kFar, edgesampling::kFar, edgesampling::kFar,
                    edgesampling::kFar, edgesampling::kFar, edgesampling::kFar, edgesampling::kFar};
    I8 const magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    V8 const half = quarter + quarter, one = half + half, two = one + one;
    V8 const tx = sx + half, ty = sy + half;  // the footprint is 1 where int(spread + 0.5) is
    I8 ok = (W0 > V8{}) & ((V8)((I8)px & magnitude) <= far) & ((V8)((I8)py & magnitude) <= far) & (tx >= one) & (tx < two) &
            (ty >= one) & (ty < two);
    V8 const cx = px - half, cy = py - half;
    I8 ix = __builtin_convertvector(cx, I8), iy = __builtin_convertvector(cy, I8);
    ix += (I8)(__builtin_convertvector(ix, V8) > cx);  // a true comparison is -1
    iy += (I8)(__builtin_convertvector(iy, V8) > cy);
    V8 const fx = cx - __builtin_convertvector(ix, V8), fy = cy - __builtin_convertvector(iy, V8);
    ok &= (ix >= inner.x0) & (iy >= inner.y0) & (ix + 1 < inner.x1) & (iy + 1 < inner.y1);
    // bilinearInside<4>'s reads and arithmetic, the picture's layout read once for the eight (its
    // stores would otherwise make the compiler read it again for every pixel). A four-channel
    // picture is never RGB, so no alpha is set.
    unsigned written = 0;
    std::uint8_t const* const data = input.data;
    std::ptrdiff_t const rowBytes = input.rowBytes, pixelBytes = input.pixelBytes;
    int const dx0 = input.dod.x0, dy0 = input.dod.y0;
    for (int l = 0; l < 8; ++l)
        if (ok[l]) {
            float const* a = reinterpret_cast<float const*>(data + std::ptrdiff_t(iy[l] - dy0) * rowBytes + std::ptrdiff_t(ix[l] - dx0) * pixelBytes);
            float const* b = reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(a) + rowBytes);
            float const gxs = 1.0f - fx[l], fxs = fx[l], gys = 1.0f - fy[l], fys = fy[l];
            __m128 const gx = _mm_set1_ps(gxs), hx = _mm_set1_ps(fxs);
            __m128 const top = _mm_add_ps(_mm_mul_ps(gx, _mm_loadu_ps(a)), _mm_mul_ps(hx, _mm_loadu_ps(a + 4)));
            __m128 const bottom = _mm_add_ps(_mm_mul_ps(gx, _mm_loadu_ps(b)), _mm_mul_ps(hx, _mm_loadu_ps(b + 4)));
            _mm_storeu_ps(o + 4 * l, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(gys), top), _mm_mul_ps(_mm_set1_ps(fys), bottom)));
            written |= 1u << l;
        }
    return written;
}

// The resampler's rule for one call: a row at a time, from the field's rows in place or read
// from the field image entry by entry.
template <int N>
class RowResampler {
public:
    RowResampler(Image const& input, Image& out, Box const& region, filt_record const& filter, EdgeMode mode, Box const& edgeBox)
        : input_(input),
          out_(out),
          region_(region),
          filter_(filter),
          edgeBox_(edgeBox),
          sampler_(edgeSampler(input, edgeBox, mode)),
          inner_(edgeBox.intersect(input.dod)),  // corners read in place when they all lie here
          keepsCentre_(filter.kernel(0.0, filter.data) != 0.0) {}

    // Row y of the region. row0 and row1: the field's rows y and yb (y + 1, or y itself on the edge
    // box's last row), four floats an entry, column x at 4 (x - fx0); null to read `field`.
    void row(int y, float const* row0, float const* row1, std::ptrdiff_t fx0, Image const* field) const {
        row(y, region_.x0, region_.x1, row0, row1, fx0, field);
    }

    // The columns x0 .. x1 - 1 of row y alone (within the region); each pixel is the same
    // wherever a span starts.
    void row(int y, int x0, int x1, float const* row0, float const* row1, std::ptrdiff_t fx0, Image const* field) const {
        Image const& input = input_;
        Box const& edgeBox = edgeBox_;
        Box const& inner = inner_;
        float* o = reinterpret_cast<float*>(out_.pixel(x0, y));
        int const yb = y + 1 < edgeBox.y1 ? y + 1 : y;
        bool const inPlace = row0 != nullptr;
        // Eight at a time while every right neighbour is the next pixel of the row.
        bool const eights = N == 4 && inPlace && keepsCentre_ && Image::channelCount(input.channelMask) == 4;
        int const eightsEnd = int(std::min<std::int64_t>(x1, std::int64_t(edgeBox.x1) - 1));
        unsigned written = 0;  // the pixels of the current eight already written
        for (int x = x0; x < x1; ++x, o += N) {
            if ((x - x0) % 8 == 0) {
                written = eights && x + 8 <= eightsEnd ? eightInside(row0 + 4 * (x - fx0), row1 + 4 * (x - fx0), input, inner, o) : 0u;
                if (written == 0xffu) {
                    x += 7, o += 7 * N;
                    continue;
                }
            }
            if (written & (1u << ((x - x0) % 8))) continue;
            int const xr = x + 1 < edgeBox.x1 ? x + 1 : x;
            __m128 P0, P1, P2, P3;
            if (inPlace) {
                P0 = _mm_loadu_ps(row0 + 4 * (x - fx0));
                P1 = _mm_loadu_ps(row0 + 4 * (xr - fx0));
                P2 = _mm_loadu_ps(row1 + 4 * (x - fx0));
                P3 = _mm_loadu_ps(row1 + 4 * (xr - fx0));
            } else {
                float q[4][4];
                geometry::readAsFour(*field, x, y, q[0]);
                geometry::readAsFour(*field, xr, y, q[1]);
                geometry::readAsFour(*field, x, yb, q[2]);
                geometry::readAsFour(*field, xr, yb, q[3]);
                P0 = _mm_loadu_ps(q[0]), P1 = _mm_loadu_ps(q[1]), P2 = _mm_loadu_ps(q[2]), P3 = _mm_loadu_ps(q[3]);
            }
            if (!(_mm_cvtss_f32(_mm_shuffle_ps(P0, P0, 3)) > 0.0f)) {
                float const* s = input.dod.contains(x, y) ? reinterpret_cast<float const*>(input.pixel(x, y)) : nullptr;
                for (int c = 0; c < N; ++c) o[c] = s ? s[c] : 0.0f;
                continue;
            }
            // The pixel samples at its own entry; x and y of the block side by side give the
            // footprint, the spread as the largest less the smallest (positions here are numbers:
            // a NaN place has left above).
            float place[4], spread[4];
            _mm_storeu_ps(place, P0);
            float const px = place[0], py = place[1];
            if (!(std::fabs(px) <= edgesampling::kFar) || !(std::fabs(py) <= edgesampling::kFar)) {
                for (int c = 0; c < N; ++c) o[c] = 0.0f;
                continue;
            }
            _mm_storeu_ps(spread, _mm_sub_ps(_mm_max_ps(_mm_max_ps(P0, P1), _mm_max_ps(P2, P3)), _mm_min_ps(_mm_min_ps(P0, P1), _mm_min_ps(P2, P3))));
            float const sx = spread[0], sy = spread[1];
            int const nx = footprint(sx), ny = footprint(sy);
            float const cx = px - 0.5f, cy = py - 0.5f;
            int const ix = floorInt(cx), iy = floorInt(cy);
            float const fx = cx - float(ix), fy = cy - float(iy);
            if (nx == 1 && ny == 1) {
                // Footprint 1: the one tap at p itself (weight f(0) of a filter that keeps it).
                if (ix >= inner.x0 && iy >= inner.y0 && ix + 1 < inner.x1 && iy + 1 < inner.y1 && keepsCentre_)
                    bilinearInside<N>(input, ix, iy, fx, fy, o);
                else
                    bilinear<N>(sampler_, ix, iy, fx, fy, o);
                continue;
            }
            float sum[4] = {0, 0, 0, 0}, total = 0.0f;
            if (nx > 0 && ny > 0) {
                // n taps an axis centred on the place, a pixel apart (at half pixels from it where n
                // is even): the first at p - n / 2 + 1 / 2, so read from p - n / 2 with its own floor
                // and fraction; tap i lies (i - (n - 1) / 2) / n of the footprint from the place.
                float const cx0 = px - 0.5f * float(nx), cy0 = py - 0.5f * float(ny);
                int const tx0 = floorInt(cx0), ty0 = floorInt(cy0);
                float const gx = cx0 - float(tx0), gy = cy0 - float(ty0);
                // The columns' weights asked once a pixel rather than once a tap (the same values:
                // the filter's weight depends on its argument alone).
                float wx[100];
                for (int i = 0; i < nx; ++i)
                    wx[i] = float(filter_.kernel(double((float(i) - 0.5f * float(nx - 1)) / float(nx)), filter_.data));
                // Taps whose four corners all lie in the box and the data are read in place, as
                // the one-tap rule reads them; the others through the edge mode.
                bool const columnsInside = tx0 >= inner.x0 && tx0 + nx < inner.x1;
                // A tap that reads a bad sample (NaN or infinite) is left out with its weight: a
                // wide footprint over one bad pixel of the input averages the others, and the bad
                // pixel stays where its bilinear reads put it. Summed first as if every tap were
                // good, and again without the bad ones only where that sum is not a number.
                auto sumTaps = [&](bool skipBad) {
                    for (int j = 0; j < ny; ++j) {
                        float const wy = float(filter_.kernel(double((float(j) - 0.5f * float(ny - 1)) / float(ny)), filter_.data));
                        if (wy == 0.0f) continue;
                        int const ty = ty0 + j;
                        bool const inPlace = columnsInside && ty >= inner.y0 && ty + 1 < inner.y1;
                        for (int i = 0; i < nx; ++i) {
                            float const w = wx[i] * wy;
                            if (w == 0.0f) continue;
                            float v[4];
                            if (inPlace)
                                bilinearInside<N>(input, tx0 + i, ty, gx, gy, v);
                            else
                                bilinear<N>(sampler_, tx0 + i, ty, gx, gy, v);
                            if (skipBad && !finite<N>(v)) continue;
                            for (int c = 0; c < N; ++c) sum[c] += w * v[c];
                            total += w;
                        }
                    }
                };
                sumTaps(false);
                if (!finite<N>(sum)) {
                    std::fill_n(sum, 4, 0.0f), total = 0.0f;
                    sumTaps(true);
                }
            }
            if (total != 0.0f) {
                for (int c = 0; c < N; ++c) o[c] = sum[c] / total;
            } else {
                bilinear<N>(sampler_, ix, iy, fx, fy, o);
            }
        }
    }

private:
    Image const& input_;
    Image& out_;
    Box region_;
    filt_record const& filter_;
    Box edgeBox_;
    EdgeSampler sampler_;
    Box inner_;
    bool keepsCentre_;
};

template <int N>
void resampleRows(Image const& input, Image const& field, Image& out, Box const& region, filt_record const& filter, EdgeMode mode,
                  Box const& edgeBox) {
    RowResampler<N> const resampler(input, out, region, filter, mode, edgeBox);
    bool const fourChannels = Image::channelCount(field.channelMask) == 4;
    Parallel::forEachRow(region.y0, region.y1, [&](int y) {
        int const yb = y + 1 < edgeBox.y1 ? y + 1 : y;
        // The field's two rows read in place when they hold every entry this row needs.
        int const lastX = region.x1 < edgeBox.x1 ? region.x1 : region.x1 - 1;
        bool const inPlace = fourChannels && field.dod.contains(region.x0, y) && field.dod.contains(lastX, yb);
        float const* row0 = inPlace ? reinterpret_cast<float const*>(field.pixel(field.dod.x0, y)) : nullptr;
        float const* row1 = inPlace ? reinterpret_cast<float const*>(field.pixel(field.dod.x0, yb)) : nullptr;
        resampler.row(y, row0, row1, field.dod.x0, &field);
    });
}

}  // namespace
}  // namespace displacementmap

void resampleDisplaced(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                       filt_record const* filter, int edgeMode, Box const& edgeBox) {
    using namespace displacementmap;
    if (!input) return;
    Engine& engine = geometry::engineOf(kName, ec);
    ImagePtr const field = ec.image;
    ImagePtr const out = geometry::makeOutput(engine, ec, *input, input->size, region);
    if (region.isEmpty() || !field) return;
    filt_record const& f = filter ? *filter : *filt_find("box");
    EdgeMode const mode = edgeMode >= 0 && edgeMode <= 3 ? EdgeMode(edgeMode) : EdgeMode::Transparent;
    geometry::byChannels(*out, [&]<int N>() { resampleRows<N>(*input, *field, *out, region, f, mode, edgeBox); });
}

void resampleDisplaced(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                       filt_record const* filter, int edgeMode) {
    resampleDisplaced(input, ec, region, filter, edgeMode, region.isEmpty() && input ? input->dod : region);
}

namespace {
// The output both walks write, and its channels' resampler handed to walk (nothing where there is
// no input or no region).
template <class Walk>
void resampleDisplacedWith(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                           filt_record const* filter, int edgeMode, Box const& edgeBox, Walk const& walk) {
    using namespace displacementmap;
    if (!input) return;
    Engine& engine = geometry::engineOf(kName, ec);
    ImagePtr const out = geometry::makeOutput(engine, ec, *input, input->size, region);
    if (region.isEmpty()) return;
    filt_record const& f = filter ? *filter : *filt_find("box");
    EdgeMode const mode = edgeMode >= 0 && edgeMode <= 3 ? EdgeMode(edgeMode) : EdgeMode::Transparent;
    geometry::byChannels(*out, [&]<int N>() { walk(RowResampler<N>(*input, *out, region, f, mode, edgeBox)); });
}
}  // namespace

void resampleDisplacedRows(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                           filt_record const* filter, int edgeMode, Box const& edgeBox, FieldRowFn const& fieldRow) {
    int const end = region.x1 < edgeBox.x1 ? region.x1 + 1 : region.x1;
    std::size_t const floats = std::size_t(end - region.x0) * 4;
    resampleDisplacedWith(input, ec, region, filter, edgeMode, edgeBox, [&](auto const& resampler) {
        Parallel::forEachBand(region.y0, region.y1, [&](int b, int e) {
            std::unique_ptr<float[]> const memory(new float[3 * floats]);
            float *upper = memory.get(), *lower = upper + floats, *scratch = lower + floats;
            fieldRow(b, upper, scratch);
            for (int y = b; y < e; ++y) {
                int const yb = y + 1 < edgeBox.y1 ? y + 1 : y;
                if (yb != y) fieldRow(yb, lower, scratch);
                resampler.row(y, upper, yb != y ? lower : upper, region.x0, nullptr);
                std::swap(upper, lower);
            }
        });
    });
}

void resampleDisplacedStrips(boost::intrusive_ptr<Image> const& input, Operator::EvalContext& ec, Box const& region,
                             filt_record const* filter, int edgeMode, Box const& edgeBox, FieldStripFn const& strip,
                             StripSlices const& slices) {
    // Strips narrower than this would spend more on their edges and start than on their pixels.
    constexpr int kLeastStrip = 16;
    // A strip's rows run in order (its sums walk down from the top), so each strip is one chain of
    // work, a band of rows at a time. The slices the strips wait on (the pre-blur's horizontal
    // pass) are made by whichever thread has no band it can work, so a thread whose strip runs
    // ahead makes the rows the others will read instead of waiting at the end for the slowest
    // strip, and the pass's memory traffic runs beside the strips' arithmetic. Which thread makes
    // a band or a slice changes no pixel: each strip's rows stay in order, each slice is made once.
    // One strip a thread (narrower strips read shorter runs of memory and cost more than they
    // even out); bands of 32 rows, a slice's height, so that slices and bands interleave finely.
    constexpr int kBandRows = 32;
    resampleDisplacedWith(input, ec, region, filter, edgeMode, edgeBox, [&](auto const& resampler) {
        int const threads = Parallel::hardwareThreads();
        int const width = region.width(), height = region.height();
        int const strips = std::max(1, std::min(threads, width / kLeastStrip));
        int const bands = (height + kBandRows - 1) / kBandRows;
        struct Strip {
            int x0 = 0, x1 = 0;
            FieldRowFn fieldRow;
            std::unique_ptr<float[]> memory;
            float *upper = nullptr, *lower = nullptr, *scratch = nullptr;
            int done = 0;  // bands made
            bool busy = false;
        };
        std::vector<Strip> all(static_cast<std::size_t>(strips));
        for (int i = 0; i < strips; ++i) {
            all[std::size_t(i)].x0 = region.x0 + int(std::int64_t(width) * i / strips);
            all[std::size_t(i)].x1 = region.x0 + int(std::int64_t(width) * (i + 1) / strips);
        }
        // The slices band b waits on: its rows ask the field's rows up to the one below its last.
        std::vector<int> needs(static_cast<std::size_t>(bands), 0);
        if (slices.count > 0)
            for (int b = 0; b < bands; ++b) needs[std::size_t(b)] = slices.need(region.y0 + std::min(height, (b + 1) * kBandRows));
        // Band b of strip s: its rows in order, the field's row below each made once and handed on.
        auto work = [&](Strip& s, int b) {
            if (b == 0) {
                int const end = s.x1 < edgeBox.x1 ? s.x1 + 1 : s.x1;
                std::size_t const floats = std::size_t(end - s.x0) * 4;
                s.fieldRow = strip(s.x0, s.x1);
                s.memory.reset(new float[3 * floats]);
                s.upper = s.memory.get(), s.lower = s.upper + floats, s.scratch = s.lower + floats;
                s.fieldRow(region.y0, s.upper, s.scratch);
            }
            int const y0 = region.y0 + b * kBandRows, y1 = std::min(region.y1, y0 + kBandRows);
            for (int y = y0; y < y1; ++y) {
                int const yb = y + 1 < edgeBox.y1 ? y + 1 : y;
                if (yb != y) s.fieldRow(yb, s.lower, s.scratch);
                resampler.row(y, s.x0, s.x1, s.upper, yb != y ? s.lower : s.upper, s.x0, nullptr);
                std::swap(s.upper, s.lower);
            }
            if (b + 1 == bands) s.fieldRow = nullptr, s.memory.reset();
        };
        std::mutex mutex;
        std::condition_variable freed;
        std::vector<char> made(static_cast<std::size_t>(std::max(0, slices.count)), 0);
        int nextSlice = 0, madeRun = 0;  // slices handed out; the leading slices all made
        int working = 0;                 // bands and slices being made
        std::exception_ptr error;        // the first that threw stops the others at their next step
        Parallel::forEachTask(std::min(threads, strips), [&](int) {
            std::unique_lock<std::mutex> lock(mutex);
            Strip* last = nullptr;
            while (!error) {
                // The thread's own strip where it can go on, else the least advanced that can.
                Strip* pick = nullptr;
                bool left = false;
                for (Strip& s : all) {
                    if (s.done == bands) continue;
                    left = true;
                    if (s.busy || needs[std::size_t(s.done)] > madeRun) continue;
                    if (!pick || (pick != last && (&s == last || s.done < pick->done))) pick = &s;
                }
                if (!left) return;
                std::exception_ptr failure;
                if (pick) {
                    pick->busy = true;
                    ++working;
                    int const b = pick->done;
                    lock.unlock();
                    try {
                        work(*pick, b);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    lock.lock();
                    pick->busy = false;
                    ++pick->done;
                    last = pick;
                } else if (nextSlice < slices.count) {
                    int const i = nextSlice++;
                    ++working;
                    lock.unlock();
                    try {
                        slices.run(i);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    lock.lock();
                    made[std::size_t(i)] = 1;
                    while (madeRun < slices.count && made[std::size_t(madeRun)]) ++madeRun;
                } else {
                    if (working == 0) return;  // nothing in flight could let a band start
                    freed.wait(lock);
                    continue;
                }
                --working;
                if (failure && !error) error = failure;
                freed.notify_all();
            }
        });
        if (error) std::rethrow_exception(error);
    });
}

}  // namespace fxx
