// "pyramidBlur": the fast finite blurs: a separable box or pyramid (tent) filter with its own
// horizontal and vertical radius, an edge mode, and the choice of leaving alpha unblurred.
//
// A parent sets "radius" (a point, or one number for both axes; in thousandths of the output
// frame's height while "autoScale" is on, else pixels), "quality" (0 "Box", 1 "Pyramid",
// 2 "Pyramid Smoother": two pyramid passes at 0.7037 times the radius), "edgeMode" (0
// "Transparent", 1 "Repeat", 2 "Reflect", 3 "Wrap"), "blurAlpha" and the input "input". Radii
// below 0.05 pixels leave their axis alone; both below it pass the input through untouched.
//
// Edges: samples beyond the input's data box along the blurred axis come from the edge mode at
// that data box's ends; across the other axis, rows (or columns) outside it read zero. Unless the
// output context says the host works in straight alpha, the input is premultiplied first.
//
// Engines: the CPU runs fxx::boxBlur / fxx::pyramidBlur (imaging/), OpenCL the transposing
// passes of program "boxBlur" (vertical into a float intermediate, then horizontal). Both sum the
// same weights in the same order; the OpenCL passes also clamp alpha to [0, 1] after each pass.
//
// Tiles: the smoother's second pass reads the first pass's result over the region grown by its
// reach (within the input), so a tile gets exactly the whole frame's pixels rather than edge
// handling at the tile's own border.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/Exception.h"
#include "core/Operator.h"
#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/BoxBlur.h"
#include "imaging/EdgeMode.h"
#include "imaging/SeparableBlur.h"
#include "ops/filter/BlurSupport.h"

