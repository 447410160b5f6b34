// "mlUpRes" (UpRes ML): enlarges the frame by "scale" (100 to 1000 %) with the learning library
// (target 2), keeping the anchor "center" + (0.5, 0.5) (a fraction of the frame) in place; the
// alpha is carried along by an ordinary bilinear "scale"; "magicSharp" sharpens the result when
// both "sharpen" and "radius" are above 0.
//
// The host is told in prepare that the output is the input's box scaled by s = "scale" / 100 and
// moved so the anchor stays put ((1920, 1080) at 200 %: (-960, -540, 2880, 1620)). eval computes
// only the window of the enlarged frame the request covers ((960, 540, 2880, 1620) for a request
// of (0, 0, 1920, 1080)), the library reading the input region the window divided by s, and
// returns it re-centred on the request; a tile is cut from the result for its domain's whole request
// (tiles equal the whole frame). Below 100.5 % the library is not asked.
//
// Engines: the library works on host frames; the alpha's extraction and the sharpening are the
// children's, on either engine; the alpha's stretch is the "scale" child's arithmetic, run on the
// host straight into the enlarged frame (fxx::Scaler) where the window lies inside the frame, else
// the child itself. Unsharpened on the CPU, the result is made where it is returned (the host's
// destination where the host offers it), the colour copied in as the alpha is stretched over it;
// sharpened, the sharpening writes its output there.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Parallel.h"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OutputOffer.h"
#include "imaging/DeInterlace.h"
#include "imaging/Scaler.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/WrappedInputs.h"
#include "ops/colour/magicSharp.h"
#include "ops/colour/sharpenedRows.h"
#include "ops/geometry/scale.h"
#include "ops/matte/extract.h"

namespace fxx::op_mlUpRes {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

enum class DeInterlace { Off, FieldDouble, Interpolate };

struct Params {
    std::int32_t modelNum = 0;
    float scale = 200;
    Point2D center{0, 0};
    float sharpen = 30;
    float radius = 1.6f;
    DeInterlace deInterlace = DeInterlace::Off;
};

// Where the enlarged frame stays put, as a fraction of the frame: the centre's point, within the
// frame. Prepare and eval place the output by the same anchor (a centre far outside, 1e30 say,
// once made prepare's offset an int it cannot be).
Point2D anchorOf(Params const& p) {
    return Point2D{std::clamp(p.center.x + 0.5f, 0.0f, 1.0f), std::clamp(p.center.y + 0.5f, 0.0f, 1.0f)};
}

class UpResHost : public MLPluginHost {
public:
    ~UpResHost() override = default;
};

MLPluginHost& upResHost(Operator::InitContext const* ctx) {
    return learningHost<UpResHost>(ML::Plugin::kTarget_UpRes, ctx);
}

Box scaled(Box const& b, float s) {
    if (b.isEmpty() || b.isInfinite()) return b;
    return Box(std::int32_t(std::floor(float(b.x0) * s)), std::int32_t(std::floor(float(b.y0) * s)),
               std::int32_t(std::ceil(float(b.x1) * s)), std::int32_t(std::ceil(float(b.y1) * s)));
}
Box moved(Box const& b, Point d) {
    if (b.isEmpty() || b.isInfinite()) return b;
    return Box(b.x0 + d.x, b.y0 + d.y, b.x1 + d.x, b.y1 + d.y);
}
Box rowsTimes(Box const& b, int f) {
    if (f == 1 || b.isEmpty() || b.isInfinite()) return b;
    return Box(b.x0, b.y0 * f, b.x1, b.y1 * f);
}

// Whether every alpha of a float RGBA host picture over the box is 1 (rows scanned in bands, each
// stopping once any band has found one that is not).
bool opaqueOver(Image const& picture, Box const& box) {
    if (picture.format != Image::kFormat_Float || picture.channelMask != Image::kChannelMask_RGBA || !picture.data)
        return false;
    Box const b = box.intersect(picture.dod);
    if (b.isEmpty()) return false;
    std::atomic<bool> opaque{true};
    Parallel::forEachBand(b.y0, b.y1, [&](int y0, int y1) {
        for (int y = y0; y < y1 && opaque.load(std::memory_order_relaxed); ++y) {
            float const* p = reinterpret_cast<float const*>(picture.pixel(b.x0, y)) + 3;
            bool all = true;
            for (int x = b.x0; x < b.x1; ++x, p += 4) all &= *p == 1.0f;
            if (!all) opaque.store(false, std::memory_order_relaxed);
        }
    });
    return opaque.load();
}

// Every alpha of a float RGBA host picture set to 1.
void setOpaque(Image& picture) {
    Box const b = picture.dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* p = reinterpret_cast<float*>(picture.pixel(b.x0, y)) + 3;
        for (int x = b.x0; x < b.x1; ++x, p += 4) *p = 1.0f;
    });
}

