// "iceHalos": the halo pattern that ice crystals draw around the sun, laid over the frame as
// light. It computes no pixel itself; it is a fixed graph of building blocks, so both engines run
// the same sequence:
//
//   1. the halo texture of the sun's altitude: "$(IMAGES)/Ice Halos/<n>.png", n the altitude
//      rounded to the nearest multiple of 5 ((a + 2) / 5 x 5 in whole numbers: 0.png ... 90.png);
//   2. placed by the "textureDve" child (its "position" and "scale" shown as "halo.position" and
//      "halo.scale"; fitted inside the frame), displaced by the source's luminance at
//      "light.displacement"; on a portrait frame (H > W at full resolution) its scale shrinks by
//      W / H, and the render scales' ratio corrects the horizontal scale; on a frame whose rows
//      start at the bottom its corner pins are mirrored vertically, so the picture stays upright;
//   3. the halo layer: the placed texture with its luminance as alpha ("extract", linear);
//   4. with "halo.blend" "Matte", the light is limited to the source's luminance matte ("extract"
//      over "matte.*", blurred by "matte.blur");
//   5. the "glow" child glows the layer over the source: blurred by "light.blur", at
//      "light.brightness" percent, added or screened ("light.blend"), under the source by
//      "underSource". "affectAlpha" is declared for the host only.
//
// A texture that cannot be loaded is no error: the "fill" child's opaque black stands in, and the
// light adds no colour to the source.
//
// Outputs: "output" the lit source; "matte" the blurred luminance matte (no texture is loaded);
// "halo" the halo layer. No input gives no output.
//
// Regions: the halo layer and the matte are made over what the glow reads for the request (its
// blur reach), the source's luminance matte over what its blur reads of that. The output covers
// the request within the source's data box.
// Engines: those of the children, which agree within 1e-4.
#include <algorithm>
#include <cstdint>
#include <string>

#include "effects/lights/Placement.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/UiRules.h"
#include "image/ResourceManager.h"
#include "ops/colour/fill.h"
#include "ops/filter/blur.h"
#include "ops/generator/GlowBlend.h"
#include "ops/generator/glow.h"
#include "ops/geometry/textureDve.h"
#include "ops/matte/extract.h"

namespace fxx::op_iceHalos {
namespace {

using kit::ImagePtr;

using LightBlend = glowblend::Mode;  // the glow's own blend modes
enum class HaloBlend { HaloOnly, Matte };
enum class Output { Result, Matte, Halo };

ID const kMatte("matte");
ID const kHalo("halo");

struct Params {
    LightBlend lightBlend = LightBlend::Add;
    float brightness = 75;
    float displacement = 0;
    float lightBlur = 0;
    HaloBlend haloBlend = HaloBlend::HaloOnly;
    Value altitude;
    float matteBlur = 0;
    float underSource = 0;

    bool matte(Output which) const { return haloBlend == HaloBlend::Matte || which == Output::Matte; }

    // The texture's name: the altitude to the nearest multiple of 5 (a value that is not a whole
    // number counts as 0).
    std::string textureName() const {
        bool const whole = altitude.type() == Value::kType_Int || altitude.type() == Value::kType_UInt;
        std::int64_t const a = whole ? std::int64_t(altitude.toInt()) : 0;
        return std::to_string((a + 2) / 5 * 5) + ".png";
    }
};

StringList const& haloBlendItems() {
    static StringList const items{String("Halo Only"), String("Matte")};
    return items;
}

// The halo transform's corner pins on a frame whose rows start at the bottom: its own defaults
// mirrored vertically. Every other parameter, and every frame stored top row first, is left to the
// child's own lookup.
class DveMapper : public OpAdapter::ValueMapper {
public:
    explicit DveMapper(Operator::OutputContext const& out) : out_(&out) {}

