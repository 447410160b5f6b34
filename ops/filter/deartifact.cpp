// "deartifact" ("DeArtifact"): softens colour artefacts by blurring the picture's chroma, "blur"
// pixels across and down (a ganged pair, (4, 0) by default). The keyer creates it as a child and
// forwards its parameters under its "DeArtifact" group. Until its chroma stage is built it is a
// declared pass-through: every render hands the input on untouched, so parents can already create,
// set and run it.
#include "framework/Filter.h"

namespace fxx::op_deartifact {
namespace {

struct Params {
    Point2D blur{4, 0};  // pixels
};

class DeartifactOperator : public kit::Filter<DeartifactOperator, Params> {
public:
    static constexpr char kName[] = "deartifact";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("blur", ParamDef(Point2D{4, 0}, Point2D{0, 0}, Point2D{50, 50}, ParamDef::kFlag_GangedBlur).setLabel("Blur"),
                   &Params::blur),
    };

    bool identity(Params const&, OutputContext const&) const { return true; }
    void render(kit::Frame<Params> const&) const {}
};

kit::Registration<DeartifactOperator> const registration("DeArtifact", caps::kEngines);

}  // namespace
}  // namespace fxx::op_deartifact
