// "edgeComposite" (the effect "Edge Composite"): treats the border of a picture's own matte. Seven
// children do the pixel work:
//
//   M = "getChannel" (alpha) of the input I                      output "matte"
//   E = "makeEdge" of M at "edgeSize": 1 - 2 |0.5 - blur(M)|    output "edge"
//   K = "colorCorrect" of I (the ten master controls are the effect's own), B = "blur" of K
//   P = "composite" of straight B over straight I through E ("straight": the colour inside the band
//       is the corrected, blurred picture, outside it the input)
//   A = "matteBlend" Subtract of E at "edgeOpacity" from M (A = M when the opacity is 0)
//   output = "setAlpha" of P with A: alpha clamp(M - E edgeOpacity / 100, 0, 1), its colour
//            multiplied by it again when the input came premultiplied.
//
// Without an input there is no output (eval answers false): nothing is there to treat.
//
// Regions: the band is made over what the blur reads for the request and the matte over what the
// band reads for that; the input is read over the larger of the two (asked of the children), so a
// tile equals the whole frame. The domain is the input's ("edge": as far as the band's softening
// spreads it). Engines: the children's.
#include "ops/colour/colorCorrect.h"
#include "ops/composite/edgeComposite.h"
#include "framework/Composite.h"
#include "framework/PixelRows.h"
#include "ops/colour/getChannel.h"
#include "ops/composite/composite.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/blur.h"
#include "ops/matte/makeEdge.h"
#include "ops/matte/setAlpha.h"

namespace fxx::op_edgeComposite {
namespace {

using Params = ops::EdgeComposite::Params;
using kit::ImagePtr;

ID const kMatte("matte");
ID const kEdge("edge");
ID const kForeground("foreground"), kBackground("background");

class EdgeCompositeOperator : public kit::Composite<EdgeCompositeOperator, Params> {
public:
    static constexpr auto& kName = ops::EdgeComposite::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("edge", PortDef::alpha(String("Edge"))),
        kit::param("edgeSize",
                   ParamDef(5.0, 0.0, 100.0)
                       .setLabel("Size")
                       .setHint("the edge band's width: the matte blurred by a Gaussian of sigma 0.625 x value "
                                "thousandths of the frame height"),
                   &Params::edgeSize),
        kit::children(),  // the colour correction's master parameters
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f).setLabel("Blur"), &Params::blur),
        kit::param(
            "edgeOpacity",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Opacity")
                .setHint("percent of the edge band taken out of the matte: alpha becomes M - band x value / 100"),
            &Params::edgeOpacity),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, getChannel_, blur_, makeEdge_, composite_, matteBlend_, setAlpha_);
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        colorCorrect_.adapter().params(colorcorrect::baseParams());
        colorCorrect_.init(ctx);
    }

    // The band over what the blur reads (for "output"), the matte over what the band reads; the
    // picture over both.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Regions const r = regions(p, in, roi, out, kit::kOutputId);
        return r.matte.unite(r.picture);
    }

    Box domain(Params const& p, InputContext const& in, Box const& dod, OutputContext const& out) const {
        if (dod.isEmpty()) return dod;
        OutputContext o = out;
        o.dod = dod;
        band(in, p).prepareOp(kit::kOutputId, o);
        return o.dod.unite(dod);
    }

    void render(kit::Scene<Params> const& s) const {
        Regions const r = regions(s.p, s.in, s.box, s.request(), s.output);
        EvalContext matte = s.over(s.output == kMatte ? s.box : r.matte);
        getChannel_(s.in).input(s.src).run(matte);
        if (s.output == kMatte) {
            s.ctx.image = matte.image;
            return;
        }
        EvalContext edge = s.over(s.box);
        band(s.in, s.p).input(matte.image).run(edge);
        if (s.output == kEdge) {
            s.ctx.image = edge.image;
            return;
        }
        EvalContext picture = s.over(r.picture);
        colorCorrect_(s.in).input(s.src).run(picture);
        EvalContext blurred = s.over(s.box);
        blur_(s.in, {.size = s.p.blur}).input(picture.image).run(blurred);
        // The straight input and treated picture: on the CPU the composite straightens each as it
        // reads it (no straightened copy of a frame), else the straightened picture, made once. A
        // neutral correction and no blur hand the input on: the foreground is that input too.
        kit::StraightSource source(s.engine, s.src);
        kit::Pass composite = composite_(s.in, {.straight = true});
        bool const same = blurred.image == s.src;
        kit::StraightSource corrected(s.engine, same ? ImagePtr() : blurred.image);
        ImagePtr const treated = same ? source.forChild(composite.op().get()) : corrected.forChild(composite.op().get());
        EvalContext laid = s.over(s.box);
        composite.input(kForeground, treated)
            .input(kBackground, source.forChild(composite.op().get()))
            .input(kMatte, edge.image)
            .run(laid);
        ImagePtr alpha = matte.image;
        if (s.p.edgeOpacity != 0.0f) {
            EvalContext thinned = s.over(s.box);
            matteBlend_(s.in, {.mode = Value(std::int32_t(ops::MatteBlend::Mode::Subtract)), .amount = s.p.edgeOpacity})
                .input(kForeground, edge.image)
                .input(kBackground, matte.image)
                .run(thinned);
            alpha = thinned.image;
        }
        if (premultipliedWithAlpha(s, laid.image, alpha)) return;
        setAlpha_(s.in).input(laid.image).input(kMatte, alpha).run(s.ctx);
        // The result in the alpha the picture came in: premultiplied unless the host works straight.
        if (s.ctx.image && s.src->alphaType == Image::ALPHA_PREMULT)
            s.ctx.image = s.engine.premultiply(s.engine.ready(s.ctx.image));
    }