// The context the library's call reads the frame through: `wrapped`, but for the host pictures of
// "input", whose data box is cut to `reach` (a view of the same pixels). The host hands the library
// a copy of the picture over its data box (rows forward, bad samples 0): at 4K a whole frame's copy,
// where a 200 % window reads a quarter of the frame. Set only where the enlargement of the cut is
// the frame's own over the window (reach: ReachInputs::of).
class ReachInputs : public ml::WrappedInputs {
public:
    ReachInputs(Operator::InputContext const& wrapped, Box const& reach) : WrappedInputs(wrapped), reach_(reach) {}

    // The frame pixels the window W of the enlarged frame reads at scale s, widened by a margin past
    // the library's eight-tap reach (four pixels each side, its rounding included): at a whole-number
    // scale of 2, 4 or 8 each enlarged position reads the same taps and weights from a part of the
    // frame as from the whole, and a part's own clamped edge is then outside the window's taps
    // (where the part meets the frame's edge it clamps as the frame does). Empty (no cut) at other
    // scales, where the library's positions depend on the whole frame's size, and for a window
    // without bounds.
    static Box of(Box const& W, float s) {
        int const k = s == 2.0f ? 2 : s == 4.0f ? 4 : s == 8.0f ? 8 : 0;
        if (k == 0 || W.isEmpty() || W.isInfinite()) return Box();
        auto const down = [k](int v) { return v >= 0 ? v / k : -((-v + k - 1) / k); };
        int const margin = 8;
        return Box(down(W.x0) - margin, down(W.y0) - margin, down(W.x1 - 1) + 1 + margin, down(W.y1 - 1) + 1 + margin);
    }

    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        WrappedInputs::eval(input, ctx);
        Image const* const p = ctx.image.get();
        if (!(input == kit::kInputId) || reach_.isEmpty() || !p || p->type != Image::kType_Host || !p->data) return;
        Box const cut = reach_.intersect(p->dod);
        if (cut.isEmpty() || cut == p->dod) return;
        Image::Descriptor d = p->descriptor();
        d.dod = cut;
        ImagePtr const view(new Image(d, p->pixel(cut.x0, cut.y0), p->rowBytes));
        held_.push_back(ctx.image);  // the view borrows its pixels (the library asks on one thread)
        ctx.image = view;
    }

private:
    Box reach_;
    mutable std::vector<ImagePtr> held_;
};

