#pragma once
// The light that Light (a gobo) and Relight (a spot) shine on the source once each has made its
// shape. It computes no pixel itself; both engines run the same sequence of children:
//
//   1. the shape, placed in the frame by the "textureDve" child (its parameters the user's, under
//      "<scope>.dve.", its on-screen control editing them) and displaced by the source's luminance
//      at "light.displacement";
//   2. with "<scope>.blend" other than "<Shape> Only", blended ("matteBlend", mode = item - 1,
//      amount "<scope>.opacity") over the source's matte ("extract" on "matte.extractOn" with
//      "matte.position" and "matte.range", blurred by "matte.blur"): the light matte;
//   3. the "glow" child: the source through the light matte, blurred by "light.blur", tinted by
//      "light.color", at the brightness and blend the leaf gives it.
//
// Outputs: "output" the lit picture; the placed shape (the leaf's kShapeOutput); "matte" the light
// matte. No input gives no output.
// Regions: the light matte is made over what the glow reads for the request, the source's matte
// over what its blur reads of that. The output covers the request within the source's data box.
//
// The leaf (Self, on Params P deriving from LightParams) states, publicly:
//   static constexpr char kScope[], kShapeOutput[]      the shape's group; the placed shape's output
//   bool shape(P const&, Output, InputContext const&, ImagePtr const& source, EvalContext& ctx,
//              Box const& box, ImagePtr& placed) const
//       the placed shape over `box` (through place()); false when the leaf has finished ctx itself
//   optional: void glowSettings(ops::Glow::Params&, P const&, bool forReads) const
//             void finish(P const&, InputContext const&, ImagePtr const& lightMatte, EvalContext&,
//                         Box const& region) const                       (after the glow)
//             void initShape(InitContext&, ID const& name)             (its other children rows)
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "imaging/Gels.h"
#include "effects/lights/Placement.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/UiRules.h"
#include "image/Image.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/blur.h"
#include "ops/generator/glow.h"
#include "ops/geometry/textureDve.h"
#include "ops/matte/extract.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::lights {

using kit::ImagePtr;

enum class Output { Result, Shape, Matte };

// "<Shape> Only", then "matteBlend"'s modes: item k >= 1 is its mode k - 1.
enum class ShapeBlend : std::int32_t { ShapeOnly, Add, Subtract, Multiply, Screen, Difference, Darken, Lighten };

// The light's menus: not animated, their changes reported to the UI definition.
inline constexpr std::uint32_t kMenuFlags = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;

// "None" followed by the lighting gels: item k >= 1 is gel k - 1.
inline StringList const& presetItems() {
    static StringList const items = [] {
        StringList list{String("None")};
        StringList const& gels = kLightGels.itemList();
        list.insert(list.end(), gels.begin(), gels.end());
        return list;
    }();
    return items;
}

inline StringList shapeBlendItems(char const* only) {
    StringList items{String(only)};
    StringList const modes = op_matteBlend::modeList();
    items.insert(items.end(), modes.begin(), modes.end());
    return items;
}

// What Light's and Relight's Params share (each adds "light.blur" as lightBlur, defaults differ).
struct LightParams {
    float displacement = 0;
    Pixel color{1, 1, 1, 1};
    ShapeBlend blend = ShapeBlend::ShapeOnly;
    float opacity = 100;
    ops::Extract::Measure extractOn = ops::Extract::Measure::Luminance;
    float mattePosition = 100;
    float matteRange = 80;
    float matteBlur = 0;

    bool blendsMatte() const { return blend != ShapeBlend::ShapeOnly; }
};

