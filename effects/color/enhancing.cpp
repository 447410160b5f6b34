// "enhancing": raises the saturation of the pixels whose hue lies near "color", like an enhancing
// filter for reds, greens or blues. An "extract" child makes a hue matte around the colour's hue
// (its "range" the user's), a "blur" child softens it by "blur", a "colorEngine" child saturates
// the source by "amount" (its master saturation), and a "composite" child mixes the saturated
// picture over the source through the softened matte: saturated s + source (1 - s), s the matte.
// "preset" only sets "color" (Red, Green, Blue) when it changes; rendering never reads it.
//
// Outputs: "output" the result; "matte" the softened hue matte alone (only the extract and blur run).
// Regions: the hue matte is made over what the blur reads for the request (asked of the blur), so
// tiles equal the whole frame. Engines: the children's.
#include "effects/color/HueOf.h"
#include "framework/Child.h"
#include "framework/Composite.h"
#include "framework/UiRules.h"
#include "ops/colour/colorEngine.h"
#include "ops/composite/composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"

namespace fxx::op_enhancing {
namespace {

enum class Preset { Custom, Red, Green, Blue };

StringList const& presetItems() {
    static StringList const items{String("Custom"), String("Red"), String("Green"), String("Blue")};
    return items;
}

struct Params {
    float amount = 50;
    Preset preset = Preset::Red;
    Pixel color{1.0f, 0.0f, 0.0f, 1.0f};
    float blur = 0;
};

ID const kPreset("preset"), kColor("color"), kMatte("matte");

// "preset" sets "color" to its colour; "Custom" (or a value outside the menu) leaves it.
void setPresetColor(UiDefinition::ChangeContext const& ctx) {
    static Pixel const colors[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    std::int32_t const i = ParamHelper::getEnum(ctx.getValue(kPreset), presetItems());
    if (i >= 1 && i <= 3) ctx.setValue(kColor, Value(colors[i - 1]));
}

class EnhancingOperator : public kit::Composite<EnhancingOperator, Params> {
public:
    static constexpr char kName[] = "enhancing";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", "Matte"),
        kit::param(
            "amount",
            ParamDef(50.0, 0.0, 100.0)
                .setLabel("Enhancing")
                .setHint(
                    "percent added to the saturation of the colours near the hue (the colour engine's saturation)"),
            &Params::amount),
        kit::group("matte", "Matte"),
        kit::param("preset", kit::menu(Preset::Red, presetItems(), 0x5).setLabel("Presets"), &Params::preset),
        kit::param("color", ParamDef(Pixel{1.0f, 0.0f, 0.0f, 1.0f}).setLabel("Hue"), &Params::color),
        kit::children(),  // the extract's "range"
        kit::param(
            "blur",
            ParamDef(0.0, 0.0, 300.0)
                .setLabel("Blur")
                .setHint("softens the hue matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::blur),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static kit::UiRules const def{{}, {{kPreset, &setPresetColor}}};
        return &def;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, composite_, colorEngine_, blur_);
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        extract_.forwardOnly(ctx, extract_.ids(&ops::Extract::Params::range));
    }

    // The source over what the blur reads for the request (the extract reads no more).
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(p, in).reads(out, roi);
    }

    void render(kit::Scene<Params> const& s) const {
        EvalContext matte = s.over(reads(s.p, s.in, s.request().roi, s.request()));
        extract_(s.in, {.selection = ops::Extract::Measure::Hue, .position = color::huePosition(s.p.color)})
            .input(s.src)
            .run(matte);
        blur(s.p, s.in).input(matte.image).run(s.ctx);
        if (s.output == kMatte) return;
        kit::ImagePtr const soft = s.ctx.image;
        ops::ColorEngine::Params saturate;
        saturate.grades[ops::ColorEngine::Master].saturation = s.p.amount;
        // The colour engine saturates straight colour and the mix takes both layers alike, so the
        // source is straightened once for both (the engine takes a straight picture as it is)
        // rather than by each; at 0 the engine hands its input on and nothing is straightened.
        kit::ImagePtr const straight = s.p.amount != 0.0f ? s.engine.straighten(s.src) : s.src;
        colorEngine_(s.in, saturate).input(straight).run(s.ctx);
        kit::ImagePtr const saturated = s.ctx.image == straight ? s.src : s.ctx.image;  // handed on: the source as it came
        // A premultiplied source beside the straight saturated picture is straightened.
        kit::ImagePtr source = s.src;
        if (!(source->alphaType == Image::ALPHA_STRAIGHT) && saturated && kit::isStraight(*saturated))
            source = s.p.amount != 0.0f ? straight : s.engine.straighten(source);
        composite_(s.in)
            .input(ID("foreground"), saturated)
            .input(ID("background"), source)
            .input(kMatte, soft)
            .run(s.ctx);
    }

private:
    kit::Pass blur(Params const& p, InputContext const& in) const { return blur_(in, {.size = Point2D{p.blur, p.blur}}); }

    kit::Child<ops::Composite> composite_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::ColorEngine> colorEngine_;
};

kit::Registration<EnhancingOperator> const registration("Enhancing", caps::kEngines);

}  // namespace
}  // namespace fxx::op_enhancing
