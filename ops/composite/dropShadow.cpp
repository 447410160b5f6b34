// "dropShadow": casts a coloured, soft, displaced shadow of a picture's alpha and lays the picture
// over it. The shadow matte M is the input's alpha ("getChannel" child), blurred by "blur" (the
// "blur" child's "size"; skipped at 0 on both axes) and moved by the "dve" child, whose parameters
// are this operator's "dve.*" inside the group "Transform" ("dve.position" (0.06, 0.06) by
// default) and which the on-screen transform control edits. With I the straightened input and
// K = ("color".rgb, "opacity" / 100) (the colour's own alpha unused, nothing clamped):
//
//   s = K.a m,  o = I.a + s (1 - I.a),  out = o == 0 ? 0 : ((I.rgb I.a + K.rgb s (1 - I.a)) / o, o)
//
// the input over a straight shadow layer (K.rgb, s), straight; an output alpha below the smallest
// normal float counts as 0 (OpenCL devices flush such values to 0, which would leave 0 / 0). Both
// pictures read as transparent black outside their data boxes. "matte" gives M alone. An opacity of exactly 0 hands the input
// on untouched, for either output, and runs no child; a shadow chain that yields no picture hands
// the input on too.
//
// Regions: the request, and what the dve reads for it through what the blur reads; the output
// covers the union of the input's and the shadow's data boxes within the request, so a shadow
// moved past the input widens it. Its domain is that union too.
// Engines: the CPU rows and the kernel "brannel.dropShadow" (image/kernels/brannel.cl) compute
// the same formula (1e-5); the children agree as they state.
#include <cmath>
#include <limits>

#include "ops/geometry/dve.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/colour/getChannel.h"
#include "ops/composite/dropShadow.h"
#include "ops/filter/blur.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_dropShadow {
namespace {

using kit::ImagePtr;

using Params = ops::DropShadow::Params;

ID const kMatte("matte");
ID const kDve("dve");

class DropShadowOperator : public kit::Op<DropShadowOperator, Params> {
public:
    static constexpr auto& kName = ops::DropShadow::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", "Matte"),
        kit::param("color", ParamDef(Pixel{0, 0, 0, 0}).setLabel("Color"), &Params::color),
        kit::param("opacity", ParamDef(50.0, 0.0, 100.0).setLabel("Opacity").setHint("percent opacity of the shadow"),
                   &Params::opacity),
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f).setLabel("Blur"), &Params::blur),
        kit::group("dve", "Transform", InitContext::kGroup_Collapsed),
        kit::children(),
        kit::shown("dve.position", ParamDef::point(Params{}.position), &Params::position),
        kit::endGroup(),
    };

    // The transform's on-screen control on the "dve.*" parameters, always live.
    UiDefinition const* uiDef() const override {
        static ScopedUiDefinition const def(kDve, ID("textureDve"), false);
        return &def;
    }

    bool init(InitContext& ctx) override {
        getChannel_.init(ctx);  // its channel stays "Alpha"
        blur_.init(ctx);        // its size set per render
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        dve_.adapter().params().defaults(kit::Typed<ops::Dve>::defaults({.position = Params{}.position}));
        dve_.init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        return off(p) ? out.roi : out.roi.unite(shadowReads(p, in, out));
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        if (!off(p)) out.roi = out.roi.unite(shadowReads(p, in, out));
        in.prepare(kit::kInputId, out);
        if (off(p)) return !out.dod.isEmpty();
        OutputContext shadow = out;
        if (blurred(p)) blur_(in, {.size = p.blur}).prepareOp(kit::kOutputId, shadow);
        dve_(in).prepareOp(kit::kOutputId, shadow);
        out.dod = out.dod.unite(shadow.dod);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        if (off(p)) return true;
        Engine* engine = &engineOf(ctx);
        ImagePtr const input = ctx.image;

        // The matte over what the dve reads, through what the blur reads, then moved.
        kit::Pass move = dve_(in);
        Box const moved = move.reads(ctx.output, ctx.output.roi);
        EvalContext e = ctx;
        e.output.roi = shadowReads(p, in, ctx.output);
        getChannel_(in).input(input).run(e);
        if (blurred(p) && e.image) {
            e.output.roi = moved;
            blur_(in, {.size = p.blur}).input(e.image).run(e);
        }
        if (e.image) {
            e.output.roi = ctx.output.roi;
            move.input(e.image).run(e);
        }
        if (!e.image) return true;  // no shadow: the input as it came
        if (output == kMatte) {
            ctx.image = e.image;
            return true;
        }

        ImagePtr const m = engine->ready(e.image);
        ImagePtr const s = engine->straighten(engine->ready(input));
        Box const region = s->dod.unite(m->dod).intersect(ctx.output.roi);  // an unbounded request takes it all
        Image::Descriptor d = kit::outputDescriptor(*s, region);
        d.channelMask = Image::kChannelMask_RGBA;
        d.alphaType = Image::ALPHA_STRAIGHT;  // the shadow is never opaque, whatever the input was
        ImagePtr const out = ctx.image = engine->create(d, Image::kType_Engine);
        if (region.isEmpty()) return true;
        Pixel const k{p.color.r, p.color.g, p.color.b, p.opacity / 100.0f};
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "brannel.dropShadow")).args(s, m, out, k).execute(region);
            return true;
        }
        kit::mapLayers(kName, *out, region, [k](Pixel const& i, float mv) {
            float const sh = k.a * mv;
            float const o = i.a + sh * (1.0f - i.a);
            if (std::fabs(o) < std::numeric_limits<float>::min()) return Pixel{0, 0, 0, 0};
            float const under = sh * (1.0f - i.a);
            return Pixel{(i.r * i.a + k.r * under) / o, (i.g * i.a + k.g * under) / o, (i.b * i.a + k.b * under) / o, o};
        }, kit::pixelsOf(s), kit::alphaOf(m));
        return true;
    }

private:
    static bool off(Params const& p) { return p.opacity == 0.0f; }
    // Whether the blur child runs: either axis not 0 (NaN counts as not 0).
    static bool blurred(Params const& p) { return !(p.blur.x == 0.0f) || !(p.blur.y == 0.0f); }

    // What the shadow reads of the input for the request: what the dve reads, through the blur.
    Box shadowReads(Params const& p, InputContext const& in, OutputContext const& out) const {
        OutputContext moved = out;
        moved.roi = dve_(in).reads(out, out.roi);
        if (!blurred(p)) return moved.roi;
        return blur_(in, {.size = p.blur}).reads(moved, moved.roi);
    }

    kit::Child<ops::GetChannel> getChannel_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Dve> dve_{"dve", true};  // every parameter forwarded as "dve.*", with its groups
};

kit::Registration<DropShadowOperator> const registration("Drop Shadow", caps::kEngines | Cap::Overlay | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_dropShadow
