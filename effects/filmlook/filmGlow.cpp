// "filmGlow": the film glow, here in its plain form. Its parameters carry their final identifiers
// and defaults, so parents that set them by identifier keep working as the effect grows. With
// t = "glowThreshold" / 100 and I = "glowIntensity" / 100, the glow source of a premultiplied
// input pixel s is
//   g = (max(s.r - t, 0), max(s.g - t, 0), max(s.b - t, 0), max of those three)
// (premultiplied: its colour never exceeds its alpha), blurred by "pyramidBlur" at the radius
// "glowRadius" x 2.8 in thousandths of the frame height, and screened over the input at I
// (ops/generator/GlowBlend.h: p = I g, out.rgb = max(max(p, s), p + s - p s),
// out.a = clamp(p.a + (1 - p.a) s.a, 0, 1)). Intensity 0 hands the input on untouched.
//
// Regions: the request within the input's data box; the input is read as far as the blur reads
// (asked through the child). Engines: the kernels "filmGlow.threshold" and "diffusion.glow" and
// the CPU rows take the same steps; the blur child's engines agree within its tolerance.
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "framework/PixelMap.h"
#include "ops/generator/GlowBlend.h"

namespace fxx::op_filmGlow {
namespace {

using kit::ImagePtr;

// The blur radius per unit of "glowRadius", in the blur's thousandths of the frame height.
constexpr float kRadiusFactor = 2.8f;

struct Params {
    float intensity = 62;  // percent
    float radius = 30;
    float threshold = 37;  // percent

    Point2D blurRadius() const { return Point2D{radius * kRadiusFactor, radius * kRadiusFactor}; }
};

class FilmGlowOperator : public kit::Filter<FilmGlowOperator, Params> {
public:
    static constexpr char kName[] = "filmGlow";
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("glowIntensity", ParamDef(62.0f, 0.0f, 200.0f).setLabel("Intensity"), &Params::intensity),
        kit::param("glowRadius", ParamDef(30.0f, 0.0f, 300.0f).setLabel("Radius"), &Params::radius),
        kit::param("glowThreshold", ParamDef(37.0f, 0.0f, 100.0f).setLabel("Threshold"), &Params::threshold),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ID("pyramidBlur"), ctx);
        return Filter::init(ctx);
    }

    bool identity(Params const& p, OutputContext const&) const { return p.intensity / 100.0f == 0.0f; }

    // What the blur reads for the region (nothing more at intensity 0).
    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        if (identity(p, out)) return roi;
        OpAdapter::ExecContext child(blur_);
        configure(child, p);
        OutputContext request = out;
        request.roi = roi;
        return child.computeROI(kit::kInputId, request);
    }

    void render(kit::Frame<Params> const& f) const {
        // The glow source over all of the input the blur may read.
        Image::Descriptor d = f.src->descriptor();
        d.format = Image::kFormat_Float;
        d.channelMask = Image::kChannelMask_RGBA;
        ImagePtr const source = f.engine.create(d, Image::kType_Engine);
        float const t = f.p.threshold / 100.0f;
        kit::mapPixels(
            kName, f.engine, *f.src, *source, d.dod, "filmGlow.threshold",
            [t](Pixel s) {
                float const r = std::max(s.r - t, 0.0f), g = std::max(s.g - t, 0.0f), b = std::max(s.b - t, 0.0f);
                return Pixel{r, g, b, std::max(std::max(r, g), b)};
            },
            t);

        EvalContext bctx = f.ctx;
        OpAdapter::ExecContext child(blur_, f.in);
        configure(child, f.p);
        child.setInput(kit::kInputId, source).evalOp(kit::kOutputId, bctx);
        if (!bctx.image) fail("the blur gave no picture");
        ImagePtr const glow = f.engine.ready(bctx.image);

        float const i = f.p.intensity / 100.0f;
        glowblend::blend(kName, f.engine, f.src, glow, f.out, f.box, {glowblend::Mode::Screen, Pixel{i, i, i, i}});
        f.ctx.image = f.out;
    }

private:
    static void configure(OpAdapter::ExecContext& child, Params const& p) {
        child.setParam(ID("radius"), Value(p.blurRadius())).setParam(ID("autoScale"), Value(true));
    }

    OpAdapter blur_;
};

kit::Registration<FilmGlowOperator> const registration("Film Glow", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_filmGlow