namespace fxx {

namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using KernelPtr = OclEngine::KernelPtr;

ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kQuality("quality", -1, true);
ID const kRadius("radius", -1, true);
ID const kBlurAlpha("blurAlpha", -1, true);
ID const kEdgeMode("edgeMode", -1, true);
ID const kAutoScale("autoScale", -1, true);

constexpr std::uint32_t kStraightAlpha = 0x1;
constexpr float kMinRadius = 0.05f;
constexpr float kSmoother = blursize::kSmootherScale;

enum Quality : int { kBox = 0, kPyramid = 1, kPyramidSmoother = 2 };

StringList const& qualityItems() {
    static StringList const items{String("Box"), String("Pyramid"), String("Pyramid Smoother")};
    return items;
}

// Where row k of a source whose rows cover [e0, e1) comes from under the mode; -1 reads zero
// (only ever asked for rows outside the source).
int edgeRow(int k, int e0, int e1, EdgeMode mode) {
    long long const n = (long long)e1 - e0;
    if (k >= e0 && k < e1) return k;
    switch (mode) {
    case EdgeMode::Repeat: return k < e0 ? e0 : e1 - 1;
    case EdgeMode::Reflect: {
        long long m = ((long long)k - e0) % (2 * n);
        if (m < 0) m += 2 * n;
        return int(m < n ? e0 + m : e0 + 2 * n - 1 - m);
    }
    case EdgeMode::Wrap: {
        long long m = ((long long)k - e0) % n;
        if (m < 0) m += n;
        return int(e0 + m);
    }
    default: return -1;
    }
}

// The source's rows extended by the edge mode to cover [y0, y1), over the source's columns.
ImagePtr extendRows(Image const& source, int y0, int y1, EdgeMode mode) {
    Image::Descriptor d = source.descriptor();
    d.dod = Box(source.dod.x0, y0, source.dod.x1, y1);
    ImagePtr rows(new Image(d));
    std::size_t const bytes = std::size_t(source.dodWidth()) * std::size_t(source.pixelBytes);
    Parallel::forEachRow(y0, y1, [&](int y) {
        int const from = edgeRow(y, source.dod.y0, source.dod.y1, mode);
        if (from < 0)
            std::memset(rows->row<std::uint8_t>(y), 0, bytes);
        else
            std::memcpy(rows->row<std::uint8_t>(y), source.row<std::uint8_t const>(from), bytes);
    });
    return rows;
}

// One box or pyramid blur of `box` of dst from src on the CPU, edges at src's data box on both
// axes. The primitives handle the vertical edges at the rows of the destination they are given,
// so they get a destination whose rows are the source's (or, where the box reaches beyond the
// source under a mode that repeats it, the source extended by that mode); box then comes out of it.
void blurCpu(Engine& engine, bool pyramid, Image const& src, Image& dst, Box const& box, Point2D const& radius,
             EdgeMode mode) {
    Box const s = src.dod;
    if (s.isEmpty()) {
        clear(dst, box, dst.channelMask);
        return;
    }
    if (Image::channelCount(src.channelMask) == 2) {
        ImagePtr const four = blursize::widen(src);
        ImagePtr const result = blursize::fourLanes(src, box);
        blurCpu(engine, pyramid, *four, *result, box, radius, mode);
        blursize::narrow(*result, dst, box);
        return;
    }
    ImagePtr extended;
    Image const* source = &src;
    Box rows;
    bool const rowsInside = box.y0 >= s.y0 && box.y1 <= s.y1;
    if (rowsInside) {
        rows = Box(box.x0, s.y0, box.x1, s.y1);
    } else if (mode == EdgeMode::Transparent || radius.y < kMinRadius) {
        rows = Box(box.x0, std::min(s.y0, box.y0), box.x1, std::max(s.y1, box.y1));
    } else {
        int const reach = blursize::reachOf(radius.y) + 3;
        int const y0 = int(std::max<long long>((long long)std::min(s.y0, box.y0) - reach, Box::kInfiniteMin));
        int const y1 = int(std::min<long long>((long long)std::max(s.y1, box.y1) + reach, Box::kInfiniteMax));
        extended = extendRows(src, y0, y1, mode);
        source = extended.get();
        rows = Box(box.x0, y0, box.x1, y1);
    }
    auto run = [&](Image const& from, Image& to) {
        if (pyramid)
            pyramidBlur(from, to, box, radius, mode);
        else
            boxBlur(from, to, box, radius, mode);
    };
    if (rows == dst.dod) {
        run(*source, dst);
        return;
    }
    Image::Descriptor d = dst.descriptor();
    d.dod = rows;
    ImagePtr const scratch = engine.create(d, Image::kType_Host);
    run(*source, *scratch);
    copy(*scratch, dst, box, Image::ChannelMask(0));
}

// Where the smoother's first pass writes: the box grown by what the second pass reads within the
// source, so that the second pass reads real neighbours (wrapping reads the far side, so an axis
// whose reach leaves the source takes the source's whole extent); the box itself when it is the
// whole source (or reaches beyond it).
Box smootherRegion(Box const& box, Box const& sourceDod, Point2D const& radius, EdgeMode mode) {
    if (!blursize::contains(sourceDod, box) || box == sourceDod) return box;
    Box region = blursize::grown(box, blursize::pyramidReach(radius.x, false), blursize::pyramidReach(radius.y, false));
    if (mode == EdgeMode::Wrap) {
        if (region.x0 < sourceDod.x0 || region.x1 > sourceDod.x1) {
            region.x0 = sourceDod.x0;
            region.x1 = sourceDod.x1;
        }
        if (region.y0 < sourceDod.y0 || region.y1 > sourceDod.y1) {
            region.y0 = sourceDod.y0;
            region.y1 = sourceDod.y1;
        }
    }
    return region.intersect(sourceDod);
}

KernelPtr kernelOf(Engine* engine, char const* name) {
    KernelPtr k = OclEngine::getKernel(engine, ID(name));
    if (!k) throw ocl::Exception(CL_INVALID_KERNEL_NAME, std::string("pyramidBlur: no kernel ") + name);
    return k;
}

// The OpenCL passes of one evaluation.
struct OclPasses {
    Engine* engine;
    KernelPtr pass;
    KernelPtr transpose;
    int mode;

    // One pass writing the whole data box of dst from src (a transpose when the radius is below
    // the minimum).
    void run(ImagePtr const& dst, ImagePtr const& src, float radius) const {
        Box const region = dst->dod;
        if (radius >= kMinRadius) {
            ocl::Kernel& k = *pass;
            Mutex::ScopedLock lock(k.mutex());
            k.setArgument(0, region);
            k.setImage(1, dst);
            k.setImage(3, src);
            k.setArgument(5, radius);
            k.setArgument(6, mode);
            k.setSize(padded1DGlobalRange(region.height(), k.getWorkGroupSize()), 0, 0);
            k.execute();
        } else {
            ocl::Kernel& k = *transpose;
            Mutex::ScopedLock lock(k.mutex());
            k.setArgument(0, region);
            k.setImage(1, dst);
            k.setImage(3, src);
            k.setSize(paddedGlobalRange(Size{region.width(), region.height()}, k.getWorkGroupSize()));
            k.execute();
        }
    }

