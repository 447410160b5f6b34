// "lightMatte": a soft one-channel luminance matte of the picture: the "extract" child's luminance
// window at "position" and "range" (extract's other settings at their defaults: luminance,
// windowed, unpremultiplied), softened by the "blur" child at "blur" (that block's "size", both
// axes alike; 0 leaves the matte as it is). Every output identifier gives the same matte. It
// computes no pixel itself.
//
// Regions: what the blur reads of the matte, the matte reads of the picture; the output covers the
// request (the blur's), or the request within the picture without a blur.
#include "framework/Composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"

namespace fxx::op_lightMatte {
namespace {

struct Params {
    float position = 100;  // percent
    float range = 80;      // percent
    Point2D blur;          // one number sets both axes
};

class LightMatteOperator : public kit::Composite<LightMatteOperator, Params> {
public:
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the extract child takes it as it does
    static constexpr bool kNoInputResult = true;                         // no picture, and no failure
    static constexpr char kName[] = "lightMatte";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::position),
        kit::param("range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::range),
        kit::param("blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::blur),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, blur_);
        return Composite::init(ctx);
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
        extract_(s.in, {.position = s.p.position, .range = s.p.range}).input(s.src).run(matte);
        blur(s.in, s.p).input(matte.image).run(s.ctx);
    }

private:
    kit::Pass blur(InputContext const& in, Params const& p) const { return blur_(in, {.size = p.blur}); }

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;
};

kit::Registration<LightMatteOperator> const registration("Light Matte", caps::kEngines);

}  // namespace
}  // namespace fxx::op_lightMatte
