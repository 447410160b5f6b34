// "blur": the recursive Gaussian building block (Deriche's second-order recursion, forwards and
// backwards along every row, then every column), with its matte-driven form, the depth blur.
//
// A parent sets "size" (a point, or one number for both axes) in thousandths of the output
// frame's height, scaled by 1.25, and the input "input"; for a depth blur also the one-channel
// input "matte", whose value (clamped to [0, 1]) scales the blur at each pixel. The output covers
// the requested region; pixels outside the input's data box read as transparent black. Unless
// the output context says the host works in straight alpha, the input is premultiplied first.
//
// Both engines compute the same filter: the CPU through fxx::Blur (imaging/), OpenCL through the
// kernels of program "blur" with the same coefficients, so results agree to float rounding (the
// tests hold them to 1e-5 of full scale). Both cap a sigma at the region's extent along its axis.
//
// Regions: lines are extended with their end values, so only the pixels a recursion runs over
// matter. When the requested region lies inside a larger input (a tile of a frame), the plain
// blur runs its lines over the region widened by six sizes (twelve sigmas) within the input and
// keeps the region; `prepare` asks for that much input. There the recursion has forgotten where
// its lines started to below float precision, so a tile gets the whole frame's pixels instead of
// showing its own edges.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/Exception.h"
#include "core/Operator.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/Blur.h"
#include "imaging/RecursiveGaussian.h"
#include "ops/filter/BlurSupport.h"

namespace fxx {

namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using KernelPtr = OclEngine::KernelPtr;

ID const kInput("input", -1, true);
ID const kMatte("matte", -1, true);
ID const kOutput("output", -1, true);
ID const kSize("size", -1, true);

constexpr std::uint32_t kStraightAlpha = 0x1;
constexpr std::uint32_t kHostHidden = 0x2;

KernelPtr kernelOf(Engine* engine, char const* name) {
    KernelPtr k = OclEngine::getKernel(engine, ID(name));
    if (!k) throw ocl::Exception(CL_INVALID_KERNEL_NAME, std::string("blur: no kernel ") + name);
    return k;
}

// One work item per line: a 1-D launch of `global` items in groups of `local`.
void launchLines(ocl::Kernel& k, int global, int local) {
    k.setSize(global, 0, 0);
    k.setLocalSize(local, 0, 0);
    k.execute();
}

// Arguments 0 to 13 of the four line kernels: the box, source, target, line size and coefficients.
void bindLine(ocl::Kernel& k, Box const& box, ImagePtr const& source, ImagePtr const& target, Size const& lines,
              imaging::DericheCoefficients const& c) {
    k.setArgument(0, box);
    k.setImage(1, source);
    k.setImage(3, target);
    k.setArgument(5, lines);
    float const values[8] = {c.a0, c.a1, c.a2, c.a3, c.b1, c.b2, c.coefp, c.coefn};
    for (int i = 0; i < 8; ++i) k.setArgument(6 + i, values[i]);
}

// The region the plain blur runs its lines over (see the top of the file).
Box linesRegion(Box const& box, Box const& sourceDod, Point2D const& size) {
    if (!blursize::contains(sourceDod, box) || box == sourceDod) return box;
    return blursize::grown(box, blursize::gaussianReach(size.x), blursize::gaussianReach(size.y)).intersect(sourceDod);
}

// The matte as one float value per pixel of the box: a one-channel matte's value, a four-channel
// matte's alpha (what the kernels read as the fourth component), zero outside its data box.
ImagePtr matteValues(Image const& matte, Box const& box) {
    Image::Descriptor d{matte.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    ImagePtr values(new Image(d));
    int const channels = Image::channelCount(matte.channelMask);
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float* o = values->row<float>(y);
        for (int x = box.x0; x < box.x1; ++x, ++o) {
            if (!matte.dod.contains(x, y) || channels == 0) {
                *o = 0.0f;
                continue;
            }
            float const* p = reinterpret_cast<float const*>(matte.pixel(x, y));
            *o = channels == 1 ? p[0] : channels == 4 ? p[3] : 1.0f;
        }
    });
    return values;
}

}  // namespace

class BlurOperator : public Operator {
public:
    static Operator* create() { return new BlurOperator; }

