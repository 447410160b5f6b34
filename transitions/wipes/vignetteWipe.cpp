// "vignetteWipe", the Vignette Wipe: the Radial Wipe with its ellipse fitted to the picture. With
// "scaleToImage" (the default) the ellipse takes the frame's display aspect times "aspect"
// (a = W / H x pixel aspect x aspect / 100: a 16:9 frame gives a 16:9 ellipse, aspect 56.25 a
// circle there); without it, "aspect" alone as in the radial wipe. Soft by default (125).
//
// Size and engines as the radial wipe (radialWipe.cpp).
#include "transitions/framework/TransitionEasing.h"
#include "transitions/wipes/WipeTransition.h"

namespace fxx::op_vignetteWipe {
namespace {

struct Params {
    Point2D center;
    float rotation = 0;
    float aspect = 100;  // percent
    bool scaleToImage = true;
};

class VignetteWipe : public WipeTransition {
public:
    static constexpr char kName[] = "vignetteWipe";
    static constexpr std::int32_t kBorders = 3;
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel(String("Center")), &Params::center),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel(String("Rotation")), &Params::rotation),
        kit::param("aspect", ParamDef(100.0f, 1.0f, 500.0f).setLabel(String("Aspect")), &Params::aspect),
        kit::param("scaleToImage", ParamDef::boolean(true).setLabel(String("Scale Aspect to Image")), &Params::scaleToImage),
        SoftnessParams<Params>(125.0f, false),
        BorderParams<Params>({{5, 10, 0, 50, 0, Pixel{1, 1, 1, 1}},
                              {12, 20, 0, 50, 0, Pixel{1, 0.4097f, 0, 1}},
                              {40, 40, 0, 100, 1, Pixel{1, 150.0f / 255, 0, 1}}},
                             {kit::param("animateStroke", ParamDef::boolean(true).setLabel(String("Animate Thickness")))}),
    };

    VignetteWipe() : WipeTransition(kName) {}

    bool init(InitContext& ctx) override {
        return WipeTransition::init(ctx, EasingPtr(new TransitionEasingInOut(30, 30)), 100);
    }
    void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }
    void initWipeOperators(InitContext&) override {}

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ImagePtr matte = wipeShapeMatte(in, ctx, ShapeParameters{});
        blurMatte(matte, in, ctx);
        invertMatte(matte, in, ctx);
        ImagePtr foreground, background;
        loadInputs(in, ctx, foreground, background);
        return WipeTransition::eval(output, foreground, background, matte, in, ctx);
    }

    void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        WipeTransition::postProcess(output, in, ctx);
        compositeBorders(kBorders, in, ctx);
    }

    ImagePtr wipeShapeMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape) const override {
        Params const p = kDecl.read(in, kName);
        OutputContext const& out = ctx.output;
        float const t = completionFactors(in, out).values[0].mix;
        float const H = float(out.size.height);
        float const a = p.scaleToImage ? float(out.size.width) / H * out.pixelAspect * p.aspect * 0.01f : p.aspect * 0.01f;
        ImagePtr const canvas = createMatte(in, ctx, shape.reach);
        if (!(H > 0) || !(a > 0)) return canvas;  // no frame, or no shape, to draw
        float const d = maxEllipseDiagonal(shapeFrame(in, out, shape.reach), p.center, p.rotation, a);
        float const F = d / (H * 0.5f) * (shape.offset + 1);
        float const k = inverted(in) ? t : 1 - t;
        drawShape(*canvas, out, shape, p.center, p.rotation, a, 1.0f, F - k * F);
        return canvas;
    }
};

kit::Registration<VignetteWipe> const registration("VignetteWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_vignetteWipe
