#pragma once
// The family base of single-input filters on the operator kit (framework/Kit.h): the leaf states
// its table, what it reads around a region, how far its domain spreads, when it leaves its input
// alone, and how it renders one frame on each engine; the base owns the rest.
//
// Evaluation, for every filter the same:
//   1. the Params snapshot;
//   2. the input "input" into the context; no input gives no output (eval answers kNoInputResult);
//   3. the identity test: true leaves the input as the output, untouched (and answers
//      handsInputOn, so a host may hand its source through without making the input);
//   4. an engine is required; the input is made ready for it and premultiplied or straightened by
//      the filter's alpha rule;
//   5. the region written is the request (the input's data box when the request is unbounded), or
//      with kClipsToInput the request within the input's data box; the output is a new image over
//      it, by default of the input's size, format and channels (describe), set as the context's
//      image before the leaf runs;
//   6. an empty region renders nothing; otherwise the leaf's render, by default cpu() or ocl() by
//      the engine's kind.
// A leaf whose inPlace() holds takes its input as its last reader (InputContext::evalOwn) and, on the CPU
// engine, when the ready input is a picture of its own memory that nothing else holds and the
// output would be a picture just like it (describe gives its descriptor: the region is its data
// box), is given that picture as its output: the leaf's render then writes over its source (f.out
// == f.src), and a frame's worth of memory is never made.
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
//   bool inPlace(P const&, OutputContext const&) const       false (true: the CPU render may be
//                                                            given its source as its output,
//                                                            f.out == f.src, and then reads each
//                                                            source pixel before it writes over it)
//   Image::Descriptor describe(P const&, Image const& src, Box const& box) const
//                                                            the output: outputDescriptor(src, box)
//   void render(Frame<P> const&) const, or cpu(...) and ocl(...)
//   static constexpr AlphaRule kAlpha                          Premultiplied
//   static constexpr bool kMakesOutput                         true (false: the leaf sets ctx.image)
//   static constexpr bool kClipsToInput                        false (true: no pixel outside the
//                                                              input's data box is written)
//   static constexpr bool kNoInputResult                       false (what eval answers when the
//                                                              input gives no image)
//   static constexpr bool kAlphaAsItReads                      false (true: the leaf's CPU render
//                                                              reads its input only through
//                                                              kit::mapPixels on its Frame, rows
//                                                              given Frame::read, or its own rows
//                                                              converting as Frame::read says;
//                                                              anything else takes
//                                                              Frame::converted())
//   static constexpr bool kPixelLocal                          false (true: the output pixel is a
//                                                              rule of the input pixel at the same
//                                                              place alone; answers pixelLocal, so a
//                                                              host may render a region in bands of
//                                                              rows)
//
// Alpha as it is read: on the CPU engine, a leaf with kAlphaAsItReads whose float RGBA input the
// rule of step 4 would premultiply or straighten gets it as it is, marked as converted (Frame::src
// is a view of the same pixels in the converted alpha state), and kit::mapPixels converts each
// pixel as it reads it (Frame::read): the same arithmetic as the engine's pass over the picture,
// without that pass and its picture. A parent hands such a child a straightened picture the same
// way (kit::StraightSource): the child then straightens as it reads too. A leaf's own rows convert
// a pixel as Frame::read says with kit::readAs (framework/PixelRows.h; kit::lanes::readAs for eight);
// a child or a step that takes the picture itself takes Frame::converted(), the engine's pass made
// there (kit::Composite's leaves alike, Scene::read).
#include "framework/Kit.h"
#include "framework/PixelRows.h"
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
};

// Whether a picture's alpha state says its colour is not multiplied by its alpha: opaque or
// straight (an unknown state counts as premultiplied).
inline bool isStraight(Image const& image) {
    return image.alphaType == Image::ALPHA_OPAQUE || image.alphaType == Image::ALPHA_STRAIGHT;
}

