// Test operators of the command line's tests, under identifiers of effects that have no operator of
// their own yet:
//   dissolveTransition  (registered with the transition flag) mixes its first clip into its second
//                       by the frame's place in the effect, frame / (duration − 1), so the first
//                       frame shows the first clip and the last frame the second;
//   frost               passes its input through, but refuses the "Ghost" value of its menu "look"
//                       (a building block that renders only part of what it declares).
#include <algorithm>
#include <stdexcept>

#include "framework/Operator.h"
#include "core/ParamDef.h"
#include "core/PortDef.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::ServiceTestEffects_test {

namespace {

using fxx::ID;
using fxx::Image;

class CrossFadeOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new CrossFadeOp; }

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(fxx::String("Outgoing")));
        ctx.addInput(ID("background"), fxx::PortDef::rgba(fxx::String("Incoming")));
        ctx.addOutput(ID("output"), fxx::PortDef::rgba(fxx::String("Output")));
        fxx::ParamDef background = fxx::ParamDef::input(ID("background"));
        background.label = "Incoming";
        ctx.addParameter(ID("background"), background);
        return Operator::init(ctx);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        fxx::Engine& engine = *ctx.output.engine;
        auto layer = [&](char const* id) {
            EvalContext c = ctx;
            c.image.reset();
            in.eval(ID(id), c);
            if (!c.image) return boost::intrusive_ptr<Image>();
            return engine.convert(engine.download(c.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
        };
        boost::intrusive_ptr<Image> const a = layer("input"), b = layer("background");
        if (!a || !b) return false;
        double const duration = ctx.output.duration;
        float const k = duration > 1 ? float(ctx.output.time / (duration - 1)) : 0.0f;
        Image::Descriptor d = a->descriptor();
        d.alphaType = Image::ALPHA_PREMULT;
        boost::intrusive_ptr<Image> out = engine.create(d, Image::kType_Host);
        for (int y = d.dod.y0; y < d.dod.y1; ++y)
            for (int x = d.dod.x0; x < d.dod.x1; ++x) {
                float* o = reinterpret_cast<float*>(out->pixel(x, y));
                float const* p = reinterpret_cast<float const*>(a->pixel(x, y));
                float const* q = b->dod.contains(x, y) ? reinterpret_cast<float const*>(b->pixel(x, y)) : nullptr;
                for (int c = 0; c < 4; ++c) o[c] = p[c] * (1 - k) + (q ? q[c] : 0.0f) * k;
            }
        ctx.image = engine.ready(out);
        return true;
    }
};

class PartlyBuiltOp : public fxx::Operator {
public:
    static fxx::Operator* create() { return new PartlyBuiltOp; }

    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), fxx::PortDef::rgba(fxx::String("Input")));
        ctx.addOutput(ID("output"), fxx::PortDef::rgba(fxx::String("Output")));
        fxx::ParamDef look(std::uint32_t(0), fxx::StringList{fxx::String("Plain"), fxx::String("Glow"), fxx::String("Ghost")});
        look.label = "Look";
        ctx.addParameter(ID("look"), look);
        return Operator::init(ctx);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        if (in.getParam(ID("look")).toInt() == 2) throw std::runtime_error("frost: the Ghost look is not built");
        in.eval(ID("input"), ctx);
        return true;
    }
};

fxx::Operator::Definition const partlyBuilt(ID("frost"), fxx::String("Partly Built"), &PartlyBuiltOp::create, 3);

fxx::Operator::Definition const crossFade(ID("dissolveTransition"), fxx::String("Cross Fade"), &CrossFadeOp::create,
                                          0x60013);

}  // namespace

}  // namespace fxx::ServiceTestEffects_test
