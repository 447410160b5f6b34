// "mix": cross-fades "background" (B) into "foreground" (F) by "amount" (a = amount / 100, not
// clamped), channel by channel:
//
//     out = F a + B (1 - a)
//
// Unless the host works in straight alpha, both pictures are premultiplied first, so a straight
// foreground (1, 1, 1, 0.5) over opaque black at 50 gives (0.25, 0.25, 0.25, 0.75). At exactly
// 0 and 100 the background or the foreground itself is handed on, untouched.
//
// "channelMask" (hidden, set only by parents) picks the output's channels: 15 (the default) the
// four-channel mix above; 1 the alpha mix, one channel F.alpha a + B.alpha (1 - a), where a
// one-channel picture's alpha is its value; any other channel mask the four-channel mix into that
// many channels (no hand-on at 0 and 100 for either). A value that names no channels is an error.
// A missing foreground or background gives no output (false).
//
// Regions: the output covers the requested region within both pictures' data boxes. Pictures of
// any layout read as a kernel reads them (one channel as four equal ones).
//
// Engines: "composite.composite_mix" / "composite.composite_mix_alpha" and the CPU rows compute the
// same sums (1e-6 of full scale apart for float pictures).
#include "framework/Compose.h"
#include "image/OclKernel.h"

namespace fxx::op_mix {
namespace {

using kit::ImagePtr;
using namespace kit::pixelmath;

struct Params {
    float amount = 100;
    Value channelMask;
};

ID const kForeground("foreground"), kBackground("background");

// The output's channel mask: an integer value as it is; an empty one (no value) is 15.
Image::ChannelMask channelsOf(Value const& v) {
    if (v.empty()) return Image::kChannelMask_RGBA;
    if (v.type() != Value::kType_Int && v.type() != Value::kType_UInt) return Image::ChannelMask(0);
    return Image::ChannelMask(v.toUInt());
}

bool isChannelMask(Image::ChannelMask m) {
    return (unsigned(m) >= 1 && unsigned(m) <= 15) || m == Image::kChannelMask_Dual;
}

class MixOperator : public kit::Op<MixOperator, Params> {
public:
    static constexpr char kName[] = "mix";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("channelMask",
                   ParamDef(std::int32_t(15), 0, 0,
                            ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal),
                   &Params::channelMask),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        float const a = params(in).amount / 100.0f;
        if (a != 0.0f) in.prepare(kForeground, out);
        if (a != 1.0f) in.prepare(kBackground, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        float const a = p.amount / 100.0f;
        Image::ChannelMask const mask = channelsOf(p.channelMask);
        if (mask == Image::kChannelMask_RGBA && (a == 0.0f || a == 1.0f)) {
            in.eval(a == 0.0f ? kBackground : kForeground, ctx);
            return true;
        }
        if (!isChannelMask(mask)) fail("\"channelMask\" " + p.channelMask.toString().str() + " names no channels");
        Engine& engine = kit::engineOf(kName, ctx);
        ImagePtr fg = kit::evalInput(in, ctx, kForeground);
        ImagePtr bg = kit::evalInput(in, ctx, kBackground);
        if (!fg || !bg) return false;
        if (!ctx.output.straightAlpha()) {
            fg = engine.premultiply(fg);
            bg = engine.premultiply(bg);
        }
        Box const region = ctx.output.roi.intersect(fg->dod).intersect(bg->dod);
        bool const alphaMix = mask == Image::kChannelMask_A;
        ImagePtr const out = kit::createOutput(engine, ctx, *fg, mask, alphaMix ? Image::ALPHA_OPAQUE : fg->alphaType, region);
        if (region.isEmpty()) return true;

        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(
                kit::kernel(kName, engine, alphaMix ? "composite.composite_mix_alpha" : "composite.composite_mix"))
                .args(fg, bg, out, a)
                .execute(region);
        } else if (alphaMix) {
            kit::mapLayers(kName, *out, region, [a](float f, float b) { return f * a + b * (1.0f - a); },
                           kit::alphaOf(fg), kit::alphaOf(bg));
        } else {
            kit::mapLayers(kName, *out, region, [a](Pixel const& f, Pixel const& b) { return f * a + b * (1.0f - a); },
                           kit::pixelsOf(fg), kit::pixelsOf(bg));
        }
        return true;
    }
};

kit::Registration<MixOperator> const registration("Mix", caps::kBlock);

}  // namespace
}  // namespace fxx::op_mix
