// "mosaic" (the effect "Mosaic"): a grid of rectangular tiles centred on the picture, each filled
// with the alpha-weighted mean colour of the pixels under it (alpha: their plain mean), then laid
// over the picture by "alphaComposite" in "applyMode" at "applyMix". Tiles are sized relative to
// the frame: fraction = (size + 3) / 1000 x 0.54 x sizeXY / 100 (size 0: 0, the fraction at least
// 1e-4), so a tile is fraction x the picture's width by fraction x its height. The grid has an
// even number of whole tiles, centred, and a partial cell at each end for what is left (the
// trailing one taking the odd pixel); "shiftXY" (pixels of a 1920 x 1080 frame) moves it.
// "colorSmoothness" smooths the colours first ("pyramidBlur" of half its value).
//
// "scramble" moves the picture by whole cells before the tiles are averaged: each cell reads one
// value v of a "perlinNoise" map (seed "scrambleSeed" + 50) at the cell's place in the map's centre
// (one noise pixel a cell, or the cell scaled to the map when there are more cells than pixels).
// With range = max(cells down x scramble / 100, 1) and o = range^2 x v / 2, the cell moves
// trunc(o / range) cells down and (o mod range) x tile height / tile width cells across, each
// rounded half away from zero, reflected back into the grid at its edges; its pixels move by the
// whole tiles between the two cells (truncated to pixels), reflected at the picture's edges. A
// noise map that cannot be made leaves the tiles in place.
//
// Regions: a tile's colour depends on all of its pixels and the grid on the picture's box, so the
// input is asked for over the frame and the grid laid on the input's data box, the same in a
// tile as in the whole frame. A tile size below one frame pixel (render scales above 2, where the
// skip between samples would be 0) leaves the picture untouched apart from the smoothing, rather
// than stepping through it by nothing.
//
// Engines: the CPU rows and the kernels "mosaic.pixelateX", "mosaic.pixelateXY" and
// "mosaic.mosaic" sum the same samples in the same order (within 1e-5). The scramble
// ("mosaic.getScrambledImage") computes the same cell moves on both engines from the same noise
// value; the two engines' noise maps agree within 1e-5, so a cell whose offset lies that close to a
// rounding step may move one cell differently. On the CPU the tiles are laid over a float RGBA
// picture by "alphaComposite"'s own rows as they are made, the same bits as the child would give.
// In a band of cell rows whose 8-bit rows the host hands (kit::BandBytes), each block of cells
// widens the pixels it reads into the cache and each of its output rows is narrowed as it is laid:
// no band of floats is made on either side, and the bytes are those of the band's float picture.
// Where the tiles replace an opaque picture ("None" or "Normal" at full mix), such a band's rows
// are the compositor's arithmetic reduced to what it does there (the picture plus the tile's
// difference to it), or the tile itself for a cell whose pixels all lie within a factor of two of
// it, channel by channel (the difference then exact): the same bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include <CL/cl.h>
#include <emmintrin.h>

#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/compositeRows.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/generator/perlinNoise.h"
#include "ops/filter/mosaic.h"
#include "effects/stylize/WholeFrame.h"
#include "effects/stylize/mosaic/MosaicBytes.h"
#include "effects/stylize/mosaic/MosaicGrid.h"
#include "effects/stylize/mosaic/MosaicParams.h"
#include "framework/Layers.h"
#include "framework/RowRuns.h"
#include "image/AlphaRows.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::op_mosaic {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

boost::intrusive_ptr<Buffer> upload(Engine& engine, std::vector<std::int32_t> const& values) {
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    if (!ocl) kit::fail("mosaic", "cell tables go to the OpenCL engine only");
    std::size_t const bytes = std::max<std::size_t>(values.size(), 1) * sizeof(std::int32_t);
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(bytes, CL_MEM_READ_ONLY);
    if (values.empty()) return buffer;
    cl_int const status =
        clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, values.size() * sizeof(std::int32_t), values.data(), 0,
                             nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, "mosaic: clEnqueueWriteBuffer");
    return buffer;
}

// A value that is not finite (a CG render's bad sample) sums as 0, channel by channel, as the
// kernels' finiteSample reads it: one bad pixel leaves its tile's mean finite, not the tile NaN.
inline float finite(float v) { return std::isfinite(v) ? v : 0.0f; }
inline __m128 finite(__m128 v) {
    __m128 const magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_and_ps(v, _mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY)));
}

// The mean of `count` pixels from p, `step` floats apart: colour weighted by alpha, alpha plain.
inline Pixel meanOf(float const* p, int count, std::ptrdiff_t step) {
    if (count <= 0) return Pixel{0, 0, 0, 0};
    float r = 0, g = 0, b = 0, a = 0;
    for (int i = 0; i < count; ++i, p += step) {
        float const pa = finite(p[3]);
        r += finite(p[0]) * pa, g += finite(p[1]) * pa, b += finite(p[2]) * pa, a += pa;
    }
    float const m = float(count);
    Pixel v{r / m, g / m, b / m, a / m};
    if (v.a > 0) v.r /= v.a, v.g /= v.a, v.b /= v.a;
    return v;
}

// meanOf along rows of `count` pixels of a picture read as straight colour, R rows at once (their
// sums are independent chains, each in meanOf's order): with `Divide` each stored pixel is
// straightened as it is read, as the engine's straighten stores it (colour over alpha, alpha as it
// is; all zero below an alpha of 0.0001, or for NaN). Each lane computes what meanOf computes for
// its channel, so the means keep their bits.
template <int R>
inline void meansOfSums(__m128 const sum[R], int count, Pixel out[R]) {
    float const m = float(count);
    for (int k = 0; k < R; ++k) {
        float s[4];
        _mm_storeu_ps(s, sum[k]);
        Pixel v{s[0] / m, s[1] / m, s[2] / m, s[3] / m};
        if (v.a > 0) v.r /= v.a, v.g /= v.a, v.b /= v.a;
        out[k] = v;
    }
}

