// "sharpen": an unsharp mask with a threshold. The child "blur" softens the input by size
// 2 x radius (its own unit: thousandths of the frame height, x 1.25), and each colour channel x
// whose difference d = x - blurred reaches the threshold moves by the amount:
//
//   x' = x + a d  where |2 d| >= t,  else x;  a = amount / 100, t = threshold / 100.
//
// Alpha stays the input's and nothing is clamped. The input is used as it comes, while the blur
// premultiplies it unless the host works in straight alpha. Radius 0 or amount 0 hands on the input
// itself without running the blur.
//
// Regions: the output covers the requested region; the input reads as transparent black outside
// its data box. What it reads and how far its domain grows are the blur's.
//
// Engines: "sharpen.sharpen" and the CPU rows apply the same rule to the same blur (1e-5 apart, the
// blur's own agreement).
#include <cmath>

#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/filter/blur.h"
#include "ops/filter/sharpen.h"

namespace fxx::op_sharpen {
namespace {

using Params = ops::Sharpen::Params;


inline float sharpened(float x, float blurred, float amount, float threshold) {
    float const d = x - blurred;
    return std::fabs(2.0f * d) >= threshold ? x + amount * d : x;
}

class SharpenOperator : public kit::Filter<SharpenOperator, Params> {
public:
    static constexpr auto& kName = ops::Sharpen::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the blur premultiplies its own copy
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(50.0, 0.0, 200.0).setLabel("Amount"), &Params::amount),
        kit::param("radius", ParamDef(1.0, 0.0, 10.0).setLabel("Radius"), &Params::radius),
        kit::param("threshold", ParamDef(1.0, 0.0, 100.0).setLabel("Threshold"), &Params::threshold),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        return Filter::init(ctx);
    }

    // What it reads and where its output reaches are the blur's: asked, never restated.
    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        if (identity(p, out)) return roi;
        return blur_(blurOf(p)).reads(out, roi);
    }
    Box domain(Params const& p, Box const& dod, OutputContext const& out) const {
        if (identity(p, out)) return dod;
        OutputContext grown = out;
        grown.dod = dod;
        blur_(blurOf(p)).prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }
    bool identity(Params const& p, OutputContext const&) const {
        return 2.0f * p.radius == 0.0f || p.amount / 100.0f == 0.0f;
    }

    void render(kit::Frame<Params> const& f) const {
        Operator::EvalContext blurred(f.ctx);
        blurred.image = nullptr;
        blur_(f.in, blurOf(f.p)).input(f.src).run(blurred);
        if (!blurred.image) fail("the blur gave no picture");
        kit::ImagePtr const b = f.engine.ready(blurred.image);
        float const a = f.p.amount / 100.0f, t = f.p.threshold / 100.0f;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "sharpen.sharpen")).args(f.src, b, f.out, a, t).execute(f.box);
            return;
        }
        kit::mapLayers(kName, *f.out, f.box,
                       [a, t](Pixel const& x, Pixel const& y) {
                           return Pixel{sharpened(x.r, y.r, a, t), sharpened(x.g, y.g, a, t), sharpened(x.b, y.b, a, t),
                                        x.a};
                       },
                       kit::pixelsOf(f.src), kit::pixelsOf(b));
    }

private:
    // The blur by twice the radius on both axes.
    static ops::Blur::Params blurOf(Params const& p) { return {.size = {2.0f * p.radius, 2.0f * p.radius}}; }

    kit::Child<ops::Blur> blur_;
};

kit::Registration<SharpenOperator> const registration("Sharpen", caps::kEngines);

}  // namespace
}  // namespace fxx::op_sharpen