    // src -> dst over dst's data box: vertically into a transposed float intermediate, then
    // horizontally back.
    void sequence(ImagePtr const& src, ImagePtr const& dst, Point2D const& radius) const {
        Image::Descriptor d = blursize::floatDescriptor(*src, Box());
        d.size = Size{src->size.height, src->size.width};
        d.dod = Box(dst->dod.y0, src->dod.x0, dst->dod.y1, src->dod.x1);
        ImagePtr const transposed = engine->create(d, Image::kType_Engine);
        run(transposed, src, radius.y);
        run(dst, transposed, radius.x);
    }
};

}  // namespace

class PyramidBlurOperator : public Operator {
public:
    static Operator* create() { return new PyramidBlurOperator; }

    bool init(InitContext& ctx) override {
        ctx.addInput(kInput, PortDef::rgba(String("Input")));
        ctx.addOutput(kOutput, PortDef::rgba(String("Output")));
        ParamDef quality(std::uint32_t(kPyramid), qualityItems(), 0);
        quality.label = "Blur Quality";
        ctx.addParameter(kQuality, quality);
        ParamDef radius = ParamDef::gangedBlur(20.0f, 0.0f, 300.0f, 0);
        radius.label = "Blur Radius";
        ctx.addParameter(kRadius, radius);
        ParamDef blurAlpha = ParamDef::boolean(true, 0);
        blurAlpha.label = "Blur Alpha";
        ctx.addParameter(kBlurAlpha, blurAlpha);
        ParamDef edgeMode(std::uint32_t(EdgeMode::Reflect), edgeModeNames(), 0);
        edgeMode.label = "Edge Mode";
        ctx.addParameter(kEdgeMode, edgeMode);
        ParamDef autoScale = ParamDef::boolean(true, 0);
        autoScale.label = "Autoscale to Image Size";
        autoScale.flags |= ParamDef::kFlag_Hidden;
        ctx.addParameter(kAutoScale, autoScale);
        return Operator::init(ctx);
    }

    // The region asked of the input is what the passes read (Wrap reads the far side: the whole
    // input along each axis that blurs); the domain grows by the radius.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Point2D const r = radiusOf(in, out);
        bool const smoother = in.getEnum(kQuality, qualityItems()) == kPyramidSmoother;
        Box roi = blursize::grown(out.roi, blursize::pyramidReach(r.x, smoother), blursize::pyramidReach(r.y, smoother));
        if (in.getEnum(kEdgeMode, edgeModeNames()) == int(EdgeMode::Wrap) && !roi.isEmpty()) {
            if (r.x >= kMinRadius) roi.x0 = Box::kInfiniteMin, roi.x1 = Box::kInfiniteMax;
            if (r.y >= kMinRadius) roi.y0 = Box::kInfiniteMin, roi.y1 = Box::kInfiniteMax;
        }
        out.roi = roi;
        in.prepare(kInput, out);
        out.dod = blursize::grown(out.dod, blursize::reachOf(r.x), blursize::reachOf(r.y));
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kInput, ctx);
        if (!ctx.image) return false;
        Point2D const radius = radiusOf(in, ctx.output);
        if (radius.x < kMinRadius && radius.y < kMinRadius) return true;  // the input itself
        int const mode = in.getEnum(kEdgeMode, edgeModeNames());
        int const quality = in.getEnum(kQuality, qualityItems());
        bool const blurAlpha = in.getParam(kBlurAlpha).toBool();
        if (mode < 0 || mode > 3) throw Exception("pyramidBlur: the edge mode is not Transparent, Repeat, Reflect or Wrap");
        if (quality < kBox || quality > kPyramidSmoother)
            throw Exception("pyramidBlur: the quality is not Box, Pyramid or Pyramid Smoother");
        Engine* engine = ctx.output.engine;
        if (!engine) throw Exception("pyramidBlur: the evaluation context has no engine");

        ImagePtr src = engine->ready(ctx.image);
        unsigned const mask = src->channelMask;
        if (!(ctx.output.flags & kStraightAlpha)) src = engine->premultiply(src);
        Box const box = blursize::regionOf(ctx.output.roi, src->dod);
        ImagePtr const output = engine->create(blursize::outputDescriptor(*src, box), Image::kType_Engine);
        ctx.image = output;
        if (box.isEmpty()) return true;
        if (src->dod.isEmpty()) {
            engine->clear(*output);
            return true;
        }
        Settings const s{quality, EdgeMode(mode), blurAlpha, mask, radius};
        if (engine->type() == Engine::kType_OpenCL)
            evalOcl(engine, s, src, output, box);
        else
            evalCpu(*engine, s, *src, *output, box);
        return true;
    }

