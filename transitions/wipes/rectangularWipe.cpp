// "rectangularWipe", the Rectangular Wipe: the incoming clip shows inside a rectangle with rounded
// corners ("roundness" 0 sharp ... 50 halfway to the inscribed ellipse) that grows from "center"
// ("invertWipe": shrinks to nothing). "aspect" stretches it, by default ("scaleToImage") times
// the frame's display aspect; "rotation" turns it; "scaleOverride" enlarges it beyond its own
// size (200 doubles it). Softness and up to three borders as fxx::WipeTransition has them, with
// one join for their corners ("stroke_join": mitred, bevelled, rounded).
//
// Size: F, the least scale at which the rectangle drawn (rotated, rounded, stretched) holds the
// frame grown by the softened edge's reach (ShapeWipe::growShape; the same for every tile): with
// roundness 0, no rotation and no softness the half height max(Y, X / a) for a >= 1 and the half
// width max(X, a Y) for a < 1, X and Y the centre's distances to the farther side and the farther
// top or bottom. At eased completion t it is drawn at q F t, q = scaleOverride / 100 plus a
// border's offset. Engines as fxx::WipeTransition.

#include "transitions/wipes/WipeTransition.h"

namespace fxx::op_rectangularWipe {
namespace {

struct Params {
    Point2D center;
    float rotation = 0;
    float aspect = 100;  // percent
    bool scaleToImage = true;
    double roundness = 25;       // percent
    double scaleOverride = 100;  // percent
};

class RectangularWipe : public ShapeWipe {
public:
    static constexpr char kName[] = "rectangularWipe";
    static inline kit::Decl<Params> const kDecl{
        BaseWipeParams<Params>(),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel(String("Center")), &Params::center),
        kit::param("rotation", ParamDef::angle(0.0f).setLabel(String("Rotation")), &Params::rotation),
        kit::param("aspect",
                   ParamDef(100.0f, 1.0f, 500.0f)
                       .setLabel(String("Aspect"))
                       .setHint("percent: the rectangle's width against its height (times the frame's aspect with "
                                "Scale Aspect to Image)"),
                   &Params::aspect),
        kit::param("scaleToImage", ParamDef::boolean(true).setLabel(String("Scale Aspect to Image")), &Params::scaleToImage),
        kit::param("roundness",
                   ParamDef(25.0, 0.0, 50.0)
                       .setLabel(String("Roundness"))
                       .setHint("percent: 0 sharp corners, 50 halfway to the inscribed ellipse"),
                   &Params::roundness),
        kit::param("scaleOverride",
                   ParamDef(100.0, 100.0, 500.0)
                       .setLabel(String("Scale Override"))
                       .setHint("percent of the rectangle's full size it grows to (200 twice the frame-filling size)"),
                   &Params::scaleOverride),
        SoftnessParams<Params>(20.0f, false),
        BorderParams<Params>({{5, 0, 0, 100, ClipEdge::Off, Pixel{1, 1, 1, 1}},
                              {12, 15, 0, 100, ClipEdge::Off, Pixel{1, 104.0f / 255, 0, 1}},
                              {40, 25, 0, 50, ClipEdge::Inside, Pixel{1, 140.0f / 255, 0, 1}}},
                             {kit::param("animateStroke", ParamDef::boolean(true).setLabel(String("Animate Thickness"))),
                              kit::param("stroke_join", strokeJoinMenu())}),
    };

    RectangularWipe() : ShapeWipe(kName) {}

    void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }

    ImagePtr wipeShapeMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape) const override {
        Params const p = kDecl.read(in, kName);
        float const q = float(p.scaleOverride) * 0.01f + shape.offset;
        float const a = shapeAspect(ctx.output, p.aspect, p.scaleToImage);
        return growShape(in, ctx, shape, p.center, p.rotation, a, float(p.roundness) * 0.01f, q);
    }
};

kit::Registration<RectangularWipe> const registration("RectangularWipe", caps::kTransition);

}  // namespace
}  // namespace fxx::op_rectangularWipe
