#include "imaging/GradientShop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <smmintrin.h>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "core/ProgressManager.h"
#include "framework/PixelLanes.h"
#include "image/AlphaRows.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DCT.h"
#include "imaging/Threads.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kBlock = GradientShop::blockSize;
static_assert(kBlock == 512, "the solve takes the transforms' n^2 out as 2^-18");

void checkSettings(GradientShop::EvalData const& data) {
    if (data.channels < 1 || data.channels > 3) throw Exception("GradientShop: channels must be 1 to 3");
    if (data.overlap < 0 || data.overlap > 255) throw Exception("GradientShop: overlap must be 0 to 255");
    if (!(data.dataCost > 0.0f)) throw Exception("GradientShop: dataCost must be positive");
}

float* at(Image const& image, int x, int y) { return reinterpret_cast<float*>(image.pixel(x, y)); }

void forRows(int first, int end, auto&& body) { Parallel::forEachRow(first, end, body, imaging::parallelWorkers()); }

// The rows of a tile in four lanes (the floor's SSE): the same IEEE operations as one float at a
// time, so the same bits; the compiler leaves these loops scalar at its cheapest vectorising.

// The channels 0 .. n-1 (n of 1 to 3) of a row of kBlock RGBA pixels into their planes, an infinity
// or a NaN as 0 (as std::isfinite tells them: |v| above the largest float, or unordered); true when
// every alpha of the row is exactly 1. Eight pixels at a time (the AVX2 clone's width; every lane
// the same comparisons and masks as one value alone, so the same bits on either clone).
FXX_CLONES bool loadChannels(float const* src, int n, float* const* dst) {
    using kit::lanes::Floats;
    using Ints = kit::lanes::Width<kit::lanes::kLanes>::Ints;
    constexpr int kLanes = kit::lanes::kLanes;
    static_assert(kBlock % kLanes == 0, "a row is whole vectors");
    Floats const zero{}, one = zero + 1.0f, largest = zero + std::numeric_limits<float>::max();
    Ints const magnitude = Ints{} + 0x7fffffff;
    Ints opaque = Ints{} - 1;
    for (int i = 0; i < kBlock; i += kLanes, src += 4 * kLanes) {
        kit::lanes::Quad q;
        kit::lanes::load(src, q);
        opaque &= q.a == one;
        Floats const channels[3] = {q.r, q.g, q.b};
        for (int c = 0; c < n; ++c) {
            Ints const bits = reinterpret_cast<Ints>(channels[c]);
            Ints const kept = bits & (reinterpret_cast<Floats>(bits & magnitude) <= largest);
            std::memcpy(dst[c] + i, &kept, sizeof kept);
        }
    }
    for (int j = 0; j < kLanes; ++j)
        if (opaque[j] == 0) return false;
    return true;
}

// n pixels of four floats: the solved luma y[i] with the chroma and alpha of src, in RGB as
// ColorConversion::YCbCr2RGB makes them (the same products and sums in the same order).
void ycbcrToRgbRow(float const* y, float const* src, float* out, int n) {
    for (int i = 0; i < n; ++i, src += 4, out += 4) {
        float const l = y[i], cb = src[1], cr = src[2], a = src[3];
        out[0] = l + 1.4f * cr;
        out[1] = l - 0.343f * cb - 0.711f * cr;
        out[2] = l + 1.765f * cb;
        out[3] = a;
    }
}

// The luma of an RGB pixel as ColorConversion::RGB2YCbCr makes it.
inline float lumaOf(float const* px) { return 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2]; }

// loadChannels of the luma of a row of kBlock RGBA pixels, made as lumaOf makes it (the same
// products and sums in the same order in each lane).
void loadLuma(float const* src, float* dst) {
    __m128 const largest = _mm_set1_ps(std::numeric_limits<float>::max());
    __m128 const magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 const kr = _mm_set1_ps(0.299f), kg = _mm_set1_ps(0.587f), kb = _mm_set1_ps(0.114f);
    for (int i = 0; i < kBlock; i += 4, src += 16) {
        __m128 c0 = _mm_loadu_ps(src), c1 = _mm_loadu_ps(src + 4), c2 = _mm_loadu_ps(src + 8), c3 = _mm_loadu_ps(src + 12);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        __m128 const v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, c0), _mm_mul_ps(kg, c1)), _mm_mul_ps(kb, c2));
        __m128 const finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
        _mm_storeu_ps(dst + i, _mm_and_ps(v, finite));
    }
}

// ycbcrToRgbRow of a solved luma with the chroma of the RGB pixels of src, taken as
// ColorConversion::RGB2YCbCr makes it.
void solvedLumaToRgbRow(float const* y, float const* src, float* out, int n) {
    for (int i = 0; i < n; ++i, src += 4, out += 4) {
        float const l = y[i], r = src[0], g = src[1], b = src[2], a = src[3];
        float const cb = -0.169f * r - 0.331f * g + 0.5f * b;
        float const cr = 0.5f * r - 0.419f * g - 0.081f * b;
        out[0] = l + 1.4f * cr;
        out[1] = l - 0.343f * cb - 0.711f * cr;
        out[2] = l + 1.765f * cb;
        out[3] = a;
    }
}