// `Finite`: the pixels are known finite (widened bytes), so none is tested.
template <bool Divide, int R, bool Finite = false>
inline void rowMeans(float const* const from[R], int count, Pixel out[R]) {
    __m128 const colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    __m128 const oneInAlpha = _mm_setr_ps(0, 0, 0, 1);
    __m128 const least = _mm_set1_ps(0.0001f);
    __m128 sum[R];
    for (int k = 0; k < R; ++k) sum[k] = _mm_setzero_ps();
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < R; ++k) {
            __m128 v = _mm_loadu_ps(from[k] + 4 * i);
            if constexpr (!Finite) v = finite(v);
            // An opaque pixel is its own straight colour and its own weighted colour (a division
            // and a product by exactly 1): added as it is, the same bits without the division.
            if (_mm_cvtss_f32(_mm_shuffle_ps(v, v, 0xFF)) == 1.0f) {
                sum[k] = _mm_add_ps(sum[k], v);
                continue;
            }
            __m128 a = _mm_shuffle_ps(v, v, 0xFF);
            if constexpr (Divide) {
                __m128 const ok = _mm_cmpge_ps(a, least);
                v = _mm_or_ps(_mm_and_ps(colour, _mm_div_ps(v, a)), _mm_andnot_ps(colour, a));
                // A colour that overflows as it is straightened sums as 0 too.
                v = _mm_and_ps(v, ok);
                if constexpr (!Finite) v = finite(v);
                a = _mm_and_ps(a, ok);
            }
            // (r a, g a, b a, a): the colour weighted by alpha, alpha plain.
            sum[k] = _mm_add_ps(sum[k], _mm_mul_ps(v, _mm_or_ps(_mm_and_ps(colour, a), oneInAlpha)));
        }
    meansOfSums<R>(sum, count, out);
}

// rowMeans of R rows of opaque pixels, each added as it is (as rowMeans adds an opaque pixel)
// without a test a pixel, and the least and greatest value of each channel of the R rows taken
// into lo and hi. False when a pixel is not opaque (an alpha off 1 shows in the range, a NaN in
// the alpha's sum): its means are then rowMeans' to make; the range holds all the same.
template <int R>
inline bool opaqueRowMeans(float const* const from[R], int count, Pixel out[R], __m128& lo, __m128& hi) {
    __m128 sum[R];
    for (int k = 0; k < R; ++k) sum[k] = _mm_setzero_ps();
    __m128 l = lo, h = hi;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < R; ++k) {
            __m128 const v = _mm_loadu_ps(from[k] + 4 * i);
            sum[k] = _mm_add_ps(sum[k], v);
            l = _mm_min_ps(l, v), h = _mm_max_ps(h, v);
        }
    lo = l, hi = h;
    auto const alpha = [](__m128 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 0xFF)); };
    bool opaque = alpha(l) == 1.0f && alpha(h) == 1.0f;
    for (int k = 0; k < R; ++k) opaque = opaque && alpha(sum[k]) == float(count);
    if (opaque) meansOfSums<R>(sum, count, out);
    return opaque;
}

// Whether the tiles laid by `how` in `mode` replace the picture wherever both are opaque: "None"
// or "Normal" at full mix and opacity, compositing by the alphas, the tiles straight and the
// picture's alpha its own. The compositor's result there is the picture's pixel u plus (t - u) for
// the tile's t: its over of an opaque tile is the tile (plus a zero), and its mix at an opacity of
// 1 adds the difference to the picture; its straightening divides by an alpha of 1.
inline bool replaces(kit::BlendMode mode, ops::NormalRow const& how) {
    return (mode == kit::BlendMode::None || mode == kit::BlendMode::Normal) && how.opacity == 1.0f && how.mix == 1.0f &&
           !how.preserveRGB && !how.useBackgroundAlpha && how.fgStraight;
}

// n opaque tile pixels over n picture pixels of colours in [0, 1] (an 8-bit band's), as the
// compositor lays them where `replaces` holds: u + ((t + 0) - u), its alpha 1 + (1 - 1). False,
// with `out` written, when a picture pixel is not opaque: that row is the compositor's to lay.
inline bool replaceRow(float const* tile, float const* under, float* out, int n) {
    __m128 const zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 opaque = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int i = 0; i < 4 * n; i += 4) {
        __m128 const u = _mm_loadu_ps(under + i), t = _mm_add_ps(_mm_loadu_ps(tile + i), zero);
        opaque = _mm_and_ps(opaque, _mm_cmpeq_ps(u, one));
        _mm_storeu_ps(out + i, _mm_add_ps(u, _mm_sub_ps(t, u)));
    }
    return (_mm_movemask_ps(opaque) & 8) != 0;
}

// Whether a cell's tile t, opaque, is what the compositor makes of every picture pixel u it lays it
// over where `replaces` holds, given the least and greatest stored value of each channel of those
// pixels (none NaN): opaque, and each colour within a factor of two of the tile's (t/2 <= u <= 2t),
// so that t - u is exact (Sterbenz) and u + (t - u) gives t back, channel by channel.
inline bool tileStands(float const* t, float const* lo, float const* hi) {
    if (t[3] != 1.0f || lo[3] != 1.0f || hi[3] != 1.0f) return false;
    for (int c = 0; c < 3; ++c)
        if (!(t[c] >= 0.0f && lo[c] * 2.0f >= t[c] && hi[c] <= t[c] * 2.0f)) return false;
    return true;
}

