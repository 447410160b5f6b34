// "matteAdjust": refines a one-channel matte in a fixed chain of steps, each skipped at its neutral
// setting:
//   1. levels: x < k gives 0, x > t gives 1, else (x - k) / (t - k) (1 where t = k), times the
//      opacity o, then 1 minus that when "invert" is on; k = "clipBlack" / 100,
//      t = 1 - "clipWhite" / 100, o = "opacity" / 100;
//   2. shrink (erode, "adjust" < 0) or grow (dilate) by |adjust| pixels at full resolution (scaled
//      by the render scale, horizontally also by the pixel aspect), fractional radii weighing the
//      outermost taps in part (fxx::Morphology): erosion counts pixels beyond the matte's data as
//      0, dilation repeats the data's edge;
//   3. blur through the "blur" child ("blur", a point in that block's units);
//   4. wrap, while "wrap" is not 0: the matte so far P times a copy B blurred by wrap / 1.5, through
//      the "matteBlend" child in its Multiply mode at amount a = min(100, 10 wrap) / 100:
//      clamp(P (a B + 1 - a), 0, 1), which chokes the matte softly near its edges.
// Pictures with more channels are read as a kernel reads them (their alpha); the steps make
// one-channel mattes.
//
// Regions: the output covers the request within the matte's data box (the blur spreads it over the
// request); a request that misses the matte gives an empty output. What the steps read is composed
// backwards (wrap blur, blur, shrink or grow), so a tile equals the whole frame.
// Engines: levels, erode and dilate run as the CPU rows and fxx::Morphology, or the kernels
// "matte.adjust", "matte.erode" and "matte.dilate"; both compute the same values (1e-5); the
// children agree as they state.
#include <algorithm>
#include <cmath>

#include "framework/Filter.h"
#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "image/OclKernel.h"
#include "imaging/Morphology.h"
#include "imaging/MorphologyKernels.h"
#include "framework/Child.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/blur.h"
#include "ops/matte/matteAdjust.h"

namespace fxx::op_matteAdjust {
namespace {

using kit::ImagePtr;

using Params = ops::MatteAdjust::Params;

// matteBlend's "mode" by the name of its item (op_matteBlend::modeList), which it reads as that item.
String const kBlendMultiply("Multiply");

// The levels step of one render.
struct Levels {
    float o, k, t;
    bool invert;

    static Levels of(Params const& p) { return {p.opacity / 100.0f, p.clipBlack / 100.0f, 1.0f - p.clipWhite / 100.0f, p.invert}; }
    bool neutral() const { return o == 1.0f && k == 0.0f && t == 1.0f && !invert; }
    float operator()(float x) const {
        float v = x < k ? 0.0f : x > t ? 1.0f : t > k ? (x - k) / (t - k) : 1.0f;
        v *= o;
        return invert ? 1.0f - v : v;
    }
};

// A radius as the morphology takes it: its magnitude, at most the limit; NaN counts as 0.
float magnitude(float radius) {
    float const r = std::fabs(radius);
    return r > 0.0f ? std::min(r, imaging::kMaxMorphologyRadius) : 0.0f;
}

// The whole pixels a shrink or grow of that radius reaches on each side.
int reachOf(float radius) { return int(std::ceil(magnitude(radius))); }

class MatteAdjustOperator : public kit::Op<MatteAdjustOperator, Params> {
public:
    static constexpr auto& kName = ops::MatteAdjust::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::alpha()),
        kit::output("output", PortDef::alpha()),
        kit::param("opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity"), &Params::opacity),
        kit::param("clipBlack", ParamDef(0.0, 0.0, 100.0).setLabel("Black Clip"), &Params::clipBlack),
        kit::param("clipWhite", ParamDef(0.0, 0.0, 99.0).setLabel("White Clip"), &Params::clipWhite),
        kit::param("adjust", ParamDef(0.0, -20.0, 20.0).setLabel("Shrink+Grow"), &Params::adjust),
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f).setLabel("Blur"), &Params::blur),
        kit::param("wrap", ParamDef(0.0, 0.0, 300.0).setLabel("Wrap"), &Params::wrap),
        kit::param("invert", ParamDef(false).setLabel("Invert"), &Params::invert),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);  // nothing forwarded: both children are set per render
        matteBlend_.init(ctx);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        out.roi = reads(p, in, out);
        in.prepare(kit::kInputId, out);
        OutputContext spread = out;  // the blur spreads the matte's domain
        blur_(in, {.size = p.blur}).prepareOp(kit::kOutputId, spread);
        out.dod = spread.dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return true;
        Engine* engine = &engineOf(ctx);
        ImagePtr m = engine->ready(ctx.image);

        // The regions each step makes, from the last backwards: the matte before the wrap, before
        // the blur, before the shrink or grow. Where none meets the matte there is nothing to do.
        Box const roi = ctx.output.roi;
        float const wrapSize = p.wrap / 1.5f;
        Box const wrapped = p.wrap != 0.0f ? blurReads({wrapSize, wrapSize}, roi, in, ctx.output) : roi;
        Box const shaped = blurReads(p.blur, wrapped, in, ctx.output).intersect(m->dod);
        if (shaped.isEmpty()) {
            ctx.image = engine->create(matteDescriptor(*m, Box()), Image::kType_Engine);
            return true;
        }
        Point2D const radius = radii(p, ctx.output);
        Box const levelled =
            p.adjust != 0.0f ? shaped.grown(reachOf(radius.x), reachOf(radius.y)).intersect(m->dod) : shaped;

        Levels const levels = Levels::of(p);
        if (!levels.neutral() || Image::channelCount(m->channelMask) != 1) m = level(*engine, m, levelled, levels);
        if (p.adjust != 0.0f) m = shape(*engine, m, shaped, radius);

        EvalContext blurred = ctx;
        blurred.output.roi = wrapped;
        blur_(in, {.size = p.blur}).input(m).run(blurred);
        ImagePtr const matte = blurred.image;
        ctx.image = matte;
        if (p.wrap == 0.0f || !matte) return true;

        EvalContext wrap = ctx;
        blur_(in, {.size = {wrapSize, wrapSize}}).input(matte).run(wrap);
        matteBlend_(in, {.mode = Value(kBlendMultiply), .amount = std::min(100.0f, p.wrap * 10.0f)})
            .input(ID("foreground"), wrap.image)
            .input(ID("background"), matte)
            .run(ctx);
        return true;
    }

