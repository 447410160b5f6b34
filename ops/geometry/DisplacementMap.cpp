// The displacement family's map stage and resampler (contract in DisplacementMap.h).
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
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/dve.h"

namespace fxx {
namespace displacementmap {
namespace {

using geometry::ImagePtr;

constexpr char kName[] = "prepareDisplacementMap";

void skipped(char const* what) {
    if (Log* log = Log::instance()) *log << "ERROR: " << kName << ": " << what << "; the map is used as it is\n";
}

// A numeric parameter as a float whatever number it holds; absent reads 0.
float number(Operator::InputContext const& ctx, char const* id) {
    Value const v = ctx.getParam(ID(id));
    return v.empty() ? 0.0f : v.toFloat();
}

ImagePtr stageImage(Engine& engine, Image const& like, Box const& box) {
    return engine.create(kit::floatDescriptor(like, box), Image::kType_Engine);
}

// The region the stage writes: the request, or the frame when the request is unbounded.
Box stageBox(Operator::EvalContext const& ec, Point2D const& frame) {
    Box const roi = ec.output.roi;
    if (!roi.isInfinite()) return roi;
    return Box(0, 0, int(frame.x), int(frame.y));
}

[[gnu::always_inline]] inline float level(float v, float e, float white, float black) {
    if (v <= black) return 0.0f;
    if (v >= white) return 1.0f;
    float const x = (v - black) / (white - black);
    // Gamma 1 (the defaults): the power is the value itself (the library's pow gives exactly that
    // for every positive float, at the cost of a call a pixel).
    if (e == 1.0f) return std::min(x, std::numeric_limits<float>::max());
    // A negative gamma makes the exponent negative: values near black would become infinite.
    return std::min(std::pow(x, e), std::numeric_limits<float>::max());
}

std::int64_t posMod(std::int64_t v, std::int64_t n) {
    std::int64_t const m = v % n;
    return m < 0 ? m + n : m;
}

void tile(Engine& engine, Image const& like, ImagePtr& map, Box const& box, Box const& T, Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch(kName, engine, "displace.tiling", box, map, out, T);
    } else {
        Image const& m = *map;
        std::int64_t const w = std::int64_t(T.x1) - T.x0, h = std::int64_t(T.y1) - T.y0;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            int const sy = int(T.y0 + posMod(std::int64_t(y) - T.y0, h));
            for (int x = box.x0; x < box.x1; ++x, o += 4) geometry::readAsFour(m, int(T.x0 + posMod(std::int64_t(x) - T.x0, w)), sy, o);
        });
    }
    ec.image = out;
    map = engine.ready(out);
}

// The threshold of one pixel: each channel of the straightened blur u held within t of the map m.
[[gnu::always_inline]] inline void thresholdPixel(float const m[4], float const u[4], float t, float* o) {
    for (int c = 0; c < 4; ++c) o[c] = u[c] > m[c] + t ? u[c] - t : (u[c] < m[c] - t ? u[c] + t : m[c]);
}

void threshold(Engine& engine, Image const& like, ImagePtr& map, ImagePtr const& U, Box const& box, float t,
               Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch(kName, engine, "displace.applyThreshold", box, map, U, out, t);
    } else {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float m[4], u[4];
                geometry::readAsFour(*map, x, y, m);
                geometry::readAsFour(*U, x, y, u);
                thresholdPixel(m, u, t, o);
            }
        });
    }
    ec.image = out;
    map = engine.ready(out);
}

// The threshold and then the levels of each pixel in one pass (the CPU's form of the two steps in
// turn, the same arithmetic without the image between them).
void thresholdLevels(Engine& engine, Image const& like, ImagePtr& map, ImagePtr const& U, Box const& box, float t, float e,
                     float white, float black, Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, o += 4) {
            float m[4], u[4];
            geometry::readAsFour(*map, x, y, m);
            geometry::readAsFour(*U, x, y, u);
            thresholdPixel(m, u, t, o);
            for (int c = 0; c < 3; ++c) o[c] = level(o[c], e, white, black);
        }
    });
    ec.image = out;
    map = engine.ready(out);
}

