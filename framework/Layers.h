#pragma once
// The family base of operators that combine a foreground layer with a background layer (inputs
// "foreground" and "background", and an optional "matte"): composites, mixes, lerps, blends. Built
// like kit::Filter (framework/Filter.h): the leaf states its table and how it renders one frame on
// each engine; the base owns the rest.
//
// Evaluation, for every such operator the same:
//   1. the Params snapshot; a leaf that hands a layer on untouched for these Params (an amount of
//      0) gets that layer as its output, nothing else is evaluated;
//   2. both layers (and the matte, kMatte), each into a context of its own; neither layer gives no
//      output (false); one missing counts as transparent, or per kMissing hands the other on as it
//      came, gives no output, or fails;
//   3. an engine is required; each picture is made ready for it (as float RGBA, unless kForm keeps
//      it as made ready), the layers premultiplied by the leaf's alpha rule (kAlpha, as for
//      filters), then the leaf's adapt;
//   4. the region written is the layers' data boxes united, within the request (and the matte's
//      data box); the output is a new image over it, by default float RGBA of the background's
//      size (else the foreground's), premultiplied unless the layers are left straight, set as the
//      context's image before the leaf runs;
//   5. an empty region renders nothing; otherwise the leaf's render, by default cpu() or ocl() by
//      the engine's kind. A missing layer is null in the frame and counts as transparent.
// Regions: computeROI answers the leaf's reads() for either layer; prepare asks each layer for it
// (only the layer handed on, when one is) and unites their domains.
//
// Leaf hooks (all optional but the renders), found by name on the leaf:
//   Box reads(P const&, Box const& roi, OutputContext const&) const   roi
//   Hand handOn(P const&) const                                        Hand::None
//   void adapt(P const&, LayerFrame<P>&) const                         nothing (alpha conversions of
//                                                                      its own, kAlpha = AsGiven)
//   Box region(P const&, LayerFrame<P> const&) const                   as step 4
//   Image::Descriptor output(P const&, LayerFrame<P> const&) const     as step 4 (dod: the region)
//   void render(LayerFrame<P> const&) const, or cpu(...) and ocl(...)
//   static constexpr AlphaRule kAlpha                                  Premultiplied
//   static constexpr LayerForm kForm                                   FloatRGBA
//   static constexpr MissingLayer kMissing                             Transparent
//   static constexpr bool kMatte                                       false
// Pictures kept as made ready may have any layout; kit::mapLayers (framework/PixelRows.h) reads them
// on the CPU as kernels read them.

#include "framework/BlendMode.h"
#include "framework/Filter.h"

namespace fxx::kit {

// One evaluation of a two-layer operator as the leaf sees it.
template <class P>
struct LayerFrame {
    P const& p;
    Operator::InputContext const& in;
    Operator::EvalContext& ctx;
    Engine& engine;
    ImagePtr fg;     // the foreground ready for the engine, or null
    ImagePtr bg;     // the background ready for the engine, or null
    ImagePtr matte;  // the matte ready for the engine (kMatte), or null
    ImagePtr out;    // the output over box
    Box box;         // the region written

    bool ocl() const { return engine.type() == Engine::kType_OpenCL; }
    Operator::OutputContext const& output() const { return ctx.output; }
};

inline ID const kForegroundId("foreground", -1, true);
inline ID const kBackgroundId("background", -1, true);
inline ID const kMatteId("matte", -1, true);

// The layer a leaf hands on untouched for its Params.
enum class Hand { None, Foreground, Background };

// How the layers reach the leaf.
enum class LayerForm {
    FloatRGBA,  // four float channels
    AsReady,    // as the engine's ready gives them (the input's layout; on OpenCL its format)
};

// What one missing layer does (neither layer always gives no output, false).
enum class MissingLayer {
    Transparent,     // it counts as transparent (null in the frame)
    HandsOnTheOther, // the other layer as it came is the output (true)
    NoOutput,        // nothing is written (true)
    Fails,           // nothing is written (false)
    NeedsBackground, // a missing foreground hands on the background as it came (true), a missing
                     // background fails (false): sums that add onto a background ("accumulate")
};

// "None", "Normal", ... "Stencil": the items of kit::BlendMode (framework/BlendMode.h).
StringList const& blendModeItems();

namespace detail {
struct LayerSetup {
    Engine* engine = nullptr;
    ImagePtr fg;
    ImagePtr bg;
    ImagePtr matte;
};
// Steps 2 and 3 of the evaluation but for the leaf's adapt; false when there is nothing for the
// leaf to render (ctx then holds what the missing-layer rule gives), `result` what eval returns.
// With asItReads (a leaf that reads its layers only through kit::mapLayers, under AlphaRule::AsGiven,
// on the CPU engine), a straightened view (kit::StraightSource) stays a view, which the rows
// straighten as they read it; otherwise, and whatever is handed on, it becomes its picture.
bool beginLayers(char const* op, Operator::InputContext const& in, Operator::EvalContext& ctx, AlphaRule alpha,
                 LayerForm form, MissingLayer missing, bool matte, LayerSetup& s, bool& result, bool asItReads = false);
// The default region: the layers' data boxes united, within the request (all of them when it is
// unbounded), and within the matte's data box.
Box layerRegion(Box const& roi, Image const* fg, Image const* bg, Image const* matte);
// The default output: float RGBA of the background's (else the foreground's) size over the box,
// premultiplied when the layers were, else with the model's alpha state.
Image::Descriptor layerOutput(Image const& model, bool premultiplied, Box const& box);
}  // namespace detail

template <class Self, class P>
class Layers : public Operator, public ReadsAlpha {
public:
    using Params = P;
    static constexpr AlphaRule kAlpha = AlphaRule::Premultiplied;
    static constexpr LayerForm kForm = LayerForm::FloatRGBA;
    static constexpr MissingLayer kMissing = MissingLayer::Transparent;
    static constexpr bool kMatte = false;
    // True: the leaf's CPU render reads its layers only through kit::mapLayers (and takes them as
    // given), so a parent may hand it straightened views (kit::StraightSource).
    static constexpr bool kAlphaAsItReads = false;

