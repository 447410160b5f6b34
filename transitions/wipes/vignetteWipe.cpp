// "vignetteWipe", the Vignette Wipe: the Radial Wipe with its ellipse fitted to the picture. With
// "scaleToImage" (the default) the ellipse takes the frame's display aspect times "aspect"
// (a = W / H x pixel aspect x aspect / 100: a 16:9 frame gives a 16:9 ellipse, aspect 56.25 a
// circle there); without it, "aspect" alone as in the radial wipe. Soft by default (125).
//
// Size and engines as the radial wipe (radialWipe.cpp).
#include "transitions/wipes/WipeTransition.h"

namespace fxx::op_vignetteWipe {
namespace {

struct Params {
    Point2D center;
    float rotation = 0;
    float aspect = 100;  // percent
    bool scaleToImage = true;
};

class VignetteWipe : public ShapeWipe {
public:
    static constexpr char kName[] = "vignetteWipe";
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel(String("Center")), &Params::center),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel(String("Rotation")), &Params::rotation),
        kit::param("aspect",
                   ParamDef(100.0f, 1.0f, 500.0f)
                       .setLabel(String("Aspect"))
                       .setHint("percent: the shape's width against its height, times the frame's when Scale Aspect to "
                                "Image is on"),
                   &Params::aspect),
        kit::param("scaleToImage", ParamDef::boolean(true).setLabel(String("Scale Aspect to Image")), &Params::scaleToImage),
        SoftnessParams<Params>(125.0f, false),
        BorderParams<Params>({{5, 10, 0, 50, ClipEdge::Off, Pixel{1, 1, 1, 1}},
                              {12, 20, 0, 50, ClipEdge::Off, Pixel{1, 0.4097f, 0, 1}},
                              {40, 40, 0, 100, ClipEdge::Inside, Pixel{1, 150.0f / 255, 0, 1}}},
                             {kit::param("animateStroke", ParamDef::boolean(true).setLabel(String("Animate Thickness")))}),
    };

    VignetteWipe() : ShapeWipe(kName) {}

    void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }

    ImagePtr wipeShapeMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape) const override {
        Params const p = kDecl.read(in, kName);
        return ellipseMatte(in, ctx, shape, p.center, p.rotation, shapeAspect(ctx.output, p.aspect, p.scaleToImage));
    }
};

kit::Registration<VignetteWipe> const registration("VignetteWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_vignetteWipe
