// "relight": a soft spot lamp pointed at the source. It computes no pixel itself; it is a fixed
// graph of building blocks, so both engines run the same sequence:
//
//   1. the spot: the "spotGrad" child (its parameters shown as "shape.*", but for its position,
//      which stays at the centre) on a square canvas of side m = min(W, H) of the frame at the
//      render scale, whatever the frame's shape;
//   2. placed by the "textureDve" child (its parameters are "shape.dve.*", its on-screen control
//      edits them; its fit is the user's), displaced by the source's luminance at
//      "light.displacement"; on a portrait frame (H > W at full resolution) both scale components
//      shrink by W / H;
//   3. with "shape.blend" other than "Shape Only", blended ("matteBlend", mode = item - 1, amount
//      "shape.opacity") over the source's matte ("extract" with "matte.extractOn",
//      "matte.position", "matte.range", blurred by "matte.blur"): the light matte;
//   4. the "glow" child (its "blendMode" and "brightness" shown as "light.blendMode" and
//      "light.brightness"): the source through the light matte, blurred by "light.blur", tinted by
//      "light.color".
//
// Outputs: "output" the lit picture; "light" the placed spot; "matte" the light matte. No input
// gives no output. A gel preset sets the light's colour; "None" leaves it.
//
// Engines: the children run on the engine of the render and agree as they state (1e-4).
//
// Regions: the light matte is made over what the glow reads for the request (the glow's blur
// reach), the source's matte over what its blur reads of that. The output covers the request
// within the source's data box.
#include <string_view>

#include "effects/gradient_tint/Gels.h"
#include "effects/lights/LightMatte.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_relight {
namespace {

using kit::ImagePtr;

enum class Output { Result, Light, Matte };

ID const kShape("shape");
ID const kLight("light");
ID const kMatte("matte");
ID const kShapeDve("shape.dve");
ID const kPreset("light.preset");
ID const kColor("light.color");
ID const kShapeBlend("shape.blend");
ID const kShapeOpacity("shape.opacity");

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

// "Shape Only" followed by the matte blend modes: item k >= 1 is matte blend mode k - 1.
StringList const& shapeBlendItems() {
    static StringList const items{String("Shape Only"), String("Add"),        String("Subtract"), String("Multiply"),
                                  String("Screen"),     String("Difference"), String("Darken"),   String("Lighten")};
    return items;
}

StringList const& extractItems() {
    static StringList const items{String("Luminance"), String("Hue"),  String("Saturation"), String("Average"),
                                  String("Red"),       String("Green"), String("Blue"),      String("Cyan"),
                                  String("Magenta"),   String("Yellow")};
    return items;
}

struct Params {
    float displacement = 0;
    Point2D lightBlur{20, 20};
    Pixel color{1, 1, 1, 1};
    std::int32_t shapeBlend = 0;  // 0 "Shape Only", else matte blend mode + 1
    float shapeOpacity = 100;
    std::int32_t extractOn = 0;
    float mattePosition = 100;
    float matteRange = 80;
    float matteBlur = 0;

    bool blendsMatte() const { return shapeBlend != 0; }
};

// A gel preset sets its colour ("None" and items naming no gel leave it); the opacity and the
// matte controls are live while the spot is blended with the matte.
class UiDef : public ScopedUiDefinition {
public:
    UiDef() : ScopedUiDefinition(kShapeDve, ID("textureDve"), false) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kPreset) {
            Pixel color;
            if (lightGelColor(ParamHelper::getEnum(ctx.getValue(id), presetItems()), color)) ctx.setValue(kColor, Value(color));
        } else if (id == kShapeBlend) {
            ctx.update(kShapeOpacity);
            for (char const* matte : {"matte.extractOn", "matte.position", "matte.range", "matte.blur"}) ctx.update(ID(matte));
        }
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (std::string_view(id.c_str()).starts_with("matte.") || id == kShapeOpacity)
            ctx.setEnabled(id, ParamHelper::getEnum(ctx.getValue(kShapeBlend), shapeBlendItems()) != 0);
    }
};

