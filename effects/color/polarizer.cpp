// "polarizer": a polarising filter on a sky. An "extract" child selects the hues near "matte.color"
// (blue by default; "matte.range" wide), a "blur" child softens that by "matte.blur", and with
// "grad.enable" on a "gradient" child (its controls under "grad.", with its on-screen control)
// narrows it: "matteBlend" multiplies the two. Inside the resulting sky matte s a "colorCorrect"
// child (its basic controls under "cc.", darker by 50 and more saturated by 50 by default)
// corrects the straight source: corrected s + source (1 - s) by a "composite" child. A "gel" child
// (under "warming.", opacity 0 by default) then tints the whole frame.
//
// Outputs: "output" the result; "matte" the softened hue matte; "sky" the sky matte (times the
// gradient when it is on); "grad" the gradient matte, whether or not it is on.
// Regions: the hue matte is made over what the blur reads for the request (asked of the blur), so
// tiles equal the whole frame. Engines: the children's.
#include "effects/color/HueOf.h"
#include "framework/Child.h"
#include "framework/Composite.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/gel.h"
#include "ops/composite/composite.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/blur.h"
#include "ops/geometry/gradient.h"
#include "ops/matte/extract.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_polarizer {
namespace {

struct Params {
    Pixel matteColor{0.0f, 0.0f, 1.0f, 1.0f};
    float matteRange = 30;
    float matteBlur = 0;
    bool grad = false;
};

ID const kSky("sky"), kTemperature("temperature"), kGrad("grad"), kMatte("matte");

class PolarizerOperator : public kit::Composite<PolarizerOperator, Params> {
public:
    static constexpr char kName[] = "polarizer";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("grad", PortDef::alpha(String("Grad"))),
        kit::output("sky", PortDef::alpha(String("Sky"))),
        kit::group("sky", "Sky"),
        kit::children("sky"),
        kit::endGroup(),
        kit::group("temperature", "Temperature"),
        kit::children("temperature"),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::param("matte.color", ParamDef(Pixel{0.0f, 0.0f, 1.0f, 1.0f}).setLabel("Hue"), &Params::matteColor),
        kit::param("matte.range",
                   ParamDef(30.0, 0.0, 100.0)
                       .setLabel("Range")
                       .setHint("the sky's hue window: it falls from 1 at the hue to 0 at 1.33 x value percent of the "
                                "hue circle either side"),
                   &Params::matteRange),
        kit::param(
            "matte.blur",
            ParamDef(0.0, 0.0, 300.0)
                .setLabel("Blur")
                .setHint("softens the sky matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::matteBlur),
        kit::endGroup(),
        kit::group("grad", "Grad"),
        kit::param("grad.enable", ParamDef::boolean(false).addFlags(ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::grad),
        kit::children("grad"),
        kit::endGroup(),
    };

    // "grad.enable" switches the rest of its group and the gradient's on-screen control.
    UiDefinition const* uiDef() const override {
        static ScopedUiDefinition const def(kGrad, ID("gradient"), true);
        return &def;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, composite_, matteBlend_, blur_, extract_);
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kSky) {
            cc_.adapter().params(colorcorrect::baseParams()).defaults(
                kit::Typed<ops::ColorCorrect>::defaults({.saturation = 50, .brightness = -50}));
            cc_.init(ctx);
        } else if (name == kTemperature) {
            warming_.forward(ctx, {.color = Pixel{1.0f, 1.0f, 1.0f, 1.0f}, .opacity = 0});
        } else {
            gradient_.forward(ctx);
        }
    }

    // The source over what the blur reads for the request (the extract reads no more).
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(p, in).reads(out, roi);
    }

    void render(kit::Scene<Params> const& s) const {
        if (s.output == kGrad) {
            gradient_(s.in).run(s.ctx);
            return;
        }
        kit::ImagePtr const straight = s.engine.straighten(s.src);
        EvalContext hue = s.over(reads(s.p, s.in, s.request().roi, s.request()));
        extract_(s.in, {.selection = ops::Extract::Measure::Hue,
                        .position = color::huePosition(s.p.matteColor),
                        .range = s.p.matteRange})
            .input(s.src)
            .run(hue);
        blur(s.p, s.in).input(hue.image).run(s.ctx);
        if (s.output == kMatte) return;
        kit::ImagePtr const corrected = s.output == kit::kOutputId ? cc_(s.in).input(straight).render(s.ctx, s.box) : nullptr;
        if (s.p.grad) {
            kit::ImagePtr const sky = s.ctx.image;
            kit::ImagePtr const grad = gradient_(s.in).render(s.ctx, s.box);
            matteBlend_(s.in, {.mode = Value(std::int32_t(ops::MatteBlend::Mode::Multiply))})
                .input(ID("foreground"), grad)
                .input(ID("background"), sky)
                .run(s.ctx);
        }
        if (s.output == kSky) return;
        composite_(s.in)
            .input(ID("foreground"), corrected)
            .input(ID("background"), straight)
            .input(kMatte, s.ctx.image)
            .run(s.ctx);
        warming_(s.in).input(s.ctx.image).run(s.ctx);
    }

private:
    kit::Pass blur(Params const& p, InputContext const& in) const {
        return blur_(in, {.size = Point2D{p.matteBlur, p.matteBlur}});
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Gradient> gradient_{"grad", true};
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::ColorCorrect> cc_{"cc", true};
    kit::Child<ops::Gel> warming_{"warming", true};
    kit::Child<ops::MatteBlend> matteBlend_;
    kit::Child<ops::Extract> extract_;
};

kit::Registration<PolarizerOperator> const registration("Polarizer", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_polarizer