private:
    // A one-channel matte in the format of `like` over the box.
    static Image::Descriptor matteDescriptor(Image const& like, Box const& box) {
        return Image::Descriptor{like.size, like.format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    }

    // The shrink/grow radii in pixels of this render.
    static Point2D radii(Params const& p, OutputContext const& out) {
        return Point2D{p.adjust * out.downsample.x / out.pixelAspect, p.adjust * out.downsample.y};
    }

    // What the blur child of that size reads for a region.
    Box blurReads(Point2D const& size, Box const& roi, InputContext const& in, OutputContext const& out) const {
        return blur_(in, {.size = size}).reads(out, roi);
    }

    // What the whole chain reads of its input for a region: the wrap blur's, the blur's, then the
    // shrink or grow's reach.
    Box reads(Params const& p, InputContext const& in, OutputContext const& out) const {
        Box box = p.wrap != 0.0f ? blurReads({p.wrap / 1.5f, p.wrap / 1.5f}, out.roi, in, out) : out.roi;
        box = blurReads(p.blur, box, in, out);
        if (p.adjust == 0.0f) return box;
        Point2D const r = radii(p, out);
        return box.grown(reachOf(r.x), reachOf(r.y));
    }

    // The levels step over the box (also the one-channel matte of a picture with more channels).
    static ImagePtr level(Engine& engine, ImagePtr const& m, Box const& box, Levels const& l) {
        ImagePtr const out = engine.create(matteDescriptor(*m, box), Image::kType_Engine);
        kit::mapPixels(kName, engine, *m, *out, box, "matte.adjust", [l](Pixel const& v) {
            float const x = l(v.a);
            return Pixel{x, x, x, x};
        }, l.o, l.k, l.t, l.invert);
        return out;
    }

    // Shrink (negative radii) or grow over the box. An erosion reads the matte beyond the box
    // within its data; a dilation runs over the box grown by its reach within the data (its
    // window cut at the data's edge there) and keeps the box.
    static ImagePtr shape(Engine& engine, ImagePtr const& m, Box const& box, Point2D const& radius) {
        bool const erode = radius.x < 0.0f || radius.y < 0.0f;
        ImagePtr const out = engine.create(matteDescriptor(*m, box), Image::kType_Engine);
        if (box.isEmpty()) return out;
        Box const over = erode ? box : box.grown(reachOf(radius.x), reachOf(radius.y)).intersect(m->dod);
        if (engine.type() == Engine::kType_OpenCL) {
            shapeOcl(engine, m, out, box, over, radius, erode);
        } else if (erode) {
            Morphology(radius).process(*m, *out, box);
        } else {
            ImagePtr const grown = engine.create(matteDescriptor(*m, over), Image::kType_Engine);
            Morphology(radius).process(*m, *grown, over);
            engine.copy(*grown, *out, box);
        }
        return out;
    }

    // The two passes of the kernels "matte.erode" and "matte.dilate": along the rows into a working
    // image over the box's columns and the rows the second pass reads, then along the columns into
    // the output.
    static void shapeOcl(Engine& engine, ImagePtr const& m, ImagePtr const& out, Box const& box, Box const& over,
                         Point2D const& radius, bool erode) {
        float const rx = magnitude(radius.x), ry = magnitude(radius.y);
        int const ny = reachOf(ry);
        Box const rows = erode ? Box(box.x0, std::max(m->dod.y0, box.y0 - ny), box.x1, std::min(m->dod.y1, box.y1 + ny))
                               : Box(box.x0, over.y0, box.x1, over.y1);
        ImagePtr const across = engine.create(matteDescriptor(*m, rows), Image::kType_Engine);
        cl_uint2 const alongRows{{1u, 0u}}, alongColumns{{0u, 1u}};
        if (erode) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "matte.erode")).args(m, across, rx, alongRows).execute(rows);
            ocl::Kernel::Runner(kit::kernel(kName, engine, "matte.erode")).args(across, out, ry, alongColumns).execute(box);
            return;
        }
        ocl::Kernel::Runner(kit::kernel(kName, engine, "matte.dilate"))
            .args(m, across, rx, alongRows, Point{over.x0, over.x1})
            .execute(rows);
        ocl::Kernel::Runner(kit::kernel(kName, engine, "matte.dilate"))
            .args(across, out, ry, alongColumns, Point{over.y0, over.y1})
            .execute(box);
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::MatteBlend> matteBlend_;
};

kit::Registration<MatteAdjustOperator> const registration("Matte Adjust", caps::kEngines);

}  // namespace
}  // namespace fxx::op_matteAdjust
