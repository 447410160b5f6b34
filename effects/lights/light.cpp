// "light": a light projected through a gobo (a patterned stencil) onto the source. It computes no
// pixel itself; it is a fixed graph of building blocks, so both engines run the same sequence:
//
//   1. the gobo: the file "gobo.path" (a grey PNG under "$(IMAGES)/Gobos", loaded at pixel aspect
//      1; an empty path is the default shutters) with "gobo.type" "Gobo", or the "extract" child's raw luminance of the "shape" clip (the
//      source when none is connected) with "Input";
//   2. blurred at its own size by "gobo.blur" x (gobo height / full-resolution frame height);
//   3. placed by the "textureDve" child (its parameters are "gobo.dve.*", its on-screen control
//      edits them) with "Fit Inside", displaced by the source's luminance at "light.displacement";
//      on a portrait frame (H > W at full resolution) its scale shrinks by (W / H) / (gobo aspect),
//      and the render scales' ratio corrects the horizontal scale;
//   4. with "gobo.blend" other than "Gobo Only", blended ("matteBlend", mode = item - 1, amount
//      "gobo.opacity") over the source's matte ("extract" with "matte.extractOn", "matte.position",
//      "matte.range", blurred by "matte.blur"): the light matte;
//   5. the "glow" child: the source through the light matte, blurred by "light.blur", tinted by
//      "light.color", at "light.brightness" percent, added ("Add") or screened ("Screen");
//      "Subtract" is "Add" with the brightness negated;
//   6. with "shadow.brightness" s != 0, opaque black laid over the lit picture through the inverted
//      light matte (blurred by "light.blur") at s percent ("compositeColor").
//
// Outputs: "output" the lit picture; "gobo" the placed gobo; "matte" the light matte. A gobo that
// cannot be loaded hands the source on for every output; a placement that gives nothing gives the
// "fill" child's opaque black for "gobo" and "matte". No input gives no output.
//
// Engines: the children run on the engine of the render; the results agree within 5e-3, the
// placement's overshoot at the gobo's hard edges being clamped on the CPU and not by its kernel.
//
// Regions: the light matte is made over what the glow reads for the request (the glow's blur
// reach, which also covers the shadow's blur), the source's matte over what its blur reads of
// that; the gobo is read whole, as its placement depends on its size. The output covers the
// request within the source's data box.
#include <algorithm>
#include <string_view>

#include "effects/gradient_tint/Gels.h"
#include "effects/lights/LightMatte.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "image/ResourceManager.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_light {
namespace {

using kit::ImagePtr;

enum class LightBlend { Add, Screen, Subtract };
enum class GoboType { Gobo, Input };
enum class Output { Result, Gobo, Matte };

ID const kShape("shape");
ID const kGobo("gobo");
ID const kMatte("matte");
ID const kLight("light");
ID const kGoboDve("gobo.dve");
ID const kSize("size", -1, true);
ID const kPreset("light.preset");
ID const kColor("light.color");
ID const kGoboBlend("gobo.blend");
ID const kGoboType("gobo.type");
ID const kGoboInput("gobo.input");
ID const kGoboPath("gobo.path");
ID const kGoboOpacity("gobo.opacity");

char const kDefaultGobo[] = "$(IMAGES)/Gobos/Windows/Shutters/Shutters 10.png";

// Host capability bits that change the declaration.
constexpr std::uint32_t kHostLightSource = 0x2;  // the shape clip is an optional light source
constexpr std::uint32_t kHostNoGoboType = 0x10000000;

// "None" followed by the lighting gels: item k >= 1 is gel k - 1.
StringList const& presetItems() {
    static StringList const items = [] {
        StringList list{String("None")};
        StringList const& gels = kLightGels.itemList();
        list.insert(list.end(), gels.begin(), gels.end());
        return list;
    }();
    return items;
}

// "Gobo Only" followed by the matte blend modes: item k >= 1 is matte blend mode k - 1.
StringList const& goboBlendItems() {
    static StringList const items{String("Gobo Only"), String("Add"),        String("Subtract"), String("Multiply"),
                                  String("Screen"),    String("Difference"), String("Darken"),   String("Lighten")};
    return items;
}

StringList const& goboTypeItems() {
    static StringList const items{String("Gobo"), String("Input")};
    return items;
}

StringList const& extractItems() {
    static StringList const items{String("Luminance"), String("Hue"),  String("Saturation"), String("Average"),
                                  String("Red"),       String("Green"), String("Blue"),      String("Cyan"),
                                  String("Magenta"),   String("Yellow")};
    return items;
}

ParamDef goboPath() {
    ParamDef def = ParamDef::path(String("$(IMAGES)/Gobos"), String("png"), ParamDef::kFlag_PathImage | ParamDef::kFlag_ReportChanges);
    def.defaultValue = Value(String(kDefaultGobo));
    return def.setLabel("Gobo");
}

// A host that shows the shape clip as an optional light source; any other requires it as the shape.
bool lightSourceHost(Host const* host) { return host && (host->flags() & kHostLightSource) != 0; }
bool shapeHost(Host const* host) { return !lightSourceHost(host); }
// The gobo type is hidden where the host says so, the gobo file in the roto and paint host.
ParamDef goboTypeFor(ParamDef def, Host const* host) {
    if (host && (host->flags() & kHostNoGoboType) != 0) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}
ParamDef goboPathFor(ParamDef def, Host const* host) {
    if (host && host->name() == ID("ostrel")) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}

struct Params {
    LightBlend lightBlend = LightBlend::Add;
    float brightness = 75;
    float displacement = 0;
    Point2D lightBlur{10, 10};
    Pixel color{1, 1, 1, 1};
    float shadow = 0;
    GoboType goboType = GoboType::Gobo;
    String goboPath;
    std::int32_t goboBlend = 0;  // 0 "Gobo Only", else matte blend mode + 1
    float goboOpacity = 100;
    Point2D goboBlur;
    std::int32_t extractOn = 0;
    float mattePosition = 100;
    float matteRange = 80;
    float matteBlur = 0;

