// "overexpose": a camera flash. A blurred copy of the source is added to it as a bloom and the
// picture is lifted towards white; "amount" drives both. With a = "amount" / 100,
// k = a "intensity" / 100 and w = min(1, 1 + sin(pi a / 2 - (pi - 2))) (all single precision), a
// straight source pixel s and its bloom b (the "blur" child at size "blur", read as zero outside
// its data box) give
//   out.rgb = (s.rgb + k b.rgb)(1 - w) + w,   out.a = s.a,
// nothing clamped. w is about 0.0907 just above 0, 0.651 at a = 0.5 and 1 from a = 0.7268 on, where
// the whole picture is white. Amount 0 hands the input on untouched (no blur, no margin).
//
// Regions: the request within the source's data box; the source is read as far as the blur reads
// (asked through the child). On the CPU a premultiplied float source is not straightened into a
// picture of its own: the blur, which takes it premultiplied, gets it as it is, and the flash's rows
// straighten the source and the bloom as they read them (the arithmetic of the engine's pass, without
// the pass and its picture). Engines: the kernel "brannel.cameraFlash" and the CPU rows take the
// same steps; the blur child's own engines agree within its tolerance.
#include <algorithm>
#include <cmath>

#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "effects/lights/overexpose.h"
#include "ops/filter/blur.h"

namespace fxx::op_overexpose {
namespace {

using kit::ImagePtr;

using Params = ops::Overexpose::Params;

// The bloom's blur, both axes alike.
ops::Blur::Params bloom(Params const& p) { return {.size = {float(p.blur), float(p.blur)}}; }

// The flash of an amount and intensity: the bloom's weight k and the white level w.
struct Flash {
    float k = 0, w = 0;
    explicit Flash(Params const& p) {
        float const a = p.amount / 100.0f;
        constexpr float kPi = 3.1415927f;
        w = std::min(1.0f, 1.0f + std::sin(kPi * a * 0.5f - 1.1415927f));
        k = a * (p.intensity / 100.0f);
    }
};

class OverexposeOperator : public kit::Filter<OverexposeOperator, Params> {
public:
    static constexpr auto& kName = ops::Overexpose::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kAlphaAsItReads = true;  // the rows read the source through Frame::read
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent flash level: drives both the bloom and the lift toward white (0.09 just above "
                                "0, 0.65 at 50); from 73 on the picture is white"),
                   &Params::amount),
        kit::param(
            "intensity",
            ParamDef(1000.0, 0.0, 1000.0)
                .setLabel("Intensity")
                .setHint("percent weight of the bloom: the blurred copy is added times amount / 100 x value / 100"),
            &Params::intensity),
        kit::param("blur",
                   ParamDef(50.0, 0.0, 200.0)
                       .setLabel("Blur")
                       .setHint("the bloom's blur: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
                   &Params::blur),
    };

    bool init(InitContext& ctx) override {
        bloom_.init(ctx);
        return Filter::init(ctx);
    }

    bool identity(Params const& p, OutputContext const&) const { return p.amount / 100.0f == 0.0f; }

    // What the bloom reads for the region (nothing more at amount 0).
    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        if (identity(p, out)) return roi;
        return bloom_(bloom(p)).reads(out, roi);
    }

    void render(kit::Frame<Params> const& f) const {
        EvalContext bctx = f.ctx;
        bloom_(f.in, bloom(f.p)).input(bloomSource(f)).run(bctx);
        if (!bctx.image) fail("the bloom gave no picture");
        ImagePtr const ready = f.engine.ready(bctx.image);
        f.ctx.image = f.out;
        Flash const flash(f.p);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "brannel.cameraFlash"))
                .args(f.src, f.engine.straighten(ready), f.out, flash.k, flash.w)
                .execute(f.box);
            return;
        }
        // The source and the bloom straightened as the rows gather them, where their pixels allow.
        ImagePtr const S = f.read == kit::AlphaRead::Straighten ? ImagePtr(new kit::StraightView(f.stored)) : f.converted();
        bool const viewB = kit::hostFloatRGBA(*ready) && !ready->dod.isEmpty() &&
                           (ready->alphaType == Image::ALPHA_PREMULT || ready->alphaType == Image::ALPHA_UNKNOWN);
        ImagePtr const B = viewB ? ImagePtr(new kit::StraightView(ready)) : f.engine.straighten(ready);
        float const k = flash.k, w = flash.w, keep = 1.0f - flash.w;
        kit::mapLayers(
            kName, *f.out, f.box,
            [k, w, keep](Pixel s, Pixel b) {
                return Pixel{(s.r + k * b.r) * keep + w, (s.g + k * b.g) * keep + w, (s.b + k * b.b) * keep + w, s.a};
            },
            kit::pixelsOf(*S), kit::pixelsOf(*B));
    }

private:
    // What the blur takes: the stored premultiplied source where the blur would premultiply the
    // straightened one again (the same pixels, but for the colour of an alpha below 0.0001, which the
    // straightening drops), else the straightened picture.
    ImagePtr bloomSource(kit::Frame<Params> const& f) const {
        if (f.read == kit::AlphaRead::Straighten && f.stored->alphaType == Image::ALPHA_PREMULT && !f.ctx.output.straightAlpha())
            return f.stored;
        return f.converted();
    }

    kit::Child<ops::Blur> bloom_;
};

kit::Registration<OverexposeOperator> const registration("Overexpose", caps::kEngines);

}  // namespace
}  // namespace fxx::op_overexpose