void levels(Engine& engine, Image const& like, ImagePtr& map, Box const& box, float e, float white, float black,
            Operator::EvalContext& ec) {
    ImagePtr const out = stageImage(engine, like, box);
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch(kName, engine, "displace.getGamma", box, map, out, e, white, black);
    } else {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                geometry::readAsFour(*map, x, y, o);
                for (int c = 0; c < 3; ++c) o[c] = level(o[c], e, white, black);
            }
        });
    }
    ec.image = out;
    map = engine.ready(out);
}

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

// The picture "pyramidBlur" blurs: the map premultiplied unless the host works in straight alpha.
ImagePtr blurSourceOf(Engine& engine, Operator::EvalContext const& ec, ImagePtr const& map) {
    ImagePtr const ready = engine.ready(map);
    return ec.output.straightAlpha() ? ready : engine.premultiply(ready);
}

// The pre-blur "pyramidBlur" makes at its defaults (a pyramid, Reflect, alpha blurred) at
// `radius` pixels over `box`, as rows, where it would run one separable blur straight from its
// source into its output: on the CPU, a float RGBA host source whose rows are the box's and
// whose data box holds something, at a radius that blurs. Null leaves the child to it. Its
// horizontal pass is left to the caller's strips (BlurRows' slices), which read `source`: the
// caller keeps it while the rows live.
std::shared_ptr<imaging::BlurRows> blurAsRows(Engine& engine, Operator::EvalContext const& ec, ImagePtr const& map, Box const& box,
                                              float radius, ImagePtr& source) {
    if (engine.type() != Engine::kType_CPU || box.isEmpty() || box.isInfinite()) return nullptr;
    if (!(radius >= imaging::kMinBlurRadius) || !(radius <= imaging::kMaxBlurRadius)) return nullptr;
    if (dynamic_cast<kit::StraightView const*>(map.get())) return nullptr;
    ImagePtr const src = blurSourceOf(engine, ec, map);
    if (!src || dynamic_cast<kit::StraightView const*>(src.get())) return nullptr;
    Image const& s = *src;
    if (s.type != Image::kType_Host || !s.data || s.format != Image::kFormat_Float || s.channelMask != Image::kChannelMask_RGBA ||
        s.pixelBytes != 4 * int(sizeof(float)) || s.dod.isEmpty() || s.dod.y0 != box.y0 || s.dod.y1 != box.y1)
        return nullptr;
    imaging::Plane const plane =
        imaging::floatPlane(reinterpret_cast<float*>(s.data), s.rowBytes, 4, imaging::Rect{s.dod.x0, s.dod.y0, s.dod.x1, s.dod.y1});
    imaging::Rect const b{box.x0, box.y0, box.x1, box.y1};
    auto rows = std::make_shared<imaging::BlurRows>(imaging::BlurRows::Deferred{}, imaging::LineKernel::Pyramid, plane, b, b,
                                                    imaging::LaneRadii::all(radius), imaging::LaneRadii::all(radius), EdgeMode::Reflect);
    if (!rows->ok()) return nullptr;
    source = src;
    return rows;
}