class RelightOperator : public kit::Op<RelightOperator, Params> {
public:
    static constexpr char kName[] = "relight";
    static constexpr bool kPreparesInput = true;  // the source over what the output reads
    static constexpr std::uint32_t kMenu = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("light", PortDef::alpha(String("Light"))),
        kit::group("light", "Light"),
        kit::children("light"),  // the glow's "blendMode" and "brightness"
        kit::param("light.displacement", ParamDef(0.0, -100.0, 100.0).setLabel("Displacement"), &Params::displacement),
        kit::param("light.blur", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::lightBlur),
        kit::param("light.preset", ParamDef(std::uint32_t(0), presetItems(), kMenu).setLabel("Gels")),
        kit::param("light.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::endGroup(),
        kit::group("shape", "Light Source"),
        kit::param("shape.blend", ParamDef(std::uint32_t(0), shapeBlendItems(), kMenu).setLabel("Blend Mode"), &Params::shapeBlend),
        kit::param("shape.opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Params::shapeOpacity),
        kit::children("shape"),  // the spot's parameters but its position
        kit::group("dve", "Transform"),
        kit::children("dve"),  // the texture transform's "shape.dve.*"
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
        for (auto [adapter, id] : {std::pair{&extract_, "extract"}, {&blur_, "blur"}, {&matteBlend_, "matteBlend"}})
            adapter->init(ID(id), ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == kLight) {
            ScopedInitContextDelegate light(kLight, ctx);
            ValueMap mode;
            mode[ID("blendMode")] = Value(std::int32_t(0));
            glow_.params(StringList{String("blendMode"), String("brightness")}).defaults(mode).init(ID("glow"), light);
        } else if (place == kShape) {
            ScopedInitContextDelegate shape(kShape, ctx);
            ValueMap spot;
            for (char const* id : {"radius", "falloffRadius", "falloff"}) spot[ID(id)] = Value(50.0f);
            spotGrad_.params().ignore(ID("position")).defaults(spot).init(ID("spotGrad"), shape);
        } else {
            ScopedInitContextDelegate shape(kShape, ctx, true);
            ScopedInitContextDelegate dve(ID("dve"), shape, true);
            textureDve_.params().init(ID("textureDve"), dve);
        }
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        return sourceReads(params(in), outputOf(input), in, out.roi, out);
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
        Box const lightBox = which == Output::Result ? glowReads(in, region, ctx.output) : region;

        // The spot, centred on a square canvas of the frame's shorter side.
        EvalContext spot = ctx;
        spot.image = nullptr;
        int const m = std::min(ctx.output.size.width, ctx.output.size.height);
        spot.output.size = Size{m, m};
        spot.output.dod = spot.output.roi = Box(0, 0, m, m);
        Operator::ScopedInputContextDelegate const shape(kShape, in);
        OpAdapter::ExecContext(spotGrad_, shape).setParam(ID("position"), Value(Point2D{0, 0})).evalOp(kit::kOutputId, spot);

        // Placement in the frame.
        Operator::ScopedInputContextDelegate const dve(kShapeDve, in);
        lights::Placement const place(dve, ctx.output);
        Point2D const scale = place.scale;
        float const k = place.portraitFactor();
        EvalContext placed = kit::childEval(ctx, lightBox);
        OpAdapter::ExecContext(textureDve_, dve)
            .setInput(kit::kInputId, spot.image)
            .setInput(ID("displaceSource"), source)
            .setParam(ID("displacement"), Value(double(p.displacement)))
            .setParam(ID("scale"), Value(Point2D{scale.x * k, scale.y * k}))
            .evalOp(kit::kOutputId, placed);
        if (which == Output::Light) {
            ctx.image = placed.image;
            return true;
        }

        ImagePtr const lightMatte = matte().make(
            in, source, placed.image, {p.extractOn, p.mattePosition, p.matteRange, p.matteBlur, p.shapeBlend - 1, p.shapeOpacity},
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
        return true;
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kLight) return Output::Light;
        if (id == kMatte) return Output::Matte;
        return Output::Result;
    }

    // The glow's settings that are not the user's own (its blend and brightness are, through the
    // "light" scope).
    static void configureGlow(OpAdapter::ExecContext& glow, Params const& p) {
        glow.setParam(ID("color"), Value(p.color)).setParam(ID("blur"), Value(p.lightBlur)).setParam(ID("channelMask"), Value(std::int32_t(15)));
    }

    // The matte chain over this effect's extract, blur and matte blend children.
    lights::LightMatte matte() const {
        return {extract_, blur_, matteBlend_};
    }

    // What the glow reads for the region: the light matte is made over it.
    Box glowReads(InputContext const& in, Box const& roi, OutputContext const& out) const {
        Operator::ScopedInputContextDelegate const light(kLight, in);
        OpAdapter::ExecContext glow(glow_, light);
        configureGlow(glow, params(in));
        return glow.computeROI(kit::kInputId, kit::childRequest(out, roi));
    }

    // What an output reads of the source: the request, the light matte's box (where the spot is
    // displaced) and, with a matte blend, what the matte's blur reads of it.
    Box sourceReads(Params const& p, Output which, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box const light = which == Output::Result ? glowReads(in, roi, out) : roi;
        Box reads = roi.unite(light);
        if (p.blendsMatte() && which != Output::Light) reads = reads.unite(matte().blurReads(p.matteBlur, in, light, out));
        return reads;
    }

    OpAdapter extract_;
    OpAdapter blur_;
    OpAdapter matteBlend_;
    OpAdapter glow_;
    OpAdapter spotGrad_;
    OpAdapter textureDve_;
};

kit::Registration<RelightOperator> const registration("Relight", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_relight
