// "nonAdditiveMix" (the effect "Non-Additive Mix"): the foreground and the background combined by
// brightness instead of by addition. On straight colour, with m = mix / 100, k = blackClip / 100
// (at most 0.9999999), f the foreground's pixel black-clipped (colour values at or below k become
// 0, the rest (v - k) / (1 - k); alpha kept) and b the background's ((0, 0, 0, 0) outside its data
// box):
//   lf = luma(f) m, lb = luma(b) (1 - m)
//   lf > lb:   f m + b (1 - m), alpha too      otherwise (a tie too): b whole
// so a transparent foreground shows the background; both engines ("brannel.nonAdditiveMix"), the
// lumas of the colours rounded to half precision (ops/composite/HalfPrecision.h), so that the two
// pick the same winner where the lumas nearly tie.
// Without a background the output is the clipped foreground ("brannel.foregroundClip"; on the CPU
// with k = 0 the foreground picture itself); without a foreground, the background.
// Outputs: "output"; "foreground" the clipped foreground; "background" the background as it came.
// Regions: the request within the foreground's data box.
// The child "fill" takes no part in the mix: it stands for the opaque black the "background"
// output was once meant to give without a background, and gives nothing.
#include <immintrin.h>

#include <algorithm>

#include "effects/compositing/straightLayers.h"
#include "framework/Child.h"
#include "ops/composite/HalfPrecision.h"
#include "ops/colour/fill.h"

namespace fxx::op_nonAdditiveMix {
namespace {

using namespace compositing;

struct Params {
    float mix = 50.0f;
    float blackClip = 0.0f;
};

// The CPU rule of one pixel, with or without the clip arithmetic. The winner is chosen without a
// branch (the lumas of neighbouring pixels decide at random), the four channels in one register.
template <bool Clip>
Pixel mixPixel(Pixel f, Pixel const& b, float m, float k) {
    if constexpr (Clip) f = clipBlack(f, k);
    float const n = 1.0f - m;
    int const wins = -int(composite::halfLuma(f) * m > composite::halfLuma(b) * n);
    __m128 const fv = _mm_loadu_ps(&f.r), bv = _mm_loadu_ps(&b.r);
    __m128 const mixed = _mm_add_ps(_mm_mul_ps(fv, _mm_set1_ps(m)), _mm_mul_ps(bv, _mm_set1_ps(n)));
    Pixel out;
    _mm_storeu_ps(&out.r, _mm_blendv_ps(bv, mixed, _mm_castsi128_ps(_mm_set1_epi32(wins))));
    return out;
}

template <bool Clip>
void mixRows(Image& out, Box const& box, float m, float k, StraightLayer const& fg, StraightLayer const& bg) {
    kit::mapLayers(
        "nonAdditiveMix", out, box,
        [m, k, fs = fg.inRows, bs = bg.inRows](Pixel const& f, Pixel const& b) {
            return mixPixel<Clip>(fs ? straightPixel(f) : f, bs ? straightPixel(b) : b, m, k);
        },
        kit::pixelsOf(fg.image), kit::pixelsOf(bg.image));
}

class NonAdditiveMixOperator : public kit::Op<NonAdditiveMixOperator, Params> {
public:
    static constexpr char kName[] = "nonAdditiveMix";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output("output", "Output"),
        kit::output("foreground", "Foreground"),
        kit::output("background", "Background"),
        kit::param("background", ParamDef::input(kBackground).setLabel("Background")),
        kit::param("mix",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Mix")
                       .setHint("percent weight of the foreground: where its luma x value / 100 beats the background's "
                                "x (1 - value / 100) the two mix by it, else the background shows"),
                   &Params::mix),
        kit::param(
            "blackClip",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Black Clip")
                .setHint(
                    "percent: the foreground's values at or below it become 0, the rest stretched to fill the range"),
            &Params::blackClip),
    };

    bool init(InitContext& ctx) override {
        fill_.init(ctx);  // nothing of it is shown
        return Op::init(ctx);
    }

    // The foreground's box; the background's for "background" and when there is no foreground.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext bg = out, fg = out, fill = out;
        in.prepare(kBackground, bg);
        in.prepare(kForeground, fg);
        fill_(in).prepareOp(kit::kOutputId, fill);
        out.dod = output == kBackground || fg.dod.isEmpty() ? bg.dod : fg.dod;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        float const m = p.mix / 100.0f;
        float const k = std::min(p.blackClip / 100.0f, kMaxBlackClip);
        Engine& engine = engineOf(ctx);
        ImagePtr bg;
        if (output != kForeground) {
            bg = readyInput(in, ctx, kBackground);
            if (output == kBackground) {
                if (bg) ctx.image = bg;
                else fill_(in, {.color = {0.0f, 0.0f, 0.0f, 1.0f}}).input(nullptr).run(ctx);
                return true;
            }
        }
        ImagePtr const fg0 = readyInput(in, ctx, kForeground);
        if (!fg0) {
            ctx.image = bg ? engine.straighten(bg) : nullptr;  // the background whole, as Math Composite gives it
            return bg != nullptr;
        }
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        if (!bg && k == 0.0f && !ocl) {
            ctx.image = engine.straighten(fg0);  // nothing to clip or mix: no pixel is copied
            return true;
        }
        StraightLayer const f = straightLayer(engine, fg0), b = straightLayer(engine, bg);
        Box const box = ctx.output.roi.intersect(f.image->dod);
        ImagePtr const out = createStraightOutput(engine, ctx, f, box);
        if (box.isEmpty()) return true;
        if (ocl) {
            if (bg)
                ocl::Kernel::Runner(kit::kernel(kName, engine, "brannel.nonAdditiveMix"))
                    .args(f.image, b.image, out, m, k)
                    .execute(box);
            else
                ocl::Kernel::Runner(kit::kernel(kName, engine, "brannel.foregroundClip")).args(f.image, out, k).execute(box);
        } else if (!bg) {
            kit::mapPixels(kName, *f.image, *out, box,
                           [k, fs = f.inRows](Pixel const& p) { return clipBlack(fs ? straightPixel(p) : p, k); });
        } else if (k != 0.0f) {
            mixRows<true>(*out, box, m, k, f, b);
        } else {
            mixRows<false>(*out, box, m, k, f, b);
        }
        return true;
    }

private:
    kit::Child<ops::Fill> fill_;
};

kit::Registration<NonAdditiveMixOperator> const registration("Non-Additive Mix",
                                                             caps::kEngines | Cap::Tag26 | Cap::Tag27);

}  // namespace
}  // namespace fxx::op_nonAdditiveMix
