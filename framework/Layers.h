#pragma once
// The family base of operators that combine a foreground layer with a background layer (inputs
// "foreground" and "background"): composites, mixes, blends. Built like kit::Filter
// (framework/Filter.h): the leaf states its table and how it renders one frame on each engine; the
// base owns the rest.
//
// Evaluation, for every such operator the same:
//   1. the Params snapshot;
//   2. both layers, each into a context of its own; neither gives no output (false);
//   3. an engine is required; each layer is made ready for it as float RGBA and premultiplied by
//      the leaf's alpha rule (kAlpha, as for filters);
//   4. the region written is the layers' data boxes united, within the request; the output is a
//      new float RGBA image of the background's size (else the foreground's) over it, premultiplied
//      unless the layers are left straight, set as the context's image before the leaf runs;
//   5. an empty region renders nothing; otherwise the leaf's render, by default cpu() or ocl() by
//      the engine's kind. A missing layer is null in the frame and counts as transparent.
// Regions: computeROI answers the leaf's reads() for either layer; prepare asks each layer for it
// and unites their domains.
//
// Leaf hooks (all optional but the renders), found by name on the leaf:
//   Box reads(P const&, Box const& roi, OutputContext const&) const   roi
//   void render(LayerFrame<P> const&) const, or cpu(...) and ocl(...)
//   static constexpr AlphaRule kAlpha                                  Premultiplied
#include "framework/Filter.h"

namespace fxx::kit {

// One evaluation of a two-layer operator as the leaf sees it.
template <class P>
struct LayerFrame {
    P const& p;
    Operator::InputContext const& in;
    Operator::EvalContext& ctx;
    Engine& engine;
    ImagePtr fg;   // the foreground ready for the engine, or null
    ImagePtr bg;   // the background ready for the engine, or null
    ImagePtr out;  // the output over box
    Box box;       // the region written

    bool ocl() const { return engine.type() == Engine::kType_OpenCL; }
    Operator::OutputContext const& output() const { return ctx.output; }
};

inline ID const kForegroundId("foreground", -1, true);
inline ID const kBackgroundId("background", -1, true);

// The blend modes of the compositing operators, in their menu's order (stored values are these
// positions).
enum class BlendMode {
    None, Normal, Lighten, Darken, Multiply, Screen, Difference, Lighter, Darker, ScaleMultiply, ScaleScreen,
    DifferenceX2, DifferenceX4, Add, Subtract, Overlay, SoftLight, HardLight, Hue, Saturation, Color, Lightness,
    Under, Stencil,
};
// "None", "Normal", ... "Stencil".
StringList const& blendModeItems();

namespace detail {
struct LayerSetup {
    Engine* engine = nullptr;
    ImagePtr fg;
    ImagePtr bg;
    ImagePtr out;
    Box box;
};
// Steps 2 to 4 of the evaluation; false when neither layer gives an image.
bool beginLayers(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx, AlphaRule alpha,
                 LayerSetup& s);
}  // namespace detail

template <class Self, class P>
class Layers : public Operator {
public:
    using Params = P;
    static constexpr AlphaRule kAlpha = AlphaRule::Premultiplied;

    bool init(InitContext& ctx) override {
        Self::kDecl.declare(ctx);
        return Operator::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return self().reads(params(in), out.roi, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        OutputContext fg = out;
        fg.roi = self().reads(params(in), out.roi, out);
        OutputContext bg = fg;
        in.prepare(kForegroundId, fg);
        in.prepare(kBackgroundId, bg);
        out.dod = fg.dod.unite(bg.dod);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        P const p = params(in);
        detail::LayerSetup s;
        if (!detail::beginLayers(Self::kName, in, ctx, Self::kAlpha, s)) return false;
        if (!s.box.isEmpty()) self().render(LayerFrame<P>{p, in, ctx, *s.engine, s.fg, s.bg, s.out, s.box});
        return true;
    }

    // ---- defaults of the leaf hooks ----
    Box reads(P const&, Box const& roi, OutputContext const&) const { return roi; }
    void render(LayerFrame<P> const& f) const {
        if (f.ocl())
            self().ocl(f);
        else
            self().cpu(f);
    }

protected:
    P params(InputContext const& in, double time = kCurrentTime) const { return Self::kDecl.read(in, Self::kName, time); }
    [[noreturn]] static void fail(std::string const& message) { kit::fail(Self::kName, message); }

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
};

}  // namespace fxx::kit