// n pixels from a row in the cache to the output's row, past the cache: what reads the output
// reads it from memory anyway, and the cache keeps the picture's block for its second reading.
inline void streamPixels(float* to, float const* from, int n) {
    if ((reinterpret_cast<std::uintptr_t>(to) & 15) != 0) {
        std::memcpy(to, from, std::size_t(n) * 4 * sizeof(float));
        return;
    }
    for (int i = 0; i < 4 * n; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
}

// What the CPU's blocks read and write: the picture the means read (S, straightened as read
// when `divide`), the picture the tiles are laid over and the output, or the band's 8-bit
// rows for all three; `box` the box the means read within (S's, or the band's picture's).
struct Target {
    Image const* S = nullptr;
    Image const* picture = nullptr;
    Image* O = nullptr;
    bool overInPlace = false;
    ops::NormalRow how;
    kit::BandBytes const* bytes = nullptr;
    Box box;
};

class MosaicOperator : public stylize::WholeFrame<MosaicOperator, Params>, public kit::RowRuns {
public:
    static constexpr auto& kName = ops::Mosaic::kName;
    // The picture as it comes; the output covers the request within it.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const& kDecl = declaration();

    bool init(InitContext& ctx) override {
        kit::create(ctx, noise_, smooth_, composite_);
        return WholeFrame::init(ctx);
    }


    // Without smoothing or scramble, on the CPU, a tile's colour is the mean of the rows of its
    // cell row alone: a band of whole cell rows, given the rows they sample and show, renders
    // them as the whole frame does. The smoothing's blur and the scramble's moves read other rows.
    bool rowRuns(ID const& output, InputContext const& in, OutputContext const& o, Box const& G,
                 std::vector<kit::RowRun>& r) const override {
        return output == kit::kOutputId && runs(false, in, o, G, r);
    }

    // A band of cell rows whose 8-bit rows the host hands (kit::BandBytes) is rendered from them
    // where it can: the picture is never widened whole nor the output narrowed whole.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (kit::BandBytes const* bytes = kit::bandBytes(in); bytes && output == kit::kOutputId && renderBytes(*bytes, in, ctx))
            return true;
        return WholeFrame::eval(output, in, ctx);
    }

    void render(kit::Scene<Params> const& s) const;

private:
    void layTiles(Params const& p, Grid const& grid, Box const& G, Box const& request, Box const& out, bool banded,
                  bool divide, Target const& t) const;
    bool renderBytes(kit::BandBytes const& bytes, InputContext const& in, EvalContext& ctx) const;
    // The runs of the request's rows, or of its columns, over the cells of the grid on G.
    bool runs(bool columns, InputContext const& in, OutputContext const& o, Box const& G, std::vector<kit::RowRun>& runs) const;
    // `straighten`: straightened as they are moved (S premultiplied); `fill`: the box made of S's.
    ImagePtr scramble(kit::Scene<Params> const& s, ImagePtr const& S, Axis x, Axis y, float scr, bool straighten,
                      Box const& fill) const;

    kit::Child<ops::PerlinNoise> noise_;
    kit::Child<ops::PyramidBlur> smooth_;
    kit::Child<ops::AlphaComposite> composite_;
};

void MosaicOperator::render(kit::Scene<Params> const& s) const {
    Params const& p = s.p;
    InputContext const& in = s.in;
    EvalContext& ctx = s.ctx;
    Engine& engine = s.engine;
    ImagePtr const picture = s.src;
    ImagePtr current = picture;
    Box const request = ctx.output.roi;
    Box const out = s.box;

    if (p.colorSmoothness != 0 && smooth_.exists()) {
        // Smoothed over the whole picture: every tile's mean sees the same colours.
        float const r = p.colorSmoothness * 0.5f;
        ctx.output.roi = picture->dod;
        smooth_(in, {.radius = {r, r}}).input(current).run(ctx);
        ctx.output.roi = request;
        if (ctx.image) current = engine.straighten(engine.ready(ctx.image));
    }

    // The grid over the picture's box, in frame units: in a band of cell rows, the box of the
    // picture over the whole render, of which the band holds the rows it reads.
    Box const whole = kit::bandWhole(in, kit::kInputId);
    bool const banded = !whole.isEmpty();
    Box const G = banded ? whole : picture->dod;
    Grid grid;
    bool const tiled = gridOf(p, ctx.output, G, grid);

    auto finish = [&](ImagePtr const& mosaic) {
        if (!composite_.exists()) {
            ctx.image = mosaic;
            return;
        }
        composite_(in, {.mode = p.applyMode, .mix = p.applyMix})
            .input(ID("foreground"), mosaic)
            .input(ID("background"), engine.copyPadded(picture, out))
            .run(ctx);
    };
    // No tile (a skip of 0) or no picture: the picture as it is, smoothed.
    if (!tiled) {
        ctx.image = engine.copyPadded(current, out);
        return;
    }
    Axis& x = grid.x;
    Axis& y = grid.y;
    float const sx = grid.sx, sy = grid.sy;
    // The tiles read the picture as straight colour. The CPU rows straighten it as they read it;
    // the kernels and the scramble read a straightened copy.
    float const scr = grid.sizeFactor > 0 ? p.scramble / 100.0f : 0.0f;
    bool const cpu = engine.type() != Engine::kType_OpenCL;
    ImagePtr S = engine.convert(engine.ready(current), Image::kFormat_Float, Image::kChannelMask_RGBA);
    // On the CPU the scramble straightens the pixels it moves as it copies them: no straightened
    // copy of the whole picture before the moved one.
    bool const straightenMoved = cpu && scr > 0 && S->channelMask == Image::kChannelMask_RGBA &&
                                 (S->alphaType == Image::ALPHA_UNKNOWN || S->alphaType == Image::ALPHA_PREMULT);
    if ((!cpu || scr > 0) && !straightenMoved) S = engine.straighten(S);
    // The scramble moves the picture on the grid before it is shifted.
    if (scr > 0) {
        Axis sx0 = x, sy0 = y;
        settle(sx0, sx, G.width());
        settle(sy0, sy, G.height());
        // On the CPU the moved picture is made only where the means of the cells that show read it.
        Box fill = G;
        if (cpu) {
            Grid shown = grid;
            shiftAndSample(shown, p, ctx.output, G);
            fill = cellReads(shown, G, out);
        }
        if (ImagePtr moved = scramble(s, S, sx0, sy0, scr, straightenMoved, fill)) S = moved;
        else if (straightenMoved) S = engine.straighten(S);
    }
    bool const divide = cpu && S->channelMask == Image::kChannelMask_RGBA &&
                        (S->alphaType == Image::ALPHA_UNKNOWN || S->alphaType == Image::ALPHA_PREMULT);
    shiftAndSample(grid, p, ctx.output, G);
    int cx = 0, gx = 0, cy = 0, gy = 0;
    centreOf(x, cx, gx);
    centreOf(y, cy, gy);

    if (!cpu) {
        Image::Descriptor const base = kit::floatDescriptor(*S, Box(0, 0, x.n, G.height()));
        ImagePtr C1 = engine.create(base, Image::kType_Engine);
        Image::Descriptor cellsD = base;
        cellsD.dod = Box(0, 0, x.n, y.n);
        ImagePtr C2 = engine.create(cellsD, Image::kType_Engine);
        ImagePtr D = engine.create(kit::floatDescriptor(*S, out), Image::kType_Engine);
        auto const xs = upload(engine, x.cells), ys = upload(engine, y.cells);
        cl_int2 const origin{{G.x0, G.y0}};
        ocl::Kernel::Runner(kit::kernel(kName, engine, "mosaic.pixelateX")).args(*S, *C1, xs, origin).execute(C1->dod);
        ocl::Kernel::Runner(kit::kernel(kName, engine, "mosaic.pixelateXY")).args(*C1, *C2, ys).execute(C2->dod);
        if (!out.isEmpty()) {
            cl_int4 const extent{{G.width(), G.height(), 0, 0}};
            cl_int4 const px{{x.p0, x.p1, cx, gx}}, py{{y.p0, y.p1, cy, gy}};
            cl_float2 const tp{{x.tp, y.tp}};
            ocl::Kernel::Runner(kit::kernel(kName, engine, "mosaic.mosaic"))
                .args(*C2, *D, origin, extent, px, py, tp)
                .execute(out);
        }
        D->alphaType = Image::ALPHA_STRAIGHT;
        finish(D);
        return;
    }

    // The CPU works the grid in blocks: a row of cells, a few cells across, small enough to stay
    // in the cache from its means to its tiles. A block's row means are read straight from the
    // picture's rows, its cells' means from those, and its tiles written where they show, laid
    // over the picture as "alphaComposite" lays them (its rows, its flags for a straight
    // foreground over the picture): one pass reading the picture, one writing the output, and no
    // picture of tiles between. Pictures those rows cannot read get the tiles as a picture, which
    // the composite then lays over the picture.
    bool const overInPlace = composite_.exists() && !out.isEmpty() && picture->data &&
                             picture->format == Image::kFormat_Float && picture->channelMask == Image::kChannelMask_RGBA &&
                             picture->dod.contains(out);
    ImagePtr const O =
        overInPlace ? engine.create(Image::Descriptor{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                      Image::ALPHA_STRAIGHT, out},
                                    Image::kType_Engine)
                    : engine.create(kit::floatDescriptor(*S, out), Image::kType_Engine);
    ops::NormalRow const how = ops::normalRowOf(
        {.mode = p.applyMode, .mix = p.applyMix}, ctx.output.straightAlpha(), true,
        p.applyMode == kit::BlendMode::None ? picture->alphaType != Image::ALPHA_PREMULT : kit::isStraight(*picture));

    layTiles(p, grid, G, request, out, banded, divide,
             {.S = S.get(), .picture = picture.get(), .O = O.get(), .overInPlace = overInPlace, .how = how, .box = S->dod});
    if (overInPlace) {
        ctx.image = O;
        return;
    }
    O->alphaType = Image::ALPHA_STRAIGHT;
    finish(O);
}