// How a solve reads its source: as it is, or (fromRgb) the luma and chroma of an RGB picture,
// each row segment straightened as it is read when the picture is premultiplied.
struct SourceReading {
    bool fromRgb = false;
    bool straighten = false;
};

// Whether every one of n RGBA pixels has an alpha of exactly 1: straightening divides their
// colours by 1, which leaves every value as it is, so such a row is read as it is stored.
bool opaque(float const* px, int n) {
    bool all = true;
    for (int i = 0; i < n; ++i) all &= px[4 * i + 3] == 1.0f;
    return all;
}

// Row y of a tile's samples into the planes dst[0 .. channels - 1], the source's rows and columns
// clamped to its data box; an infinity or a NaN reads as 0 (the solve is global over its tile,
// and one such sample would spoil every value of it). True when the row's pixels are known to have
// an alpha of exactly 1 (false also where that was not looked at).
bool loadTileRow(Image const& source, Box const& tile, int y, int channels, float* const* dst, SourceReading how) {
    Box const sb = source.dod;
    int const sourceChannels = Image::channelCount(source.channelMask);
    float const* src = at(source, sb.x0, std::clamp(y, sb.y0, sb.y1 - 1));
    bool const inside = sb.x0 <= tile.x0 && tile.x1 <= sb.x1;
    float const* first = inside ? src + std::ptrdiff_t(tile.x0 - sb.x0) * sourceChannels : nullptr;
    alignas(64) float clamped[kBlock * 4];
    if (sourceChannels == 4 && !inside) {
        // Columns clamped: the row as the clamps read it, the source's first and last pixel
        // repeated beside the columns it holds, then the same reads as an unclamped row.
        int const from = std::clamp(sb.x0, tile.x0, tile.x1), to = std::clamp(sb.x1, tile.x0, tile.x1);
        float const* left = src;
        float const* right = src + std::ptrdiff_t(sb.x1 - 1 - sb.x0) * 4;
        float* c = clamped;
        for (int x = tile.x0; x < from; ++x, c += 4) std::memcpy(c, left, 4 * sizeof(float));
        if (to > from) std::memcpy(c, src + std::ptrdiff_t(from - sb.x0) * 4, std::size_t(to - from) * 4 * sizeof(float));
        c += std::ptrdiff_t(to - from) * 4;
        for (int x = std::max(to, from); x < tile.x1; ++x, c += 4) std::memcpy(c, right, 4 * sizeof(float));
        first = clamped;
    }
    if (sourceChannels == 4) {
        // A row read as stored first: an opaque one needs no straightening.
        if (!how.fromRgb && loadChannels(first, channels, dst)) return true;
        alignas(64) float straight[kBlock * 4];
        bool const allOne = how.straighten && opaque(first, kBlock);
        if (how.straighten && !allOne) {
            alpharows::straighten(first, straight, kBlock);
            first = straight;
        }
        if (how.fromRgb)
            loadLuma(first, dst[0]);
        else if (how.straighten)
            loadChannels(first, channels, dst);
        return allOne;
    }
    for (int ch = 0; ch < channels; ++ch) {
        float* d = dst[ch];
        for (int x = tile.x0; x < tile.x1; ++x) {
            float const* px = src + std::ptrdiff_t(std::clamp(x, sb.x0, sb.x1 - 1) - sb.x0) * sourceChannels;
            float straight[4];
            if (how.straighten) {
                alpharows::straighten(px, straight, 1);
                px = straight;
            }
            float const v = how.fromRgb ? lumaOf(px) : px[ch];
            *d++ = std::isfinite(v) ? v : 0.0f;
        }
    }
    return false;
}

// n kept pixels of four floats in RGB: the solved luma y with the chroma and alpha of src (a
// YCbCr row, or with fromRgb an RGB one, straightened first when it is premultiplied).
void writeRgbRow(float const* y, float const* src, float* out, int n, SourceReading how) {
    alignas(64) float straight[kBlock * 4];
    if (how.straighten) {
        alpharows::straighten(src, straight, n);
        src = straight;
    }
    if (how.fromRgb)
        solvedLumaToRgbRow(y, src, out, n);
    else
        ycbcrToRgbRow(y, src, out, n);
}

