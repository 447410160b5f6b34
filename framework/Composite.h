#pragma once
// The family base of composed operators on the operator kit: operators whose pixels come from
// their children (framework/Child.h), beside kit::Filter (one input, pixels of its own) and
// kit::Layers (two layers). The leaf states its table, its children, what it reads for a region
// (asked of the children) and the order in which its children run; the base owns the rest.
//
// Evaluation, for every composed operator the same:
//   1. the Params snapshot;
//   2. the input "input" into the context; no input gives no output (eval answers kNoInputResult);
//   3. handOn(p), or handOn(p, output) for a leaf that hands some outputs on only: true leaves the
//      input as the output, untouched (and answers handsInputOn);
//   4. an engine is required; the input is made ready for it and premultiplied or straightened by
//      the operator's alpha rule (kAlpha, as kit::Filter; with kAlphaAsItReads the conversion is
//      left to the leaf's rows on the CPU, Scene::read, as a filter's Frame::read);
//   5. the region written is the request (the input's data box when the request is unbounded), or
//      with kClipsToInput the request within the input's data box;
//   6. the leaf's render(Scene): its children run on the engine and leave the output in ctx.image;
//      a render that returns bool answers eval with it (false: aborted, or no output).
// A leaf with kHandsSourceOn takes its input as its last reader (InputContext::evalOwn), and Scene::src
// is then the base's only reference to it (ctx.image is cleared before the render): the leaf moves
// it to the child that reads it last (kit::Pass::handOver), which may write over it when nothing
// else holds it (kit::Filter's inPlace hook).
// Regions: computeROI of every input is reads(p, in, roi, out) (the request grown by what the
// children read, asked through their passes); prepare asks the input "input" over it (the request
// becomes that, or with kKeepsRequest stays as it was asked) and the output's domain is the input's,
// grown by domain(p, in, dod, out). A leaf with inputs read differently overrides computeROI.
//
// Leaf hooks (all optional but render), found by name on the leaf:
//   Box reads(P const&, InputContext const&, Box const& roi, OutputContext const&) const   roi
//   Box domain(P const&, InputContext const&, Box const& dod, OutputContext const&) const  dod
//   bool handOn(P const&) const, or bool handOn(P const&, ID const& output) const    false
//   void render(Scene<P> const&) const, or bool render(...) const
//   static constexpr AlphaRule kAlpha                            Premultiplied
//   static constexpr bool kClipsToInput                          false
//   static constexpr bool kNoInputResult                         false
//   static constexpr bool kKeepsRequest                          false
//   static constexpr bool kHandsSourceOn                         false (true: the leaf reads src
//                                                                no more once it has moved it to
//                                                                a child, std::move(s.src))
//   static constexpr bool kAlphaAsItReads                        false (true: the leaf's CPU rows
//                                                                convert src as Scene::read says,
//                                                                kit::readAs; whatever takes the
//                                                                picture itself, a child included,
//                                                                takes Scene::converted())
// Children are kit::Child members created in the leaf's init (kit::create) before Composite::init,
// or, when they forward parameters into one of the table's groups, in initChildren (kit::Op).
#include "framework/Child.h"
#include "framework/Filter.h"

namespace fxx::kit {

// One evaluation as a composed leaf sees it.
template <class P>
struct Scene {
    P const& p;
    ID const& output;  // the output asked for
    Operator::InputContext const& in;
    Operator::EvalContext& ctx;
    Engine& engine;
    // The input, ready for the engine by the alpha rule; a leaf with kHandsSourceOn may move it on.
    mutable ImagePtr src;
    Box box;  // the region written
    AlphaRead read = AlphaRead::AsStored;  // how src's stored pixels become what it says (kAlphaAsItReads)
    ImagePtr stored;                       // the picture src views when read converts it

    bool ocl() const { return engine.type() == Engine::kType_OpenCL; }
    Operator::OutputContext const& request() const { return ctx.output; }
    // src as a picture of its own: the engine's conversion of its pixels where read converts them.
    ImagePtr converted() const { return detail::converted(engine, src, stored, read); }
    // A child's evaluation over `b`: the parent's output description, no picture yet.
    Operator::EvalContext over(Box const& b) const { return childEval(ctx, b); }
};

template <class Self, class P>
class Composite : public Op<Self, P> {
public:
    using Params = P;
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    static constexpr AlphaRule kAlpha = AlphaRule::Premultiplied;
    static constexpr bool kClipsToInput = false;
    static constexpr bool kNoInputResult = false;
    static constexpr bool kKeepsRequest = false;
    static constexpr bool kAlphaAsItReads = false;
    static constexpr bool kHandsSourceOn = false;

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return self().reads(this->params(in), in, out.roi, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        P const p = this->params(in);
        Box const reads = self().reads(p, in, out.roi, out);
        if constexpr (Self::kKeepsRequest) {
            OutputContext request = out;
            request.roi = reads;
            in.prepare(kInputId, request);
            out.dod = request.dod;
        } else {
            out.roi = reads;
            in.prepare(kInputId, out);
        }
        out.dod = self().domain(p, in, out.dod, out);
        return !out.dod.isEmpty();
    }

    bool handsInputOn(ID const& output, InputContext const& in, OutputContext const&) const override {
        return handsOn(this->params(in), output);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        P const p = this->params(in);
        if constexpr (Self::kHandsSourceOn)
            in.evalOwn(kInputId, ctx);
        else
            in.eval(kInputId, ctx);
        if (!ctx.image) return Self::kNoInputResult;
        if (handsOn(p, output)) return true;
        detail::Setup s = detail::beginFilter(Self::kName, ctx, Self::kAlpha, Self::kClipsToInput, Self::kAlphaAsItReads);
        Scene<P> const scene{p, output, in, ctx, *s.engine, std::move(s.src), s.box, s.read, s.stored};
        if constexpr (Self::kHandsSourceOn) ctx.image = nullptr;
        bool result = true;
        if constexpr (std::is_same_v<decltype(self().render(scene)), bool>)
            result = self().render(scene);
        else
            self().render(scene);
        // A leaf that left its source as the output leaves the picture that source says it is.
        if constexpr (Self::kAlphaAsItReads)
            if (ctx.image && ctx.image == scene.src) ctx.image = scene.converted();
        return result;
    }

    // ---- defaults of the leaf hooks ----
    Box reads(P const&, InputContext const&, Box const& roi, OutputContext const&) const { return roi; }
    Box domain(P const&, InputContext const&, Box const& dod, OutputContext const&) const { return dod; }
    bool handOn(P const&) const { return false; }

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
    bool handsOn(P const& p, ID const& output) const {
        if constexpr (requires(Self const& s) { s.handOn(p, output); })
            return self().handOn(p, output);
        else
            return self().handOn(p);
    }
};

}  // namespace fxx::kit