// A band of cell rows from the host's 8-bit rows, as render renders the band's picture on the CPU
// with the tiles laid over it in place (the same floats in the same order: the same bytes), each
// block's pixels widened as it reads them and each of its rows narrowed as it is laid; false, with
// nothing done, where render would do anything else.
bool MosaicOperator::renderBytes(kit::BandBytes const& bytes, InputContext const& in, EvalContext& ctx) const {
    Engine const* engine = ctx.output.engine;
    if (!engine || engine->type() != Engine::kType_CPU || !composite_.exists()) return false;
    Params const p = this->params(in);
    Box const G = kit::bandWhole(in, kit::kInputId), picture = bytes.bytesInput();
    Box const request = ctx.output.roi;
    if (p.colorSmoothness != 0 || G.isEmpty() || request.isInfinite() || request.isEmpty() || !picture.contains(request))
        return false;
    Grid grid;
    if (!gridOf(p, ctx.output, G, grid) || (grid.sizeFactor > 0 && p.scramble > 0)) return false;
    shiftAndSample(grid, p, ctx.output, G);
    // The band's picture is premultiplied: straightened as the means read it, and under the tiles
    // as it is stored.
    ops::NormalRow const how = ops::normalRowOf({.mode = p.applyMode, .mix = p.applyMix}, ctx.output.straightAlpha(), true, false);
    layTiles(p, grid, G, request, request, true, true, {.overInPlace = true, .how = how, .bytes = &bytes, .box = picture});
    ctx.image = nullptr;
    return true;
}

// The output's rows or columns of each cell, as one run [first, second) a cell (cells follow the
// position); an empty run is (to, to).
using Runs = std::vector<std::pair<int, int>>;

// One block of the CPU's grid (see MosaicOperator::render): its cell row r, the cells [c0, c1)
// that show of those it spans, the output's columns [x0, x1) and rows [y0, y1) they show on, the
// `count` rows from `first` its cell row samples, and, from the band's 8-bit rows, the box of its
// widened pixels (from (bx0, by0), bw wide).
struct Block {
    int r = 0, c0 = 0, c1 = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    int first = 0, count = 1;
    int bx0 = 0, by0 = 0, bw = 0;
};

// What a thread keeps from one block to the next: its means, tiles and rows, and the block's
// widened pixels.
struct Scratch {
    std::vector<float> means, cells, tiles, over, ranges;
    std::vector<std::pair<int, int>> lay;
    std::vector<std::uint32_t> sums;    // an opaque block's cells' sums of bytes (byteBlock), four a cell
    std::vector<std::uint32_t> pixels;  // and its row of tiles as bytes
    std::vector<float>* block = nullptr;
};

// The CPU's blocks of the grid over the request's box `out`, laid on the box G: each block's
// means, its tiles and their rows laid over the picture, from the pictures of the target or from
// the band's 8-bit rows.
class TileBlocks {
public:
    TileBlocks(Params const& p, Grid const& grid, Box const& G, Box const& out, bool banded, Target const& t,
               std::vector<int> const& columnCells, Runs const& columns, Runs const& rows, int across)
        : p_(p), x_(grid.x), y_(grid.y), G_(G), out_(out), sb_(t.box), banded_(banded), t_(t),
          columnCells_(columnCells), columns_(columns), rows_(rows), across_(across),
          blocks_((grid.x.n + across - 1) / across) {}

