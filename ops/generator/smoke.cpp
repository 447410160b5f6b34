// "smoke": drifting smoke over a picture. Up to 2000 copies ("density" x 20) of one sprite from
// "$(IMAGES)/Sprites/" ("spriteNum" in the sorted list of its PNG files; "softness" blurs it by
// that many sprite pixels with the "pyramidBlur" child) are placed, turned and sized by 3-D Perlin
// noise from "seed" and the travel S = 5 x the integrated "speed" (ops/generator/SmokeField.h);
// their densities, weighted by "brightness" / 100 x each copy's size, are summed per pixel and
// shaped by the contrast curve of ("contrast" / 100 + 1) / 2 into a layer of "color" with that
// alpha. With "fogOpacity" of at least 0.1, a Perlin fog ("perlinNoise" child, depth 0.05 x the
// integrated "fogSpeed", scale "fogScale" x 10, amplitude 12.5 (1 + "fogContrast" / 100), offset
// "fogLevel") coloured by "fogColor" ("alphaToColor") is screened over the layer at "fogOpacity"
// ("alphaComposite"). The layer is then laid onto the straightened input: "blendMode" "None"
// keeps the layer alone, "Normal", "Add" and "Screen" are the "alphaComposite" modes 1, 13 and 5;
// any other value counts as "Screen". "useSourceAlpha" multiplies the result's alpha by the
// input's ("getAlpha", "setAlpha") when the input has four channels.
//
// No sprite (an empty or missing folder, an index outside the list, a file that does not load)
// hands on the straightened input. The menu shows the sprites' names, or "Placeholder".
//
// Regions: the output covers the request (the input's data box when unbounded); reads nothing
// around it. No input gives no output (false).
//
// Engines: the copies are placed on the CPU for both, and both sample the sprite bilinearly with
// texel centres at integer positions, zero beyond it (the kernel "atmosphericGlow.smoke" once read
// through a linear sampler with centres at half-integers, its copies wider by N / (N - 1) and
// shifted by about half a texel); the sprite is softened in float on both; the layers agree to
// float rounding.
// On the CPU, over a float source covering the region, the layer is laid onto the source band by
// band as it is made, through the compositor's own rows, the fog (its noise made first) screened
// over each row before (the same bits, without the layer's, the fog's and the fogged layer's frames
// and their passes over the picture).
#include <algorithm>

#include "ops/composite/alphaComposite.h"
#include "ops/composite/compositeRows.h"
#include "framework/Composite.h"
#include "ops/colour/alphaToColor.h"
#include "ops/filter/pyramidBlur.h"
#include "ops/generator/SmokeField.h"
#include "ops/generator/perlinNoise.h"
#include "ops/generator/smoke.h"
#include "ops/matte/getAlpha.h"
#include "ops/matte/setAlpha.h"