private:
    // On the CPU, for a premultiplied input and a straight float RGBA composite: the new alpha set
    // and the colour multiplied by it in one pass over the composite's rows ("setAlpha"'s rule for
    // a straight picture, then the engine's premultiplication: the same products, the same bits),
    // without the straight picture between them. False where it does not apply.
    bool premultipliedWithAlpha(kit::Scene<Params> const& s, ImagePtr const& composited, ImagePtr const& alpha) const {
        if (s.ocl() || !composited || !alpha || s.src->alphaType != Image::ALPHA_PREMULT) return false;
        ImagePtr const laid = s.engine.ready(composited);
        ImagePtr const matte = s.engine.ready(alpha);
        if (!kit::hostFloatRGBA(*laid) || laid->alphaType != Image::ALPHA_STRAIGHT || matte->type != Image::kType_Host)
            return false;
        Box const region = kit::regionOf(s.ctx.output.roi, laid->dod).intersect(laid->dod).intersect(matte->dod);
        if (region.isEmpty()) return false;
        Image::Descriptor d = kit::outputDescriptor(*laid, region);
        d.alphaType = Image::ALPHA_PREMULT;
        ImagePtr const out = s.engine.create(d, Image::kType_Engine);
        kit::mapLayers(
            kName, *out, region, [](Pixel const& v, float m) { return Pixel{v.r * m, v.g * m, v.b * m, m}; },
            kit::pixelsOf(laid), kit::alphaOf(*matte));
        s.ctx.image = out;
        return true;
    }


private:
    struct Regions {
        Box matte;    // where the matte is made (what the band reads of it for the request)
        Box picture;  // where the picture is corrected (what the blur reads of it)
    };
    Regions regions(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out,
                    ID const& output) const {
        if (output == kMatte) return {roi, roi};
        Box const matte = band(in, p).reads(out, roi);
        if (output == kEdge) return {matte, matte};
        return {matte, blur_(in, {.size = p.blur}).reads(out, roi).unite(roi)};
    }

    kit::Pass band(InputContext const& in, Params const& p) const { return makeEdge_(in, {.size = p.edgeSize}); }

    kit::Child<ops::GetChannel> getChannel_;
    kit::Child<ops::ColorCorrect> colorCorrect_;  // its master parameters the effect's own
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::MakeEdge> makeEdge_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::MatteBlend> matteBlend_;
    kit::Child<ops::SetAlpha> setAlpha_;
};

kit::Registration<EdgeCompositeOperator> const registration("Edge Composite", caps::kEngines | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_edgeComposite
