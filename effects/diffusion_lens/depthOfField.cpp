// "depthOfField", the Depth of Field: the picture blurred by a per-pixel amount taken from a depth
// matte M, so that part of it stays sharp. With S the source, ready for the engine, M comes from
// "depthSource":
//   Matte  the luminance band of S ("extract" at "matte.pos" and "matte.range"),
//   Grad   the "gradient" child (its parameters and on-screen control under "grad."),
//   Input  the luminance of the "depth" layer ("extract", linear: clamped to [0, 1]), or with
//          hosts that offer a file ("depthPath") that file fitted inside the frame;
// Matte and Input mattes are then blurred by "matte.blur" and inverted with "matte.invert".
//
//   output = Blur(S, size "blur", matte M)   (radius "blur" times M clamped to [0, 1])
//
// No M (an Input source without a layer) gives S itself; "blur" 0 leaves the picture as it is. The
// output "depth" is M, or without one an opaque black frame over the input. No input gives no
// output (false), but for the gradient's "depth".
//
// Regions: the source and the depth layer are asked for what the blur reads around the request, and
// what the matte's own blur reads of that; the depth blur is made over the first and cut back to the
// request, so tiles equal the whole frame. Engines: the children's.
#include "framework/Child.h"
#include "framework/Filter.h"
#include "core/ParamDef.h"
#include "effects/diffusion_lens/depthOfField.h"
#include "framework/Kit.h"
#include "framework/UiFields.h"
#include "image/ResourceManager.h"
#include "ops/colour/fill.h"
#include "ops/colour/invert.h"
#include "ops/filter/blur.h"
#include "ops/geometry/gradient.h"
#include "ops/geometry/scale.h"
#include "ops/matte/extract.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::op_depthOfField {
namespace {

using kit::ImagePtr;

using Source = ops::DepthOfField::Source;
using Params = ops::DepthOfField::Params;

StringList const& sourceList() {
    static StringList const items{String("Matte"), String("Grad"), String("Input")};
    return items;
}

ID const kDepth("depth", -1, true);
ID const kMatte("matte", -1, true);
ID const kGrad(ops::DepthOfField::kGradScope, -1, true);
// The depth layer's row: a port's, which no field carries.
ID const kDepthInput("depthInput", -1, true);

// The path parameter is offered only by hosts that take depth files.
bool takesFiles(Host const* host) { return hostHas(host, HostCap::Bit28); }
// The depth layer is optional for hosts whose word says so.
bool optionalDepth(Host const* host) { return hostHas(host, HostCap::Bit1); }
bool requiredDepth(Host const* host) { return !optionalDepth(host); }

class DepthOfFieldOperator : public kit::Op<DepthOfFieldOperator, Params> {
public:
    static constexpr auto& kName = ops::DepthOfField::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::forHosts(kit::input("depth", PortDef::alpha(String("Depth"))), requiredDepth),
        kit::forHosts(kit::input("depth", PortDef::alpha(String("Depth")).setOptional(true)), optionalDepth),
        kit::output(),
        kit::output("depth", PortDef::alpha(String("Depth")).setOptional(true)),
        kit::group("depth", "Depth"),
        kit::param("depthSource", kit::menu(Source::Matte, sourceList(), ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges)
                                      .setLabel("Depth"),
                   &Params::source),
        kit::param("depthInput", ParamDef::input(ID("depth"), 0x10u).setLabel("Input")),
        kit::forHosts(kit::param("depthPath", ParamDef::path(String(""), String("png"), 0x14u).setLabel("Input"), &Params::path),
                      takesFiles),
        kit::endGroup(),
        kit::group("blur", "Blur"),
        kit::param("blur", ParamDef::gangedBlur(20.0f, 0.0f, 100.0f).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
        kit::group("grad", "Grad"),
        kit::children(),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::param(
            "matte.pos",
            ParamDef(100.0, 0.0, 100.0).setLabel("Position").setHint("percent luminance the depth matte is whole at"),
            &Params::pos),
        kit::param(
            "matte.range",
            ParamDef(80.0, 0.0, 100.0)
                .setLabel("Range")
                .setHint("the matte's width: it falls from 1 at the position to 0 at 1.33 x value percent either side"),
            &Params::range),
        kit::param(
            "matte.blur",
            ParamDef(10.0, 0.0, 300.0)
                .setLabel("Blur")
                .setHint("blurs the depth matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::matteBlur),
        kit::param("matte.invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override;

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, scale_, blur_, fill_, invert_);  // nothing forwarded
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        gradient_.adapter().params();
        gradient_.init(ctx);
    }

    // The source and the depth layer alike: what the picture's blur reads, and what the matte
    // (blurred by "matte.blur") needs for the matte the picture's blur reads.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        Box const wide = depthBlur(p).reads(out, out.roi).unite(out.roi);
        return matteBlur(p).reads(out, wide).unite(wide);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Box const reads = computeROI(kit::kInputId, in, out);
        if (p.source == Source::Input) {
            OutputContext depth = out;
            depth.roi = reads;
            in.prepare(kDepth, depth);
        }
        out.roi = reads;
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        bool const depthOut = output == kDepth;
        Box const roi = ctx.output.roi;
        // The depth blur runs its lines over the box it is given: the matte and the blur are made over
        // what it reads around the request and cut back to it.
        Box const matteBox = depthOut ? roi : depthBlur(p).reads(ctx.output, roi).unite(roi);

        ImagePtr M;
        if (p.source == Source::Grad) {
            M = gradient_(in).render(ctx, matteBox.isInfinite() ? frame(ctx.output) : matteBox);
            if (depthOut) {
                ctx.image = M;
                return true;
            }
        }
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const S = engine->ready(ctx.image);
        Box const box = matteBox.intersect(S->dod);
        Box const pulled = matteBlur(p).reads(ctx.output, box).unite(box);

        if (p.source == Source::Matte) {
            M = extract_({.position = float(p.pos), .range = float(p.range)}).input(S).render(ctx, pulled);
        } else if (p.source == Source::Input) {
            if (ImagePtr const raw = depthPicture(p, in, ctx, pulled))
                M = extract_({.linear = true}).input(raw).render(ctx, pulled);
        }
        if (M && p.source != Source::Grad) {
            M = matteBlur(p).input(M).render(ctx, box);
            if (p.invert) M = invert_().input(M).render(ctx, box);
        }
        if (depthOut) {
            if (M)
                ctx.image = M;
            else
                fill_().input(S).run(ctx);
            return true;
        }
        if (!M) {
            ctx.image = S;
            return true;
        }
        ImagePtr const blurred = depthBlur(p).input(S).input(kMatte, M).render(ctx, box);
        ctx.image = blurred && !roi.isInfinite() ? engine->copyPadded(blurred, roi) : blurred;
        return true;
    }

private:
    static Box frame(OutputContext const& out) { return Box(0, 0, out.size.width, out.size.height); }
    kit::Pass depthBlur(Params const& p) const { return blur_({.size = p.blur}); }
    kit::Pass matteBlur(Params const& p) const {
        float const b = float(p.matteBlur);
        return blur_({.size = {b, b}});
    }

    // The raw depth picture of the Input source over `box`: the file where the host offers one,
    // else the "depth" layer; null when there is none.
    ImagePtr depthPicture(Params const& p, InputContext const& in, EvalContext const& ctx, Box const& box) const {
        if (takesFiles(ctx.output.host)) {
            ResourceManager const* resources = ctx.output.resources;
            if (!resources || p.path.length() == 0) return nullptr;
            String const path = resources->buildPath(p.path);
            if (path.length() == 0) return nullptr;
            ImagePtr const file = resources->loadImage(path, ctx.output.size, Image::kChannelMask_A);
            if (!file) return nullptr;
            return scale_({.mode = ops::Scale::Mode::FitInside}).input(file).render(ctx, box);
        }
        EvalContext depth = kit::childEval(ctx, box);
        in.eval(kDepth, depth);
        return depth.image;
    }

    kit::Child<ops::Gradient> gradient_{"grad", true};  // the user's under "grad."
    kit::Child<ops::Scale> scale_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::Invert> invert_;
};

using F = kit::Fields<DepthOfFieldOperator>;

Source sourceOf(UiDefinition::UpdateContext const& ctx) { return F::get(ctx, &Params::source); }

// The gradient's handles, only while the gradient is the depth.
class Overlay : public ScopedOverlayProxy {
public:
    Overlay() : ScopedOverlayProxy(ID("gradient"), kGrad, false) {}
    bool isEnabled(UiDefinition::UpdateContext const& values) const override { return sourceOf(values) == Source::Grad; }
};

// Each source's parameters enabled while it is chosen; nothing hidden.
class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id != F::id(&Params::source)) return;
        ctx.update(kDepthInput);
        if (takesFiles(ctx.host())) ctx.update(F::id(&Params::path));
        ctx.update(ID(kGrad, ID("*")));
        for (ID const& row : {F::id(&Params::pos), F::id(&Params::range), F::id(&Params::matteBlur), F::id(&Params::invert)})
            ctx.update(row);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        Source const s = sourceOf(ctx);
        if (id == kDepthInput || id == F::id(&Params::path))
            ctx.setEnabled(id, s == Source::Input);
        else if (id.hasBase(ops::DepthOfField::kGradScope))
            ctx.setEnabled(id, s == Source::Grad);
        else if (id == F::id(&Params::pos) || id == F::id(&Params::range))
            ctx.setEnabled(id, s == Source::Matte);
        else if (id == F::id(&Params::matteBlur) || id == F::id(&Params::invert))
            ctx.setEnabled(id, s == Source::Matte || s == Source::Input);
    }
    fxx::Overlay* overlay() const override { return new Overlay; }
};



UiDefinition const* DepthOfFieldOperator::uiDef() const {
    static UiDef const def;
    return &def;
}

kit::Registration<DepthOfFieldOperator> const registration("Depth of Field", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_depthOfField
