// "denoise": the wavelet noise reduction that "toneAdjust" and the beauty effects create as a child,
// with its ports and its "threshold" ("Amount", 0 to 75). Until its shrinkage is built it is a
// declared pass-through: every render hands the input on untouched, so parents can already create,
// set and run it.
#include "framework/Filter.h"

namespace fxx::op_denoise {
namespace {

struct Params {
    float threshold = 10;
};

class DenoiseOperator : public kit::Filter<DenoiseOperator, Params> {
public:
    static constexpr char kName[] = "denoise";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("threshold", ParamDef(10.0, 0.0, 75.0).setLabel("Amount"), &Params::threshold),
    };

    bool identity(Params const&, OutputContext const&) const { return true; }
    void render(kit::Frame<Params> const&) const {}
};

kit::Registration<DenoiseOperator> const registration("Denoise", caps::kEngines);

}  // namespace
}  // namespace fxx::op_denoise
