// "lightWrapClassic" (the effect "Light Wrap"): spills the light of a background layer, or of a
// colour, over the inner edge of a keyed foreground F. Nine children do all the pixel work:
//
//   A = "getAlpha" of F; M = the "matte" input, or A without one
//   G = "matteBlend" Darken of M and "blur"(width, width) of "invert"(M)   output "edgeMatte"
//   S = "fill" of F with "wrapColor" ("Color"), or the background B premultiplied, blurred by
//       (softness, softness) and straightened again ("Background")
//   S = "lightness" of S at lightness / 100, when that is beyond 0.001 either way
//   W = "setAlpha" of S with G (multiplying S's own alpha when S has one)      output "wrap"
//   output          W over F by "applyMode" ("alphaComposite", both premultiplied), then
//                   "setAlpha" with A: the wrap never reaches beyond the foreground
//   wrapOnBlack     W over opaque black ("fill", "alphaComposite" Normal)
//   overBackground  the output over B ("alphaComposite" Normal)
//   background      the background input as it came
//
// The "Background" source without a background layer shows a picture asking for one (fitted into
// the frame by "scale"); without a foreground there is no output (eval answers false).
//
// Regions: the edge matte is made over the request from M over what the width's blur reads; the
// background over what the softness's blur reads (both asked of the blur child), so a tile equals
// the whole frame. Engines: the children's. On the CPU the straightened layers are no whole passes
// of their own: the composite's premultiplied foreground (whose alpha "getAlpha" takes) and the
// blur's premultiplied background are each one pass straightening and premultiplying as it reads
// (the same bits as the engine's two passes), and "setAlpha" straightens the blurred background as
// its rows read it (kit::StraightSource). There too the wrap laid over the foreground is made
// premultiplied in the pass that sets its alpha, and the last "setAlpha" reads the composite
// straightened as its rows read it: the children's rules in the effect's rows, the same bits.
#include <atomic>
#include <cmath>
#include <utility>

#include "effects/compositing/lightWrapClassic.h"
#include "core/Parallel.h"
#include "framework/Layers.h"
#include "framework/PixelRows.h"
#include "framework/Child.h"
#include "ops/colour/fill.h"
#include "ops/colour/invert.h"
#include "ops/colour/lightness.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/blur.h"
#include "ops/geometry/scale.h"
#include "ops/matte/getAlpha.h"
#include "ops/matte/setAlpha.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "image/ResourceManager.h"

