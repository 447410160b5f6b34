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
// rounding step may move one cell differently.
#include <algorithm>
#include <cmath>
#include <vector>

#include <CL/cl.h>

#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/generator/perlinNoise.h"
#include "effects/stylize/mosaic/mosaic.h"
#include "effects/stylize/WholeFrame.h"
#include "framework/Layers.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::op_mosaic {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

using Params = ops::Mosaic::Params;

// One axis of the grid: frame units (t, o0, o1), cells n, render units (tp, p0, p1), skip k.
struct Axis {
    float t = 0, tp = 0;
    int o0 = 0, o1 = 0, n = 0, p0 = 0, p1 = 0, k = 1;
    // Per cell: the first sample (render pixels from the grid's origin) and the number of samples.
    std::vector<std::int32_t> cells;
};

int roundAway(double v) { return int(std::lround(v)); }

// The grid rule for an extent a and a tile t: an even number of whole tiles, the rest split into
// partial cells at both ends.
void layOut(Axis& ax, float a) {
    float const t = ax.t;
    int g = roundAway(a / t);
    int const h = int(std::trunc(a - float(g) * t));
    ax.o0 = ax.o1 = 0;
    bool split = false;
    if (h > 0) {
        if (g % 2 == 0) {
            ax.o0 = h / 2;
            ax.o1 = ax.o0 + (h % 2);
        } else {
            g -= 1;
            split = true;
        }
    } else if (h == 0) {
        if (g > 0 && g % 2 != 0) {
            g -= 1;
            split = true;
        }
    } else {
        g -= g % 2 != 0 ? 1 : 2;
        split = true;
    }
    if (split) {
        int const r = int(std::trunc(a - std::trunc(float(g) * t + 0.5f)));
        ax.o0 = r / 2;
        ax.o1 = ax.o0 + (r % 2 != 0 ? 1 : 0);
    }
    ax.n = std::max(g, 0) + (ax.o0 > 0) + (ax.o1 > 0);
}

// Moves the grid by `shift` frame pixels: the partial cells take up the part of a tile it moves.
void shiftBy(Axis& ax, int shift, float a) {
    if (shift == 0) return;
    int const m = int(std::trunc(std::fmod(float(shift), ax.t)));
    if (m == 0) return;
    float lead = float(ax.o0 + m), trail = float(ax.o1 - m);
    if (lead < 0) lead += std::trunc(ax.t);
    if (trail < 0) trail += std::trunc(ax.t);
    ax.o0 = int(std::trunc(std::fmod(lead, ax.t)));
    ax.o1 = int(std::trunc(std::fmod(trail, ax.t)));
    ax.n = roundAway((a - float(ax.o0 + ax.o1)) / ax.t) + (ax.o0 > 0) + (ax.o1 > 0);
}

// The samples of each cell along an axis of `extent` render pixels: the leading partial cell from
// the first pixel, the whole tiles each from its start, the trailing partial cell to the end.
void sampleCells(Axis& ax, int extent) {
    int const lead = ax.o0 > 0, trail = ax.o1 > 0;
    ax.cells.assign(std::size_t(2 * std::max(ax.n, 0)), 0);
    for (int c = 0; c < ax.n; ++c) {
        int first = 0, count = 0;
        if (lead && c == 0) {
            count = (ax.o0 + ax.k - 1) / ax.k;
        } else if (trail && c == ax.n - 1) {
            first = roundAway((float(c - lead) * ax.t + float(ax.o0)) / float(ax.k));
            count = extent - first;
        } else {
            float const u = float(c - lead) * ax.t, f = std::ceil(u) - u;
            first = roundAway((u + float(ax.o0)) / float(ax.k));
            count = int(std::ceil((ax.t - f) / float(ax.k)));
        }
        first = std::clamp(first, 0, std::max(extent - 1, 0));
        count = std::clamp(count, 0, extent - first);
        ax.cells[std::size_t(2 * c)] = first;
        ax.cells[std::size_t(2 * c + 1)] = count;
    }
}

// The cell of a render position v (from the grid's origin, extent e): the partial cells at the
// ends, else the grid centre plus whole tiles from the centre, held in the grid.
inline int cellOf(int v, int e, int p0, int p1, int centre, int gridCentre, float tp, int n) {
    if (v < p0) return 0;
    if (v >= e - p1) return n - 1;
    float const q = float(gridCentre) + float(v - centre) / tp;
    return std::clamp(int(std::min(q, float(n - 1))), 0, n - 1);
}

