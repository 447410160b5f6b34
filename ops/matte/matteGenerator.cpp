// "matteGenerator": up to five mattes from one picture, each extracted ("extract" child: "selection",
// "position", "range") and cleaned up ("matteAdjust" child: "clipBlack", "clipWhite", "adjust",
// "blur", "wrap", "invert"), all under the matte's group "matte1" ... "matte5" (so
// "matte2.position"). Matte 1 is always on; mattes 2 to 5 each have "enable" and a blend
// ("matteBlend" child: "mode", default Screen, and "amount"). The combined matte is matte 1, then
// for each matte switched on, in order, that matte blended (as foreground) over the combined matte
// so far. It computes no pixel itself.
//
// Outputs: "output" the picture with its alpha multiplied by the combined matte (the "setAlpha"
// child in its multiply mode), then premultiplied by the "premultiply" child when the host offers
// "premultiply" (capability bit 1; the package's own host does not) and it is on; "matte" the
// combined matte; "matte1" ... "matte5" one matte alone, or for a matte switched off a picture of
// (0, 0, 0, 1) ("fill" child). A matte's controls are enabled exactly while its "enable" is on.
//
// Regions: what the enabled mattes' clean-up reads (extract reads what it writes); the outputs
// cover the request as the children make them.
#include <array>

#include "framework/Caps.h"
#include "framework/Composite.h"
#include "framework/UiRules.h"
#include "ops/colour/fill.h"
#include "ops/matte/matteGenerator.h"
#include "ops/matte/premultiply.h"
#include "ops/matte/setAlpha.h"
#include "ops/matte/matteAdjust.h"
#include "ops/matte/extract.h"
#include "ops/composite/matteBlend.h"

namespace fxx::op_matteGenerator {
namespace {

using kit::ImagePtr;

std::array<ID, 5> const kScopes{ID("matte1"), ID("matte2"), ID("matte3"), ID("matte4"), ID("matte5")};
char const* const kLabels[] = {"Matte 1", "Matte 2", "Matte 3", "Matte 4", "Matte 5"};

StringList const& extractIds() {
    static StringList const ids{String("selection"), String("position"), String("range")};
    return ids;
}

StringList const& adjustIds() {
    static StringList const ids{String("clipBlack"), String("clipWhite"), String("adjust"),
                                String("blur"),      String("wrap"),      String("invert")};
    return ids;
}

ID const kEnable("enable");
ID const kMatte("matte");

using Params = ops::MatteGenerator::Params;

// Whether the host offers to premultiply the result: HostCap::Bit1 (no host, such as a parent
// without one, counts as the package's own, which has not).
bool premultiplyOffered(Host const* host) { return hostHas(host, HostCap::Bit1); }

ParamDef premultiplyFor(ParamDef def, Host const* host) {
    if (!premultiplyOffered(host)) def.addFlags(ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal);
    return def;
}

// The controls of mattes 2 to 5 follow their "enable".
std::vector<kit::GroupSwitch> switches() {
    std::vector<kit::GroupSwitch> s;
    for (std::size_t i = 1; i < kScopes.size(); ++i) s.push_back({ID(kScopes[i], kEnable)});
    return s;
}

class MatteGeneratorOperator : public kit::Op<MatteGeneratorOperator, Params> {
public:
    static constexpr auto& kName = ops::MatteGenerator::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Combined Matte"))),
        kit::output("matte1", PortDef::alpha(String("Matte 1"))),
        kit::output("matte2", PortDef::alpha(String("Matte 2"))),
        kit::output("matte3", PortDef::alpha(String("Matte 3"))),
        kit::output("matte4", PortDef::alpha(String("Matte 4"))),
        kit::output("matte5", PortDef::alpha(String("Matte 5"))),
        kit::perHost(kit::param("premultiply", ParamDef(true, ParamDef::kFlag_NotAnimatable).setLabel("Premultiply Result"),
                                &Params::premultiply),
                     premultiplyFor),
        kit::children(),  // the five mattes' groups
    };

    UiDefinition const* uiDef() const override {
        static kit::UiRules const ui(switches());
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, setAlpha_, fill_, premultiply_);  // nothing forwarded
        return Op::init(ctx);
    }

