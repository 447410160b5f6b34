#pragma once
// The two optional stages that "lightFlicker" and "orbsPlus" run after their first child:
//
//   P = straight(prismBlur(premultiplied(X)))  while "prism.enable", the smear's global transform
//       set to "prism.amount" and its weight and three colours the user's under "prism.prism.";
//   output = colorCorrect(P or X)              while "colorCorrect.enable", its ten basic controls
//       the user's under "colorCorrect.".
//
// The rows (two groups, the second under a group id of the effect's choosing) go into the effect's
// table; the effect's initChildren hands the names "prism" and "colorCorrect" on to initChildren
// here. Regions: what the prism reads for a request, asked of the child, within the frame (so a
// tile's first stage covers what a whole frame's would there); the correction reads nothing around.
#include <string>

#include "effects/blur/prismBlur.h"
#include "framework/ChildUi.h"
#include "framework/Composite.h"
#include "framework/UiDefinition.h"
#include "ops/colour/colorCorrect.h"

namespace fxx::filmlook {

struct PrismCorrection {
    struct Params {
        bool prismOn = false;
        float prismAmount = 100;  // the prism's global transform, percent
        bool ccOn = false;
    };

    static constexpr std::uint32_t kSwitch = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;

    // The rows of the two groups; the correction's group is `ccGroup`, its parameters "colorCorrect.*".
    template <class P>
    static kit::Bundle<P> rows(char const* ccGroup) {
        constexpr auto kCollapsed = Operator::InitContext::kGroup_Collapsed;
        return {
            kit::group("prism", "Prism", kCollapsed),
            kit::param("prism.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &P::prismOn),
            kit::param("prism.amount",
                       ParamDef(100.0, 0.0, 400.0)
                           .setLabel("Amount")
                           .setHint("percent of the prism smear's start and end transforms applied; 0 none"),
                       &P::prismAmount),
            kit::children("prism"),
            kit::endGroup(),
            kit::group(ccGroup, "Color Correct", kCollapsed),
            kit::param("colorCorrect.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &P::ccOn),
            kit::children("colorCorrect"),
            kit::endGroup(),
        };
    }

    // True when `name` was one of the two stages' places.
    bool initChildren(Operator::InitContext& ctx, ID const& name) {
        if (name == ID("prism")) {
            StringList shown;
            for (char const* id : {"prism.weight", "prism.color1", "prism.color2", "prism.color3"}) shown.push_back(String(id));
            prism_.adapter().params(shown);
            prism_.init(ctx);
            return true;
        }
        if (name == ID("colorCorrect")) {
            cc_.adapter().params(colorcorrect::baseParams());
            cc_.init(ctx);
            return true;
        }
        return false;
    }

    // What the stages read of their input for a request over `roi`.
    Box reads(Params const& p, Operator::InputContext const& in, Box const& roi, Operator::OutputContext const& out) const {
        if (!p.prismOn) return roi;
        Box const frame = out.size.width > 0 && out.size.height > 0 ? Box(0, 0, out.size.width, out.size.height)
                                                                   : Box::infiniteBox();
        return prism(in, p).reads(out, roi).intersect(frame).unite(roi);
    }

    // Runs the switched-on stages on ctx.image (the first child's result), leaving the output there.
    void run(Params const& p, Operator::InputContext const& in, Engine& engine, Operator::EvalContext& ctx,
             char const* effect) const {
        if (!ctx.image) kit::fail(effect, "the first stage gave no picture");
        if (p.prismOn) {
            prism(in, p).input(engine.premultiply(engine.ready(ctx.image))).run(ctx);
            if (!ctx.image) kit::fail(effect, "the prism gave no picture");
            ctx.image = engine.straighten(engine.ready(ctx.image));
        }
        if (p.ccOn) {
            cc_(in).input(ctx.image).run(ctx);
            if (!ctx.image) kit::fail(effect, "the colour correction gave no picture");
        }
    }

private:
    kit::Pass prism(Operator::InputContext const& in, Params const& p) const {
        ops::PrismBlur::Params q;
        // The amount is a percentage handed on as one: (amount x 0.01) x 100.
        q.xformScale = float(p.prismAmount * 0.01f * 100.0f);
        return prism_(in, q);
    }

    kit::Child<ops::PrismBlur> prism_{"prism", true};
    kit::Child<ops::ColorCorrect> cc_{"colorCorrect", true};
};

// The UI of an effect made of a first child (its parameters shown under `scope`) and the two
// stages: each switch greys the rest of its group, always staying editable itself; the first
// child's own rules answer for its identifiers.
class PrismCorrectionUi : public UiDefinition {
public:
    PrismCorrectionUi(char const* child, char const* scope) : scope_(scope) {
        child_ = kit::uiDefinitionOf(child);
        addDisabler(ID("prism.enable"));
        addDisabler(ID("colorCorrect.enable"));
    }
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (child_ && id.hasBase(scope_.c_str())) child_->scopedChanged(id, ctx);
        UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        if (child_ && id.hasBase(scope_.c_str())) child_->scopedUpdate(id, ctx);
        UiDefinition::update(id, ctx);
    }

private:
    std::string scope_;
    UiDefinition const* child_ = nullptr;  // the class's, which lives as long as the process
};

}  // namespace fxx::filmlook
