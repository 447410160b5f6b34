// "mlFrameInterpolation": the frame that lies "percentage" of the way from "start" to "end",
// synthesised by the learning library (target 5) from the two. Its host hands the library
// "start" as frame 0 and "end" as frame 1 (an unconnected one: "input" in its place), as the
// parent prepared them (no padding, premultiplying or de-interlacing of its own).
//
// With "Alpha Aware" off the result is straight and opaque. With it on the library runs a second
// time on the frames' alpha (each frame's blue and alpha swapped), and that run's blue becomes the
// result's alpha; the colour stays as the first run wrote it.
//
// Not an effect of its own: Frame Fixer ML creates it and sets "percentage" for every frame. The
// output covers the input's data box; the frames are read whole, on the host, for either engine.
#include <string>

#include "framework/Caps.h"
#include "framework/Kit.h"
#include "image/CpuEngine.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/mlFrameInterpolation.h"

namespace fxx::op_mlFrameInterpolation {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Params = ops::MLFrameInterpolation::Params;

// Frame 0 is "start", frame 1 "end", any other the context's current picture ("input"); an
// unconnected input serves "input". In prepare, descriptors of the output box and nothing
// prepared.
class FrameInterpolationHost : public MLPluginHost {
public:
    ~FrameInterpolationHost() override = default;

    ML::Result<ML::Ptr<ML::Image>> getInputImage(void* state, std::int32_t frame, ML::Image::Rect,
                                                 ML::Plugin::Layer) override {
        RenderState& s = *static_cast<RenderState*>(state);
        ML::Result<ML::Ptr<ML::Image>> result;
        if (s.phase == 0) {
            Box const b = s.out ? s.out->dod : s.domain;
            result.value = ML::Ptr<ML::Image>(
                new MLImageImp(ML::Image::Rect{b.x0, b.y0, b.x1, b.y1}, ML::Image::ChannelFormat(s.channelFormat)));
            return result;
        }
        if (!s.eval || !s.in || !s.eval->output.engine) return result;
        Operator::EvalContext copy = *s.eval;
        if (frame == 0 || frame == 1) s.in->eval(ID(frame == 0 ? "start" : "end"), copy);
        if (!copy.image) s.in->eval(ID("input"), copy);
        result.status = s.eval->aborted() ? ML::kCancelled : ML::kSuccess;
        ImagePtr picture = convertToCpu(copy.image, *s.eval->output.engine);
        if (!picture) return result;
        if (s.swizzle) {
            boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
            picture = cpu->swizzle(picture, picture->dod, Engine::SWIZZLE_RGBA_RGAB, 0);
        }
        result.value = ML::Ptr<ML::Image>(new MLImageImp(picture));
        return result;
    }
};

MLPluginHost& interpolationHost(Operator::InitContext const* ctx) {
    return learningHost<FrameInterpolationHost>(ML::Plugin::kTarget_Interpolation, ctx);
}

class MLFrameInterpolationOperator : public kit::Op<MLFrameInterpolationOperator, Params> {
public:
    static constexpr auto& kName = ops::MLFrameInterpolation::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("start", "Interpolation Start Frame"),
        kit::input("end", "Interpolation End Frame"),
        kit::output(),
        kit::children(),  // "modelNum": the library's models, known once the host has asked it
        kit::shown("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}), &Params::modelNum),
        kit::param("interpolateAlpha", ParamDef::boolean(false).setLabel("Alpha Aware"), &Params::interpolateAlpha),
        kit::param(
            "percentage",
            ParamDef(50.0f, 0.0f, 100.0f, ParamDef::kFlag_Hidden)
                .setLabel("Percentage")
                .setHint("percent of the way from the start frame to the end frame; set by the effect for every frame"),
            &Params::percentage),
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        minimumVersion_.init(ctx);
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        MLOperator::addModelMenu(ctx, interpolationHost);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        in.prepare(kit::kInputId, out);
        OutputContext copy = out;
        MLPluginHost::RenderState state = stateFor(ML::Plugin::kPrepare, in, copy);
        MLPluginHost& host = interpolationHost(nullptr);
        ML::Plugin::Host& callbacks = host;
        callbacks.getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
        if (!learning::call(host, state, "MLFrameInterpolationOperator", "prepare")) return false;
        return Operator::prepare(output, in, copy);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!mlRenderAllowed()) return minimumVersion_.render(in, ctx);
        in.eval(kit::kInputId, ctx);
        Engine* engine = ctx.output.engine;
        if (!ctx.image || !engine) return false;
        ImagePtr prepared = libraryFrame(ctx.image, *engine, !ctx.output.straightAlpha());
        if (ctx.aborted()) return false;
        Params const p = params(in);
        ImagePtr const first = engine->create(prepared->descriptor(), Image::kType_Host);

        OutputContext copy = ctx.output;
        MLPluginHost::RenderState state = stateFor(ML::Plugin::kRender, in, copy);
        state.eval = &ctx;
        state.output = first;
        MLPluginHost& host = interpolationHost(nullptr);
        host.initInstanceKey(state);
        if (!run(host, state, "interpolateImage", ctx)) return false;

        boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
        if (!p.interpolateAlpha) {
            ctx.image = cpu->opacify(cpu->straighten(first));
        } else {
            // The alpha as the library interpolates colour: blue and alpha swapped in every frame.
            state.swizzle = true;
            ImagePtr const second = engine->create(first->descriptor(), Image::kType_Host);
            state.output = second;
            if (!run(host, state, "interpolateImage", ctx)) return false;
            cpu->mergeChannel(first, second, Engine::ChannelSelector(3), Engine::ChannelSelector(2));
            ctx.image = first;
        }
        return !ctx.aborted() && ctx.image;
    }

private:
    // The render state of both passes: frame 0 of a clip of one, the blend position "percentage"
    // / 100 as float parameter 400, frames reflected into the clip.
    MLPluginHost::RenderState stateFor(ML::Plugin::HostCallMode command, InputContext const& in, OutputContext& copy) const {
        copy.time = 0;
        Params const p = params(in);
        MLPluginHost::RenderState state = learning::stateFor(command, ML::Plugin::kTarget_Interpolation, in, copy);
        state.floatParam400 = double(p.percentage * 0.01f);
        state.frameCount = 1;
        state.frameIndexMode = 1;
        state.layerName = "input";
        return state;
    }

    // One library call; a failure leaves no picture.
    static bool run(MLPluginHost& host, MLPluginHost::RenderState& state, char const* step, EvalContext& ctx) {
        if (learning::call(host, state, "MLFrameInterpolationOperator", step)) return true;
        ctx.image.reset();
        return false;
    }

    learning::MinimumVersion minimumVersion_;
};

kit::Registration<MLFrameInterpolationOperator> const registration("Retimer ML", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_mlFrameInterpolation
