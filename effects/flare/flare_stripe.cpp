// "flare_stripe": a thin streak through the element's position, a core in the centre colour inside a
// longer, softer glow in the outer colour, horizontal unless turned by "angle". With d = c0 - pixel
// turned by theta = -angle and divided by s = (aspect x horizontal / vertical render scale, width /
// 100) x H, r = |d|, r_in = scale / 200 and r_out = r_in (1 + softness / 10):
//
//   pixel = C_c S(1 - r / r_in) where r <= r_in, + C_o S(1 - r / r_out) where r <= r_out
//
// with S the smooth step of a unit, C_o = outerColor x color x b and C_c = centerColor x color^2 x
// centerBrightness / 100 x b, b = brightness / 100. A width or length of 0 draws nothing (the
// ratios are then not numbers or infinite, and fail the tests). It is laid over the background as
// it is drawn (flare::layPixel; the kernel blendPixel with the alpha clamped after, so Add's alpha
// differs).
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_stripe {
namespace {

struct Params {
    Point2D pos;
    float brightness = 20;
    float centerBrightness = 100;
    Pixel color;
    Pixel outerColor;
    Pixel centerColor;
    float scale = 75;
    float aspect = 1;
    float width = 2;
    float softness = 10;
    float angle = 0;
};

struct Stripe {
    Point2D centre, size;
    float theta = 0, inner = 0, outer = 0;
    Pixel core, glow;
};

template <class F>
Stripe stripeOf(F const& f) {
    Params const& p = f.p;
    Operator::OutputContext const& out = f.output();
    float const b = p.brightness / 100.0f, bc = p.centerBrightness / 100.0f, h = f.height();
    Pixel const c = p.color, o = p.outerColor, m = p.centerColor;
    Stripe s;
    s.glow = Pixel{o.r * c.r * b, o.g * c.g * b, o.b * c.b * b, o.a * c.a * b};
    s.core = Pixel{m.r * c.r * c.r * bc * b, m.g * c.g * c.g * bc * b, m.b * c.b * c.b * bc * b, m.a * c.a * c.a * bc * b};
    s.centre = f.pixelOf(p.pos);
    s.theta = -p.angle * 3.1415927f / 180.0f;
    s.size = Point2D{p.aspect * h * out.downsample.x / out.downsample.y, p.width / 100.0f * h};
    s.inner = p.scale / 200.0f;
    s.outer = s.inner + 10.0f * (p.softness / 100.0f) * s.inner;
    return s;
}

inline float smooth(float u) {
    float const v = std::fmin(std::fmax(u, 0.0f), 1.0f);
    return v * v * (3.0f - 2.0f * v);
}

class FlareStripeOperator : public flare::Element<FlareStripeOperator, Params> {
public:
    static constexpr char kName[] = "flare_stripe";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(20.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("centerBrightness", ParamDef(100.0, 0.0, 500.0).setLabel("Center Brightness"), &Params::centerBrightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}, 2).setLabel("Color"), &Params::color),
        kit::param("outerColor", ParamDef::color(Pixel32{255, 64, 25, 255}).setLabel("Outer Color"), &Params::outerColor),
        kit::param("centerColor", ParamDef::color(Pixel32{255, 128, 64, 255}).setLabel("Center Color"), &Params::centerColor),
        kit::param("scale", ParamDef(75.0, 0.0, 500.0).setLabel("Length"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("width", ParamDef(2.0, 0.0, 100.0).setLabel("Width"), &Params::width),
        kit::param("softness", ParamDef(10.0, 0.1, 50.0).setLabel("Softness"), &Params::softness),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Stripe const s = stripeOf(f);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.stripe"))
            .args(f.background ? f.background : f.out, f.out, std::int32_t(f.code()), s.centre, s.size, s.theta, s.inner,
                  s.outer, s.core, s.glow)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Stripe const s = stripeOf(f);
        float const c = std::cos(s.theta), sn = std::sin(s.theta);
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        flare::rows(kName, f.background.get(), *f.out, box, [&](int y, float const* b, float* o) {
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float const dx = s.centre.x - float(x), dy = s.centre.y - float(y);
                float const qx = (dx * c - dy * sn) / s.size.x, qy = (dy * c + dx * sn) / s.size.y;
                float const r = std::sqrt(qx * qx + qy * qy);
                float v[4] = {0, 0, 0, 0};
                float t = r / s.inner;
                if (t <= 1.0f) {
                    float const k = smooth(1.0f - t);
                    v[0] = s.core.r * k, v[1] = s.core.g * k, v[2] = s.core.b * k, v[3] = s.core.a * k;
                }
                t = r / s.outer;
                if (t <= 1.0f) {
                    float const k = smooth(1.0f - t);
                    v[0] += s.glow.r * k, v[1] += s.glow.g * k, v[2] += s.glow.b * k, v[3] += s.glow.a * k;
                }
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, v, screen, o);
            }
        });
    }
};

kit::Registration<FlareStripeOperator> const registration("Stripe", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_stripe