// n kept pixels of four floats: the channels 0 .. solved - 1 from the solutions' rows r[c], the
// others as `from` holds them (the source's pixels, or the output's own); four pixels at a time
// through registers, the rest one by one: values moved, not computed. With `stream` (a row of
// pixels read from elsewhere, written whole) the aligned stores go past the caches: nothing of
// the frame is read back while the solve runs, and the lines need not be fetched to be written
// (the caller fences before the output is read).
void writeSolvedRow(float const* const* r, int solved, float const* from, float* out, int n, bool stream = false) {
    int i = 0;
    bool const streams = stream && from != out && reinterpret_cast<std::uintptr_t>(out) % 16 == 0;
    for (; i + 4 <= n; i += 4, from += 16, out += 16) {
        __m128 c[4] = {_mm_loadu_ps(from), _mm_loadu_ps(from + 4), _mm_loadu_ps(from + 8), _mm_loadu_ps(from + 12)};
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
        for (int ch = 0; ch < solved; ++ch) c[ch] = _mm_loadu_ps(r[ch] + i);
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
        if (streams)
            _mm_stream_ps(out, c[0]), _mm_stream_ps(out + 4, c[1]), _mm_stream_ps(out + 8, c[2]), _mm_stream_ps(out + 12, c[3]);
        else
            _mm_storeu_ps(out, c[0]), _mm_storeu_ps(out + 4, c[1]), _mm_storeu_ps(out + 8, c[2]), _mm_storeu_ps(out + 12, c[3]);
    }
    for (; i < n; ++i, from += 4, out += 4) {
        float px[4] = {from[0], from[1], from[2], from[3]};
        for (int ch = 0; ch < solved; ++ch) px[ch] = r[ch][i];
        std::memcpy(out, px, sizeof px);
    }
}

// out[i] = (cost p[i] - (gx[i + 1] - gx[i])) - (gyNext[i] - gy[i]) for the columns 1 .. kBlock - 2,
// or with gyNext null 2 gy[i] + (cost p[i] - (gx[i + 1] - gx[i])).
void rightHandSideRow(float const* p, float const* gx, float const* gy, float const* gyNext, float cost, float* out) {
    __m128 const c = _mm_set1_ps(cost), two = _mm_set1_ps(2.0f);
    int i = 1;
    for (; i + 4 <= kBlock - 1; i += 4) {
        __m128 const g = _mm_loadu_ps(gx + i);
        __m128 const v = _mm_sub_ps(_mm_mul_ps(c, _mm_loadu_ps(p + i)), _mm_sub_ps(_mm_loadu_ps(gx + i + 1), g));
        __m128 const y = _mm_loadu_ps(gy + i);
        _mm_storeu_ps(out + i, gyNext ? _mm_sub_ps(v, _mm_sub_ps(_mm_loadu_ps(gyNext + i), y))
                                      : _mm_add_ps(_mm_mul_ps(two, y), v));
    }
    for (; i < kBlock - 1; ++i) {
        float const v = cost * p[i] - (gx[i + 1] - gx[i]);
        out[i] = gyNext ? v - (gyNext[i] - gy[i]) : 2.0f * gy[i] + v;
    }
}

// One row of the spectrum divided by the operator's response there, the transforms' n^2 taken out.
void divideRow(float* row, float const* response, float fu, float cost) {
    __m128 const c = _mm_set1_ps(cost), f = _mm_set1_ps(fu), scale = _mm_set1_ps(0x1p-18f);
    for (int v = 0; v < kBlock; v += 4) {
        __m128 const d = _mm_sub_ps(c, _mm_add_ps(_mm_loadu_ps(response + v), f));
        _mm_storeu_ps(row + v, _mm_mul_ps(_mm_div_ps(_mm_loadu_ps(row + v), d), scale));
    }
}

// Backward differences of a row of w samples (the first mirrored: p[0] - p[1]) and the
// differences to the row above.
void differenceRow(float const* p, float const* above, float* gx, float* gy, int w) {
    gx[0] = p[0] - p[1];
    int i = 1;
    for (; i + 4 <= w; i += 4) _mm_storeu_ps(gx + i, _mm_sub_ps(_mm_loadu_ps(p + i), _mm_loadu_ps(p + i - 1)));
    for (; i < w; ++i) gx[i] = p[i] - p[i - 1];
    for (i = 0; i + 4 <= w; i += 4) _mm_storeu_ps(gy + i, _mm_sub_ps(_mm_loadu_ps(p + i), _mm_loadu_ps(above + i)));
    for (; i < w; ++i) gy[i] = p[i] - above[i];
}

