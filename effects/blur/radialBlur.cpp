// "radialBlur": the Radial Blur effect: a zoom and spin about a centre, rendered by the child
// "smearBlur" with a path built from the effect's few parameters. It does no pixel arithmetic.
//
// With r = "radialAmount" / 100 and R = 0.74 r:
//   "Zoom": scale from 100 % to 100 (1 + R) % (100 / (1 - R) % for a negative amount), angle from 0
//           to the rotation amount: the unscaled image smeared outward;
//   "Blur": scale from 100 / S to 100 S % with S = |R / 2| + 1, angle from minus to plus the
//           rotation amount: spread to both sides of the image (the amount's sign does not matter).
// The falloff reaches the child negated, so a positive falloff weights the unscaled end most.
//
// Regions: the domain is the input's (the smear is not allowed to grow it); what it reads is what
// the child reads for the region, asked through the child's pass.
#include <cmath>

#include "effects/blur/smearBlur.h"
#include "framework/Composite.h"
#include "framework/Layers.h"

namespace fxx::op_radialBlur {
namespace {

enum class BlurMode { Blur, Zoom };
using SmoothMode = ops::SmearBlur::SmoothMode;
using SmearEdge = ops::SmearBlur::EdgeMode;

struct Params {
    BlurMode blurMode = BlurMode::Blur;
    Point2D center;
    float radialAmount = 0;
    float rotationAmount = 0;  // degrees
    float falloff = 0;
    SmoothMode smoothMode = SmoothMode::Automatic;
    double smoothness = 50;
    SmearEdge edgeMode = SmearEdge::Reflect;
    kit::BlendMode applyMode = kit::BlendMode::None;
    float applyMix = 100;
};

// The smear path's ends.
struct Ends {
    float scaleStart, scaleEnd;  // factors
    float angleStart, angleEnd;  // degrees
};

Ends endsOf(Params const& p) {
    float const r = p.radialAmount / 100.0f;
    float const R = 0.74f * r;
    if (p.blurMode == BlurMode::Zoom)
        return {1.0f, R >= 0 ? 1.0f + R : 1.0f / (1.0f - R), 0.0f, p.rotationAmount};
    float const s = std::abs(R / 2) + 1;
    return {1.0f / s, s, -p.rotationAmount, p.rotationAmount};
}

class RadialBlurOperator : public kit::Composite<RadialBlurOperator, Params> {
public:
    static constexpr char kName[] = "radialBlur";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the child premultiplies
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("blurMode", kit::menu(BlurMode::Blur, {"Blur", "Zoom"}).setLabel("Blur Type"), &Params::blurMode),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::center),
        kit::param("radialAmount",
                   ParamDef(20.0f, -1000.0f, 1000.0f)
                       .setLabel("Radial Amount")
                       .setHint("percent: the zoom's reach, the scale changing by 0.74 x value percent along the smear "
                                "(Blur: both ways)"),
                   &Params::radialAmount),
        kit::param("rotationAmount", ParamDef::angle(0.0f).setLabel("Rotation Amount"), &Params::rotationAmount),
        kit::param(
            "falloff",
            ParamDef(0.0f, -100.0f, 100.0f)
                .setLabel("Falloff")
                .setHint("percent: the samples weigh more at the unscaled end above 0, at the scaled end below 0"),
            &Params::falloff),
        kit::param("smoothMode", kit::menu(SmoothMode::Automatic, {"Automatic", "Manual"}).setLabel("Smooth Mode"),
                   &Params::smoothMode),
        kit::param("smoothness",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Smoothness")
                       .setHint("percent: samples along the path beyond the least, 4 x (value / 100)^2 x its length in "
                                "pixels (100 in Manual)"),
                   &Params::smoothness),
        kit::param("edgeMode",
                   kit::menu(SmearEdge::Reflect, {"Transparent", "Repeat", "Reflect"}).setLabel("Edge Mode"),
                   &Params::edgeMode),
        kit::param("applyMode", kit::menu(kit::BlendMode::None, kit::blendModeItems()).setLabel("Blend Mode"),
                   &Params::applyMode),
        kit::param("applyMix",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Blend Mix")
                       .setHint("percent of the blended result mixed over the picture; 0 gives the picture back"),
                   &Params::applyMix),
    };

    bool init(InitContext& ctx) override {
        smear_.init(ctx);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return smear(in, p).reads(out, roi);
    }

    void render(kit::Scene<Params> const& s) const { smear(s.in, s.p).input(s.src).run(s.ctx); }

private:
    kit::Pass smear(InputContext const& in, Params const& p) const {
        Ends const e = endsOf(p);
        return smear_(in, {.smoothMode = p.smoothMode,
                           .smoothness = p.smoothness,
                           .centerStart = p.center,
                           .scaleStart = e.scaleStart * 100.0f,
                           .scaleEnd = e.scaleEnd * 100.0f,
                           .angleStart = e.angleStart,
                           .angleEnd = e.angleEnd,
                           .falloff = -p.falloff,
                           .applyMode = p.applyMode,
                           .applyMix = p.applyMix,
                           .edgeMode = p.edgeMode});
    }

    kit::Child<ops::SmearBlur> smear_;
};

kit::Registration<RadialBlurOperator> const registration("Radial Blur", caps::kEngines | Cap::Tag17);

}  // namespace
}  // namespace fxx::op_radialBlur