ops::Dve::Params stretchTo(float sx, float sy) {
    ops::Dve::Params p;
    p.scale = Point2D{sx, sy};
    return p;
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
    I8 const xy = {0, 4, 8, 12, 1, 5, 9, 13}, lo = {0, 1, 2, 3, 8, 9, 10, 11}, hi = {4, 5, 6, 7, 12, 13, 14, 15};
    V8 const ab = __builtin_shuffle(a, b, xy), cd = __builtin_shuffle(c, d, xy);
    X = __builtin_shuffle(ab, cd, lo);
    Y = __builtin_shuffle(ab, cd, hi);
    if (W) {
        I8 const alpha = {3, 7, 11, 15, 3, 7, 11, 15};
        *W = __builtin_shuffle(__builtin_shuffle(a, b, alpha), __builtin_shuffle(c, d, alpha), lo);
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
                        for (int c = 0; c < N; ++c) sum[c] += w * v[c];
                        total += w;
                    }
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

void prepareDisplacementMap(Operator::InputContext const& ctx, OpAdapter const& dve, OpAdapter const& pyramidBlur,
                            OpAdapter const& unpremultiply, Operator::EvalContext& ec, Point2D const& frameSize,
                            boost::intrusive_ptr<Image> const& like, boost::intrusive_ptr<Image>& map, MapRows* rows) {
    using namespace displacementmap;
    if (!map) return;
    Engine* const engine = ec.output.engine;
    Image const& model = like ? *like : *map;
    Box const box = stageBox(ec, frameSize);
    // The last pass left to the caller's rows: on the CPU, into a picture of four floats a pixel.
    bool const defer = rows && engine && engine->type() != Engine::kType_OpenCL && model.channelMask == Image::kChannelMask_RGBA;
    auto leave = [&](ImagePtr const& blurred, float t, bool withLevels, float e, float white, float black) {
        *rows = MapRows{};
        rows->pending = true;
        rows->map = map;
        rows->blurred = blurred;
        rows->box = box;
        rows->alphaType = Image::alphaFor(model.channelMask, model.alphaType);
        rows->threshold = t;
        rows->levels = withLevels;
        rows->exponent = e;
        rows->white = white;
        rows->black = black;
    };
    float const W = frameSize.x, H = frameSize.y;

    // 1. Fitting, measured on the map's own domain.
    Value const behaviourValue = ctx.getParam(ID("mapBehavior"));
    int const behaviour = behaviourValue.empty() ? 0 : behaviourValue.toInt();
    if (behaviour == 1 || behaviour == 2) {
        Box const D = ctx.getDOD(ID("source"));
        bool const measured = !D.isEmpty() && !D.isInfinite();
        double const mw = measured ? double(D.x1) - D.x0 : 0.0, mh = measured ? double(D.y1) - D.y0 : 0.0;
        if (behaviour == 1) {
            if (!dve.op()) {
                skipped("no stretch operator to fit the map");
            } else if (!engine) {
                skipped("stretching the map needs an engine");
            } else if (measured) {
                float const sx = W < mw ? 100.0f : float(W / mw * 100.0);
                float const sy = H < mh ? 100.0f : float(H / mh * 100.0);
                if (sx != 100.0f || sy != 100.0f) {
                    ValueMap const values = kit::Typed<ops::Dve>::changes({}, stretchTo(sx, sy), dve.op().get());
                    kit::Pass(dve, ID("dve"), ctx, values).input(map).run(ec);
                    if (ec.image) map = engine->ready(ec.image);
                }
            }
        } else if (!engine) {
            skipped("tiling the map needs an engine");
        } else if (measured && !box.isEmpty()) {
            constexpr int kNone0 = std::numeric_limits<int>::max(), kNone1 = std::numeric_limits<int>::min();
            Box T(kNone0, kNone0, kNone1, kNone1);
            if (W >= mw) {
                T.x0 = int(std::trunc((W - mw) * 0.5));
                T.x1 = int(std::trunc(W - T.x0));
            }
            if (H >= mh) {
                T.y0 = int(std::trunc((H - mh) * 0.5));
                T.y1 = int(std::trunc(H - T.y0));
            } else {
                T.y0 = 0;
                T.y1 = int(std::trunc(H));
            }
            if (T.x1 <= T.x0 || T.y1 <= T.y0) T = map->dod;
            if (!T.isEmpty() && !T.isInfinite()) tile(*engine, model, map, box, T, ec);
        }
    }

    // The levels' values, read before the pre-blur, which runs them in its last pass on the CPU.
    float const white = number(ctx, "whitelevel") * 0.01f;
    float const black = number(ctx, "blacklevel") * 0.01f;
    auto exponent = [&ctx] {
        float const g = number(ctx, "gamma");
        return g == 0.0f ? 999.99994f : 1.0f / g;
    };

    // 2. Pre-blur held back by the threshold.
    float const radius = number(ctx, "bluramt") * 0.67f;
    if (radius > 0.0f) {
        if (!pyramidBlur.op()) {
            skipped("no blur operator to pre-blur the map");
        } else if (!unpremultiply.op()) {
            skipped("no unpremultiply operator after the map's pre-blur");
        } else if (!engine) {
            skipped("the map's pre-blur needs an engine");
        } else if (!box.isEmpty()) {
            float const t = number(ctx, "blurThreshold") * 0.01f;
            if (defer) {
                ImagePtr source;
                if (std::shared_ptr<imaging::BlurRows> blur = blurAsRows(*engine, ec, map, box, radius, source)) {
                    // The straightening, threshold and levels then follow in the caller's rows.
                    bool const withLevels = !(white == black);
                    leave(nullptr, t, withLevels, withLevels ? exponent() : 1.0f, white, black);
                    rows->blurRows = std::move(blur);
                    rows->blurSource = source;
                    return;
                }
            }
            ValueMap const values = kit::Typed<ops::PyramidBlur>::changes(
                {}, {.radius = {radius, radius}, .autoScale = false}, pyramidBlur.op().get());
            kit::Pass(pyramidBlur, &ctx, values).input(map).run(ec);
            ImagePtr B = ec.image ? engine->ready(ec.image) : nullptr;
            if (B && defer) {
                // The straightening too: the rows divide as "unpremultiply" does.
                bool const withLevels = !(white == black);
                leave(B, t, withLevels, withLevels ? exponent() : 1.0f, white, black);
                return;
            }
            if (B) {
                kit::Pass(unpremultiply, &ctx, {}).input(B).run(ec);
                ImagePtr const U = ec.image ? engine->ready(ec.image) : B;
                if (engine->type() != Engine::kType_OpenCL && !(white == black)) {
                    thresholdLevels(*engine, model, map, U, box, t, exponent(), white, black, ec);
                    return;  // step 3 is done too
                }
                threshold(*engine, model, map, U, box, t, ec);
            }
        }
    }

    // 3. Levels and gamma.
    if (!(white == black)) {
        if (!engine) {
            skipped("the map's levels need an engine");
        } else if (!box.isEmpty()) {
            if (defer) return leave(nullptr, 0.0f, true, exponent(), white, black);
            levels(*engine, model, map, box, exponent(), white, black, ec);
        }
    }
}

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
std::atomic<bool> fusedRowsOn{true};
}  // namespace