    bool init(InitContext& ctx) override {
        ctx.addInput(kInput, PortDef::rgba(String("Input")));
        PortDef matte = PortDef::alpha(String("Matte")).setOptional(true);
        matte.portFlags |= kHostHidden;  // supplied only by a parent
        ctx.addInput(kMatte, matte);
        ctx.addOutput(kOutput, PortDef::rgba(String("Output")));
        ParamDef size = ParamDef::gangedBlur(20.0f, 0.0f, 300.0f, 0);
        size.label = "Blur";
        ctx.addParameter(kSize, size);
        return Operator::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Point2D const size = blursize::toPixels(blursize::pointOf(in.getParam(kSize)), out, 1.25f);
        // The input the lines run over; the domain grows by the size.
        out.roi = blursize::grown(out.roi, blursize::gaussianReach(size.x), blursize::gaussianReach(size.y));
        in.prepare(kInput, out);
        out.dod = blursize::grown(out.dod, blursize::reachOf(size.x), blursize::reachOf(size.y));
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kInput, ctx);
        if (!ctx.image) return false;
        Point2D const amount = blursize::pointOf(in.getParam(kSize));
        if (amount.x == 0.0f && amount.y == 0.0f) return true;  // the input itself, untouched
        Engine* engine = ctx.output.engine;
        if (!engine) throw Exception("blur: the evaluation context has no engine");
        Point2D const size = blursize::toPixels(amount, ctx.output, 1.25f);

        ImagePtr src = engine->ready(ctx.image);
        if (!(ctx.output.flags & kStraightAlpha)) src = engine->premultiply(src);
        Box const box = blursize::regionOf(ctx.output.roi, src->dod);
        ImagePtr const output = engine->create(blursize::outputDescriptor(*src, box), Image::kType_Engine);
        ctx.image = output;

        EvalContext matteContext(ctx);
        matteContext.image = nullptr;
        in.eval(kMatte, matteContext);
        ImagePtr const matte = matteContext.image ? engine->ready(matteContext.image) : ImagePtr();

        if (box.isEmpty()) return true;
        if (size.x == 0.0f && size.y == 0.0f) {
            // Sizes too small (or not numbers) to blur: the input over the region.
            engine->copyPadded(src, output, box);
            return true;
        }
        bool const ocl = engine->type() == Engine::kType_OpenCL;
        if (matte) {
            if (ocl)
                depthBlurOcl(engine, src, matte, output, box, size);
            else
                depthBlurCpu(*engine, src, *matte, *output, box, size);
            return true;
        }
        Box const lines = linesRegion(box, src->dod, size);
        ImagePtr const target =
            lines == box ? output : engine->create(blursize::outputDescriptor(*src, lines), Image::kType_Engine);
        if (ocl)
            blurOcl(engine, src, target, lines, size);
        else
            blurCpu(*engine, src, *target, lines, size);
        if (target != output) engine->copy(*target, *output, box);
        return true;
    }