namespace fxx::op_smoke {
namespace {

using kit::ImagePtr;

using Params = ops::Smoke::Params;

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;

StringList items(std::initializer_list<char const*> names) {
    StringList list;
    for (char const* n : names) list.push_back(String(n));
    return list;
}

using ops::Smoke;

// The "alphaComposite" mode of a "blendMode"; None for "None".
kit::BlendMode compositeMode(Smoke::Blend blendMode) {
    switch (blendMode) {
    case Smoke::Blend::None: return kit::BlendMode::None;
    case Smoke::Blend::Normal: return kit::BlendMode::Normal;
    case Smoke::Blend::Add: return kit::BlendMode::Add;
    case Smoke::Blend::Screen: break;
    }
    return kit::BlendMode::Screen;
}

class SmokeOperator : public kit::Composite<SmokeOperator, Params> {
public:
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    // On the CPU the one-pass layers read the source's rows straightened as they read them (a
    // straightened view of its pixels); every other step takes the straightened picture.
    static constexpr bool kAlphaAsItReads = true;
    static constexpr auto& kName = ops::Smoke::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("smoke", "Smoke", Operator::InitContext::kGroup_Collapsed),
        kit::children("sprites"),
        kit::param("speed",
                   ParamDef(25.0, 0.0, 100.0)
                       .setLabel("Speed")
                       .setHint("percent: how fast the smoke drifts; 0 holds it still"),
                   &Params::speed),
        kit::param("brightness",
                   ParamDef(35.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent opacity of each sprite copy (times its size)"),
                   &Params::brightness),
        kit::param("contrast",
                   ParamDef(10.0, -100.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent: the smoke's contrast curve, harder above 0, softer below"),
                   &Params::contrast),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("coherence",
                   ParamDef(25.0f, 0.0f, 100.0f)
                       .setLabel("Coherence")
                       .setHint("percent: 100 the smoke drifts as one, 0 each copy its own way"),
                   &Params::coherence),
        kit::param("scale",
                   ParamDef(75.0f, 1.0f, 200.0f)
                       .setLabel("Scale")
                       .setHint("a sprite copy's width: (0.9 x value / 100 + 0.1) / 2 of the frame width"),
                   &Params::scale),
        kit::param("density",
                   ParamDef(50.0f, 1.0f, 100.0f).setLabel("Density").setHint("how many sprite copies: 20 x value"),
                   &Params::density),
        kit::param("softness",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Sprite Softness")
                       .setHint("blurs the sprite by value of its own pixels"),
                   &Params::softness),
        kit::endGroup(),
        kit::group("fog", "Fog", Operator::InitContext::kGroup_Collapsed),
        kit::param("fogOpacity",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Opacity")
                       .setHint("percent opacity of the fog screened over the smoke; none below 0.1"),
                   &Params::fogOpacity),
        kit::param("fogScale",
                   ParamDef(25.0f, 10.0f, 100.0f)
                       .setLabel("Scale")
                       .setHint("the fog's size: the frame height spans 80 / value noise cells"),
                   &Params::fogScale),
        kit::param("fogContrast",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("Contrast")
                       .setHint("percent: the fog's noise amplitude is 0.125 x (1 + value / 100)"),
                   &Params::fogContrast),
        kit::param("fogColor", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::fogColor),
        kit::param("fogLevel",
                   ParamDef(20.0f, 0.0f, 100.0f).setLabel("Level").setHint("percent added to the fog (more fog)"),
                   &Params::fogLevel),
        kit::param("fogSpeed",
                   ParamDef(20.0f, 0.0f, 100.0f)
                       .setLabel("Speed")
                       .setHint("percent: how fast the fog changes; 0 holds it still"),
                   &Params::fogSpeed),
        kit::endGroup(),
        kit::param("useSourceAlpha", ParamDef::boolean(false, kFixed).setLabel("Use Source Alpha"), &Params::useSourceAlpha),
        kit::menuOr("blendMode",
                    kit::menu(Smoke::Blend::Screen, items({"None", "Normal", "Add", "Screen"})).setLabel("Blend Mode"),
                    &Params::blendMode, Smoke::Blend::Screen),
        kit::param("seed",
                   ParamDef(std::int32_t(0), 0, 100, kFixed)
                       .setLabel("Random Seed")
                       .setHint("picks the smoke's random layout: each number another"),
                   &Params::seed),
        // Read from the table, declared at the "sprites" place with the folder's names.
        kit::forHosts(kit::param("spriteNum", ParamDef(std::uint32_t(0), items({"Placeholder"})), &Params::spriteNum),
                      [](Host const*) { return false; }),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, perlinNoise_, composite_, alphaToColor_, setAlpha_, getAlpha_, pyramidBlur_);
        return Composite::init(ctx);
    }

