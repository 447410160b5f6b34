// "licensePlateML" (License Plate ML): hides the licence plates of a clip with the obscuration
// pipeline of ml/ops/Obscuration.h, the detections those of "mlLicensePlateDetection", whose
// parameters the user sets under "licensePlateML". The detector sees only the current frame (it is
// given the source picture and never prepared); when the learning library declines a frame the
// detector leaves that frame in the context, so the frame shows unobscured.
#include "ml/ops/Obscuration.h"
#include "ml/ops/mlLicensePlateDetection.h"

namespace fxx::op_licensePlateML {
namespace {

class LicensePlateMLOperator : public obscuration::ObscuringEffect<LicensePlateMLOperator> {
public:
    static constexpr char kName[] = "licensePlateML";
    // A plate spans much of the frame: the obscuring blur's lines about it read all of it.
    static constexpr bool kWideParts = true;
    static inline kit::Decl<obscuration::Params> const kDecl{
        obscuration::ports("License Plate Matte", "License Plate Overlay"),
        obscuration::detectionRows("licensePlateML", "License Plate ML"),
        obscuration::obscurationRows(),
    };

    UiDefinition const* uiDef() const override {
        static obscuration::Ui const ui("licensePlateML");
        return &ui;
    }

    // Every parameter of the plate detector under "licensePlateML.".
    void initChildren(InitContext& ctx) { detection_.forward(ctx); }

    bool detect(InputContext const& in, EvalContext& ctx, obscuration::ImagePtr const& src) const {
        return detection_(in).input(src).run(ctx);
    }

private:
    kit::Child<ops::MLLicensePlateDetection> detection_{"licensePlateML", true};
};

kit::Registration<LicensePlateMLOperator> const registration("License Plate ML", caps::kEngines);

}  // namespace
}  // namespace fxx::op_licensePlateML