private:
    // The source over exactly what the box needs: itself when its data box holds the box, else a
    // copy over the box with zeros where the source has no pixels.
    static ImagePtr covering(Engine& engine, ImagePtr const& src, Box const& box) {
        if (!src->dod.isEmpty() && blursize::contains(src->dod, box)) return src;
        return engine.copyPadded(src, box);
    }

    static void blurCpu(Engine& engine, ImagePtr const& src, Image& target, Box const& box, Point2D const& size) {
        ImagePtr const s = covering(engine, src, box);
        Blur filter(size);
        if (Image::channelCount(s->channelMask) != 2) {
            filter.blur(*s, target, box);
            return;
        }
        ImagePtr const four = blursize::widen(*s);
        ImagePtr const result = blursize::fourLanes(*s, box);
        filter.blur(*four, *result, box);
        blursize::narrow(*result, target, box);
    }

    static void depthBlurCpu(Engine& engine, ImagePtr const& src, Image const& matte, Image& output, Box const& box,
                             Point2D const& size) {
        ImagePtr const s = covering(engine, src, box);
        ImagePtr const m = matteValues(matte, box);
        Blur filter(size);
        if (Image::channelCount(s->channelMask) == 4) {
            filter.blur(*s, *m, output, box);
            return;
        }
        ImagePtr const four = blursize::widen(*s);
        ImagePtr const result = blursize::fourLanes(*s, box);
        filter.blur(*four, *m, *result, box);
        blursize::narrow(*result, output, box);
    }

    static void blurOcl(Engine* engine, ImagePtr const& src, ImagePtr const& target, Box const& box,
                        Point2D const& size) {
        int const w = box.width();
        int const h = box.height();
        float const sigmaX = imaging::blurSigma(size.x, w);
        float const sigmaY = imaging::blurSigma(size.y, h);
        if (sigmaX == 0.0f && sigmaY == 0.0f) {
            engine->copyPadded(src, target, box);
            return;
        }
        // Causal results, and the horizontal result when both axes blur, in float.
        Image::Descriptor const working = blursize::floatDescriptor(*src, box);
        ImagePtr const t1 = engine->create(working, Image::kType_Engine);
        ImagePtr const t2 = sigmaX > 0.0f && sigmaY > 0.0f ? engine->create(working, Image::kType_Engine) : ImagePtr();
        KernelPtr const lr = kernelOf(engine, "blur.blurLR");
        KernelPtr const rl = kernelOf(engine, "blur.blurRL");
        KernelPtr const tb = kernelOf(engine, "blur.blurTB");
        KernelPtr const bt = kernelOf(engine, "blur.blurBT");
        int const local = std::max(1, lr->getWorkGroupSize() / 2);
        int const global = int(std::ceil(float(std::max(w, h)) / float(local))) * local;
        Size const lines{w, h};
        if (sigmaX > 0.0f) {
            imaging::DericheCoefficients const c = imaging::DericheCoefficients::forSigma(sigmaX);
            Mutex::ScopedLock first(lr->mutex());
            Mutex::ScopedLock second(rl->mutex());
            bindLine(*lr, box, src, t1, lines, c);
            launchLines(*lr, global, local);
            bindLine(*rl, box, src, t2 ? t2 : target, lines, c);
            rl->setImage(14, t1);
            launchLines(*rl, global, local);
        }
        if (sigmaY > 0.0f) {
            imaging::DericheCoefficients const c = imaging::DericheCoefficients::forSigma(sigmaY);
            ImagePtr const source = sigmaX > 0.0f ? t2 : src;
            Mutex::ScopedLock first(tb->mutex());
            Mutex::ScopedLock second(bt->mutex());
            bindLine(*tb, box, source, t1, lines, c);
            launchLines(*tb, global, local);
            bindLine(*bt, box, source, target, lines, c);
            bt->setImage(14, t1);
            launchLines(*bt, global, local);
        }
    }

    static void depthBlurOcl(Engine* engine, ImagePtr const& src, ImagePtr const& matte, ImagePtr const& output,
                             Box const& box, Point2D const& size) {
        int const w = box.width();
        int const h = box.height();
        float const radiusX = imaging::blurSigma(size.x, w);
        float const radiusY = imaging::blurSigma(size.y, h);
        if (radiusX == 0.0f && radiusY == 0.0f) {
            engine->copyPadded(src, output, box);
            return;
        }
        boost::intrusive_ptr<Buffer> const temp = engine->createBuffer(std::uint64_t(w) * std::uint64_t(h) * 16u, 0);
        ImagePtr const t =
            radiusY > 0.0f ? engine->create(blursize::floatDescriptor(*src, box), Image::kType_Engine) : ImagePtr();
        KernelPtr const horizontal = kernelOf(engine, "blur.depthBlurH");
        KernelPtr const vertical = kernelOf(engine, "blur.depthBlurV");
        int const local = std::max(1, horizontal->getWorkGroupSize() / 2);
        int const global = int(std::ceil(float(std::max(w, h)) / float(local))) * local;
        Size const lines{w, h};
        auto run = [&](ocl::Kernel& k, ImagePtr const& source, ImagePtr const& target, float radius) {
            Mutex::ScopedLock lock(k.mutex());
            k.setArgument(0, box);
            k.setImage(1, source);
            k.setImage(3, matte);
            k.setImage(5, target);
            k.setArgument(7, temp);
            k.setArgument(8, lines);
            k.setArgument(9, radius);
            launchLines(k, global, local);
        };
        if (radiusX > 0.0f) run(*horizontal, src, t ? t : output, radiusX);
        if (radiusY > 0.0f) run(*vertical, radiusX > 0.0f ? t : src, output, radiusY);
    }
};

}  // namespace fxx

namespace {
fxx::Operator::Definition const blurDefinition(fxx::ID("blur"), fxx::String("Blur"), &fxx::BlurOperator::create,
                                               0x80003);
}  // namespace
