// "reflector": coloured light on one band of brightness, as a reflector board gives it. With
// k = "brightness" / 100, L = "color" x k, p = "position" / 100 and w = "range" / 50, a pixel of
// straight colour c and luminance l = 0.299 r + 0.587 g + 0.114 b (clamped to [0, 1]) takes the
// weight of the band window (colorengine::smhCurve: 1 at p, falling smoothly to 0 at
// p -/+ 0.6666 w) and becomes
//   out.rgb = c.rgb + c.rgb weight L.rgb,   out.a = c.a,
// nothing clamped. A range of 0 gives weight 1 at l = p exactly and 0 elsewhere.
//
// Outputs: "output" the lit picture, straight (a premultiplied input is straightened first;
// brightness 0 hands the input on untouched); "matte" the band's matte from the "extract" child
// with this position and range, whatever the brightness: on opaque pixels the weight "output"
// applies.
//
// Regions: the request within the input's data box, no margin. Engines: the kernel
// "light.reflector" and the CPU rows take the same steps (1e-6).
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "ops/colour/colorEngine.h"
#include "ops/matte/extract.h"

namespace fxx::op_reflector {
namespace {

struct Params {
    float brightness = 50;
    Pixel color{1, 1, 1, 1};
    float position = 0;
    float range = 80;
};

ID const kMatte("matte");

class ReflectorOperator : public kit::Filter<ReflectorOperator, Params> {
public:
    static constexpr char kName[] = "reflector";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::param("brightness",
                   ParamDef(50.0, 0.0, 500.0)
                       .setLabel("Brightness")
                       .setHint("percent strength of the light: the band's colours grow by their own value times "
                                "colour x value / 100"),
                   &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param(
            "position",
            ParamDef(0.0, 0.0, 100.0).setLabel("Position").setHint("percent luminance the light's band is centred on"),
            &Params::position),
        kit::param("range",
                   ParamDef(80.0, 0.0, 100.0)
                       .setLabel("Range")
                       .setHint("the band's width: its weight falls from 1 at the position to 0 at 1.33 x value "
                                "percent either side"),
                   &Params::range),
    };

    bool init(InitContext& ctx) override {
        extract_.init(ctx);
        return Filter::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const ok = Filter::prepare(output, in, out);
        if (output != kMatte) return ok;
        band(in).prepareOp(kit::kOutputId, out);
        return ok;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output != kMatte) return Filter::eval(output, in, ctx);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        band(in).input(ctx.image).run(ctx);
        return true;
    }

    bool identity(Params const& p, OutputContext const&) const { return p.brightness / 100.0f == 0.0f; }

    void render(kit::Frame<Params> const& f) const {
        float const k = f.p.brightness / 100.0f;
        Pixel const L{f.p.color.r * k, f.p.color.g * k, f.p.color.b * k, f.p.color.a * k};
        float const position = f.p.position / 100.0f, range = f.p.range / 50.0f;
        auto const one = [=](Pixel c) {
            float const weight = colorengine::smhCurve(position, range, kit::luminance(c));
            return Pixel{c.r + (c.r * weight) * L.r, c.g + (c.g * weight) * L.g, c.b + (c.b * weight) * L.b, c.a};
        };
        if (f.ocl()) return kit::mapPixels(kName, f, "light.reflector", one, L, position, range);
        // Eight pixels at a time, the same operations in the same order.
        kit::lanes::Window const window(position, range);
        kit::lanes::mapQuads(
            kName, *f.src, *f.out, f.box,
            [&](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE {
                kit::lanes::Floats l, w;
                kit::lanes::luminance(q, l);
                window(l, w);
                o.r = q.r + (q.r * w) * L.r;
                o.g = q.g + (q.g * w) * L.g;
                o.b = q.b + (q.b * w) * L.b;
                o.a = q.a;
            },
            one);
    }

private:
    // The matte child over this render's band (position and range).
    kit::Pass band(InputContext const& in) const {
        Params const p = params(in);
        return extract_(in, {.position = p.position, .range = p.range});
    }

    kit::Child<ops::Extract> extract_;
};

kit::Registration<ReflectorOperator> const registration("Reflector", caps::kBlock);

}  // namespace
}  // namespace fxx::op_reflector