private:
    struct Settings {
        int quality;
        EdgeMode mode;
        bool blurAlpha;
        unsigned mask;  // the input's channels, before premultiplication
        Point2D radius;
    };

    // The radius in pixels: thousandths of the frame height while "autoScale" is on. Both engines
    // hold it to the CPU passes' largest radius.
    static Point2D radiusOf(InputContext const& in, OutputContext const& out) {
        Point2D r = blursize::pointOf(in.getParam(kRadius));
        if (in.getParam(kAutoScale).toBool())
            r = blursize::toPixels(r, out, 1.0f);
        else
            r = Point2D{blursize::usable(r.x), blursize::usable(r.y)};
        return Point2D{std::min(r.x, imaging::kMaxBlurRadius), std::min(r.y, imaging::kMaxBlurRadius)};
    }

    static void evalCpu(Engine& engine, Settings const& s, Image const& src, Image& output, Box const& box) {
        if (s.quality == kPyramidSmoother) {
            Point2D const r{kSmoother * s.radius.x, kSmoother * s.radius.y};
            Box const mid = smootherRegion(box, src.dod, r, s.mode);
            if (mid == box) {
                blurCpu(engine, true, src, output, box, r, s.mode);
                blurCpu(engine, true, output, output, box, r, s.mode);
            } else {
                Image::Descriptor d = output.descriptor();
                d.dod = mid;
                ImagePtr const first = engine.create(d, Image::kType_Host);
                blurCpu(engine, true, src, *first, mid, r, s.mode);
                blurCpu(engine, true, *first, output, box, r, s.mode);
            }
        } else {
            blurCpu(engine, s.quality == kPyramid, src, output, box, s.radius, s.mode);
        }
        if (!s.blurAlpha && src.channelMask == Image::kChannelMask_RGBA) restoreAlpha(src, output, box);
    }

    // The output's alpha becomes the input's (zero outside the input's data box).
    static void restoreAlpha(Image const& src, Image& output, Box const& box) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(output.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4)
                o[3] = src.dod.contains(x, y) ? reinterpret_cast<float const*>(src.pixel(x, y))[3] : 0.0f;
        });
    }

    static void evalOcl(Engine* engine, Settings const& s, ImagePtr const& src, ImagePtr const& output,
                        Box const& box) {
        bool const four = s.mask == Image::kChannelMask_RGB || s.mask == Image::kChannelMask_RGBA ||
                          s.mask == Image::kChannelMask_Dual || s.mask == 0;
        bool const restore = (s.mask == Image::kChannelMask_RGB || s.mask == Image::kChannelMask_RGBA) &&
                             !(s.blurAlpha && s.mask == Image::kChannelMask_RGBA);
        std::string name = s.quality == kBox ? "boxBlur.boxBlurPass" : "boxBlur.pyramidBlurPass";
        name += four ? "_F4" : "_F1";
        OclPasses const passes{engine, kernelOf(engine, name.c_str()), kernelOf(engine, "boxBlur.transposePass"),
                               int(s.mode)};
        // copyAlpha reads the blurred picture from an image of its own.
        ImagePtr const last = restore ? engine->create(output->descriptor(), Image::kType_Engine) : output;
        if (s.quality == kPyramidSmoother) {
            Point2D const r{kSmoother * s.radius.x, kSmoother * s.radius.y};
            Box const midBox = smootherRegion(box, src->dod, r, s.mode);
            // The first result stays in float between the passes.
            bool const inOutput = midBox == box && output->format == Image::kFormat_Float;
            ImagePtr const mid =
                inOutput ? output : engine->create(blursize::floatDescriptor(*src, midBox), Image::kType_Engine);
            passes.sequence(src, mid, r);
            passes.sequence(mid, last, r);
        } else {
            passes.sequence(src, last, s.radius);
        }
        if (restore) {
            KernelPtr const k = kernelOf(engine, "boxBlur.copyAlpha");
            Mutex::ScopedLock lock(k->mutex());
            k->setArgument(0, box);
            k->setImage(1, output);
            k->setImage(3, last);
            k->setImage(5, src);
            k->setSize(paddedGlobalRange(Size{box.width(), box.height()}, k->getWorkGroupSize()));
            k->execute();
        }
    }
};

}  // namespace fxx

namespace {
fxx::Operator::Definition const pyramidBlurDefinition(fxx::ID("pyramidBlur"), fxx::String("Pyramid Blur"),
                                                      &fxx::PyramidBlurOperator::create, 0x3);
}  // namespace
