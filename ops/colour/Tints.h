#pragma once
// What the gradient, spot and band tints (effects/gradient_tint) and the gel tints' base share: the
// straightened source and the output over the request within it, the colour groups read with their
// opacities, and the preset reaction of the gel menus.
#include <cstdint>

#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/Gels.h"
#include "ui/ScopedUiDefinition.h"
#include "ops/geometry/gradient.h"

namespace fxx::tints {

using kit::ImagePtr;

// The engine of the evaluation, or an error naming the operator.
using kit::engineOf;

// The evaluated input ready for the engine as four channels.
inline ImagePtr fourChannelSource(Engine& engine, ImagePtr const& image) {
    ImagePtr ready = engine.ready(image);
    if (Image::channelCount(ready->channelMask) != 4) ready = engine.convert(ready, Image::kFormat_Float, Image::kChannelMask_RGBA);
    return ready;
}

// The same in straight colour.
inline ImagePtr straightSource(Engine& engine, ImagePtr const& image) { return engine.straighten(fourChannelSource(engine, image)); }

// A tint's source. On the CPU a premultiplied float RGBA picture stays as it is and `divide` tells
// the rule to straighten each pixel as it reads it (pixel()): the same division the picture's
// straightening makes, colour over alpha and transparent black below alpha 1e-4, without a pass
// over the frame and a picture of its own. Elsewhere (OpenCL, other layouts) the picture is
// straightened as straightSource does.
struct Source {
    ImagePtr image;
    bool divide = false;

    // What the straightened picture's descriptor would be.
    Image::Descriptor descriptor() const {
        Image::Descriptor d = image->descriptor();
        if (divide) d.alphaType = Image::ALPHA_STRAIGHT;
        return d;
    }
    // The straightened picture itself, for a child that takes it whole.
    ImagePtr straightened(Engine& engine) const { return divide ? engine.straighten(image) : image; }
};

inline Source tintSource(Engine& engine, ImagePtr const& image) {
    ImagePtr ready = engine.ready(image);
    if (Image::channelCount(ready->channelMask) != 4) ready = engine.convert(ready, Image::kFormat_Float, Image::kChannelMask_RGBA);
    bool const divides = engine.type() != Engine::kType_OpenCL && ready->format == Image::kFormat_Float &&
                         ready->channelMask == Image::kChannelMask_RGBA &&
                         (ready->alphaType == Image::ALPHA_UNKNOWN || ready->alphaType == Image::ALPHA_PREMULT);
    if (divides) return Source{ready, true};
    return Source{engine.straighten(ready), false};
}

// A source pixel as the rule takes it: straightened when the source says so.
[[gnu::always_inline]] inline Pixel pixel(bool divide, Pixel p) {
    if (!divide) return p;
    if (!(p.a >= 0.0001f)) return Pixel{0, 0, 0, 0};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

// A new output of the engine's kind like `source` (its size, format, channels, its alpha state for
// RGBA) over the request within `within` (the infinite request counts as no limit; boxes that do
// not meet give the empty box), set as the context's image.
inline ImagePtr makeOutput(Engine& engine, Operator::EvalContext& ctx, Image const& source, Box const& within) {
    Box const box = ctx.output.roi.intersect(within);
    ImagePtr out = engine.create(kit::outputDescriptor(source, box), Image::kType_Engine);
    ctx.image = out;
    return out;
}
inline ImagePtr makeOutput(Engine& engine, Operator::EvalContext& ctx, Source const& source, Box const& within) {
    Box const box = ctx.output.roi.intersect(within);
    Image::Descriptor const d = source.descriptor();
    ImagePtr out = engine.create(Image::Descriptor{d.size, d.format, d.channelMask, Image::alphaFor(d.channelMask, d.alphaType), box},
                                 Image::kType_Engine);
    ctx.image = out;
    return out;
}

// The "gradient" building block shown under "grad." (every parameter forwarded, with its groups),
// its passes reading the user's values through that scope. On an OpAdapter while the building
// block's header differs from its declarations in a Params default.
class GradientChild {
public:
    // Creates the child inside the "grad" group that the caller has open.
    void init(Operator::InitContext& ctx) {
        Operator::ScopedInitContextDelegate grad(scope(), ctx, true);
        adapter_.params().init(ID(ops::Gradient::kName), grad);
    }
    kit::Pass operator()(Operator::InputContext const& in) const { return kit::Pass(adapter_, scope(), in, ValueMap{}); }

private:
    static ID const& scope() {
        static ID const grad("grad", -1, true);
        return grad;
    }
    OpAdapter adapter_;
};

// The UI of the tints confined to the "gradient" building block under "grad.": "grad.enable"
// switches the group and the gradient's on-screen control.
inline UiDefinition const* gradUi() {
    static ScopedUiDefinition const ui(ID("grad"), ID("gradient"), true);
    return &ui;
}

// The tints' prepare: the input asked over the request, each child pass then prepared on a copy
// (its regions and channels are its own).
template <class... Passes>
void prepare(Operator::InputContext const& in, Operator::OutputContext& out, Passes const&... passes) {
    in.prepare(kit::kInputId, out);
    (passes.prepareCopyOp(kit::kOutputId, out), ...);
}

// The family base of the gradient tints whose "grad" output is their gradient's matte alone (Dual
// Grad, ND Grad): that output evaluates the gradient and nothing else; "output" evaluates the input
// (no input, no output) and hands the leaf its Params, the input in ctx and the engine. The leaf
// names its gradient and renders:
//     kit::Pass gradient(InputContext const& in) const;
//     bool render(P const& p, InputContext const& in, EvalContext& ctx, Engine& engine) const;
template <class Self, class P>
class GradTint : public kit::Op<Self, P> {
public:
    UiDefinition const* uiDef() const override { return gradUi(); }

    bool eval(ID const& output, Operator::InputContext const& in, Operator::EvalContext& ctx) const override {
        Self const& self = static_cast<Self const&>(*this);
        if (output == ID("grad")) return self.gradient(in).evalOp(kit::kOutputId, ctx);
        P const p = this->params(in);
        if (!this->evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        return self.render(p, in, ctx, engineOf(Self::kName, ctx));
    }
};

// A colour with its group's opacity fraction as its alpha.
inline Pixel withOpacity(Pixel c, float opacity) {
    c.a = opacity / 100.0f;
    return c;
}

// The UI of the tints with built-in gel presets ("<group>.preset" over builtinGelMenu): choosing
// gel i sets "<group>.color" to its colour; "Custom" and values naming no gel change nothing, and
// the changes the reaction makes itself are not reacted to. The gradient's on-screen control is
// shown under "grad", always.
class GelPresetUi : public ScopedUiDefinition {
public:
    GelPresetUi() : ScopedUiDefinition(ID("grad"), ID("gradient"), false) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        static thread_local int depth = 0;  // a change the reaction itself makes
        if (depth++ == 0 && id.suffix() == ID("preset")) {
            Pixel color;
            if (builtinGelColor(ParamHelper::getEnum(ctx.getValue(id), builtinGelMenu()), color))
                ctx.setValue(ID(id.base(), ID("color")), Value(color));
        }
        --depth;
    }
};

}  // namespace fxx::tints
