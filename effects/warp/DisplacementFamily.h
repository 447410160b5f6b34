#pragma once
// The displacement family's base: Displacement Map, Vector Displacement and Polar Displacement
// push the pixels of "input" by the channels of a map ("source", else the input itself). A render:
//   1. the input, and the map when the effect is active (`active`), over everything they have:
//      where a pixel samples depends on the map, so a tile reads what the whole frame reads;
//   2. the whole-frame work region: the frame within the input's data box, and within the map's
//      when the map stands where it is ("Center Map"; stretched or tiled it covers the frame);
//      edges, pin fades and the swirl measure this region, never the tile;
//   3. the map stage (ops/geometry/DisplacementMap.h) over the whole work region, so that its
//      pre-blur does not depend on the tile; "View Map" hands on the conditioned map over the tile;
//   4. the leaf's position field (float RGBA whatever the input's format) over the tile grown by
//      a pixel to the right and below, within the work region, since the resampler reads each
//      pixel's right and lower neighbours:
//      (sx, sy, 0, 1) = the pixel centre plus its pinned shift, or (0, 0, 0, 0) where the map's
//      alpha is not above 0 (the input passes there);
//   5. the resampler over the tile, edges ("No" transparent, "Tile" wrap, "Reflect" mirror)
//      within the work region.
// On the CPU (but for "View Map") the stage's last pixel pass, the field and the resampler run as
// one pass of rows, none of their pictures held whole: each band of rows makes the conditioned
// map's row, the field's row from it and the output's row from two field rows; the pixels are
// those of the steps in turn, to the bit. Where the stage leaves its pre-blur as rows
// (MapRows::blurRows), the pass runs in strips of columns instead, each walking down from the
// blur's top row, so that the blurred picture is never made either. The field's rows take eight
// or four pixels at a time where the leaf has that form (the same operations lane by lane).
// setFusedRows(false) renders the steps in turn a pixel at a time, for tests.
// Engines: the fields agree to float rounding and the resamplers follow one rule
// (DisplacementMap.h), so the two engines give the same picture.
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "effects/warp/Pinning.h"
#include "framework/Caps.h"
#include "framework/PixelLanes.h"
#include "imaging/SeparableBlur.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/geometry/DisplacementMap.h"
#include "ops/geometry/DisplacementUi.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/dve.h"
#include "ops/matte/unpremultiply.h"

