#pragma once
// The family base of single-input filters on the operator kit (framework/Kit.h): the leaf states
// its table, what it reads around a region, how far its domain spreads, when it leaves its input
// alone, and how it renders one frame on each engine; the base owns the rest.
//
// Evaluation, for every filter the same:
//   1. the Params snapshot;
//   2. the input "input" into the context; no input gives no output (eval answers kNoInputResult);
//   3. the identity test: true leaves the input as the output, untouched;
//   4. an engine is required; the input is made ready for it and premultiplied or straightened by
//      the filter's alpha rule (StraightAsRead: on the CPU left as it comes, Frame::straightens);
//   5. the region written is the request (the input's data box when the request is unbounded), or
//      with kClipsToInput the request within the input's data box; the output is a new image over
//      it, by default of the input's size, format and channels (describe), set as the context's
//      image before the leaf runs;
//   6. an empty region renders nothing; otherwise the leaf's render, by default cpu() or ocl() by
//      the engine's kind.
// Regions: computeROI and prepare ask the leaf's reads(); prepare then takes the input's domain
// and grows it by spread(). A parent asks a child's margins through its execution context
// (OpAdapter::ExecContext::computeROI) instead of restating them.
//
// Leaf hooks (all optional but the renders), found by name on the leaf:
//   Reach margin(P const&, OutputContext const&) const       pixels read on each side (0)
//   Box reads(P const&, Box const& roi, OutputContext const&) const   roi grown by margin
//   Reach spread(P const&, OutputContext const&) const       domain growth (0)
//   Box domain(P const&, Box const& dod, OutputContext const&) const  dod grown by spread
//   bool identity(P const&, OutputContext const&) const      false
//   Image::Descriptor describe(P const&, Image const& src, Box const& box) const
//                                                            the output: outputDescriptor(src, box)
//                                                            (with Frame::straightens an output that
//                                                            takes src's alpha state is straight)
//   void render(Frame<P> const&) const, or cpu(...) and ocl(...)
//   static constexpr AlphaRule kAlpha                          Premultiplied
//   static constexpr bool kMakesOutput                         true (false: the leaf sets ctx.image)
//   static constexpr bool kClipsToInput                        false (true: no pixel outside the
//                                                              input's data box is written)
//   static constexpr bool kNoInputResult                       false (what eval answers when the
//                                                              input gives no image)
#include "framework/Kit.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::ocl {
class Kernel;
}  // namespace fxx::ocl

namespace fxx::kit {

using ImagePtr = boost::intrusive_ptr<Image>;
using OclKernelPtr = boost::intrusive_ptr<ocl::Kernel>;

// Pixels on each side of a region.
struct Reach {
    int x = 0;
    int y = 0;
};

// How a filter takes its input.
enum class AlphaRule {
    Premultiplied,  // premultiplied, unless the host works in straight alpha
    AsGiven,        // as the input comes
    Always,         // premultiplied whatever the host works in (arithmetic that needs it)
    Straight,       // straightened (colour divided by alpha) whatever it was (arithmetic on colour)
    // Straight colour as Straight gives it, without a pass of its own on the CPU engine: a
    // premultiplied (or unknown) RGBA input comes as it is, `straightens` says so, and the leaf
    // straightens each pixel as it reads it (kit::straightened; kit::lanes::straighten; the Frame
    // overloads of kit::mapPixels and kit::mapFrame do it for the leaf), to the bit what
    // Engine::straighten gives. On OpenCL, and for inputs already straight, it is Straight.
    StraightAsRead,
};

// Whether a picture's alpha state says its colour is not multiplied by its alpha: opaque or
// straight (an unknown state counts as premultiplied).
inline bool isStraight(Image const& image) {
    return image.alphaType == Image::ALPHA_OPAQUE || image.alphaType == Image::ALPHA_STRAIGHT;
}

// One evaluation as the leaf sees it.
template <class P>
struct Frame {
    P const& p;
    Operator::InputContext const& in;
    Operator::EvalContext& ctx;
    Engine& engine;
    ImagePtr src;  // the input, ready for the engine
    ImagePtr out;  // the output over box (null when the leaf makes its own)
    Box box;       // the region written
    bool straightens = false;  // AlphaRule::StraightAsRead: src is still premultiplied, read it straightened

