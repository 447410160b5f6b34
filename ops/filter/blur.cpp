// "blur": the recursive Gaussian building block (Deriche's second-order recursion along every row,
// then every column) and its matte-driven form, the depth blur. A parent sets "size" (a point, or
// one number for both axes) in thousandths of the frame height, scaled by 1.25, and "input"; for a
// depth blur also "matte", whose value (clamped to [0, 1]) scales the blur at each pixel. Pixels
// outside the input's data box read as transparent black, and so do samples that are not finite
// (an infinity or a NaN would ride the recursion along the rest of its line, and through the
// other axis over the whole frame).
//
// Engines: fxx::Blur (imaging/) on the CPU, program "blur" on OpenCL with the same coefficients and
// summation order (1e-5 of full scale apart); both cap a sigma at the region's extent.
//
// In place: on the CPU a source that nothing else holds (a parent's kit::Pass::handOver) is written
// over by the blur of the frame it covers (each line is read whole before it is written), so the blur
// of a frame holds one frame, not two.
//
// Regions: inside a larger input (a tile of a frame) the lines run over the region widened by six
// sizes within the input, the margin it declares: that far the recursion forgets where its lines
// began to below float precision, so a tile gets the whole frame's pixels, not its own edges. On
// the CPU the columns run over the region's own alone (the rows, over all the lines, are what
// they read).
#include <algorithm>

#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "imaging/Blur.h"
#include "imaging/FourLanes.h"
#include "imaging/ImagePlane.h"
#include "imaging/RecursiveGaussian.h"
#include "ops/filter/BlurSupport.h"
#include "ops/filter/blur.h"

namespace fxx::op_blur {
namespace {

using kit::ImagePtr;

using Params = ops::Blur::Params;

class BlurOperator : public kit::Filter<BlurOperator, Params> {
public:
    static constexpr auto& kName = ops::Blur::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte")).setParentOnly()),
        kit::output(),
        kit::param("size", ParamDef::gangedBlur(20.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::size),
    };

    static Point2D pixels(Params const& p, OutputContext const& out) { return blursize::toPixels(p.size, out, 1.25f); }

    kit::Reach margin(Params const& p, OutputContext const& out) const {
        Point2D const s = pixels(p, out);
        return {blursize::gaussianReach(s.x), blursize::gaussianReach(s.y)};
    }
    kit::Reach spread(Params const& p, OutputContext const& out) const {
        Point2D const s = pixels(p, out);
        return {blursize::reachOf(s.x), blursize::reachOf(s.y)};
    }
    bool identity(Params const& p, OutputContext const&) const { return p.size.x == 0.0f && p.size.y == 0.0f; }
    bool inPlace(Params const&, OutputContext const&) const { return true; }

    void render(kit::Frame<Params> const& f) const {
        Point2D const size = pixels(f.p, f.output());
        ImagePtr const matte = kit::evalInput(f, ID("matte"));
        if (size.x == 0.0f && size.y == 0.0f) {
            // Sizes too small (or not numbers) to blur: the input over the region (already there
            // when the output is the input).
            if (f.out != f.src) f.engine.copyPadded(f.src, f.out, f.box);
        } else if (matte) {
            // The depth blur reads its source apart from where it writes.
            ImagePtr src = f.src;
            if (f.out == f.src) {
                src = f.engine.create(f.src->descriptor(), Image::kType_Engine);
                f.engine.copy(*f.src, *src, f.src->dod);
            }
            if (f.ocl())
                depthBlurOcl(f.engine, src, matte, f.out, f.box, size);
            else
                depthBlurCpu(f.engine, src, *matte, *f.out, f.box, size);
        } else {
            Box const lines = blursize::gaussianLines(f.box, f.src->dod, size);
            if (lines != f.box && !f.ocl() && keepsMiddle(*f.src, *f.out, f.box)) {
                // The rows over all the lines (each starts where the whole frame's would), the
                // columns of the region alone: a small region of a large input (a face in a 4K
                // frame, widened by six sizes) skips the columns no pixel of it is made from.
                ImagePtr const s = blursize::covering(f.engine, f.src, lines);
                ImagePtr const work = f.engine.create(kit::outputDescriptor(*f.src, lines), Image::kType_Engine);
                Blur(size).blur(*s, *work, *f.out, lines, f.box);
                return;
            }
            ImagePtr const target =
                lines == f.box ? f.out : f.engine.create(kit::outputDescriptor(*f.src, lines), Image::kType_Engine);
            if (f.ocl())
                blurOcl(f.engine, f.src, target, lines, size);
            else
                blurCpu(f.engine, f.src, *target, lines, size);
            if (target != f.out) f.engine.copy(*target, *f.out, f.box);
        }
    }

private:
    // Whether the region's pixels may be made from the lines' rows and the region's columns alone
    // (Blur's kept middle): float host pictures of one or four channels alike, the output holding
    // the region. The values are those of the whole lines' blur cut to the region, to the bit.
    static bool keepsMiddle(Image const& src, Image const& out, Box const& box) {
        int const channels = Image::channelCount(src.channelMask);
        return src.type == Image::kType_Host && out.type == Image::kType_Host && src.format == Image::kFormat_Float &&
               out.format == Image::kFormat_Float && src.channelMask == out.channelMask &&
               (channels == 1 || channels == 4) && imaging::holds(out, box) && !src.dod.intersect(box).isEmpty();
    }