namespace fxx::displacement {

using geometry::ImagePtr;

inline ID const kSource("source", -1, true);

inline StringList const& channelMenu() {
    static StringList const items{String("Red"),       String("Green"), String("Blue"),      String("Alpha"),
                                  String("Luminance"), String("Hue"),   String("Lightness"), String("Saturation")};
    return items;
}
inline StringList const& mapBehaviourMenu() {
    static StringList const items{String("Center Map"), String("Stretch Map to Fit"), String("Tile Map")};
    return items;
}
inline StringList const& edgeMenu() {
    static StringList const items{String("No"), String("Tile"), String("Reflect")};
    return items;
}

// The resampler's edge code of the "Edge Mode" menu: "No" transparent, "Tile" wrap, any other
// value mirror.
inline int edgeCode(std::int32_t menu) { return menu == 0 ? 0 : (menu == 1 ? 3 : 2); }

// A menu read as an integer: float values truncated, a boolean 0 or 1 (values off the menu are
// the rule's to handle).
template <class P>
kit::Row<P> intParam(char const* id, ParamDef def, std::int32_t P::*field) {
    kit::Row<P> r(kit::param(id, std::move(def)));
    r.read = [field](P& p, Value const& v, ParamDef const&, char const*) { p.*field = v.toInt(); };
    return r;
}

template <class P>
kit::Row<P> limited(kit::Row<P> r, float lo, float hi) {
    r.def.setLimits(Value(lo), Value(hi));
    return r;
}

// "View Map", the map input and the "Map" group the map stage reads, with the effect's defaults.
template <class P>
kit::Bundle<P> mapRows(float blur, float black, float white) {
    return {
        kit::param("viewmap", ParamDef(false).setLabel("View Map"), &P::viewmap),
        kit::param("source", ParamDef::input(ID("source")).setLabel("Map Source")),
        kit::group("map", "Map", Operator::InitContext::kGroup_Collapsed),
        limited<P>(kit::param("bluramt", ParamDef(blur, 0.0f, 50.0f)
                                             .setLabel("Pre Blur")
                                             .setHint("blurs the map first: a pyramid blur of 0.67 x value pixels")),
                   0.0f, 200.0f),
        limited<P>(kit::param("blurThreshold",
                              ParamDef(0.0f, 0.0f, 50.0f)
                                  .setLabel("Blur Threshold")
                                  .setHint("percent: the blurred map stays within value / 100 of the unblurred one")),
                   0.0f, 200.0f),
        kit::param("blacklevel", ParamDef(black, 0.0f, 100.0f)
                                     .setLabel("Map Black Level")
                                     .setHint("percent of the map's level that becomes 0")),
        kit::param("whitelevel", ParamDef(white, 0.0f, 100.0f)
                                     .setLabel("Map White Level")
                                     .setHint("percent of the map's level that becomes 1")),
        limited<P>(
            kit::param("gamma",
                       ParamDef(1.0f, 0.0f, 5.0f)
                           .setLabel("Map Gamma")
                           .setHint("an exponent: the map's levels become v^(1 / value) between black and white")),
            0.0f, 10.0f),
        kit::endGroup(),
    };
}

// "Map Behavior", the pinning group and "Edge Mode": the rows that close every table.
template <class P>
kit::Bundle<P> closingRows() {
    kit::Bundle<P> rows{intParam<P>("mapBehavior", ParamDef(0u, mapBehaviourMenu()).setLabel("Map Behavior"), &P::mapBehavior)};
    for (kit::Row<P> const& r : pinningRows<P>(&P::pin)) rows.push_back(r);
    rows.push_back(intParam<P>("edgeMode", ParamDef(1u, edgeMenu()).setLabel("Edge Mode"), &P::edgeMode));
    return rows;
}

// The fused form's rows on the CPU: the map stage's last steps (null when none wait) and the
// resampler that takes the field's rows as they are made (DisplacementMap.h).
struct FusedRows {
    MapRows const* map;
    ImagePtr input;
    Operator::EvalContext* ctx;
    Box tile;
    int edge;
};

// What a leaf's field step gets: the conditioned map, the field image to fill over `box` (null in
// the fused form), the whole-frame work region, the pin points and the render's output
// description.
struct FieldJob {
    Image const& map;
    Image* field;
    Box box;
    Box whole;
    std::array<PinPoint, 2> pins;
    Operator::OutputContext const& out;
    ImagePtr mapImage, fieldImage;  // the same images for kernel arguments
    FusedRows const* fused = nullptr;
};

using V4 = PinPlan::V4;

// Four map pixels of a row channel by channel, with their centres' x and the row's centre y.
struct Quad {
    V4 r, g, b, a;
    V4 x;
    float y;
};

// Eight map pixels of a row channel by channel (kit::lanes), with their centres' x and the row's
// centre y.
struct Quad8 {
    kit::lanes::Quad c;
    kit::lanes::Floats x;
    float y;
};

// No eight-pixel form.
struct NoShift8 {
    bool applies() const { return false; }
    void operator()(Quad8 const&, kit::lanes::Floats& sx, kit::lanes::Floats& sy) const { sx = sy = kit::lanes::Floats{}; }
};

// The field's entries of n map pixels m (four floats each) of row y's centre cy, starting at
// column x, eight at a time: shift8(q, sx, sy) with shift4's operations lane by lane, the pinning
// of PinPlan::edges8 with the columns' factors k (from column x), then (sx, sy, 0, 1) where the
// map's alpha is above 0, else (0, 0, 0, 0). Returns how many it wrote (a multiple of eight).
template <class Shift8>
FXX_CLONES int fieldEights(float const* m, int x, int n, float cy, Shift8 const& shift8, PinPlan const& plan, float const* k, float* o) {
    using kit::lanes::Floats;
    using Ints = std::int32_t __attribute__((vector_size(sizeof(Floats))));
    Floats const zero{}, one = zero + 1.0f;
    Ints const lane = {0, 1, 2, 3, 4, 5, 6, 7};
    int i = 0;
    for (; i + kit::lanes::kLanes <= n; i += kit::lanes::kLanes) {
        Quad8 q;
        kit::lanes::load(m + 4 * std::ptrdiff_t(i), q.c);
        Ints const columns = lane + (x + i);
        q.x = __builtin_convertvector(columns, Floats) + 0.5f;
        q.y = cy;
        Floats sx, sy, kx;
        shift8(q, sx, sy);
        std::memcpy(&kx, k + i, sizeof kx);
        plan.edges8(sx, sy, q.x, cy, kx);
        auto const keep = q.c.a > zero;
        kit::lanes::Quad const e{keep ? sx : zero, keep ? sy : zero, zero, keep ? one : zero};
        kit::lanes::store(o + 4 * std::ptrdiff_t(i), e);
    }
    return i;
}

// The field's rows: shift(m, single, d, s) gets the map pixel m (four floats; a one-channel map
// gives its value as m[3] and single = true) and the pixel centre d, and returns false where the
// pixel stays (map alpha not above 0) or sets the shift s; the rows pin and write it. `wrapMap`:
// outside its data box the map repeats over it (otherwise it reads zero). shift4(q, sx, sy), where
// given, shifts four pixels of four-channel rows at once, lane by lane with shift's operations,
// or returns false and leaves them to shift. shift8, where given and it applies(), shifts eight
// (Quad8) with shift4's operations lane by lane, where the pinning has PinPlan::edges8's form.
template <class Shift, class Shift4, class Shift8 = NoShift8>
class FieldRows {
public:
    FieldRows(FieldJob const& job, std::int32_t pinMode, float pinWidth, bool wrapMap, Shift const& shift, Shift4 const* shift4,
              Shift8 const* shift8 = nullptr)
        : job_(job), plan_(pinMode, job.whole, pinWidth, job.pins), wrapMap_(wrapMap), shift_(shift), shift4_(shift4) {
        if (shift8 && shift8->applies() && plan_.columnsOnly() && !job.box.isEmpty()) {
            shift8_ = shift8;
            columnK_.resize(std::size_t(job.box.width()));
            plan_.columnFactors(job.box.x0, job.box.x1, columnK_.data());
        }
    }