// "light.displacement", "light.blur" (`blur` by default), "light.preset" and "light.color".
template <class P>
kit::Bundle<P> lightRows(float blur) {
    return {
        kit::param<P, float>(
            "light.displacement",
            ParamDef(0.0, -100.0, 100.0)
                .setLabel("Displacement")
                .setHint(
                    "moves the shape by the picture's luminance, by up to value / 1000 of the frame size either way"),
            &P::displacement),
        kit::param<P, Point2D>("light.blur", ParamDef::gangedBlur(blur, 0.0f, 300.0f).setLabel("Blur"), &P::lightBlur),
        kit::param("light.preset", ParamDef(std::uint32_t(0), presetItems(), kMenuFlags).setLabel("Gels")),
        kit::param<P, Pixel>("light.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &P::color),
    };
}

// "<scope>.blend" (first item `only`) and "<scope>.opacity".
template <class P>
kit::Bundle<P> blendRows(std::string const& scope, char const* only) {
    return {
        kit::param<P, ShapeBlend>((scope + ".blend").c_str(),
                                  kit::menu(ShapeBlend::ShapeOnly, shapeBlendItems(only), kMenuFlags).setLabel("Blend Mode"), &P::blend),
        kit::param<P, float>((scope + ".opacity").c_str(),
                             ParamDef(100.0, 0.0, 100.0)
                                 .setLabel("Opacity")
                                 .setHint("percent of the shape blended over the source's matte"),
                             &P::opacity),
    };
}

// The shape's transform group, where the "textureDve" child declares its "<scope>.dve.*".
template <class P>
kit::Bundle<P> placementRows() {
    return {kit::group("dve", "Transform"), kit::children("dve"), kit::endGroup()};
}

// The "matte" group: the source's matte the shape is blended with.
template <class P>
kit::Bundle<P> matteRows() {
    using Measure = ops::Extract::Measure;
    return {
        kit::group("matte", "Matte"),
        kit::param<P, Measure>("matte.extractOn",
                               kit::menu(Measure::Luminance, op_extract::selectionItems(), ParamDef::kFlag_NotAnimatable).setLabel("Extract On"),
                               &P::extractOn),
        kit::param<P, float>("matte.position",
                             ParamDef(100.0, 0.0, 100.0)
                                 .setLabel("Position")
                                 .setHint("percent of the measure (brightness by default) the matte is whole at"),
                             &P::mattePosition),
        kit::param<P, float>(
            "matte.range",
            ParamDef(80.0, 0.0, 100.0)
                .setLabel("Range")
                .setHint("the matte's width: it falls from 1 at the position to 0 at 1.33 x range percent either side"),
            &P::matteRange),
        kit::param<P, float>(
            "matte.blur",
            ParamDef(0.0, 0.0, 300.0)
                .setLabel("Blur")
                .setHint("blurs the source's matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &P::matteBlur),
        kit::endGroup(),
    };
}

// A gel preset sets the light's colour ("None" white, or left as it is with `noneKeeps`; an item
// naming no gel leaves it); the opacity and the matte controls are live while the shape is blended
// with the matte; `rules` are the leaf's own. Changes that the handler itself causes on its thread
// are ignored; other threads (other instances) are not affected.
class ShapedLightUi : public ScopedUiDefinition {
public:
    ShapedLightUi(std::string const& scope, char const* only, bool noneKeeps, std::initializer_list<kit::EnableRule> rules = {})
        : ScopedUiDefinition(ID(scope + ".dve"), ID("textureDve"), false),
          blend_(scope + ".blend"),
          opacity_(scope + ".opacity"),
          blendItems_(shapeBlendItems(only)),
          noneKeeps_(noneKeeps),
          rules_(rules) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        static thread_local int depth = 0;
        if (depth++ == 0) handle(id, ctx);
        --depth;
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id.hasBase("matte") || id == opacity_)
            ctx.setEnabled(id, ParamHelper::getEnum(ctx.getValue(blend_), blendItems_) != std::int32_t(ShapeBlend::ShapeOnly));
        for (kit::EnableRule const& rule : rules_)
            if (rule.target == id) ctx.setEnabled(id, rule.when(ctx));
    }

private:
    void handle(ID const& id, ChangeContext const& ctx) const {
        if (id == ID("light.preset")) {
            std::int32_t const item = ParamHelper::getEnum(ctx.getValue(id), presetItems());
            Pixel color{1, 1, 1, 1};
            if ((item == 0 && !noneKeeps_) || lightGelColor(item, color)) ctx.setValue(ID("light.color"), Value(color));
        } else if (id == blend_) {
            ctx.update(opacity_);
            for (char const* matte : {"matte.extractOn", "matte.position", "matte.range", "matte.blur"}) ctx.update(ID(matte));
        }
        for (kit::EnableRule const& rule : rules_)
            for (ID const& trigger : rule.triggers)
                if (trigger == id) ctx.update(rule.target);
    }

    ID blend_, opacity_;
    StringList blendItems_;
    bool noneKeeps_;
    std::vector<kit::EnableRule> rules_;
};

template <class Self, class P>
class ShapedLight : public kit::Op<Self, P> {
public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    using InitContext = Operator::InitContext;

    bool init(InitContext& ctx) override {
        kit::create(ctx, extract_, blur_);
        matteBlend_.init(ctx);  // nothing forwarded
        return kit::Op<Self, P>::init(ctx);
    }

    // The shape's transform at the "dve" row; the leaf's other rows to its initShape.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("dve")) {
            Operator::ScopedInitContextDelegate shape(ID(Self::kScope), ctx, true);
            Operator::ScopedInitContextDelegate dve(ID("dve"), shape, true);
            textureDve_.adapter().params().init(ID(ops::TextureDve::kName), dve);
        } else if constexpr (requires(Self& s, InitContext& c, ID const& n) { s.initShape(c, n); }) {
            static_cast<Self*>(this)->initShape(ctx, name);
        }
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        return sourceReads(this->params(in), outputOf(output), in, out.roi, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        P const p = this->params(in);
        Output const which = outputOf(output);
        Engine* const engine = kit::evalSource(Self::kName, in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const source = ctx.image = engine->ready(ctx.image);
        Box const region = kit::regionOf(ctx.output.roi, source->dod);
        Box const lightBox = which == Output::Result ? glowReads(p, in, region, ctx.output) : region;

        ImagePtr placed;
        if (!self().shape(p, which, in, source, ctx, lightBox, placed)) return true;
        if (which == Output::Shape) {
            ctx.image = placed;
            return true;
        }
        ImagePtr const lightMatte = matte(p, in, source, placed, ctx, lightBox);
        if (which == Output::Matte) {
            ctx.image = lightMatte;
            return true;
        }
        EvalContext lit = kit::childEval(ctx, region);
        glow_.changed(in, glowParams(p, in, false)).input(source).input(ID("matte"), lightMatte).run(lit);
        ctx.image = lit.image;
        if constexpr (requires(Self const& s, P const& q, InputContext const& i, ImagePtr const& m, EvalContext& c, Box const& b) {
                          s.finish(q, i, m, c, b);
                      })
            self().finish(p, in, lightMatte, ctx, region);
        return true;
    }

protected:
    static Output outputOf(ID const& id) {
        if (id == ID(Self::kShapeOutput)) return Output::Shape;
        if (id == ID("matte")) return Output::Matte;
        return Output::Result;
    }

    // The user's placement of the shape (its "<scope>.dve.scale") in this frame.
    Placement placement(InputContext const& in, OutputContext const& out) const {
        Operator::ScopedInputContextDelegate const dve(dveScope(), in);
        return Placement(dve, out);
    }

    // The shape placed over `box` at `scale`, displaced by the source; "Fit Inside" with `fitInside`,
    // else as the user fits it.
    ImagePtr place(P const& p, InputContext const& in, ImagePtr const& shape, ImagePtr const& source, Point2D scale,
                   EvalContext const& ctx, Box const& box, bool fitInside = false) const {
        ops::TextureDve::Params const q = placeParams(p, in, scale, fitInside);
        EvalContext placed = kit::childEval(ctx, box);
        textureDve_.changed(in, q).input(shape).input(ID("displaceSource"), source).run(placed);
        return placed.image;
    }

    // The placement's settings in this frame (place).
    ops::TextureDve::Params placeParams(P const& p, InputContext const& in, Point2D scale, bool fitInside = false) const {
        ops::TextureDve::Params q = textureDve_.read(in);
        q.displacement = p.displacement;
        q.scale = scale;
        if (fitInside) q.fit = ops::TextureDve::Fit::Inside;
        return q;
    }

    // What the placement reads of the shape (all of it).
    Box placeReads(P const& p, InputContext const& in, OutputContext const& out) const {
        ops::TextureDve::Params q = textureDve_.read(in);
        q.displacement = p.displacement;
        return textureDve_.changed(in, q).reads(out, out.roi);
    }

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Glow> glow_{"light"};  // created by the leaf: what it forwards differs

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
    static ID const& dveScope() {
        static ID const id(std::string(Self::kScope) + ".dve");
        return id;
    }

    // The glow's tint and blur, the leaf's settings, all four channels, over the user's values of
    // what the leaf forwards.
    ops::Glow::Params glowParams(P const& p, InputContext const& in, bool forReads) const {
        ops::Glow::Params g = glow_.read(in);
        g.color = p.color;
        g.blur = p.lightBlur;
        g.channelMask = Image::kChannelMask_RGBA;
        if constexpr (requires(Self const& s, ops::Glow::Params& q, P const& r) { s.glowSettings(q, r, true); })
            self().glowSettings(g, p, forReads);
        return g;
    }

    // What the glow reads for the region: the light matte is made over it.
    Box glowReads(P const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return glow_.changed(in, glowParams(p, in, true)).reads(out, roi);
    }

    Box blurReads(float size, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = {size, size}}).reads(out, roi);
    }

    // What an output reads of the source: the request, the light matte's box (where the shape is
    // displaced) and, with a matte blend, what the matte's blur reads of it.
    Box sourceReads(P const& p, Output which, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box const light = which == Output::Result ? glowReads(p, in, roi, out) : roi;
        Box reads = roi.unite(light);
        if (p.blendsMatte() && which != Output::Shape) reads = reads.unite(blurReads(p.matteBlur, in, light, out));
        return reads;
    }

    // The placed shape blended with the source's blurred selection over `box`; the placed shape
    // itself without a blend.
    ImagePtr matte(P const& p, InputContext const& in, ImagePtr const& source, ImagePtr const& placed, EvalContext const& ctx,
                   Box const& box) const {
        if (!p.blendsMatte()) return placed;
        EvalContext extracted = kit::childEval(ctx, blurReads(p.matteBlur, in, box, ctx.output));
        extract_(in, {.selection = p.extractOn, .position = p.mattePosition, .range = p.matteRange}).input(source).run(extracted);
        EvalContext soft = kit::childEval(ctx, box);
        blur_(in, {.size = {p.matteBlur, p.matteBlur}}).input(extracted.image).run(soft);
        EvalContext blended = kit::childEval(ctx, box);
        // The light's blends after "None" are the matte blend's modes in order.
        matteBlend_(in, {.mode = Value(std::int32_t(p.blend) - 1), .amount = p.opacity})
            .input(ID("foreground"), placed)
            .input(ID("background"), soft.image)
            .run(blended);
        return blended.image;
    }

    // Forwarded under "<scope>.dve.", its scale, displacement and fit set here.
    kit::Child<ops::TextureDve> textureDve_{dveScope().c_str()};
    kit::Child<ops::MatteBlend> matteBlend_;
};

}  // namespace fxx::lights
