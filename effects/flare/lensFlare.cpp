// "lensFlare": the Lens Flare effect. It draws the flare its parameter "flare" describes (a
// FlareData: element operators in drawing order) over its source.
//
// One render of "output" or "flare":
//   1. the source S ("output" only): the input, ready for the engine;
//   2. the flare position P = "position" (normalised frame, centre (0, 0), edges -/+0.5);
//   3. edge factors: with A = edge.amount / 100 and s = edge.size / 100, each of the four frame
//      edges near P (within s W pixel aspect horizontally, s H vertically) gives a proximity t in
//      [0, 1] eased as t^2 (3 - 2t); e is their sum capped at 1; the scale factor Es = 1 + A e
//      (for elements that support it), the brightness factor Eb = 1 + A e / 2; both 1 when A or
//      s is 0;
//   4. flicker: with F = flicker.amount / 100 not 0, Eb is multiplied by (n - 0.5) F + 1, n the
//      3-D Perlin noise at (time / (rate / (speed / 100)), 0, 0) (rate 24 when the host gives none);
//   5. occlusion ("output" only): with an "occlusionSource" image, the brightness factor is
//      Eb (1 - m), m the occlusion matte at P's pixel in 8 bits, and 0 when P lies outside the
//      matte; the matte is the source's measure ("occlusion.channel", through "extract"), inverted
//      ("occlusion.invert"), thresholded at "occlusion.threshold" (clipped) and softened by
//      "occlusion.blur" ("blur"). It is taken at P whatever the tile being rendered;
//   6. the elements run in flare order on a running image (the first with none); with a noise
//      amount, those whose "noise.enable" is on (every one with "noise.all") run first, then the
//      child "flare_noise" ("noise." parameters), then the rest. Each element reads its
//      parameters through the mapper below; an element without a flare element operator (not
//      built, or of another kind) is skipped;
//   7. "blur" (Softness) softens the chain, which is drawn over the request grown by the blur's
//      reach so that tiles meet the whole frame;
//   8. "output": the chain laid over S by the child "blend" (Add or Screen, in linear light unless
//      "linear" says the input already is), both premultiplied.
// With no element drawn, "output" is the source as it came and "flare" transparent.
//
// "occlusion" is the occlusion matte of "occlusionSource" (or of the input without one) over the
// request.
//
// Element parameters (ElementParamMapper): "brightness" own x global / 100 x the brightness
// factor, "scale" own x global / 100 x Es (1 for elements without edge scaling), "aspect" own x
// global, "angle" own + global, "color" own x global per channel, "blend" always Screen; "pos" and
// "pivot" from the element's axis: L = G + (P - G) "axis.pos" with G the global "pivot", offset by
// ("axis.offset.x", "axis.offset.y") and, with "axis.lock", held on one axis (see placeOnAxis).
//
// Engines: whatever the elements and children use; the operator itself computes no pixels.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/Base64.h"
#include "core/Parallel.h"
#include "effects/flare/FlareData.h"
#include "effects/flare/FlareElement.h"
#include "effects/flare/flare_noise.h"
#include "effects/flare/lensFlare.h"
#include "framework/Composite.h"
#include "imaging/PerlinNoise.h"
#include "ops/colour/invert.h"
#include "ops/colour/threshold.h"
#include "ops/composite/blend.h"
#include "ops/matte/extract.h"

namespace fxx::flare {
namespace {
std::atomic<bool> gDrawsInBands{true};
}  // namespace

bool setDrawsInBands(bool bands) { return gDrawsInBands.exchange(bands); }

}  // namespace fxx::flare