    bool ocl() const { return engine.type() == Engine::kType_OpenCL; }
    Operator::OutputContext const& output() const { return ctx.output; }
};

namespace detail {
// Steps 4 and 5 of the evaluation but the output: the engine, the ready input and the region.
struct Setup {
    Engine* engine = nullptr;
    ImagePtr src;
    ImagePtr out;
    Box box;
    bool straightens = false;  // StraightAsRead on the CPU: src as it came, to be straightened as read
};
Setup beginFilter(char const* op, Operator::EvalContext& ctx, AlphaRule alpha, bool clipToInput = false);
// Whether a filter's inputs are premultiplied under the rule for this output.
bool premultiplies(AlphaRule alpha, Operator::OutputContext const& out);
// A ready input as the rule takes it: premultiplied, straightened or as it is.
ImagePtr byAlphaRule(Engine& engine, ImagePtr image, AlphaRule alpha, Operator::OutputContext const& out);
// Whether Engine::straighten would convert the ready image (RGBA pixels, premultiplied or unknown).
bool straightenConverts(Image const& image);
// An output descriptor made from an input still to be straightened: one that took the input's
// alpha state (RGBA, premultiplied or unknown) is straight, as it would be from the straightened input.
Image::Descriptor straightDescriptor(Image::Descriptor d, Image const& src);
}  // namespace detail

// The region a filter writes for a request: the request, or the source's data box when the request
// is unbounded.
inline Box regionOf(Box const& roi, Box const& sourceDod) { return roi.isInfinite() ? sourceDod : roi; }

// The descriptor of a filter's output: the source's size, format and channels over the box, the
// source's alpha state for RGBA, opaque otherwise.
Image::Descriptor outputDescriptor(Image const& source, Box const& box);
// The same in 32-bit float (working images).
Image::Descriptor floatDescriptor(Image const& source, Box const& box);

// Another input of the operator, evaluated with the same output description and made ready for
// the engine; null when the input gives no image.
ImagePtr evalInput(Operator::InputContext const& in, Operator::EvalContext const& ctx, ID const& id);
template <class P>
ImagePtr evalInput(Frame<P> const& f, ID const& id) {
    return evalInput(f.in, f.ctx, id);
}

// The kernel `name` of the engine, or an OpenCL error naming it.
OclKernelPtr kernel(char const* op, Engine& engine, char const* name);

template <class Self, class P>
class Filter : public FilterOperator {
public:
    using Params = P;
    static constexpr AlphaRule kAlpha = AlphaRule::Premultiplied;
    static constexpr bool kMakesOutput = true;
    static constexpr bool kClipsToInput = false;
    static constexpr bool kNoInputResult = false;

    bool init(InitContext& ctx) override {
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
        out.roi = self().reads(p, out.roi, out);
        in.prepare(kInputId, out);
        out.dod = self().domain(p, out.dod, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        P const p = params(in);
        in.eval(kInputId, ctx);
        if (!ctx.image) return Self::kNoInputResult;
        if (self().identity(p, ctx.output)) return true;
        detail::Setup s = detail::beginFilter(Self::kName, ctx, Self::kAlpha, Self::kClipsToInput);
        if constexpr (Self::kMakesOutput) {
            Image::Descriptor d = self().describe(p, *s.src, s.box);
            if (s.straightens) d = detail::straightDescriptor(d, *s.src);
            s.out = s.engine->create(d, Image::kType_Engine);
            ctx.image = s.out;
            if (s.box.isEmpty()) return true;
        }
        self().render(Frame<P>{p, in, ctx, *s.engine, s.src, s.out, s.box, s.straightens});
        return true;
    }

    // ---- defaults of the leaf hooks ----
    Reach margin(P const&, OutputContext const&) const { return {}; }
    Reach spread(P const&, OutputContext const&) const { return {}; }
    Box reads(P const& p, Box const& roi, OutputContext const& out) const {
        Reach const r = self().margin(p, out);
        return roi.grown(r.x, r.y);
    }
    Box domain(P const& p, Box const& dod, OutputContext const& out) const {
        Reach const r = self().spread(p, out);
        return dod.grown(r.x, r.y);
    }
    bool identity(P const&, OutputContext const&) const { return false; }
    Image::Descriptor describe(P const&, Image const& src, Box const& box) const { return outputDescriptor(src, box); }
    void render(Frame<P> const& f) const {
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