    int blocks() const { return blocks_; }

    // The block u of the cell rows from r0, laid.
    template <bool Divide>
    void lay(int r0, int u, Scratch& s) const {
        Block b;
        if (!place(r0, u, b)) return;
        bool const replace = t_.bytes && replaces(p_.applyMode, t_.how);
        if (replace && byteBlock(b, s)) return;
        if (t_.bytes) widen(b, *s.block);
        rowMeansOf<Divide>(b, replace, s);
        tilesOf(b, s);
        s.lay.clear();
        if (replace) standing(b, s);
        writeRows(b, replace, s);
    }

private:
    // The block's tiles where they show, and the cells that show them; false when none shows.
    bool place(int r0, int u, Block& b) const {
        b.r = r0 + u / blocks_;
        int const b0 = (u % blocks_) * across_, b1 = std::min(b0 + across_, x_.n);
        std::tie(b.y0, b.y1) = rows_[std::size_t(b.r)];
        b.x0 = out_.x1, b.x1 = out_.x0, b.c0 = b1, b.c1 = b0;
        for (int c = b0; c < b1; ++c)
            if (auto const [a, e] = columns_[std::size_t(c)]; a < e) {
                b.x0 = std::min(b.x0, a), b.x1 = std::max(b.x1, e);
                b.c0 = std::min(b.c0, c), b.c1 = c + 1;
            }
        if (b.y0 >= b.y1 || b.x0 >= b.x1) return false;
        b.first = y_.cells[std::size_t(2 * b.r)], b.count = std::max(y_.cells[std::size_t(2 * b.r + 1)], 1);
        b.bx0 = b.x0, b.by0 = b.y0;
        return true;
    }

    // The first column a cell's means read, and how many (at least one), within the box read.
    int cellFrom(int c) const { return std::clamp(G_.x0 + x_.cells[std::size_t(2 * c)], sb_.x0, sb_.x1 - 1); }
    int cellWidth(int c, int from) const { return std::min(x_.cells[std::size_t(2 * c + 1)], sb_.x1 - from); }

    // With the band's 8-bit rows, the block's pixels widened first: the rows its cell row samples
    // and shows, at the columns its cells sample and show (all within the band's picture), so that
    // its means and its composite read them in the cache.
    void widen(Block& b, std::vector<float>& block) const {
        int bx1 = b.x1;
        for (int c = b.c0; c < b.c1; ++c) {
            int const from = cellFrom(c);
            int const n = cellWidth(c, from);
            b.bx0 = std::min(b.bx0, from), bx1 = std::max(bx1, from + (n > 0 ? n : 1));
        }
        b.by0 = std::min(b.y0, std::clamp(G_.y0 + b.first, sb_.y0, sb_.y1 - 1));
        int const by1 = std::max(b.y1, std::clamp(G_.y0 + b.first + b.count - 1, sb_.y0, sb_.y1 - 1) + 1);
        b.bw = bx1 - b.bx0;
        block.resize(std::size_t(b.bw) * std::size_t(by1 - b.by0) * 4);
        for (int row = b.by0; row < by1; ++row)
            t_.bytes->readRow(b.bx0, row, b.bw, block.data() + std::size_t(row - b.by0) * std::size_t(b.bw) * 4);
    }

    // Where the tiles replace the picture, an opaque block from the band's bytes themselves: each
    // cell's sums in integers, its tile's bytes those the float road narrows (meanByte), written to
    // every pixel it shows. False, with the block's rows left to the float road to write, where a
    // pixel the block reads or shows is not opaque or a mean lies too near a half.
    bool byteBlock(Block const& b, Scratch& s) const {
        kit::BandBytes const& bytes = *t_.bytes;
        int const m = b.c1 - b.c0, count = b.count;
        // The sums row by row, each row's cells one after another (along the memory).
        s.sums.assign(4 * std::size_t(m), 0);
        for (int i = 0; i < count; ++i) {
            int const row = std::clamp(G_.y0 + b.first + i, sb_.y0, sb_.y1 - 1);
            for (int c = b.c0; c < b.c1; ++c) {
                int const from = cellFrom(c);
                std::uint8_t const* p = bytes.inputBytes(from, row);
                if (!p) return false;
                auto* const sum = reinterpret_cast<__m128i*>(s.sums.data() + 4 * std::size_t(c - b.c0));
                _mm_storeu_si128(sum, byteSums(p, std::max(cellWidth(c, from), 1), _mm_loadu_si128(sum)));
            }
        }
        int const n = b.x1 - b.x0;
        s.pixels.resize(std::size_t(n));
        for (int c = b.c0; c < b.c1; ++c) {
            int const from = cellFrom(c);
            int const w = std::max(cellWidth(c, from), 1);
            std::uint64_t const N = std::uint64_t(w) * std::uint64_t(count);
            std::uint32_t const* const S = s.sums.data() + 4 * std::size_t(c - b.c0);
            if (N > (std::uint64_t(1) << 23) || S[0] != 255 * N) return false;
            std::uint32_t pixel = 255;
            for (int k = 1; k < 4; ++k) {
                int const v = meanByte(S[k], std::uint32_t(N), w, count);
                if (v < 0) return false;
                pixel |= std::uint32_t(v) << (8 * k);
            }
            auto const [a, e] = columns_[std::size_t(c)];
            for (int x = a; x < e; ++x) s.pixels[std::size_t(x - b.x0)] = pixel;
        }
        for (int row = b.y0; row < b.y1; ++row)
            if (std::uint8_t const* under = bytes.inputBytes(b.x0, row); !under || !opaqueBytes(under, n)) return false;
        for (int row = b.y0; row < b.y1; ++row) {
            std::uint8_t* const to = bytes.outputBytes(b.x0, row);
            if (!to) return false;
            std::memcpy(to, s.pixels.data(), std::size_t(n) * 4);
        }
        return true;
    }

    static float const* at(Block const& b, Scratch const& s, int col, int row) {
        return s.block->data() + (std::size_t(row - b.by0) * std::size_t(b.bw) + std::size_t(col - b.bx0)) * 4;
    }
    float* out0(Block const& b, int row) const { return reinterpret_cast<float*>(t_.O->pixel(b.x0, row)); }