    Value mapValue(ID const& id, Operator::InputContext const&) const override {
        if (out_->origin != 1) return Value();
        static char const* const pins[] = {"cp1", "cp2", "cp3", "cp4"};
        static Point2D const mirrored[] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
        for (int k = 0; k < 4; ++k)
            if (id == pins[k]) return Value(mirrored[k]);
        return Value();
    }

private:
    Operator::OutputContext const* out_;
};

class IceHalosOperator : public kit::Op<IceHalosOperator, Params> {
public:
    static constexpr char kName[] = "iceHalos";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("halo", "Halo"),
        kit::group("light", "Light"),
        kit::param("light.blend", kit::menu(LightBlend::Add, {"Add", "Screen"}).setLabel("Blend"), &Params::lightBlend),
        kit::param("light.brightness",
                   ParamDef(75.0, 0.0, 500.0).setLabel("Brightness").setHint("percent brightness of the halo's light"),
                   &Params::brightness),
        kit::param(
            "light.displacement",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Displacement")
                .setHint(
                    "moves the halo by the picture's luminance, by up to value / 1000 of the frame size either way"),
            &Params::displacement),
        kit::param(
            "light.blur",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Blur")
                .setHint("blurs the halo's light: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::lightBlur),
        kit::endGroup(),
        kit::group("halo", "Halo"),
        kit::param("halo.blend", kit::menu(HaloBlend::HaloOnly, haloBlendItems(), ParamDef::kFlag_ReportChanges).setLabel("Blend"),
                   &Params::haloBlend),
        kit::param("halo.altitude",
                   ParamDef(std::int32_t(40), 0, 90)
                       .setLabel("Sun Altitude")
                       .setHint("the sun's altitude, degrees: it picks the halo pattern, in steps of 5"),
                   &Params::altitude),
        kit::children("halo"),  // the halo transform's "position" and "scale"
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children("matte"),  // the highlight matte's "extract" parameters
        kit::param(
            "matte.blur",
            ParamDef(0.0, 0.0, 300.0)
                .setLabel("Blur")
                .setHint(
                    "blurs the luminance matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::matteBlur),
        kit::endGroup(),
        kit::group("alpha", "Alpha"),
        kit::param("affectAlpha", ParamDef(100.0, 0.0, 100.0, ParamDef::kFlag_Hidden)
                                      .setLabel("Affect Alpha")
                                      .setHint("kept for the host; nothing here reads it")),
        kit::param("underSource",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Halo Under Source")
                       .setHint("percent by which the light is hidden under the source's alpha"),
                   &Params::underSource),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override;

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, blur_, luminance_);
        glow_.init(ctx);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kHalo) {
            ScopedInitContextDelegate halo(kHalo, ctx);
            place_.params(kit::Typed<ops::TextureDve>::ids(&ops::TextureDve::Params::position, &ops::TextureDve::Params::scale))
                .init(ID(ops::TextureDve::kName), halo);
        } else {
            highlights_.adapter().params();
            highlights_.init(ctx);
        }
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);  // what any output reads
        return sourceReads(p, Output::Result, in, out.roi, out).unite(sourceReads(p, Output::Matte, in, out.roi, out));
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        out.roi = sourceReads(params(in), outputOf(output), in, out.roi, out);
        in.prepare(kit::kInputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        Engine* const engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const source = ctx.image = engine->ready(ctx.image);
        Box const region = kit::regionOf(ctx.output.roi, source->dod);
        Box const lightBox = which == Output::Result ? glowReads(p, in, region, ctx.output) : region;

        ImagePtr halo;
        if (which != Output::Matte) {
            EvalContext layer = kit::childEval(ctx, lightBox);
            makeHalo(p, in, source, layer);
            halo = layer.image;
            if (which == Output::Halo) {
                ctx.image = halo;
                return true;
            }
        }

        ImagePtr matte;
        if (p.matte(which)) {
            EvalContext m = kit::childEval(ctx, lightBox);
            makeMatte(p, in, source, m);
            matte = m.image;
            if (which == Output::Matte) {
                ctx.image = matte;
                return true;
            }
        }

        if (!halo) return true;  // the source, unlit
        EvalContext lit = kit::childEval(ctx, region);
        kit::Pass glow = glowPass(p, in);
        glow.input(halo).input(ID("background"), source);
        if (matte) glow.input(kMatte, matte);
        glow.run(lit);
        if (lit.image) ctx.image = lit.image;
        return true;
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kMatte) return Output::Matte;
        if (id == kHalo) return Output::Halo;
        return Output::Result;
    }