// Placement centres: the middle of the grid between its partial cells.
void centreOf(Axis const& a, int& centre, int& gridCentre) {
    int const lead = a.p0 > 0 ? 1 : 0, trail = a.p1 > 0 ? 1 : 0;
    int const whole = a.n - lead - trail;
    gridCentre = lead + whole / 2;
    centre = int(std::trunc(float(whole / 2) * a.tp)) + a.p0;
}

// Reflects a position into [e0, e1): mirrored at each edge, then held inside.
inline int reflectInto(int v, int e0, int e1) {
    if (v < e0) v = 2 * e0 - v;
    if (v >= e1) v = 2 * (e1 - 1) - v;
    return std::clamp(v, e0, e1 - 1);
}

// The cells a cell moves across and down for the noise value v: o = range^2 v / 2 split into
// whole steps of range (down) and what is left (across, in tiles of the other axis). The
// quotient is taken from the exact remainder and rounded, so both engines get the same steps.
inline std::pair<int, int> cellMove(float v, float range, float across) {
    float const off = range * range * v * 0.5f;
    float const rest = std::fmod(off, range);
    float const down = std::round((off - rest) / range);
    return {int(std::lround(rest * across)), int(down)};
}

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

// The mean of `count` pixels from p, `step` floats apart: colour weighted by alpha, alpha plain.
inline Pixel meanOf(float const* p, int count, std::ptrdiff_t step) {
    if (count <= 0) return Pixel{0, 0, 0, 0};
    float r = 0, g = 0, b = 0, a = 0;
    for (int i = 0; i < count; ++i, p += step) {
        r += p[0] * p[3], g += p[1] * p[3], b += p[2] * p[3], a += p[3];
    }
    float const m = float(count);
    Pixel v{r / m, g / m, b / m, a / m};
    if (v.a > 0) v.r /= v.a, v.g /= v.a, v.b /= v.a;
    return v;
}

