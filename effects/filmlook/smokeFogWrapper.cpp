// "smokeFogWrapper", the Smoke and Fog: smoke and fog laid over the picture by the "smoke" child
// (every parameter of it shown under "smoke.", with Coherence 60, Opacity 20 and Density 80), then
// optionally smeared by "prismBlur" (its weight and three colours under "prism.prism.", its global
// transform set to "prism.amount") and colour-corrected by "colorCorrect" (its ten basic controls
// under "postcc."), each stage on the result of the one before:
//
//   S = smoke(straight source);  P = straight(prism(premultiplied(S)))  while prism.enable;
//   output = colorCorrect(P or S)  while postcc.enable, else P or S.
//
// Each group's Enable switches the rest of its group off.
//
// Regions: the smoke is made over what the prism reads for the request (asked of the child) within
// the frame, and the input is read there, so tiles equal the whole frame. The domain is the input's, grown by
// the prism's when the smoke keeps the source's alpha (elsewhere the smoke itself covers it).
// Engines: the children's, each agreeing as it says.
#include "effects/blur/prismBlur.h"
#include "framework/Composite.h"
#include "framework/UiDefinition.h"
#include "ops/colour/colorCorrect.h"
#include "ops/generator/smoke.h"

namespace fxx::op_smokeFogWrapper {
namespace {

using kit::ImagePtr;

struct Params {
    bool prismOn = false;
    float prismAmount = 100;  // the prism's global transform, percent
    bool postccOn = false;
    bool useSourceAlpha = false;  // the smoke child's, read to know the domain
};

constexpr std::uint32_t kSwitch = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;
constexpr auto kCollapsed = Operator::InitContext::kGroup_Collapsed;

ID const kSmoke("smoke"), kPrism("prism"), kPostcc("postcc");

// Each Enable disables the other members of its group while it is off.
class UiDef : public UiDefinition {
public:
    UiDef() {
        addDisabler(ID("prism.enable"));
        addDisabler(ID("postcc.enable"));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        UiDefinition::update(id, ctx);
    }
};

class SmokeFogWrapperOp : public kit::Composite<SmokeFogWrapperOp, Params> {
public:
    static constexpr char kName[] = "smokeFogWrapper";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::children("smoke"),
        kit::group("prism", "Prism", kCollapsed),
        kit::param("prism.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::prismOn),
        kit::param("prism.amount",
                   ParamDef(100.0, 0.0, 400.0)
                       .setLabel("Amount")
                       .setHint("percent of the prism smear's start and end transforms applied; 0 none"),
                   &Params::prismAmount),
        kit::children("prism"),
        kit::endGroup(),
        kit::group("postcc", "Color Correct", kCollapsed),
        kit::param("postcc.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::postccOn),
        kit::children("postcc"),
        kit::endGroup(),
        // The smoke child's own, shown by it; read here for the domain.
        kit::forHosts(kit::param("smoke.useSourceAlpha", ParamDef::boolean(false), &Params::useSourceAlpha),
                      [](Host const*) { return false; }),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kSmoke) {
            smoke_.forward(ctx, {.brightness = 20, .coherence = 60, .density = 80});
        } else if (name == kPrism) {
            StringList shown;
            for (char const* id : {"prism.weight", "prism.color1", "prism.color2", "prism.color3"}) shown.push_back(String(id));
            prism_.adapter().params(shown);
            prism_.init(ctx);
        } else {
            postcc_.adapter().params(colorcorrect::baseParams());
            postcc_.init(ctx);
        }
    }

    // The smoke stops at the frame, as a whole frame's does, so the prism finds the same smoke in
    // every tile.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (!p.prismOn) return roi;
        Box const frame = out.size.width > 0 && out.size.height > 0 ? Box(0, 0, out.size.width, out.size.height)
                                                                   : Box::infiniteBox();
        return prism(in, p).reads(out, roi).intersect(frame).unite(roi);
    }

    Box domain(Params const& p, InputContext const& in, Box const& dod, OutputContext const& out) const {
        if (!p.prismOn || !p.useSourceAlpha) return dod;
        OutputContext grown = out;
        grown.dod = dod;
        prism(in, p).prepareOp(kit::kOutputId, grown);
        return dod.unite(grown.dod);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        EvalContext smoked = s.over(reads(p, s.in, s.box, s.request()));
        smoke_(s.in).input(s.src).run(smoked);
        if (!smoked.image) fail("the smoke gave no picture");
        s.ctx.image = smoked.image;
        if (p.prismOn) {
            prism(s.in, p).input(s.engine.premultiply(s.engine.ready(smoked.image))).run(s.ctx);
            if (!s.ctx.image) fail("the prism gave no picture");
            s.ctx.image = s.engine.straighten(s.engine.ready(s.ctx.image));
        }
        if (p.postccOn) postcc_(s.in).input(s.ctx.image).run(s.ctx);
    }

private:
    kit::Pass prism(InputContext const& in, Params const& p) const {
        ops::PrismBlur::Params q;
        q.xformScale = p.prismAmount;
        return prism_(in, q);
    }

    kit::Child<ops::Smoke> smoke_{"smoke", true};
    kit::Child<ops::PrismBlur> prism_{"prism", true};
    kit::Child<ops::ColorCorrect> postcc_{"postcc", true};
};

kit::Registration<SmokeFogWrapperOp> const registration("Smoke and Fog", caps::kEngines | Cap::Tag17 | Cap::Tag21 | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_smokeFogWrapper
