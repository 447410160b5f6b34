// "grunge", the Film Grunge: a worn film print (gate weave, flicker, dirt, splotches, hairs,
// stains, scratches, a coloured vignette and grain). Declared here with its whole parameter set,
// in the order the host's stable identifiers follow, so that the effect and its parents (the film
// roll transition forwards every parameter) keep their identifiers: the five blemish layers, the
// gate weave (whose parameters are named "weave.", not after their group), the flicker, the
// vignette ("vignette.opacity", "vignette.color" and the "vignette" building block's shape
// parameters) and the grain ("grain.enable" and the "grain" operator's parameters). The gate
// weave's and flicker's parameters and the scratches' variance are hidden from hosts that ask
// for it (HostCap::Bit28).
//
// The look itself is not rendered yet: the effect hands its input on unchanged, on either engine
// and in any tile.
#include "core/Host.h"
#include "effects/filmlook/grunge.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "effects/filmlook/grain.h"
#include "framework/Child.h"
#include "framework/OpAdapter.h"
#include "image/Image.h"
#include "imaging/EdgeMode.h"

namespace fxx::op_grunge {
namespace {

using Params = ops::Grunge::Params;
using Blemish = ops::Grunge::Blemish;

// Hosts with capability bit 28 do not show the gate weave, the flicker and the scratch variance.
ParamDef hiddenFor(ParamDef def, Host const* host) {
    if (hostHas(host, HostCap::Bit28)) def.flags |= ParamDef::kFlag_Hidden;
    return def;
}

// The blemish types: "Negative" (light marks), "Positive" (dark marks).
StringList const& typeList() {
    static StringList const items{String("Negative", -1, true), String("Positive", -1, true)};
    return items;
}

ParamDef number(double value, double min, double max, char const* label) {
    return ParamDef(value, min, max).setLabel(String(label));
}

ParamDef type() { return kit::menu(Blemish::Positive, typeList()).setLabel(String("Type")); }

class GrungeOperator : public kit::Op<GrungeOperator, Params> {
public:
    static constexpr auto& kName = ops::Grunge::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("randomize", number(0, 0, 100, "Randomize")),
        kit::group("dirt", "Dirt"),
        kit::param("dirt.opacity", number(100, 0, 100, "Opacity")),
        kit::param("dirt.amount", number(50, 0, 100, "Amount")),
        kit::param("dirt.size", number(20, 1, 100, "Size")),
        kit::param("dirt.type", type()),
        kit::endGroup(),
        kit::group("hair", "Hair"),
        kit::param("hair.opacity", number(80, 0, 100, "Opacity")),
        kit::param("hair.amount", number(50, 0, 100, "Amount")),
        kit::param("hair.size", number(50, 1, 100, "Size")),
        kit::param("hair.type", type()),
        kit::endGroup(),
        kit::group("scratches", "Scratches"),
        kit::param("scratches.opacity", number(50, 0, 100, "Opacity")),
        kit::param("scratches.amount", number(10, 0, 100, "Amount")),
        kit::param("scratches.width", number(2, 0.25, 5, "Width")),
        kit::param("scratches.length", number(80, 10, 100, "Length")),
        kit::perHost(kit::param("scratches.variance", number(20, 0, 100, "Variance")), hiddenFor),
        kit::param("scratches.roughness", number(50, 0, 100, "Roughness")),
        kit::param("scratches.type", type()),
        kit::endGroup(),
        kit::group("stains", "Stains"),
        kit::param("stains.opacity", number(50, 0, 100, "Opacity")),
        kit::param("stains.amount", number(50, 0, 100, "Amount")),
        kit::param("stains.size", number(50, 1, 100, "Size")),
        kit::param("stains.type", type()),
        kit::endGroup(),
        kit::group("splotches", "Splotches"),
        kit::param("splotches.opacity", number(20, 0, 80, "Opacity")),
        kit::param("splotches.amount", number(50, 0, 100, "Amount")),
        kit::param("splotches.size", number(20, 1, 100, "Size")),
        kit::param("splotches.type", type()),
        kit::endGroup(),
        kit::group("gateWeave", "Gate Weave"),
        kit::perHost(kit::param("weave.amount", ParamDef::gangedScale(0.0f, 0.0f, 1000.0f).setLabel("Amount")), hiddenFor),
        kit::perHost(kit::param("weave.speed", number(100, 1, 1000, "Speed")), hiddenFor),
        kit::perHost(kit::param("weave.auto_zoom", ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel("Auto Scale")),
                     hiddenFor),
        kit::perHost(kit::param("weave.edgeMode", kit::menu(EdgeMode::Transparent, edgeModeNames()).setLabel("Edge Mode")),
                     hiddenFor),
        kit::endGroup(),
        kit::group("flicker", "Flicker"),
        kit::perHost(kit::param("flicker.amount", number(0, 0, 100, "Amount")), hiddenFor),
        kit::perHost(kit::param("flicker.speed", number(100, 1, 500, "Speed")), hiddenFor),
        kit::endGroup(),
        kit::group("vignette", "Vignette"),
        kit::param("vignette.opacity", number(0, 0, 100, "Opacity")),
        kit::param("vignette.color", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Color")),
        kit::children("vignette"),
        kit::endGroup(),
        kit::group("grain", "Grain"),
        kit::param("grain.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable")),
        kit::children("grain"),
        kit::endGroup(),
    };

    // The vignette shape's and the grain's parameters, under their groups' scopes.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("vignette")) {
            ScopedInitContextDelegate scoped(name, ctx, true);
            vignette_.params().init(name, scoped);
        } else {
            grain_.adapter().params();
            grain_.init(ctx);
        }
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    // The input, handed on.
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        return ctx.image != nullptr;
    }

private:
    // Every parameter forwarded, with its groups. On the adapter while the vignette header's Params
    // defaults differ from its declarations ("blur").
    OpAdapter vignette_;
    kit::Child<ops::Grain> grain_{"grain", true};
};

kit::Registration<GrungeOperator> const registration("Grunge", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_grunge
