// "dayForNight", the Day for Night: daylight footage given a night look by four children in a
// fixed chain, no pixel arithmetic of its own:
//
//   D = mix(foreground blur(S, "blur"), background S, "opacity")   (the diffusion)
//   M = gel(D)            its four parameters the user's under "moonlight.", colour (54/255, .5, 1, 1)
//   output = colorCorrect(M)  its ten basic controls the user's under "cc.", saturation -40,
//                             contrast 30, gamma -15
//
// S is the input as made ready for the engine; each child takes it as its own alpha rule says.
// Regions: the input is read over what the blur reads for the request (asked of it; the gel, mix
// and correction read nothing around), so tiles equal the whole frame; the domain is the input's
// grown as the blur grows it. No input gives no output (false). Engines: the children's.
#include "framework/Composite.h"
#include "framework/RowBands.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/gel.h"
#include "ops/composite/mix.h"
#include "ops/filter/blur.h"

namespace fxx::op_dayForNight {
namespace {

using kit::ImagePtr;

struct Params {
    Point2D blur{50, 50};
    float opacity = 50;
};

ID const kMoonlight("moonlight"), kCc("cc");

class DayForNightOperator : public kit::Composite<DayForNightOperator, Params> {
public:
    static constexpr char kName[] = "dayForNight";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("diffusion", "Diffusion"),
        kit::param("blur", ParamDef::gangedBlur(50.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::param("opacity",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent of the blurred picture mixed over the sharp one"),
                   &Params::opacity),
        kit::endGroup(),
        kit::group("moonlight", "Moonlight"),
        kit::children("moonlight"),
        kit::endGroup(),
        kit::group("cc", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, mix_, blur_);
        return Composite::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kMoonlight) {
            gel_.forward(ctx, {.color = Pixel{54.0f / 255.0f, 0.5f, 1.0f, 1.0f}});
        } else {
            cc_.adapter().params(colorcorrect::baseParams()).defaults(kit::Typed<ops::ColorCorrect>::defaults(
                {.saturation = -40, .contrast = 30, .gamma = -15}));
            cc_.init(ctx);
        }
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = p.blur}).reads(out, roi);
    }

    Box domain(Params const& p, InputContext const& in, Box const& dod, OutputContext const& out) const {
        OutputContext grown = out;
        grown.dod = dod;
        blur_(in, {.size = p.blur}).prepareOp(kit::kOutputId, grown);
        return dod.unite(grown.dod);
    }

    void render(kit::Scene<Params> const& s) const {
        blur_(s.in, {.size = s.p.blur}).input(s.src).run(s.ctx);
        if (!s.ctx.image) fail("the blur gave no picture");
        ImagePtr const blurred = s.ctx.image;
        // The mix, the gel and the correction are rules of each pixel alone: on the CPU a band of
        // rows at a time, their pictures kept in the cache (kit::inRowBands).
        if (kit::hostFloatRGBA(*s.src))
            if (ImagePtr const banded = kit::inRowBands(s.engine, s.ctx, s.box, [&](EvalContext& band) {
                    return graded(s, blurred, band);
                })) {
                s.ctx.image = banded;
                return;
            }
        if (!graded(s, blurred, s.ctx)) fail("a child gave no picture");
    }

private:
    // The blurred picture mixed over the source, tinted by the gel and corrected, over the
    // context's request; false where a child gives nothing.
    bool graded(kit::Scene<Params> const& s, ImagePtr const& blurred, EvalContext& ctx) const {
        mix_(s.in, {.amount = s.p.opacity}).input(ID("foreground"), blurred).input(ID("background"), s.src).run(ctx);
        if (!ctx.image) return false;
        gel_(s.in).input(ctx.image).run(ctx);
        if (!ctx.image) return false;
        cc_(s.in).input(ctx.image).run(ctx);
        return ctx.image != nullptr;
    }

    kit::Child<ops::ColorCorrect> cc_{"cc", true};
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Gel> gel_{"moonlight", true};
    kit::Child<ops::Mix> mix_;
};

kit::Registration<DayForNightOperator> const registration("Day for Night", caps::kEngines);

}  // namespace
}  // namespace fxx::op_dayForNight