    // The sprite menu lists the folder as it is when the operator is declared.
    void initChildren(InitContext& ctx) {
        StringList names = smoke::spriteNames(ctx.resources());
        if (names.empty()) names.push_back(String("Placeholder"));
        ctx.addParameter(ID("spriteNum"), ParamDef(std::uint32_t(0), names).setLabel("Smoke Sprite"));
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        OutputContext const& out = s.request();
        s.ctx.image = s.src;

        ImagePtr sprite = smoke::loadSprite(out.resources, p.spriteNum);
        if (!sprite) return;  // the straight source
        sprite = s.engine.ready(sprite);
        // The sprite's file is 8-bit, and a device blur writes its input's format: softened in float,
        // as the CPU keeps it, so the blur's fractions survive the thousands of copies summed.
        if (p.softness > 0.001f)
            sprite = soften(s.in, s.ctx, s.engine.convert(sprite, Image::kFormat_Float, Image::ChannelMask(0)), p.softness);

        smoke::Field f;
        f.opacity = p.brightness / 100.0f, f.scale = p.scale / 100.0f, f.density = p.density / 100.0f;
        f.coherence = p.coherence / 100.0f;
        f.travel = float(5.0 * s.in.integratePercentParam(ID("speed"), out, InputContext::kRate_PerThirtiethSecond));
        f.seed = p.seed;
        f.frame = out.size;
        f.view = Point2D{out.pixelAspect / out.downsample.x, 1.0f / out.downsample.y};
        f.sprite = Size{sprite->dod.width(), sprite->dod.height()};
        std::vector<smoke::SpriteInfo> const records = smoke::place(f);
        float const contrast = (p.contrast / 100.0f + 1.0f) * 0.5f;
        kit::BlendMode const mode = compositeMode(p.blendMode);
        bool const fog = p.fogOpacity / 100.0f >= 0.001f;

        // The fog's noise, made once: "perlinNoise" over the request.
        ImagePtr fogNoise;
        auto noise = [&] {
            if (fogNoise) return fogNoise;
            double const depth = 0.05 * s.in.integratePercentParam(ID("fogSpeed"), out, InputContext::kRate_PerThirtiethSecond);
            float const scale = p.fogScale * 10.0f;
            perlinNoise_(s.in, {.detail = 0.0f,
                              .zpos = float(depth),
                              .amplitude = 12.5f * (1.0f + p.fogContrast / 100.0f),
                              .offset = p.fogLevel,
                              .seed = p.seed,
                              .scale = {scale, scale},
                              .autoScale = true})
                .run(s.ctx);
            fogNoise = s.ctx.image;
            return fogNoise;
        };

        ImagePtr layer;
        bool const onePass = mode != kit::BlendMode::None && !records.empty() && laysInOnePass(s);
        // The source as the one-pass rows read it: its pixels, or a straightened view of them.
        ImagePtr const under = !onePass || s.read == kit::AlphaRead::AsStored ? s.src
                               : s.read == kit::AlphaRead::Straighten   ? ImagePtr(new kit::StraightView(s.stored))
                                                                        : s.converted();
        if (fog && onePass && hostMatteOver(noise(), s.box)) {
            // The fog screened over each band's layer rows and the result laid onto the source as
            // they are made, through the compositor's rows: the pixels of "alphaToColor" and the
            // two composites below, without their three frames.
            layer = s.engine.create(Image::Descriptor{out.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                      Image::ALPHA_STRAIGHT, s.box},
                                    Image::kType_Engine);
            Image::AlphaType const state = Image::alphaFor(s.src->channelMask, s.src->alphaType);
            bool const layerStraight = state == Image::ALPHA_OPAQUE || state == Image::ALPHA_STRAIGHT;
            // The fog's picture is straight, and so is the compositor's result the mode lays.
            ops::NormalRow const fogHow = ops::normalRowOf({.mode = kit::BlendMode::Screen, .opacity = p.fogOpacity},
                                                           out.straightAlpha(), true, layerStraight);
            ops::NormalRow const how = ops::normalRowOf({.mode = mode}, out.straightAlpha(), true, kit::isStraight(*s.src));
            smoke::splatFogOverCpu(*layer, s.box, *sprite, records, p.color, contrast, *fogNoise, p.fogColor, fogHow, *under,
                                   mode, how);
            finish(s, p, layer);
            return;
        }
        if (!fog && onePass) {
            // The layer laid onto the source as each band's rows are made: the compositor's pixels
            // without the layer's frame and a second pass over the whole picture.
            layer = s.engine.create(Image::Descriptor{out.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                      Image::ALPHA_STRAIGHT, s.box},
                                    Image::kType_Engine);
            // The layer's alpha state is the one the frame it replaces would say (the source's).
            Image::AlphaType const state = Image::alphaFor(s.src->channelMask, s.src->alphaType);
            bool const layerStraight = state == Image::ALPHA_OPAQUE || state == Image::ALPHA_STRAIGHT;
            ops::NormalRow const how =
                ops::normalRowOf({.mode = mode}, out.straightAlpha(), layerStraight, kit::isStraight(*s.src));
            smoke::splatOverCpu(*layer, s.box, *sprite, records, p.color, contrast, *under, mode, how);
            finish(s, p, layer);
            return;
        }
        layer = s.engine.create(kit::outputDescriptor(*s.src, s.box), Image::kType_Engine);
        if (records.empty())
            s.engine.clear(*layer);
        else if (!s.box.isEmpty()) {
            if (s.engine.type() == Engine::kType_OpenCL)
                smoke::splatOcl(s.engine, *layer, s.box, *sprite, records, p.color, contrast);
            else
                smoke::splatCpu(*layer, s.box, *sprite, records, p.color, contrast);
        }

        if (fog) {
            alphaToColor_(s.in, {.color = p.fogColor}).input(noise()).run(s.ctx);
            composite_(s.in, {.mode = kit::BlendMode::Screen, .opacity = p.fogOpacity})
                .input(ID("foreground"), s.ctx.image)
                .input(ID("background"), layer)
                .run(s.ctx);
            layer = s.ctx.image;
        }

        if (mode != kit::BlendMode::None) {
            composite_(s.in, {.mode = mode}).input(ID("foreground"), layer).input(ID("background"), s.converted()).run(s.ctx);
            layer = s.ctx.image;
        }
        finish(s, p, layer);
    }

private:
    // A one-channel float host picture whose data box holds the box.
    static bool hostMatteOver(ImagePtr const& image, Box const& box) {
        return image && image->type == Image::kType_Host && image->data && image->format == Image::kFormat_Float &&
               image->channelMask == Image::kChannelMask_A && image->dod.contains(box);
    }