// A view of a plane's memory with another data box.
Image view(Image const& plane, Box const& box, int rowBytes) {
    Image::Descriptor d{Size{kBlock, kBlock}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    return Image(d, plane.data, rowBytes);
}

// Row y of a tile's right-hand side into R from P's row and the gradient rows gx, gy and the next
// row's gy (not read in the tile's first and last row).
void rightHandSideOf(Image const& P, Image const& R, Box const& tile, int y, float cost, float const* gxr,
                     float const* gyr, float const* gyNext) {
    float const* pr = at(P, tile.x0, y);
    float* out = at(R, tile.x0, y);
    bool const innerRow = tile.y0 < y && y < tile.y0 + kBlock - 1;
    // The first and last column apart, so that the columns between run in lanes.
    auto edge = [&](int i) {
        float v = 2.0f * gxr[i] + cost * pr[i];
        out[i] = innerRow ? v - (gyNext[i] - gyr[i]) : 2.0f * gyr[i] + v;
    };
    edge(0);
    edge(kBlock - 1);
    rightHandSideRow(pr, gxr, gyr, innerRow ? gyNext : nullptr, cost, out);
}

// Rows b .. e - 1 of the right-hand side from their gradients and the next row's, made by the
// solver's gradientRow in two row buffers: the same values as through the gradient planes, without
// writing and reading them.
void rightHandSideByRow(GradientShop const& shop, Image const& P, Image const& R, Box const& tile, int b, int e,
                        float cost, GradientShop::EvalData const& data) {
    alignas(64) float rows[2][2][kBlock];  // [this row, the next][gx, gy]
    auto gradients = [&](int y, float (&g)[2][kBlock]) {
        float const* above = y > tile.y0 ? at(P, tile.x0, y - 1) : at(P, tile.x0, y + 1);
        shop.gradientRow(at(P, tile.x0, y), above, g[0], g[1], tile, y, data);
    };
    int now = 0;
    gradients(b, rows[now]);
    for (int y = b; y < e; ++y) {
        bool const next = y + 1 < tile.y1;
        if (next) gradients(y + 1, rows[1 - now]);
        rightHandSideOf(P, R, tile, y, cost, rows[now][0], rows[now][1], next ? rows[1 - now][1] : nullptr);
        now = 1 - now;
    }
}

// One thread's planes of a tile: the gradients gx and gy (not made for a solver that makes them by
// row), then one sample plane per solved channel; each solved channel's spectrum and solution
// (kBlock floats a row) and its transforms' working memory (the channels of a tile may be solved
// at once). Every plane is an engine image: the engine's cache hands the last frame's back, where
// fresh memory would fault in page by page.
struct TileScratch {
    std::array<ImagePtr, 5> planes;
    std::array<ImagePtr, 3> buffers;
    std::array<std::unique_ptr<CosineTransform::Scratch, void (*)(CosineTransform::Scratch*)>, 3> transforms{
        {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}}};

    void make(Engine& engine, CosineTransform const& cosine, int channels, bool byRow) {
        Image::Descriptor const d{Size{kBlock, kBlock}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE,
                                  Box(0, 0, kBlock, kBlock)};
        for (int ch = 0; ch < channels; ++ch) transforms[std::size_t(ch)] = cosine.scratch();
        for (int i = byRow ? 2 : 0; i < 2 + channels; ++i) {
            ImagePtr& p = planes[std::size_t(i)];
            p = engine.create(d, Image::kType_Engine);
            if (!p || !p->data) throw Exception("GradientShop: the engine gave no host planes");
        }
        for (int ch = 0; ch < channels; ++ch) {
            ImagePtr& b = buffers[std::size_t(ch)];
            b = engine.create(d, Image::kType_Engine);
            if (!b || !b->data || b->rowBytes != kBlock * 4) throw Exception("GradientShop: the engine gave no host buffer");
        }
    }
};

// Whether a one-channel solve on this engine may read the picture's RGB itself (four floats on
// the host, rendered in floats).
bool readsRgb(Engine const& engine, Operator::EvalContext const& ctx, Image const& picture) {
    return engine.type() != Engine::kType_OpenCL && ctx.output.format == Image::kFormat_Float && picture.data &&
           picture.format == Image::kFormat_Float && picture.channelMask == Image::kChannelMask_RGBA;
}

}  // namespace

GradientShop::Tiling GradientShop::tiling(Box const& box, int overlap) { return tiling(box, overlap, Point{box.x0, box.y0}); }

GradientShop::Tiling GradientShop::tiling(Box const& box, int overlap, Point anchor) {
    Tiling t;
    t.step = kBlock - 2 * overlap;
    if (box.isEmpty() || t.step <= 0) return t;
    // The kept boxes that hold the box's first and last pixel on each axis (floor division: the
    // anchor may lie inside the box).
    auto first = [&](int from, int a) { return int(std::floor(double(from - a) / t.step)); };
    int const kx0 = first(box.x0, anchor.x), ky0 = first(box.y0, anchor.y);
    t.nX = first(box.x1 - 1, anchor.x) - kx0 + 1;
    t.nY = first(box.y1 - 1, anchor.y) - ky0 + 1;
    t.origin = Point{anchor.x + kx0 * t.step - overlap, anchor.y + ky0 * t.step - overlap};
    return t;
}

Box GradientShop::frameTiles(Box const& box, int overlap) {
    if (box.isEmpty() || box.isInfinite()) return box;
    Tiling const t = tiling(box, overlap, Point{0, 0});
    if (t.nX <= 0 || t.nY <= 0) return box;
    return Box(t.origin.x, t.origin.y, t.origin.x + (t.nX - 1) * t.step + kBlock, t.origin.y + (t.nY - 1) * t.step + kBlock);
}