bool fusedRows() { return fusedRowsOn.load(std::memory_order_relaxed); }
void setFusedRows(bool on) { fusedRowsOn.store(on, std::memory_order_relaxed); }

// One pixel of the stage's last steps with the four channels side by side: every lane takes the
// operations of thresholdPixel, "unpremultiply", level at gamma 1 and the premultiplication, in
// their order (a comparison that fails on NaN fails in each form alike), so the pixels are those
// of the channel-by-channel form.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline V4 splat(float v) { return V4{v, v, v, v}; }

namespace {
namespace lanes = kit::lanes;

// What every pixel of a row of the stage's last steps shares.
struct RowSteps {
    bool blurred, straighten, levels, premultiply;
    float threshold, white, black;
};

// Pixels 0 .. n - 1 of the steps at gamma 1 eight at a time, from the map's row m and the
// pre-blur's row u in place (four floats a pixel, u unread without a pre-blur), into o; returns
// how many it wrote (a multiple of eight). Each lane takes MapRows::row's operations on its
// channel in their order, so the same bits.
FXX_CLONES int rowEights(float const* m, float const* u, int n, RowSteps const& s, float* o) {
    using lanes::Floats;
    Floats const zero{}, one = zero + 1.0f, T = zero + s.threshold, K = zero + s.black, Wv = zero + s.white;
    Floats const range = zero + (s.white - s.black), least = zero + 0.0001f, big = zero + std::numeric_limits<float>::max();
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes) {
        lanes::Quad mv, v;
        lanes::load(m + 4 * x, mv);
        v = mv;
        if (s.blurred) {
            lanes::Quad b;
            lanes::load(u + 4 * x, b);
            if (s.straighten) {
                auto const divides = b.a >= least;
                b.r = divides ? b.r / b.a : zero;
                b.g = divides ? b.g / b.a : zero;
                b.b = divides ? b.b / b.a : zero;
                b.a = divides ? b.a : zero;
            }
            auto hold = [&](Floats const& bu, Floats const& bm, Floats& out) LANES_INLINE {
                Floats const above = bm + T, below = bm - T;
                out = bu > above ? bu - T : (bu < below ? bu + T : bm);
            };
            hold(b.r, mv.r, v.r);
            hold(b.g, mv.g, v.g);
            hold(b.b, mv.b, v.b);
            hold(b.a, mv.a, v.a);
        }
        if (s.levels) {
            auto level1 = [&](Floats& c) LANES_INLINE {
                Floats const r = (c - K) / range;
                c = c <= K ? zero : (c >= Wv ? one : (big < r ? big : r));
            };
            level1(v.r);
            level1(v.g);
            level1(v.b);
        }
        if (s.premultiply) v.r = v.r * v.a, v.g = v.g * v.a, v.b = v.b * v.a;
        lanes::store(o + 4 * x, v);
    }
    return x;
}
}  // namespace

