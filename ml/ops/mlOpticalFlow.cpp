// "mlOpticalFlow": the learned optical flow between a frame and its neighbour (two float channels,
// horizontal and vertical motion in pixels). The flow comes from the outside learning library;
// without one (this build links none) the model menu offers only "Not Supported" and the operator
// gives no output.
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "ml/ops/mlOpticalFlow.h"

namespace fxx::op_mlOpticalFlow {
namespace {

using Params = ops::MLOpticalFlow::Params;
using DeInterlace = ops::MLOpticalFlow::DeInterlace;

// The bit that layer (image input) parameters carry.
constexpr std::uint32_t kLayer = 0x10;

class MLOpticalFlowOperator : public kit::Op<MLOpticalFlowOperator, Params> {
public:
    static constexpr auto& kName = ops::MLOpticalFlow::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source Layer"),
        kit::output("output", "Output"),
        kit::param("source", ParamDef::input(ID("source"), kLayer).setLabel("Source Layer")),
        kit::param("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}).setLabel("Model"),
                   &Params::modelNum),
        kit::param("deInterlace",
                   kit::menu(DeInterlace::Off, {"Off", "Field Double", "Interpolate"},
                             ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                       .setLabel("DeInterlace Mode"),
                   &Params::deInterlace),
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui;
        return &ui;
    }

    // No learning library: nothing to measure the flow with.
    bool eval(ID const&, InputContext const&, EvalContext& ctx) const override {
        ctx.image.reset();
        return false;
    }
};

kit::Registration<MLOpticalFlowOperator> const registration("Optical Flow ML", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mlOpticalFlow