GradientShop::Tiling GradientShop::tilesOf(Box const& box, EvalData const& data) {
    return data.frameGrid ? tiling(box, data.overlap, Point{0, 0}) : tiling(box, data.overlap);
}

GradientShop::GradientShop() {
    convert_.init(static_cast<Host const*>(nullptr));
    copyChannel_.init(static_cast<Host const*>(nullptr));
}

GradientShop::~GradientShop() = default;

void GradientShop::prepare(Operator::InputContext const& in, Operator::OutputContext& out, int margin) const {
    for (OpAdapter const* child : {&convert_.adapter(), &copyChannel_.adapter()}) {
        if (!child->op()) continue;
        OpAdapter::ExecContext(*child, in).prepareOp(kit::kOutputId, out);
    }
    Box& b = out.roi;
    if (b.isEmpty() || b.isInfinite()) return;
    b = Box(b.x0 - margin, b.y0 - margin, b.x1 + margin, b.y1 + margin);
}

bool GradientShop::eval(Operator::InputContext const& in, Operator::EvalContext& ctx, EvalData const& data) const {
    checkSettings(data);
    Engine* engine = ctx.output.engine;
    if (!engine) throw Exception("GradientShop: the evaluation has no engine");
    if (!ctx.image) return true;
    // A premultiplied picture that the host solve reads itself (below) is straightened as it reads
    // it, row by row as the engine's straighten makes it: no straightened frame.
    Image const& given = *ctx.image;
    bool const premultiplied = given.channelMask == Image::kChannelMask_RGBA &&
                               (given.alphaType == Image::ALPHA_UNKNOWN || given.alphaType == Image::ALPHA_PREMULT);
    // So is a picture whose three colours the host solve reads from its four floats (its alpha,
    // which straightening keeps, written back from the source as it is).
    ImagePtr const unstraightened = ctx.image;
    bool const readsItself = (data.channels == 1 || data.channels == 3) && readsRgb(*engine, ctx, given);
    if (!(premultiplied && readsItself)) ctx.image = engine->straighten(ctx.image);
    bool const straightens = ctx.image == unstraightened && premultiplied;
    // The straightened RGB picture when the host solve reads its luma and chroma itself.
    ImagePtr rgb;
    if (data.channels == 1) {
        if (!convert_.exists()) throw Exception("GradientShop: operator \"convert\" is not registered");
        // Chroma is signed: the YCbCr picture stays in floats whatever format the caller renders.
        Operator::EvalContext wide = ctx;
        wide.output.format = Image::kFormat_Float;
        if (data.frameGrid) wide.output.roi = frameTiles(ctx.output.roi, data.overlap);
        Image const& picture = *ctx.image;
        Box const region = wide.output.roi.intersect(picture.dod);
        // Four floats on the host, solved in place over the region the conversion would make and
        // written back in RGB: no YCbCr picture of the frame, the solve reads the RGB one over
        // that region (borrowed pixels: the same data box, the same clamped reads).
        bool const direct = readsRgb(*engine, ctx, picture) && !region.isEmpty() && ctx.output.roi.contains(region);
        if (straightens && !direct) ctx.image = engine->straighten(ctx.image);
        if (direct) {
            rgb = ctx.image;
            Image::Descriptor d = picture.descriptor();
            d.alphaType = straightens ? Image::ALPHA_STRAIGHT : Image::alphaFor(d.channelMask, d.alphaType);
            d.dod = region;
            ctx.image = ImagePtr(new Image(d, picture.pixel(region.x0, region.y0), picture.rowBytes));
        } else {
            convert_(in, {.mode = ColorConversion::RGB2YCbCr}).input(ctx.image).run(wide);
            ctx.image = wide.image;
        }
    }
    ImagePtr const source = rgb ? ctx.image : engine->ready(ctx.image);
    if (!source) return true;
    ctx.image = engine->create(source->descriptor(), Image::kType_Engine);
    // The solution's own picture takes the unsolved channels in place when it is exactly the
    // region kept (the frame or a tile within the source): no second picture of the frame. On the
    // host the solve writes them with the solved ones (its kept boxes cover the picture).
    Image& solved = *ctx.image;
    bool const inPlace = data.channels < 4 && solved.data &&
                         ctx.output.roi.intersect(source->dod).intersect(solved.dod) == solved.dod;
    // The luma solved on the host in place in floats goes back to RGB as it is written: no
    // conversion pass over the frame after the solve.
    bool const toRgb = data.channels == 1 && inPlace && engine->type() != Engine::kType_OpenCL &&
                       ctx.output.format == Image::kFormat_Float && solved.format == Image::kFormat_Float &&
                       Image::channelCount(solved.channelMask) == 4;
    if (rgb && !toRgb) throw Exception("GradientShop: the engine gave no host output");
    bool everyAlphaOne = false;
    if (engine->type() == Engine::kType_OpenCL) {
        solveDevice(ctx, *source, *ctx.image, data);
    } else if (!solveHost(ctx, *source, *ctx.image, data, inPlace, toRgb, bool(rgb),
                          straightens && (rgb || data.channels == 3), &everyAlphaOne)) {
        return false;
    }
    if (data.channels < 4 && engine->type() != Engine::kType_OpenCL) {
        if (inPlace)
            solved.alphaType = Image::alphaFor(solved.channelMask, solved.alphaType);
        else
            ctx.image = withUnsolvedChannels(engine, ctx.output.roi, *source, *ctx.image, data.channels);
        if (straightens && data.channels == 3) ctx.image->alphaType = Image::ALPHA_STRAIGHT;
        // Every alpha 1 (the output's come from the pixels the tiles read): straight colours are
        // premultiplied ones to the bit, and so labelled they spare the host its premultiplying
        // pass over the frame.
        if (everyAlphaOne && data.channels == 3 && ctx.image->channelMask == Image::kChannelMask_RGBA)
            ctx.image->alphaType = Image::ALPHA_PREMULT;
    } else if (data.channels < 4) {
        if (!copyChannel_.exists()) throw Exception("GradientShop: operator \"copyChannel\" is not registered");
        for (int ch = data.channels; ch <= 3; ++ch) {
            auto const channel = ops::CopyChannel::Channel(ch);
            copyChannel_(in, {.src = channel, .dst = channel})
                .input(ID(ops::CopyChannel::kSource), source)
                .input(ID(ops::CopyChannel::kDest), ctx.image)
                .run(ctx);
        }
    }
    if (data.channels == 1 && !toRgb) {
        convert_(in, {.mode = ColorConversion::YCbCr2RGB}).input(ctx.image).run(ctx);
    }
    return true;
}

