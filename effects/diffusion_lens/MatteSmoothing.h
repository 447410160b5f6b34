#pragma once
// The family base of "silk" and "diffusionFx": fine detail smoothed, optionally only inside a matte
// pulled from the picture, then a last stage of the leaf's (a colour correction, a gel). With S the
// leaf's source:
//
//   matte  = Blur(Extract(S), size "matte.blur")      ("matte.*" the extract's; only while
//                                                      "matte.enable" is on or "matte" is asked)
//   smooth = Detail(S, fine = -"smoothing", matte)     (the whole frame without a matte)
//   output = Last(smooth)                              (the leaf's group)
//
// The output "matte" is the blurred matte alone, whether or not it is enabled. No input gives no
// output (false). "matte.enable" enables the rest of its group (matteEnabler).
//
// The leaf states kName, kDecl (its ports, the "detail", last-stage and matte rows below), the
// scope of its last stage (kLastScope) and its source (source(engine, image, out)).
//
// Regions: the source is asked for what the detail and the matte blur read (asked of them), and
// the matte is pulled over what its blur reads. Tiles equal the whole frame (the detail child
// filters at the frame's scale).
#include "effects/diffusion_lens/DiffusionFamily.h"
#include "ops/filter/detail.h"
#include "ops/matte/extract.h"

namespace fxx::diffusion {

struct SmoothingParams {
    double smoothing = 2;
    bool matteEnable = false;
    double matteBlur = 0;
};

// The rows both leaves share: the smoothing group, the matte group; the last stage's group goes
// between them, at the children row named "last".
inline kit::Bundle<SmoothingParams> smoothingGroup() {
    return {kit::group("detail", "Detail"),
            kit::param(
                "smoothing",
                ParamDef(2.0, 0.0, 5.0)
                    .setLabel("Smoothing")
                    .setHint("how much fine detail is smoothed away: the fine band's gain 1 - value / 5, gone at 5"),
                &SmoothingParams::smoothing),
            kit::endGroup()};
}
inline kit::Bundle<SmoothingParams> smoothingMatteGroup() {
    return {kit::group("matte", "Matte"),
            kit::param("matte.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                       &SmoothingParams::matteEnable),
            kit::children("matte"),
            kit::param(
                "matte.blur",
                ParamDef(0.0, 0.0, 300.0)
                    .setLabel("Blur")
                    .setHint("softens the matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
                &SmoothingParams::matteBlur),
            kit::endGroup()};
}

template <class Self, class Last>
class MatteSmoothing : public kit::Op<Self, SmoothingParams> {
public:
    using Params = SmoothingParams;
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    using InitContext = Operator::InitContext;
    static constexpr bool kPreparesInput = true;  // the source over what the children read

    UiDefinition const* uiDef() const override { return matteEnabler(); }

    bool init(InitContext& ctx) override {
        kit::create(ctx, detail_, blur_);  // nothing forwarded
        return kit::Op<Self, SmoothingParams>::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& place) {
        if (place == kMatte)
            showAll(extract_, ctx);
        else
            static_cast<Self*>(this)->initLast(last_, ctx);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        Params const p = this->params(in);
        Box reads;
        if (needsMatte(p, output)) reads = matteBlur(p).reads(out, out.roi).unite(out.roi);
        if (output == kMatte) return reads;
        Box const detail = smoothing(p).reads(out, out.roi).unite(out.roi);
        return reads.isEmpty() ? detail : reads.unite(detail);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = this->params(in);
        Engine* engine = this->evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        kit::ImagePtr const source = Self::source(*engine, ctx.image, ctx.output);
        kit::ImagePtr matte;
        if (needsMatte(p, output)) {
            Box const roi = ctx.output.roi;
            kit::ImagePtr const pulled = extract_(in).input(source).render(ctx, matteBlur(p).reads(out(ctx), roi).unite(roi).intersect(source->dod));
            matteBlur(p).input(pulled).run(ctx);
            if (output == kMatte) return true;
            matte = ctx.image;
        }
        kit::Pass detail = smoothing(p);
        detail.input(source);
        if (matte) detail.input(kMatte, matte);
        detail.run(ctx);
        last_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    static OutputContext const& out(EvalContext const& ctx) { return ctx.output; }
    static bool needsMatte(Params const& p, ID const& output) { return p.matteEnable || output == kMatte; }
    kit::Pass matteBlur(Params const& p) const {
        float const b = float(p.matteBlur);
        return blur_({.size = {b, b}});
    }
    kit::Pass smoothing(Params const& p) const { return detail_({.fine = float(-p.smoothing)}); }

    kit::Child<ops::Extract> extract_{"matte"};  // the user's under "matte."
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Detail> detail_;
    kit::Child<Last> last_{Self::kLastScope};
};

}  // namespace fxx::diffusion
