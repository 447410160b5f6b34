// "premultiply": brings "input" into premultiplied form, through "matte" (m, the matte's value; a
// picture with more channels gives its alpha) when a parent connects one. By the input's alpha
// state:
//
//   straight or opaque, no matte     (r a, g a, b a, a)
//   straight or opaque, with matte   a' = a m: (r a', g a', b a', a')
//   premultiplied or unknown, matte  (r m, g m, b m, a m)
//
// Nothing is clamped. Without a matte an input that is premultiplied, opaque or of unknown state
// is handed on itself; without an input there is no output (false). The output takes the input's
// size, format and channels, marked premultiplied (opaque when it is not RGBA).
//
// Regions: the output covers the requested region within the input's data box and the matte's;
// beyond the matte the picture is transparent. A one-channel input reads as four equal channels.
//
// Engines: "image.premultiply", "image.premultiplyWithMatte", "image.multiplyWithMatte"
// (image/kernels/image.cl) and the CPU rows compute the same products (1e-6 apart).
#include "framework/Compose.h"
#include "image/OclKernel.h"

namespace fxx::op_premultiply {
namespace {

using kit::ImagePtr;

struct Params {};

ID const kInput("input"), kMatte("matte");

class PremultiplyOperator : public kit::Op<PremultiplyOperator, Params> {
public:
    static constexpr char kName[] = "premultiply";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte")).setParentOnly()),
        kit::output(),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kInput, out);
        in.prepareCopy(kMatte, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kInput, ctx);
        if (!ctx.image) return false;
        ImagePtr matte = kit::evalRaw(in, ctx, kMatte);
        if (!matte && ctx.image->alphaType != Image::ALPHA_STRAIGHT) return true;
        Engine& engine = kit::engineOf(kName, ctx);
        ImagePtr const input = engine.ready(ctx.image);
        if (matte) matte = engine.ready(matte);
        Box region = ctx.output.roi.intersect(input->dod);
        if (matte) region = region.intersect(matte->dod);
        ImagePtr const out =
            kit::createOutput(engine, ctx, *input, input->channelMask, Image::ALPHA_PREMULT, region);
        if (region.isEmpty()) return true;

        bool const straight = kit::isStraight(*input);
        if (engine.type() == Engine::kType_OpenCL) {
            if (!matte)
                ocl::Kernel::Runner(kit::kernel(kName, engine, "image.premultiply")).args(input, out).execute(region);
            else
                ocl::Kernel::Runner(
                    kit::kernel(kName, engine, straight ? "image.premultiplyWithMatte" : "image.multiplyWithMatte"))
                    .args(input, matte, out)
                    .execute(region);
            return true;
        }
        if (!matte)
            kit::mapLayers(kName, *out, region, [](Pixel const& v) { return Pixel{v.r * v.a, v.g * v.a, v.b * v.a, v.a}; },
                           kit::pixelsOf(input));
        else if (straight)
            kit::mapLayers(kName, *out, region,
                           [](Pixel const& v, float m) {
                               float const a = v.a * m;
                               return Pixel{v.r * a, v.g * a, v.b * a, a};
                           },
                           kit::pixelsOf(input), kit::alphaOf(matte));
        else
            kit::mapLayers(kName, *out, region,
                           [](Pixel const& v, float m) { return Pixel{v.r * m, v.g * m, v.b * m, v.a * m}; },
                           kit::pixelsOf(input), kit::alphaOf(matte));
        return true;
    }
};

kit::Registration<PremultiplyOperator> const registration("Premultiply", caps::kBlock);

}  // namespace
}  // namespace fxx::op_premultiply