    bool alphaAsItReads() const override { return Self::kAlphaAsItReads && Self::kAlpha == AlphaRule::AsGiven; }

    bool init(InitContext& ctx) override {
        detail::createInner(*static_cast<Self*>(this), ctx);
        Self::kDecl.declare(ctx);
        return Operator::init(ctx);
    }

    bool writeParams(void const* params, std::type_info const& type, ValueMap& values) const override {
        return Self::kDecl.writeParams(params, type, values, Self::kName);
    }
    bool readParams(void* params, std::type_info const& type, InputContext const& in) const override {
        return Self::kDecl.readParams(params, type, in, Self::kName);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return self().reads(params(in), out.roi, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        P const p = params(in);
        OutputContext fg = out;
        fg.roi = self().reads(p, out.roi, out);
        OutputContext bg = fg;
        switch (self().handOn(p)) {
        case Hand::Foreground: in.prepare(kForegroundId, fg); out.dod = fg.dod; break;
        case Hand::Background: in.prepare(kBackgroundId, bg); out.dod = bg.dod; break;
        case Hand::None:
            if (Self::kMatte) in.prepareCopy(kMatteId, fg);
            in.prepare(kForegroundId, fg);
            in.prepare(kBackgroundId, bg);
            out.dod = fg.dod.unite(bg.dod);
            break;
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        P const p = params(in);
        if (Hand const hand = self().handOn(p); hand != Hand::None) {
            in.eval(hand == Hand::Foreground ? kForegroundId : kBackgroundId, ctx);
            if (Self::kAlphaAsItReads && ctx.output.engine) ctx.image = detail::materialized(*ctx.output.engine, ctx.image);
            return ctx.image != nullptr;
        }
        detail::LayerSetup s;
        bool result = true;
        if (!detail::beginLayers(Self::kName, in, ctx, Self::kAlpha, Self::kForm, Self::kMissing, Self::kMatte, s, result,
                                 alphaAsItReads()))
            return result;
        LayerFrame<P> f{p, in, ctx, *s.engine, s.fg, s.bg, s.matte, nullptr, Box()};
        self().adapt(p, f);
        f.box = self().region(p, f);
        Image::Descriptor d = self().output(p, f);
        d.dod = f.box;
        f.out = ctx.image = f.engine.create(d, Image::kType_Engine);
        if (!f.box.isEmpty()) self().render(f);
        return true;
    }

    // ---- defaults of the leaf hooks ----
    Box reads(P const&, Box const& roi, OutputContext const&) const { return roi; }
    Hand handOn(P const&) const { return Hand::None; }
    void adapt(P const&, LayerFrame<P>&) const {}
    Box region(P const&, LayerFrame<P> const& f) const {
        return detail::layerRegion(f.ctx.output.roi, f.fg.get(), f.bg.get(), f.matte.get());
    }
    Image::Descriptor output(P const&, LayerFrame<P> const& f) const {
        return detail::layerOutput(f.bg ? *f.bg : *f.fg, premultiplies(Self::kAlpha, f.ctx.output), f.box);
    }
    void render(LayerFrame<P> const& f) const {
        if (f.ocl())
            self().ocl(f);
        else
            self().cpu(f);
    }

protected:
    P params(InputContext const& in, double time = kCurrentTime) const { return Self::kDecl.read(in, Self::kName, time); }
    [[noreturn]] static void fail(std::string const& message) { kit::fail(Self::kName, message); }
    // The prologue of an eval of the leaf's own (kit::engineOf, kit::evalSource), naming the leaf.
    static Engine& engineOf(Operator::EvalContext const& ctx) { return kit::engineOf(Self::kName, ctx); }
    static Engine* evalSource(Operator::InputContext const& in, Operator::EvalContext& ctx) {
        return kit::evalSource(Self::kName, in, ctx);
    }
    static bool premultiplies(AlphaRule alpha, OutputContext const& out) { return detail::premultiplies(alpha, out); }

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
};

}  // namespace fxx::kit