    // On the CPU, over a float RGBA source covering exactly the region written (the compositor's
    // region then is that region, its layers taken as they are).
    static bool laysInOnePass(kit::Scene<Params> const& s) {
        Image const& src = s.stored ? *s.stored : *s.src;  // the pixels themselves
        return s.engine.type() == Engine::kType_CPU && !s.box.isEmpty() && src.dod == s.box && kit::hostFloatRGBA(src);
    }

    // The result, its alpha cut by the source's with "useSourceAlpha".
    void finish(kit::Scene<Params> const& s, Params const& p, ImagePtr const& layer) const {
        if (p.useSourceAlpha && s.src->channelMask == Image::kChannelMask_RGBA) {
            getAlpha_(s.in).input(s.converted()).run(s.ctx);
            ImagePtr const matte = s.ctx.image;
            setAlpha_(s.in, {.multiply = true}).input(s.engine.straighten(layer)).input(ID("matte"), matte).run(s.ctx);
            return;
        }
        s.ctx.image = layer;
    }

    // The sprite blurred by the child over its own data box.
    ImagePtr soften(InputContext const& in, EvalContext const& ctx, ImagePtr const& sprite, float softness) const {
        EvalContext copy = ctx;
        copy.image = nullptr;
        copy.output.dod = copy.output.roi = sprite->dod;
        auto blur = [&] {
            return pyramidBlur_(in, {.radius = {softness, softness}, .edgeMode = EdgeMode::Transparent, .autoScale = false});
        };
        OutputContext request = copy.output;
        blur().input(sprite).prepareOp(kit::kOutputId, request);
        blur().input(sprite).run(copy);
        return copy.image ? copy.image : sprite;
    }

    kit::Child<ops::PerlinNoise> perlinNoise_;
    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::AlphaToColor> alphaToColor_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::GetAlpha> getAlpha_;
    kit::Child<ops::PyramidBlur> pyramidBlur_;
};

kit::Registration<SmokeOperator> const registration("Smoke", caps::kBlock | Cap::Tag17 | Cap::Tag21 | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_smoke
