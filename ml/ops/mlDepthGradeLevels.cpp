// "mlDepthGradeLevels": grades Depth Map ML's normalised grey map before anything else refines it.
// The children run in turn on the picture the one before left:
//   1. "colorCorrect" with "brightness", "contrast" and "gamma" as given (its own scale);
//   2. "levels" with input black "blackLevel" ("Level Far") and input white "whiteLevel" ("Level
//      Near"), in percent, clamped: map values at the far level and below become 0, at the near
//      level and above 1. A far level above the near one is passed on as it is.
// No ports of its own: it reads "input" and answers whatever output is asked for. An evaluation
// aborted after the input runs neither child.
//
// Regions and engines: the children's (both per-pixel, on both engines).
#include "framework/Caps.h"
#include "framework/Composite.h"
#include "ml/ops/mlDepthGradeLevels.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/levels.h"

namespace fxx::op_mlDepthGradeLevels {
namespace {

using Params = ops::MLDepthGradeLevels::Params;

// The bit the host keeps with the brightness slider's stored word.
constexpr std::uint32_t kBrightnessWord = 0x100;

class GradeLevelsOperator : public kit::Composite<GradeLevelsOperator, Params> {
public:
    static constexpr auto& kName = ops::MLDepthGradeLevels::kName;
    // The map is opaque grey: taken as it comes.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::param("brightness",
                   ParamDef(0.0, -100.0, 100.0, kBrightnessWord)
                       .setLabel("Brightness")
                       .setHint("percent gain of the map's grey: -100 black, 100 twice as bright"),
                   &Params::brightness),
        kit::param("contrast",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent: the grey g becomes k g + (1 - k) 0.5 with k = 1 + value / 100"),
                   &Params::contrast),
        kit::param(
            "gamma",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Gamma")
                .setHint("percent strength of the tone curve: 50 lifts a grey of 0.5 to 0.74, -50 lowers it to 0.26"),
            &Params::gamma),
        kit::param("blackLevel",
                   ParamDef(0.0, -50.0, 150.0)
                       .setLabel("Level Far")
                       .setHint("percent of the graded grey that becomes 0 (far); below it stays 0"),
                   &Params::blackLevel),
        kit::param("whiteLevel",
                   ParamDef(100.0, -50.0, 150.0)
                       .setLabel("Level Near")
                       .setHint("percent of the graded grey that becomes 1 (near); above it stays 1"),
                   &Params::whiteLevel),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, colorCorrect_, levels_);
        return Composite::init(ctx);
    }

    bool render(kit::Scene<Params> const& s) const {
        if (s.ctx.aborted()) return false;
        colorCorrect_(s.in, {.brightness = s.p.brightness, .contrast = s.p.contrast, .gamma = s.p.gamma})
            .input(s.src)
            .run(s.ctx);
        levels_(s.in, {.inputBlack = s.p.blackLevel, .inputWhite = s.p.whiteLevel, .clamp = true})
            .input(s.ctx.image)
            .run(s.ctx);
        return true;
    }

private:
    kit::Child<ops::ColorCorrect> colorCorrect_;
    kit::Child<ops::Levels> levels_;
};

kit::Registration<GradeLevelsOperator> const registration("Grade Levels", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mlDepthGradeLevels
