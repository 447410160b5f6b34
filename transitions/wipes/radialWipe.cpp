// "radialWipe", the Radial Wipe: the incoming clip shows inside an ellipse that grows from
// "center" until it holds every corner of the frame ("invertWipe": shrinks from there to
// nothing). "aspect" stretches it (200 twice as wide as tall, 50 twice as tall), "rotation" turns
// it about its centre; softness and up to three borders as fxx::WipeTransition has them
// ("animateStroke" grows the borders with the completion).
//
// Size: d, the shorter semi-axis in pixels of the smallest such ellipse about the centre holding
// the frame's corners (maxEllipseDiagonal), measured on the frame grown by the blur's reach (the
// same for every tile); at eased completion t the ellipse's shorter semi-axis is d (1 + o) t, o a
// border's offset. Engines as fxx::WipeTransition: the matte on the CPU, the rest in children.
#include "transitions/framework/TransitionEasing.h"
#include "transitions/wipes/WipeTransition.h"

namespace fxx::op_radialWipe {
namespace {

struct Params {
    Point2D center;
    float rotation = 0;
    float aspect = 100;  // percent
};

class RadialWipe : public WipeTransition {
public:
    static constexpr char kName[] = "radialWipe";
    static constexpr std::int32_t kBorders = 3;
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel(String("Center")), &Params::center),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel(String("Rotation")), &Params::rotation),
        kit::param("aspect", ParamDef(100.0f, 1.0f, 500.0f).setLabel(String("Aspect")), &Params::aspect),
        SoftnessParams<Params>(0.0f, false),
        BorderParams<Params>({{5, 0, 0, 100, 0, Pixel{1, 1, 1, 1}},
                              {12, 15, 0, 100, 0, Pixel{1, 100.0f / 255, 0, 1}},
                              {40, 25, 0, 50, 1, Pixel{1, 150.0f / 255, 0, 1}}},
                             {kit::param("animateStroke", ParamDef::boolean(true).setLabel(String("Animate Thickness")))}),
    };

    RadialWipe() : WipeTransition(kName) {}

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
        float const a = p.aspect * 0.01f;
        ImagePtr const canvas = createMatte(in, ctx, shape.reach);
        float const H = float(out.size.height);
        if (!(H > 0) || !(a > 0)) return canvas;  // no frame, or no shape, to draw
        float const d = maxEllipseDiagonal(shapeFrame(in, out, shape.reach), p.center, p.rotation, a);
        float const F = d / (H * 0.5f) * (shape.offset + 1);
        float const k = inverted(in) ? t : 1 - t;
        drawShape(*canvas, out, shape, p.center, p.rotation, a, 1.0f, F - k * F);
        return canvas;
    }
};

kit::Registration<RadialWipe> const registration("RadialWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_radialWipe