bool GradientShop::solveHost(Operator::EvalContext& ctx, Image const& source, Image& output, EvalData const& data,
                             bool withUnsolved, bool toRgb, bool fromRgb, bool straighten, bool* everyAlphaOne) const {
    Box const box = ctx.output.roi;
    Tiling const t = tilesOf(box, data);
    Box const sb = source.dod;
    if (sb.isEmpty() || t.nX <= 0 || t.nY <= 0) return true;
    if (source.data == nullptr || source.format != Image::kFormat_Float || Image::channelCount(source.channelMask) != 4)
        throw Exception("GradientShop: the host source must hold four float channels");
    Engine* engine = ctx.output.engine;
    // Tiles write disjoint kept boxes and read only the source: several are solved at once, each
    // on its own planes (a tile's own passes are the same whichever thread runs them).
    int const tiles = t.nX * t.nY;
    int const atOnce = std::max(1, std::min(tiles, Parallel::hardwareThreads()));
    // The tile's cosine transforms: plans made once per process.
    static CosineTransform const cosine(kBlock);
    bool const byRow = gradientsByRow();
    std::vector<TileScratch> scratch(static_cast<std::size_t>(atOnce));
    for (TileScratch& k : scratch) k.make(*engine, cosine, data.channels, byRow);

    // 2 cos(pi k / 511): the Laplacian's response along one axis, in float with pi as the nearest
    // float, like every other step of the solve: the division runs in float lanes, where a
    // response worked in double would only be rounded again.
    std::array<float, kBlock> response{};
    for (int k = 0; k < kBlock; ++k) response[k] = 2.0f * std::cos(3.1415927f * float(k) / float(kBlock - 1));

    int const p = data.overlap;
    float const cost = data.dataCost;
    // A solve of the whole frame needs none of its tiles again: the last solves serve the frame's
    // other regions, and a frame of more tiles than are kept would only push them through.
    bool const keeps = !box.contains(Box(0, 0, ctx.output.size.width, ctx.output.size.height));
    SourceReading const reading{fromRgb, straighten};
    std::atomic<bool> allOne{true};
    auto solveTile = [&](int index, TileScratch const& k) {
        int const tx = index % t.nX, ty = index / t.nX;
        int const ox = t.origin.x + tx * t.step, oy = t.origin.y + ty * t.step;
        Box const tile(ox, oy, ox + kBlock, oy + kBlock);
        Image gx = byRow ? Image() : view(*k.planes[0], tile, k.planes[0]->rowBytes);
        Image gy = byRow ? Image() : view(*k.planes[1], tile, k.planes[1]->rowBytes);
        auto planeOf = [&](int ch) { return view(*k.planes[std::size_t(2 + ch)], tile, k.planes[std::size_t(2 + ch)]->rowBytes); };
        // Written: the kept box inside the evaluation box and the output's pixels.
        Box const kept = Box(ox + p, oy + p, ox + p + t.step, oy + p + t.step).intersect(box).intersect(output.dod);
        // Every solved channel's samples in one pass over the tile's source (each of its rows read
        // once, not once per channel).
        forRows(tile.y0, tile.y1, [&](int y) {
            float* dst[3];
            for (int ch = 0; ch < data.channels; ++ch) dst[ch] = at(*k.planes[std::size_t(2 + ch)], 0, y - tile.y0);
            if (!loadTileRow(source, tile, y, data.channels, dst, reading)) allOne.store(false, std::memory_order_relaxed);
        });
        // A solve that keeps nothing makes only the kept rows of its solutions, into the sample
        // planes (read no more once the right-hand side is made): no last transposition of the
        // spectrum, no transforms of the rows only the neighbouring tiles keep.
        bool const keptRowsOnly = !keeps && std::all_of(k.planes.begin() + 2, k.planes.begin() + 2 + data.channels,
                                                        [](ImagePtr const& q) { return q->rowBytes == kBlock * 4; });
        auto solutionOf = [&](int ch) {
            Image const& plane = keptRowsOnly ? *k.planes[std::size_t(2 + ch)] : *k.buffers[std::size_t(ch)];
            return reinterpret_cast<float const*>(plane.data);
        };
        auto solveChannel = [&](int ch) {
            Image const P = planeOf(ch);
            Image const R = view(*k.buffers[std::size_t(ch)], tile, kBlock * 4);
            auto byRowBand = [&](int b, int e) { rightHandSideByRow(*this, P, R, tile, b, e, cost, data); };
            // A solve that keeps nothing makes its rows' right-hand side band by band as the
            // transform takes them in (one pass over the plane fewer); a kept one first whole, to
            // look it up.
            bool const fillAsTransformed = byRow && !keeps;
            if (byRow && !fillAsTransformed) {
                Parallel::forEachBand(tile.y0, tile.y1, byRowBand, imaging::parallelWorkers());
            } else if (!byRow) {
                initGradients(engine, P, gx, gy, tile, data);
                forRows(tile.y0, tile.y1, [&](int y) {
                    rightHandSideOf(P, R, tile, y, cost, at(gx, tile.x0, y), at(gy, tile.x0, y),
                                    y + 1 < tile.y1 ? at(gy, tile.x0, y + 1) : nullptr);
                });
            }
            float* const plane = reinterpret_cast<float*>(k.buffers[std::size_t(ch)]->data);
            if (!keeps || !solved_.take(plane, cost)) {
                std::vector<float> rightHandSide;
                if (keeps) rightHandSide.assign(plane, plane + std::size_t(kBlock) * kBlock);
                // The unnormalised transforms (imaging/DCT.h), the horizontal frequency u the row,
                // and their n^2 (2^18: exact) taken out with the division.
                auto divide = [&](float* rows, int first, int count) {
                    for (int u = first; u < first + count; ++u)
                        divideRow(rows + std::size_t(u - first) * kBlock, response.data(), response[u] - 4.0f, cost);
                };
                CosineTransform::Scratch& transform = *k.transforms[std::size_t(ch)];
                CosineTransform::Rows into{nullptr, 0, 0};
                if (keptRowsOnly) {
                    into.to = reinterpret_cast<float*>(k.planes[std::size_t(2 + ch)]->data);
                    if (!kept.isEmpty()) into.first = kept.y0 - tile.y0, into.end = kept.y1 - tile.y0;
                }
                if (fillAsTransformed)
                    cosine.filter(plane, transform, divide, [&](float*, int first, int count) {
                        byRowBand(tile.y0 + first, tile.y0 + first + count);
                    }, into);
                else
                    cosine.filter(plane, transform, divide, {}, into);
                if (keeps) solved_.keep(std::move(rightHandSide), plane, cost);
            }
        };
        // Channels that share no gradient planes are solved as tasks of their own, so that the
        // threads left without a tile at the frame's end take a channel of another's.
        if (byRow)
            Parallel::forEachTask(data.channels, solveChannel);
        else
            for (int ch = 0; ch < data.channels; ++ch) solveChannel(ch);
        if (kept.isEmpty()) return;
        // Every solved channel in one pass over the kept box, with the unsolved ones from the
        // source as they are when asked, else as the output holds them.
        forRows(kept.y0, kept.y1, [&](int y) {
            float const* r[3];
            for (int ch = 0; ch < data.channels; ++ch)
                r[ch] = solutionOf(ch) + std::size_t(y - tile.y0) * kBlock + (kept.x0 - tile.x0);
            float* o = at(output, kept.x0, y);
            int const n = kept.width();
            if (!withUnsolved) return writeSolvedRow(r, data.channels, o, o, n);
            float const* s = at(source, kept.x0, y);
            if (toRgb) return writeRgbRow(r[0], s, o, n, reading);
            writeSolvedRow(r, data.channels, s, o, n, true);
            _mm_sfence();  // the streamed stores seen before the band is reported done
        });
    };
    // Each thread takes the next tile as soon as its last one is solved: tiles differ in cost (the
    // clamped borders, the hooks' work), and rounds of one tile a thread would wait for the
    // slowest of each round. The progress hears of every tile in order before it is taken; a stop
    // there leaves the tiles before it solved and no later one.
    std::mutex taking;
    int next = 0;
    bool stopped = false;
    auto take = [&]() -> int {
        std::lock_guard<std::mutex> lock(taking);
        if (stopped || next >= tiles) return -1;
        if (ctx.progress && !ctx.progress->progress(next, tiles)) {
            stopped = true;
            return -1;
        }
        return next++;
    };
    Parallel::forEachTask(atOnce, [&](int worker) {
        for (int index = take(); index >= 0; index = take()) solveTile(index, scratch[std::size_t(worker)]);
    });
    if (everyAlphaOne) *everyAlphaOne = allOne.load() && !stopped;
    return !stopped;
}