namespace fxx::op_lightWrapClassic {
namespace {

using kit::ImagePtr;
using kit::BlendMode;

using WrapSource = ops::LightWrapClassic::WrapSource;
using Params = ops::LightWrapClassic::Params;

ID const kForeground("foreground", -1, true), kBackground("background", -1, true), kMatte("matte", -1, true);
ID const kWrap("wrap"), kWrapOnBlack("wrapOnBlack"), kEdgeMatte("edgeMatte"), kOverBackground("overBackground");
char const kErrorPicture[] = "$(IMAGES)/Error/selectBackgroundLayerLightWrap.png";

class LightWrapClassicOp : public kit::Op<LightWrapClassicOp, Params> {
public:
    static constexpr auto& kName = ops::LightWrapClassic::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::input("matte", PortDef::alpha(String("Matte")).setOptional(true)),
        kit::output("output", "Output"),
        kit::output("wrap", "Wrap Only"),
        kit::output("wrapOnBlack", "Wrap On Black"),
        kit::output("edgeMatte", PortDef::alpha(String("Edge Matte"))),
        kit::output("background", PortDef::alpha(String("Background"))),
        kit::output("overBackground", PortDef::alpha(String("Over Background"))),
        kit::param("wrapSource", kit::menu(WrapSource::Background, {"Background", "Color"}).setLabel("Wrap Source"),
                   &Params::source),
        kit::param("background", ParamDef::input(kBackground).setLabel("Background")),
        kit::param("wrapColor", ParamDef(Pixel{1, 1, 1, 1}).setLabel("Wrap Color"), &Params::color),
        kit::param(
            "softness",
            ParamDef(10.0, 0.0, 100.0)
                .setLabel("Softness")
                .setHint(
                    "blurs the background's light: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::softness),
        kit::param("lightness",
                   ParamDef(0.0, -100.0, 200.0)
                       .setLabel("Lightness")
                       .setHint("percent: the wrap's light lightened (above 0: 100 halfway to white, 200 white) or "
                                "darkened (-100 half)"),
                   &Params::lightness),
        kit::param("width",
                   ParamDef(10.0, 0.0, 50.0)
                       .setLimits(Value(), Value(1000.0f))
                       .setLabel("Width")
                       .setHint("how far the wrap reaches in from the edge: a Gaussian of sigma 0.625 x value "
                                "thousandths of the frame height"),
                   &Params::width),
        kit::param("applyMode", kit::menu(BlendMode::Lighten, kit::blendModeItems()).setLabel("Blend Mode"), &Params::mode),
    };

    // The layer choice (the row "background", no field: the port's picker) only for the
    // "Background" source, the colour only for the "Color" source.
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<LightWrapClassicOp>;
        static ID const source = F::id(&Params::source);
        static kit::UiRules const ui{
            {kBackground, {source}, [](UiDefinition::UpdateContext const& c) {
                 return F::get(c, &Params::source) == WrapSource::Background;
             }},
            {F::id(&Params::color), {source}, [](UiDefinition::UpdateContext const& c) {
                 return F::get(c, &Params::source) == WrapSource::Color;
             }},
        };
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, setAlpha_, getAlpha_, fill_, alphaComposite_, invert_, matteBlend_, scale_, lightness_);
        return Op::init(ctx);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        if (input == kBackground) return backgroundReads(p, in, out, out.roi);
        return spreadReads(p, in, out, out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext background = out, matte = out;
        background.roi = backgroundReads(p, in, out, out.roi);
        matte.roi = spreadReads(p, in, out, out.roi);
        in.prepare(kBackground, background);
        in.prepare(kMatte, matte);
        Box const roi = out.roi;
        out.roi = matte.roi;
        in.prepare(kForeground, out);
        out.roi = roi;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine& engine = engineOf(ctx);
        Box const region = ctx.output.roi;
        Box const spread = spreadReads(p, in, ctx.output, region);
        EvalContext f = kit::childEval(ctx, spread);
        ImagePtr fg = kit::evalInput(in, f, kForeground);
        if (!fg) {
            ctx.image = nullptr;
            return false;
        }
        // The children take both layers straightened: on the CPU those that straighten as they read
        // are handed views of the stored pixels, and the composite's premultiplied layers are made in
        // one pass each, so no straightened copy of a frame is made that nothing else reads.
        kit::StraightSource fgSource(engine, fg);
        EvalContext b = kit::childEval(ctx, backgroundReads(p, in, ctx.output, region));
        in.eval(kBackground, b);
        if (output == kBackground) {
            ctx.image = b.image;
            return true;
        }
        kit::StraightSource bgSource(engine, b.image);
        ImagePtr matte = kit::evalInput(in, f, kMatte);
        if (matte) matte = engine.straighten(matte);

        // The foreground straightened and premultiplied again for the composite, in one pass; its
        // alpha is the straightened foreground's, so "getAlpha" reads it there.
        ImagePtr const fgPremultiplied = fgSource.premultiplied();
        EvalContext a = kit::childEval(ctx, spread);
        getAlpha_(in).input(fgPremultiplied).run(a);
        if (!matte) matte = a.image;
        // The matte is 0 wherever it has no pixels, so its inverse is 1 there: pad it over what the
        // spread reads within the frame, or a foreground cut to its own box would wrap nothing in
        // from outside it.
        Box const frame(0, 0, ctx.output.size.width, ctx.output.size.height);
        Box const covered = spread.intersect(frame);
        ImagePtr const padded = !covered.isEmpty() && !matte->dod.contains(covered) ? engine.copyPadded(matte, covered) : matte;
        EvalContext inverted = kit::childEval(ctx, spread);
        invert_(in).input(padded).run(inverted);
        EvalContext spreadOut = kit::childEval(ctx, region);
        // The spread written over the inverted matte, which nothing else reads.
        blur_(in, {.size = {p.width, p.width}}).handOver(std::move(inverted.image)).run(spreadOut);
        EvalContext edge = kit::childEval(ctx, region);
        matteBlend_(in, {.mode = Value(std::int32_t(ops::MatteBlend::Mode::Darken))})
            .input(kForeground, matte)
            .input(kBackground, spreadOut.image)
            .run(edge);
        if (output == kEdgeMatte) {
            ctx.image = edge.image;
            return true;
        }

        bool const laidOver = output == kit::kOutputId || output == kOverBackground;
        EvalContext s = kit::childEval(ctx, region);
        if (p.source == WrapSource::Color) {
            fill_(in, {.color = p.color}).input(fgSource.picture()).run(s);
        } else if (!b.image) {
            ctx.image = edge.image;
            showError(in, engine, ctx);
            return true;
        } else {
            // Laid over the foreground, the wrap counts only where the edge matte is not 0: elsewhere
            // its alpha, and so its premultiplied colour, is 0, which the composite reads as it reads
            // outside the wrap's box, giving the foreground back. Where the matte is 0 everywhere (a
            // foreground opaque or empty over the request) the background is blurred over one pixel
            // alone, a background that holds what that reads. The blur writes over the premultiplied
            // background, which nothing else reads.
            Box over = Box::infiniteBox();
            if (laidOver && noEdge(engine, edge.image, region)) {
                Box const corner = backgroundReads(p, in, ctx.output, Box(region.x0, region.y0, region.x0 + 1, region.y0 + 1));
                if (b.image->dod.contains(corner)) over = corner;
            }
            s = kit::childEval(ctx, over.isInfinite() ? region : Box(region.x0, region.y0, region.x0 + 1, region.y0 + 1));
            blur_(in, {.size = {p.softness, p.softness}}).handOver(bgSource.premultiplied(over)).run(s);
        }
        // The blurred background straightened: by the "setAlpha" rows as they read it, or once for
        // the lightness.
        float const l = p.lightness * 0.01f;
        bool const lightened = std::fabs(l) > 0.001f;
        bool const blurredBackground = p.source == WrapSource::Background;
        kit::StraightSource blurred(engine, blurredBackground ? s.image : nullptr);
        // Laid over the foreground on the CPU, the lightened blurred background wrapped in one pass:
        // straightened as the rows read it, lightened ("lightness"'s rule) and its alpha multiplied
        // by the edge and premultiplied, with no straightened or lightened copy of the frame.
        ImagePtr wrapPremultiplied;
        if (laidOver && blurredBackground && lightened && s.image && s.image->channelMask == Image::kChannelMask_RGBA) {
            ImagePtr const rows = blurred.forRows();
            if (rows && (dynamic_cast<kit::StraightView const*>(rows.get()) || rows->alphaType == Image::ALPHA_STRAIGHT))
                wrapPremultiplied = alphaRows(engine, region, rows, edge.image, Image::ALPHA_PREMULT, LightenedWrap(l));
        }
        if (blurredBackground && lightened && !wrapPremultiplied) s.image = blurred.picture();
        if (lightened && !wrapPremultiplied) lightness_(in, {.lightness = l}).input(s.image).run(s);
        ImagePtr const made = wrapPremultiplied ? nullptr : engine.ready(s.image);
        bool const multiply = wrapPremultiplied || made->channelMask == Image::kChannelMask_RGBA;
        kit::Pass setWrapAlpha = setAlpha_(in, {.multiply = multiply});
        ImagePtr const source = wrapPremultiplied              ? nullptr
                                : blurredBackground && !lightened ? blurred.forChild(setWrapAlpha.op().get())
                                                                  : made;
        // The wrap premultiplied for the composite: on the CPU its alpha multiplied by the edge and
        // its colour by that alpha in one pass over the straight source ("setAlpha"'s multiplying
        // rule, then the engine's premultiplication: the same products), without the straight wrap.
        if (!wrapPremultiplied && laidOver && multiply && source->alphaType == Image::ALPHA_STRAIGHT)
            wrapPremultiplied = alphaRows(engine, region, source, edge.image, Image::ALPHA_PREMULT,
                                          [](Pixel const& v, float m) { return premultipliedWrap(v, m); });
        ImagePtr wrap;
        if (!wrapPremultiplied) {
            EvalContext w = kit::childEval(ctx, region);
            setWrapAlpha.input(source).input(kMatte, edge.image).run(w);
            wrap = engine.ready(w.image);
        }

        if (output == kWrapOnBlack) {
            EvalContext black = kit::childEval(ctx, region);
            fill_(in, {.color = Pixel{0, 0, 0, 1}}).input(wrap).run(black);
            alphaComposite_(in, {.mode = BlendMode::Normal}).input(kForeground, wrap).input(kBackground, black.image).run(ctx);
            return true;
        }
        if (output != kit::kOutputId && output != kOverBackground) {
            ctx.image = wrap;
            return true;
        }
        EvalContext over = kit::childEval(ctx, region);
        alphaComposite_(in, {.mode = p.mode})
            .input(kForeground, wrapPremultiplied ? wrapPremultiplied : engine.premultiply(wrap))
            .input(kBackground, fgPremultiplied)
            .run(over);
        EvalContext& result = output == kOverBackground ? over : ctx;
        ImagePtr const laid = engine.ready(over.image);
        // The foreground's alpha given back: on the CPU the premultiplied composite straightened as
        // the rows read it ("setAlpha"'s rule for a premultiplied picture, the same arithmetic),
        // without its straightened copy.
        ImagePtr cut;
        if (laid && laid->alphaType == Image::ALPHA_PREMULT && kit::hostFloatRGBA(*laid) && !laid->dod.isEmpty() &&
            !ctx.output.straightAlpha())
            cut = alphaRows(engine, region, new kit::StraightView(laid), a.image, Image::ALPHA_STRAIGHT, [](Pixel const& v, float m) {
                if (v.a < 0.00001f) return Pixel{0.0f, 0.0f, 0.0f, m};
                float const k = m / v.a;
                return Pixel{v.r * k, v.g * k, v.b * k, m};
            });
        if (cut)
            result.image = cut;
        else
            setAlpha_(in).input(laid).input(kMatte, a.image).run(result);
        if (output == kOverBackground)
            alphaComposite_(in, {.mode = BlendMode::Normal}).input(kForeground, result.image).input(kBackground, bgSource.picture()).run(ctx);
        return true;
    }

private:
    // "setAlpha"'s multiplying rule for a straight pixel v and edge m, premultiplied as the engine
    // premultiplies.
    static Pixel premultipliedWrap(Pixel const& v, float m) {
        float const a = v.a * m;
        return Pixel{v.r * a, v.g * a, v.b * a, a};
    }