    // Each matte's group: its switch and blend (mattes 2 to 5), its extraction and clean-up.
    void initChildren(InitContext& ctx) {
        for (std::size_t i = 0; i < kScopes.size(); ++i) {
            Operator::ScopedInitContextDelegate scoped(kScopes[i], ctx, true);
            ctx.beginGroup(kScopes[i], String(kLabels[i]), i == 0 ? InitContext::kGroup_Open : InitContext::kGroup_Collapsed);
            if (i > 0) {
                scoped.addParameter(kEnable, ParamDef(false, ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges)
                                                 .setLabel("Enable"));
                matteBlend_.params().init(ID(ops::MatteBlend::kName), scoped);
            }
            extract_.params(extractIds()).init(ID(ops::Extract::kName), scoped);
            matteAdjust_.params(adjustIds()).init(ID(ops::MatteAdjust::kName), scoped);
            ctx.endGroup();
        }
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(in, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        out.roi = reads(in, out);
        in.prepare(kit::kInputId, out);
        if (output == kit::kOutputId) return !out.dod.isEmpty();
        Box dod;  // a matte spreads as its clean-up's blur does
        for (std::size_t i = 0; i < kScopes.size(); ++i) {
            Operator::ScopedInputContextDelegate const scoped(kScopes[i], in);
            if (!on(i, scoped)) continue;
            OutputContext spread = out;
            OpAdapter::ExecContext(matteAdjust_, scoped).prepareOp(kit::kOutputId, spread);
            dod = dod.unite(spread.dod);
        }
        out.dod = dod.isEmpty() ? out.dod : dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return true;
        Engine* engine = &engineOf(ctx);
        ImagePtr const input = engine->ready(ctx.image);

        ImagePtr combined;
        for (std::size_t i = 0; i < kScopes.size(); ++i) {
            ID const& scope = kScopes[i];
            Operator::ScopedInputContextDelegate const scoped(scope, in);
            bool const wanted = output == kit::kOutputId || output == kMatte || output == scope;
            if (!on(i, scoped)) {
                if (output != scope) continue;
                fill_(in, {.color = {0.0f, 0.0f, 0.0f, 1.0f}, .channelMask = Image::kChannelMask_RGBA}).input(input).run(ctx);
                return true;
            }
            if (!wanted) continue;
            EvalContext extracted = ctx;  // over what the clean-up reads
            OpAdapter::ExecContext adjust(matteAdjust_, scoped);
            extracted.output.roi = adjust.computeROI(kit::kInputId, ctx.output);
            OpAdapter::ExecContext(extract_, scoped).setInput(kit::kInputId, input).evalOp(kit::kOutputId, extracted);
            adjust.setInput(kit::kInputId, extracted.image).evalOp(kit::kOutputId, ctx);
            if (output == scope) return true;
            if (i > 0)
                OpAdapter::ExecContext(matteBlend_, scoped)
                    .setInput(ID("foreground"), ctx.image)
                    .setInput(ID("background"), combined)
                    .evalOp(kit::kOutputId, ctx);
            combined = ctx.image;
        }
        ctx.image = combined;
        if (output == kMatte) return true;
        setAlpha_(in, {.multiply = true}).input(input).input(kMatte, combined).run(ctx);
        if (premultiplyOffered(ctx.output.host) && p.premultiply) premultiply_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    // Matte 1 always; the others while their "enable" is on.
    static bool on(std::size_t i, InputContext const& scoped) { return i == 0 || scoped.getParam(kEnable).toBool(); }

    // What the mattes switched on read of the picture.
    Box reads(InputContext const& in, OutputContext const& out) const {
        Box box = out.roi;
        for (std::size_t i = 0; i < kScopes.size(); ++i) {
            Operator::ScopedInputContextDelegate const scoped(kScopes[i], in);
            if (on(i, scoped)) box = box.unite(OpAdapter::ExecContext(matteAdjust_, scoped).computeROI(kit::kInputId, out));
        }
        return box;
    }

    // One of each serves the five mattes, forwarded under each matte's scope and read through it.
    OpAdapter extract_;
    OpAdapter matteAdjust_;
    OpAdapter matteBlend_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::Premultiply> premultiply_;
};

kit::Registration<MatteGeneratorOperator> const registration("Matte Generator", caps::kEngines | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_matteGenerator