    bool blendsMatte() const { return goboBlend != 0; }
    // What the glow gets: "Subtract" adds the negated brightness.
    float glowBrightness() const { return lightBlend == LightBlend::Subtract ? -brightness : brightness; }
    std::uint32_t glowMode() const { return lightBlend == LightBlend::Subtract ? 0u : std::uint32_t(lightBlend); }
};

// Sets the colour of a chosen gel ("None": white) and keeps the enabling of the gobo and matte
// controls in step with the gobo's blend and type. Changes that the handler itself causes on its
// thread are ignored; other threads (other instances) are not affected.
class UiDef : public ScopedUiDefinition {
public:
    UiDef() : ScopedUiDefinition(kGoboDve, ID("textureDve"), false) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        static thread_local int depth = 0;
        if (depth++ == 0) handle(id, ctx);
        --depth;
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (std::string_view(id.c_str()).starts_with("matte.") || id == kGoboOpacity)
            ctx.setEnabled(id, ParamHelper::getEnum(ctx.getValue(kGoboBlend), goboBlendItems()) != 0);
        else if (id == kGoboInput)
            ctx.setEnabled(id, ParamHelper::getEnum(ctx.getValue(kGoboType), goboTypeItems()) == 1);
        else if (id == kGoboPath)
            ctx.setEnabled(id, ParamHelper::getEnum(ctx.getValue(kGoboType), goboTypeItems()) == 0);
    }

private:
    static void handle(ID const& id, ChangeContext const& ctx) {
        if (id == kPreset) {
            std::int32_t const item = ParamHelper::getEnum(ctx.getValue(id), presetItems());
            Pixel color{1, 1, 1, 1};
            // An item past the gel list (or no item) names no colour: the colour stays.
            if (item == 0 || lightGelColor(item, color)) ctx.setValue(kColor, Value(color));
        } else if (id == kGoboBlend) {
            ctx.update(kGoboOpacity);
            for (char const* matte : {"matte.extractOn", "matte.position", "matte.range", "matte.blur"}) ctx.update(ID(matte));
        } else if (id == kGoboType) {
            ctx.update(kGoboInput);
            ctx.update(kGoboPath);
        }
    }
};

