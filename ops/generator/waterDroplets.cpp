// "waterDroplets": lays a picture of water droplets over a frame. The picture is one of three
// that ship in the resources, "$(IMAGES)/Water Droplets/" + "rainbow.type" ("Corona", "Fogbow",
// "Glory") + ".png", loaded through the resource manager at the frame's size and placed by the
// "textureDve" child (its "position" and "scale" shown as "rainbow.position" and "rainbow.scale"),
// displaced by the source through that child's "displaceSource" by "light.displacement". On a
// frame taller than wide the scale shrinks by k = (W / rx) / (H / ry) (rx, ry the render scales),
// and rx / ry corrects the horizontal scale: the child gets (sx k rx / ry, sy k). A picture that
// cannot be loaded (or no resource manager) is replaced by the "fill" child's black over the source.
//
// With "rainbow.blend" "Matte" the layer is confined to a matte of the source (the "extract"
// child's parameters shown under "matte.", blurred by "matte.blur", applied by the "premultiply"
// child); then it is blurred by "light.blur" and added or screened ("light.blend") onto the source
// with "light.brightness" by the "colorBlend" child. It computes no pixel itself.
//
// Outputs: "output" the result; "matte" the blurred matte (no picture loaded); "droplet" the
// placed, displaced picture alone. Any other identifier renders "output". No input gives no
// output.
//
// Regions: the layer is made over what the light blur reads for the request, and the matte over
// what its blur reads of that; the source is read over both (and the request); the domain is the
// source's widened by the blurs' reach.
#include <algorithm>

#include "framework/Composite.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "image/ResourceManager.h"
#include "ops/colour/fill.h"
#include "ops/composite/colorBlend.h"
#include "ops/filter/blur.h"
#include "ops/generator/waterDroplets.h"
#include "ops/geometry/textureDve.h"
#include "ops/matte/extract.h"
#include "ops/matte/premultiply.h"

namespace fxx::op_waterDroplets {
namespace {

using kit::ImagePtr;

using Blend = ops::WaterDroplets::Blend;
using Type = ops::WaterDroplets::Type;
enum class Output { Result, Matte, Droplet };

StringList const& typeList() {
    static StringList const items{String("Corona"), String("Fogbow"), String("Glory")};
    return items;
}

ID const kRainbow("rainbow");
ID const kMatte("matte");

using Params = ops::WaterDroplets::Params;

class WaterDropletsOperator : public kit::Op<WaterDropletsOperator, Params> {
public:
    static constexpr auto& kName = ops::WaterDroplets::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("droplet", "Droplet"),
        kit::group("light", "Light"),
        kit::menuOr("light.blend", kit::menu(ops::ColorBlend::kAdd, {"Add", "Screen"}).setLabel("Blend"), &Params::lightBlend,
                    ops::ColorBlend::kAdd),
        kit::param("light.brightness", ParamDef(75.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("light.displacement", ParamDef(0.0, -100.0, 100.0).setLabel("Displacement"), &Params::displacement),
        kit::param("light.blur", ParamDef(0.0, 0.0, 100.0).setLabel("Blur"), &Params::lightBlur),
        kit::endGroup(),
        kit::group("rainbow", "Rainbow"),
        kit::param("rainbow.blend",
                   kit::menu(Blend::RainbowOnly, {"Rainbow Only", "Matte"}, ParamDef::kFlag_ReportChanges).setLabel("Blend"),
                   &Params::blend),
        kit::param("rainbow.type", kit::menu(Type::Glory, typeList()).setLabel("Type"), &Params::type),
        kit::children("rainbow"),  // "position", "scale"
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children("matte"),  // the extract child's parameters
        kit::param("matte.blur", ParamDef(0.0, 0.0, 300.0).setLabel("Blur"), &Params::matteBlur),
        kit::endGroup(),
    };

    // The matte's controls while the layer is confined to the matte.
    UiDefinition const* uiDef() const override {
        using F = kit::Fields<WaterDropletsOperator>;
        using Extract = kit::Typed<ops::Extract>;
        static ID const blend = F::id(&Params::blend);
        static auto const matteUsed = [](UiDefinition::UpdateContext const& c) {
            return F::get(c, &Params::blend) == Blend::Matte;
        };
        auto const extract = [](auto field) { return ID(ID(ops::WaterDroplets::kMatteScope), Extract::id(field)); };
        static kit::UiRules const ui{
            {extract(&ops::Extract::Params::selection), {blend}, matteUsed},
            {extract(&ops::Extract::Params::position), {blend}, matteUsed},
            {extract(&ops::Extract::Params::range), {blend}, matteUsed},
            {F::id(&Params::matteBlur), {blend}, matteUsed},
        };
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, blur_, premultiply_);  // nothing forwarded
        colorBlend_.init(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == kRainbow) {
            textureDve_.forwardOnly(ctx, textureDve_.ids(&ops::TextureDve::Params::position, &ops::TextureDve::Params::scale));
        } else {
            extract_.adapter().params();
            extract_.init(ctx);
        }
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        return reads(p, Output::Result, in, out.roi, out).unite(reads(p, Output::Matte, in, out.roi, out));
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        out.roi = reads(p, which, in, out.roi, out);
        in.prepare(kit::kInputId, out);
        float size = which == Output::Matte ? 0.0f : p.lightBlur;
        if (usesMatte(p, which)) size = std::max(size, p.matteBlur);
        blur_(in, {.size = {size, size}}).prepareOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (!source) return false;
        Box const region = kit::regionOf(ctx.output.roi, source->dod);
        Box const layerBox = which == Output::Droplet ? region : blurReads(p.lightBlur, in, region, ctx.output);

        EvalContext layer = kit::childEval(ctx, layerBox);
        if (which != Output::Matte) {
            droplets(p, in, source, layer);
            if (which == Output::Droplet) {
                ctx.image = layer.image;
                return true;
            }
        }
        if (usesMatte(p, which)) {
            Box const matteBox = which == Output::Matte ? region : layerBox;
            EvalContext extracted = kit::childEval(ctx, blurReads(p.matteBlur, in, matteBox, ctx.output));
            extract_(in).input(source).run(extracted);
            EvalContext matte = kit::childEval(ctx, matteBox);
            runBlur(in, p.matteBlur, extracted.image, matte);
            if (which == Output::Matte) {
                ctx.image = matte.image;
                return true;
            }
            premultiply_(in).input(layer.image).input(kMatte, matte.image).run(layer);
        }
        EvalContext blurred = kit::childEval(ctx, region);
        runBlur(in, p.lightBlur, layer.image, blurred);
        colorBlend_(in, {.mode = Value(std::int32_t(p.lightBlend)), .amount = p.brightness})
            .input(ID("foreground"), blurred.image)
            .input(ID("background"), source)
            .run(ctx);
        return true;
    }

private:
    static bool usesMatte(Params const& p, Output which) { return p.blend == Blend::Matte || which == Output::Matte; }

