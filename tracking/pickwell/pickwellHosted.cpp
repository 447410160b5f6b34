// "pickwellHosted": the Pickwell offered on effects that do not contain it. The mask-and-track
// adaptor creates it and forwards everything it declares: the button "_pc.launchQuire" (the host
// layer runs the planar tracker in mask mode when it is pressed), then the group "_pc" holding
// every parameter and group of a "pickwell" child under "_pc." ("_pc.pcMode", "_pc.mask.shape",
// ...), all but "applyPC", which stays inside at "Post-Effect".
//
// The host layer's render pass runs it twice per frame: its output "matte" (the selection matte)
// with "background" (the source), "matte" (the matte layer) and "mask.quireMatte" (the planar
// tracker's matte); then its output "output" with "background", "foreground" (the effect's
// result) and "matte" (the first result). Either way it evaluates "background" first (no
// background: false, nothing else evaluated), then "foreground", "matte", "mask.quireMatte" and
// "mask.aeMatte" (none where a caller gives none), hands the five to the child, which reads its
// parameters as "_pc." and its id, and evaluates the child's output of the same name into the
// caller's context. The child never sees "matteLayer". Regions and engines: the child's.
//
// Its UI definition passes changes and updates of ids under "_pc" to the Pickwell's own, without
// the prefix; other ids (the parameter tracks beside it) are not its concern.
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "tracking/pickwell/PickwellUi.h"
#include "tracking/pickwell/pickwell.h"
#include "tracking/pickwell/pickwellHosted.h"

namespace fxx::op_pickwellHosted {
namespace {

ID const kScope("_pc", -1, true);

using Params = ops::PickwellHosted::Params;

class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (under(id)) getPickwellUiDef().scopedChanged(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (under(id)) getPickwellUiDef().scopedUpdate(id, ctx);
    }

private:
    static bool under(ID const& id) { return id.base() == kScope && !id.suffix().empty(); }
};

class PickwellHostedOperator : public kit::Op<PickwellHostedOperator, Params> {
public:
    static constexpr auto& kName = ops::PickwellHosted::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::rgba(String("Matte")).setOptional(true)),
        kit::input("matteLayer", PortDef::rgba(String("Matte Layer")).setOptional(true)),
        kit::input("mask.quireMatte", PortDef::rgba(String("Quire Matte")).setParentOnly()),
        kit::output(),
        kit::param("_pc.launchQuire", ParamDef::button(String("Quire Mask..."))),
        kit::group("_pc", "Pickwell / Quire", InitContext::kGroup_Open),
        kit::children(),
        kit::endGroup(),
    };

    // Every parameter and group of the child but where it applies, under "_pc."; the group is
    // closed behind an error the child raises, before it goes on to the caller.
    void initChildren(InitContext& ctx) {
        try {
            pickwell_.adapter().ignore(pickwell_.ids(&ops::Pickwell::Params::apply)).params();
            pickwell_.init(ctx);
        } catch (...) {
            ctx.endGroup();
            throw;
        }
    }

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ctx.image = nullptr;
        in.eval(ID("background"), ctx);
        kit::ImagePtr const background = ctx.image;
        if (!background) return false;
        kit::Pass pass = pickwell_(in);
        pass.input(ID("background"), background);
        for (char const* id : {"foreground", "matte", "mask.quireMatte", "mask.aeMatte"}) {
            ctx.image = nullptr;
            in.eval(ID(id), ctx);
            pass.input(ID(id), ctx.image);
        }
        ctx.image = nullptr;
        if (pickwell_.exists()) pass.run(output, ctx);
        return true;
    }

private:
    kit::Child<ops::Pickwell> pickwell_{"_pc", true};
};

kit::Registration<PickwellHostedOperator> const registration("Pickwell Hosted", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pickwellHosted