    static void blurCpu(Engine& engine, ImagePtr const& src, Image& target, Box const& box, Point2D const& size) {
        ImagePtr const s = blursize::covering(engine, src, box);
        lanes::onFourLanes(*s, target, box, true, [&](Image const& in, Image& out) { Blur(size).blur(in, out, box); });
    }

    static void depthBlurCpu(Engine& engine, ImagePtr const& src, Image const& matte, Image& output, Box const& box,
                             Point2D const& size) {
        ImagePtr const s = blursize::covering(engine, src, box);
        // A one-channel float matte holding the box is read where it is (its values are what the
        // copy would hold); any other is copied into one.
        bool const held = matte.type == Image::kType_Host && matte.format == Image::kFormat_Float &&
                          matte.channelMask == Image::kChannelMask_A && imaging::holds(matte, box);
        ImagePtr const copied = held ? ImagePtr() : matteValues(matte, box);
        Image const& m = held ? matte : *copied;
        lanes::onFourLanes(*s, output, box, false, [&](Image const& in, Image& out) { Blur(size).blur(in, m, out, box); });
    }

    // Causal then anti-causal passes per axis; the causal result waits in t1 for the anti-causal one.
    static void blurOcl(Engine& engine, ImagePtr const& src, ImagePtr const& target, Box const& box, Point2D const& size) {
        float const sigmaX = imaging::blurSigma(size.x, box.width());
        float const sigmaY = imaging::blurSigma(size.y, box.height());
        if (sigmaX == 0.0f && sigmaY == 0.0f) return engine.copyPadded(src, target, box);
        Image::Descriptor const working = kit::floatDescriptor(*src, box);
        ImagePtr const t1 = engine.create(working, Image::kType_Engine);
        ImagePtr const t2 = sigmaX > 0.0f && sigmaY > 0.0f ? engine.create(working, Image::kType_Engine) : ImagePtr();
        int const lines = std::max(box.width(), box.height());
        auto axis = [&](char const* causal, char const* antiCausal, ImagePtr const& from, ImagePtr const& to, float sigma) {
            auto const c = imaging::DericheCoefficients::forSigma(sigma);
            Size const extent{box.width(), box.height()};
            ocl::Kernel::Runner(kit::kernel(kName, engine, causal))
                .args(from, t1, extent, c.a0, c.a1, c.a2, c.a3, c.b1, c.b2, c.coefp, c.coefn)
                .executeLines(box, lines);
            ocl::Kernel::Runner(kit::kernel(kName, engine, antiCausal))
                .args(from, to, extent, c.a0, c.a1, c.a2, c.a3, c.b1, c.b2, c.coefp, c.coefn, t1)
                .executeLines(box, lines);
        };
        if (sigmaX > 0.0f) axis("blur.blurLR", "blur.blurRL", src, t2 ? t2 : target, sigmaX);
        if (sigmaY > 0.0f) axis("blur.blurTB", "blur.blurBT", sigmaX > 0.0f ? t2 : src, target, sigmaY);
    }

    static void depthBlurOcl(Engine& engine, ImagePtr const& src, ImagePtr const& matte, ImagePtr const& output,
                             Box const& box, Point2D const& size) {
        float const radiusX = imaging::blurSigma(size.x, box.width());
        float const radiusY = imaging::blurSigma(size.y, box.height());
        if (radiusX == 0.0f && radiusY == 0.0f) return engine.copyPadded(src, output, box);
        auto const temp = engine.createBuffer(std::uint64_t(box.width()) * std::uint64_t(box.height()) * 16u, 0);
        ImagePtr const t = radiusY > 0.0f ? engine.create(kit::floatDescriptor(*src, box), Image::kType_Engine) : ImagePtr();
        auto pass = [&](char const* name, ImagePtr const& from, ImagePtr const& to, float radius) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, name))
                .args(from, matte, to, temp, Size{box.width(), box.height()}, radius)
                .executeLines(box, std::max(box.width(), box.height()));
        };
        if (radiusX > 0.0f) pass("blur.depthBlurH", src, t ? t : output, radiusX);
        if (radiusY > 0.0f) pass("blur.depthBlurV", radiusX > 0.0f ? t : src, output, radiusY);
    }
};

kit::Registration<BlurOperator> const registration("Blur", caps::kEngines | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_blur
