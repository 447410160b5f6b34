// "flare_hotSpot": the bright ball of a flare, drawn and laid over its background in one pass. At
// r = |(c0 - p) / S| (S = (aspect x horizontal / (pixel aspect x vertical render scale) x scale / 100
// x H, scale / 100 x H): the pixel aspect divides here) and t = r / R, R = rampScale / 200:
//
//   ball (t <= 1):  g = (1 - t)^gamma;  E = Co g;  E += g^4 (1 - E);  E += 0.2 g Ci
//   ring:           E += Cr (0.5 - 0.5 cos(2 pi u)),  u = (r - q0) / (q1 - q0) clamped to [0, 1]
//   E x= brightness / 100
//
// with gamma = rampGamma / 100, Ci and Co the inner and outer colours times "color", Cr =
// ringBrightness / 100 x (200, 24, 12, 255) / 255, q0 = ringSize / 200 - ringSoftness / 20000 and
// q1 = q0 + ringSoftness / 10000 (no ring when that width is 0; no ball when S or R is 0). The hot
// spot works in straight alpha whatever the host does: its background is not premultiplied and its
// image is marked straight. Laid over the background as flare::layPixel says (the kernel:
// blendPixel on all four channels, alpha clamped).
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_hotSpot {
namespace {

using BlendMode = FlareElement::BlendMode;

struct Params {
    Point2D pos;
    float brightness = 100;
    Pixel color;
    Pixel innerColor;
    Pixel outerColor;
    float scale = 100;
    float aspect = 1;
    float rampScale = 100;
    float rampGamma = 100;
    float ringBrightness = 0;
    float ringSoftness = 100;
    float ringSize = 20;
};

struct Ball {
    Point2D centre, unit;
    float radius = 0, gamma = 1, ring0 = 0, ring1 = 0, brightness = 1;
    Pixel inner, outer, ring;
};

template <class F>
Ball ballOf(F const& f) {
    Params const& p = f.p;
    Operator::OutputContext const& out = f.output();
    float const h = f.height(), s = p.scale / 100.0f;
    Ball o;
    o.centre = f.pixelOf(p.pos);
    o.unit = Point2D{p.aspect * out.downsample.x / (out.pixelAspect * out.downsample.y) * s * h, s * h};
    o.radius = p.rampScale / 100.0f * 0.5f;
    o.gamma = p.rampGamma / 100.0f;
    o.ring0 = p.ringSize / 100.0f * 0.5f - p.ringSoftness / 10000.0f * 0.5f;
    o.ring1 = o.ring0 + p.ringSoftness / 10000.0f;
    o.inner = Pixel{p.innerColor.r * p.color.r, p.innerColor.g * p.color.g, p.innerColor.b * p.color.b, p.innerColor.a * p.color.a};
    o.outer = Pixel{p.outerColor.r * p.color.r, p.outerColor.g * p.color.g, p.outerColor.b * p.color.b, p.outerColor.a * p.color.a};
    float const rb = p.ringBrightness / 100.0f;
    o.ring = Pixel{rb * 0.78431374f, rb * 0.09411765f, rb * 0.047058824f, rb};
    o.brightness = p.brightness / 100.0f;
    return o;
}

class FlareGlowBallOperator : public flare::Element<FlareGlowBallOperator, Params> {
public:
    static constexpr char kName[] = "flare_hotSpot";
    static constexpr bool kAlwaysStraight = true;
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(100.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}, 2).setLabel("Color"), &Params::color),
        kit::param("innerColor", ParamDef::color(Pixel32{208, 176, 114, 255}).setLabel("Inner Color"), &Params::innerColor),
        kit::param("outerColor", ParamDef::color(Pixel32{181, 143, 93, 255}).setLabel("Outer Color"), &Params::outerColor),
        kit::param("scale", ParamDef(100.0, 0.0, 500.0).setLabel("Total Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("rampScale", ParamDef(100.0, 0.0, 500.0).setLabel("Ramp Scale"), &Params::rampScale),
        kit::param("rampGamma", ParamDef(100.0, 10.0, 500.0).setLabel("Ramp Gamma"), &Params::rampGamma),
        kit::param("ringBrightness", ParamDef(0.0, 0.0, 100.0).setLabel("Ring Brightness"), &Params::ringBrightness),
        kit::param("ringSoftness", ParamDef(100.0, 0.0, 500.0).setLabel("Ring Softness"), &Params::ringSoftness),
        kit::param("ringSize", ParamDef(20.0, 0.0, 500.0).setLabel("Ring Size"), &Params::ringSize),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Ball const s = ballOf(f);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.glowBall"))
            .args(f.background ? f.background : f.out, f.out, std::int32_t(f.code()), s.centre, s.unit, s.radius,
                  s.gamma, s.ring0, s.ring1, s.inner, s.outer, s.ring, s.brightness)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Ball const s = ballOf(f);
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        bool const drawn = s.unit.x > 0.0f && s.unit.y > 0.0f;
        bool const ring = s.ring1 > s.ring0;
        flare::rows(kName, f.background.get(), *f.out, box, [&](int y, float const* b, float* o) {
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float v[4] = {0, 0, 0, 0};
                if (drawn) {
                    float const dx = (s.centre.x - float(x)) / s.unit.x, dy = (s.centre.y - float(y)) / s.unit.y;
                    float const r = std::sqrt(dx * dx + dy * dy);
                    float const t = r / s.radius;
                    if (t <= 1.0f) {
                        float const g = std::pow(1.0f - t, s.gamma), g4 = g * g * g * g;
                        float const co[4] = {s.outer.r, s.outer.g, s.outer.b, s.outer.a};
                        float const ci[4] = {s.inner.r, s.inner.g, s.inner.b, s.inner.a};
                        for (int c = 0; c < 4; ++c) {
                            v[c] = co[c] * g;
                            v[c] = v[c] + g4 * (1.0f - v[c]);
                            v[c] = v[c] + 0.2f * g * ci[c];
                        }
                    }
                    if (ring) {
                        float const u = std::fmin(std::fmax((r - s.ring0) / (s.ring1 - s.ring0), 0.0f), 1.0f);
                        float const w = 0.5f - 0.5f * cosf(6.2831855f * u);
                        float const cr[4] = {s.ring.r, s.ring.g, s.ring.b, s.ring.a};
                        for (int c = 0; c < 4; ++c) v[c] = v[c] + cr[c] * w;
                    }
                }
                for (float& c : v) c = c * s.brightness;
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, v, screen, o);
            }
        });
    }
};

kit::Registration<FlareGlowBallOperator> const registration("Hot Spot", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_hotSpot
