// "halo", the Halo diffusion filter. With S the source, ready for the engine and straightened:
//
//   matte  = Selection(S)                              ("matte.*")
//   soft   = Mix(Blur(S) over S at "opacity")          ("size" the blur's; opacity 0: S itself)
//   output = ColorCorrect(Glow(soft, matte))           ("mist.*", then "cc.*")
//
// The output "matte" is the selection alone (nothing after it runs). No input gives no output
// (false). Regions and engines: the children's (DiffusionFamily.h); tiles equal the whole frame.
#include <cstring>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "effects/diffusion_lens/DiffusionFamily.h"
#include "framework/PixelLanes.h"

namespace fxx::op_halo {
namespace {

using kit::ImagePtr;
using diffusion::kMatte;

struct Params {
    double opacity = 41.1;  // percent of the blurred copy over the source
};

using Four = float __attribute__((vector_size(16)));

// One row of a premultiplied float picture straightened and premultiplied again, as
// Engine::straighten then Engine::premultiply leave it: each colour divided by alpha, then
// multiplied by it; a pixel whose alpha cannot divide is all +0 (0 times 0 after the first step).
// Eight pixels at a time in lanes (the same two operations on every value, so the same bits), the
// last pixels of the row one by one.
FXX_CLONES void straightThenPremultiplied(float const* s, float* d, int n) {
    int x = 0;
    for (; x + kit::lanes::kLanes <= n; x += kit::lanes::kLanes, s += 4 * kit::lanes::kLanes, d += 4 * kit::lanes::kLanes) {
        kit::lanes::Quad q, o;
        kit::lanes::load(s, q);
        kit::lanes::Floats const zero{};
        auto const ok = q.a >= 0.0001f;
        o.r = ok ? q.r / q.a * q.a : zero;
        o.g = ok ? q.g / q.a * q.a : zero;
        o.b = ok ? q.b / q.a * q.a : zero;
        o.a = ok ? q.a : zero;
        kit::lanes::store(d, o);
    }
    for (; x < n; ++x, s += 4, d += 4) {
        Four p;
        std::memcpy(&p, s, sizeof p);
        float const a = p[3];
        Four r{0.0f, 0.0f, 0.0f, 0.0f};
        if (a >= 0.0001f) {  // false for a NaN, as the straightening's test
            r = p / a;
            r[3] = a;
            r = r * a;
            r[3] = a;
        }
        std::memcpy(d, &r, sizeof r);
    }
}

// The straightened source premultiplied again for the children. A float RGBA picture on the CPU
// that straightening would change takes both steps in one pass: one picture read and written once
// instead of twice, the same two operations on every value.
kit::ImagePtr premultipliedSource(Engine& engine, kit::ImagePtr const& ready) {
    Image const& s = *ready;
    bool const fused = engine.type() != Engine::kType_OpenCL && s.data && s.format == Image::kFormat_Float &&
                       s.channelMask == Image::kChannelMask_RGBA &&
                       (s.alphaType == Image::ALPHA_PREMULT || s.alphaType == Image::ALPHA_UNKNOWN) && !s.dod.isEmpty();
    if (!fused) return engine.premultiply(engine.straighten(ready));
    Image::Descriptor d = s.descriptor();
    d.alphaType = Image::ALPHA_PREMULT;
    kit::ImagePtr const out = engine.create(d, Image::kType_Engine);
    if (!out || !out->data) return engine.premultiply(engine.straighten(ready));
    Box const b = s.dod;
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        straightThenPremultiplied(reinterpret_cast<float const*>(s.pixel(b.x0, y)), reinterpret_cast<float*>(out->pixel(b.x0, y)),
                                  b.width());
    });
    return out;
}

class HaloOperator : public kit::Op<HaloOperator, Params> {
public:
    static constexpr char kName[] = "halo";
    static constexpr bool kPreparesInput = true;  // the source over what the chain reads
    static inline kit::Decl<Params> const kDecl{
        diffusion::ports<Params>(),
        kit::group("halo", "Halo"),
        kit::children("blur"),
        kit::param("opacity",
                   ParamDef(41.1, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent of the blurred copy mixed over the picture"),
                   &Params::opacity),
        kit::endGroup(),
        diffusion::mistGroup<Params>(),
        diffusion::colorGroup<Params>(),
        diffusion::matteGroup<Params>(),
    };

    bool init(InitContext& ctx) override {
        softening_.initMix(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("blur"))
            softening_.showBlur(ctx, 50);
        else if (place == ID("cc"))
            diffusion::showCorrection(cc_, ctx);
        else
            mist_.init(ctx, place, 70, 60);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        if (output == kMatte) return mist_.matteReads(in, out, out.roi);
        diffusion::GlowReads const g = mist_.reads(in, out, out.roi);
        return softening_.reads(in, out, g.picture, params(in).opacity).unite(mist_.sourceReads(in, out, g));
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        // The selection, the blur and the mix each premultiply the straightened source by their
        // alpha rule: it is premultiplied once here and handed to all three.
        ImagePtr const ready = engine->ready(ctx.image);
        ImagePtr const source = kit::detail::premultiplies(kit::AlphaRule::Premultiplied, ctx.output)
                                    ? premultipliedSource(*engine, ready)
                                    : engine->straighten(ready);
        if (output == kMatte) return mist_.matteInto(in, source, ctx);

        diffusion::GlowReads const g = mist_.reads(in, ctx.output, ctx.output.roi);
        ImagePtr const matte = mist_.matte(in, source, ctx, g.matte);
        ImagePtr const soft = softening_.make(in, ctx, source, g.picture.intersect(source->dod), p.opacity);
        mist_.glow(in, soft, matte, ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    diffusion::Softening softening_;
    diffusion::SelectedGlow mist_{"mist"};
    kit::Child<ops::ColorCorrect> cc_{"cc"};
};

kit::Registration<HaloOperator> const registration("Halo", caps::kEngines);

}  // namespace
}  // namespace fxx::op_halo