    static Output outputOf(ID const& id) {
        if (id == kMatte) return Output::Matte;
        if (id == ID("droplet")) return Output::Droplet;
        return Output::Result;
    }

    Box blurReads(float size, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = {size, size}}).reads(out, roi);
    }

    // What an output reads of the source: the layer's box (where it is displaced), the matte's
    // reads over it, and the request (the blend's background).
    Box reads(Params const& p, Output which, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (which == Output::Matte) return blurReads(p.matteBlur, in, roi, out);
        Box const layer = which == Output::Droplet ? roi : blurReads(p.lightBlur, in, roi, out);
        return usesMatte(p, which) ? layer.unite(blurReads(p.matteBlur, in, layer, out)) : layer;
    }

    void runBlur(InputContext const& in, float size, ImagePtr const& image, EvalContext& ctx) const {
        blur_(in, {.size = {size, size}}).input(image).run(ctx);
    }

    // The droplet picture placed over the layer's box, or the fill's black when it cannot be loaded.
    void droplets(Params const& p, InputContext const& in, ImagePtr const& source, EvalContext& layer) const {
        OutputContext const& out = layer.output;
        ResourceManager const* resources = out.resources;
        ImagePtr picture;
        if (resources) {
            String const path = resources->buildPath(String("$(IMAGES)/Water Droplets/") + typeList()[std::size_t(p.type)] +
                                                     String(".png"));
            picture = resources->loadImage(path, out.size, Image::ChannelMask(0));
        }
        if (!picture) {
            fill_(in).input(source).run(layer);
            return;
        }
        ops::TextureDve::Params q = textureDve_.read(in);  // the user's position and scale
        float const w = float(out.size.width) / out.downsample.x, h = float(out.size.height) / out.downsample.y;
        float const k = h > w ? w / h : 1.0f;
        float const squeeze = out.downsample.x / out.downsample.y;
        q.displacement = p.displacement;
        q.scale = Point2D{q.scale.x * k * squeeze, q.scale.y * k};
        textureDve_.changed(in, q).input(picture).input(ID("displaceSource"), source).run(layer);
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Premultiply> premultiply_;
    kit::Child<ops::Extract> extract_{ops::WaterDroplets::kMatteScope};  // every parameter forwarded under "matte."
    kit::Child<ops::ColorBlend> colorBlend_;
    // The texture's "position" and "scale" are the user's under "rainbow." (its header is not
    // this folder's).
    kit::Child<ops::TextureDve> textureDve_{"rainbow"};  // its "position" and "scale" the user's
};

kit::Registration<WaterDropletsOperator> const registration("Water Droplets", caps::kEngines);

}  // namespace
}  // namespace fxx::op_waterDroplets
