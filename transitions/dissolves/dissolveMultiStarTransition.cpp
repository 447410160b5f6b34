// "dissolveMultiStarTransition", the Multi-Star Dissolve: star glints grow out of the highlights of
// the mixed picture towards the middle of the transition and shrink away again ("multiStar").
//
//     out = colour correction of multiStar(mix(F, B, ramp)) with "size" = size x peak,
//           "brightness" = brightness x peak, "matte.position" = position x peak with
//           "Auto-animate Matte" on (the matte then takes in more of the picture as the stars
//           grow), the user's position with it off
//
// The star's parameters are the user's under "multiStar." ("multiStar.size" 35 by default); the
// dissolve's own switch "multiStar.animate.position" comes before them. At both ends the star has
// no size and the child hands the mix on: the ends are the clips.
//
// Regions: the stars reach around the region, so the clips are mixed over the frame when they do.
// Engines: the mix and the star run on the evaluation's engine; CPU and OpenCL agree as the star
// does.
#include "effects/lights/multiStar.h"
#include "ops/matte/extract.h"
#include "transitions/dissolves/DissolveMember.h"

namespace fxx::op_dissolveMultiStarTransition {
namespace {

struct Params {
    bool animatePosition = true;
};

class DissolveMultiStar : public MixPassMember {
public:
    static constexpr char kName[] = "dissolveMultiStarTransition";
    // Declared through the "multiStar" scope, before the star's own.
    static inline kit::Decl<Params> const kDecl{
        kit::param("animate.position", ParamDef::boolean(true).setLabel("Auto-animate Matte"), &Params::animatePosition),
    };

    DissolveMultiStar() : MixPassMember(kName, {0, 0, 50}, 60, ChildGroup{"multiStar", "Multi Star", "multiStar"}) {}

protected:
    void declareOwn(InitContext& scoped) override { kDecl.declare(scoped); }
    void configure(OpAdapter& child) override {
        child.params().defaults(kit::Typed<ops::MultiStar>::defaults({.size = 35}));
    }
    // The highlight matte's edge turns on small differences of the mix.
    bool mixesInFloat() const override { return true; }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        Settings s = typedPass<ops::MultiStar>(child_, scoped, [&](ops::MultiStar::Params& q) {
            scaleBy(q.size, v.peak);
            scaleBy(q.brightness, v.peak);
        });
        float const k = kDecl.read(scoped, kName).animatePosition ? v.peak : 1.0f;
        Settings const matte = typedPassThrough<ops::Extract>(child_, scoped, "matte",
                                                              [&](ops::Extract::Params& q) { scaleBy(q.position, k); });
        s.insert(s.end(), matte.begin(), matte.end());
        return s;
    }
};

kit::Registration<DissolveMultiStar> const registration("DissolveMultiStarTransition", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveMultiStarTransition
