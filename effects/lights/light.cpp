// "light": a light projected through a gobo (a patterned stencil) onto the source, on the lights'
// shared chain (effects/lights/ShapedLight.h: placement, light matte, glow) under the scope "gobo":
//
//   1. the gobo: the file "gobo.path" (a grey PNG under "$(IMAGES)/Gobos", loaded at pixel aspect
//      1; an empty path is the default shutters) with "gobo.type" "Gobo", or the "extract" child's
//      raw luminance of the "shape" clip (the source when none is connected) with "Input";
//   2. blurred at its own size by "gobo.blur" x (gobo height / full-resolution frame height);
//   3. placed with "Fit Inside"; on a portrait frame (H > W at full resolution) its scale shrinks by
//      (W / H) / (gobo aspect), and the render scales' ratio corrects the horizontal scale;
//   4. the light matte ("gobo.blend", "Gobo Only" first);
//   5. the glow at "light.brightness" percent, added ("Add") or screened ("Screen"); "Subtract" is
//      "Add" with the brightness negated;
//   6. with "shadow.brightness" s != 0, opaque black laid over the lit picture through the inverted
//      light matte (blurred by "light.blur") at s percent ("compositeColor").
//
// Outputs: "output" the lit picture; "gobo" the placed gobo; "matte" the light matte. A gobo that
// cannot be loaded hands the source on for every output; a placement that gives nothing gives the
// "fill" child's opaque black for "gobo" and "matte".
//
// Engines: the results agree within 5e-3, the placement's overshoot at the gobo's hard edges being
// clamped on the CPU and not by its kernel.
//
// Regions: as the shared chain's, the glow's reach there also covering the shadow's blur; the gobo
// is read whole, as its placement depends on its size.
#include <algorithm>

#include "core/Log.h"
#include "effects/lights/ShapedLight.h"
#include "image/ResourceManager.h"
#include "ops/colour/compositeColor.h"
#include "ops/colour/fill.h"
#include "ops/generator/GlowBlend.h"

namespace fxx::op_light {
namespace {

using kit::ImagePtr;
using lights::Output;

// The glow's blend modes, then "Subtract" (an "Add" of the negated brightness).
enum class LightBlend { Add = int(glowblend::Mode::Add), Screen = int(glowblend::Mode::Screen), Subtract };
enum class GoboType { Gobo, Input };

ID const kShape("shape");
ID const kGoboType("gobo.type");

char const kDefaultGobo[] = "$(IMAGES)/Gobos/Windows/Shutters/Shutters 10.png";

StringList const& goboTypeItems() {
    static StringList const items{String("Gobo"), String("Input")};
    return items;
}

ParamDef goboPath() {
    ParamDef def = ParamDef::path(String("$(IMAGES)/Gobos"), String("png"), ParamDef::kFlag_PathImage | ParamDef::kFlag_ReportChanges);
    def.defaultValue = Value(String(kDefaultGobo));
    return def.setLabel("Gobo");
}

// A host that shows the shape clip as an optional light source; any other requires it as the shape.
bool lightSourceHost(Host const* host) { return hostHas(host, HostCap::Bit1); }
bool shapeHost(Host const* host) { return !lightSourceHost(host); }
// The gobo type is hidden where the host says so, the gobo file in the roto and paint host.
ParamDef goboTypeFor(ParamDef def, Host const* host) {
    if (hostHas(host, HostCap::Bit28)) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}
ParamDef goboPathFor(ParamDef def, Host const* host) {
    if (host && host->name() == ID("ostrel")) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}
// The gobo's input while its type is "Input", its file while it is "Gobo".
bool goboIsInput(UiDefinition::UpdateContext const& ctx) {
    return ParamHelper::getEnum(ctx.getValue(kGoboType), goboTypeItems()) == std::int32_t(GoboType::Input);
}

struct Params : lights::LightParams {
    LightBlend lightBlend = LightBlend::Add;
    float brightness = 75;
    Point2D lightBlur{10, 10};
    float shadow = 0;
    GoboType goboType = GoboType::Gobo;
    String goboPath;
    Point2D goboBlur;

    // What the glow gets: "Subtract" adds the negated brightness.
    float glowBrightness() const { return lightBlend == LightBlend::Subtract ? -brightness : brightness; }
    glowblend::Mode glowMode() const { return lightBlend == LightBlend::Subtract ? glowblend::Mode::Add : glowblend::Mode(lightBlend); }
};

class LightOperator : public lights::ShapedLight<LightOperator, Params> {
public:
    static constexpr char kName[] = "light";
    static constexpr char kScope[] = "gobo";
    static constexpr char kShapeOutput[] = "gobo";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::forHosts(kit::input("shape", PortDef::alpha(String("Light Source")).setOptional(true)), lightSourceHost),
        kit::forHosts(kit::input("shape", PortDef::alpha(String("Shape"))), shapeHost),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("gobo", PortDef::alpha(String("Gobo"))),
        kit::group("light", "Light"),
        kit::param("light.blend", kit::menu(LightBlend::Add, {"Add", "Screen", "Subtract"}, lights::kMenuFlags).setLabel("Blend"),
                   &Params::lightBlend),
        kit::param("light.brightness",
                   ParamDef(75.0, 0.0, 500.0)
                       .setLabel("Brightness")
                       .setHint("percent brightness of the light, times its colour"),
                   &Params::brightness),
        lights::lightRows<Params>(10.0f),
        kit::endGroup(),
        kit::group("shadow", "Shadow"),
        kit::param(
            "shadow.brightness",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Brightness")
                .setHint(
                    "percent darkness outside the light: black laid over the picture where the light does not reach"),
            &Params::shadow),
        kit::endGroup(),
        kit::group("gobo", "Gobo"),
        kit::perHost(kit::param("gobo.type", kit::menu(GoboType::Gobo, goboTypeItems(), lights::kMenuFlags).setLabel("Type"),
                                &Params::goboType),
                     goboTypeFor),
        kit::perHost(kit::param("gobo.path", goboPath(), &Params::goboPath), goboPathFor),
        kit::param("gobo.input", ParamDef::input(kShape, ParamDef::kFlag_PathImage).setLabel("Input")),
        lights::blendRows<Params>(kScope, "Gobo Only"),
        kit::param("gobo.blur", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::goboBlur),
        lights::placementRows<Params>(),
        kit::endGroup(),
        lights::matteRows<Params>(),
    };

    UiDefinition const* uiDef() const override {
        static lights::ShapedLightUi const def(kScope, "Gobo Only", false,
                                               {{ID("gobo.input"), {kGoboType}, goboIsInput},
                                                {ID("gobo.path"), {kGoboType}, [](UiDefinition::UpdateContext const& c) { return !goboIsInput(c); }}});
        return &def;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, compositeColor_);
        glow_.init(ctx);  // nothing forwarded
        return ShapedLight::init(ctx);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (input == kShape) return placeReads(params(in), in, out);
        return ShapedLight::computeROI(input, in, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext shape = out;
        shape.roi = placeReads(params(in), in, out);
        in.prepareCopy(kShape, shape);
        out.roi = computeROI(output, in, out);
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    // The gobo, blurred and placed; the source unchanged when it cannot be loaded, black for the
    // gobo and the matte when its placement gives nothing.
    bool shape(Params const& p, Output which, InputContext const& in, ImagePtr const& source, EvalContext& ctx, Box const& box,
               ImagePtr& placed) const {
        EvalContext goboCtx = ctx;
        ImagePtr const gobo = loadGobo(p, in, source, goboCtx);
        if (!gobo) return false;
        Size const size{gobo->dod.width(), gobo->dod.height()};
        goboCtx.image = gobo;
        goboCtx.output.size = size;
        goboCtx.output.channelMask = Image::kChannelMask_A;
        goboCtx.output.dod = goboCtx.output.roi = Box(0, 0, size.width, size.height);
        lights::Placement const place = placement(in, ctx.output);
        float const goboScale = float(size.height) / place.full.y;
        blur_(in, {.size = {p.goboBlur.x * goboScale, p.goboBlur.y * goboScale}}).input(gobo).run(goboCtx);

        Point2D scale = place.scale;
        if (place.portrait()) {
            float const k = place.portraitFactor() / (float(size.width) / float(size.height));
            scale = Point2D{scale.x * k, scale.y * k};
        }
        Point2D const ds = ctx.output.downsample;
        placed = this->place(p, in, goboCtx.image, source, Point2D{scale.x * ds.x / ds.y, scale.y}, ctx, box, true);
        if (!placed && which != Output::Result) fill_(in).input(source).run(ctx);
        return placed != nullptr;
    }

    // The glow's blend and brightness; what it reads is asked at the larger of the light's and the
    // shadow's brightness, added, so the box covers the shadow's blur too.
    void glowSettings(ops::Glow::Params& glow, Params const& p, bool forReads) const {
        Params q = p;
        if (forReads) {
            q.brightness = std::max(p.shadow, p.brightness);
            q.lightBlend = LightBlend::Add;
        }
        glow.blendMode = q.glowMode();
        glow.brightness = q.glowBrightness();
    }

    // The shadow: opaque black through the inverted, blurred light matte.
    void finish(Params const& p, InputContext const& in, ImagePtr const& lightMatte, EvalContext& ctx, Box const& region) const {
        if (p.shadow == 0.0f || !ctx.image) return;
        EvalContext shade = kit::childEval(ctx, region);
        blur_(in, {.size = p.lightBlur}).input(lightMatte).run(shade);
        compositeColor_(in, {.opacity = p.shadow, .color = {0, 0, 0, 1}, .invert = true})
            .input(ctx.image)
            .input(ID("matte"), shade.image)
            .run(ctx);
    }

private:
    // The gobo before placement: the file, or the raw luminance of the shape clip (the source when
    // none is connected). Null when the file cannot be loaded.
    ImagePtr loadGobo(Params const& p, InputContext const& in, ImagePtr const& source, EvalContext& goboCtx) const {
        Engine* engine = goboCtx.output.engine;
        if (p.goboType == GoboType::Gobo) {
            ResourceManager const* resources = goboCtx.output.resources;
            if (!resources) return nullptr;
            goboCtx.output.pixelAspect = 1.0f;
            // A host that keeps no value for an untouched file parameter hands on an empty path.
            String const path = p.goboPath.length() == 0 ? String(kDefaultGobo) : p.goboPath;
            std::string refusal;
            ImagePtr const file =
                resources->loadImage(resources->buildPath(path), goboCtx.output.size, Image::kChannelMask_A, &refusal);
            // The source goes on without the light; the log says why (the service shows its warnings).
            if (!file) {
                if (Log* log = Log::instance())
                    *log << "WARNING: light: the gobo \"" << path << "\" cannot be read"
                         << (refusal.empty() ? String() : String(" (" + refusal + ")")) << ": rendered without the light\n";
                return nullptr;
            }
            return engine->ready(file);
        }
        EvalContext shape = kit::childEval(goboCtx, placeReads(p, in, goboCtx.output));
        in.eval(kShape, shape);
        ImagePtr const clip = shape.image ? engine->ready(shape.image) : source;
        EvalContext luma = kit::childEval(goboCtx, clip->dod);
        extract_(in, {.linear = true}).input(clip).run(luma);
        return luma.image;
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::CompositeColor> compositeColor_;
};

kit::Registration<LightOperator> const registration("Light", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_light
