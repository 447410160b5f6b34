// "pickwell": restricts an effect to chosen pixels. So far it makes one thing, the selection matte
// ("matte") of its input "background": with "pcMode" "Off" there is none (no image); any other mode
// runs the "mattePostProcess" child over the background, with the child's parameters forwarded
// under the "matte" group ("matte.channel", "matte.type", ...) and the mode handed through. A
// matte that comes out in another format than float or half becomes float.
//
// Without a background there is nothing to choose from: no output (false). A background that does
// not cover the target (the request within the output's domain) is padded to it.
//
// Regions: what the matte child reads around the request (pre-smoothing, choke, dilation, blur) is
// what the background is read over, so a tile equals the whole frame. Engines: the child's.
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "image/Engine.h"
#include "tracking/pickwell/PickwellLists.h"
#include "tracking/pickwell/pickwell.h"

namespace fxx::op_pickwell {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

using Params = ops::Pickwell::Params;
using ops::Pickwell;

ID const kBackground("background"), kInput("input"), kOutput("output"), kMatteScope("matte");

class PickwellOperator : public kit::Op<PickwellOperator, Params> {
public:
    static constexpr auto& kName = ops::Pickwell::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("background", PortDef::rgba(String("Background"))),
        kit::output("matte", PortDef::alpha(String("Matte Output"))),
        kit::param("pcMode",
                   ParamDef(std::uint32_t(Pickwell::kOff), pickwell::modeItems(),
                            ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges)
                       .setLabel("Pickwell"),
                   &Params::mode),
        kit::group("matte", "Matte", Operator::InitContext::kGroup_Collapsed),
        kit::children(),
        kit::endGroup(),
    };

    // The matte child's parameters and groups, every one forwarded under "matte.".
    void initChildren(InitContext& ctx) {
        ScopedInitContextDelegate scoped(kMatteScope, ctx, true);
        matte_.params().init(ID("mattePostProcess"), scoped);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        if (p.mode == Pickwell::kOff || !matte_.op()) return out.roi;
        ScopedInputContextDelegate scoped(kMatteScope, in);
        OpAdapter::ExecContext ec(matte_, scoped);
        ec.setParam(ID("mode"), modeValue(p));
        return ec.computeROI(kInput, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (params(in).mode != Pickwell::kOff) in.prepare(kBackground, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kBackground, ctx);
        if (!ctx.image) return false;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        ImagePtr background = engine->ready(ctx.image);
        Box const target = targetOf(ctx.output);
        if (!covers(*background, target)) background = engine->copyPadded(background, target);
        if (p.mode == Pickwell::kOff) {
            ctx.image = nullptr;
            return true;
        }
        ScopedInputContextDelegate scoped(kMatteScope, in);
        OpAdapter::ExecContext ec(matte_, scoped);
        ec.setInput(kInput, background).setParam(ID("mode"), modeValue(p));
        ec.evalOp(kOutput, ctx);
        if (ctx.image && ctx.image->format != Image::kFormat_Float && ctx.image->format != Image::kFormat_Half)
            ctx.image = engine->convert(ctx.image, Image::kFormat_Float, ctx.image->channelMask);
        return true;
    }

private:
    // The matte child's own "mode" is one of the forwarded parameters under "matte.", yet the pass
    // hands it ours: a typed pass leaves forwarded fields to the user, so this one stays by name.
    static Value modeValue(Params const& p) { return Value(p.mode); }

    // The request within the output's domain; the domain when nothing is requested.
    static Box targetOf(OutputContext const& out) {
        if (!out.roi.isEmpty() && !out.dod.isEmpty()) return out.roi.intersect(out.dod);
        if (out.roi.isEmpty() && !out.dod.isEmpty()) return out.dod;
        return out.roi;
    }
    static bool covers(Image const& image, Box const& box) {
        return !image.dod.isEmpty() && !box.isEmpty() && image.dod.contains(box);
    }

    OpAdapter matte_;
};

kit::Registration<PickwellOperator> const registration("Pickwell", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pickwell
