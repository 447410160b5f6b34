// "selection": a soft selection matte of a band of the picture's luminance: the "extract" child's
// windowed luminance at "position" and "range" (the child's own parameters, shown as this
// operator's), softened by the "blur" child at "blur" (that block's units, both axes alike). The
// extract child keeps its other defaults. It computes no pixel itself.
//
// Regions: what the blur reads of the matte, the matte reads of the picture; the output covers the
// request (the blur's), or the request within the picture without a blur.
#include "framework/Composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"
#include "ops/matte/selection.h"

namespace fxx::op_selection {
namespace {

using Params = ops::Selection::Params;

// The blur's size as the blur reads the value handed on: a point, or one number for both axes.
Point2D blurSize(Params const& p) { return kit::detail::readPoint(p.blur); }

class SelectionOperator : public kit::Composite<SelectionOperator, Params> {
public:
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the extract child takes it as it does
    static constexpr bool kNoInputResult = true;                         // no picture, and no failure
    static constexpr auto& kName = ops::Selection::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::children(),  // "position", "range"
        kit::param("blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::blur),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);  // nothing forwarded
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        extract_.adapter().params(StringList{String("position"), String("range")});
        extract_.init(ctx);
    }

    // What the blur reads for the request (the extract child reads what it writes).
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(in, p).reads(out, roi);
    }

    // The matte is one channel (as extract makes it) and spreads as the blur does.
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        out.roi = reads(p, in, out.roi, out);
        in.prepare(kit::kInputId, out);
        extract_(in).prepareOp(kit::kOutputId, out);  // one channel
        OutputContext spread = out;  // the blur spreads the matte's domain
        blur(in, p).prepareOp(kit::kOutputId, spread);
        out.dod = spread.dod;
        return !out.dod.isEmpty();
    }

    // The matte over what the blur reads, then the blur over the request.
    void render(kit::Scene<Params> const& s) const {
        EvalContext matte = s.over(reads(s.p, s.in, s.request().roi, s.request()));
        extract_(s.in).input(s.src).run(matte);
        blur(s.in, s.p).input(matte.image).run(s.ctx);
    }

private:
    kit::Pass blur(InputContext const& in, Params const& p) const { return blur_(in, {.size = blurSize(p)}); }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Extract> extract_;  // "position" and "range" are the user's, shown as this operator's
};

kit::Registration<SelectionOperator> const registration("Selection", caps::kEngines);

}  // namespace
}  // namespace fxx::op_selection
