// The gel tints of the "SLX Grads & Tints" category, each a GelsOperatorBase that only chooses its
// colour, the defaults of the gel's parameters and whether the gradient starts on:
//
//   "sepia"         colour from "amount" (a = amount / 100): (201, 201 - 121 a, 201 (1 - a)) / 255,
//                   so 0 is the grey (201, 201, 201), 50 (201, 140.5, 100.5), 100 (201, 80, 0);
//                   no "color" parameter
//   "photographic"  "color" (237, 250, 135) / 255
//   "skinTone"      "color" (244, 204, 171) / 255, "highlights" 25
//   "colorGrad"     "color" (253, 184, 18) / 255, "highlights" 0, the gradient on
//   "gels"          the gel's own defaults
//
// Everything else (ports, groups, regions, engines, the gradient) is the base's.
#include "effects/gradient_tint/colorGrad.h"
#include "ops/colour/GelsOperatorBase.h"

namespace fxx::op_gelTints {
namespace {

// Colours written as whole 255ths.
Pixel color255(int r, int g, int b) { return Pixel{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

struct SepiaParams {
    float amount = 50;
};

class SepiaOperator : public GelsOperatorBase {
public:
    static constexpr char kName[] = "sepia";
    static inline kit::Decl<SepiaParams> const kDecl{
        kit::param("amount",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent from grey (0) through the sepia brown to orange (100)"),
                   &SepiaParams::amount),
    };

    Pixel getColor(InputContext const& in) const override {
        float const a = kDecl.read(in, kName).amount / 100.0f;
        float const grey = 0.78823531f;  // 201 / 255
        return Pixel{grey, (1.0f + a * -0.60199004f) * grey, (1.0f - a) * grey, 1.0f};
    }
    bool colorIsComputed() const override { return true; }
    void addColorParameters(InitContext& ctx) override {
        kDecl.declare(ctx);
        GelsOperatorBase::addColorParameters(ctx);
    }
};

class PhotographicOperator : public GelsOperatorBase {
public:
    static constexpr char kName[] = "photographic";
    ops::Gel::Params shown() const override { return {.color = color255(237, 250, 135)}; }
};

class SkinToneOperator : public GelsOperatorBase {
public:
    static constexpr char kName[] = "skinTone";
    ops::Gel::Params shown() const override { return {.color = color255(244, 204, 171), .highlights = 25}; }
};

class ColorGradOperator : public GelsOperatorBase {
public:
    static constexpr auto& kName = ops::ColorGrad::kName;
    bool gradIsEnabled() const override { return true; }
    ops::Gel::Params shown() const override { return {.color = color255(253, 184, 18), .highlights = 0}; }
};

class GelsOperator : public GelsOperatorBase {
public:
    static constexpr char kName[] = "gels";
};

kit::Registration<SepiaOperator> const sepia("Sepia", caps::kBlockOverlay);
kit::Registration<PhotographicOperator> const photographic("Photographic", caps::kBlockOverlay);
kit::Registration<SkinToneOperator> const skinTone("Skin Tone", caps::kBlockOverlay);
kit::Registration<ColorGradOperator> const colorGrad("Color Grad", caps::kBlockOverlay);
kit::Registration<GelsOperator> const gels("Gels", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_gelTints
