// "radialWipe", the Radial Wipe: the incoming clip shows inside an ellipse that grows from
// "center" until it holds every corner of the frame ("invertWipe": shrinks from there to
// nothing). "aspect" stretches it (200 twice as wide as tall, 50 twice as tall), "rotation" turns
// it about its centre; softness and up to three borders as fxx::WipeTransition has them
// ("animateStroke" grows the borders with the completion).
//
// Size: F, the least scale at which the ellipse drawn about the centre holds the frame grown by
// the softened edge's reach (ShapeWipe::growShape; the same for every tile); at eased completion
// t it is drawn at F (1 + o) t, o a border's offset. Without softness that is the smallest such
// ellipse through the frame's farthest corner. Engines as fxx::WipeTransition: the matte on the CPU, the rest in children.
#include "transitions/wipes/WipeTransition.h"

namespace fxx::op_radialWipe {
namespace {

struct Params {
    Point2D center;
    float rotation = 0;
    float aspect = 100;  // percent
};

class RadialWipe : public ShapeWipe {
public:
    static constexpr char kName[] = "radialWipe";
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel(String("Center")), &Params::center),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel(String("Rotation")), &Params::rotation),
        kit::param("aspect",
                   ParamDef(100.0f, 1.0f, 500.0f)
                       .setLabel(String("Aspect"))
                       .setHint("percent: the shape's width against its height (200 twice as wide, 50 twice as tall)"),
                   &Params::aspect),
        SoftnessParams<Params>(0.0f, false),
        BorderParams<Params>({{5, 0, 0, 100, ClipEdge::Off, Pixel{1, 1, 1, 1}},
                              {12, 15, 0, 100, ClipEdge::Off, Pixel{1, 100.0f / 255, 0, 1}},
                              {40, 25, 0, 50, ClipEdge::Inside, Pixel{1, 150.0f / 255, 0, 1}}},
                             {kit::param("animateStroke", ParamDef::boolean(true).setLabel(String("Animate Thickness")))}),
    };

    RadialWipe() : ShapeWipe(kName) {}

    void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }

    ImagePtr wipeShapeMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape) const override {
        Params const p = kDecl.read(in, kName);
        return ellipseMatte(in, ctx, shape, p.center, p.rotation, p.aspect * 0.01f);
    }
};

kit::Registration<RadialWipe> const registration("RadialWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_radialWipe
