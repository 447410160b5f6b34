// "lightWrap": lets light from a background spill over the edges of a keyed foreground. The
// background takes the foreground's matte as alpha ("setAlpha" child, the matte from "getAlpha"),
// is blurred by "wrap" (the "blur" child, that block's units) into bg, whose alpha m measures how
// close a pixel lies to the foreground's edge. With s = "range" / 100 and fg the foreground, per
// pixel, on the values as stored:
//   w = fg.a s m (1 - m)                  the wrap's weight, largest (s fg.a / 4) where m = 0.5;
//   S = screen(s bg, fg) per colour       screen(a, b) = max(max(a, b), a + b - a b);
//   "output" (and any other output)       (S w + fg (1 - w), fg.a): the wrap over the foreground;
//   "lightWrap"                           (S w, fg.a): the wrap layer alone;
//   "matte"                               the foreground's matte;
//   "background"                          the background as it came.
// A "range" of 0 gives the foreground. Without a background "lightWrap" gives nothing and the
// composite is the foreground; without a foreground nothing but "background" comes out (false).
//
// Regions: the output covers the request within the foreground's data box; what the blur reads of
// the background and the foreground's matte. Pictures read (0, 0, 0, 0) outside their data boxes
// on both engines, so no wrap reaches beyond the blurred background.
// Engines: the CPU rows and the kernel "brannel.lightWrap" compute the same values (1e-5); the
// children agree as they state.
#include <algorithm>

#include "framework/Composite.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/filter/blur.h"
#include "ops/matte/getAlpha.h"
#include "ops/matte/lightWrap.h"
#include "ops/matte/setAlpha.h"

namespace fxx::op_lightWrap {
namespace {

using kit::ImagePtr;

using Params = ops::LightWrap::Params;

ID const kForeground("foreground");
ID const kBackground("background");
ID const kMatte("matte");
ID const kWrapLayer("lightWrap");

inline float screen(float a, float b) { return std::max(std::max(a, b), a + b - a * b); }

class LightWrapOperator : public kit::Op<LightWrapOperator, Params> {
public:
    static constexpr auto& kName = ops::LightWrap::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("lightWrap", "Light Wrap"),
        kit::output("background", "Background"),
        kit::param("background", ParamDef::input(kBackground).setLabel("Background")),
        kit::param("range", ParamDef(50.0, 0.0, 500.0).setLabel("Brightness"), &Params::range),
        kit::param("wrap", ParamDef(50.0, 0.0, 500.0).setLabel("Wrap"), &Params::wrap),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, setAlpha_, getAlpha_);  // nothing forwarded: the children are set per render
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return blurReads(params(in), in, out, out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        out.roi = blurReads(params(in), in, out, out.roi);
        if (output == kBackground) {
            in.prepare(kBackground, out);
        } else {
            in.prepareCopy(kBackground, out);
            in.prepare(kForeground, out);
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kBackground, ctx);
        if (output == kBackground) return true;
        Engine* engine = &engineOf(ctx);
        ImagePtr const background = ctx.image ? engine->ready(ctx.image) : ImagePtr();
        ctx.image = nullptr;
        in.eval(kForeground, ctx);
        if (!ctx.image) return false;
        ImagePtr const fg = engine->ready(ctx.image);

        // The foreground's matte over what the blur reads (the request alone for "matte").
        Box const reads = blurReads(p, in, ctx.output, ctx.output.roi);
        EvalContext matte = ctx;
        if (output != kMatte) matte.output.roi = reads;
        getAlpha_(in).input(fg).run(matte);
        if (output == kMatte) {
            ctx.image = matte.image;
            return true;
        }
        if (!background) {
            ctx.image = output == kWrapLayer ? ImagePtr() : fg;
            return true;
        }

        EvalContext carried = ctx;  // the background with the foreground's matte as alpha
        carried.output.roi = reads;
        setAlpha_(in).input(background).input(kMatte, matte.image ? engine->ready(matte.image) : ImagePtr()).run(carried);
        EvalContext blurred = ctx;
        blur(in, p).input(carried.image).run(blurred);
        ImagePtr const bg = blurred.image ? engine->ready(blurred.image) : ImagePtr();
        EvalContext nearness = ctx;
        getAlpha_(in).input(bg).run(nearness);
        ImagePtr const m = nearness.image ? engine->ready(nearness.image) : ImagePtr();

        Box const box = ctx.output.roi.intersect(fg->dod);
        ImagePtr const out = ctx.image = engine->create(kit::outputDescriptor(*fg, box), Image::kType_Engine);
        if (box.isEmpty()) return true;
        float const s = p.range / 100.0f;
        bool const layer = output == kWrapLayer;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "brannel.lightWrap"))
                .args(fg, bg, m, out, s, layer)
                .execute(box);
            return true;
        }
        kit::mapLayers(kName, *out, box, [s, layer](Pixel const& f, Pixel const& b, float a) {
            float const w = f.a * s * a * (1.0f - a), keep = 1.0f - w;
            Pixel const wrap{screen(s * b.r, f.r) * w, screen(s * b.g, f.g) * w, screen(s * b.b, f.b) * w, f.a};
            return layer ? wrap : Pixel{wrap.r + f.r * keep, wrap.g + f.g * keep, wrap.b + f.b * keep, f.a};
        }, kit::pixelsOf(fg), kit::pixelsOf(bg), kit::alphaOf(m));
        return true;
    }

private:
    // The blur child at the wrap's size (a point, or one number for both axes, as the blur reads it).
    kit::Pass blur(InputContext const& in, Params const& p) const { return blur_(in, {.size = kit::detail::readPoint(p.wrap)}); }
    // What it reads for a region.
    Box blurReads(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi) const {
        return blur(in, p).reads(out, roi);
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::GetAlpha> getAlpha_;
};

kit::Registration<LightWrapOperator> const registration("Light Wrap", caps::kEngines | Cap::Tag27 | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_lightWrap
