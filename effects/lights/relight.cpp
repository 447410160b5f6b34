// "relight": a soft spot lamp pointed at the source, on the lights' shared chain
// (effects/lights/ShapedLight.h: placement, light matte, glow) under the scope "shape":
//
//   1. the spot: the "spotGrad" child (its parameters shown as "shape.*", but for its position,
//      which stays at the centre) on a square canvas of side m = min(W, H) of the frame at the
//      render scale, whatever the frame's shape;
//   2. placed as the user fits it ("shape.dve.*"); on a portrait frame (H > W at full resolution)
//      both scale components shrink by W / H;
//   3. the light matte ("shape.blend", "Shape Only" first);
//   4. the glow, its "blendMode" and "brightness" shown as "light.blendMode" and
//      "light.brightness".
//
// Outputs: "output" the lit picture; "light" the placed spot; "matte" the light matte. A gel
// preset sets the light's colour; "None" leaves it.
//
// Engines: the children run on the engine of the render and agree as they state (1e-4).
#include "effects/lights/ShapedLight.h"
#include "framework/KeptLast.h"
#include "ops/generator/GlowBlend.h"
#include "ops/geometry/spotGrad.h"

namespace fxx::op_relight {
namespace {

using kit::ImagePtr;

ID const kLight("light");

struct Params : lights::LightParams {
    Point2D lightBlur{20, 20};
};

class RelightOperator : public lights::ShapedLight<RelightOperator, Params> {
public:
    static constexpr char kName[] = "relight";
    static constexpr char kScope[] = "shape";
    static constexpr char kShapeOutput[] = "light";
    static constexpr bool kPreparesInput = true;  // the source over what the output reads
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("light", PortDef::alpha(String("Light"))),
        kit::group("light", "Light"),
        kit::children("light"),  // the glow's "blendMode" and "brightness"
        lights::lightRows<Params>(20.0f),
        kit::endGroup(),
        kit::group("shape", "Light Source"),
        lights::blendRows<Params>(kScope, "Shape Only"),
        kit::children("shape"),  // the spot's parameters but its position
        lights::placementRows<Params>(),
        kit::endGroup(),
        lights::matteRows<Params>(),
    };

    UiDefinition const* uiDef() const override {
        static lights::ShapedLightUi const def(kScope, "Shape Only", true);
        return &def;
    }

    void initShape(InitContext& ctx, ID const& place) {
        if (place == kLight) {
            glow_.adapter()
                .params(glow_.ids(&ops::Glow::Params::blendMode, &ops::Glow::Params::brightness))
                .defaults(kit::Typed<ops::Glow>::defaults({.blendMode = glowblend::Mode::Add}));
            glow_.init(ctx);
        } else {
            spot_.adapter().ignore(spot_.ids(&ops::SpotGrad::Params::position));
            spot_.forward(ctx, {.position = {0, 0}, .radius = 50, .falloffRadius = 50, .falloff = 50});
        }
    }

    // The spot, centred on a square canvas of the frame's shorter side, placed. The lit picture's
    // placed spot is kept from render to render while the source does not displace it: it depends
    // on nothing but its settings and the frame's, and placing it was a quarter of a 4K render.
    bool shape(Params const& p, lights::Output which, InputContext const& in, ImagePtr const& source, EvalContext& ctx,
               Box const& box, ImagePtr& placed) const {
        lights::Placement const place = placement(in, ctx.output);
        float const k = place.portraitFactor();
        Point2D const scale{place.scale.x * k, place.scale.y * k};
        Engine const* const engine = ctx.output.engine;
        // Only the glow reads the placed spot of the lit picture; other outputs hand it on.
        bool const keeps = which == lights::Output::Result && p.displacement == 0.0f && engine &&
                           engine->type() == Engine::kType_CPU;
        Spot key;
        if (keeps) {
            key = Spot{spot_.read(in), this->placeParams(p, in, scale), scale, box, ctx.output};
            if (kept_.find(key, placed)) return true;
        }
        EvalContext spot = kit::childEval(ctx, Box());
        int const m = std::min(ctx.output.size.width, ctx.output.size.height);
        spot.output.size = Size{m, m};
        spot.output.dod = spot.output.roi = Box(0, 0, m, m);
        spot_(in).run(spot);
        placed = this->place(p, in, spot.image, source, scale, ctx, box);
        if (keeps && placed) kept_.keep(key, placed);
        return true;
    }

private:
    // What the placed spot depends on: the spot's and the placement's settings, the region, and
    // the frame but for its time.
    struct Spot {
        ops::SpotGrad::Params spot;
        ops::TextureDve::Params dve;
        Point2D scale;
        Box box;
        OutputContext out;

        bool operator==(Spot const& o) const {
            ops::SpotGrad::Params const& a = spot;
            ops::SpotGrad::Params const& b = o.spot;
            bool const sameSpot = a.position == b.position && a.aspect == b.aspect && a.radius == b.radius &&
                                  a.falloffRadius == b.falloffRadius && a.falloff == b.falloff && a.invert == b.invert;
            OutputContext const& u = out;
            OutputContext const& v = o.out;
            bool const sameFrame = u.flags == v.flags && u.dod == v.dod && u.roi == v.roi && u.size == v.size &&
                                   u.channelMask == v.channelMask && u.format == v.format && u.rowOrder == v.rowOrder &&
                                   u.downsample == v.downsample && u.pixelAspect == v.pixelAspect && u.origin == v.origin &&
                                   u.host == v.host && u.engine == v.engine && u.interlaced == v.interlaced &&
                                   u.field == v.field && u.resources == v.resources;
            return sameSpot && dve == o.dve && scale == o.scale && box == o.box && sameFrame;
        }
    };

    kit::Child<ops::SpotGrad> spot_{"shape"};  // the user's under "shape.", but for its position (the centre)
    mutable kit::KeptLast<Spot, ImagePtr> kept_;  // the lit picture's last placed spot
};

kit::Registration<RelightOperator> const registration("Relight", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_relight
