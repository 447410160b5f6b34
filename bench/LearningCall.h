#pragma once
// The learning library's call alone, for the benches that time it beside the effect that makes
// it: the learning host for one target, an input context that serves one frame at every time
// (premultiplied, on the host, as the road hands it over), and a render call's state.
#include <string>

#include "bench/EffectFrames.h"
#include "bench/OpBench.h"
#include "ml/host/MLOperator.h"
#include "ml/host/MLPluginHost.h"

namespace benchsupport {

struct LearningCall : fxx::Operator::InputContext {
    using ImagePtr = boost::intrusive_ptr<fxx::Image>;
    ImagePtr frame;
    ImagePtr out;
    opbench::Rig rig;
    fxx::MLPluginHost host;
    fxx::Operator::EvalContext ctx;
    ML::Plugin::Target target;
    std::string keyPrefix;  // when set, each call gets a key of its own: the library finds nothing cached
    int calls = 0;

    // The output takes the frame's layout with `mask`'s channels.
    LearningCall(ML::Plugin::Target t, ImagePtr input, fxx::Image::ChannelMask mask = fxx::Image::kChannelMask_RGBA)
        : frame(std::move(input)), target(t) {
        host.initialize(t);
        fxx::Image::Descriptor d = frame->descriptor();
        d.channelMask = mask;
        out = new fxx::Image(d);
        ctx.output.engine = rig.engine.get();
        ctx.output.roi = ctx.output.dod = effectframes::kFrame;
        ctx.output.size = fxx::Size{effectframes::kWidth, effectframes::kHeight};
        ctx.output.duration = 10;
        ctx.output.frameRate = 25;
    }
    void prepare(fxx::ID const&, fxx::Operator::OutputContext&) const override {}
    void eval(fxx::ID const&, fxx::Operator::EvalContext& e) const override { e.image = frame; }
    fxx::Value getParam(fxx::ID const&, double = fxx::kCurrentTime) const override { return fxx::Value(); }
    fxx::Box getDOD(fxx::ID const& id, double = fxx::kCurrentTime) const override {
        return id == fxx::ID("input") ? effectframes::kFrame : fxx::Box();
    }
    bool outputDodResizingEnabled() const override { return false; }

    // A render call of the target over `source` (the target's own fields set by the caller).
    fxx::MLPluginHost::RenderState state(ImagePtr const& source) {
        fxx::MLPluginHost::RenderState s =
            fxx::learning::stateFor(ML::Plugin::kRender, target, *this, ctx.output, source, out);
        s.eval = &ctx;
        if (!keyPrefix.empty()) s.instanceKey = keyPrefix + std::to_string(++calls);
        return s;
    }
};

}  // namespace benchsupport
