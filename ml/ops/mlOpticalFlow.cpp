// "mlOpticalFlow": the motion of the current frame towards the next, from the learning library
// (target 3), as a two-channel float image (horizontal and vertical motion in pixels, the
// library's orientation), neither converted nor re-interlaced. The library reads the frames of
// "source" when that layer has pixels, else of "input", through the host's input callback;
// the output keeps the geometry of "input". Motion Blur ML creates it and keeps its results in
// its flow cache.
//
// Regions: the flow of a frame is the frame's; the output covers the input's data box (after
// de-interlacing), on the host, for either engine.
#include <cmath>
#include <string>

#include "framework/Caps.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DeInterlace.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/mlOpticalFlow.h"

namespace fxx::op_mlOpticalFlow {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Params = ops::MLOpticalFlow::Params;
using DeInterlace = ops::MLOpticalFlow::DeInterlace;

// The bit that layer (image input) parameters carry.
constexpr std::uint32_t kLayer = 0x10;
ID const kSource(ops::MLOpticalFlow::kSource);

class OpticalFlowHost : public MLPluginHost {
public:
    ~OpticalFlowHost() override = default;
};

MLPluginHost& opticalFlowHost(Operator::InitContext const* ctx) {
    return learningHost<OpticalFlowHost>(ML::Plugin::kTarget_OpticalFlow, ctx);
}

class MLOpticalFlowOperator : public kit::Op<MLOpticalFlowOperator, Params> {
public:
    static constexpr auto& kName = ops::MLOpticalFlow::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source Layer"),
        kit::output("output", "Output"),
        kit::param("source", ParamDef::input(ID("source"), kLayer).setLabel("Source Layer")),
        kit::children(),  // "modelNum": the library's models, known once the host has asked it
        kit::shown("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}), &Params::modelNum),
        kit::param(
            "deInterlace",
            kit::menu(DeInterlace::Off, deInterlaceItems(), ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                .setLabel("DeInterlace Mode"),
            &Params::deInterlace),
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
        MLOperator::addModelMenu(ctx, opticalFlowHost);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed() || !out.engine) return false;
        OutputContext copy = out;
        std::string const layer = layerOf(in);
        in.prepare(ID(layer.c_str()), out);
        MLPluginHost::RenderState state = learning::stateFor(ML::Plugin::kPrepare, ML::Plugin::kTarget_OpticalFlow, in, copy);
        if (state.roi.isEmpty()) state.roi = Box(0, 0, 100, 100);
        state.domain = state.roi;
        state.layerName = layer;
        state.channelFormat = ML::Image::kTwoChannels;
        state.frameIndexMode = 1;
        MLPluginHost& host = opticalFlowHost(nullptr);
        ML::Plugin::Host& callbacks = host;
        callbacks.getInputImage(&state, 0, ML::Image::Rect{0, 0, 100, 100}, 0);
        if (!learning::call(host, state, "MLOpticalFlowOperator", "prepare")) return false;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (!mlRenderAllowed()) return minimumVersion_.render(in, ctx);
        in.eval(kit::kInputId, ctx);
        Engine* engine = ctx.output.engine;
        if (!ctx.image || !engine) return false;
        ImagePtr picture = ctx.output.straightAlpha() ? ctx.image : engine->premultiply(ctx.image);
        auto const mode = DeInterlaceMode(params(in).deInterlace);
        EvalContext copy = ctx;
        double const t = ctx.output.time;
        picture = deInterlace(picture, mode, t - std::trunc(t) < 0.25, copy.output);
        ImagePtr const host = convertToCpu(picture, *engine);
        if (!host) return false;
        Image::Descriptor d = host->descriptor();
        d.format = Image::kFormat_Float;
        d.channelMask = Image::kChannelMask_Dual;
        d.alphaType = Image::ALPHA_OPAQUE;
        ImagePtr const flow = engine->create(d, Image::kType_Host);
        engine->clear(*flow);  // a library that writes nothing leaves no stale memory behind

        MLPluginHost::RenderState state =
            learning::stateFor(ML::Plugin::kRender, ML::Plugin::kTarget_OpticalFlow, in, copy.output, host, flow);
        state.eval = &copy;
        state.layerName = layerOf(in);
        state.frameIndexMode = 2;
        // A failure leaves the context with the evaluated input.
        if (!learning::call(opticalFlowHost(nullptr), state, "MLOpticalFlowOperator", "detectFlow") || !state.output)
            return false;
        ctx.image = state.output;
        return true;
    }

private:
    // "source" when that layer has pixels now, else "input".
    static std::string layerOf(InputContext const& in) {
        Box const b = in.getDOD(kSource);
        return b.x0 < b.x1 && b.y0 < b.y1 ? "source" : "input";
    }

    learning::MinimumVersion minimumVersion_;
};

kit::Registration<MLOpticalFlowOperator> const registration("Optical Flow ML", caps::kEngines | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_mlOpticalFlow