    // Row y over the job's box into o, four floats an entry. mapRow: the map's pixels of that row
    // over the box's columns, four floats each, where the caller has made them; null reads the
    // map image.
    void row(int y, float* o, float const* mapRow) const { row(y, job_.box.x0, job_.box.x1, o, mapRow); }

    // The columns x0 .. x1 - 1 of row y alone (within the box; mapRow then over those columns):
    // each entry is the same wherever a span starts.
    void row(int y, int x0, int x1, float* o, float const* mapRow) const {
        Image const& map = job_.map;
        Box const md = map.dod;
        int const mw = md.width(), mh = md.height();
        bool single = Image::channelCount(map.channelMask) == 1;
        bool rgb = map.channelMask == Image::kChannelMask_RGB;
        // The map's row read in place where the field's row lies within it.
        float const* row = nullptr;
        int rx0 = md.x0, rx1 = md.x1;
        std::ptrdiff_t stride = map.pixelBytes / std::ptrdiff_t(sizeof(float));
        if (mapRow) {
            row = mapRow, rx0 = x0, rx1 = x1, stride = 4;
            single = rgb = false;
        } else if (y >= md.y0 && y < md.y1 && mw > 0) {
            row = reinterpret_cast<float const*>(map.pixel(md.x0, y));
        }
        bool const fours = shift4_ && row && stride == 4 && !single && !rgb;
        float const cy = float(y) + 0.5f;
        int x = x0;
        if (shift8_ && row && stride == 4 && !single && !rgb && x0 >= rx0 && x0 >= job_.box.x0) {
            int const n = std::min(x1, rx1) - x0;
            int const done = n > 0 ? fieldEights(row + std::ptrdiff_t(x0 - rx0) * 4, x0, n, cy, *shift8_, plan_,
                                                 columnK_.data() + (x0 - job_.box.x0), o)
                                   : 0;
            x += done, o += 4 * std::ptrdiff_t(done);
        }
        for (; x < x1; ++x, o += 4) {
            if (fours && x >= rx0 && x + 4 <= rx1 && x + 4 <= x1 && four(row + std::ptrdiff_t(x - rx0) * 4, x, cy, o)) {
                x += 3, o += 12;
                continue;
            }
            float m[4] = {0, 0, 0, 0};
            if (row && x >= rx0 && x < rx1) {
                float const* s = row + std::ptrdiff_t(x - rx0) * stride;
                if (single)
                    m[3] = s[0];
                else
                    m[0] = s[0], m[1] = s[1], m[2] = s[2], m[3] = rgb ? 1.0f : s[3];
            } else {
                int mx = x, my = y;
                if (wrapMap_ && mw > 0 && mh > 0 && !md.contains(x, y)) {
                    mx = md.x0 + int(((std::int64_t(x) - md.x0) % mw + mw) % mw);
                    my = md.y0 + int(((std::int64_t(y) - md.y0) % mh + mh) % mh);
                }
                if (md.contains(mx, my)) {
                    float const* s = reinterpret_cast<float const*>(map.pixel(mx, my));
                    if (single)
                        m[3] = s[0];
                    else
                        m[0] = s[0], m[1] = s[1], m[2] = s[2], m[3] = rgb ? 1.0f : s[3];
                }
            }
            Point2D const d{float(x) + 0.5f, cy};
            Point2D s;
            if (!(m[3] > 0.0f) || !shift_(m, single, d, s)) {
                o[0] = o[1] = o[2] = o[3] = 0.0f;
                continue;
            }
            Point2D const D = plan_.edges(s, d);
            o[0] = D.x, o[1] = D.y, o[2] = 0.0f, o[3] = 1.0f;
        }
    }

private:
    // Pixels x .. x + 3 from their map pixels p (four floats each); false leaves them to the
    // one-pixel form.
    [[gnu::always_inline]] bool four(float const* p, int x, float cy, float* o) const {
        __m128 r = _mm_loadu_ps(p), g = _mm_loadu_ps(p + 4), b = _mm_loadu_ps(p + 8), a = _mm_loadu_ps(p + 12);
        _MM_TRANSPOSE4_PS(r, g, b, a);
        Quad const q{V4(r), V4(g), V4(b), V4(a), V4{float(x) + 0.5f, float(x + 1) + 0.5f, float(x + 2) + 0.5f, float(x + 3) + 0.5f}, cy};
        V4 sx, sy;
        if (!(*shift4_)(q, sx, sy)) return false;
        if (!plan_.edges4(sx, sy, q.x, cy)) {
            for (int l = 0; l < 4; ++l) {
                Point2D const D = plan_.edges(Point2D{sx[l], sy[l]}, Point2D{q.x[l], cy});
                sx[l] = D.x, sy[l] = D.y;
            }
        }
        // Entry l is (sx, sy, 0, 1) where the map's alpha is above 0, else (0, 0, 0, 0): the lanes
        // masked and turned into four entries at once.
        __m128 const keep = _mm_cmpgt_ps(__m128(q.a), _mm_setzero_ps());
        __m128 ex = _mm_and_ps(keep, __m128(sx)), ey = _mm_and_ps(keep, __m128(sy)), ez = _mm_setzero_ps();
        __m128 ew = _mm_and_ps(keep, _mm_set1_ps(1.0f));
        _MM_TRANSPOSE4_PS(ex, ey, ez, ew);
        _mm_storeu_ps(o, ex), _mm_storeu_ps(o + 4, ey), _mm_storeu_ps(o + 8, ez), _mm_storeu_ps(o + 12, ew);
        return true;
    }

