// "filmGlow": the film glow, here in its plain form. It declares its whole interface (ports,
// parameters, groups, defaults), since parents and saved projects name them by identifier, but so
// far renders only from "glowIntensity", "glowRadius" and "glowThreshold"; the other parameters and
// the "matte" input are declared and not yet read. With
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
#include "effects/filmlook/filmGlow.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "framework/Layers.h"
#include "framework/PixelMap.h"
#include "imaging/EdgeMode.h"
#include "ops/generator/GlowBlend.h"

namespace fxx::op_filmGlow {
namespace {

using kit::ImagePtr;

// The blur radius per unit of "glowRadius", in the blur's thousandths of the frame height.
constexpr float kRadiusFactor = 2.8f;

using View = ops::FilmGlow::View;
using MatteMode = ops::FilmGlow::MatteMode;

constexpr Operator::InitContext::GroupMode kCollapsed = Operator::InitContext::kGroup_Collapsed;

// The definitions the primary and the secondary glow share.
ParamDef intensity() {
    return ParamDef(62.0, 0.0, 200.0).setLimits(Value(0.0), Value(2000.0)).setLabel("Intensity");
}
ParamDef radius() { return ParamDef(30.0, 0.0, 300.0).setLabel("Radius"); }
ParamDef threshold(double value) { return ParamDef(value, 0.0, 100.0).setLabel("Threshold"); }
ParamDef underSource() { return ParamDef(0.0, 0.0, 100.0).setLabel("Glow Under Source"); }
// A per-axis percentage beside a number ("glowRadius" and "glowRadiusXY").
ParamDef scaleXY(char const* label) {
    return ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{500, 500}).setLabel(label);
}

using Params = ops::FilmGlow::Params;

Point2D blurRadius(Params const& p) { return Point2D{p.radius * kRadiusFactor, p.radius * kRadiusFactor}; }

class FilmGlowOperator : public kit::Filter<FilmGlowOperator, Params> {
public:
    static constexpr auto& kName = ops::FilmGlow::kName;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::rgba(String("Glow Matte")).setOptional(true)),
        kit::output(),
        kit::param("view", kit::menu(View::Output, {"Output", "Glow", "Threshold", "Threshold w Boost + Desat"}).setLabel("View")),
        kit::param("glowIntensity", intensity(), &Params::intensity),
        kit::param("glowColor", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color")),
        kit::param("glowRadius", radius(), &Params::radius),
        kit::param("glowRadiusXY", scaleXY("Radius")),
        kit::param("glowDesaturation", ParamDef(100.0, 0.0, 500.0).setLabel("Desaturation")),
        kit::param("glowThreshold", threshold(37.0), &Params::threshold),
        kit::param("glowFromAlpha", ParamDef(0.0, 0.0, 100.0).setLabel("Glow from Alpha")),
        kit::param("glowBoostAlpha", ParamDef(100.0, 0.0, 100.0).setLabel("Boost Alpha")),
        kit::param("glowUnderSource", underSource()),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, {"Transparent", "Repeat", "Reflect", "Wrap"}).setLabel("Edge Mode")),
        kit::param("rgbScale.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("RGB Independent Glows")),
        kit::group("rgbScale.rgbIndependent", "RGB Independent", kCollapsed),
        kit::param("rgbScale.redScale", ParamDef(85.0, 0.0, 1000.0).setLabel("Red Scale")),
        kit::param("rgbScale.redScaleXY", scaleXY("Red Scale")),
        kit::param("rgbScale.greenScale", ParamDef(100.0, 0.0, 1000.0).setLabel("Green Scale")),
        kit::param("rgbScale.greenScaleXY", scaleXY("Green Scale")),
        kit::param("rgbScale.blueScale", ParamDef(115.0, 0.0, 1000.0).setLabel("Blue Scale")),
        kit::param("rgbScale.blueScaleXY", scaleXY("Blue Scale")),
        kit::endGroup(),
        kit::param("secondaryGlow.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable Secondary Glow")),
        kit::group("secondaryGlow", "Secondary Glow", kCollapsed),
        kit::param("secondaryGlow.linkGlows", ParamDef::boolean(false).setLabel("Link Glow Intensity")),
        kit::param("secondaryGlow.glowIntensity", intensity()),
        kit::param("secondaryGlow.glowColor", ParamDef::color(Pixel{0.023529f, 0.08235f, 0.91373f, 1}).setLabel("Color")),
        kit::param("secondaryGlow.glowRadius", radius()),
        kit::param("secondaryGlow.glowRadiusXY", scaleXY("Radius")),
        kit::param("secondaryGlow.glowDesaturation", ParamDef(100.0, 0.0, 500.0).setLabel("Desaturation")),
        kit::param("secondaryGlow.glowThreshold", threshold(20.0)),
        kit::param("secondaryGlow.glowUnderSource", underSource()),
        kit::group("secondaryGlow.rgbScale.rgbIndependent", "RGB Independent", kCollapsed),
        kit::endGroup(),
        kit::endGroup(),
        kit::param("matteLayer", ParamDef::input(ID("matte")).setLabel("Glow Matte Layer")),
        kit::param("matteMode", kit::menu(MatteMode::Color, {"Color", "Color Inverted", "Luma", "Luma Inverted", "Alpha",
                                                             "Alpha Inverted"})
                                    .setLabel("Glow Matte Type")),
        kit::group("extras", "Extras", kCollapsed),
        kit::param("thresholdColor", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Threshold Color")),
        kit::param("applyMode", kit::menu(kit::BlendMode::Screen, kit::blendModeItems()).setLabel("Blend Mode")),
        kit::endGroup(),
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
        child.setParam(ID("radius"), Value(blurRadius(p))).setParam(ID("autoScale"), Value(true));
    }

    OpAdapter blur_;
};

kit::Registration<FilmGlowOperator> const registration("Film Glow", caps::kEngines | Cap::Tag17 | Cap::Tag19,
                                                             kit::Status::StandIn);

}  // namespace
}  // namespace fxx::op_filmGlow
