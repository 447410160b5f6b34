// "mlDenoise" (DeNoise ML): removes the noise of a clip through the learning library (target 1),
// which reads frames of the input through the host's image callback (indices outside the clip are
// mirrored back into it) and writes the denoised picture into an output image of ours. Outputs:
// "output" (the denoised picture O) and "noise" (what was removed, grey-centred: S - O + 0.5 per
// colour channel with the source's alpha, S the source).
//
// CPU only (no OpenCL path: the host renders it on the CPU engine, where the library reads and
// writes host memory). The source is float RGBA, premultiplied unless the host works straight;
// the output covers the source's data box within the request (whichever of the two has pixels
// when the other is empty); outside the source's box the source reads as transparent black. The
// key of the library's results is a fingerprint of the clip's first frame and its length, so every
// frame of a clip shares it.

#include "core/Parallel.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ml/host/MLOperator.h"

namespace fxx::op_mlDenoise {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

class DenoiserHost : public MLPluginHost {
public:
    ~DenoiserHost() override = default;
};

MLPluginHost& denoiserHost(Operator::InitContext const* ctx) {
    return learningHost<DenoiserHost>(ML::Plugin::kTarget_Denoise, ctx);
}

// The model is read by MLOperator::setupState; nothing else is read per render.
struct Params {};

ID const kNoise("noise");

// The noise picture in place of the denoised one, over O's data box: S - O + 0.5 per colour
// channel and S's alpha, S read only inside its own box (transparent black outside).
void noiseOf(Image const& s, Image& o) {
    Box const b = o.dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* q = o.row<float>(y);
        bool const rowIn = y >= s.dod.y0 && y < s.dod.y1;
        for (int x = b.x0; x < b.x1; ++x, q += 4) {
            float const* p =
                rowIn && x >= s.dod.x0 && x < s.dod.x1 ? reinterpret_cast<float const*>(s.pixel(x, y)) : nullptr;
            for (int c = 0; c < 3; ++c) q[c] = (p ? p[c] : 0.0f) - q[c] + 0.5f;
            q[3] = p ? p[3] : 0.0f;
        }
    });
}

class MLDenoiseOperator : public kit::Op<MLDenoiseOperator, Params> {
public:
    static constexpr char kName[] = "mlDenoise";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"), kit::output("output", "Output"), kit::output("noise", "Noise"),
        kit::children(),  // "modelNum": the library's models, known once the host has asked it
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        minimumVersion_.init(ctx);
        return Op::init(ctx);
    }

    // Default index 2, clamped to the menu: with fewer models the last one.
    void initChildren(InitContext& ctx) {
        MLOperator::addModelMenu(ctx, denoiserHost, 2);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        // The library denoises whole frames (it reads the clip's frames through the host, the
        // current one too) whatever the request, so every tile reads the whole input: a frame of
        // small tiles is then rendered once and cut (the host's whole-frame road) instead of
        // denoised again for every tile.
        Box const roi = out.roi;
        out.roi = Box::infiniteBox();
        in.prepare(kit::kInputId, out);
        out.roi = roi;
        OutputContext copy = out;
        MLPluginHost::RenderState state = learning::stateFor(ML::Plugin::kPrepare, ML::Plugin::kTarget_Denoise, in, copy);
        state.frameIndexMode = 1;
        if (state.domain.isEmpty()) state.domain = Box(0, 0, 100, 100);
        MLPluginHost& host = denoiserHost(nullptr);
        if (!learning::call(host, state, "MLDenoiseOperator", "prepare")) return false;
        // Prepares the clip's first frame, which the instance key of eval reads.
        host.getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (!mlRenderAllowed()) return minimumVersion_.render(in, ctx);
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr source = engine->download(engine->convert(ctx.image, Image::kFormat_Float, Image::kChannelMask_RGBA));
        if (!ctx.output.straightAlpha()) source = engine->premultiply(source);

        Box const roi = ctx.output.roi, dod = source->dod;
        Box box = roi;
        if (!dod.isEmpty() && !roi.isEmpty())
            box = dod.intersect(roi);
        else if (!dod.isEmpty())
            box = dod;
        Image::Descriptor d = source->descriptor();
        d.dod = box;
        ImagePtr const denoised = engine->create(d, Image::kType_Host);

        EvalContext copy = ctx;
        MLPluginHost::RenderState state =
            learning::stateFor(ML::Plugin::kRender, ML::Plugin::kTarget_Denoise, in, copy.output, source, denoised);
        state.eval = &copy;
        state.frameIndexMode = 1;
        MLPluginHost& host = denoiserHost(nullptr);
        host.initInstanceKey(state);
        if (!learning::call(host, state, "MLDenoiseOperator", "denoiseImage")) return false;  // the context keeps the input
        if (output == kNoise) noiseOf(*source, *denoised);
        engine->copyAlpha(denoised, source);
        ctx.image = engine->ready(denoised);
        return true;
    }

private:
    learning::MinimumVersion minimumVersion_;
};

kit::Registration<MLDenoiseOperator> const registration("DeNoise ML", Cap::Cpu | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_mlDenoise