class MosaicOperator : public stylize::WholeFrame<MosaicOperator, Params> {
public:
    static constexpr auto& kName = ops::Mosaic::kName;
    // The picture as it comes; the output covers the request within it.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("colorSmoothness", ParamDef(0.0, 0.0, 500.0).setLabel("Color Smoothness"), &Params::colorSmoothness),
        kit::param("size", ParamDef(50.0f, 0.0f, 200.0f).setLabel("Size"), &Params::size),
        kit::param("sizeXY",
                   ParamDef(Point2D{100, 100}, Point2D{1, 1}, Point2D{300, 300}, ParamDef::kFlag_GangedScale).setLabel("Size"),
                   &Params::sizeXY),
        kit::param("shiftXY",
                   ParamDef(Point2D{0, 0}, Point2D{-2000, -2000}, Point2D{2000, 2000}, ParamDef::kFlag_GangedScale)
                       .setLabel("Shift"),
                   &Params::shiftXY),
        kit::param("scramble", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Scramble"), &Params::scramble),
        kit::param("scrambleSeed", [] {
            ParamDef d(std::int32_t(0), 0, 10000);
            d.flags &= ~ParamDef::kFlag_NotAnimatable;
            return d.setLabel("Scramble Seed");
        }(), &Params::scrambleSeed),
        kit::param("applyMode", kit::menu(kit::BlendMode::None, kit::blendModeItems()).setLabel("Blend Mode"), &Params::applyMode),
        kit::param("applyMix", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blend Mix"), &Params::applyMix),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, noise_, smooth_, composite_);
        return WholeFrame::init(ctx);
    }


    void render(kit::Scene<Params> const& s) const;

private:
    ImagePtr scramble(kit::Scene<Params> const& s, ImagePtr const& S, Axis x, Axis y, float scr) const;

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

    // The grid over the picture's box, in frame units.
    Box const G = picture->dod;
    float const sx = std::max(ctx.output.downsample.x, 1e-6f), sy = std::max(ctx.output.downsample.y, 1e-6f);
    float const sizeFactor = (p.size > 0 ? p.size + 3 : p.size) / 1000.0f * 0.54f;
    float const fx = std::max(sizeFactor * p.sizeXY.x / 100.0f, 1e-4f), fy = std::max(sizeFactor * p.sizeXY.y / 100.0f, 1e-4f);
    float const W = float(G.width()) / sx, H = float(G.height()) / sy;
    Axis x, y;
    x.t = fx * W / std::max(ctx.output.pixelAspect, 1e-6f);
    y.t = fy * H;
    x.tp = x.t * sx;
    y.tp = y.t * sy;
    x.k = roundAway(1.0 / sx);
    y.k = roundAway(1.0 / sy);
    if (y.tp < 1) y.tp = 1, y.t = float(y.k);
    if (x.tp < 1) x.tp = 1, x.t = float(x.k);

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
    if (x.t <= 0 || y.t <= 0 || x.k <= 0 || y.k <= 0 || G.isEmpty()) {
        ctx.image = engine.copyPadded(current, out);
        return;
    }
    layOut(x, W);
    layOut(y, H);
    // The grid's cells in render pixels: one cell a pixel for tiles of one pixel, partial cells of
    // at least a pixel where they exist.
    auto settle = [](Axis& a, float s, int extent) {
        if (a.tp == 1.0f) a.n = extent;
        a.n = std::max(a.n, 1);
        a.p0 = int(std::trunc(float(a.o0) * s));
        a.p1 = int(std::trunc(float(a.o1) * s));
        if (a.o0 > 0 && a.p0 == 0) a.p0 = 1;
        if (a.o1 > 0 && a.p1 == 0) a.p1 = 1;
        if (a.tp == 1.0f) a.o0 = a.o1 = a.p0 = a.p1 = 0;
    };
    ImagePtr S = engine.straighten(engine.convert(engine.ready(current), Image::kFormat_Float, Image::kChannelMask_RGBA));
    // The scramble moves the picture on the grid before it is shifted.
    float const scr = sizeFactor > 0 ? p.scramble / 100.0f : 0.0f;
    if (scr > 0) {
        Axis sx0 = x, sy0 = y;
        settle(sx0, sx, G.width());
        settle(sy0, sy, G.height());
        if (ImagePtr moved = scramble(s, S, sx0, sy0, scr)) S = moved;
    }
    // Shift in pixels of a 1920 x 1080 frame.
    int const shx = int(std::trunc(p.shiftXY.x * float(ctx.output.size.width) / (sx * 1920.0f)));
    int const shy = int(std::trunc(p.shiftXY.y * float(ctx.output.size.height) / (sy * 1080.0f)));
    shiftBy(x, shx, W);
    shiftBy(y, shy, H);
    settle(x, sx, G.width());
    settle(y, sy, G.height());
    sampleCells(x, G.width());
    sampleCells(y, G.height());
    int cx = 0, gx = 0, cy = 0, gy = 0;
    centreOf(x, cx, gx);
    centreOf(y, cy, gy);

    Image::Descriptor const base = kit::floatDescriptor(*S, Box(0, 0, x.n, G.height()));
    ImagePtr C1 = engine.create(base, Image::kType_Engine);
    Image::Descriptor cellsD = base;
    cellsD.dod = Box(0, 0, x.n, y.n);
    ImagePtr C2 = engine.create(cellsD, Image::kType_Engine);
    ImagePtr D = engine.create(kit::floatDescriptor(*S, out), Image::kType_Engine);
    if (engine.type() == Engine::kType_OpenCL) {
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
    } else {
        Box const s = S->dod;
        Parallel::forEachRow(0, G.height(), [&](int row) {
            int const sy0 = std::clamp(G.y0 + row, s.y0, s.y1 - 1);
            float* o = reinterpret_cast<float*>(C1->pixel(0, row));
            for (int c = 0; c < x.n; ++c, o += 4) {
                int const first = std::clamp(G.x0 + x.cells[std::size_t(2 * c)], s.x0, s.x1 - 1);
                int const count = std::min(x.cells[std::size_t(2 * c + 1)], s.x1 - first);
                Pixel v = meanOf(reinterpret_cast<float const*>(S->pixel(first, sy0)), count, 4);
                if (count <= 0) v = meanOf(reinterpret_cast<float const*>(S->pixel(first, sy0)), 1, 4);
                o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
            }
        });
        std::ptrdiff_t const down = reinterpret_cast<float const*>(C1->pixel(0, std::min(1, G.height() - 1))) -
                                    reinterpret_cast<float const*>(C1->pixel(0, 0));
        Parallel::forEachRow(0, y.n, [&](int r) {
            int const first = y.cells[std::size_t(2 * r)], count = y.cells[std::size_t(2 * r + 1)];
            for (int c = 0; c < x.n; ++c) {
                float const* col = reinterpret_cast<float const*>(C1->pixel(c, first));
                Pixel const v = meanOf(col, std::max(count, 1), down);
                float* o = reinterpret_cast<float*>(C2->pixel(c, r));
                o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
            }
        });
        // Every row takes the same cells across: each column's cell once for the frame.
        std::vector<int> columnCells(std::size_t(std::max(out.width(), 0)));
        for (int col = out.x0; col < out.x1; ++col)
            columnCells[std::size_t(col - out.x0)] = cellOf(col - G.x0, G.width(), x.p0, x.p1, cx, gx, x.tp, x.n);
        Parallel::forEachRow(out.y0, out.y1, [&](int row) {
            int const cr = cellOf(row - G.y0, G.height(), y.p0, y.p1, cy, gy, y.tp, y.n);
            float* o = reinterpret_cast<float*>(D->pixel(out.x0, row));
            float const* cells = reinterpret_cast<float const*>(C2->pixel(0, cr));
            for (int cc : columnCells) {
                float const* v = cells + std::ptrdiff_t(cc) * 4;
                o[0] = v[0], o[1] = v[1], o[2] = v[2], o[3] = v[3];
                o += 4;
            }
        });
    }
    D->alphaType = Image::ALPHA_STRAIGHT;
    finish(D);
}

// The picture moved cell by cell by the noise map (see the top of the file), over the picture's box
// on the grid before its shift; null when no noise map could be made.
ImagePtr MosaicOperator::scramble(kit::Scene<Params> const& s, ImagePtr const& S, Axis x, Axis y, float scr) const {
    Engine& engine = s.engine;
    Box const G = S->dod;
    if (!noise_.exists() || G.isEmpty()) return nullptr;
    EvalContext noise = s.over(G);
    noise_(s.in, {.detail = 0, .zpos = 0, .amplitude = 100, .offset = 0, .seed = s.p.scrambleSeed + 50}).run(noise);
    if (!noise.image) return nullptr;
    ImagePtr const N = engine.ready(noise.image);
    Box const nb = N->dod;
    if (nb.isEmpty()) return nullptr;
    int cx = 0, gx = 0, cy = 0, gy = 0;
    centreOf(x, cx, gx);
    centreOf(y, cy, gy);
    cl_float2 const mapScale{{float(nb.width()) / float(x.n), float(nb.height()) / float(y.n)}};
    float const range = std::max(float(y.n) * scr, 1.0f), across = y.tp / x.tp;
    ImagePtr const D = engine.create(kit::floatDescriptor(*S, G), Image::kType_Engine);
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
        bool const scaled = mapScale.s[0] < 1 || mapScale.s[1] < 1;
        // The noise pixel of a cell, measured from the map's origin and held inside it.
        auto noiseAt = [scaled](int q, float ms, int extent, int cells) {
            int const np = (scaled ? int(std::trunc(float(q) * ms)) : q) + extent / 2 - cells / 2;
            return reflectInto(np, 0, extent);
        };
        Parallel::forEachRow(G.y0, G.y1, [&](int row) {
            int const qy = cellOf(row - G.y0, G.height(), y.p0, y.p1, cy, gy, y.tp, y.n);
            int const ny = nb.y0 + noiseAt(qy, mapScale.s[1], nb.height(), y.n);
            float* o = reinterpret_cast<float*>(D->pixel(G.x0, row));
            for (int col = G.x0; col < G.x1; ++col, o += 4) {
                int const qx = cellOf(col - G.x0, G.width(), x.p0, x.p1, cx, gx, x.tp, x.n);
                int const nx = nb.x0 + noiseAt(qx, mapScale.s[0], nb.width(), x.n);
                float const v = *reinterpret_cast<float const*>(Nf->pixel(nx, ny));
                auto const [dx, dy] = cellMove(v, range, across);
                int const scx = reflectInto(qx + dx, 0, x.n), scy = reflectInto(qy + dy, 0, y.n);
                int const srcX = reflectInto(col + int(std::trunc(float(scx - qx) * x.tp)), G.x0, G.x1);
                int const srcY = reflectInto(row + int(std::trunc(float(scy - qy) * y.tp)), G.y0, G.y1);
                float const* v4 = reinterpret_cast<float const*>(S->pixel(srcX, srcY));
                o[0] = v4[0], o[1] = v4[1], o[2] = v4[2], o[3] = v4[3];
            }
        });
    }
    D->alphaType = S->alphaType;
    return engine.ready(D);
}

kit::Registration<MosaicOperator> const registration("Mosaic", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mosaic
