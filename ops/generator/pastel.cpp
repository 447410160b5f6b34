// "pastel": a pastel drawing. "cartoon" flattens the input without outlines ("line" 0, its other
// settings at their defaults), then "pencil" sketches over the flattened image with blur size
// "detail" and strokes of opacity "amount" / 100 ("background" 100 - amount): amount 0 gives the
// smoothing alone, 100 the sketch alone.
//
// Regions: what the pencil reads of the flattened image for the request, and what the cartoon reads
// for that. Engines: the children's, each within its own tolerance.
#include "framework/Composite.h"
#include "ops/generator/cartoon.h"
#include "ops/generator/pencil.h"

namespace fxx::op_pastel {
namespace {

struct Params {
    float amount = 45;
    float detail = 20;
};

class PastelOperator : public kit::Composite<PastelOperator, Params> {
public:
    static constexpr char kName[] = "pastel";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the children take it as they need
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(45.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("detail", ParamDef(20.0, 1.0, 20.0).setLabel("Detail"), &Params::detail),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, cartoon_, pencil_);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const&, Box const& roi, OutputContext const& out) const {
        return cartoon_(kFlat).reads(out, pencil_(sketch(p)).reads(out, roi));
    }

    void render(kit::Scene<Params> const& s) const {
        kit::Pass pencil = pencil_(s.in, sketch(s.p));
        EvalContext wide = s.over(pencil.reads(s.request(), s.box));
        cartoon_(s.in, kFlat).input(s.src).run(wide);
        if (!wide.image) fail("the cartoon gave no image");
        pencil.input(wide.image).run(s.ctx);
    }

private:
    // The cartoon without outlines; the pencil at the blur size and stroke opacity.
    static constexpr ops::Cartoon::Params kFlat{.line = 0};
    static ops::Pencil::Params sketch(Params const& p) { return {.amount = p.detail, .background = 100.0f - p.amount}; }

    kit::Child<ops::Cartoon> cartoon_;
    kit::Child<ops::Pencil> pencil_;
};

kit::Registration<PastelOperator> const registration("Pastel", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pastel