// Whether a picture's pixels are packed float RGBA in host memory: rows the CPU reads and writes
// as they lie.
inline bool hostFloatRGBA(Image const& image) {
    return image.type == Image::kType_Host && image.data && image.format == Image::kFormat_Float &&
           image.channelMask == Image::kChannelMask_RGBA && image.pixelBytes == 4 * int(sizeof(float));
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
    AlphaRead read = AlphaRead::AsStored;  // how src's stored pixels become what it says (kAlphaAsItReads)
    ImagePtr stored;                       // the picture src views when read converts it

    bool ocl() const { return engine.type() == Engine::kType_OpenCL; }
    Operator::OutputContext const& output() const { return ctx.output; }
    // src as a picture of its own: the engine's conversion of its pixels where read converts them.
    ImagePtr converted() const;
};

namespace detail {
// Steps 4 and 5 of the evaluation but the output: the engine, the ready input and the region.
struct Setup {
    Engine* engine = nullptr;
    ImagePtr src;
    ImagePtr out;
    Box box;
    AlphaRead read = AlphaRead::AsStored;
    ImagePtr stored;  // the picture whose pixels src views when read converts them
};
// With asItReads, a float RGBA host input on the CPU engine keeps its pixels and the conversion
// goes into Setup::read (src a view of them in the converted state).
Setup beginFilter(char const* op, Operator::EvalContext& ctx, AlphaRule alpha, bool clipToInput = false,
                  bool asItReads = false);
// src of a setup as a picture of its own: the engine's premultiplying or straightening of the
// stored pixels that `read` converts as they are read (Frame::converted, Scene::converted).
ImagePtr converted(Engine& engine, ImagePtr const& src, ImagePtr const& stored, AlphaRead read);
// A straightened picture handed on as a view (kit::StraightSource) turned into its pixels: the
// picture straightened. Anything else as it is.
ImagePtr materialized(Engine& engine, ImagePtr const& image);
// Whether an output of descriptor `made` may be written over `src`: on the CPU engine, host pixels
// of src's own memory of that very descriptor.
bool writableOver(Engine const& engine, Image const& src, Image::Descriptor const& made);
// Whether a filter's inputs are premultiplied under the rule for this output.
bool premultiplies(AlphaRule alpha, Operator::OutputContext const& out);
// A ready input as the rule takes it: premultiplied, straightened or as it is.
ImagePtr byAlphaRule(Engine& engine, ImagePtr image, AlphaRule alpha, Operator::OutputContext const& out);
}  // namespace detail

template <class P>
ImagePtr Frame<P>::converted() const {
    return detail::converted(engine, src, stored, read);
}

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

// What a parent asks of a kit operator (kit::Filter, kit::Layers) without knowing its leaf.
class ReadsAlpha {
public:
    virtual ~ReadsAlpha() = default;
    // Whether the leaf converts its pictures' alpha as it reads them (kAlphaAsItReads).
    virtual bool alphaAsItReads() const = 0;
};

class FilterBase : public FilterOperator, public ReadsAlpha {};

// A parent's source that its children take straightened (Engine::straighten). On the CPU engine a
// child that converts alpha as it reads (kAlphaAsItReads) is handed a premultiplied float RGBA
// picture as a view of its pixels marked straight (kit::StraightView, framework/PixelRows.h), which
// it straightens pixel by pixel as its rows read it (handed on, it becomes the straightened picture
// again); any other child, and the parent itself, get the straightened picture, made once. A view
// is only for the input of the child it was made for.
class StraightSource {
public:
    // `image` as evaluated (made ready for the engine here); null stays null.
    StraightSource(Engine& engine, ImagePtr const& image);
    // What to hand `child` (an operator's adapter's op()).
    ImagePtr forChild(Operator const* child);
    // What the kit's pixel rows of the parent itself read (kit::mapLayers, LayerRows): on the CPU
    // the view where the picture can be one, else the straightened picture. For those rows alone
    // (an OpenCL kernel gets the picture: no view is made for that engine).
    ImagePtr forRows();
    // The straightened picture itself.
    ImagePtr const& picture();
    // The straightened picture premultiplied again (for a child that takes its layers
    // premultiplied): on the CPU one pass over the stored pixels, each straightened and premultiplied
    // as it is read (the engine's two passes' arithmetic, the same bits), else the engine's passes.
    // On the CPU only over `within` (a child that reads no more of it), elsewhere over all of it.
    ImagePtr premultiplied(Box const& within = Box::infiniteBox());

private:
    Engine& engine_;
    ImagePtr ready_;
    ImagePtr straight_;
    bool viewable_ = false;
};