namespace {
// The solves kept: a frame's channels on a few solver tiles (each entry twice 1 MB).
constexpr std::size_t kSolvesKept = 12;
constexpr std::size_t kPlaneFloats = std::size_t(kBlock) * kBlock;
}  // namespace

std::uint64_t GradientShop::Solved::hashOf(float const* plane) {
    // FNV-1a over the plane's 32-bit words in four interleaved streams (one multiply chain was
    // the solve's slowest loop): a quick filter; a hit is then compared in full.
    std::uint64_t h[4] = {1469598103934665603ull, 1469598103934665603ull ^ 1, 1469598103934665603ull ^ 2,
                          1469598103934665603ull ^ 3};
    std::uint32_t const* w = reinterpret_cast<std::uint32_t const*>(plane);
    for (std::size_t i = 0; i < kPlaneFloats; i += 4)
        for (int j = 0; j < 4; ++j) h[j] = (h[j] ^ w[i + std::size_t(j)]) * 1099511628211ull;
    return ((h[0] * 31 + h[1]) * 31 + h[2]) * 31 + h[3];
}

bool GradientShop::Solved::take(float* plane, float cost) const {
    std::uint64_t const h = hashOf(plane);
    std::shared_ptr<Entry const> hit;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::shared_ptr<Entry const> const& e : entries_)
            if (e->hash == h && std::memcmp(&e->cost, &cost, sizeof cost) == 0 &&
                std::memcmp(e->rightHandSide.data(), plane, kPlaneFloats * sizeof(float)) == 0) {
                hit = e;
                break;
            }
    }
    if (!hit) return false;
    std::memcpy(plane, hit->solution.data(), kPlaneFloats * sizeof(float));
    return true;
}

