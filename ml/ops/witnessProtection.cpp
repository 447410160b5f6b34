// "witnessProtection" (Witness Protection ML): hides the faces of a clip with the obscuration
// pipeline of ml/ops/Obscuration.h, the detections those of the face detection child
// "mlFaceDetection", whose parameters the user sets under "faceDetection".
//
// The detection child may read other frames of the clip (motion smoothing reads the first frame),
// so it runs through a TemporalExecContext over the effect's own input context, and is prepared
// through one too.
#include "ml/ops/Obscuration.h"
#include "ml/ops/TemporalExecContext.h"
#include "ml/ops/mlFaceDetection.h"

namespace fxx::op_witnessProtection {
namespace {

ID const kScope("faceDetection");

class WitnessProtectOperator : public obscuration::ObscuringEffect<WitnessProtectOperator> {
public:
    static constexpr char kName[] = "witnessProtection";
    static inline kit::Decl<obscuration::Params> const kDecl{
        obscuration::ports("Face Detection Matte", "Face Detection Overlay"),
        obscuration::detectionRows("faceDetection", "Face Detection ML"),
        obscuration::obscurationRows(),
    };

    UiDefinition const* uiDef() const override {
        static obscuration::Ui const ui("faceDetection");
        return &ui;
    }

    // Every parameter of the face detector under "faceDetection.", with its groups.
    void initChildren(InitContext& ctx) {
        Operator::ScopedInitContextDelegate scoped(kScope, ctx, true);
        detection_.params();
        detection_.init(ID(ops::MLFaceDetection::kName), scoped);
    }

    void prepareDetection(InputContext const& in, OutputContext const& out) const {
        Operator::ScopedInputContextDelegate const scoped(kScope, in);
        TemporalExecContext temporal(detection_, scoped, in);
        OutputContext copy = out;
        temporal.prepareOp(ID("output"), copy);
    }

    // The face matte into ctx through the temporal context; true when the child gave one.
    bool detect(InputContext const& in, EvalContext& ctx, obscuration::ImagePtr const&) const {
        Operator::ScopedInputContextDelegate const scoped(kScope, in);
        TemporalExecContext temporal(detection_, scoped, in);
        return temporal.evalOp(ID("output"), ctx);
    }

private:
    OpAdapter detection_;  // run through a TemporalExecContext, so held by its adapter
};

kit::Registration<WitnessProtectOperator> const registration("Witness Protection ML",
                                                             caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_witnessProtection
