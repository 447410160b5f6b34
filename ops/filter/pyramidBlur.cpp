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
// that data box's ends; across the other axis, rows (or columns) outside it read zero, as does a
// sample that is not finite (in a running sum it would spoil the rest of the line). Unless the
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

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "imaging/BoxBlur.h"
#include "imaging/EdgeMode.h"
#include "imaging/SeparableBlur.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/pyramidBlur.h"

namespace fxx::op_pyramidBlur {
namespace {

using kit::ImagePtr;

constexpr float kMinRadius = 0.05f;
constexpr float kSmoother = blursize::kSmootherScale;

using Quality = ops::PyramidBlur::Quality;

StringList const& qualityItems() {
    static StringList const items{String("Box"), String("Pyramid"), String("Pyramid Smoother")};
    return items;
}

// The OpenCL passes of one evaluation.
struct OclPasses {
    Engine& engine;
    kit::OclKernelPtr pass;
    kit::OclKernelPtr transpose;
    int mode;

    // One pass writing the whole data box of dst from src (a transpose when the radius is below
    // the minimum).
    void run(ImagePtr const& dst, ImagePtr const& src, float radius) const {
        if (radius >= kMinRadius)
            ocl::Kernel::Runner(pass).args(dst, src, radius, mode).executeLines(dst->dod, dst->dod.height(), pass->getWorkGroupSize());
        else
            ocl::Kernel::Runner(transpose).args(dst, src).executePadded(dst->dod);
    }

    // src -> dst over dst's data box: vertically into a transposed float intermediate, then
    // horizontally back.
    void sequence(ImagePtr const& src, ImagePtr const& dst, Point2D const& radius) const {
        Image::Descriptor d = kit::floatDescriptor(*src, Box());
        d.size = Size{src->size.height, src->size.width};
        d.dod = Box(dst->dod.y0, src->dod.x0, dst->dod.y1, src->dod.x1);
        ImagePtr const transposed = engine.create(d, Image::kType_Engine);
        run(transposed, src, radius.y);
        run(dst, transposed, radius.x);
    }
};

using Params = ops::PyramidBlur::Params;

class PyramidBlurOperator : public kit::Filter<PyramidBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::PyramidBlur::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("quality", kit::menu(Quality::Pyramid, qualityItems()).setLabel("Blur Quality"), &Params::quality),
        kit::param("radius", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Blur Radius"), &Params::radius),
        kit::param("blurAlpha", ParamDef::boolean(true).setLabel("Blur Alpha"), &Params::blurAlpha),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode"), &Params::edgeMode),
        kit::param("autoScale",
                   ParamDef::boolean(true).setLabel("Autoscale to Image Size").addFlags(ParamDef::kFlag_Hidden),
                   &Params::autoScale),
    };

    static Point2D radiusOf(Params const& p, OutputContext const& out) {
        return blursize::boxRadius(p.radius, out, p.autoScale);
    }

    // What the passes read (Wrap reads the far side: the whole input along each axis that blurs).
    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        Point2D const r = radiusOf(p, out);
        bool const smoother = p.quality == Quality::PyramidSmoother;
        Box grown = roi.grown(blursize::pyramidReach(r.x, smoother), blursize::pyramidReach(r.y, smoother));
        if (p.edgeMode == EdgeMode::Wrap && !grown.isEmpty()) {
            if (r.x >= kMinRadius) grown.x0 = Box::kInfiniteMin, grown.x1 = Box::kInfiniteMax;
            if (r.y >= kMinRadius) grown.y0 = Box::kInfiniteMin, grown.y1 = Box::kInfiniteMax;
        }
        return grown;
    }
    kit::Reach spread(Params const& p, OutputContext const& out) const {
        Point2D const r = radiusOf(p, out);
        return {blursize::reachOf(r.x), blursize::reachOf(r.y)};
    }
    bool identity(Params const& p, OutputContext const& out) const {
        Point2D const r = radiusOf(p, out);
        return r.x < kMinRadius && r.y < kMinRadius;
    }

