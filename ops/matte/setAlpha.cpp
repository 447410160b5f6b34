// "setAlpha": gives "input" a new alpha from "matte" (m, the matte's value; a picture with more
// channels gives its alpha): replaced by it, or multiplied by it when "multiply" (hidden, set by
// parents) is on. The input is straightened first when it is premultiplied or of unknown state;
// then, with (r, g, b, a) the straightened pixel:
//
//   multiply, came premultiplied   (r m, g m, b m, a m)
//   multiply, came straight        (r, g, b, a m)
//   replace,  came premultiplied   s = m / a: (r s, g s, b s, m); where a = 0 the CPU gives
//                                  (0, 0, 0, m), the kernel (0, 0, 0, 0)
//   replace,  came straight        (r, g, b, m)
//
// "Came premultiplied" also needs the host to work in premultiplied alpha. The output is marked
// as the straightened input is (straight, or opaque for an opaque input). Without a matte the
// input is handed on as it came (made ready for the engine); without an input there is no output.
// A one-channel input reads as four equal channels.
//
// A straightened view (kit::StraightSource) reads as the straightened picture: the CPU rows
// straighten each pixel as they read it, without the straightened copy.
//
// Regions: the output covers the requested region within both data boxes; when they do not meet,
// the straightened input is handed on with its own alpha.
//
// Engines: "image.setAlpha" (image/kernels/image.cl) and the CPU rows compute the same values
// (1e-6 apart), save the replace rule's alpha where a = 0.
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/matte/setAlpha.h"

namespace fxx::op_setAlpha {
namespace {

using kit::ImagePtr;

using Params = ops::SetAlpha::Params;

ID const kMatte("matte");

class SetAlphaOperator : public kit::Filter<SetAlphaOperator, Params> {
public:
    static constexpr auto& kName = ops::SetAlpha::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kMakesOutput = false;  // the input may be handed on
    static constexpr bool kAlphaAsItReads = true;  // a straightened view is straightened as the rows read it
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::input("matte", PortDef::alpha()),
        kit::output("output", PortDef::rgba()),
        kit::param("multiply", ParamDef::boolean(false, ParamDef::kFlag_Hidden), &Params::multiply),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const ok = Filter::prepare(output, in, out);
        in.prepareCopy(kMatte, out);
        return ok;
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr const matte = kit::evalInput(f, kMatte);
        if (!matte) {
            f.ctx.image = f.src;
            return;
        }
        bool const premultiplied = !kit::isStraight(*f.src) && !f.output().straightAlpha();
        // A straightened view stays one for the CPU rows (straightened as they read it); handed on,
        // the base makes it the straightened picture. A premultiplied input the CPU rows read as
        // a view of their own (straightened as they read it, no straightened copy first), made
        // the straightened picture where it is handed on.
        kit::StraightSource source(f.engine, f.src);
        ImagePtr const input = f.read == kit::AlphaRead::AsStored ? source.forRows() : f.src;
        Box const region = f.box.intersect(input->dod).intersect(matte->dod);
        if (region.isEmpty()) {
            f.ctx.image = f.read == kit::AlphaRead::AsStored ? source.picture() : input;
            return;
        }
        Image::Descriptor d = kit::outputDescriptor(*input, region);
        d.channelMask = Image::kChannelMask_RGBA;
        ImagePtr const out = f.ctx.image = f.engine.create(d, Image::kType_Engine);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.setAlpha"))
                .args(input, matte, out, f.p.multiply, premultiplied)
                .execute(region);
            return;
        }
        auto rule = [&](auto fn) { kit::mapLayers(kName, *out, region, fn, kit::pixelsOf(input), kit::alphaOf(matte)); };
        if (f.p.multiply && premultiplied)
            rule([](Pixel const& v, float m) { return Pixel{v.r * m, v.g * m, v.b * m, v.a * m}; });
        else if (f.p.multiply)
            rule([](Pixel const& v, float m) { return Pixel{v.r, v.g, v.b, v.a * m}; });
        else if (premultiplied)
            rule([](Pixel const& v, float m) {
                if (v.a < 0.00001f) return Pixel{0.0f, 0.0f, 0.0f, m};
                float const s = m / v.a;
                return Pixel{v.r * s, v.g * s, v.b * s, m};
            });
        else
            rule([](Pixel const& v, float m) { return Pixel{v.r, v.g, v.b, m}; });
    }
};

kit::Registration<SetAlphaOperator> const registration("Set Alpha", caps::kBlock);

}  // namespace
}  // namespace fxx::op_setAlpha