    // The row means of the block's cells over the rows its cell row samples. Opaque tiles that
    // replace the picture: the range of each cell's pixels read too, to tell the tiles that come
    // out of the compositor as they are (tileStands).
    template <bool Divide>
    void rowMeansOf(Block const& b, bool replace, Scratch& s) const {
        int const m = b.c1 - b.c0;
        s.means.resize(std::size_t(b.count) * std::size_t(m) * 4);
        s.ranges.resize(std::size_t(m) * 8);
        for (std::size_t c = 0; c < std::size_t(m); ++c) {
            std::fill_n(s.ranges.data() + 8 * c, 4, 2.0f);
            std::fill_n(s.ranges.data() + 8 * c + 4, 4, -1.0f);
        }
        int i = 0;
        for (; i + 4 <= b.count; i += 4) rowsAt<Divide, 4>(b, replace, i, s);
        for (; i < b.count; ++i) rowsAt<Divide, 1>(b, replace, i, s);
    }

    template <bool Divide, int R>
    void rowsAt(Block const& b, bool replace, int i, Scratch& s) const {
        int const m = b.c1 - b.c0;
        float const* rowAt[R];
        int sy[R];
        for (int k = 0; k < R; ++k) sy[k] = std::clamp(G_.y0 + b.first + i + k, sb_.y0, sb_.y1 - 1);
        for (int c = b.c0; c < b.c1; ++c) {
            int const from = cellFrom(c);
            int const n = cellWidth(c, from);
            for (int k = 0; k < R; ++k)
                rowAt[k] = t_.bytes ? at(b, s, from, sy[k]) : reinterpret_cast<float const*>(t_.S->pixel(from, sy[k]));
            Pixel v[R];
            if (replace) {
                float* const range = s.ranges.data() + std::size_t(c - b.c0) * 8;
                __m128 lo = _mm_loadu_ps(range), hi = _mm_loadu_ps(range + 4);
                if (!opaqueRowMeans<R>(rowAt, n > 0 ? n : 1, v, lo, hi)) rowMeans<Divide, R, true>(rowAt, n > 0 ? n : 1, v);
                _mm_storeu_ps(range, lo);
                _mm_storeu_ps(range + 4, hi);
            } else if (t_.bytes) {
                rowMeans<Divide, R, true>(rowAt, n > 0 ? n : 1, v);
            } else {
                rowMeans<Divide, R>(rowAt, n > 0 ? n : 1, v);
            }
            for (int k = 0; k < R; ++k) {
                float* o = s.means.data() + (std::size_t(i + k) * std::size_t(m) + std::size_t(c - b.c0)) * 4;
                o[0] = v[k].r, o[1] = v[k].g, o[2] = v[k].b, o[3] = v[k].a;
            }
        }
    }

    // Each cell: the mean of its row means down the rows; and the row of tiles it shows.
    void tilesOf(Block const& b, Scratch& s) const {
        int const m = b.c1 - b.c0;
        s.cells.resize(std::size_t(m) * 4);
        for (int c = 0; c < m; ++c) {
            Pixel const v = meanOf(s.means.data() + std::size_t(c) * 4, b.count, std::ptrdiff_t(m) * 4);
            float* o = s.cells.data() + std::size_t(c) * 4;
            o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
        }
        int const n = b.x1 - b.x0;
        s.tiles.resize(std::size_t(n) * 4);
        float* tile = s.tiles.data();
        for (int col = b.x0; col < b.x1; ++col, tile += 4)
            std::memcpy(tile, s.cells.data() + std::size_t(columnCells_[std::size_t(col - out_.x0)] - b.c0) * 4,
                        4 * sizeof(float));
        s.over.resize(s.tiles.size());
    }

    // Where the tiles replace the picture, the columns of each cell that needs laying: a cell whose
    // tile stands (and whose shown pixels are pixels its means read) is its tile on every row; the
    // others get the difference to the picture added, or the compositor's rows where the picture is
    // not opaque.
    void standing(Block const& b, Scratch& s) const {
        std::memcpy(s.over.data(), s.tiles.data(), s.tiles.size() * sizeof(float));
        int const sy0 = std::clamp(G_.y0 + b.first, sb_.y0, sb_.y1 - 1);
        int const sy1 = std::clamp(G_.y0 + b.first + b.count - 1, sb_.y0, sb_.y1 - 1) + 1;
        for (int c = b.c0; c < b.c1; ++c) {
            auto const [a, e] = columns_[std::size_t(c)];
            if (a >= e) continue;
            int const from = cellFrom(c);
            int const wide = std::max(cellWidth(c, from), 1);
            // The range widened to the pixels the cell shows but its means did not read (a row or
            // a column at its edge, where the grid's rounding puts them).
            float const* range = s.ranges.data() + std::size_t(c - b.c0) * 8;
            __m128 lo = _mm_loadu_ps(range), hi = _mm_loadu_ps(range + 4);
            auto const widen = [&](int col0, int col1, int row) {
                if (col0 >= col1) return;
                for (float const* q = at(b, s, col0, row); col0 < col1; ++col0, q += 4) {
                    __m128 const v = _mm_loadu_ps(q);
                    lo = _mm_min_ps(lo, v), hi = _mm_max_ps(hi, v);
                }
            };
            for (int row = b.y0; row < b.y1; ++row)
                if (row < sy0 || row >= sy1) {
                    widen(a, e, row);
                } else {
                    widen(a, std::min(e, from), row);
                    widen(std::max(a, from + wide), e, row);
                }
            float shown[8];
            _mm_storeu_ps(shown, lo);
            _mm_storeu_ps(shown + 4, hi);
            if (!tileStands(s.cells.data() + std::size_t(c - b.c0) * 4, shown, shown + 4)) s.lay.push_back({a - b.x0, e - a});
        }
    }

