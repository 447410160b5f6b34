// "selection": a soft selection matte of a band of the picture's luminance: the "extract" child's
// windowed luminance at "position" and "range" (the child's own parameters, shown as this
// operator's), softened by the "blur" child at "blur" (that block's units, both axes alike). The
// extract child keeps its other defaults. It computes no pixel itself (SoftMatte.h).
//
// Regions: what the blur reads of the matte, the matte reads of the picture; the output covers the
// request (the blur's), or the request within the picture without a blur.
#include "ops/matte/SoftMatte.h"
#include "ops/matte/selection.h"

namespace fxx::op_selection {
namespace {

using Params = ops::Selection::Params;

class SelectionOperator : public softmatte::SoftMatte<SelectionOperator, Params> {
public:
    static constexpr auto& kName = ops::Selection::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::children(),  // "position", "range"
        kit::shown("position", ParamDef(100.0, 0.0, 100.0), &Params::position),
        kit::shown("range", ParamDef(80.0, 0.0, 100.0), &Params::range),
        kit::param(
            "blur",
            ParamDef(0.0, 0.0, 300.0)
                .setLabel("Blur")
                .setHint("softens the selection: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::blur),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);  // nothing forwarded
        return SoftMatte::init(ctx);
    }
    // "position" and "range" are the user's, shown as this operator's.
    void initChildren(InitContext& ctx) {
        extract_.forwardOnly(ctx, extract_.ids(&ops::Extract::Params::position, &ops::Extract::Params::range));
    }

    ops::Extract::Params extractOf(Params const&) const { return {}; }
    // As the blur reads the value handed on: a point, or one number for both axes.
    Point2D blurOf(Params const& p) const { return kit::detail::readPoint(p.blur); }
};

kit::Registration<SelectionOperator> const registration("Selection", caps::kEngines);

}  // namespace
}  // namespace fxx::op_selection