    FieldJob const& job_;
    PinPlan const plan_;
    bool const wrapMap_;
    Shift const& shift_;
    Shift4 const* shift4_;
    Shift8 const* shift8_ = nullptr;
    std::vector<float> columnK_;  // PinPlan::columnFactors over the job's box, for shift8
};

// A channel of the menu for four pixels at once (the channels without the colours' spread), as
// getChannelValue forms it; false for the others.
[[gnu::always_inline]] inline bool channel4(int channel, Quad const& q, V4& v) {
    switch (ChannelMode(channel)) {
    case ChannelMode::kRed: v = q.r; return true;
    case ChannelMode::kGreen: v = q.g; return true;
    case ChannelMode::kBlue: v = q.b; return true;
    case ChannelMode::kAlpha: v = q.a; return true;
    case ChannelMode::kLuma: v = (0.299f * q.r + 0.587f * q.g) + 0.114f * q.b; return true;
    default: return false;
    }
}

// channel4 for eight pixels (Quad8's channels); only where hasChannel8.
inline bool hasChannel8(int channel) {
    switch (ChannelMode(channel)) {
    case ChannelMode::kRed:
    case ChannelMode::kGreen:
    case ChannelMode::kBlue:
    case ChannelMode::kAlpha:
    case ChannelMode::kLuma: return true;
    default: return false;
    }
}
[[gnu::always_inline]] inline void channel8(int channel, kit::lanes::Quad const& q, kit::lanes::Floats& v) {
    switch (ChannelMode(channel)) {
    case ChannelMode::kRed: v = q.r; break;
    case ChannelMode::kGreen: v = q.g; break;
    case ChannelMode::kBlue: v = q.b; break;
    case ChannelMode::kAlpha: v = q.a; break;
    default: v = (0.299f * q.r + 0.587f * q.g) + 0.114f * q.b; break;
    }
}

// No four-pixel form.
struct NoShift4 {
    bool operator()(Quad const&, V4&, V4&) const { return false; }
};

// The field step on the CPU: the field image filled over the job's box, or in the fused form the
// rows made band by band for the resampler (the map's rows too when the stage left them), never
// held whole.
template <class Shift, class Shift4 = NoShift4, class Shift8 = NoShift8>
void fieldRows(FieldJob const& job, std::int32_t pinMode, float pinWidth, bool wrapMap, Shift&& shift, Shift4 const& shift4 = {},
               Shift8 const& shift8 = {}) {
    using Four = std::remove_cvref_t<Shift4>;
    using Eight = std::remove_cvref_t<Shift8>;
    Four const* const four = std::is_same_v<Four, NoShift4> || !fusedRows() ? nullptr : &shift4;
    Eight const* const eight = std::is_same_v<Eight, NoShift8> || !fusedRows() ? nullptr : &shift8;
    FieldRows<std::remove_reference_t<Shift>, Four, Eight> const rows(job, pinMode, pinWidth, wrapMap, shift, four, eight);
    if (FusedRows const* f = job.fused) {
        MapRows const* const map = f->map;
        Box const box = job.box;
        if (map && map->blurRows) {
            // The pre-blur's vertical pass runs down strips of columns: each strip makes its map
            // rows from the blur's rows as it goes, never the blurred picture; the blur's
            // horizontal pass is made in slices on the same threads, ahead of the strips.
            imaging::BlurRows const& blur = *map->blurRows;
            StripSlices const slices{blur.slices(), [&blur](int i) { blur.runSlice(i); }, [&blur](int y) { return blur.slicesFor(y); }};
            resampleDisplacedStrips(f->input, *f->ctx, f->tile, filt_find("box"), f->edge, job.whole, [&](int x0, int x1) {
                int const end = std::min(x1 + 1, box.x1);
                auto columns = std::make_shared<imaging::BlurRows::Columns>(*map->blurRows, x0, end);
                auto blurred = std::make_shared<std::vector<float>>(std::size_t(end - x0) * 4);
                return FieldRowFn([&rows, map, columns, blurred, x0, end](int y, float* entries, float* scratch) {
                    columns->row(y, blurred->data());
                    map->row(y, x0, end, scratch, blurred->data());
                    rows.row(y, x0, end, entries, scratch);
                });
            }, slices);
            return;
        }
        resampleDisplacedRows(f->input, *f->ctx, f->tile, filt_find("box"), f->edge, job.whole,
                              [&](int y, float* entries, float* scratch) {
                                  if (map) map->row(y, box.x0, box.x1, scratch);
                                  rows.row(y, entries, map ? scratch : nullptr);
                              });
        return;
    }
    Parallel::forEachRow(job.box.y0, job.box.y1, [&](int y) {
        rows.row(y, reinterpret_cast<float*>(job.field->pixel(job.box.x0, y)), nullptr);
    });
}

// The pin points as kernel arguments: (radius, strength, centre fraction, 0) and the position.
inline Point4D pinArg(PinPoint const& p) { return Point4D{p.radius, p.strength, p.centerSm, 0.0f}; }

template <class Self, class P>
class Effect : public kit::Op<Self, P> {
public:
    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool init(Operator::InitContext& ctx) override {
        dve_.init(ID(ops::Dve::kName), ctx);
        pyramidBlur_.init(ID(ops::PyramidBlur::kName), ctx);
        unpremultiply_.init(ID(ops::Unpremultiply::kName), ctx);
        return kit::Op<Self, P>::init(ctx);
    }

