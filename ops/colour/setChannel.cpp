// "setChannel": a copy of "input" with one channel ("channel": red, green, blue or alpha) replaced
// by the value of "matte" at the same place, over the request within both inputs' data boxes.
// Values move as stored. The output has the input's size, format and channels, except that setting
// alpha makes it RGBA (an RGB picture then keeps its opaque state); it keeps the input's alpha
// state when RGBA. Without a matte the output is the ready input; without an input, the ready
// matte. A getChannel output set back on the same channel gives the input again.
//
// The matte's value is its fourth component as a read gives it: a matte's one value, the alpha of
// a four-channel image. Engines: the CPU rows and the kernel "image.setChannel" copy the same
// values.
#include "framework/Kit.h"
#include "framework/PixelMap.h"
#include "ops/colour/setChannel.h"

namespace fxx::op_setChannel {
namespace {

using channels::Channel;
using kit::ImagePtr;

using Params = ops::SetChannel::Params;

ID const kMatte("matte");

class SetChannelOperator : public kit::Op<SetChannelOperator, Params> {
public:
    static constexpr auto& kName = ops::SetChannel::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String())),
        kit::input("matte", PortDef::alpha(String())),
        kit::output("output", ""),
        kit::param("channel", kit::menu(Channel::Alpha, channels::items()), &Params::channel),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kMatte, out);
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = &engineOf(ctx);
        ImagePtr const input = kit::evalInput(in, ctx, kit::kInputId);
        ImagePtr const matte = kit::evalInput(in, ctx, kMatte);
        if (!input || !matte) {
            ctx.image = input ? input : matte;
            return true;
        }
        int const k = int(p.channel);
        Image::Descriptor d = input->descriptor();
        if (p.channel == Channel::Alpha) d.channelMask = Image::kChannelMask_RGBA;
        d.alphaType = Image::alphaFor(d.channelMask, input->alphaType);
        d.dod = ctx.output.roi.intersect(input->dod).intersect(matte->dod);
        ImagePtr const out = engine->create(d, Image::kType_Engine);
        ctx.image = out;
        kit::mapPixels(kName, *engine, *input, *matte, *out, d.dod, "image.setChannel",
                       [k](Pixel v, Pixel m) { return channels::withComponent(v, k, m.a); }, k);
        return true;
    }
};

kit::Registration<SetChannelOperator> const registration("Set Channel", caps::kBlock);

}  // namespace
}  // namespace fxx::op_setChannel
