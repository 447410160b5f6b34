// "diffusion": softens a picture as an optical diffusion filter does. The bright parts of the
// source s (the "extract" child's luminance band at "pos" and "range", premultiplied: their colour
// with the selection as alpha) are blurred by the "blur" child ("blur", that block's units) into f
// and put back with a = "amount" / 100 and the colour k:
//
//   0 Add      rgb = s + f k a
//   1 Screen   rgb = max(max(f k a, s), f k a + s - f k a s)
//   2 Normal   rgb = f w + s (1 - w), w = min(1, a), f the whole source blurred (no extract)
//
// and alpha s.a in every mode (Add and Screen are the glow blend of GlowBlend.h with the channel
// mask 14). "blend" is a number or a mode's name; anything else is Normal, the default. The source
// is premultiplied unless the host works in straight alpha.
//
// Outputs: "output" the composite; an amount of 0 hands the input on as it came and runs no
// child. "matte" the extract child's selection alone, unpremultiplied and unblurred, whatever the
// amount. No input gives no output (false).
//
// Regions: the output covers the request within the input's data box. The input is read over
// what the blur reads for the request (nothing more at an amount of 0).
//
// Engines: Add and Screen by "diffusion.glow", Normal by "glow.normalMix", or the CPU rows, 1e-5
// apart.
#include <algorithm>

#include "framework/Composite.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/filter/blur.h"
#include "ops/generator/GlowBlend.h"
#include "ops/generator/diffusion.h"
#include "ops/matte/extract.h"

namespace fxx::op_diffusion {
namespace {

using kit::ImagePtr;

using Blend = ops::Diffusion::Blend;

StringList const& blendList() {
    static StringList const items{String("Add"), String("Screen"), String("Normal")};
    return items;
}

using Params = ops::Diffusion::Params;

bool blurs(Params const& p) { return p.blur.x != 0.0f || p.blur.y != 0.0f; }

ID const kMatte("matte", -1, true);

class DiffusionOperator : public kit::Composite<DiffusionOperator, Params> {
public:
    static constexpr auto& kName = ops::Diffusion::kName;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", "Matte"),  // parents may connect it; it is never read
        kit::output(),
        // Anything the menu does not hold is Normal.
        kit::menuOr("blend", kit::menu(Blend::Normal, blendList()).setLabel("Blend"), &Params::blend, Blend::Normal),
        kit::param("amount",
                   ParamDef(0.0, 0.0, 300.0)
                       .setLabel("Amount")
                       .setHint("percent of the blurred bright parts laid back over the picture (Normal: the blurred "
                                "picture's share, at most 100)"),
                   &Params::amount),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("blur", ParamDef::gangedBlur(30.0f, 0.0f, 300.0f).setLabel("Blur"), &Params::blur),
        kit::param("pos",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Position")
                       .setHint("percent luminance the bright-part selection is whole at"),
                   &Params::pos),
        kit::param(
            "range",
            ParamDef(80.0, 0.0, 100.0)
                .setLabel("Range")
                .setHint(
                    "the selection's width: it falls from 1 at the position to 0 at 1.33 x value percent either side"),
            &Params::range),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, extract_);  // nothing forwarded
        return Composite::init(ctx);
    }

    // An amount of 0 hands "output" on as it came (the matte is made all the same).
    bool handOn(Params const& p, ID const& output) const { return output != kMatte && p.amount / 100.0f == 0.0f; }

    // What the operator reads for a request: nothing beyond it at an amount of 0 (the extract child
    // reads what it writes).
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return p.amount == 0.0f ? roi : blurReads(p, in, roi, out);
    }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        bool const matte = s.output == kMatte;
        float const a = p.amount / 100.0f;
        Blend const blend = p.blend;

        ImagePtr fg = s.src;
        if (blend != Blend::Normal || matte) {
            kit::Pass extract = extract_(s.in, {.position = p.pos, .range = p.range, .premultiply = !matte});
            extract.input(s.src);
            if (matte) {
                extract.run(s.ctx);
                return;
            }
            EvalContext selected = s.over(blurReads(p, s.in, s.box, s.request()));
            extract.run(selected);
            if (selected.image) fg = s.engine.ready(selected.image);
        }
        if (blurs(p) && !s.box.isEmpty()) {
            EvalContext blurred = s.over(s.box);
            blur_(s.in, {.size = p.blur}).input(fg).run(blurred);
            if (blurred.image) fg = s.engine.ready(blurred.image);
        }

        ImagePtr const out = s.engine.create(kit::outputDescriptor(*s.src, s.box), Image::kType_Engine);
        s.ctx.image = out;
        if (blend == Blend::Normal) {
            float const w = std::min(1.0f, a);
            if (s.engine.type() == Engine::kType_OpenCL) {
                if (!s.box.isEmpty())
                    ocl::Kernel::Runner(kit::kernel(kName, s.engine, "glow.normalMix")).args(s.src, fg, out, w).execute(s.box);
            } else {
                kit::mapLayers(kName, *out, s.box,
                               [w](Pixel const& b, Pixel const& f) {
                                   float const v = 1.0f - w;
                                   return Pixel{f.r * w + b.r * v, f.g * w + b.g * v, f.b * w + b.b * v, b.a};
                               },
                               kit::pixelsOf(s.src), kit::pixelsOf(fg));
            }
            return;
        }
        Pixel const k{p.color.r * a, p.color.g * a, p.color.b * a, p.color.a * a};
        glowblend::blend(kName, s.engine, s.src, fg, out, s.box,
                         {blend == Blend::Add ? glowblend::Mode::Add : glowblend::Mode::Screen, k, Image::kChannelMask_RGB, 0.0f});
    }

private:
    // What the blur reads for a region, when it runs.
    Box blurReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (!blurs(p)) return roi;
        return blur_(in, {.size = p.blur}).reads(out, roi);
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Extract> extract_;
};

kit::Registration<DiffusionOperator> const registration("Diffusion", caps::kEngines);

}  // namespace
}  // namespace fxx::op_diffusion
