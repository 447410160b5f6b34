#pragma once
// The family base of the lens flare's element operators ("flare_disc", "flare_ring", ...): each
// draws one shape of a flare and hands it back combined with the image it is given.
//
// What every element shares (FlareElement):
//   - ports and the first parameter: input "input", outputs "output" and "element", the menu
//     "blend" (Add, Screen; default Screen), then the element's own table; a child "fill" is
//     created and never run;
//   - prepare: the input's domain for "output"; an empty domain (no input) becomes the infinite
//     box with RGBA channels, so an element draws wherever it is asked to;
//   - eval: for "output" the input evaluated, made ready and straightened, is the background; for
//     "element" there is none; then render;
//   - the lens flare asks supportsEdgeScale (its edge factor scales the element's "scale") and
//     hasPivot (how a locked axis places "pos");
//   - blend and colorize lay a finished colour or intensity image over the background.
//
// What a leaf writes (flare::Element): its table (kDecl, Params), and the drawing of one frame on
// each engine, cpu(f) and ocl(f) (or draw(f) for both), given a flare::Frame: the Params, the blend mode, the background
// (ready, premultiplied unless the host works in straight alpha; null without one), the region and
// the element's image over it (float RGBA, premultiplied or straight as the background, already the
// context's image). A leaf that makes another kind of image sets kMakesImage = false.
//
// Coordinates: a position (x, y) of the normalised frame lies at pixel ((x + 0.5) W, (y + 0.5) H),
// W and H the frame size of the context; sizes are fractions of the frame height.
//
// Engines: kernels of the program "flare" (kernels/flare.cl) run over the region on OpenCL; the CPU
// rows run in bands through fxx::Parallel and agree with them within 1e-5, except where a leaf
// states an alpha difference.
#include <cstdint>
#include <vector>

#include "core/Export.h"
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "framework/PixelRows.h"

namespace fxx {

class FXX_EXPORT FlareElement : public Operator {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;

    // How an element's image is combined with the image under it: the item of "blend".
    enum class BlendMode : std::int32_t { Add = 0, Screen = 1 };

    // "Add", "Screen".
    static StringList blendModes();

    bool init(InitContext& ctx) override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    virtual bool supportsEdgeScale() const { return false; }
    virtual bool hasPivot() const { return false; }
    // Draws the element: on entry the context's image is the background (or null), on return the
    // element's result: alone without a background, else combined with it by "blend".
    virtual void render(InputContext const& in, EvalContext& ctx) const = 0;

    // The context's image (the element's colour image) over the background, over where both have
    // pixels within the request: kept as it is when either is missing.
    void blend(ImagePtr const& background, EvalContext& ctx, BlendMode mode) const;
    // The context's image (one channel of intensity) times the colour, over the background when
    // there is one, over where the images have pixels within the request.
    void colorize(ImagePtr const& background, EvalContext& ctx, Pixel const& color, BlendMode mode) const;

    // The blend mode of "blend" as the element reads it (an error naming `op` outside the menu).
    static BlendMode readBlend(InputContext const& in, char const* op);
    // The element's operator identifier, which its errors start with.
    virtual char const* identifier() const = 0;

private:
    OpAdapter fill_;
};

namespace flare {

using ImagePtr = FlareElement::ImagePtr;

// The kernels' blend code: the mode + 1 over a background, 0 (the element alone) without one.
inline int blendCode(bool background, FlareElement::BlendMode mode) { return background ? int(mode) + 1 : 0; }

// One drawing of an element as its leaf sees it.
template <class P>
struct Frame {
    P const& p;
    Operator::InputContext const& in;
    Operator::EvalContext& ctx;
    Engine& engine;
    FlareElement::BlendMode mode;
    ImagePtr background;  // ready, in the working alpha form; null without one
    ImagePtr out;         // the element's image over box (null with kMakesImage false)
    Box box;              // the region drawn