    // The halo layer over the context's region: the placed texture with its luminance as alpha,
    // or opaque black without a texture.
    void makeHalo(Params const& p, InputContext const& in, ImagePtr const& source, EvalContext& ctx) const {
        OutputContext const& out = ctx.output;
        ImagePtr texture;
        if (ResourceManager const* resources = out.resources) {
            String const path = resources->buildPath(String(("$(IMAGES)/Ice Halos/" + p.textureName()).c_str()));
            texture = resources->loadImage(path, out.size, Image::ChannelMask(0));
        }
        if (!texture) {
            fill_(in).input(source).run(ctx);
            return;
        }
        // Scale: the user's, smaller on portrait frames, corrected for unequal render scales.
        Operator::ScopedInputContextDelegate const halo(kHalo, in);
        lights::Placement const place(halo, out);
        Point2D const scale = place.scale;
        float const f = place.portraitFactor();
        DveMapper const mapper(out);
        EvalContext placed = ctx;
        // The user's position; the scale as computed above. The mapper mirrors the corner pins, so
        // the placement runs through an execution context of its own rather than a typed pass.
        using Dve = kit::Typed<ops::TextureDve>;
        ops::TextureDve::Params const user = Dve::read(place_, halo);
        ops::TextureDve::Params set = user;
        set.displacement = p.displacement;
        set.scale = Point2D{scale.x * f * out.downsample.x / out.downsample.y, scale.y * f};
        OpAdapter::ExecContext placement(place_, halo, mapper);
        for (auto const& [id, value] : Dve::changes(user, set, place_.op().get())) placement.setParam(id, value);
        placement.setInput(kit::kInputId, floatTexture(*ctx.output.engine, texture))
            .setInput(ID("displaceSource"), source)
            .evalOp(kit::kOutputId, placed);
        if (!placed.image) return;
        luminance_(in, {.selection = ops::Extract::Measure::Luminance, .linear = true, .channelMask = Image::kChannelMask_RGBA})
            .input(placed.image)
            .run(ctx);
    }

    // The texture in float on the engine: an 8-bit texture would make the placement, and every
    // picture made after it, 8-bit on the OpenCL engine (clamped and rounded) while the CPU works
    // in float.
    static ImagePtr floatTexture(Engine& engine, ImagePtr const& texture) {
        return engine.ready(engine.convert(texture, Image::kFormat_Float, Image::ChannelMask(0)));
    }

    // The source's luminance matte over the context's region, blurred by "matte.blur".
    void makeMatte(Params const& p, InputContext const& in, ImagePtr const& source, EvalContext& ctx) const {
        EvalContext band = kit::childEval(ctx, blurReads(p.matteBlur, in, ctx.output.roi, ctx.output));
        highlights_(in).input(source).run(band);
        if (!band.image) return;
        blur_(in, {.size = {p.matteBlur, p.matteBlur}}).input(band.image).run(ctx);
    }

    // The light's blend (Add, Screen: the glow's own two) and brightness, its blur on both axes.
    kit::Pass glowPass(Params const& p, InputContext const& in) const {
        return glow_(in, {.blendMode = ops::Glow::Blend(p.lightBlend),
                          .brightness = p.brightness,
                          .blur = {p.lightBlur, p.lightBlur},
                          .underSource = p.underSource,
                          .channelMask = Image::kChannelMask_RGBA});
    }

    // What the glow reads of its layer and matte for the region.
    Box glowReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return glowPass(p, in).reads(out, roi);
    }

    // What the blur child reads for the region at that size.
    Box blurReads(float size, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = {size, size}}).reads(out, roi);
    }

    // What an output reads of the source: the request, the glow's reach (where the layer is
    // displaced by the source) and, with the matte, what the matte's blur reads of that.
    Box sourceReads(Params const& p, Output which, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box const light = which == Output::Result ? glowReads(p, in, roi, out) : roi;
        Box reads = roi.unite(light);
        if (p.matte(which)) reads = reads.unite(blurReads(p.matteBlur, in, light, out));
        return reads;
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::Glow> glow_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Extract> luminance_;
    // Its "position" and "scale" the user's; the scale and displacement set here, its corner pins
    // mapped, which a typed pass cannot.
    OpAdapter place_;
    kit::Child<ops::Extract> highlights_{"matte"};  // the user's under "matte."
};

// The matte group is live only while the light is limited to the matte.
bool matteLive(UiDefinition::UpdateContext const& ctx) {
    return ParamHelper::getEnum(ctx.getValue(ID("halo.blend")), haloBlendItems()) != std::int32_t(HaloBlend::HaloOnly);
}

UiDefinition const* IceHalosOperator::uiDef() const {
    static kit::UiRules const def{{ID("matte.*"), {ID("halo.blend")}, &matteLive}};
    return &def;
}

kit::Registration<IceHalosOperator> const registration("Ice Halos", caps::kEngines);

}  // namespace
}  // namespace fxx::op_iceHalos