    // The block's rows. A band's output is read from the cache as soon as it is made (the host
    // narrows it): its rows are written there, not streamed past it.
    void writeRows(Block const& b, bool replace, Scratch& s) const {
        int const n = b.x1 - b.x0;
        for (int row = b.y0; row < b.y1; ++row) {
            float const* under = t_.bytes ? at(b, s, b.x0, row) : reinterpret_cast<float const*>(t_.picture->pixel(b.x0, row));
            if (t_.bytes) {
                if (!replace) {
                    ops::alphaCompositeRow(p_.applyMode, s.tiles.data(), under, s.over.data(), n, t_.how);
                } else {
                    for (auto const& [o, w] : s.lay) {
                        float const *ti = s.tiles.data() + 4 * o, *un = under + 4 * o;
                        if (ti[3] != 1.0f || !replaceRow(ti, un, s.over.data() + 4 * o, w))
                            ops::alphaCompositeRow(p_.applyMode, ti, un, s.over.data() + 4 * o, w, t_.how);
                    }
                }
                t_.bytes->writeRow(b.x0, row, n, s.over.data(), Image::ALPHA_STRAIGHT);
            } else if (t_.overInPlace && banded_) {
                ops::alphaCompositeRow(p_.applyMode, s.tiles.data(), under, out0(b, row), n, t_.how);
            } else if (t_.overInPlace) {
                ops::alphaCompositeRow(p_.applyMode, s.tiles.data(), under, s.over.data(), n, t_.how);
                streamPixels(out0(b, row), s.over.data(), n);
            } else if (banded_) {
                std::memcpy(out0(b, row), s.tiles.data(), std::size_t(n) * 4 * sizeof(float));
            } else {
                streamPixels(out0(b, row), s.tiles.data(), n);
            }
        }
    }

    Params const& p_;
    Axis const& x_;
    Axis const& y_;
    Box const G_, out_, sb_;
    bool const banded_;
    Target const& t_;
    std::vector<int> const& columnCells_;
    Runs const& columns_;
    Runs const& rows_;
    int const across_, blocks_;
};

// The CPU's blocks of the grid (see render) over the request's box `out` within it, laid on the
// box G (TileBlocks), after checking that a band holds what its cells read.
void MosaicOperator::layTiles(Params const& p, Grid const& grid, Box const& G, Box const& request, Box const& out,
                              bool banded, bool divide, Target const& t) const {
    Axis const& x = grid.x;
    Axis const& y = grid.y;
    int cx = 0, gx = 0, cy = 0, gy = 0;
    centreOf(x, cx, gx);
    centreOf(y, cy, gy);
    // The output's rows and columns of each cell: cells follow the position, so each is one run.
    auto runs = [](int from, int to, int cells, auto const& cellAt) {
        Runs r(std::size_t(std::max(cells, 0)), {to, to});
        for (int v = from; v < to; ++v) {
            auto& run = r[std::size_t(cellAt(v))];
            if (run.first == to) run.first = v;
            run.second = v + 1;
        }
        return r;
    };
    std::vector<int> columnCells(std::size_t(std::max(out.width(), 0)));
    for (int col = out.x0; col < out.x1; ++col)
        columnCells[std::size_t(col - out.x0)] = cellOf(col - G.x0, G.width(), x.p0, x.p1, cx, gx, x.tp, x.n);
    auto const columns = runs(out.x0, out.x1, x.n, [&](int col) { return columnCells[std::size_t(col - out.x0)]; });
    auto const rows = runs(out.y0, out.y1, y.n,
                           [&](int row) { return cellOf(row - G.y0, G.height(), y.p0, y.p1, cy, gy, y.tp, y.n); });

    // Only the cell rows that show: a tile of the frame averages the cells it shows alone.
    int r0 = 0, r1 = 0;
    for (int r = 0; r < y.n; ++r)
        if (rows[std::size_t(r)].first < rows[std::size_t(r)].second) {
            if (r1 == 0) r0 = r;
            r1 = r + 1;
        }
    Box const sb = t.box;
    // A band of cell rows holds the rows its cells sample and show, at the picture's columns: a
    // band cut elsewhere would average a cell over the rows it happens to hold.
    if (banded) {
        bool holds = t.picture ? t.picture->dod.contains(request) : sb.contains(request);
        for (int r = r0; holds && r < r1; ++r) {
            auto const [from, to] = sampled(y, r, G.y0);
            holds = sb.y0 <= from && sb.y1 >= to;
        }
        for (int c = 0; holds && c < x.n; ++c)
            if (columns[std::size_t(c)].first < columns[std::size_t(c)].second) {
                auto const [from, to] = sampled(x, c, G.x0);
                holds = sb.x0 <= from && sb.x1 >= to;
            }
        if (!holds) kit::fail(kName, "a band that does not hold the rows and columns of its cells");
    }
    int const across = std::clamp(int(32768.0f / std::max(x.tp * y.tp, 1.0f)), 1, x.n);
    TileBlocks const layer(p, grid, G, out, banded, t, columnCells, columns, rows, across);
    auto const work = [&]<bool Divide>() {
        Parallel::forEachBand(0, (r1 - r0) * layer.blocks(), [&](int u0, int u1) {
            Scratch s;
            // Kept by the thread from one band to the next: a block's pixels are a few hundred
            // kilobytes, which a fresh vector would map and clear again every band (4 ms of
            // processor time a 4K frame).
            thread_local std::vector<float> block;
            s.block = &block;
            for (int u = u0; u < u1; ++u) layer.lay<Divide>(r0, u, s);
            _mm_sfence();  // the streamed rows in memory before the band counts as done
        });
    };
    if (divide)
        work.template operator()<true>();
    else
        work.template operator()<false>();
}

