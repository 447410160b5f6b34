// "maskAndTrackHosted": the whole parameter set the host layer attaches to an effect with the
// mask-and-track flag and up to five parameter tracks, in one operator. It runs the adaptor
// (MaskAndTrackAdaptor) with the mask part over five placeholder tracks (trk0 to trk4, labelled
// "dummy", each with its "use" switch and all ten offsets), so what it declares is what the stable
// identifier table keeps under its name (base 2001). It renders nothing: eval leaves the
// evaluation context as it is and succeeds, prepare fails only for an empty request. Its UI
// definition does nothing (the host layer routes the mask part's changes to the Pickwell child).
#include <memory>

#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "tracking/MaskAndTrackAdaptor.h"
#include "tracking/ParamTrackSet.h"

namespace fxx::op_maskAndTrackHosted {
namespace {

struct Params {};

class UiDef : public UiDefinition {
public:
    void changed(ID const&, ChangeContext const&) const override {}
    void update(ID const&, UpdateContext const&) const override {}
};

class MaskAndTrackHostedOperator : public kit::Op<MaskAndTrackHostedOperator, Params> {
public:
    static constexpr char kName[] = "maskAndTrackHosted";
    static inline kit::Decl<Params> const kDecl{kit::children()};

    // The adaptor over five placeholder tracks, the mask part asked for; both live only here.
    void initChildren(InitContext& ctx) {
        MaskAndTrackAdaptor adaptor;
        ParamTrackSet tracks;
        for (std::int32_t i = 0; i < adaptor.trackCount; ++i) tracks.append(std::make_unique<ParamTrackSet::GenericTrack>(i));
        adaptor.init(ctx, &tracks, true);
    }

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool eval(ID const&, InputContext const&, EvalContext&) const override { return true; }
};

kit::Registration<MaskAndTrackHostedOperator> const registration("Mask and Track Hosted", caps::kEngines);

}  // namespace
}  // namespace fxx::op_maskAndTrackHosted
