// "mlDepthEstimation": the learned depth map of its input. The estimate comes from the outside
// learning library; without one (this build links none) the model menu offers only "Not Supported"
// and the operator gives no output, so a parent falls back as it does for a missing depth source.
//
// Declared here: the ports, the model and output-mode menus and the "cc" (Refine Depth) and "rm"
// (Matte Tools) groups with their "enable" switches, which parents place under a scope of their
// own ("zmap.depthML" in the lens blur) and whose switches disable the rest of their group.
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "ml/ops/mlDepthEstimation.h"

namespace fxx::op_mlDepthEstimation {
namespace {

using Params = ops::MLDepthEstimation::Params;
using OutputMode = ops::MLDepthEstimation::OutputMode;

class UiDef : public UiDefinition {
public:
    UiDef() {
        addDisabler(ID("cc.enable"));
        addDisabler(ID("rm.enable"));
    }
};

class MLDepthEstimationOperator : public kit::Op<MLDepthEstimationOperator, Params> {
public:
    static constexpr auto& kName = ops::MLDepthEstimation::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}).setLabel("Model"),
                   &Params::modelNum),
        kit::param("outputMode",
                   kit::menu(OutputMode::BwMatte,
                             {"B-W Matte", "Heat Map", "Alpha Channel", "Multiply Alpha", "Screen Alpha", "Stencil Alpha"},
                             ParamDef::kFlag_ReportChanges)
                       .setLabel("Output Mode"),
                   &Params::outputMode),
        kit::group("cc", "Refine Depth", InitContext::kGroup_Collapsed),
        kit::param("cc.enable", ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel("Enable"), &Params::refine),
        kit::endGroup(),
        kit::group("rm", "Matte Tools", InitContext::kGroup_Collapsed),
        kit::param("rm.enable", ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::matteTools),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    // No learning library: nothing to estimate with.
    bool eval(ID const&, InputContext const&, EvalContext& ctx) const override {
        ctx.image.reset();
        return false;
    }
};

// A stand-in until its whole parameter set is declared: Lens Blur ML creates it, and the service
// loads it with Motion Blur ML's library, but hosts are not offered it as an effect yet.
kit::Registration<MLDepthEstimationOperator> const registration("Depth Map ML", caps::kEngines, kit::Status::StandIn);

}  // namespace
}  // namespace fxx::op_mlDepthEstimation