bool MosaicOperator::runs(bool columns, InputContext const& in, OutputContext const& o, Box const& G,
                          std::vector<kit::RowRun>& runs) const {
    Box const roi = o.roi;
    if (!o.engine || o.engine->type() != Engine::kType_CPU || roi.isEmpty() || !G.contains(roi)) return false;
    Params const p = this->params(in);
    Grid grid;
    if (p.colorSmoothness != 0 || !gridOf(p, o, G, grid) || (grid.sizeFactor > 0 && p.scramble > 0)) return false;
    shiftAndSample(grid, p, o, G);
    Axis const& a = columns ? grid.x : grid.y;
    int const origin = columns ? G.x0 : G.y0, extent = columns ? G.width() : G.height();
    int centre = 0, gridCentre = 0;
    centreOf(a, centre, gridCentre);
    runs.clear();
    int cell = -1;
    for (int v = columns ? roi.x0 : roi.y0, end = columns ? roi.x1 : roi.y1; v < end; ++v) {
        int const c = cellOf(v - origin, extent, a.p0, a.p1, centre, gridCentre, a.tp, a.n);
        if (c != cell) {
            auto const [from, to] = sampled(a, c, origin);
            runs.push_back({v, v + 1, std::min(from, v), std::max(to, v + 1)});
            cell = c;
        } else {
            runs.back().y1 = v + 1;
            runs.back().to = std::max(runs.back().to, v + 1);
        }
    }
    return true;
}

// The picture moved cell by cell by the noise map (see the top of the file), over the picture's box
// on the grid before its shift; null when no noise map could be made.
ImagePtr MosaicOperator::scramble(kit::Scene<Params> const& s, ImagePtr const& S, Axis x, Axis y, float scr,
                                  bool straighten, Box const& fill) const {
    Engine& engine = s.engine;
    Box const G = S->dod;
    if (!noise_.exists() || G.isEmpty()) return nullptr;
    bool const cpu = engine.type() != Engine::kType_OpenCL;
    cl_float2 const mapScale{{float(G.width()) / float(x.n), float(G.height()) / float(y.n)}};
    bool const scaled = mapScale.s[0] < 1 || mapScale.s[1] < 1;
    // The map is laid over the picture's box, but the CPU reads one pixel a cell: it is made over
    // the box of those pixels alone, its columns where the whole map's lanes of 16 start and end.
    Box made = G;
    if (cpu) {
        auto const [x0, x1] = noiseSpan(G.x0, G.width(), mapScale.s[0], scaled, x.n, 16);
        auto const [y0, y1] = noiseSpan(G.y0, G.height(), mapScale.s[1], scaled, y.n, 1);
        made = Box(x0, y0, x1, y1);
    }
    EvalContext noise = s.over(made);
    noise_(s.in, {.detail = 0, .zpos = 0, .amplitude = 100, .offset = 0, .seed = s.p.scrambleSeed + 50}).run(noise);
    if (!noise.image) return nullptr;
    ImagePtr const N = engine.ready(noise.image);
    if (!N->dod.contains(made)) return nullptr;
    int cx = 0, gx = 0, cy = 0, gy = 0;
    centreOf(x, cx, gx);
    centreOf(y, cy, gy);
    float const range = std::max(float(y.n) * scr, 1.0f), across = y.tp / x.tp;
    ImagePtr const D = engine.create(kit::floatDescriptor(*S, cpu ? fill : G), Image::kType_Engine);
    if (engine.type() == Engine::kType_OpenCL) {
        cl_int2 const origin{{G.x0, G.y0}};
        cl_int4 const extent{{G.width(), G.height(), x.n, y.n}};
        cl_int4 const px{{x.p0, x.p1, cx, gx}}, py{{y.p0, y.p1, cy, gy}};
        cl_float2 const tp{{x.tp, y.tp}};
        ocl::Kernel::Runner(kit::kernel(kName, engine, "mosaic.getScrambledImage"))
            .args(*S, *N, *D, origin, extent, px, py, tp, range, across, mapScale)
            .execute(G);
    } else {
        ImagePtr const Nf = engine.convert(N, Image::kFormat_Float, N->channelMask);
        // Every pixel of a cell moves by its cell's step: the columns' cells and noise columns are
        // found once for the frame, each row's steps once a cell, then the pixels are copies.
        Box const F = D->dod;
        std::vector<int> columnCell(std::size_t(F.width())), cellNoise(std::size_t(x.n));
        for (int col = F.x0; col < F.x1; ++col)
            columnCell[std::size_t(col - F.x0)] = cellOf(col - G.x0, G.width(), x.p0, x.p1, cx, gx, x.tp, x.n);
        for (int qx = 0; qx < x.n; ++qx)
            cellNoise[std::size_t(qx)] = G.x0 + noisePixel(qx, mapScale.s[0], scaled, G.width(), x.n);
        Parallel::forEachRow(F.y0, F.y1, [&](int row) {
            int const qy = cellOf(row - G.y0, G.height(), y.p0, y.p1, cy, gy, y.tp, y.n);
            int const ny = G.y0 + noisePixel(qy, mapScale.s[1], scaled, G.height(), y.n);
            // The row's source row and the column step of each cell.
            thread_local std::vector<int> stepX, sourceY;
            stepX.resize(std::size_t(x.n)), sourceY.resize(std::size_t(x.n));
            for (int qx = 0; qx < x.n; ++qx) {
                float const v = *reinterpret_cast<float const*>(Nf->pixel(cellNoise[std::size_t(qx)], ny));
                auto const [dx, dy] = cellMove(v, range, across);
                int const scx = reflectInto(qx + dx, 0, x.n), scy = reflectInto(qy + dy, 0, y.n);
                stepX[std::size_t(qx)] = int(std::trunc(float(scx - qx) * x.tp));
                sourceY[std::size_t(qx)] = reflectInto(row + int(std::trunc(float(scy - qy) * y.tp)), G.y0, G.y1);
            }
            float* o = reinterpret_cast<float*>(D->pixel(F.x0, row));
            for (int col = F.x0; col < F.x1; ++col, o += 4) {
                std::size_t const qx = std::size_t(columnCell[std::size_t(col - F.x0)]);
                int const srcX = reflectInto(col + stepX[qx], G.x0, G.x1);
                float const* v4 = reinterpret_cast<float const*>(S->pixel(srcX, sourceY[qx]));
                o[0] = v4[0], o[1] = v4[1], o[2] = v4[2], o[3] = v4[3];
            }
            // The engine's straighten of the row just copied, still in the cache.
            if (straighten) alpharows::straighten(o - 4 * F.width(), o - 4 * F.width(), F.width());
        });
    }
    D->alphaType = straighten ? Image::ALPHA_STRAIGHT : S->alphaType;
    return engine.ready(D);
}

kit::Registration<MosaicOperator> const registration("Mosaic", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mosaic