class MLUpResOperator : public kit::Op<MLUpResOperator, Params> {
public:
    static constexpr char kName[] = "mlUpRes";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children(),  // "modelNum": the library's models, known once the host has asked it
        kit::shown("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}), &Params::modelNum),
        kit::param("scale",
                   ParamDef(200.0f, 100.0f, 1000.0f)
                       .setLabel("Scale")
                       .setHint("percent the frame is enlarged, about the centre"),
                   &Params::scale),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::center),
        kit::param(
            "sharpen",
            ParamDef(30.0f, 0.0f, 500.0f)
                .setLabel("Sharpen Amount")
                .setHint(
                    "percent: the enlarged picture's detail is added back 2 x value / 100 times over (Magic Sharp)"),
            &Params::sharpen),
        kit::param("radius",
                   ParamDef(1.6f, 0.0f, 10.0f)
                       .setLabel("Sharpen Radius")
                       .setHint("the sharpening's finest radius, in pixels of a 1080-line frame"),
                   &Params::radius),
        kit::param(
            "deInterlace",
            kit::menu(DeInterlace::Off, deInterlaceItems(), ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                .setLabel("DeInterlaceMode"),
            &Params::deInterlace),
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, alphaScale_, extract_, magicSharp_);
        minimumVersion_.init(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        MLOperator::addModelMenu(ctx, upResHost);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        // A tile is cut from its domain's whole request (eval), which reads the whole input: so
        // every tile asks for it, and a frame of small tiles is rendered once and cut (the host's
        // whole-frame road) instead of enlarged again for every tile.
        Box const roi = out.roi;
        out.roi = Box::infiniteBox();
        in.prepare(kit::kInputId, out);
        out.roi = roi;
        Box const b = out.dod;
        Params const p = params(in);
        float const s = p.scale * 0.01f;
        Point2D const anchor = anchorOf(p);
        OutputContext copy = out;
        MLPluginHost::RenderState state = learning::stateFor(ML::Plugin::kPrepare, ML::Plugin::kTarget_UpRes, in, copy);
        state.scale = s;
        MLPluginHost& host = upResHost(nullptr);
        if (state.domain.isEmpty()) state.domain = Box(0, 0, 100, 100);
        ML::Plugin::Host& callbacks = host;
        callbacks.getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
        if (!learning::call(host, state, "MLUpResOperator", "prepare")) return false;
        // The enlarged output, its anchor where it was.
        Box const big = scaled(b, s);
        Point const off = calcOffset(Size{b.width(), b.height()}, s, anchor);
        out.dod = moved(big, off);
        out.size = Size{big.width(), big.height()};
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!mlRenderAllowed()) return minimumVersion_.render(in, ctx);
        // A tile of a bounded domain is rendered as the domain's whole request and then cut out
        // (the window is placed by the request's size alone, so a tile of its own would show the
        // frame's centre).
        Box const tile = ctx.output.roi, domain = ctx.output.dod;
        bool const tiled =
            !tile.isEmpty() && !tile.isInfinite() && !domain.isEmpty() && !domain.isInfinite() && !(tile == domain);
        EvalContext source = ctx;
        if (tiled) source.output.roi = domain;
        in.eval(kit::kInputId, source);
        ctx.image = source.image;
        Engine* engine = ctx.output.engine;
        if (!ctx.image || !engine) return false;
        ImagePtr P = engine->convert(engine->ready(ctx.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
        if (!ctx.output.straightAlpha()) P = engine->premultiply(P);
        Params const p = params(in);
        auto const mode = DeInterlaceMode(p.deInterlace);
        double const t = ctx.output.time;
        bool const first = t - std::trunc(t) < 0.25;
        ImagePtr const D = deInterlace(P, mode, first, ctx.output);
        int const f = D->dodHeight() > P->dodHeight() ? 2 : 1;
        float const s = p.scale * 0.01f;
        Point2D const anchor = anchorOf(p);

        // The window of the enlarged frame the request covers.
        Box const O = rowsTimes(tiled ? domain : tile, f), R = rowsTimes(domain, f);
        Box const S = scaled(D->dod, s);
        bool const bounded = !O.isEmpty() && !O.isInfinite();
        Box const B1 = bounded ? Box(0, 0, O.width(), O.height()) : O;
        Box const B2 = !R.isEmpty() && !R.isInfinite() ? moved(R, Point{-O.x0, -O.y0}) : R;
        Point const off = calcOffset(B1, D->dod, s, anchor);
        Box const W = moved(B1, off), Q = moved(B2, off);
        EvalContext E1 = ctx, E2 = source;  // E2: the caller's request (a tile's domain)
        E1.image.reset();
        E2.image.reset();
        E1.output.roi = W;
        E1.output.dod = Q;
        E1.output.size = Size{S.width(), S.height()};

        bool const sharpening = p.sharpen > 0 && p.radius > 0 && magicSharp_.exists();
        ImagePtr result = D;
        bool own = false, placed = false;  // placed: already where it is returned
        LaterAlpha later;
        if (!(s < 1.005f)) {
            Image::Descriptor d = D->descriptor();
            d.size = E1.output.size;
            d.alphaType = Image::alphaFor(d.channelMask, D->alphaType);
            d.dod = W;
            ImagePtr const out = engine->create(d, Image::kType_Host);
            ImagePtr const cpuD = convertToCpu(D, *engine);
            ReachInputs const reads(in, mode == kDeInterlace_Off && f == 1 ? ReachInputs::of(W, s) : Box());
            MLPluginHost::RenderState state =
                learning::stateFor(ML::Plugin::kRender, ML::Plugin::kTarget_UpRes, reads, E2.output, cpuD, out);
            state.eval = &E2;
            state.scale = s;
            MLPluginHost& host = upResHost(nullptr);
            host.initInstanceKey(state);
            if (!learning::call(host, state, "MLUpResOperator", "upResImage")) return false;  // the context keeps the evaluated input
            // The alpha: the frame's, stretched bilinearly to the enlarged frame over the window.
            // Only the part of the frame the window's taps read is extracted (the window divided
            // by the scale, two pixels more each side for the taps and their rounding): the
            // stretch maps by the frame's size, not its data box, and no tap reaches the margin,
            // so the alpha is the whole frame's, from a quarter of it at 200 %.
            EvalContext A = E2;
            Box read;
            if (f == 1 && !W.isEmpty() && !W.isInfinite() && !cpuD->dod.isEmpty()) {
                read = Box(std::int32_t(std::floor(float(W.x0) / s)) - 2, std::int32_t(std::floor(float(W.y0) / s)) - 2,
                           std::int32_t(std::ceil(float(W.x1) / s)) + 2, std::int32_t(std::ceil(float(W.y1) / s)) + 2)
                           .intersect(cpuD->dod);
                if (!read.isEmpty()) A.output.roi = read;  // a window off the frame reads its edge: all of it
            }
            // An input opaque wherever the stretch reads it (its data box the whole frame, so that
            // every tap, clamped to the frame's edge, reads a 1): its stretched alpha is 1 at
            // every pixel, written as such without the alpha's own chain (a quarter of the effect's
            // time besides the resize).
            bool const opaque = !read.isEmpty() && cpuD->dod == Box(0, 0, cpuD->size.width, cpuD->size.height) &&
                                opaqueOver(*cpuD, read);
            // Unsharpened, the enlargement is the result: made on the CPU in an image of the
            // engine's own placed where it is returned (the host's destination itself where the
            // host offers it, image/OutputOffer.h), the library's colour copied into it a row at a
            // time as the alpha is written over the row. The stretch in a pass of its own and the
            // host's copy of the result after it were a third of the 4K road besides the library.
            ImagePtr const shown = !sharpening && f == 1 && bounded ? shownImage(*out, O, *engine) : ImagePtr();
            if (shown) {
                Image::Descriptor v = shown->descriptor();
                v.dod = W;
                ImagePtr const view(new Image(v, shown->data, shown->rowBytes));  // shown in the window's terms
                std::size_t const bytes = std::size_t(W.width()) * 16;
                auto const copyRow = [&](int y) { std::memcpy(view->pixel(W.x0, y), out->pixel(W.x0, y), bytes); };
                if (opaque)
                    Parallel::forEachRow(W.y0, W.y1, [&](int y) {
                        copyRow(y);
                        float* a = reinterpret_cast<float*>(view->pixel(W.x0, y)) + 3;
                        for (int x = W.x0; x < W.x1; ++x, a += 4) *a = 1.0f;
                    });
                else
                    alphaOf(in, cpuD, A, E1, E2, *engine, view, copyRow);
                result = shown;
                placed = true;
            } else if (sharpening && f == 1 && bounded && !tiled && engine->type() == Engine::kType_CPU &&
                       (opaque || deferAlpha(in, cpuD, A, E1, E2, *engine, out, later))) {
                // Sharpened on the CPU, the alpha is written in the sharpening's last rows (below):
                // the sharpened colour is made of each colour channel on its own, and its alpha is
                // I's, so the picture sharpened needs none.
                later.opaque = opaque;
                later.cpuD = cpuD;
                later.A = A;
                later.E1 = E1;
                later.out = out;
                result = out;
            } else {
                if (opaque) setOpaque(*out);
                else alphaOf(in, cpuD, A, E1, E2, *engine, out);
                result = out;
            }
            own = true;
        }
        if (sharpening) sharpen(in, p, *engine, E1, E2, later, O, W, f == 1 && bounded && !tiled, result, own, placed);
        // Back on the request: the result's centre on the request's.
        if (!placed && !result->dod.isEmpty() && !result->dod.isInfinite() && bounded) {
            Point const shift = centred(result->dod, O);
            if (shift.x != 0 || shift.y != 0) {
                if (!own) {  // not ours to move: a copy of it
                    ImagePtr const copy = engine->create(result->descriptor(), Image::kType_Engine);
                    engine->copy(*result, *copy, result->dod);
                    result = copy;
                }
                result->dod = moved(result->dod, shift);
            }
        }
        result = reInterlace(engine->ready(result), mode, first, ctx.output);
        if (tiled && !(result->dod == tile)) result = engine->copyPadded(result, tile);
        ctx.image = result;
        return true;
    }

private:
    // The alpha of the sharpened CPU road, written as the sharpening finishes each row: 1 where
    // the input is opaque, else the frame's alpha stretched over the window (rows). What the
    // alpha is made from is kept for the road's fallback.
    struct LaterAlpha {
        bool opaque = false;
        std::shared_ptr<Scaler::ChannelRows> rows;
        ImagePtr alpha, cpuD, out;
        EvalContext A, E1;
        bool pending() const { return opaque || rows; }
        // Every row of a four-channel float host picture over the rows' window; false, nothing
        // written, for another picture.
        bool writeOver(Image& image) const {
            if (!rows || !kit::hostFloatRGBA(image) || !(image.dod == rows->box())) return false;
            Box const& b = rows->box();
            Parallel::forEachRow(b.y0, b.y1, [&](int y) { rows->row(y, reinterpret_cast<float*>(image.pixel(b.x0, y))); });
            return true;
        }
    };

    // The enlargement sharpened by the child. On the CPU, over a whole bounded frame, the result
    // is made where it is returned too (`whole`), and the alpha put off until then (`later`) is
    // written in the sharpening's own rows.
    void sharpen(InputContext const& in, Params const& p, Engine& engine_, EvalContext& E1, EvalContext const& E2,
                 LaterAlpha& later, Box const& O, Box const& W, bool whole, ImagePtr& result, bool& own,
                 bool& placed) const {
        Engine* const engine = &engine_;
        if (!in.outputDodResizingEnabled()) E1.output.size = E2.output.size;
        E1.image.reset();
        ImagePtr const source = engine->ready(result);
        // Sharpened on the CPU, the result is made where it is returned too: the sharpening's
        // output, over the window, is offered the memory of the image placed there (the host's
        // destination where the host offers it), which then is the result.
        ImagePtr const shown = whole ? shownImage(*source, O, *engine) : ImagePtr();
        ImagePtr view;
        std::optional<OutputOffer> offer;
        if (shown) {
            Image::Descriptor v = shown->descriptor();
            v.dod = source->dod;
            view = new Image(v, shown->data, shown->rowBytes);
            offer.emplace(view, 0);
        }
        std::atomic<int> told{0};
        float* first = nullptr;  // where the window's first row was told: the picture told
        ops::FinishedRow const alphaRow = [&](int y, int x0, int x1, float* pixels) {
            if (x0 != W.x0 || x1 != W.x1 || y < W.y0 || y >= W.y1) return;
            if (later.opaque)
                for (float* a = pixels + 3; a < pixels + 4 * std::ptrdiff_t(x1 - x0); a += 4) *a = 1.0f;
            else
                later.rows->row(y, pixels);
            if (y == W.y0) first = pixels;
            told.fetch_add(1, std::memory_order_relaxed);
        };
        {
            std::optional<ops::RowsFinished> tell;
            if (later.pending()) tell.emplace(alphaRow);
            magicSharp_(in, {.amount = p.sharpen, .radius = p.radius}).input(source).run(E1);
        }
        if (offer) offer->close();
        // Rows the sharpening did not tell (another road, or a step after it): the alpha over the
        // whole result, as before the sharpening.
        bool const told_all = told.load() == W.height() && E1.image && E1.image->data && E1.image->dod == W &&
                              first == reinterpret_cast<float*>(E1.image->pixel(W.x0, W.y0));
        if (later.pending() && !told_all && E1.image) {
            ImagePtr const made = engine->ready(E1.image);
            if (later.opaque ? kit::hostFloatRGBA(*made) && made->dod == W : later.writeOver(*made)) {
                if (later.opaque) setOpaque(*made);
                E1.image = made;
            } else {
                // Not a picture the rows write: the alpha before the sharpening, as it was.
                if (later.opaque) setOpaque(*later.out);
                else alphaOf(in, later.cpuD, later.A, later.E1, E2, *engine, later.out);
                E1.image.reset();
                magicSharp_(in, {.amount = p.sharpen, .radius = p.radius}).input(source).run(E1);
            }
        }
        if (E1.image && view && E1.image == view && offer->taken()) {
            shown->size = view->size;
            shown->alphaType = view->alphaType;
            result = shown;
            own = placed = true;
        } else if (E1.image) {
            result = E1.image;
            own = true;
        }
    }

    // How far a result over `box` moves to have its centre on the request's.
    static Point centred(Box const& box, Box const& request) {
        return Point{(request.x0 + request.x1) / 2 - (box.x0 + box.x1) / 2,
                     (request.y0 + request.y1) / 2 - (box.y0 + box.y1) / 2};
    }

    // The unsharpened result's own image on the CPU engine: four float channels like the library's
    // picture `made`, over made's box as it is returned on the request (eval's move of it), where
    // the host offers a destination of that box. Null elsewhere (another engine, no offer, a tile
    // of the frame): there a picture more would only be copied as the library's is.
    static ImagePtr shownImage(Image const& made, Box const& request, Engine& engine) {
        if (engine.type() != Engine::kType_CPU || !made.data || made.format != Image::kFormat_Float ||
            made.channelMask != Image::kChannelMask_RGBA || made.dod.isEmpty() || made.dod.isInfinite())
            return nullptr;
        Image::Descriptor d = made.descriptor();
        d.dod = moved(made.dod, centred(made.dod, request));
        OutputOffer const* const offer = OutputOffer::current();
        if (!offer || !offer->tile() || !(offer->tile()->dod == d.dod)) return nullptr;
        ImagePtr const shown = engine.create(d, Image::kType_Engine);
        if (!shown || !shown->data || shown->format != Image::kFormat_Float ||
            shown->channelMask != Image::kChannelMask_RGBA || !(shown->dod == d.dod))
            return nullptr;
        return shown;
    }

    // The frame's alpha measured as alphaOf does, its stretch over the window made ready to be
    // written a row at a time into out's alpha. False, nothing kept, where stretchInto would not
    // write it.
    bool deferAlpha(InputContext const& in, ImagePtr const& cpuD, EvalContext A, EvalContext const& E1,
                    EvalContext const& E2, Engine& engine, ImagePtr const& out, LaterAlpha& later) const {
        ImagePtr const alpha = alphaPicture(in, cpuD, A, E2, engine);
        Point2D F, O;
        if (!mapping(alpha, E1.output, *out, F, O)) return false;
        auto rows = std::make_shared<Scaler::ChannelRows>(*alpha, *out, 3, E1.output.roi, F, O);
        if (!rows->valid() || !(rows->box() == E1.output.roi)) return false;
        later.rows = std::move(rows);
        later.alpha = alpha;
        return true;
    }

    // The frame's alpha on the CPU, measured over the part A asks for (the whole frame when that
    // part comes back in another frame's terms).
    ImagePtr alphaPicture(InputContext const& in, ImagePtr const& cpuD, EvalContext& A, EvalContext const& E2,
                          Engine& engine) const {
        extract_(in, {.selection = ops::Extract::Measure::Alpha}).input(cpuD).run(A);
        if (A.image && !(A.image->size == cpuD->size) && !(A.output.roi == E2.output.roi)) {
            A = E2;  // a part measured in another frame's terms: the whole, as the stretch expects
            extract_(in, {.selection = ops::Extract::Measure::Alpha}).input(cpuD).run(A);
        }
        return A.image ? convertToCpu(A.image, engine) : ImagePtr();
    }

    // The frame's alpha stretched bilinearly over the window into out's alpha: measured over the
    // part A asks for (the whole frame when that part comes back in another frame's terms).
    // `eachRow`, when given, fills each row of out over the window's columns (the colour) before
    // its alpha is written.
    void alphaOf(InputContext const& in, ImagePtr const& cpuD, EvalContext A, EvalContext& E1, EvalContext const& E2,
                 Engine& engine, ImagePtr const& out, std::function<void(int)> const& eachRow = {}) const {
        if (stretchInto(alphaPicture(in, cpuD, A, E2, engine), E1.output, *out, eachRow)) return;
        if (eachRow) Parallel::forEachRow(out->dod.y0, out->dod.y1, eachRow);
        alphaScale_(in, {.mode = ops::Scale::Mode::Fill}).input(ImagePtr(A.image)).run(E1);
        if (ImagePtr const alpha = convertToCpu(E1.image, engine)) {
            boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
            cpu->copyAlpha(out, alpha);
        }
    }

    // The "scale" child's "Fill" stretch of a one-channel float alpha over the window, written
    // straight into out's alpha (the same taps and sums, without the stretched matte and the copy
    // of it: half the alpha's time). False, nothing written, where the stretch would give no
    // picture or out is not a four-channel float host picture over a window inside the frame:
    // the child's road then.
    static bool stretchInto(ImagePtr const& alpha, OutputContext const& window, Image& out,
                            std::function<void(int)> const& eachRow) {
        Point2D F, O;
        if (!mapping(alpha, window, out, F, O)) return false;
        Scaler::bilinearIntoChannel(*alpha, out, 3, window.roi, F, O, eachRow);
        return true;
    }

    // The stretch's scale F and offset O, or false where stretchInto writes nothing.
    static bool mapping(ImagePtr const& alpha, OutputContext const& window, Image const& out, Point2D& F, Point2D& O) {
        if (!alpha || !alpha->data || alpha->format != Image::kFormat_Float || alpha->channelMask != Image::kChannelMask_A ||
            alpha->dod.isEmpty() || !out.data || out.format != Image::kFormat_Float ||
            out.channelMask != Image::kChannelMask_RGBA)
            return false;
        Size const frame = window.size;
        Box const W = window.roi;
        if (W.isEmpty() || W.isInfinite() || !(W.intersect(Box(0, 0, frame.width, frame.height)) == W) || !(out.dod == W))
            return false;
        float const kx = window.downsample.x, ky = window.downsample.y;
        auto const whole = [](float v) { return v == v && v > 0.0f && v < 2.0e9f ? std::int32_t(v) : 0; };
        Size const T{whole(float(frame.width) / kx + 0.5f), whole(float(frame.height) / ky + 0.5f)};
        Size const N = T, in_ = alpha->size;
        if (in_.width <= 0 || in_.height <= 0 || N.width <= 0 || N.height <= 0) return false;
        F = Point2D{float(in_.width) / float(N.width) / kx, float(in_.height) / float(N.height) / ky};
        O = Point2D{(float(N.width / 2) - float(T.width) * 0.5f) * kx, (float(N.height / 2) - float(T.height) * 0.5f) * ky};
        return std::isfinite(F.x) && std::isfinite(F.y) && std::isfinite(O.x) && std::isfinite(O.y);
    }

    kit::Child<ops::Scale> alphaScale_;
    kit::Child<ops::MagicSharp> magicSharp_;
    kit::Child<ops::Extract> extract_;
    learning::MinimumVersion minimumVersion_;
};

kit::Registration<MLUpResOperator> const registration("UpRes ML",
                                                      caps::kEngines | Cap::OtherFrames | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_mlUpRes