namespace fxx::op_lensFlare {
namespace {

using kit::ImagePtr;
using BlendMode = FlareElement::BlendMode;

ID const kOcclusionSourceId("occlusionSource", -1, true);
ID const kFlareOutputId("flare", -1, true);
ID const kOcclusionOutputId("occlusion", -1, true);
using Channel = ops::LensFlare::Channel;

StringList const& channelItems() {
    static StringList const items{String("Luminance"), String("Red"), String("Green"), String("Blue"), String("Alpha")};
    return items;
}

// The measure "extract" takes for each channel of the menu.
ops::Extract::Measure measureOf(Channel c) {
    using M = ops::Extract::Measure;
    static constexpr M kMeasure[] = {M::Luminance, M::Red, M::Green, M::Blue, M::Alpha};
    return kMeasure[int(c)];
}

// The modes of the "blend" child, in its menu's numbering (its header names none yet).
enum CompositeMode : std::int32_t { kAdd = 0, kScreen = 1, kLinearAdd = 4, kLinearScreen = 5 };

using Params = ops::LensFlare::Params;

// A bit of "flare"'s definition the host keeps with it; nothing here reads it.
constexpr std::uint32_t kFlareKeptFlag = 0x10;

// The built-in flare, made afresh for every declaration (once the element operators are
// registered, which a table built at load time could not rely on).
ParamDef withDefaultFlare(ParamDef def, Host const*) {
    def.defaultValue = Value(boost::intrusive_ptr<CustomValueType>(
        FlareData::makeFromString(Base64::decode(String(defaultFlareText())))));
    return def;
}

// The product of the global factors one render applies to its elements.
struct Factors {
    Point2D position;
    float brightness = 1;  // edge, flicker and occlusion
    float edgeScale = 1;
};

// Where an element is drawn and pivots, from its axis parameters.
struct Axis {
    Point2D pos, pivot;
};

Axis placeOnAxis(FlareData::Element const& e, FlareElement const& op, Point2D const& P, Point2D const& G) {
    OpAdapter const& own = e.adapter;
    float const a = own.getParam(ID("axis.pos")).toFloat();
    float const ox = own.getParam(ID("axis.offset.x")).toFloat();
    float const oy = own.getParam(ID("axis.offset.y")).toFloat();
    std::int32_t const lock = own.getParam(ID("axis.lock")).toInt();
    Point2D const L{G.x + (P.x - G.x) * a, G.y + (P.y - G.y) * a};
    if (lock <= FlareData::kLockNone) return Axis{Point2D{L.x + ox, L.y + oy}, G};
    bool const pivot = op.hasPivot();
    if (lock == FlareData::kLockX)
        return Axis{pivot ? Point2D{P.x + ox, 0.5f + oy} : Point2D{ox, L.y + oy}, Point2D{P.x + ox, G.y + oy}};
    Axis axis{pivot ? Point2D{0.5f + ox, P.y + oy} : Point2D{L.x + ox, oy}, Point2D{G.x + ox, P.y + oy}};
    if (lock > FlareData::kLockY) axis.pivot = Point2D{G.x + ox, G.y + oy};
    return axis;
}

// How an element reads its parameters during a lens flare render: the identifiers below in the
// flare's global frame, every other one as the element stores it.
class ElementParamMapper : public OpAdapter::ValueMapper {
public:
    ElementParamMapper(FlareData::Element const& element, FlareElement const& op, Params const& global,
                       Factors const& factors)
        : element_(element), op_(op), global_(global), brightness_(factors.brightness),
          scale_(op.supportsEdgeScale() ? factors.edgeScale : 1.0f), position_(factors.position) {}