    // The same of v lightened by l first, as "lightness" computes it (its factor k, each colour
    // scaled by k below 0, else moved towards 1 by it).
    struct LightenedWrap {
        float k;
        bool darker;
        explicit LightenedWrap(float l) : k(1.0f + std::fabs(l) * -0.5f), darker(l < 0.0f) {}
        Pixel operator()(Pixel const& v, float m) const {
            Pixel const c = darker ? Pixel{v.r * k, v.g * k, v.b * k, v.a}
                                   : Pixel{1.0f - (1.0f - v.r) * k, 1.0f - (1.0f - v.g) * k, 1.0f - (1.0f - v.b) * k, v.a};
            return premultipliedWrap(c, m);
        }
    };

    // A float RGBA host picture (a straightened view straightened as it is read) with an alpha from
    // `matte` by `rule` (pixel, matte value), over the request within both pictures as "setAlpha"
    // makes it, in alpha state `alpha`; null where that does not apply (another engine or layout,
    // or nothing in common), for "setAlpha" itself to run.
    template <class Rule>
    static ImagePtr alphaRows(Engine& engine, Box const& roi, ImagePtr const& picture, ImagePtr const& matte,
                              Image::AlphaType alpha, Rule const& rule) {
        if (engine.type() != Engine::kType_CPU || !picture || !matte || !kit::hostFloatRGBA(*picture)) return nullptr;
        ImagePtr const m = engine.ready(matte);
        if (m->type != Image::kType_Host) return nullptr;
        Box const region = kit::regionOf(roi, picture->dod).intersect(picture->dod).intersect(m->dod);
        if (region.isEmpty()) return nullptr;
        Image::Descriptor d = kit::outputDescriptor(*picture, region);
        d.alphaType = alpha;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        kit::mapLayers(kName, *out, region, rule, kit::pixelsOf(picture), kit::alphaOf(*m));
        return out;
    }

