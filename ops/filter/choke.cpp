// "choke": shrinks (choke > 0) or spreads (choke < 0) the bright regions of a matte by a signed
// amount: the child "blur" softens the input by size |choke| (thousandths of the frame height,
// x 1.25), and the child "levels" re-thresholds it through a narrow input window, clamped to
// [0, 1]. The window's width t and its position e decide where the blurred edge lands:
//   t = 0.94 - 0.65 a for a = |choke| <= 1, else 0.31777 - 0.027777 min(a, 10) (0.04 from 10 on);
//   e = 0.5 + sign(choke) 0.35 sqrt(min(a, 1)), f = 1 - t;
//   input black = e f 100, input white = (1 - (1 - e) f) 100 (percent).
// Below |choke| 0.001 the input itself is the output and neither child runs.
//
// All pixel work is the children's, so both engines run it as they run "blur" and "levels"; what
// the choke reads around a region and how far its domain grows are the blur's.
#include <algorithm>
#include <cmath>

#include "framework/Composite.h"
#include "ops/colour/levels.h"
#include "ops/filter/blur.h"
#include "ops/filter/choke.h"

namespace fxx::op_choke {
namespace {

constexpr float kMinChoke = 0.001f;

using Params = ops::Choke::Params;

// The levels window of an amount, in percent.
struct Window {
    float black;
    float white;
};

Window windowOf(float v) {
    float const a = std::fabs(v);
    float const t = a <= 1.0f ? float(0.94 - double(0.65f * a)) : 0.31777f - 0.027777f * std::min(a, 10.0f);
    float const s = v > 0.0f ? 1.0f : -1.0f;
    float const e = 0.5f + s * 0.35f * std::sqrt(std::min(a, 1.0f));
    float const f = 1.0f - t;
    return {e * f * 100.0f, (1.0f - (1.0f - e) * f) * 100.0f};
}

class ChokeOperator : public kit::Composite<ChokeOperator, Params> {
public:
    static constexpr auto& kName = ops::Choke::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the children take it as they do
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("choke", ParamDef(0.0, -20.0, 20.0).setLabel("Choke")
            .setHint("above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)"),
            &Params::choke),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        levels_.init(ctx);
        return Composite::init(ctx);
    }

    // What it reads and where its output reaches are the blur's: asked, never restated.
    Box reads(Params const& p, InputContext const&, Box const& roi, OutputContext const& out) const {
        if (handOn(p)) return roi;
        return blur_(blurOf(p)).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const&, Box const& dod, OutputContext const& out) const {
        if (handOn(p)) return dod;
        OutputContext grown = out;
        grown.dod = dod;
        blur_(blurOf(p)).prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }
    bool handOn(Params const& p) const { return !(std::fabs(p.choke) >= kMinChoke); }

    void render(kit::Scene<Params> const& f) const {
        blur_(f.in, blurOf(f.p)).input(f.src).run(f.ctx);
        Window const w = windowOf(f.p.choke);
        levels_(f.in, {.inputBlack = w.black, .inputWhite = w.white, .clamp = true}).input(f.ctx.image).run(f.ctx);
    }

private:
    // The blur by the choke's magnitude on both axes.
    static ops::Blur::Params blurOf(Params const& p) {
        float const s = std::fabs(p.choke);
        return {.size = {s, s}};
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Levels> levels_;
};

kit::Registration<ChokeOperator> const registration("Choke", caps::kEngines);

}  // namespace
}  // namespace fxx::op_choke