    // The passes write over their source once they have read it (a separable blur's first pass goes
    // to a scratch of its own); the input's alpha, kept when the alpha is not blurred, would be read
    // after.
    bool inPlace(Params const& p, OutputContext const&) const { return p.blurAlpha; }

    void render(kit::Frame<Params> const& f) const {
        if (f.src->dod.isEmpty()) return f.engine.clear(*f.out);
        if (f.ocl())
            evalOcl(f.engine, f.p, radiusOf(f.p, f.output()), f.src, f.out, f.box);
        else
            evalCpu(f.engine, f.p, radiusOf(f.p, f.output()), *f.src, *f.out, f.box);
    }

private:
    static void evalCpu(Engine& engine, Params const& p, Point2D const& radius, Image const& src, Image& output,
                        Box const& box) {
        if (p.quality == Quality::PyramidSmoother) {
            Point2D const r{kSmoother * radius.x, kSmoother * radius.y};
            Box const mid = blursize::smootherRegion(box, src.dod, r, p.edgeMode);
            if (mid == box) {
                blurAtSourceEdges(engine, true, src, output, box, r, p.edgeMode);
                blurAtSourceEdges(engine, true, output, output, box, r, p.edgeMode);
            } else {
                Image::Descriptor d = output.descriptor();
                d.dod = mid;
                ImagePtr const first = engine.create(d, Image::kType_Host);
                blurAtSourceEdges(engine, true, src, *first, mid, r, p.edgeMode);
                blurAtSourceEdges(engine, true, *first, output, box, r, p.edgeMode);
            }
        } else {
            blurAtSourceEdges(engine, p.quality == Quality::Pyramid, src, output, box, radius, p.edgeMode);
        }
        if (!p.blurAlpha && src.channelMask == Image::kChannelMask_RGBA) restoreAlpha(src, output, box);
    }

    // The output's alpha becomes the input's (zero outside the input's data box).
    static void restoreAlpha(Image const& src, Image& output, Box const& box) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(output.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4)
                o[3] = src.dod.contains(x, y) ? reinterpret_cast<float const*>(src.pixel(x, y))[3] : 0.0f;
        });
    }

    static void evalOcl(Engine& engine, Params const& p, Point2D const& radius, ImagePtr const& src,
                        ImagePtr const& output, Box const& box) {
        unsigned const mask = src->channelMask;
        bool const four = mask == Image::kChannelMask_RGB || mask == Image::kChannelMask_RGBA ||
                          mask == Image::kChannelMask_Dual || mask == 0;
        bool const restore = (mask == Image::kChannelMask_RGB || mask == Image::kChannelMask_RGBA) &&
                             !(p.blurAlpha && mask == Image::kChannelMask_RGBA);
        std::string name = p.quality == Quality::Box ? "pyramidBlur.boxBlurPass" : "pyramidBlur.pyramidBlurPass";
        name += four ? "_F4" : "_F1";
        OclPasses const passes{engine, kit::kernel(kName, engine, name.c_str()),
                               kit::kernel(kName, engine, "pyramidBlur.transposePass"), int(p.edgeMode)};
        // copyAlpha reads the blurred picture from an image of its own.
        ImagePtr const last = restore ? engine.create(output->descriptor(), Image::kType_Engine) : output;
        if (p.quality == Quality::PyramidSmoother) {
            Point2D const r{kSmoother * radius.x, kSmoother * radius.y};
            Box const midBox = blursize::smootherRegion(box, src->dod, r, p.edgeMode);
            // The first result stays in float between the passes.
            bool const inOutput = midBox == box && output->format == Image::kFormat_Float;
            ImagePtr const mid =
                inOutput ? output : engine.create(kit::floatDescriptor(*src, midBox), Image::kType_Engine);
            passes.sequence(src, mid, r);
            passes.sequence(mid, last, r);
        } else {
            passes.sequence(src, last, radius);
        }
        if (restore)
            ocl::Kernel::Runner(kit::kernel(kName, engine, "pyramidBlur.copyAlpha")).args(output, last, src).executePadded(box);
    }
};

kit::Registration<PyramidBlurOperator> const registration("Pyramid Blur", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pyramidBlur