    // Whether the edge matte is 0 (not a NaN) over all of the request, on the CPU; false on another
    // engine or layout.
    static bool noEdge(Engine& engine, ImagePtr const& edge, Box const& roi) {
        if (engine.type() != Engine::kType_CPU || !edge || roi.isEmpty()) return false;
        ImagePtr const m = engine.ready(edge);
        Box const region = roi.intersect(m->dod);  // 0 outside its data box
        if (region.isEmpty()) return true;
        if (m->type != Image::kType_Host || !m->data || m->format != Image::kFormat_Float ||
            m->channelMask != Image::kChannelMask_A || kit::pixels::layoutOf(kName, *m) != 1)
            return false;
        std::atomic<bool> found{false};
        Parallel::forEachRow(region.y0, region.y1, [&](int y) {
            if (found.load(std::memory_order_relaxed)) return;
            float const* row = kit::pixels::at(*m, 1, region.x0, y);
            for (int i = 0, w = region.width(); i < w; ++i)
                if (row[i] != 0.0f) {
                    found.store(true, std::memory_order_relaxed);
                    return;
                }
        });
        return !found.load();
    }

    // What the edge matte's spread reads of the matte (and so of the foreground) for `roi`.
    Box spreadReads(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi) const {
        return blur_(in, {.size = {p.width, p.width}}).reads(out, roi).unite(roi);
    }
    // What the wrap reads of the background for `roi`: the softness's blur ("Background" source).
    Box backgroundReads(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi) const {
        if (p.source != WrapSource::Background) return roi;
        return blur_(in, {.size = {p.softness, p.softness}}).reads(out, roi).unite(roi);
    }

    // The picture asking for a background layer, fitted inside the frame.
    void showError(InputContext const& in, Engine& engine, EvalContext& ctx) const {
        ResourceManager const* resources = ctx.output.resources;
        ImagePtr picture =
            resources ? resources->loadImage(resources->buildPath(String(kErrorPicture)), ctx.output.size, Image::ChannelMask(0)) : nullptr;
        if (!picture || picture->dod.isEmpty()) return;
        picture = engine.ready(picture);
        picture->alphaType = Image::alphaFor(picture->channelMask, Image::ALPHA_STRAIGHT);
        scale_(in, {.mode = ops::Scale::Mode::FitInside}).input(picture).run(ctx);
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::GetAlpha> getAlpha_;
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::Lightness> lightness_;
    kit::Child<ops::MatteBlend> matteBlend_;
    kit::Child<ops::Scale> scale_;
};

kit::Registration<LightWrapClassicOp> const registration("Light Wrap", caps::kEngines | Cap::Tag27 | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_lightWrapClassic
