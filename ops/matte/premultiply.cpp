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
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/matte/premultiply.h"

namespace fxx::op_premultiply {
namespace {

using kit::ImagePtr;

using Params = ops::Premultiply::Params;

ID const kMatte("matte");

class PremultiplyOperator : public kit::Filter<PremultiplyOperator, Params> {
public:
    static constexpr auto& kName = ops::Premultiply::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kMakesOutput = false;  // the input may be handed on
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::alpha(String("Matte")).setParentOnly()),
        kit::output(),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const ok = Filter::prepare(output, in, out);
        in.prepareCopy(kMatte, out);
        return ok;
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr const matte = kit::evalInput(f, kMatte);
        bool const straight = kit::isStraight(*f.src);
        if (!matte && f.src->alphaType != Image::ALPHA_STRAIGHT) return;  // the input as it came is the output
        Box const region = matte ? f.box.intersect(f.src->dod).intersect(matte->dod) : f.box.intersect(f.src->dod);
        Image::Descriptor d = kit::outputDescriptor(*f.src, region);
        d.alphaType = Image::alphaFor(d.channelMask, Image::ALPHA_PREMULT);
        ImagePtr const out = f.ctx.image = f.engine.create(d, Image::kType_Engine);
        if (region.isEmpty()) return;
        if (f.ocl()) {
            if (!matte)
                ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.premultiply")).args(f.src, out).execute(region);
            else
                ocl::Kernel::Runner(
                    kit::kernel(kName, f.engine, straight ? "image.premultiplyWithMatte" : "image.multiplyWithMatte"))
                    .args(f.src, matte, out)
                    .execute(region);
            return;
        }
        if (!matte)
            kit::mapLayers(kName, *out, region, [](Pixel const& v) { return Pixel{v.r * v.a, v.g * v.a, v.b * v.a, v.a}; },
                           kit::pixelsOf(f.src));
        else if (straight)
            kit::mapLayers(kName, *out, region,
                           [](Pixel const& v, float m) {
                               float const a = v.a * m;
                               return Pixel{v.r * a, v.g * a, v.b * a, a};
                           },
                           kit::pixelsOf(f.src), kit::alphaOf(matte));
        else
            kit::mapLayers(kName, *out, region,
                           [](Pixel const& v, float m) { return Pixel{v.r * m, v.g * m, v.b * m, v.a * m}; },
                           kit::pixelsOf(f.src), kit::alphaOf(matte));
    }
};

kit::Registration<PremultiplyOperator> const registration("Premultiply", caps::kBlock);

}  // namespace
}  // namespace fxx::op_premultiply