    bool ocl() const { return engine.type() == Engine::kType_OpenCL; }
    Operator::OutputContext const& output() const { return ctx.output; }
    float width() const { return float(ctx.output.size.width); }
    float height() const { return float(ctx.output.size.height); }
    // What widens a horizontal size in pixels: pixel aspect x horizontal / vertical render scale.
    float stretch() const { return ctx.output.pixelAspect * ctx.output.downsample.x / ctx.output.downsample.y; }
    // The pixel of a normalised position.
    Point2D pixelOf(Point2D const& pos) const { return Point2D{(pos.x + 0.5f) * width(), (pos.y + 0.5f) * height()}; }
    int code() const { return blendCode(background != nullptr, mode); }
};

// The region an element draws for a request: the request, or where the background has pixels (the
// frame without one) when the request is unbounded.
Box drawnRegion(Operator::OutputContext const& out, Image const* background);
// The element's image: frame size, float RGBA over the box, premultiplied unless the host works in
// straight alpha.
Image::Descriptor elementDescriptor(Operator::OutputContext const& out, Box const& box);

// body(y, in, out) for every row of the box, rows split into bands by fxx::Parallel: `in` the
// picture's pixels of row y over the box's columns (four floats each, transparent black outside
// its data box; null without a picture), `out` the four-float pixel at (box.x0, y) of `target`, a
// float RGBA host image holding the box.
template <class Body>
void rows(char const* op, Image const* picture, Image& target, Box const& box, Body const& body) {
    if (box.isEmpty()) return;
    if (kit::pixels::channelsOf(op, target, box) != 4) kit::fail(op, "an element image holds four channels");
    kit::detail::LayerRows const layer(op, kit::PixelsOf{picture}, box);
    std::size_t const width = std::size_t(box.width());
    Parallel::forEachBand(box.y0, box.y1, [&](int first, int end) {
        std::vector<float> zeros(picture ? width * 4 : 0, 0.0f);
        std::vector<float> scratch(picture ? layer.scratchSize() : 0);
        for (int y = first; y < end; ++y) {
            float const* in = picture ? layer.row(y, scratch.data(), zeros.data()) : nullptr;
            float* o = target.row<float>(y) + std::ptrdiff_t(box.x0 - target.dod.x0) * 4;
            body(y, in, o);
        }
    });
}

// The base of the element leaves: Self declares kName and kDecl (its own parameters, after the
// base's "blend") and draws with cpu(Frame) and ocl(Frame), or draw(Frame).
template <class Self, class P>
class Element : public FlareElement {
public:
    using Params = P;
    static constexpr bool kMakesImage = true;

    bool init(InitContext& ctx) override {
        FlareElement::init(ctx);
        Self::kDecl.declare(ctx);
        return true;
    }

    void render(InputContext const& in, EvalContext& ctx) const override {
        P const p = Self::kDecl.read(in, Self::kName);
        BlendMode const mode = readBlend(in, Self::kName);
        Engine* engine = ctx.output.engine;
        if (!engine) kit::fail(Self::kName, "the evaluation context has no engine");
        ImagePtr background = ctx.image ? engine->ready(ctx.image) : nullptr;
        if (background && !ctx.output.straightAlpha()) background = engine->premultiply(background);
        Box const box = drawnRegion(ctx.output, background.get());
        ImagePtr out;
        if constexpr (Self::kMakesImage) {
            out = engine->create(elementDescriptor(ctx.output, box), Image::kType_Engine);
            ctx.image = out;
            if (box.isEmpty()) return;
        }
        self().draw(Frame<P>{p, in, ctx, *engine, mode, background, out, box});
    }

    char const* identifier() const override { return Self::kName; }

    void draw(Frame<P> const& f) const {
        if (f.ocl())
            self().ocl(f);
        else
            self().cpu(f);
    }

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
};

}  // namespace flare
}  // namespace fxx