void MapRows::row(int y, int x0, int x1, float* o, float const* blurredRow) const {
    using namespace displacementmap;
    Image const& m = *map;
    Image const* const b = blurredRow ? nullptr : blurred.get();
    bool const hasBlur = b || blurredRow;
    // Rows read in place where they hold every pixel asked for (readAsFour's values otherwise).
    auto inPlace = [&](Image const& image) -> float const* {
        bool const inside = image.data && Image::channelCount(image.channelMask) == 4 && y >= image.dod.y0 && y < image.dod.y1 &&
                            x0 >= image.dod.x0 && x1 <= image.dod.x1;
        return inside ? reinterpret_cast<float const*>(image.pixel(x0, y)) : nullptr;
    };
    float const* mr = inPlace(m);
    float const* br = blurredRow ? blurredRow : (b ? inPlace(*b) : nullptr);
    // The pre-blur of a four-channel map (rows of it are only ever made of one).
    bool const straighten = blurredRow || (b && Image::channelCount(b->channelMask) == 4);
    float const t = threshold, e = exponent, w = white, k = black;
    V4 const T = splat(t), zero = splat(0.0f), one = splat(1.0f), big = splat(std::numeric_limits<float>::max());
    V4 const K = splat(k), Wv = splat(w), range = splat(w - k), least = splat(0.0001f);
    I4 const colour = {-1, -1, -1, 0};
    int x = x0;
    if (mr && (!hasBlur || br) && (!levels || e == 1.0f)) {
        // Eight at a time where the rows lie in place.
        RowSteps const steps{hasBlur, straighten, levels, premultiply, t, w, k};
        int const done = rowEights(mr, br, x1 - x0, steps, o);
        x += done, o += 4 * std::ptrdiff_t(done);
    }
    for (; x < x1; ++x, o += 4) {
        V4 mv;
        if (mr) {
            std::memcpy(&mv, mr + 4 * std::ptrdiff_t(x - x0), sizeof mv);
        } else {
            float q[4];
            geometry::readAsFour(m, x, y, q);
            std::memcpy(&mv, q, sizeof mv);
        }
        V4 v = mv;
        if (hasBlur) {
            V4 u;
            if (br) {
                std::memcpy(&u, br + 4 * std::ptrdiff_t(x - x0), sizeof u);
            } else {
                float q[4];
                geometry::readAsFour(*b, x, y, q);
                std::memcpy(&u, q, sizeof u);
            }
            if (straighten) {
                // "unpremultiply": colour over an alpha of at least 0.0001, else nothing.
                V4 const a = splat(u[3]);
                V4 const divided = colour ? u / a : u;
                u = a >= least ? divided : zero;
            }
            V4 const above = mv + T, below = mv - T;
            v = u > above ? u - T : (u < below ? u + T : mv);
        }
        if (levels) {
            if (e == 1.0f) {
                V4 const r = (v - K) / range;
                V4 const lv = v <= K ? zero : (v >= Wv ? one : (big < r ? big : r));
                v = colour ? lv : v;
            } else {
                for (int c = 0; c < 3; ++c) v[c] = level(v[c], e, w, k);
            }
        }
        if (premultiply) v = colour ? v * splat(v[3]) : v;
        std::memcpy(o, &v, sizeof v);
    }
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
        int const width = region.x1 - region.x0, height = region.y1 - region.y0;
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
