// "composite": lays "foreground" over "background" through the one-channel "matte", scaled by
// "amount" (percent, not clamped): s = matte x amount / 100 and, in all four channels,
//
//     out = foreground x s + background x (1 - s)
//
// in whatever alpha convention the two pictures share. This is the matte mix of the plain mode
// (neither "premultiplied" nor "straight"); the other modes and the mix without a matte are not
// built yet and stop the render with an error naming them. An amount of exactly 0 passes the
// background through untouched (the very image, whatever its data box).
//
// Regions: the output covers the union of the foreground's and the background's data boxes within
// the requested region and the matte's data box; an input reads as transparent black (a matte as
// 0) outside its data box. Both engines compute the same sum (program "composite"); they agree
// within float rounding of contracted multiply-adds (1e-6 of full scale).
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/OclKernel.h"

namespace fxx::op_composite {
namespace {

using kit::ImagePtr;

struct Params {
    float amount = 100;
    bool premultiplied = false;
    bool straight = false;
};

ID const kForeground("foreground"), kBackground("background"), kMatte("matte");

// The input as four float channels (the CPU engine's ready images are float already).
ImagePtr fourChannels(Engine& engine, ImagePtr const& image) {
    if (Image::channelCount(image->channelMask) == 4) return image;
    return engine.convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA);
}

class CompositeOperator : public kit::Op<CompositeOperator, Params> {
public:
    static constexpr char kName[] = "composite";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::input("matte", PortDef::alpha(String("Matte"))),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("premultiplied", ParamDef::boolean(false).setLabel("Premultiplied"), &Params::premultiplied),
        kit::param("straight", ParamDef::boolean(false).setLabel("Straight"), &Params::straight),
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
        out.dod = foreground.unite(out.dod);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        float const a = p.amount / 100.0f;
        if (a == 0.0f) {
            in.eval(kBackground, ctx);
            return true;
        }
        Engine* const engine = ctx.output.engine;
        if (!engine) fail("an evaluation needs an engine");
        if (p.premultiplied || p.straight) fail("the premultiplied and straight modes are not built yet");
        ImagePtr foreground = kit::evalInput(in, ctx, kForeground);
        ImagePtr background = kit::evalInput(in, ctx, kBackground);
        ImagePtr const matte = kit::evalInput(in, ctx, kMatte);
        if (!foreground || !background) return true;
        if (!matte) fail("the mix without a matte is not built yet");
        foreground = fourChannels(*engine, foreground);
        background = fourChannels(*engine, background);

        Box const region = foreground->dod.unite(background->dod).intersect(ctx.output.roi).intersect(matte->dod);
        Image::Descriptor const d{background->size, background->format, background->channelMask,
                                  Image::alphaFor(background->channelMask, background->alphaType), region};
        ImagePtr const output = engine->create(d, Image::kType_Engine);
        ctx.image = output;
        if (region.isEmpty()) return true;
        if (engine->type() == Engine::kType_OpenCL)
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "composite.composite_matte"))
                .args(foreground, background, matte, output, a)
                .execute(region);
        else
            mixRows(*foreground, *background, *matte, *output, region, a);
        return true;
    }

private:
    static void mixRows(Image const& fg, Image const& bg, Image const& matte, Image& out, Box const& region, float a) {
        int const matteStep = Image::channelCount(matte.channelMask) == 4 ? 4 : 1;
        int const matteOffset = matteStep == 4 ? 3 : 0;  // a four-channel matte gives its alpha
        Parallel::forEachRow(region.y0, region.y1, [&](int y) {
            float* o = out.row<float>(y) + std::ptrdiff_t(region.x0 - out.dod.x0) * 4;
            for (int x = region.x0; x < region.x1; ++x, o += 4) {
                float const* f = fg.dod.contains(x, y) ? reinterpret_cast<float const*>(fg.pixel(x, y)) : nullptr;
                float const* b = bg.dod.contains(x, y) ? reinterpret_cast<float const*>(bg.pixel(x, y)) : nullptr;
                float const m = reinterpret_cast<float const*>(matte.pixel(x, y))[matteOffset];
                float const s = m * a;
                for (int c = 0; c < 4; ++c) o[c] = (f ? f[c] : 0.0f) * s + (b ? b[c] : 0.0f) * (1.0f - s);
            }
        });
    }
};

kit::Registration<CompositeOperator> const registration("Composite", caps::kBlock);

}  // namespace
}  // namespace fxx::op_composite