    Value mapValue(ID const& id, Operator::InputContext const&) const override {
        if (id == "pos") return Value(placeOnAxis(element_, op_, position_, global_.pivot).pos);
        if (id == "pivot") return Value(placeOnAxis(element_, op_, position_, global_.pivot).pivot);
        if (id == "blend") return Value(std::int32_t(BlendMode::Screen));
        Value const own = element_.stored(id);
        if (own.empty()) return Value();
        if (id == "brightness") return Value(own.toFloat() * global_.brightness / 100.0f * brightness_);
        if (id == "scale") return Value(own.toFloat() * global_.scale / 100.0f * scale_);
        if (id == "aspect") return Value(own.toFloat() * global_.aspect);
        if (id == "angle") return Value(own.toFloat() + global_.angle);
        if (id == "color") {
            Pixel const o = own.toPixel(), g = global_.color;
            return Value(Pixel{o.r * g.r, o.g * g.g, o.b * g.b, o.a * g.a});
        }
        return Value();
    }

private:
    FlareData::Element const& element_;
    FlareElement const& op_;
    Params const& global_;
    float brightness_;
    float scale_;
    Point2D position_;
};

// Edge factors of step 3: (Es, Eb).
std::pair<float, float> edgeFactors(Params const& p, Operator::OutputContext const& out) {
    float const A = p.edgeAmount / 100.0f, s = p.edgeSize / 100.0f;
    if (A == 0.0f || s == 0.0f) return {1.0f, 1.0f};
    float const W = float(out.size.width), H = float(out.size.height);
    float const px = (p.position.x + 0.5f) * W, py = (p.position.y + 0.5f) * H;
    float const sx = s * W * out.pixelAspect, sy = s * H;
    float const near[4] = {(sx - px) / sx, (px - (W - sx)) / sx, (py - (H - sy)) / sy, (sy - py) / sy};
    float e = 0.0f;
    for (float t : near) {
        t = std::fmin(std::fmax(t, 0.0f), 1.0f);
        e += t * t * (3.0f - 2.0f * t);
    }
    e = std::fmin(e, 1.0f);
    return {1.0f + A * e, 1.0f + 0.5f * A * e};
}

// The flicker's brightness multiplier of step 4.
float flickerFactor(Params const& p, Operator::OutputContext const& out) {
    float const F = p.flickerAmount / 100.0f;
    if (F == 0.0f) return 1.0f;
    float const rate = out.frameRate == 0.0 ? 24.0f : float(out.frameRate);
    float const n = PerlinNoise().noise(float(out.time) / (rate / (p.flickerSpeed / 100.0f)), 0.0f, 0.0f);
    return (n - 0.5f) * F + 1.0f;
}

class LensFlareOperator : public kit::Op<LensFlareOperator, Params> {
public:
    static constexpr auto& kName = ops::LensFlare::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("occlusionSource", PortDef::rgba(String("Occlusion Source")).setOptional(true)),
        kit::output("output", "Output"),
        kit::output("flare", "Flare"),
        kit::output("occlusion", "Occlusion"),
        kit::perHost(kit::param("flare",
                                ParamDef::custom(new FlareData, ParamDef::kFlag_ReportChanges | kFlareKeptFlag).setLabel("Flare"),
                                &Params::flare),
                     withDefaultFlare),
        kit::group("flare", "Flare"),
        kit::param("linear", ParamDef(false).setLabel("Input is Linear"), &Params::linear),
        kit::param("blend", kit::menu(BlendMode::Screen, FlareElement::blendModes()).setLabel("Blend"), &Params::blend),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("brightness",
                   ParamDef(100.0, 0.0, 1000.0)
                       .setLabel("Brightness")
                       .setHint("percent brightness of every element, times its own"),
                   &Params::brightness),
        kit::param("position", ParamDef::point(Point2D{-0.25f, -0.25f}).setLabel("Position"), &Params::position),
        kit::param("pivot", ParamDef::point(Point2D{0, 0}).setLabel("Pivot"), &Params::pivot),
        kit::param(
            "scale",
            ParamDef(100.0, 0.0, 500.0).setLabel("Scale").setHint("percent size of every element, times its own"),
            &Params::scale),
        kit::param(
            "aspect",
            ParamDef(1.0, 0.01, 5.0).setLabel("Aspect").setHint("a factor on every element's aspect, times its own"),
            &Params::aspect),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param(
            "blur",
            ParamDef(0.0, 0.0, 50.0)
                .setLabel("Softness")
                .setHint("softens the whole flare: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::blur),
        kit::endGroup(),
        kit::group("occlusion", "Occlusion"),
        kit::param("occlusion.source", ParamDef::input(kOcclusionSourceId).setLabel("Source"), &Params::occlusionSource),
        kit::param("occlusion.channel", kit::menu(Channel::Luminance, channelItems()).setLabel("Channel"),
                   &Params::occlusionChannel),
        kit::param("occlusion.invert", ParamDef(true).setLabel("Invert"), &Params::occlusionInvert),
        kit::param("occlusion.threshold",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Threshold")
                       .setHint("percent level of the occlusion matte's threshold: where the (inverted) measure at the "
                                "flare's position reaches it, the flare is hidden"),
                   &Params::occlusionThreshold),
        kit::param(
            "occlusion.blur",
            ParamDef(0.0, 0.0, 50.0)
                .setLabel("Softness")
                .setHint(
                    "softens the occlusion matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::occlusionBlur),
        kit::endGroup(),
        kit::group("flicker", "Flicker"),
        kit::param(
            "flicker.amount",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Amount")
                .setHint("percent the brightness flickers: a factor (n - 0.5) x value / 100 + 1, n smooth noise"),
            &Params::flickerAmount),
        kit::param("flicker.speed",
                   ParamDef(100.0, 1.0, 10000.0)
                       .setLabel("Speed")
                       .setHint("percent: at 100 the flicker's noise moves one unit a second"),
                   &Params::flickerSpeed),
        kit::endGroup(),
        kit::group("edge", "Edge Flare"),
        kit::param(
            "edge.amount",
            ParamDef(0.0, 0.0, 500.0)
                .setLabel("Amount")
                .setHint(
                    "percent: near the frame's edges the elements grow by up to value / 100 and brighten by half that"),
            &Params::edgeAmount),
        kit::param(
            "edge.size",
            ParamDef(5.0, 0.0, 25.0)
                .setLabel("Size")
                .setHint("percent of the frame's width and height from each edge within which the edge flare acts"),
            &Params::edgeSize),
        kit::endGroup(),
        kit::group("noise", "Noise"),
        kit::param("noise.all", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("All Elements"),
                   &Params::noiseAll),
        kit::children(),  // "flare_noise"'s parameters as "noise.amount" ...
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, threshold_, blur_, extract_);
        blend_.init(ctx);
        invert_.init(ctx);
        return Op::init(ctx);
    }

    // The noise pass's parameters are the user's, under "noise.".
    void initChildren(InitContext& ctx) {
        noise_.adapter().params();
        noise_.init(ctx);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (input != kOcclusionSourceId) return out.roi;
        // The occlusion matte over the request, and at the flare position whatever the request.
        Params const p = params(in);
        Box const sample = samplePixel(p.position, out);
        Box reads = out.roi.unite(sample);
        if (p.occlusionBlur != 0.0f) reads = blurReads(in, p.occlusionBlur, out.roi, out).unite(blurReads(in, p.occlusionBlur, sample, out));
        return reads;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (output == kit::kOutputId) {
            in.prepare(kOcclusionSourceId, out);
            in.prepare(kit::kInputId, out);
        } else if (output == kOcclusionOutputId) {
            in.prepare(kOcclusionSourceId, out);
            if (out.dod.isEmpty()) in.prepare(kit::kInputId, out);
        }
        Box domain = out.dod;
        if (domain.isEmpty()) domain = out.roi;
        if (domain.isEmpty()) return false;
        Params const p = params(in);
        Box united = domain;
        if (auto flare = FlareData::of(p.flare)) {
            Factors const neutral{p.position, 1.0f, 1.0f};
            for (FlareData::ElementPtr const& e : flare->elements()) {
                FlareElement const* op = e->element();
                if (!op) continue;
                ElementParamMapper const mapper(*e, *op, p, neutral);
                OutputContext element = out;
                element.dod = domain;
                OpAdapter::ExecContext(e->adapter, in, mapper).prepareOp(kit::kOutputId, element);
                united = united.unite(element.dod);
            }
        }
        out.dod = united;
        if (p.blur != 0.0f) {
            // The final softness spreads the domain; what the inputs are asked for stays the request.
            Box const roi = out.roi;
            blurPass(in, p.blur).prepareOp(kit::kOutputId, out);
            out.roi = roi;
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Engine& engine = engineOf(ctx);
        Params const p = params(in);
        if (output == kOcclusionOutputId) return evalOcclusion(p, in, ctx);

        bool const composite = output == kit::kOutputId;
        ImagePtr source, S;  // the source as it came, and ready for the engine
        if (composite) {
            in.eval(kit::kInputId, ctx);
            source = ctx.image;
            if (source) S = engine.ready(source);
        }
        Box const box = ctx.output.roi.isInfinite() ? (S ? S->dod : frameBox(ctx.output)) : ctx.output.roi;

        auto const [edgeScale, edgeBrightness] = edgeFactors(p, ctx.output);
        Factors factors{p.position, edgeBrightness * flickerFactor(p, ctx.output), edgeScale};
        if (composite) factors.brightness = occlusionFactor(p, in, ctx, factors.brightness);

        // On the CPU, the chain and the composite a band of rows at a time where that keeps the bits.
        if (ImagePtr banded = drawInBands(p, in, ctx, box, factors, composite ? S : nullptr)) {
            ctx.image = banded;
            return !ctx.aborted();
        }

        // The chain, over the region the softness reads.
        EvalContext chain = kit::childEval(ctx, p.blur != 0.0f ? blurReads(in, p.blur, box, ctx.output) : box);
        ImagePtr running = drawElements(p, in, chain, factors);

        if (!running) {
            // Nothing drawn: the source as it came, or nothing at all over the request.
            if (composite) {
                ctx.image = source;
            } else {
                ctx.image = engine.create(flare::elementDescriptor(ctx.output, box), Image::kType_Engine);
                engine.clear(*ctx.image);
            }
            return !ctx.aborted();
        }

        EvalContext work = ctx;
        work.output.roi = box;
        if (p.blur != 0.0f) {
            blurPass(in, p.blur).input(running).run(work);
            running = work.image;
        }

        if (composite && S && running) running = layOverLit(p, in, work, backgroundOf(engine, S), running);
        ctx.image = running;
        return !ctx.aborted();
    }

private:
    static Box frameBox(OutputContext const& out) { return Box(0, 0, out.size.width, out.size.height); }

    // The pixel of the flare position, truncated toward zero; the empty box when it lies beyond
    // any picture.
    static Box samplePixel(Point2D const& position, OutputContext const& out) {
        float const fx = (position.x + 0.5f) * float(out.size.width), fy = (position.y + 0.5f) * float(out.size.height);
        if (!(std::fabs(fx) < 1e9f && std::fabs(fy) < 1e9f)) return Box();
        int const ix = int(fx), iy = int(fy);
        return Box(ix, iy, ix + 1, iy + 1);
    }

    // A pass of "blur" at this size (both axes).
    kit::Pass blurPass(InputContext const& in, float size) const {
        return need(blur_)(in, {.size = Point2D{size, size}});
    }
    // What "blur" at this size reads for the box.
    Box blurReads(InputContext const& in, float size, Box const& box, OutputContext const& out) const {
        return blurPass(in, size).reads(out, box);
    }

    // A child the render needs; an error naming it when it is not registered in this process.
    static void missing(char const* id) { fail(std::string("the building block \"") + id + "\" is not available"); }
    template <class T>
    static kit::Child<T> const& need(kit::Child<T> const& child) {
        if (!child.exists()) missing(T::kName);
        return child;
    }

    // The occlusion matte of the straightened source over the box: extract, invert, threshold,
    // blur, each child over what the next one reads.
    ImagePtr occlusionMatte(Params const& p, InputContext const& in, EvalContext const& ctx, ImagePtr const& source,
                            Box const& box) const {
        bool const soft = p.occlusionBlur != 0.0f;
        EvalContext m = kit::childEval(ctx, soft ? blurReads(in, p.occlusionBlur, box, ctx.output) : box);
        need(extract_)(in, {.selection = measureOf(p.occlusionChannel), .linear = true}).input(source).run(m);
        if (p.occlusionInvert) {
            ImagePtr const measured = m.image;
            need(invert_)(in).input(measured).run(m);
        }
        ImagePtr const matte = m.image;
        need(threshold_)(in, {.level = p.occlusionThreshold, .clip = true}).input(matte).run(m);
        if (soft) {
            m.output.roi = box;
            ImagePtr const sharp = m.image;
            blurPass(in, p.occlusionBlur).input(sharp).run(m);
        }
        return m.image;
    }

    bool evalOcclusion(Params const& p, InputContext const& in, EvalContext& ctx) const {
        Engine& engine = *ctx.output.engine;
        in.eval(kOcclusionSourceId, ctx);
        if (!ctx.image) in.eval(kit::kInputId, ctx);
        if (!ctx.image) return true;
        ImagePtr const source = engine.straighten(engine.ready(ctx.image));
        Box const box = ctx.output.roi.isInfinite() ? source->dod : ctx.output.roi;
        ctx.image = occlusionMatte(p, in, ctx, source, box);
        return true;
    }

    // The brightness factor after occlusion (step 5).
    float occlusionFactor(Params const& p, InputContext const& in, EvalContext const& ctx, float brightness) const {
        Engine& engine = *ctx.output.engine;
        EvalContext o = ctx;
        o.image = nullptr;
        in.eval(kOcclusionSourceId, o);
        if (!o.image) return brightness;
        ImagePtr const source = engine.straighten(engine.ready(o.image));
        Box const sample = samplePixel(p.position, ctx.output);
        // The matte has pixels where the source has, spread by its softness.
        OutputContext spread = ctx.output;
        spread.dod = source->dod;
        if (p.occlusionBlur != 0.0f) blurPass(in, p.occlusionBlur).prepareOp(kit::kOutputId, spread);
        if (sample.isEmpty() || !spread.dod.contains(sample.x0, sample.y0)) return 0.0f;
        ImagePtr const matte = occlusionMatte(p, in, ctx, source, sample);
        if (!matte) return brightness;
        ImagePtr const bytes = engine.download(engine.convert(matte, Image::kFormat_UInt8, Image::ChannelMask(0)));
        if (!bytes) return brightness;
        if (!bytes->dod.contains(sample.x0, sample.y0)) return 0.0f;
        return brightness * (1.0f - float(*bytes->pixel(sample.x0, sample.y0)) / 255.0f);
    }

    // Both layers of the composite premultiplied for RGBA, straight otherwise; a source that comes
    // premultiplied is laid under as it is, without a round trip through straight alpha.
    static bool rgbaSource(ImagePtr const& S) { return std::int32_t(S->channelMask) == Image::kChannelMask_RGBA; }
    static ImagePtr backgroundOf(Engine& engine, ImagePtr const& S) {
        return rgbaSource(S) ? engine.premultiply(S) : engine.straighten(S);
    }
    // Step 8: the chain laid over the source's background by "blend", over the context's request.
    ImagePtr layOverSource(Params const& p, InputContext const& in, EvalContext& work, ImagePtr const& background,
                           ImagePtr const& running) const {
        Engine& engine = *work.output.engine;
        std::int32_t const m = std::int32_t(p.blend);
        std::int32_t const mode = p.linear ? m : m == kAdd ? kLinearAdd : kLinearScreen;
        std::int32_t const mask = std::int32_t(background->channelMask);
        ImagePtr const foreground = mask == Image::kChannelMask_RGBA ? engine.premultiply(running) : running;
        need(blend_)(in, {.mode = Value(mode), .channelMask = Value(mask)})
            .input(ID("background"), background)
            .input(ID("foreground"), foreground)
            .run(work);
        return work.image;
    }

    // The composite's value where the chain is transparent black (+0 in every channel), from the
    // background pixel alone: Add gives the background (its decoding and encoding undone, within
    // the curves' near powers of it), Screen the background's colour where above 0 and 0 elsewhere
    // (the screen of 0 and a value below 0); the alpha merged with 0 is the background's.
    static void unlitRow(float const* b, float* o, int pixels, bool screened) {
        if (screened) {
            for (int i = 0; i < 4 * pixels; i += 4) {
                for (int c = 0; c < 3; ++c) o[i + c] = b[i + c] > 0.0f ? b[i + c] : 0.0f;
                o[i + 3] = 0.0f + b[i + 3];
            }
        } else {
            for (int i = 0; i < 4 * pixels; ++i) o[i] = 0.0f + b[i];
        }
    }

    // Step 8 on the CPU: the flare's light lies in a small part of most frames, and the
    // composite's curves cost most where they are taken. "blend" lays the chain over the box
    // where it is not transparent black; every pixel where the chain is transparent black takes
    // unlitRow's value, which the blend's formula gives there, whatever box a band or tile cuts,
    // so that bands and tiles keep the whole region's bits. The region, channels and alpha state
    // are the blend's.
    ImagePtr layOverLit(Params const& p, InputContext const& in, EvalContext& work, ImagePtr const& background,
                        ImagePtr const& running) const {
        Engine& engine = *work.output.engine;
        auto const floatRgba = [](Image const& i) {
            return i.data && i.format == Image::kFormat_Float &&
                   std::int32_t(i.channelMask) == Image::kChannelMask_RGBA;
        };
        if (engine.type() != Engine::kType_CPU || !floatRgba(*background))
            return layOverSource(p, in, work, background, running);
        ImagePtr const foreground = engine.premultiply(running);
        if (!foreground || !floatRgba(*foreground)) return layOverSource(p, in, work, background, running);
        Box const region = work.output.roi.intersect(foreground->dod).intersect(background->dod);
        Box const lit = flare::drawnBox(*foreground, region);
        ImagePtr laid;
        if (!lit.isEmpty()) {
            EvalContext over = kit::childEval(work, lit);
            laid = layOverSource(p, in, over, background, foreground);
            if (!laid || !laid->data || laid->format != Image::kFormat_Float || !laid->dod.contains(lit))
                return layOverSource(p, in, work, background, running);
        }
        // Where the light reaches the whole region, the blend's own image takes the dark pixels'
        // values in place: no second image, no copy.
        ImagePtr out = laid && laid != background && lit == region && laid->dod == region ? laid : nullptr;
        if (!out) {
            Image::Descriptor const d{background->size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                      Image::alphaFor(Image::kChannelMask_RGBA, background->alphaType), region};
            out = engine.create(d, Image::kType_Engine);
            if (!out || !out->data) return layOverSource(p, in, work, background, running);
        }
        bool const screened = std::int32_t(p.blend) != kAdd;
        auto const unlit = [&](int y, int x0, int x1) {
            if (x0 < x1)
                unlitRow(reinterpret_cast<float const*>(background->pixel(x0, y)),
                         reinterpret_cast<float*>(out->pixel(x0, y)), x1 - x0, screened);
        };
        auto const dark = [](std::uint8_t const* f) {
            std::uint64_t w[2];
            std::memcpy(w, f, sizeof w);
            return (w[0] | w[1]) == 0;
        };
        std::size_t const pixel = std::size_t(out->pixelBytes);
        Parallel::forEachRow(region.y0, region.y1, [&](int y) {
            if (lit.isEmpty() || y < lit.y0 || y >= lit.y1) return unlit(y, region.x0, region.x1);
            unlit(y, region.x0, lit.x0);
            // Runs of dark pixels take unlitRow's value, the rest the blend's.
            std::uint8_t const* f = foreground->pixel(lit.x0, y);
            for (int x = lit.x0; x < lit.x1;) {
                int end = x;
                bool const isDark = dark(f + std::size_t(x - lit.x0) * pixel);
                while (end < lit.x1 && dark(f + std::size_t(end - lit.x0) * pixel) == isDark) ++end;
                if (isDark)
                    unlit(y, x, end);
                else if (out != laid)
                    std::memcpy(out->pixel(x, y), laid->pixel(x, y), std::size_t(end - x) * pixel);
                x = end;
            }
            unlit(y, lit.x1, region.x1);
        });
        work.image = out;
        return out;
    }

    // One element of the chain as the bands draw it: its stored entry, its operator, and for a
    // Laid element its image alone over the whole region.
    struct BandStep {
        FlareData::Element const* element;
        FlareElement const* op;
        bool laid;
        ImagePtr alone;
    };

    // Rows [y0, y1) of a CPU image as an image of their own over the same memory (no copy); the
    // image itself when they hold none of its rows.
    static ImagePtr rowsOf(ImagePtr const& image, int y0, int y1) {
        Box const rows = image->dod.intersect(Box(image->dod.x0, y0, image->dod.x1, y1));
        if (rows.isEmpty() || !image->data) return image;
        Image::Descriptor d = image->descriptor();
        d.dod = rows;
        return ImagePtr(new Image(d, image->pixel(rows.x0, rows.y0), image->rowBytes));
    }

    // The first element's image over the whole region: an element drawn alone within
    // flare::CutsAlone may hold only where it is not empty, and the elements after it lay
    // themselves over the running image where it has pixels.
    static ImagePtr coverOf(Engine& engine, ImagePtr const& image, Box const& region) {
        if (!image || engine.type() != Engine::kType_CPU || region.isEmpty() || region.isInfinite() ||
            image->dod.contains(region) || (!image->data && !image->dod.isEmpty()))
            return image;
        Image::Descriptor d = image->descriptor();
        d.dod = region.unite(image->dod);
        ImagePtr const whole = engine.create(d, Image::kType_Engine);
        engine.clear(*whole);
        Box const held = image->dod.intersect(d.dod);
        if (!held.isEmpty()) engine.copy(*image, *whole, held);
        return whole;
    }

    // Rows per band: a band's few float pictures (the running image, an element's, the background
    // made from it) stay in the core's cache while every element draws into them.
    static constexpr int kBandRows = 32;

    // Steps 6 to 8 a band of rows at a time on the CPU: every element drawn into the band and laid
    // over it while it is in the cache, then the composite, each band written into the result. The
    // same elements in the same order with the same operations give the bits the whole region gets:
    // the elements that draw each pixel from its coordinates and its background alone run per band;
    // the ones whose drawing reads a neighbourhood (the softened ones: a recursive blur starts its
    // lines where the region does) are drawn alone over the whole region first and laid over each
    // band as their render lays them. Null where the flare cannot be drawn so: OpenCL, a Softness,
    // the noise pass, an element not known to band, or a region of few rows.
    ImagePtr drawInBands(Params const& p, InputContext const& in, EvalContext const& ctx, Box const& box,
                         Factors const& factors, ImagePtr const& S) const {
        Engine& engine = *ctx.output.engine;
        if (!flare::gDrawsInBands.load() || engine.type() != Engine::kType_CPU || p.blur != 0.0f || box.isEmpty() || box.height() < 2 * kBandRows)
            return nullptr;
        boost::intrusive_ptr<FlareData> const flare = FlareData::of(p.flare);
        if (!flare) return nullptr;
        // The noise pass runs after the elements it takes, when any does.
        if (in.getParam(ID("noise.amount")).toFloat() / 100.0f != 0.0f)
            for (FlareData::ElementPtr const& e : flare->elements())
                if (p.noiseAll || e->stored(ID("noise.enable")).toBool()) return nullptr;
        std::vector<BandStep> steps;
        for (FlareData::ElementPtr const& e : flare->elements()) {
            FlareElement const* op = e->element();
            if (!op) continue;
            ElementParamMapper const mapper(*e, *op, p, factors);
            OpAdapter::ExecContext const ec(e->adapter, in, mapper);
            FlareElement::Banding const banding = op->banding(ec);
            if (banding == FlareElement::Banding::None) return nullptr;
            steps.push_back(BandStep{e.get(), op, banding == FlareElement::Banding::Laid, nullptr});
        }
        if (steps.empty()) return nullptr;

        // The Laid elements alone over the whole region, all at once: each draws with every thread,
        // and one's stretches on fewer threads (a shape's rows, a blur's joins) leave the others'
        // work to the idle ones. Each is drawn from its own parameters alone, so the order they
        // finish in changes no bit.
        std::vector<BandStep*> laid;
        for (BandStep& step : steps)
            if (step.laid) laid.push_back(&step);
        std::atomic<bool> drawn{true};
        Parallel::forEachTask(int(laid.size()), [&](int k) {
            BandStep& step = *laid[std::size_t(k)];
            ElementParamMapper const mapper(*step.element, *step.op, p, factors);
            OpAdapter::ExecContext ec(step.element->adapter, in, mapper);
            ec.setInput(kit::kInputId, ImagePtr());
            EvalContext whole = kit::childEval(ctx, box);
            flare::CutsAlone const cut;  // each band lays the image through its cover
            ec.evalOp(kit::kOutputId, whole);
            if (!whole.image || (!whole.image->data && !whole.image->dod.isEmpty()) || whole.image->format != Image::kFormat_Float)
                drawn = false;
            else
                step.alone = whole.image;

        });
        if (!drawn) return nullptr;
        if (steps.front().alone) steps.front().alone = coverOf(engine, steps.front().alone, box);
        ImagePtr const background = S ? backgroundOf(engine, S) : nullptr;

        std::mutex lock;
        ImagePtr result;
        Box covered;
        Parallel::forEachBandOf(kBandRows, box.y0, box.y1, [&](int y0, int y1) {
            Parallel::Inline const inlined;  // one thread a band: the elements' own row loops run here
            EvalContext band = kit::childEval(ctx, Box(box.x0, y0, box.x1, y1));
            ImagePtr running;
            for (BandStep const& step : steps) {
                ElementParamMapper const mapper(*step.element, *step.op, p, factors);
                OpAdapter::ExecContext ec(step.element->adapter, in, mapper);
                band.image = nullptr;
                if (step.alone && !running) {
                    running = rowsOf(step.alone, y0, y1);  // the first element, alone
                    continue;
                }
                ec.setInput(kit::kInputId, running);
                if (step.alone)
                    step.op->evalLaid(ec, step.alone, band);
                else
                    ec.evalOp(kit::kOutputId, band);
                running = band.image;
            }
            if (running && background) running = layOverLit(p, in, band, background, running);
            if (!running) return;
            Box const rows = running->dod.intersect(band.output.roi);
            Image* target = nullptr;
            {
                std::lock_guard const hold(lock);
                if (!result) {
                    Image::Descriptor d = running->descriptor();
                    d.dod = box;
                    result = engine.create(d, Image::kType_Engine);
                }
                if (!rows.isEmpty()) covered = covered.isEmpty() ? rows : covered.unite(rows);
                target = result.get();
            }
            // The band's rows of the result: its pixels, transparent black where it has none.
            std::size_t const pixel = std::size_t(target->pixelBytes);
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* row = target->pixel(box.x0, y);
                if (y < rows.y0 || y >= rows.y1 || rows.isEmpty()) {
                    std::memset(row, 0, std::size_t(box.width()) * pixel);
                    continue;
                }
                std::memset(row, 0, std::size_t(rows.x0 - box.x0) * pixel);
                std::memcpy(target->pixel(rows.x0, y), running->pixel(rows.x0, y), std::size_t(rows.width()) * pixel);
                std::memset(target->pixel(rows.x1, y), 0, std::size_t(box.x1 - rows.x1) * pixel);
            }
        });
        if (!result || covered == box) return result;
        // The bands left part of the region out: the result over what they covered.
        Image::Descriptor d = result->descriptor();
        d.dod = covered;
        ImagePtr const trimmed = engine.create(d, Image::kType_Engine);
        if (!covered.isEmpty()) engine.copy(*result, *trimmed, covered);
        return trimmed;
    }

    // Steps 6 and 7: the elements and the noise pass on the running image, over the chain's region.
    ImagePtr drawElements(Params const& p, InputContext const& in, EvalContext& chain, Factors const& factors) const {
        boost::intrusive_ptr<FlareData> const flare = FlareData::of(p.flare);
        if (!flare) return nullptr;
        std::vector<FlareData::ElementPtr> order;
        std::size_t noisyCount = 0;
        if (in.getParam(ID("noise.amount")).toFloat() / 100.0f != 0.0f) {
            for (FlareData::ElementPtr const& e : flare->elements())
                if (p.noiseAll || e->stored(ID("noise.enable")).toBool()) order.push_back(e);
            noisyCount = order.size();
            if (!p.noiseAll)
                for (FlareData::ElementPtr const& e : flare->elements())
                    if (!e->stored(ID("noise.enable")).toBool()) order.push_back(e);
        } else {
            order = flare->elements();
        }
        ImagePtr running;
        for (std::size_t i = 0; i < order.size(); ++i) {
            FlareData::Element const& e = *order[i];
            if (FlareElement const* op = e.element()) {
                ElementParamMapper const mapper(e, *op, p, factors);
                OpAdapter::ExecContext ec(e.adapter, in, mapper);
                ec.setInput(kit::kInputId, running);
                bool const first = !running;
                chain.image = nullptr;
                {
                    flare::CutsAlone const cut;  // as the bands draw it
                    ec.evalOp(kit::kOutputId, chain);
                }
                running = first ? coverOf(*chain.output.engine, chain.image, chain.output.roi) : chain.image;
            }
            if (i + 1 == noisyCount && running) {
                if (noise_(in).input(running).run(chain) && chain.image) running = chain.image;
            }
        }
        return running;
    }

    kit::Child<ops::Threshold> threshold_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::FlareNoise> noise_{"noise"};
    kit::Child<ops::Blend> blend_;
    kit::Child<ops::Invert> invert_;
};

kit::Registration<LensFlareOperator> const registration("Lens Flare", caps::kBlock | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_lensFlare