template <class Self, class P>
class Filter : public FilterBase {
public:
    using Params = P;
    static constexpr AlphaRule kAlpha = AlphaRule::Premultiplied;
    static constexpr bool kMakesOutput = true;
    static constexpr bool kClipsToInput = false;
    static constexpr bool kNoInputResult = false;
    static constexpr bool kAlphaAsItReads = false;
    static constexpr bool kPixelLocal = false;

    bool alphaAsItReads() const override { return Self::kAlphaAsItReads; }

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
        out.roi = self().reads(p, out.roi, out);
        in.prepare(kInputId, out);
        out.dod = self().domain(p, out.dod, out);
        return !out.dod.isEmpty();
    }

    // Only of the output eval renders for itself: a leaf's other outputs (a matte) are its own.
    bool handsInputOn(ID const& output, InputContext const& in, OutputContext const& out) const override {
        return output == kOutputId && self().identity(params(in), out);
    }

    bool pixelLocal(ID const& output, InputContext const&, OutputContext const&) const override {
        return output == kOutputId && Self::kPixelLocal;
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        P const p = params(in);
        bool const inPlace = self().inPlace(p, ctx.output);
        if (inPlace)
            in.evalOwn(kInputId, ctx);
        else
            in.eval(kInputId, ctx);
        if (!ctx.image) return Self::kNoInputResult;
        // The input's only holder is this evaluation: its pixels may become the output's.
        Image const* const own = inPlace && ctx.image->referenceCount() == 1 ? ctx.image.get() : nullptr;
        if (self().identity(p, ctx.output)) {
            // A straightened view handed to this filter leaves it as the picture it stands for.
            if constexpr (Self::kAlphaAsItReads)
                if (ctx.output.engine) ctx.image = detail::materialized(*ctx.output.engine, ctx.image);
            return true;
        }
        detail::Setup s = detail::beginFilter(Self::kName, ctx, Self::kAlpha, Self::kClipsToInput, Self::kAlphaAsItReads);
        if constexpr (Self::kMakesOutput) {
            Image::Descriptor const made = self().describe(p, *s.src, s.box);
            if (own && s.src.get() == own && detail::writableOver(*s.engine, *s.src, made))
                s.out = s.src;
            else
                s.out = s.engine->create(made, Image::kType_Engine);
            ctx.image = s.out;
            if (s.box.isEmpty()) return true;
        }
        self().render(Frame<P>{p, in, ctx, *s.engine, s.src, s.out, s.box, s.read, s.stored});
        if constexpr (Self::kAlphaAsItReads && !Self::kMakesOutput)
            ctx.image = detail::materialized(*s.engine, ctx.image);  // a leaf that left its input as the output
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
    bool inPlace(P const&, OutputContext const&) const { return false; }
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
    // The prologue of an eval of the leaf's own (kit::engineOf, kit::evalSource), naming the leaf.
    static Engine& engineOf(Operator::EvalContext const& ctx) { return kit::engineOf(Self::kName, ctx); }
    static Engine* evalSource(Operator::InputContext const& in, Operator::EvalContext& ctx) {
        return kit::evalSource(Self::kName, in, ctx);
    }

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
};

}  // namespace fxx::kit
