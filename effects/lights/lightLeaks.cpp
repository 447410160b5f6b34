// "lightLeaks": up to four soft, coloured, noise-textured light shapes ("generators") painted into
// a leak layer that is glowed, blurred, colour-adjusted and flickered as a whole and blended over
// the source. Dissolve transitions create it by identifier too.
//
// Parameters: the effect-wide groups "geometry" and "stylize", the blend, then generators 1 to 4,
// each an "Enable Generator N" check box ("generator.N.enable") above its group "generator.N",
// whose parameters are declared under the scope "generator.N". Generator 1's defaults make a
// visible leak; generators 2 to 4 start switched off with neutral defaults.
//
// UI: a generator's parameters are enabled while its check box is on; its four shape parameters
// ("viewShape", "shapeWidth", "shapeHeight", "fade") only while its shape is not "None". The check
// boxes themselves stay enabled.
#include <string>

#include "framework/Kit.h"
#include "framework/Layers.h"
#include "framework/OpAdapter.h"

namespace fxx::op_lightLeaks {
namespace {

enum class Shape { None, Parabola, Ellipse };

constexpr int kGenerators = 4;
constexpr Operator::InitContext::GroupMode kCollapsed = Operator::InitContext::kGroup_Collapsed;

// The effect-wide settings as set (percentages as percent).
struct Params {
    Point2D position;
    float rotation = 0;  // degrees
    float scale = 300, scaleX = 100, scaleY = 100;
    float opacity = 50, exposure = 50, hue = 0, saturation = 0;
    float blur = 35, blurX = 100, blurY = 100;
    float glowIntensity = 0, glowRadius = 30, glowThreshold = 50;
    float flickerAmount = 30, flickerSpeed = 90, flickerRandomness = 80;
    float mutationRate = 30;
    Value randomSeed;
    bool useSourceAlpha = true;
    kit::BlendMode applyMode = kit::BlendMode::Screen;
    float applyMix = 100;
};

// One generator's parameters as set, read under its scope.
struct Generator {
    Shape shape = Shape::None;
    bool viewShape = false;
    float shapeWidth = 100, shapeHeight = 100, fade = 0;
    float posX = 0, posY = 0, rotation = 0;
    float scale = 200, scaleX = 100, scaleY = 100;
    float threshold = 50;
    Pixel startColor, midColor, endColor;
    float midColorPos = 50, softness = 75, blur = 100, opacity = 100;
    float textureAmplitude = 100, textureOffset = 50, textureFrequency = 10, textureAspect = 50, textureDetail = 0;
};

StringList const& shapeItems() {
    static StringList const items{String("None"), String("Parabola"), String("Ellipse")};
    return items;
}

// A generator's table: generator 1's defaults or those of generators 2 to 4.
kit::Decl<Generator> generatorTable(bool first) {
    auto pick = [first](float one, float others) { return first ? one : others; };
    auto colour = [first](Pixel one, Pixel others) { return ParamDef::color(first ? one : others); };
    using G = Generator;
    return kit::Decl<Generator>{
        kit::param("shape", kit::menu(Shape::None, shapeItems(), ParamDef::kFlag_ReportChanges).setLabel("Shape"), &G::shape),
        kit::param("viewShape", ParamDef::boolean(false).setLabel("View Shape"), &G::viewShape),
        kit::param("shapeWidth", ParamDef(100.0f, 0.01f, 500.0f).setLabel("Shape Width"), &G::shapeWidth),
        kit::param("shapeHeight", ParamDef(100.0f, 0.01f, 500.0f).setLabel("Shape Height"), &G::shapeHeight),
        kit::param("fade", ParamDef(pick(20, 0), 0.0f, 100.0f).setLabel("Fade"), &G::fade),
        kit::param("posX", ParamDef(pick(4, 0), -200.0f, 200.0f).setLabel("Position X"), &G::posX),
        kit::param("posY", ParamDef(pick(-30, 0), -200.0f, 200.0f).setLabel("Position Y"), &G::posY),
        kit::param("rotation", ParamDef::angle(pick(332, 0)).setLabel("Rotation"), &G::rotation),
        kit::param("scale", ParamDef(pick(180, 200), 0.01f, 1000.0f).setLabel("Scale"), &G::scale),
        kit::param("scaleX", ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale X"), &G::scaleX),
        kit::param("scaleY", ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale Y"), &G::scaleY),
        kit::param("threshold", ParamDef(pick(65, 50), 0.0f, 100.0f).setLabel("Threshold"), &G::threshold),
        kit::param("startColor", colour({0.9686f, 0.0784f, 0.0157f, 1}, {1, 0.25f, 0, 1}).setLabel("Start Color"), &G::startColor),
        kit::param("midColor", colour({0.9804f, 0.7059f, 0.2902f, 1}, {1, 0.5f, 0, 1}).setLabel("Mid Color"), &G::midColor),
        kit::param("endColor", colour({0.9804f, 0.8627f, 0.4f, 1}, {1, 1, 0, 1}).setLabel("End Color"), &G::endColor),
        kit::param("midColorPos", ParamDef(pick(75, 50), 0.0f, 100.0f).setLabel("Mid Color Position"), &G::midColorPos),
        kit::param("softness", ParamDef(75.0f, 0.0f, 100.0f).setLabel("Softness"), &G::softness),
        kit::param("blur", ParamDef(pick(0, 100), 0.0f, 100.0f).setLabel("Blur"), &G::blur),
        kit::param("opacity", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Opacity"), &G::opacity),
        kit::param("textureAmplitude", ParamDef(pick(80, 100), 0.0f, 1000.0f).setLabel("Texture Amplitude"), &G::textureAmplitude),
        kit::param("textureOffset", ParamDef(pick(71, 50), 0.0f, 100.0f).setLabel("Texture Offset"), &G::textureOffset),
        kit::param("textureFrequency", ParamDef(10.0f, 0.0f, 100.0f).setLabel("Texture Frequency"), &G::textureFrequency),
        kit::param("textureAspect", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Texture Aspect"), &G::textureAspect),
        kit::param("textureDetail", ParamDef(pick(23, 0), 0.0f, 100.0f).setLabel("Texture Detail"), &G::textureDetail),
    };
}

kit::Decl<Generator> const& generatorDecl(int n) {
    static kit::Decl<Generator> const first = generatorTable(true), others = generatorTable(false);
    return n == 1 ? first : others;
}

// "generator.N".
ID generatorScope(int n) { return ID(ID("generator"), ID(std::to_string(n))); }

ID const kEnable("enable", -1, true);
ID const kShape("shape", -1, true);

// The parameters that only a drawn shape uses.
bool shapeDependent(ID const& suffix) {
    return suffix == ID("viewShape") || suffix == ID("shapeWidth") || suffix == ID("shapeHeight") || suffix == ID("fade");
}

// A menu value as a whole number: a number truncated, a boolean 0 or 1, anything else 0.
int wholeNumber(Value const& v) {
    switch (v.type()) {
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Float:
    case Value::kType_Double: return int(v.toDouble());
    case Value::kType_Bool: return v.toBool() ? 1 : 0;
    default: return 0;
    }
}

class LightLeaksUi : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        ID const last = id.lastSuffix();
        if (last == kEnable) {
            ctx.update(ID(id.lastBase(), ID("*")));
            return;
        }
        if (id.baseLevel(1) != ID("generator")) {
            UiDefinition::changed(id, ctx);
            return;
        }
        if (last == kShape)
            for (char const* s : {"viewShape", "shapeWidth", "shapeHeight", "fade"}) ctx.update(ID(id.lastBase(), ID(s)));
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id.baseLevel(1) != ID("generator")) {
            UiDefinition::update(id, ctx);
            return;
        }
        ID const last = id.lastSuffix();
        if (last == ID("*")) return;
        bool enabled = true;
        if (last != kEnable) {
            ID const scope = id.lastBase();
            enabled = ctx.getParam(ID(scope, kEnable)).toBool();
            if (shapeDependent(last)) enabled = enabled && wholeNumber(ctx.getParam(ID(scope, kShape))) != 0;
        }
        ctx.setEnabled(id, enabled);
    }
};

class LightLeaksOperator : public kit::Op<LightLeaksOperator, Params> {
public:
    static constexpr char kName[] = "lightLeaks";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("geometry", "Geometry", kCollapsed),
        kit::param("position", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::position),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel("Rotation"), &Params::rotation),
        kit::param("scale", ParamDef(300.0f, 0.1f, 10000.0f).setLabel("Scale"), &Params::scale),
        kit::param("scaleX", ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale X"), &Params::scaleX),
        kit::param("scaleY", ParamDef(100.0f, 0.1f, 1000.0f).setLabel("Scale Y"), &Params::scaleY),
        kit::endGroup(),
        kit::group("stylize", "Stylize", kCollapsed),
        kit::param("opacity", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Opacity"), &Params::opacity),
        kit::param("exposure", ParamDef(50.0f, -100.0f, 100.0f).setLabel("Exposure"), &Params::exposure),
        kit::param("hue", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Hue"), &Params::hue),
        kit::param("saturation", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Saturation"), &Params::saturation),
        kit::param("blur", ParamDef(35.0f, 0.0f, 100.0f).setLabel("Blur"), &Params::blur),
        kit::param("blurX", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blur X"), &Params::blurX),
        kit::param("blurY", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blur Y"), &Params::blurY),
        kit::param("glowIntensity", ParamDef(0.0f, 0.0f, 400.0f).setLabel("Glow Intensity"), &Params::glowIntensity),
        kit::param("glowRadius", ParamDef(30.0f, 0.0f, 300.0f).setLabel("Glow Radius"), &Params::glowRadius),
        kit::param("glowThreshold", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Glow Threshold"), &Params::glowThreshold),
        kit::param("flickerAmount", ParamDef(30.0f, 0.0f, 100.0f).setLabel("Flicker Amount"), &Params::flickerAmount),
        kit::param("flickerSpeed", ParamDef(90.0f, 0.0f, 100.0f).setLabel("Flicker Speed"), &Params::flickerSpeed),
        kit::param("flickerRandomness", ParamDef(80.0f, 0.0f, 100.0f).setLabel("Flicker Randomness"), &Params::flickerRandomness),
        kit::param("mutationRate", ParamDef(30.0f, 0.0f, 500.0f).setLabel("Texture Mutation Rate"), &Params::mutationRate),
        kit::param("randomSeed", ParamDef(std::int32_t(0), 0, 100).setLabel("Random Seed"), &Params::randomSeed),
        kit::endGroup(),
        kit::param("useSourceAlpha", ParamDef::boolean(true).setLabel("Use Source Alpha"), &Params::useSourceAlpha),
        kit::param("applyMode", kit::menu(kit::BlendMode::Screen, kit::blendModeItems()).setLabel("Blend Mode"), &Params::applyMode),
        kit::param("applyMix", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blend Mix"), &Params::applyMix),
        kit::children(),
    };

    UiDefinition const* uiDef() const override {
        static LightLeaksUi const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        alphaComposite_.init(ID("alphaComposite"), ctx);
        filmGlow_.init(ID("filmGlow"), ctx);
        perlinNoise_.init(ID("perlinNoise"), ctx);
        pyramidBlur_.init(ID("pyramidBlur"), ctx);
        fill_.init(ID("fill"), ctx);
        return Op::init(ctx);
    }

    // The generators: each check box above its group, the group's parameters under its scope.
    void initChildren(InitContext& ctx) {
        for (int n = 1; n <= kGenerators; ++n) {
            std::string const number = std::to_string(n);
            ID const scope = generatorScope(n);
            Operator::ScopedInitContextDelegate scoped(scope, ctx, true);
            scoped.addParameter(kEnable, ParamDef::boolean(n == 1, ParamDef::kFlag_ReportChanges)
                                             .setLabel(String("Enable Generator " + number)));
            ctx.beginGroup(scope, String("Generator " + number), kCollapsed);
            generatorDecl(n).declare(scoped);
            ctx.endGroup();
        }
    }

    bool eval(ID const&, InputContext const&, EvalContext&) const override { return false; }

private:
    OpAdapter alphaComposite_;
    OpAdapter filmGlow_;
    OpAdapter perlinNoise_;
    OpAdapter pyramidBlur_;
    OpAdapter fill_;
};

kit::Registration<LightLeaksOperator> const registration("Light Leaks", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_lightLeaks