class LightOperator : public kit::Op<LightOperator, Params> {
public:
    static constexpr char kName[] = "light";
    static constexpr std::uint32_t kMenu = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::forHosts(kit::input("shape", PortDef::alpha(String("Light Source")).setOptional(true)), lightSourceHost),
        kit::forHosts(kit::input("shape", PortDef::alpha(String("Shape"))), shapeHost),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("gobo", PortDef::alpha(String("Gobo"))),
        kit::group("light", "Light"),
        kit::param("light.blend", kit::menu(LightBlend::Add, {"Add", "Screen", "Subtract"}, kMenu).setLabel("Blend"),
                   &Params::lightBlend),
        kit::param("light.brightness", ParamDef(75.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("light.displacement", ParamDef(0.0, -100.0, 100.0).setLabel("Displacement"), &Params::displacement),
        kit::param("light.blur", ParamDef::gangedBlur(10.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::lightBlur),
        kit::param("light.preset", ParamDef(std::uint32_t(0), presetItems(), kMenu).setLabel("Gels")),
        kit::param("light.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::endGroup(),
        kit::group("shadow", "Shadow"),
        kit::param("shadow.brightness", ParamDef(0.0, 0.0, 100.0).setLabel("Brightness"), &Params::shadow),
        kit::endGroup(),
        kit::group("gobo", "Gobo"),
        kit::perHost(kit::param("gobo.type", kit::menu(GoboType::Gobo, goboTypeItems(), kMenu).setLabel("Type"), &Params::goboType),
                     goboTypeFor),
        kit::perHost(kit::param("gobo.path", goboPath(), &Params::goboPath), goboPathFor),
        kit::param("gobo.input", ParamDef::input(kShape, ParamDef::kFlag_PathImage).setLabel("Input")),
        kit::param("gobo.blend", ParamDef(std::uint32_t(0), goboBlendItems(), kMenu).setLabel("Blend Mode"), &Params::goboBlend),
        kit::param("gobo.opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Params::goboOpacity),
        kit::param("gobo.blur", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::goboBlur),
        kit::group("dve", "Transform"),
        kit::children(),  // the texture transform's "gobo.dve.*"
        kit::endGroup(),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::param("matte.extractOn", ParamDef(std::uint32_t(0), extractItems(), ParamDef::kFlag_NotAnimatable).setLabel("Extract On"),
                   &Params::extractOn),
        kit::param("matte.position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Params::mattePosition),
        kit::param("matte.range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Params::matteRange),
        kit::param("matte.blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::matteBlur),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool init(InitContext& ctx) override {
        for (auto [adapter, id] : {std::pair{&fill_, "fill"}, {&extract_, "extract"}, {&blur_, "blur"}, {&glow_, "glow"},
                                   {&matteBlend_, "matteBlend"}, {&compositeColor_, "compositeColor"}})
            adapter->init(ID(id), ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        ScopedInitContextDelegate gobo(kGobo, ctx, true);
        ScopedInitContextDelegate dve(ID("dve"), gobo, true);
        textureDve_.params().init(ID("textureDve"), dve);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        if (input == kShape) return goboReads(p, in, out);
        return sourceReads(p, outputOf(input), in, out.roi, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext shape = out;
        shape.roi = goboReads(p, in, out);
        in.prepareCopy(kShape, shape);
        out.roi = sourceReads(p, outputOf(output), in, out.roi, out);
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        ImagePtr const source = ctx.image = engine->ready(ctx.image);
        Box const region = kit::regionOf(ctx.output.roi, source->dod);
        Box const lightBox = which == Output::Result ? glowReads(p, in, region, ctx.output) : region;

        EvalContext goboCtx = ctx;
        ImagePtr const gobo = loadGobo(p, in, source, goboCtx);
        if (!gobo) return true;  // the source, unchanged
        goboCtx.image = gobo;
        goboCtx.output.size = Size{gobo->dod.x1 - gobo->dod.x0, gobo->dod.y1 - gobo->dod.y0};
        goboCtx.output.channelMask = Image::kChannelMask_A;
        goboCtx.output.dod = goboCtx.output.roi = Box(0, 0, goboCtx.output.size.width, goboCtx.output.size.height);
        Operator::ScopedInputContextDelegate const dve(kGoboDve, in);
        lights::Placement const place(dve, ctx.output);
        float const goboScale = float(goboCtx.output.size.height) / place.full.y;
        runBlur(in, Point2D{p.goboBlur.x * goboScale, p.goboBlur.y * goboScale}, goboCtx.image, goboCtx);

        // Placement in the frame.
        Point2D scale = place.scale;
        if (place.portrait()) {
            float const k = place.portraitFactor() / (float(goboCtx.output.size.width) / float(goboCtx.output.size.height));
            scale = Point2D{scale.x * k, scale.y * k};
        }
        EvalContext placed = kit::childEval(ctx, lightBox);
        OpAdapter::ExecContext(textureDve_, dve)
            .setInput(kit::kInputId, goboCtx.image)
            .setInput(ID("displaceSource"), source)
            .setParam(ID("displacement"), Value(double(p.displacement)))
            .setParam(ID("scale"), Value(Point2D{scale.x * ctx.output.downsample.x / ctx.output.downsample.y, scale.y}))
            .setParam(ID("fit"), Value(std::int32_t(2)))
            .evalOp(kit::kOutputId, placed);
        if (!placed.image) {
            if (which != Output::Result) OpAdapter::ExecContext(fill_, in).setInput(kit::kInputId, source).evalOp(kit::kOutputId, ctx);
            return true;
        }
        if (which == Output::Gobo) {
            ctx.image = placed.image;
            return true;
        }

        ImagePtr const lightMatte = matte().make(
            in, source, placed.image, {p.extractOn, p.mattePosition, p.matteRange, p.matteBlur, p.goboBlend - 1, p.goboOpacity},
            ctx, lightBox);
        if (which == Output::Matte) {
            ctx.image = lightMatte;
            return true;
        }

        EvalContext lit = kit::childEval(ctx, region);
        Operator::ScopedInputContextDelegate const light(kLight, in);
        OpAdapter::ExecContext glow(glow_, light);
        configureGlow(glow, p);
        glow.setInput(kit::kInputId, source).setInput(kMatte, lightMatte).evalOp(kit::kOutputId, lit);
        ctx.image = lit.image;
        if (p.shadow == 0.0f || !lit.image) return true;
        EvalContext shade = kit::childEval(ctx, region);
        runBlur(in, p.lightBlur, lightMatte, shade);
        OpAdapter::ExecContext(compositeColor_, in)
            .setInput(kit::kInputId, lit.image)
            .setInput(kMatte, shade.image)
            .setParam(ID("color"), Value(Pixel{0, 0, 0, 1}))
            .setParam(ID("opacity"), Value(p.shadow))
            .setParam(ID("invert"), Value(true))
            .evalOp(kit::kOutputId, ctx);
        return true;
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kGobo) return Output::Gobo;
        if (id == kMatte) return Output::Matte;
        return Output::Result;
    }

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
            ImagePtr const file = resources->loadImage(resources->buildPath(path), goboCtx.output.size, Image::kChannelMask_A);
            return file ? engine->ready(file) : nullptr;
        }
        EvalContext shape = goboCtx;
        shape.image = nullptr;
        shape.output.roi = goboReads(p, in, goboCtx.output);
        in.eval(kShape, shape);
        ImagePtr const clip = shape.image ? engine->ready(shape.image) : source;
        EvalContext luma = goboCtx;
        luma.image = nullptr;
        luma.output.roi = clip->dod;
        OpAdapter::ExecContext(extract_, in).setInput(kit::kInputId, clip).setParam(ID("linear"), Value(true)).evalOp(kit::kOutputId, luma);
        return luma.image;
    }

    // What the placement reads of the gobo (all of it).
    Box goboReads(Params const& p, InputContext const& in, OutputContext const& out) const {
        Operator::ScopedInputContextDelegate const dve(kGoboDve, in);
        return OpAdapter::ExecContext(textureDve_, dve)
            .setParam(ID("displacement"), Value(double(p.displacement)))
            .computeROI(kit::kInputId, out);
    }

    static void configureGlow(OpAdapter::ExecContext& glow, Params const& p) {
        glow.setParam(ID("blendMode"), Value(std::int32_t(p.glowMode())))
            .setParam(ID("brightness"), Value(p.glowBrightness()))
            .setParam(ID("color"), Value(p.color))
            .setParam(ID("blur"), Value(p.lightBlur))
            .setParam(ID("channelMask"), Value(std::int32_t(15)));
    }

    void runBlur(InputContext const& in, Point2D size, ImagePtr const& image, EvalContext& ctx) const {
        OpAdapter::ExecContext(blur_, in).setParam(kSize, Value(size)).setInput(kit::kInputId, image).evalOp(kit::kOutputId, ctx);
    }

    // The matte chain over this effect's extract, blur and matte blend children.
    lights::LightMatte matte() const {
        return {extract_, blur_, matteBlend_};
    }

    // What the glow reads for the region: the light matte is made over it. The glow's brightness
    // there is the larger of the light's and the shadow's, so the box covers the shadow's blur too.
    Box glowReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Params q = p;
        q.brightness = std::max(p.shadow, p.brightness);
        q.lightBlend = LightBlend::Add;
        Operator::ScopedInputContextDelegate const light(kLight, in);
        OpAdapter::ExecContext glow(glow_, light);
        configureGlow(glow, q);
        return glow.computeROI(kit::kInputId, kit::childRequest(out, roi));
    }

    // What an output reads of the source: the request, the light matte's box (where the gobo is
    // displaced) and, with a matte blend, what the matte's blur reads of it.
    Box sourceReads(Params const& p, Output which, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box const light = which == Output::Result ? glowReads(p, in, roi, out) : roi;
        Box reads = roi.unite(light);
        if (p.blendsMatte() && which != Output::Gobo) reads = reads.unite(matte().blurReads(p.matteBlur, in, light, out));
        return reads;
    }

    OpAdapter fill_;
    OpAdapter extract_;
    OpAdapter blur_;
    OpAdapter glow_;
    OpAdapter matteBlend_;
    OpAdapter compositeColor_;
    OpAdapter textureDve_;
};

kit::Registration<LightOperator> const registration("Light", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_light
