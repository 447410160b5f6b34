// "lightMatte": a soft one-channel luminance matte of the picture: the "extract" child's luminance
// window at "position" and "range" (extract's other settings at their defaults: luminance,
// windowed, unpremultiplied), softened by the "blur" child at "blur" (that block's "size", both
// axes alike; 0 leaves the matte as it is). Every output identifier gives the same matte. It
// computes no pixel itself (SoftMatte.h).
//
// Regions: what the blur reads of the matte, the matte reads of the picture; the output covers the
// request (the blur's), or the request within the picture without a blur.
#include "ops/matte/SoftMatte.h"

namespace fxx::op_lightMatte {
namespace {

struct Params {
    float position = 100;  // percent
    float range = 80;      // percent
    Point2D blur;          // one number sets both axes
};

class LightMatteOperator : public softmatte::SoftMatte<LightMatteOperator, Params> {
public:
    static constexpr char kName[] = "lightMatte";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::position),
        kit::param("range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::range),
        kit::param("blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::blur),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, blur_);  // nothing forwarded
        return SoftMatte::init(ctx);
    }

    ops::Extract::Params extractOf(Params const& p) const { return {.position = p.position, .range = p.range}; }
    Point2D blurOf(Params const& p) const { return p.blur; }
};

kit::Registration<LightMatteOperator> const registration("Light Matte", caps::kEngines);

}  // namespace
}  // namespace fxx::op_lightMatte