    Box computeROI(ID const&, Operator::InputContext const& in, Operator::OutputContext const& out) const override {
        return self().active(this->params(in)) ? geometry::everything() : out.roi;
    }

    bool prepare(ID const& output, Operator::InputContext const& in, Operator::OutputContext& out) const override {
        P const p = this->params(in);
        bool const active = self().active(p);
        if (active) geometry::prepareInput(in, kSource, out, geometry::everything(), false);
        geometry::prepareInput(in, kit::kInputId, out, active ? geometry::everything() : out.roi, true);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, Operator::InputContext const& in, Operator::EvalContext& ctx) const override {
        P const p = this->params(in);
        bool const active = self().active(p);
        geometry::evalInputOver(in, kit::kInputId, ctx, active ? geometry::everything() : ctx.output.roi);
        if (!active || !ctx.image) return true;
        Engine& engine = geometry::engineOf(Self::kName, ctx);
        ImagePtr const I = engine.ready(ctx.image);
        ImagePtr M;
        {
            Operator::EvalContext c = kit::childEval(ctx, geometry::everything());
            in.eval(kSource, c);
            if (c.image) M = engine.ready(c.image);
        }
        if (!M) M = I;
        if (Self::kPremultipliesMap) M = engine.premultiply(M);

        int const W = ctx.output.size.width, H = ctx.output.size.height;
        Box whole = W > 0 && H > 0 ? Box(0, 0, W, H) : Box::infiniteBox();
        whole = whole.intersect(I->dod);
        if (p.mapBehavior != 1 && p.mapBehavior != 2) whole = whole.intersect(M->dod);
        Box const roi = ctx.output.roi;
        Box const tile = roi.intersect(whole);
        Box const grown = tile.isEmpty() ? tile
                                         : Box(tile.x0, tile.y0, tile.x1 < whole.x1 ? tile.x1 + 1 : tile.x1,
                                               tile.y1 < whole.y1 ? tile.y1 + 1 : tile.y1);

        // The stage runs over the whole work region: its pre-blur must not depend on the tile.
        ctx.output.roi = whole.isEmpty() || whole.isInfinite() ? grown : whole;
        // On the CPU the stage's last pass, the field and the resampler run as one pass of rows.
        bool const fused = engine.type() != Engine::kType_OpenCL && !p.viewmap && fusedRows() && !whole.isEmpty() &&
                           !whole.isInfinite() && !grown.isEmpty();
        MapRows stageRows;
        prepareDisplacementMap(in, dve_, pyramidBlur_, unpremultiply_, ctx, Point2D{float(W), float(H)}, I, M,
                               fused ? &stageRows : nullptr);
        ctx.output.roi = roi;
        if (Self::kPremultipliesMap) {
            if (stageRows.pending)
                stageRows.premultiply = stageRows.alphaType == Image::ALPHA_UNKNOWN || stageRows.alphaType == Image::ALPHA_STRAIGHT;
            else
                M = engine.premultiply(M);
        }
        if (p.viewmap) {
            ctx.image = engine.copyPadded(M, tile);
            return true;
        }

        int const edge = edgeCode(p.edgeMode);
        if (fused) {
            FusedRows const rows{stageRows.pending ? &stageRows : nullptr, I, &ctx, tile, edge};
            FieldJob const job{*M, nullptr, grown, whole, getPinPoints(p.pin, ctx.output), ctx.output, M, nullptr, &rows};
            self().cpuField(p, job);
            return true;
        }

        Image::Descriptor d = kit::floatDescriptor(*I, grown);
        d.channelMask = Image::kChannelMask_RGBA;
        d.alphaType = Image::ALPHA_PREMULT;
        ImagePtr const field = engine.create(d, Image::kType_Engine);
        FieldJob const job{*M, field.get(), grown, whole, getPinPoints(p.pin, ctx.output), ctx.output, M, field};
        if (!grown.isEmpty()) {
            if (engine.type() == Engine::kType_OpenCL)
                self().oclField(p, job, engine);
            else
                self().cpuField(p, job);
        }

        ctx.image = field;
        if (engine.type() == Engine::kType_OpenCL) {
            ImagePtr const out = geometry::makeOutput(engine, ctx, *I, I->size, tile);
            geometry::launch(Self::kName, engine, "displace.resampling", tile, I, field, out, edge,
                             int(I->channelMask), 0, whole);
        } else {
            resampleDisplaced(I, ctx, tile, filt_find("box"), edge, whole);
        }
        return true;
    }

protected:
    Self const& self() const { return *static_cast<Self const*>(this); }

    // The map stage's children, created by identifier; nothing of theirs is shown.
    OpAdapter dve_, pyramidBlur_, unpremultiply_;
};

}  // namespace fxx::displacement
