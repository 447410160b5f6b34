// "lerp": moves "background" (B) toward "foreground" (F) by s = amount / 100 x m, m the first
// channel of "matte" at the pixel (1 without a matte); nothing is clamped. How the pictures mix
// follows their alpha states, the first rule that applies:
//   - the host works in straight alpha: all three are straightened and mixed channel by channel;
//   - the foreground is premultiplied (or of unknown state): the background and the matte are
//     premultiplied, then channel by channel;
//   - the background is: the foreground and the matte are premultiplied, then channel by channel;
//   - both are straight or opaque: the matte is straightened and the pictures mix weighted by
//     their alphas, a = B.a (1 - s) + F.a s, rgb = (B.rgb B.a (1 - s) + F.rgb F.a s) / a, and
//     (0, 0, 0, 0) where a < 0.00001.
// Channel by channel means out = B (1 - s) + F s. Two one-channel pictures always mix channel by
// channel, on both engines. An amount of exactly 0 hands on the background itself; a missing
// foreground hands on the background, a missing background the foreground, untouched.
//
// Regions: the output covers the union of the pictures' data boxes within the requested region
// (and within the matte's data box); every picture reads as transparent black outside its data
// box, and pictures of any layout read as a kernel reads them (one channel as four equal ones). The
// output takes the foreground's size, format, channels and alpha state, or the background's when
// that has more channels.
//
// Engines: program "lerp" and the CPU rows compute the same formulas (1e-6 of full scale apart for
// float pictures).
#include "framework/Compose.h"
#include "image/OclKernel.h"

namespace fxx::op_lerp {
namespace {

using kit::ImagePtr;
using namespace kit::pixelmath;

struct Params {
    float amount = 100;
};

ID const kForeground("foreground"), kBackground("background"), kMatte("matte");

constexpr float kStraightThreshold = 0.00001f;

inline Pixel channelMix(Pixel const& b, Pixel const& f, float s) { return b * (1.0f - s) + f * s; }

// The mix of two straight pictures weighted by their alphas.
inline Pixel straightMix(Pixel const& b, Pixel const& f, float s) {
    float const wb = b.a * (1.0f - s), wf = f.a * s;
    float const a = wb + wf;
    if (a < kStraightThreshold) return Pixel{};
    float const k = 1.0f / a;
    return Pixel{(b.r * wb + f.r * wf) * k, (b.g * wb + f.g * wf) * k, (b.b * wb + f.b * wf) * k, a};
}

bool oneChannel(Image const& image) { return Image::channelCount(image.channelMask) == 1; }

class LerpOperator : public kit::Op<LerpOperator, Params> {
public:
    static constexpr char kName[] = "lerp";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::input("matte", PortDef::alpha(String("Matte"))),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (params(in).amount == 0.0f) {
            in.prepare(kBackground, out);
            return Operator::prepare(output, in, out);
        }
        in.prepare(kMatte, out);
        in.prepare(kForeground, out);
        Box const foreground = out.dod;
        in.prepare(kBackground, out);
        out.dod = foreground.unite(out.dod);  // the background's box when both are empty
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        float const amount = params(in).amount * 0.01f;
        if (amount == 0.0f) {
            in.eval(kBackground, ctx);
            return ctx.image != nullptr;
        }
        ImagePtr fg = kit::evalRaw(in, ctx, kForeground);
        ImagePtr bg = kit::evalRaw(in, ctx, kBackground);
        ImagePtr matte = kit::evalRaw(in, ctx, kMatte);
        if (!fg || !bg) {
            ctx.image = fg ? fg : bg;
            return ctx.image != nullptr;
        }
        Engine& engine = kit::engineOf(kName, ctx);
        fg = engine.ready(fg);
        bg = engine.ready(bg);
        if (matte) matte = engine.ready(matte);

        bool weighted = false;  // mixed weighted by the alphas
        if (ctx.output.straightAlpha()) {
            fg = engine.straighten(fg);
            bg = engine.straighten(bg);
            if (matte) matte = engine.straighten(matte);
        } else if (!kit::isStraight(*fg)) {
            bg = engine.premultiply(bg);
            if (matte) matte = engine.premultiply(matte);
        } else if (!kit::isStraight(*bg)) {
            fg = engine.premultiply(fg);
            if (matte) matte = engine.premultiply(matte);
        } else {
            if (matte) matte = engine.straighten(matte);
            weighted = !(oneChannel(*fg) && oneChannel(*bg));
        }

        Box region = kit::unitedBoxes({fg.get(), bg.get()}).intersect(ctx.output.roi);
        if (matte) region = region.intersect(matte->dod);
        Image const& model =
            Image::channelCount(fg->channelMask) < Image::channelCount(bg->channelMask) ? *bg : *fg;
        ImagePtr const out = kit::createOutput(engine, ctx, model, model.channelMask, model.alphaType, region);
        if (region.isEmpty()) return true;

        if (engine.type() == Engine::kType_OpenCL) {
            static char const* const names[2][2] = {{"lerp.lerp_premul", "lerp.lerp_straight"},
                                                    {"lerp.lerp_premul_matte", "lerp.lerp_straight_matte"}};
            auto const kernel = kit::kernel(kName, engine, names[matte ? 1 : 0][weighted ? 1 : 0]);
            if (matte)
                ocl::runKernel(kernel, region, out, fg, bg, matte, amount);
            else
                ocl::runKernel(kernel, region, out, fg, bg, amount);
            return true;
        }
        auto const f = kit::pixelsOf(fg), b = kit::pixelsOf(bg);
        if (matte) {
            auto const m = kit::channelOf(matte, 0);
            if (weighted)
                kit::mapLayers(kName, *out, region,
                               [amount](Pixel const& F, Pixel const& B, float M) { return straightMix(B, F, amount * M); },
                               f, b, m);
            else
                kit::mapLayers(kName, *out, region,
                               [amount](Pixel const& F, Pixel const& B, float M) { return channelMix(B, F, amount * M); },
                               f, b, m);
        } else if (weighted) {
            kit::mapLayers(kName, *out, region, [amount](Pixel const& F, Pixel const& B) { return straightMix(B, F, amount); },
                           f, b);
        } else {
            kit::mapLayers(kName, *out, region, [amount](Pixel const& F, Pixel const& B) { return channelMix(B, F, amount); },
                           f, b);
        }
        return true;
    }
};

kit::Registration<LerpOperator> const registration("Lerp", caps::kBlock);

}  // namespace
}  // namespace fxx::op_lerp