void GradientShop::Solved::keep(std::vector<float> rightHandSide, float const* solution, float cost) const {
    auto e = std::make_shared<Entry>();
    e->hash = hashOf(rightHandSide.data());
    e->cost = cost;
    e->rightHandSide = std::move(rightHandSide);
    e->solution.assign(solution, solution + kPlaneFloats);
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_front(std::move(e));
    if (entries_.size() > kSolvesKept) entries_.pop_back();
}

// The solver's output with the channels from `solved` on taken from the source, over the box
// within both, in one pass (as copyChannel would make it one channel at a time: the source's form,
// values as stored).
boost::intrusive_ptr<Image> GradientShop::withUnsolvedChannels(Engine* engine, Box const& roi, Image const& source,
                                                              Image const& output, int solved) {
    Image::Descriptor d = source.descriptor();
    d.alphaType = Image::alphaFor(d.channelMask, d.alphaType);
    d.dod = roi.intersect(source.dod).intersect(output.dod);
    ImagePtr const result = engine->create(d, Image::kType_Engine);
    if (d.dod.isEmpty()) return result;
    if (!result || !result->data) throw Exception("GradientShop: the engine gave no host output");
    Box const b = d.dod;
    forRows(b.y0, b.y1, [&](int y) {
        float const* o = at(output, b.x0, y);
        float const* s = at(source, b.x0, y);
        float* r = at(*result, b.x0, y);
        for (int x = b.x0; x < b.x1; ++x, o += 4, s += 4, r += 4) {
            for (int c = 0; c < solved; ++c) r[c] = o[c];
            for (int c = solved; c < 4; ++c) r[c] = s[c];
        }
    });
    return result;
}

void GradientShop::updateGradients(Engine*, Image const&, Image&, Image&, Box const&, EvalData const&) const {}

void GradientShop::initGradients(Engine* engine, Image const& P, Image& gx, Image& gy, Box const& tile,
                                 EvalData const& data) const {
    forRows(tile.y0, tile.y1, [&](int y) {
        float const* p = at(P, tile.x0, y);
        float const* above = y > tile.y0 ? at(P, tile.x0, y - 1) : at(P, tile.x0, y + 1);
        differenceRow(p, above, at(gx, tile.x0, y), at(gy, tile.x0, y), tile.width());
    });
    updateGradients(engine, P, gx, gy, tile, data);
}

void GradientShop::gradientRow(float const* p, float const* above, float* gx, float* gy, Box const& tile, int,
                               EvalData const&) const {
    differenceRow(p, above, gx, gy, tile.width());
}

void GradientShop::setupKernel(boost::intrusive_ptr<ocl::Kernel> const&, EvalData const&) const {}

}  // namespace fxx
